// What the phone core shows, through one interface: the Qt pages implement
// it, the headless phone prints it, tests record it. Texts are UTF-8.
//
// Any thread may call these operations (the pipe readers show what they
// read as they read it); an implementation only stores or forwards what it
// is given and never calls back into the core.
#pragma once

#include <cstdint>
#include <string>

namespace phone {

// The windows whose controls the core addresses; control ids repeat across
// pages, so every operation names its page.
enum class Page {
    main,
    telephone,
    mail,
    log,
    statistics,
    video,
    line,
    destinations,
    filter,
    audio_edit,
};

// The colour meanings of lamps and lamp buttons.
enum class Lamp {
    unlit,     // grey, white text
    available, // cyan
    active,    // green
    pending,   // yellow: a request waits for its answer
    refused,   // red, white text
    inactive,  // the system's inactive-border colour, white text: a caption not in use
};

// The blink states of indicators: a blinking lamp alternates between its
// colour and black once a second until it is set off; `once` stays lit for
// one tick, then goes off.
enum class Blink { off, blinking, once };

// The telephone tab's two status lines; every status text also becomes an
// entry of the log view.
inline constexpr int receive_status_line = 1107;
inline constexpr int send_status_line = 1109;

class View {
  public:
    virtual ~View() = default;
    virtual void set_text(Page page, int control, const std::string& text) = 0;
    virtual void set_enabled(Page page, int control, bool enabled) = 0;
    virtual void set_lamp(Page page, int control, Lamp lamp) = 0;
    virtual void set_blink(Page page, int control, Blink blink) = 0;
    // Checks or unchecks a check or radio button.
    virtual void set_checked(Page page, int control, bool checked) = 0;
    // Adds `text` at the end of what a control shows (the mail tab's receive
    // log), dropping its oldest lines past the log's bound: the work is
    // bounded by the text added, not by what the control already holds.
    virtual void append_text(Page page, int control, const std::string& text) = 0;
    // One new entry of the log view (it begins with its line break); the
    // core keeps the whole bounded text (Phone::log_text).
    virtual void append_log(const std::string& entry) = 0;
    // A picture for a picture area: width x height pixels, 24-bit RGB, rows
    // top-down `stride` bytes apart, to be shown scaled to the area; a width
    // of 0 empties the area. The view copies what it keeps before it
    // returns; the video engine's threads call it many times a second.
    virtual void draw_picture(Page page, int control, int width, int height,
                              const std::uint8_t* rgb, int stride) = 0;
};

} // namespace phone

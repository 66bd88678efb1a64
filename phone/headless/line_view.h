// The headless phone's view: every status text, lamp change and event as
// one line on an output stream, and its command language on input lines.
#pragma once

#include "phone/core/commands.h"
#include "phone/core/view.h"
#include "transport/call_control.h"

#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace phone {

class LineView final : public View {
  public:
    explicit LineView(std::FILE* out) : m_out(out) {}

    void set_text(Page page, int control, const std::string& text) override;
    void set_enabled(Page page, int control, bool enabled) override;
    void set_lamp(Page page, int control, Lamp lamp) override;
    void set_blink(Page page, int control, Blink blink) override;
    void set_checked(Page page, int control, bool checked) override;
    // One line with the text added only: a log printed whole each time
    // would grow with every entry.
    void append_text(Page page, int control, const std::string& text) override;
    void append_log(const std::string&) override {} // the status lines already tell it
    // Keeps the last received picture (no line: they come many a second).
    void draw_picture(Page page, int control, int width, int height, const std::uint8_t* rgb,
                      int stride) override;
    // The last received picture as a PNG file; false when there is none or
    // it cannot be written. `count` is told how many pictures came.
    bool save_received_picture(const std::string& path, unsigned* count);
    // A line of the program's own ("ready", "bye", errors).
    void event(const std::string& text);

  private:
    void line(const std::string& text);

    std::FILE* m_out;
    std::mutex m_lock; // one line at a time

    // The last received picture, RGB rows top-down without padding.
    std::mutex m_picture_lock; // never held with m_lock
    int m_width = 0, m_height = 0;
    std::vector<std::uint8_t> m_picture;
    unsigned m_pictures = 0;
};

// Line breaks as "\n", so that a text stays on its line.
std::string one_line(const std::string& text);

// The values "format" takes for the own receive format, field by field:
// channel mode, sample size, rate index, buffer time, form, quality. They
// are what the windowed phone offers, so the headless one cannot save a
// format the other could not.
struct FormatFieldRange {
    std::uint16_t low, high;
};
inline constexpr FormatFieldRange format_field_ranges[6] = {
    {0, 1}, {0, 1}, {0, 2}, {100, 1000}, {0, 1}, {1, 9},
};

// What an input line asks for. A line that names no command gives nothing.
struct LineCommand {
    enum class Kind { command, save_format, save_settings, hits, devices, quit, wait, picture } kind =
        Kind::command;
    Command command;
    std::string format; // save_format: "C,B,R,T,F,Q" as typed, for the error line
    // save_format: the six numbers, when the text is six decimal numbers in
    // their ranges; nothing otherwise, and the format is refused.
    std::optional<transport::FormatNumbers> format_numbers;
    int wait_ms = 0;
    std::string path; // picture: where the PNG file goes
};
std::optional<LineCommand> parse_line_command(const std::string& line);

} // namespace phone

// The audio editing tab's logic: the recording switches, sizes and paths of
// both directions, the echo and repeat effects of the played and the
// captured sound with their lamps, bars and mode radios, the file-type
// indicators, and the launchers of the Ogg player and mixer. The front end
// only lays out the controls and posts their ids (Page::audio_edit);
// everything it shows comes through the View.
//
// Threads: run(), open() and close() on the window thread (the tab's tick
// is posted there too). streams_changed() and show_formats() may come from
// any thread: the first only posts, the second only shows.
#pragma once

#include "phone/core/commands.h"
#include "phone/core/line_settings.h"
#include "phone/core/settings.h"
#include "phone/core/statistics.h"
#include "phone/core/view.h"
#include "transport/call_control.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace phone {

namespace audio_edit_control {
// Recording settings: the switch, the naming switch ("蓄積"), the size
// limit, the path and its chooser, of the captured (sent) and of the played
// (received) sound.
inline constexpr int capture_record = 1216, capture_accumulate = 1222, capture_size = 1403,
                     capture_path = 1001, capture_chooser = 1005;
inline constexpr int playback_record = 1217, playback_accumulate = 1223, playback_size = 1404,
                     playback_path = 1402, playback_chooser = 1104;
inline constexpr int save = 1002;
// File-type indicators.
inline constexpr int capture_ogg = 1218, capture_wav = 1219, playback_ogg = 1220,
                     playback_wave = 1221;
// The mixer's and the player's controls.
inline constexpr int input_label = 1239, second_label = 1240, output_label = 1241;
inline constexpr int mixer_input = 1007, mixer_second = 1006, mixer_output = 1418;
inline constexpr int input_chooser = 1018, second_chooser = 1019, output_chooser = 1020;
inline constexpr int mix_start = 1243, copy_start = 1244;
inline constexpr int player_chooser = 1021, player_file = 1009, player_start = 1250;
// Commands of the core's own, never a control: the tick, the tab's
// creation, and the end of a tool's dialog (mixer: flag 0 mix, 1 copy).
inline constexpr int tick = 30101, open_tab = 30102, mixer_finished = 30103,
                     player_finished = 30104;
} // namespace audio_edit_control

// The controls the tab enables between calls only.
inline constexpr int audio_edit_tool_controls[] = {1018, 1019, 1020, 1007, 1006, 1418,
                                                   1243, 1244, 1021, 1009, 1250};

enum class EffectSide { playback = 0, capture = 1 };
enum class EffectMode { echo = 0, repeat = 1 };

// One direction's effect controls.
struct EffectControls {
    int start, stop;
    int echo_bar, echo_value, echo_caption;
    int repeat_bar, repeat_value, repeat_caption;
    int echo_mode, repeat_mode;
};
inline constexpr EffectControls playback_effect_controls{1231, 1232, 1053, 1233, 1245,
                                                         1052, 1234, 1246, 1011, 1012};
inline constexpr EffectControls capture_effect_controls{1235, 1236, 1054, 1237, 1247,
                                                        1055, 1238, 1248, 1013, 1014};
const EffectControls& effect_controls(EffectSide side);

// The bars' ranges and steps: the echo delay in sample frames (1..1000,
// lines of 5, pages of 10), the repeat count (1..5, steps of 1). `thumb`
// counts only for BarMove::thumb and is kept to the range too.
inline constexpr int echo_low = 1, echo_high = 1000, repeat_low = 1, repeat_high = 5;
int effect_bar_value(EffectMode bar, BarMove move, int value, int thumb);

// A bar's command: the move as flag, the thumb's position as text.
Command effect_bar_command(int bar, BarMove move, int thumb);

// A size limit as typed: its leading decimal digits (none: 0), kept to
// 1..100 megabytes.
std::int32_t recording_size(const std::string& text);
// A recording path as typed, cut to the settings' bound on a character
// boundary.
std::string recording_path(const std::string& text);

// What a launcher hands to the tool it opens.
struct ToolLaunch {
    enum class Tool { mix, copy, play } tool = Tool::play;
    std::string input, second, output; // play: the file is `input`
    int mixer_mode() const { return tool == Tool::copy ? 1 : 0; }
};

// Where the tab sets the engine's effects; the phone gives it SONOREL's
// setters, tests their recorders.
struct EffectSetters {
    std::function<int(std::uint32_t enable, std::uint32_t delay)> playback_echo, capture_echo;
    std::function<int(std::uint32_t enable, std::uint32_t count)> playback_repeat, capture_repeat;
};
EffectSetters sonorel_effect_setters();

class AudioEditTab {
  public:
    struct Hooks {
        std::function<Settings()> settings;
        std::function<void(const std::function<void(Settings&)>&)> change_settings;
        // The format the peer last announced (all zero before any).
        std::function<transport::FormatNumbers()> requested;
        // The phone neither listens for calls nor has placed one.
        std::function<bool()> between_calls;
        EffectSetters effects;
    };
    // A blink entry's states.
    enum class BlinkState { idle = 0, blinking = 1, stop_requested = 2 };

    AudioEditTab(View& view, Dispatcher& dispatcher, Hooks hooks);
    ~AudioEditTab();
    AudioEditTab(const AudioEditTab&) = delete;
    AudioEditTab& operator=(const AudioEditTab&) = delete;

    // Who opens the tools' dialogs; unset (the headless phone), a launch
    // lights nothing and opens nothing. Window thread.
    void set_launcher(std::function<void(const ToolLaunch&)> launcher) {
        m_launcher = std::move(launcher);
    }

    // The tab's creation: its first look and its tick. The phone posts it
    // as open_tab, so that it runs on the window thread.
    void open();
    // The tab's end: the tick stops.
    void close();
    void run(const Command& command);

    // A capture or playback stream started, stopped or restarted (any
    // thread): the engine has switched its effects off, so each effect that
    // is on gets its own "停止" posted.
    void streams_changed();
    // Recolours the four file-type indicators from the own receive format
    // and the peer's announced one (any thread, no lock held).
    void show_formats();

    // What the tab holds, for tests and front ends.
    bool effect_on(EffectSide side) const { return direction(side).on.load(); }
    EffectMode mode(EffectSide side) const { return direction(side).mode; }
    BlinkState blink_state(EffectSide side) const { return direction(side).blink; }
    // Whether the tool controls were last enabled (nothing before the first tick).
    std::optional<bool> tools_enabled() const { return m_tools_enabled; }

  private:
    struct Direction {
        const EffectControls* ids;
        std::atomic<bool> on{false}; // read by streams_changed() from any thread
        EffectMode mode = EffectMode::echo;
        BlinkState blink = BlinkState::idle;
    };
    Direction& direction(EffectSide side) { return m_directions[static_cast<std::size_t>(side)]; }
    const Direction& direction(EffectSide side) const {
        return m_directions[static_cast<std::size_t>(side)];
    }
    bool effect_command(const Command& c);
    void recording_command(const Command& c);
    void start_effect(EffectSide side);
    void stop_effect(EffectSide side);
    void choose_mode(EffectSide side, EffectMode mode);
    void move_bar(EffectSide side, EffectMode bar, const Command& c);
    void highlight(EffectSide side, std::optional<EffectMode> lit);
    void set_effect(EffectSide side, EffectMode mode, bool enable);
    int effect_value(EffectSide side, EffectMode mode) const;
    void show_bar(EffectSide side, EffectMode bar, int value);
    void fill_recording_controls();
    void launch(ToolLaunch::Tool tool);
    void timer_tick();
    void post(int id);
    void light(int control, Lamp lamp);
    void enable(int control, bool enabled);

    View& m_view;
    Dispatcher& m_dispatcher;
    Hooks m_hooks;
    std::function<void(const ToolLaunch&)> m_launcher;

    // Window thread only, but for the directions' on flags.
    bool m_opened = false;
    std::array<Direction, 2> m_directions;
    std::optional<bool> m_tools_enabled;
    std::string m_mixer_input, m_mixer_second, m_mixer_output, m_player_file;
    StatisticsThread m_timer;
};

} // namespace phone

/*
 * Turns the tab's posted commands into settings writes, engine calls and lamp changes. run()
 * offers a command to effect_command() first and handles the tick, the tools and the recording
 * controls after it. Bar positions and recording values live in the settings, reached through
 * hooks, while the effect switch, mode and blink state live in m_directions. open() has to run
 * before other commands take effect, and close() makes run() drop them again. Some work is
 * deferred: a stopped effect keeps its blinking lamp until the next tick, and a stream change only
 * posts the stop commands.
 */
#include "phone/core/audio_edit_tab.h"

#include "audio/sonorel_audio.h"

#include <algorithm>
#include <cstdio>
#include <utility>

namespace phone {

namespace ac = audio_edit_control;

namespace {

// The longest 32-bit value, -2147483648, takes 11 characters and a terminator, so 16 bytes do not
// truncate.
std::string number(int value) {
    char text[16];
    std::snprintf(text, sizeof text, "%d", value);
    return text;
}

using SettingsField = std::int32_t Settings::*;

// The four settings fields of the effects.
SettingsField effect_field(EffectSide side, EffectMode mode) {
    // A pointer to member serves reading and writing alike: effect_value() reads through it and
    // move_bar() assigns through it, so the two cannot pick different fields.
    if (side == EffectSide::playback)
        return mode == EffectMode::echo ? &Settings::playecho : &Settings::playwave;
    return mode == EffectMode::echo ? &Settings::rececho : &Settings::recwave;
}

} // namespace

const EffectControls& effect_controls(EffectSide side) {
    return side == EffectSide::playback ? playback_effect_controls : capture_effect_controls;
}

int effect_bar_value(EffectMode bar, BarMove move, int value, int thumb) {
    const bool echo = bar == EffectMode::echo;
    const int low = echo ? echo_low : repeat_low, high = echo ? echo_high : repeat_high;
    const int line = echo ? 5 : 1, page = echo ? 10 : 1;
    int v = value;
    switch (move) {
    case BarMove::line_left:
        v = value - line;
        break;
    case BarMove::line_right:
        v = value + line;
        break;
    case BarMove::page_left:
        v = value - page;
        break;
    case BarMove::page_right:
        v = value + page;
        break;
    case BarMove::thumb:
        v = thumb;
        break;
    }
    // The clamp covers steps and thumb alike: an echo of 998 moved one line right gives 1003 and
    // becomes 1000. A stored value outside the range comes back into it on its next move.
    return std::clamp(v, low, high);
}

Command effect_bar_command(int bar, BarMove move, int thumb) {
    Command c;
    c.page = Page::audio_edit;
    c.id = bar;
    c.flag = static_cast<int>(move);
    // The thumb travels as decimal text, which move_bar() parses back; the flag is cast back to a
    // BarMove there.
    c.text = std::to_string(thumb);
    return c;
}

std::int32_t recording_size(const std::string& text) {
    std::int32_t value = 0;
    // Stops at the first character that is no digit: "12MB" gives 12, and "MB" gives 0, which the
    // clamp raises to 1.
    for (char ch : text) {
        if (ch < '0' || ch > '9') break;
        // Anything past 100 counts as 100: stop before it can overflow.
        value = std::min<std::int32_t>(value * 10 + (ch - '0'), 1000);
    }
    // With the cap at 1000 the sum is at most 10009, so a long run of digits such as "99999" ends
    // at 1000 and is returned as 100.
    return std::clamp<std::int32_t>(value, 1, 100);
}

std::string recording_path(const std::string& text) {
    if (text.size() <= path_chars) return text;
    // text[end] is the first byte to be cut off, and it exists because the text is longer than
    // path_chars. If a three-byte UTF-8 character begins one byte before the bound, text[end] is a
    // continuation byte, end drops by one onto the lead byte, and the whole character is left out.
    std::size_t end = path_chars;
    // Back to the first byte of the character the bound cuts.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xc0) == 0x80)
        --end;
    return text.substr(0, end);
}

EffectSetters sonorel_effect_setters() {
    // The order follows the members of EffectSetters: echo for playback and capture, then repeat
    // for both. The members share one signature, so a swapped pair would still compile.
    return {Audio_Ot_EchoCoontSet, Audio_In_EchoCoontSet, Audio_Ot_WaveCoontSet,
            Audio_In_WaveCoontSet};
}

// The tick's callback captures this and only posts, so that timer_tick() is reached through run()
// like the other commands.
AudioEditTab::AudioEditTab(View& view, Dispatcher& dispatcher, Hooks hooks)
    : m_view(view), m_dispatcher(dispatcher), m_hooks(std::move(hooks)),
      m_timer({.on_start = {}, .on_tick = [this] { post(ac::tick); }}) {
    // Indexed as direction() does it, by the EffectSide value: playback 0, capture 1.
    m_directions[0].ids = &playback_effect_controls;
    m_directions[1].ids = &capture_effect_controls;
}

AudioEditTab::~AudioEditTab() {
    // The tick's callback uses this object, so the timer has to end before the members go.
    close();
}

void AudioEditTab::post(int id) {
    Command c;
    c.page = Page::audio_edit;
    c.id = id;
    m_dispatcher.post(std::move(c));
}

void AudioEditTab::light(int control, Lamp lamp) {
    m_view.set_lamp(Page::audio_edit, control, lamp);
}

void AudioEditTab::enable(int control, bool enabled) {
    m_view.set_enabled(Page::audio_edit, control, enabled);
}

// A second call while open changes nothing. Opening again after close() starts both directions
// afresh, in echo mode, off and not blinking, while the bars show the values kept in the settings.
void AudioEditTab::open() {
    if (m_opened) return;
    m_opened = true;
    for (EffectSide side : {EffectSide::playback, EffectSide::capture}) {
        Direction& d = direction(side);
        const EffectControls& ids = *d.ids;
        d.on.store(false);
        d.mode = EffectMode::echo;
        d.blink = BlinkState::idle;
        light(ids.start, Lamp::active);
        light(ids.stop, Lamp::available);
        highlight(side, std::nullopt);
        enable(ids.start, true);
        enable(ids.stop, false);
        m_view.set_checked(Page::audio_edit, ids.echo_mode, true);
        m_view.set_checked(Page::audio_edit, ids.repeat_mode, false);
        for (EffectMode bar : {EffectMode::echo, EffectMode::repeat})
            show_bar(side, bar, effect_value(side, bar));
    }
    for (int id : {ac::input_label, ac::second_label, ac::output_label})
        light(id, Lamp::available);
    for (int id : {ac::mix_start, ac::player_start, ac::copy_start})
        light(id, Lamp::active);
    show_formats();
    fill_recording_controls();
    // Forgets what an earlier opening applied, so that the first tick sets the tool controls anew.
    m_tools_enabled.reset();
    m_timer.begin();
    m_timer.start();
}

void AudioEditTab::close() {
    if (!m_opened) return;
    // Also makes run() drop a tick that was posted before the timer ended.
    m_opened = false;
    m_timer.end();
}

void AudioEditTab::fill_recording_controls() {
    // One copy of the settings, so that the controls all show the same moment.
    const Settings s = m_hooks.settings();
    m_view.set_checked(Page::audio_edit, ac::capture_record, s.d8inf_sw != 0);
    m_view.set_checked(Page::audio_edit, ac::capture_accumulate, s.d8inlp_sw != 0);
    m_view.set_text(Page::audio_edit, ac::capture_size, number(s.d8inf_size));
    m_view.set_text(Page::audio_edit, ac::capture_path, s.oggrdir);
    m_view.set_checked(Page::audio_edit, ac::playback_record, s.d8otf_sw != 0);
    m_view.set_checked(Page::audio_edit, ac::playback_accumulate, s.d8otlp_sw != 0);
    m_view.set_text(Page::audio_edit, ac::playback_size, number(s.d8ptf_size));
    m_view.set_text(Page::audio_edit, ac::playback_path, s.oggpdir);
}

void AudioEditTab::run(const Command& c) {
    // Handled before the m_opened test, since open() is what sets that flag. The command then
    // matches no case below and ends in recording_command(), which ignores it.
    if (c.id == ac::open_tab) open();
    if (!m_opened) return;
    if (effect_command(c)) return;
    switch (c.id) {
    case ac::tick:
        timer_tick();
        break;
    case ac::mix_start:
        launch(ToolLaunch::Tool::mix);
        break;
    case ac::copy_start:
        launch(ToolLaunch::Tool::copy);
        break;
    case ac::player_start:
        launch(ToolLaunch::Tool::play);
        break;
    case ac::mixer_finished:
        // launch() left this lamp at available; the flag tells which of the mixer's two start
        // lamps to set back.
        light(c.flag == 1 ? ac::copy_start : ac::mix_start, Lamp::active);
        break;
    case ac::player_finished:
        light(ac::player_start, Lamp::active);
        break;
    case ac::mixer_input:
        // The tools' file names are only kept here; launch() reads them when a tool is started.
        m_mixer_input = c.text;
        break;
    case ac::mixer_second:
        m_mixer_second = c.text;
        break;
    case ac::mixer_output:
        m_mixer_output = c.text;
        break;
    case ac::player_file:
        m_player_file = c.text;
        break;
    default:
        recording_command(c);
        break;
    }
}

// The controls of both effect groups; false for any other command.
bool AudioEditTab::effect_command(const Command& c) {
    // The two sides share no control id, so the first match settles the command; continue tries
    // the other side.
    for (EffectSide side : {EffectSide::playback, EffectSide::capture}) {
        const EffectControls& ids = effect_controls(side);
        if (c.id == ids.start) {
            start_effect(side);
        } else if (c.id == ids.stop) {
            stop_effect(side);
        } else if (c.id == ids.echo_mode || c.id == ids.repeat_mode) {
            choose_mode(side, c.id == ids.echo_mode ? EffectMode::echo : EffectMode::repeat);
        } else if (c.id == ids.echo_bar || c.id == ids.repeat_bar) {
            move_bar(side, c.id == ids.echo_bar ? EffectMode::echo : EffectMode::repeat, c);
        } else {
            continue;
        }
        return true;
    }
    return false;
}

// The recording controls write the settings as they change, so that every
// stream start reads what the tab shows at that moment.
void AudioEditTab::recording_command(const Command& c) {
    // A nonzero flag of whatever value is stored as 1.
    const std::int32_t on = c.flag != 0 ? 1 : 0;
    switch (c.id) {
    case ac::capture_record:
        m_hooks.change_settings([&](Settings& s) { s.d8inf_sw = on; });
        break;
    case ac::capture_accumulate:
        m_hooks.change_settings([&](Settings& s) { s.d8inlp_sw = on; });
        break;
    case ac::playback_record:
        m_hooks.change_settings([&](Settings& s) { s.d8otf_sw = on; });
        break;
    case ac::playback_accumulate:
        m_hooks.change_settings([&](Settings& s) { s.d8otlp_sw = on; });
        break;
    case ac::capture_size: {
        const std::int32_t size = recording_size(c.text);
        m_hooks.change_settings([&](Settings& s) { s.d8inf_size = size; });
        break;
    }
    case ac::playback_size: {
        const std::int32_t size = recording_size(c.text);
        m_hooks.change_settings([&](Settings& s) { s.d8ptf_size = size; });
        break;
    }
    case ac::capture_path: {
        std::string path = recording_path(c.text);
        m_hooks.change_settings([&](Settings& s) { s.oggrdir = path; });
        break;
    }
    case ac::playback_path: {
        std::string path = recording_path(c.text);
        m_hooks.change_settings([&](Settings& s) { s.oggpdir = path; });
        break;
    }
    default:
        break;
    }
}

int AudioEditTab::effect_value(EffectSide side, EffectMode mode) const {
    return m_hooks.settings().*effect_field(side, mode);
}

// The value goes along when switching off as well as on. It is read afresh from the settings, so a
// caller that changes it must store it first. Where no setter is given, nothing happens.
void AudioEditTab::set_effect(EffectSide side, EffectMode mode, bool enable) {
    const EffectSetters& e = m_hooks.effects;
    const bool playback = side == EffectSide::playback;
    const auto& setter = mode == EffectMode::echo
                             ? (playback ? e.playback_echo : e.capture_echo)
                             : (playback ? e.playback_repeat : e.capture_repeat);
    if (setter) setter(enable ? 1 : 0, static_cast<std::uint32_t>(effect_value(side, mode)));
}

// The caption of the mode that runs is lit; nullopt: neither.
void AudioEditTab::highlight(EffectSide side, std::optional<EffectMode> lit) {
    const EffectControls& ids = effect_controls(side);
    light(ids.echo_caption, lit == EffectMode::echo ? Lamp::available : Lamp::inactive);
    light(ids.repeat_caption, lit == EffectMode::repeat ? Lamp::available : Lamp::inactive);
}

void AudioEditTab::start_effect(EffectSide side) {
    Direction& d = direction(side);
    // A repeated start does not reach the engine a second time.
    if (d.on.load()) return;
    enable(d.ids->start, false);
    enable(d.ids->stop, true);
    // Set before the engine is called: a stream change arriving in between then already sees the
    // effect as on and posts its stop.
    d.on.store(true);
    d.blink = BlinkState::blinking;
    light(d.ids->start, Lamp::pending);
    m_view.set_blink(Page::audio_edit, d.ids->start, Blink::blinking);
    set_effect(side, d.mode, true);
    highlight(side, d.mode);
}

// A "停止" posted by a stream change may find the effect already stopped:
// it then changes nothing.
void AudioEditTab::stop_effect(EffectSide side) {
    Direction& d = direction(side);
    if (!d.on.load()) return;
    enable(d.ids->start, true);
    enable(d.ids->stop, false);
    d.on.store(false);
    // The blinking does not end here. The next timer_tick() turns it off and makes the lamp
    // active; if start_effect() runs before that tick, it sets blinking again and the tick leaves
    // the lamp alone.
    d.blink = BlinkState::stop_requested;
    set_effect(side, d.mode, false);
    highlight(side, std::nullopt);
}

void AudioEditTab::choose_mode(EffectSide side, EffectMode mode) {
    Direction& d = direction(side);
    // Choosing the current mode again must not switch a running effect off and on.
    if (d.mode == mode) return;
    const EffectMode old = d.mode;
    const bool echo = mode == EffectMode::echo;
    m_view.set_checked(Page::audio_edit, d.ids->echo_mode, echo);
    m_view.set_checked(Page::audio_edit, d.ids->repeat_mode, !echo);
    // The running effect goes off before the other comes on.
    if (d.on.load()) {
        set_effect(side, old, false);
        set_effect(side, mode, true);
    }
    d.mode = mode;
    // With the effect off both captions stay inactive; start_effect() lights the chosen one later.
    if (d.on.load()) highlight(side, mode);
}

void AudioEditTab::show_bar(EffectSide side, EffectMode bar, int value) {
    const EffectControls& ids = effect_controls(side);
    const bool echo = bar == EffectMode::echo;
    m_view.set_text(Page::audio_edit, echo ? ids.echo_bar : ids.repeat_bar, number(value));
    m_view.set_text(Page::audio_edit, echo ? ids.echo_value : ids.repeat_value, number(value));
}

void AudioEditTab::move_bar(EffectSide side, EffectMode bar, const Command& c) {
    // Checked before the cast, which could otherwise yield a BarMove that effect_bar_value() has
    // no case for.
    if (c.flag < 0 || c.flag > static_cast<int>(BarMove::thumb)) return; // no move of ours
    // Stays 0 when the text holds no number; a thumb move then ends at the low bound of 1, and the
    // other moves ignore it.
    int thumb = 0;
    std::sscanf(c.text.c_str(), "%d", &thumb);
    const int value =
        effect_bar_value(bar, static_cast<BarMove>(c.flag), effect_value(side, bar), thumb);
    // Stored before set_effect() is called, because that reads the value back from the settings.
    m_hooks.change_settings([&](Settings& s) { s.*effect_field(side, bar) = value; });
    show_bar(side, bar, value);
    const Direction& d = direction(side);
    // Only the bar of the running mode reaches the engine at once; the other bar's value waits in
    // the settings until its mode is chosen or started.
    if (d.on.load() && d.mode == bar) set_effect(side, bar, true);
}

void AudioEditTab::launch(ToolLaunch::Tool tool) {
    // Asked again here because the controls follow the call state only from tick to tick. An unset
    // between_calls counts as a call in progress, as it does in timer_tick().
    if (!m_hooks.between_calls || !m_hooks.between_calls() || !m_launcher) return;
    ToolLaunch t;
    t.tool = tool;
    int lamp = ac::player_start;
    if (tool == ToolLaunch::Tool::play) {
        t.input = m_player_file;
    } else {
        t.input = m_mixer_input;
        // A copy has one input, so second stays empty whatever the field holds.
        t.second = tool == ToolLaunch::Tool::mix ? m_mixer_second : std::string();
        t.output = m_mixer_output;
        lamp = tool == ToolLaunch::Tool::mix ? ac::mix_start : ac::copy_start;
    }
    // The mixer_finished or player_finished command later sets this lamp back to active.
    light(lamp, Lamp::available);
    m_launcher(t);
}

// The first tick applies the call state whatever was applied before: the
// controls start enabled, and a call already up must find them disabled.
void AudioEditTab::timer_tick() {
    const bool free = m_hooks.between_calls && m_hooks.between_calls();
    // An empty m_tools_enabled is unequal to true and false alike, so the first tick gets in;
    // later ticks do so only when the call state has changed.
    if (m_tools_enabled != free) {
        for (int id : audio_edit_tool_controls)
            enable(id, free);
        m_tools_enabled = free;
    }
    for (Direction& d : m_directions) {
        if (d.blink != BlinkState::stop_requested) continue;
        d.blink = BlinkState::idle;
        m_view.set_blink(Page::audio_edit, d.ids->start, Blink::off);
        light(d.ids->start, Lamp::active);
    }
}

void AudioEditTab::streams_changed() {
    // Reads just the atomic on flags, since mode and blink belong to the window thread.
    if (effect_on(EffectSide::playback)) post(playback_effect_controls.stop);
    if (effect_on(EffectSide::capture)) post(capture_effect_controls.stop);
}

void AudioEditTab::show_formats() {
    // Works on copies from the hooks and touches no member that the window thread changes.
    const Settings s = m_hooks.settings();
    const transport::FormatNumbers requested =
        m_hooks.requested ? m_hooks.requested() : transport::FormatNumbers{};
    const bool own_ogg = s.form != 0;
    light(ac::capture_ogg, own_ogg ? Lamp::available : Lamp::unlit);
    light(ac::capture_wav, own_ogg ? Lamp::unlit : Lamp::available);
    // An unset requested hook gives zeros too and ends here, with both playback lamps refused.
    if (requested[3] == 0) {
        // No peer has announced a format yet.
        light(ac::playback_ogg, Lamp::refused);
        light(ac::playback_wave, Lamp::refused);
        return;
    }
    // Entry 4 chooses within the playback pair as form does within the capture pair: nonzero
    // lights the Ogg lamp.
    const bool peer_ogg = requested[4] != 0;
    light(ac::playback_ogg, peer_ogg ? Lamp::available : Lamp::unlit);
    light(ac::playback_wave, peer_ogg ? Lamp::unlit : Lamp::available);
}

} // namespace phone

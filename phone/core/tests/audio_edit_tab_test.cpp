// The audio editing tab's rules without a window: the bars' steps, the
// recording fields as typed, the order of the engine's effect calls, the
// launchers' call rule, the tick's enabling and blinking, the stops posted
// on a stream change, and the file-type indicators.
#include "phone/core/audio_edit_tab.h"

#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace ac = phone::audio_edit_control;
using phone::BarMove;
using phone::Blink;
using phone::EffectMode;
using phone::EffectSide;
using phone::Lamp;
using phone::Page;
using phone::ToolLaunch;

// What the tab last showed of each of its controls, and how often each was
// enabled or disabled.
class RecordingView final : public phone::View {
  public:
    // The tab under test writes to the audio editing page; texts for other pages are dropped so
    // that equal control numbers there cannot mix in.
    void set_text(Page page, int control, const std::string& text) override {
        if (page == Page::audio_edit) texts[control] = text;
    }
    void set_enabled(Page page, int control, bool enabled) override {
        if (page != Page::audio_edit) return;
        // The parameter hides the map of the same name, so the member needs the explicit this;
        // set_checked has the same clash.
        this->enabled[control] = enabled;
        // Counts repeated writes of the same value too, which the map alone could not show. The
        // tick test relies on this to prove that an unchanged state writes nothing.
        ++enable_calls;
    }
    void set_lamp(Page page, int control, Lamp lamp) override {
        if (page == Page::audio_edit) lamps[control] = lamp;
    }
    void set_blink(Page page, int control, Blink blink) override {
        if (page == Page::audio_edit) blinks[control] = blink;
    }
    void set_checked(Page page, int control, bool checked) override {
        if (page == Page::audio_edit) this->checked[control] = checked;
    }
    void append_text(Page, int, const std::string&) override {}
    void append_log(const std::string&) override {}
    void draw_picture(Page, int, int, int, const std::uint8_t*, int) override {}

    // Reading these with [] adds a missing control with an empty text, false or a zero enumerator.
    // A test that must prove that a control was written therefore has to clear the map and ask
    // count() first.
    std::map<int, std::string> texts;
    std::map<int, bool> enabled, checked;
    std::map<int, Lamp> lamps;
    std::map<int, Blink> blinks;
    int enable_calls = 0;
};

// Keeps posted commands instead of running them, so a test decides when, and on which tab, they
// take effect.
class QueueDispatcher final : public phone::Dispatcher {
  public:
    void post(phone::Command command) override {
        std::lock_guard guard(m_lock);
        m_queue.push_back(std::move(command));
    }
    // Ticks are left out of the result, so one posted in between cannot disturb a comparison. The
    // whole queue is emptied, so a call also serves to discard what came before.
    std::vector<int> take_ids() {
        std::lock_guard guard(m_lock);
        std::vector<int> ids;
        for (const phone::Command& c : m_queue)
            if (c.id != ac::tick) ids.push_back(c.id);
        m_queue.clear();
        return ids;
    }

  private:
    std::mutex m_lock;
    std::deque<phone::Command> m_queue;
};

// The engine's four setters, recorded in the order they were called.
struct EffectCall {
    std::string setter;
    std::uint32_t enable, value;
    // Compares all three members, which lets EXPECT_EQ compare whole vectors of calls.
    bool operator==(const EffectCall&) const = default;
};
// Lets a failed comparison print readable calls, for example Ot_Echo(1,500).
std::ostream& operator<<(std::ostream& out, const EffectCall& c) {
    return out << c.setter << "(" << c.enable << "," << c.value << ")";
}

class AudioEditTabTest : public ::testing::Test {
  protected:
    // The body runs after the member tab has been constructed, so the tab gets these values
    // through the settings hook later, not in its constructor. The four differ from each other, so
    // a value sent to the wrong setter shows up.
    AudioEditTabTest() {
        settings.playecho = 500;
        settings.playwave = 1;
        settings.rececho = 300;
        settings.recwave = 2;
    }
    // The hooks read the fixture's members at each call, so a test may change settings, requested
    // or between_calls and the tab sees it at the next use. They capture this, so a tab made from
    // them must not outlive the fixture.
    phone::AudioEditTab::Hooks hooks() {
        // Makes one recording setter per engine name. The name is captured as a pointer, which
        // stays valid because the callers pass string literals.
        auto recorder = [this](const char* name) {
            return [this, name](std::uint32_t enable, std::uint32_t value) {
                calls.push_back({name, enable, value});
                return 1;
            };
        };
        return {
            [this] { return settings; },
            [this](const std::function<void(phone::Settings&)>& change) { change(settings); },
            [this] { return requested; },
            [this] { return between_calls; },
            {recorder("Ot_Echo"), recorder("In_Echo"), recorder("Ot_Wave"), recorder("In_Wave")}};
    }
    // A click or an edit of control `id`, on the fixture's tab or on `t`.
    static void run_on(phone::AudioEditTab& t, int id, int flag = 0, std::string text = {}) {
        phone::Command c;
        c.page = Page::audio_edit;
        c.id = id;
        c.flag = flag;
        c.text = std::move(text);
        t.run(c);
    }
    void run(int id, int flag = 0, std::string text = {}) {
        run_on(tab, id, flag, std::move(text));
    }
    // Goes through effect_bar_command, so the encoding of the move and the thumb position is
    // exercised together with the tab.
    void bar(int id, BarMove move, int thumb = 0) {
        tab.run(phone::effect_bar_command(id, move, thumb));
    }
    void tick() { run(ac::tick); }

    phone::Settings settings;
    transport::FormatNumbers requested{};
    bool between_calls = true;
    std::vector<EffectCall> calls;
    RecordingView view;
    QueueDispatcher dispatcher;
    // Declared last because it holds references to the view and the dispatcher and its hooks use
    // the members above; it is thus built after them and destroyed before them.
    phone::AudioEditTab tab{view, dispatcher, hooks()};
};

// The echo bar runs from 1 to 1000 with steps of 5 and 10, the repeat bar from 1 to 5 with a step
// of 1 for both line and page. Steps stop at the bounds: 4 - 5 gives 1, and 998 + 5 gives 1000.
// The thumb position is clamped too, and counts only for the thumb move.
TEST(EffectBars, StepsAndBounds) {
    const struct {
        EffectMode bar;
        BarMove move;
        int value, thumb, expected;
    } cases[] = {
        {EffectMode::echo, BarMove::line_left, 500, 0, 495},
        {EffectMode::echo, BarMove::line_left, 4, 0, 1},
        {EffectMode::echo, BarMove::line_right, 500, 0, 505},
        {EffectMode::echo, BarMove::line_right, 998, 0, 1000},
        {EffectMode::echo, BarMove::page_left, 500, 0, 490},
        {EffectMode::echo, BarMove::page_left, 9, 0, 1},
        {EffectMode::echo, BarMove::page_right, 500, 0, 510},
        {EffectMode::echo, BarMove::page_right, 995, 0, 1000},
        {EffectMode::echo, BarMove::thumb, 500, 321, 321},
        {EffectMode::echo, BarMove::thumb, 500, 0, 1},
        {EffectMode::echo, BarMove::thumb, 500, 5000, 1000},
        {EffectMode::repeat, BarMove::line_left, 3, 0, 2},
        {EffectMode::repeat, BarMove::line_left, 1, 0, 1},
        {EffectMode::repeat, BarMove::line_right, 4, 0, 5},
        {EffectMode::repeat, BarMove::line_right, 5, 0, 5},
        {EffectMode::repeat, BarMove::page_left, 3, 0, 2},
        {EffectMode::repeat, BarMove::page_right, 3, 0, 4},
        {EffectMode::repeat, BarMove::page_right, 5, 0, 5},
        {EffectMode::repeat, BarMove::thumb, 1, 4, 4},
        {EffectMode::repeat, BarMove::thumb, 1, 9, 5},
    };
    // The stream output names the bar, the move and the start value, since the rows would
    // otherwise look alike in a failure.
    for (const auto& c : cases)
        EXPECT_EQ(phone::effect_bar_value(c.bar, c.move, c.value, c.thumb), c.expected)
            << static_cast<int>(c.bar) << " move " << static_cast<int>(c.move) << " from "
            << c.value;
}

// Leading digits count and the rest is ignored, so "12ab" is 12, while a text that does not begin
// with a digit, even " 5", gives the lowest size, 1. Results are held between 1 and 100. The
// twenty nines exceed 64 bits and must end at 100 instead of wrapping around.
TEST(RecordingFields, SizesAsTyped) {
    const struct {
        const char* text;
        std::int32_t expected;
    } cases[] = {
        {"", 1},
        {"0", 1},
        {"abc", 1},
        {"-5", 1},
        {"250", 100},
        {"25", 25},
        {"1", 1},
        {"100", 100},
        {"101", 100},
        {"12ab", 12},
        {"007", 7},
        {" 5", 1},
        {"99999999999999999999", 100},
    };
    for (const auto& c : cases)
        EXPECT_EQ(phone::recording_size(c.text), c.expected) << "[" << c.text << "]";
}

// The bound counts bytes, not characters, so exactly the bound passes whole and five more are cut
// off.
TEST(RecordingFields, PathsKeepWholeCharacters) {
    const std::size_t bound = phone::path_chars;
    EXPECT_EQ(phone::recording_path(std::string(bound, 'a')).size(), bound);
    EXPECT_EQ(phone::recording_path(std::string(bound + 5, 'a')).size(), bound);
    // "あ" is three bytes; one that the bound would cut goes whole.
    const std::string cut = std::string(bound - 1, 'a') + "あ";
    EXPECT_EQ(phone::recording_path(cut), std::string(bound - 1, 'a'));
    EXPECT_EQ(phone::recording_path("/tmp/録音"), "/tmp/録音");
}

TEST_F(AudioEditTabTest, OpenShowsTheFirstLook) {
    // The two directions get opposite switches and different sizes, so a control wired to the
    // wrong direction fails the test.
    settings.d8inf_sw = 1;
    settings.d8inlp_sw = 0;
    settings.d8inf_size = 25;
    settings.oggrdir = "/tmp/送話";
    settings.d8otf_sw = 0;
    settings.d8otlp_sw = 1;
    settings.d8ptf_size = 7;
    settings.oggpdir = "";
    tab.open();
    // Both effects are off after opening: the start buttons are lit and can be pressed, the stop
    // buttons wait disabled.
    EXPECT_EQ(view.lamps[1231], Lamp::active);
    EXPECT_EQ(view.lamps[1235], Lamp::active);
    EXPECT_EQ(view.lamps[1232], Lamp::available);
    EXPECT_EQ(view.lamps[1236], Lamp::available);
    EXPECT_TRUE(view.enabled[1231]);
    EXPECT_FALSE(view.enabled[1232]);
    // These are the mode captions of both directions; they stay dim as long as no effect runs,
    // although the echo mode is already selected.
    for (int id : {1245, 1246, 1247, 1248})
        EXPECT_EQ(view.lamps[id], Lamp::inactive) << id;
    for (int id : {1239, 1240, 1241})
        EXPECT_EQ(view.lamps[id], Lamp::available) << id;
    for (int id : {1243, 1244, 1250})
        EXPECT_EQ(view.lamps[id], Lamp::active) << id;
    EXPECT_TRUE(view.checked[1011]);
    EXPECT_FALSE(view.checked[1012]);
    EXPECT_TRUE(view.checked[1013]);
    EXPECT_FALSE(view.checked[1014]);
    // The bars and their labels at the stored values.
    const std::map<int, std::string> bars = {{1053, "500"}, {1233, "500"}, {1052, "1"},
                                             {1234, "1"},   {1054, "300"}, {1237, "300"},
                                             {1055, "2"},   {1238, "2"}};
    for (const auto& [id, text] : bars)
        EXPECT_EQ(view.texts[id], text) << id;
    // The recording controls from the settings.
    EXPECT_TRUE(view.checked[1216]);
    EXPECT_FALSE(view.checked[1222]);
    EXPECT_EQ(view.texts[1403], "25");
    EXPECT_EQ(view.texts[1001], "/tmp/送話");
    EXPECT_FALSE(view.checked[1217]);
    EXPECT_TRUE(view.checked[1223]);
    EXPECT_EQ(view.texts[1404], "7");
    EXPECT_EQ(view.texts[1402], "");
    // The stored values are only displayed; the engine first hears of them when a start button is
    // pressed.
    EXPECT_TRUE(calls.empty()) << "opening sets no effect";
    EXPECT_FALSE(tab.effect_on(EffectSide::playback));
    EXPECT_EQ(tab.mode(EffectSide::capture), EffectMode::echo);
}

// Playback runs in echo mode. Capture is switched to repeat beforehand, so its start must use
// In_Wave with recwave, 2. A stop passes the same value again with enable 0.
TEST_F(AudioEditTabTest, StartAndStopSetTheEffectOfTheMode) {
    tab.open();
    run(1231);
    run(1232);
    run(1014); // capture to repeat while off: no call
    run(1235);
    run(1236);
    const std::vector<EffectCall> expected = {
        {"Ot_Echo", 1, 500}, {"Ot_Echo", 0, 500}, {"In_Wave", 1, 2}, {"In_Wave", 0, 2}};
    EXPECT_EQ(calls, expected);
}

// Each row: the direction, whether its effect runs, its mode, the radio
// clicked, and the engine's calls in order.
TEST_F(AudioEditTabTest, ModeRadiosSwitchInOrder) {
    // The running effect must be turned off before the new mode's effect is turned on, each with
    // its own stored value: 500 or 300 for echo, 1 or 2 for repeat.
    const struct {
        EffectSide side;
        bool on;
        EffectMode from;
        int radio;
        std::vector<EffectCall> expected;
        EffectMode after;
    } cases[] = {
        {EffectSide::playback,
         true,
         EffectMode::echo,
         1012,
         {{"Ot_Echo", 0, 500}, {"Ot_Wave", 1, 1}},
         EffectMode::repeat},
        {EffectSide::playback,
         true,
         EffectMode::repeat,
         1011,
         {{"Ot_Wave", 0, 1}, {"Ot_Echo", 1, 500}},
         EffectMode::echo},
        {EffectSide::capture,
         true,
         EffectMode::echo,
         1014,
         {{"In_Echo", 0, 300}, {"In_Wave", 1, 2}},
         EffectMode::repeat},
        {EffectSide::capture,
         true,
         EffectMode::repeat,
         1013,
         {{"In_Wave", 0, 2}, {"In_Echo", 1, 300}},
         EffectMode::echo},
        // The mode it already has: nothing.
        {EffectSide::playback, true, EffectMode::echo, 1011, {}, EffectMode::echo},
        {EffectSide::capture, true, EffectMode::repeat, 1014, {}, EffectMode::repeat},
        // Off: only the mode changes.
        {EffectSide::playback, false, EffectMode::echo, 1012, {}, EffectMode::repeat},
        {EffectSide::capture, false, EffectMode::repeat, 1013, {}, EffectMode::echo},
    };
    for (const auto& c : cases) {
        // A new tab per row brings both directions back to echo and off, so a row does not depend
        // on the one before it.
        phone::AudioEditTab t(view, dispatcher, hooks());
        t.open();
        const phone::EffectControls& ids = phone::effect_controls(c.side);
        auto click = [&](int id) { run_on(t, id); };
        // The mode is chosen before the start, so the effect begins in the row's mode. Clearing
        // the calls afterwards leaves only those caused by the radio under test.
        if (c.from == EffectMode::repeat) click(ids.repeat_mode);
        if (c.on) click(ids.start);
        calls.clear();
        click(c.radio);
        EXPECT_EQ(calls, c.expected) << c.radio << (c.on ? " on" : " off");
        EXPECT_EQ(t.mode(c.side), c.after) << c.radio;
        const bool echo = c.after == EffectMode::echo;
        // The two radios exclude each other, so exactly one is expected to be checked after the
        // click, even when the click changed nothing.
        EXPECT_EQ(view.checked[ids.echo_mode], echo) << c.radio;
        EXPECT_EQ(view.checked[ids.repeat_mode], !echo) << c.radio;
        // The running mode's caption is lit; with the effect off, neither.
        const Lamp lit = Lamp::available, dim = Lamp::inactive;
        EXPECT_EQ(view.lamps[ids.echo_caption], c.on && echo ? lit : dim) << c.radio;
        EXPECT_EQ(view.lamps[ids.repeat_caption], c.on && !echo ? lit : dim) << c.radio;
    }
}

// A bar's new value goes to the engine at once only while its direction's
// effect runs in the bar's mode.
TEST_F(AudioEditTabTest, BarsApplyAtOnceOnlyToTheRunningMode) {
    // The rows cover a running bar, the other mode's bar, and an effect that is off. For example
    // 1053 moved one line right from 500 sends 505, while 1052 moved during echo sends nothing.
    const struct {
        EffectSide side;
        bool on;
        EffectMode mode;
        int bar;
        BarMove move;
        std::vector<EffectCall> expected;
    } cases[] = {
        {EffectSide::playback,
         true,
         EffectMode::echo,
         1053,
         BarMove::line_right,
         {{"Ot_Echo", 1, 505}}},
        {EffectSide::playback, true, EffectMode::echo, 1052, BarMove::line_right, {}},
        {EffectSide::playback,
         true,
         EffectMode::repeat,
         1052,
         BarMove::page_right,
         {{"Ot_Wave", 1, 2}}},
        {EffectSide::playback, false, EffectMode::echo, 1053, BarMove::page_left, {}},
        {EffectSide::capture,
         true,
         EffectMode::echo,
         1054,
         BarMove::page_left,
         {{"In_Echo", 1, 290}}},
        {EffectSide::capture,
         true,
         EffectMode::repeat,
         1055,
         BarMove::line_left,
         {{"In_Wave", 1, 1}}},
        {EffectSide::capture, true, EffectMode::repeat, 1054, BarMove::line_left, {}},
        {EffectSide::capture, false, EffectMode::repeat, 1055, BarMove::line_right, {}},
    };
    for (const auto& c : cases) {
        // The bar moves write into the settings, so they are set afresh for each row; otherwise
        // the 505 left by the first row would be the next row's start.
        settings = phone::Settings{};
        settings.playecho = 500, settings.playwave = 1, settings.rececho = 300,
        settings.recwave = 2;
        phone::AudioEditTab t(view, dispatcher, hooks());
        t.open();
        const phone::EffectControls& ids = phone::effect_controls(c.side);
        auto click = [&](int id) { run_on(t, id); };
        if (c.mode == EffectMode::repeat) click(ids.repeat_mode);
        if (c.on) click(ids.start);
        calls.clear();
        t.run(phone::effect_bar_command(c.bar, c.move, 0));
        EXPECT_EQ(calls, c.expected) << c.bar;
    }
}

TEST_F(AudioEditTabTest, BarValuesAreStoredShownAndUsedByTheNextStart) {
    tab.open();
    // The thumb moves take their position, 42, and 99 held to the repeat bar's upper end, 5. The
    // others step from the fixture's values: 1 + 1 = 2 and 300 + 10 = 310.
    bar(1053, BarMove::thumb, 42);
    bar(1052, BarMove::line_right);
    bar(1054, BarMove::page_right);
    bar(1055, BarMove::thumb, 99);
    EXPECT_EQ(settings.playecho, 42);
    EXPECT_EQ(settings.playwave, 2);
    EXPECT_EQ(settings.rececho, 310);
    EXPECT_EQ(settings.recwave, 5);
    EXPECT_EQ(view.texts[1053], "42");
    EXPECT_EQ(view.texts[1233], "42");
    EXPECT_EQ(view.texts[1234], "2");
    EXPECT_EQ(view.texts[1237], "310");
    EXPECT_EQ(view.texts[1055], "5");
    EXPECT_TRUE(calls.empty()) << "the effects are off";
    // The start sends the value moved to while the effect was off, 42, which shows that it is read
    // at the start and not remembered from opening.
    run(1231);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0], (EffectCall{"Ot_Echo", 1, 42}));
    // A move that is none of the bar's six is ignored.
    phone::Command odd = phone::effect_bar_command(1053, BarMove::thumb, 7);
    // The command carries the move in its flag. The thumb position 7 is still in the command, so a
    // setting that stays at 42 proves that the unknown move was rejected.
    odd.flag = 9;
    tab.run(odd);
    EXPECT_EQ(settings.playecho, 42);
}

TEST_F(AudioEditTabTest, RecordingControlsWriteTheSettings) {
    tab.open();
    // For the switches the flag is the new state, for the fields the text is the new content. The
    // sizes pass through the same limits as recording_size: "250" is stored as 100 and "-5" as 1.
    run(1216, 1);
    run(1222, 1);
    run(1217, 1);
    run(1223, 0);
    run(1403, 0, "250");
    run(1404, 0, "-5");
    run(1001, 0, "/tmp/rec/send.ogg");
    run(1402, 0, "recv.wav");
    EXPECT_EQ(settings.d8inf_sw, 1);
    EXPECT_EQ(settings.d8inlp_sw, 1);
    EXPECT_EQ(settings.d8otf_sw, 1);
    EXPECT_EQ(settings.d8otlp_sw, 0);
    EXPECT_EQ(settings.d8inf_size, 100);
    EXPECT_EQ(settings.d8ptf_size, 1);
    EXPECT_EQ(settings.oggrdir, "/tmp/rec/send.ogg");
    EXPECT_EQ(settings.oggpdir, "recv.wav");
    // Switching off is checked after switching on, so a handler that ignored the flag and always
    // stored 1 would fail.
    run(1216, 0);
    EXPECT_EQ(settings.d8inf_sw, 0);
}

// Each row: whether the phone is between calls, whether a launcher is
// there, the button, and what is launched (nothing: no lamp either).
TEST_F(AudioEditTabTest, LaunchersOnlyBetweenCalls) {
    // Mix takes both inputs, copy only the first, and play its own field. The second path is typed
    // in each row, so its absence from the copy shows that the tab leaves it out on purpose.
    const struct {
        bool free;
        bool launcher;
        int button;
        std::optional<ToolLaunch> expected;
    } cases[] = {
        {true, true, 1243, ToolLaunch{ToolLaunch::Tool::mix, "a.ogg", "b.ogg", "out.ogg"}},
        {true, true, 1244, ToolLaunch{ToolLaunch::Tool::copy, "a.ogg", "", "out.ogg"}},
        {true, true, 1250, ToolLaunch{ToolLaunch::Tool::play, "song.ogg", "", ""}},
        {false, true, 1243, std::nullopt},
        {false, true, 1244, std::nullopt},
        {false, true, 1250, std::nullopt},
        {true, false, 1250, std::nullopt},
    };
    for (const auto& c : cases) {
        between_calls = c.free;
        // A view of its own for each row, so a lamp changed by an earlier launch cannot be
        // mistaken for this row's.
        RecordingView v;
        phone::AudioEditTab t(v, dispatcher, hooks());
        std::vector<ToolLaunch> launched;
        // Without a launcher the button must do nothing, even between calls; the last row covers
        // this.
        if (c.launcher) t.set_launcher([&](const ToolLaunch& l) { launched.push_back(l); });
        t.open();
        // The fields are filled through commands, as a user would type them, so the tab has to
        // remember them until the button is pressed.
        for (auto [id, text] : {std::pair{1007, "a.ogg"}, std::pair{1006, "b.ogg"},
                                std::pair{1418, "out.ogg"}, std::pair{1009, "song.ogg"}}) {
            phone::Command edit;
            edit.page = Page::audio_edit;
            edit.id = id;
            edit.text = text;
            t.run(edit);
        }
        phone::Command click;
        click.page = Page::audio_edit;
        click.id = c.button;
        t.run(click);
        // Nothing may be launched, and the lamp must still have the colour that opening gave it.
        if (!c.expected) {
            EXPECT_TRUE(launched.empty()) << c.button;
            EXPECT_EQ(v.lamps[c.button], Lamp::active) << c.button;
            continue;
        }
        ASSERT_EQ(launched.size(), 1u) << c.button;
        EXPECT_EQ(launched[0].tool, c.expected->tool);
        EXPECT_EQ(launched[0].input, c.expected->input);
        EXPECT_EQ(launched[0].second, c.expected->second);
        EXPECT_EQ(launched[0].output, c.expected->output);
        EXPECT_EQ(v.lamps[c.button], Lamp::available) << "cyan until the tool is done";
    }
}

TEST_F(AudioEditTabTest, ToolsFinishedTurnTheirLampsGreen) {
    // An empty launcher is enough: the tab changes the lamps on its own when it launches, and it
    // does so here with the path fields left empty.
    tab.set_launcher([](const ToolLaunch&) {});
    tab.open();
    for (int id : {1243, 1244, 1250})
        run(id);
    for (int id : {1243, 1244, 1250})
        ASSERT_EQ(view.lamps[id], Lamp::available) << id;
    // The mixer's end serves two buttons, and the flag tells them apart: 1 for copy at 1244, 0 for
    // mix at 1243. The lamps of the tools still running must stay as they were.
    run(ac::mixer_finished, 1);
    EXPECT_EQ(view.lamps[1244], Lamp::active);
    EXPECT_EQ(view.lamps[1243], Lamp::available);
    run(ac::mixer_finished, 0);
    EXPECT_EQ(view.lamps[1243], Lamp::active);
    EXPECT_EQ(view.lamps[1250], Lamp::available);
    run(ac::player_finished);
    EXPECT_EQ(view.lamps[1250], Lamp::active);
}

// The first tick applies the call state even when it is the state the
// controls would have been recorded in; later ticks only on a change.
TEST_F(AudioEditTabTest, TickEnablesTheToolsBetweenCallsOnly) {
    tab.open();
    // Before the first tick the state is neither enabled nor disabled but unknown, which is why
    // the value is optional.
    EXPECT_FALSE(tab.tools_enabled().has_value());
    const struct {
        bool free;
        bool applied; // whether this tick changes the controls
    } ticks[] = {{false, true}, {false, false}, {true, true}, {true, false}, {false, true}};
    // The sequence starts with "not free", so a tab that assumed disabled as its initial state
    // would skip the first row and fail. Each later change is followed by a repeat or another
    // change, so both kinds of tick occur.
    for (const auto& t : ticks) {
        between_calls = t.free;
        // Clearing the map makes count() below prove that this tick wrote the control, not an
        // earlier one.
        view.enabled.clear();
        const int before = view.enable_calls;
        tick();
        ASSERT_EQ(tab.tools_enabled(), std::optional<bool>(t.free));
        if (!t.applied) {
            EXPECT_EQ(view.enable_calls, before);
            continue;
        }
        for (int id : phone::audio_edit_tool_controls) {
            ASSERT_TRUE(view.enabled.count(id)) << id;
            EXPECT_EQ(view.enabled[id], t.free) << id;
        }
        // The exact number shows that each tool control is written once and that the tick enables
        // or disables nothing else.
        EXPECT_EQ(view.enable_calls - before,
                  static_cast<int>(std::size(phone::audio_edit_tool_controls)));
    }
}

TEST_F(AudioEditTabTest, StartLampBlinksUntilTheTickAfterStop) {
    tab.open();
    for (EffectSide side : {EffectSide::playback, EffectSide::capture}) {
        const int start = phone::effect_controls(side).start;
        const int stop = phone::effect_controls(side).stop;
        using State = phone::AudioEditTab::BlinkState;
        // Starting swaps the two buttons at once: start is disabled while its lamp blinks, and
        // stop can be pressed.
        run(start);
        EXPECT_EQ(tab.blink_state(side), State::blinking);
        EXPECT_EQ(view.lamps[start], Lamp::pending) << "yellow in its lit phase";
        EXPECT_EQ(view.blinks[start], Blink::blinking);
        EXPECT_FALSE(view.enabled[start]);
        EXPECT_TRUE(view.enabled[stop]);
        // Two ticks pass first, to show that a tick ends the blinking only after a stop was
        // requested.
        tick();
        tick();
        EXPECT_EQ(view.blinks[start], Blink::blinking) << "blinks while the effect runs";
        // The stop swaps the buttons back immediately, but the lamp waits in stop_requested. The
        // next tick turns the blinking off and restores the colour, and only then is the state
        // idle.
        run(stop);
        EXPECT_EQ(tab.blink_state(side), State::stop_requested);
        EXPECT_TRUE(view.enabled[start]);
        EXPECT_FALSE(view.enabled[stop]);
        tick();
        EXPECT_EQ(tab.blink_state(side), State::idle);
        EXPECT_EQ(view.blinks[start], Blink::off);
        EXPECT_EQ(view.lamps[start], Lamp::active);
    }
}

// A stream change posts "停止" for each effect that runs; running the
// posted commands stops them, and a second "停止" changes nothing.
TEST_F(AudioEditTabTest, StreamChangePostsTheStopOfEachRunningEffect) {
    const struct {
        bool playback, capture;
        std::vector<int> posted;
    } cases[] = {
        {false, false, {}},
        {true, false, {1232}},
        {false, true, {1236}},
        {true, true, {1232, 1236}},
    };
    for (const auto& c : cases) {
        phone::AudioEditTab t(view, dispatcher, hooks());
        t.open();
        auto click = [&](int id) { run_on(t, id); };
        if (c.playback) click(1231);
        if (c.capture) click(1235);
        // Discards what opening and starting may have posted, so only the posts of the stream
        // changes are counted.
        dispatcher.take_ids();
        // The effects keep running until the posted commands are run, so both calls find the same
        // effects and post the same stops.
        t.streams_changed();
        t.streams_changed(); // a stop and the start after it
        std::vector<int> posted = dispatcher.take_ids();
        // The first half of the posts belongs to the first change. With both effects on, the queue
        // is 1232, 1236, 1232, 1236, and the half is 1232, 1236.
        std::vector<int> once(posted.begin(),
                              posted.begin() + static_cast<long>(posted.size() / 2));
        EXPECT_EQ(once, c.posted);
        calls.clear();
        // Runs the duplicates as well. The engine must still get one call per effect, because the
        // second stop finds its effect already off.
        for (int id : posted)
            click(id);
        EXPECT_FALSE(t.effect_on(EffectSide::playback));
        EXPECT_FALSE(t.effect_on(EffectSide::capture));
        EXPECT_EQ(calls.size(), c.posted.size()) << "one engine call per running effect";
        if (c.capture) {
            EXPECT_TRUE(view.enabled[1235]);
        }
    }
}

TEST_F(AudioEditTabTest, FileTypeIndicators) {
    // The own form picks one of the two capture lamps. The playback lamps follow the peer's form
    // only when its buffer number is nonzero; with 0 both show refused, even if the form says 1,
    // as in the second row.
    const struct {
        std::uint16_t own_form;
        std::uint16_t peer_buffer, peer_form;
        Lamp capture_ogg, capture_wav, playback_ogg, playback_wave;
    } cases[] = {
        {1, 0, 0, Lamp::available, Lamp::unlit, Lamp::refused, Lamp::refused},
        {0, 0, 1, Lamp::unlit, Lamp::available, Lamp::refused, Lamp::refused},
        {1, 500, 1, Lamp::available, Lamp::unlit, Lamp::available, Lamp::unlit},
        {1, 500, 0, Lamp::available, Lamp::unlit, Lamp::unlit, Lamp::available},
        {0, 100, 0, Lamp::unlit, Lamp::available, Lamp::unlit, Lamp::available},
    };
    tab.open();
    for (const auto& c : cases) {
        settings.form = c.own_form;
        // Index 3 is the buffer and index 4 the form, the same layout that the telephone tab
        // reads; the other numbers are filler for this test.
        requested = {1, 1, 0, c.peer_buffer, c.peer_form, 5};
        tab.show_formats();
        EXPECT_EQ(view.lamps[1218], c.capture_ogg);
        EXPECT_EQ(view.lamps[1219], c.capture_wav);
        EXPECT_EQ(view.lamps[1220], c.playback_ogg) << c.peer_buffer;
        EXPECT_EQ(view.lamps[1221], c.playback_wave) << c.peer_buffer;
    }
}

TEST_F(AudioEditTabTest, NothingRunsBeforeTheTabIsOpened) {
    // A start, a tick and a stream change each reach a tab that was not opened. None may call the
    // engine, colour a lamp or post a command.
    run(1231);
    tick();
    EXPECT_TRUE(calls.empty());
    EXPECT_TRUE(view.lamps.empty());
    tab.streams_changed();
    EXPECT_TRUE(dispatcher.take_ids().empty());
}

} // namespace

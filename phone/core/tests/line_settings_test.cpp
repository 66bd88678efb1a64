// The line settings page's rules without a window: the bars' steps, the
// radio commands that show a stored format, what each line mode shows on
// the telephone tab, when the mode may change, and the own address and
// port checks.
#include "phone/core/line_settings.h"

#include <gtest/gtest.h>

namespace {

using namespace phone;
using namespace phone::line_control;

// Each rule of the page is called as a plain function and compared with a table or a few fixed
// values. The state is a Settings that the format functions change in place, while the radio
// commands still to be posted come back as a list of ids. The bar, mode, address and port rules
// depend on their arguments alone in these tests, so the cases can stand in any order.
TEST(LineBars, StepsRoundAndStayInRange) {
    struct Case {
        LineBar bar;
        BarMove move;
        int from, thumb, to;
    };
    // The thumb column counts only for the thumb move. The buffer time runs from 100 to 1000 in
    // steps of 10 or 50 and is rounded down to a multiple of 10 after the step: 949 plus 50 is
    // 999, which becomes 990, while 950 reaches 1000. Quality stays within 1 to 9 and wait within
    // 1 to 10, where line and page both move by one.
    const Case cases[] = {
        // The buffer time looks at the value before its step.
        {LineBar::buffer_time, BarMove::line_left, 105, 0, 100},
        {LineBar::buffer_time, BarMove::line_left, 110, 0, 100},
        {LineBar::buffer_time, BarMove::line_left, 111, 0, 100}, // 101, rounded down
        {LineBar::buffer_time, BarMove::line_left, 120, 0, 110},
        {LineBar::buffer_time, BarMove::line_right, 995, 0, 1000},
        {LineBar::buffer_time, BarMove::line_right, 985, 0, 990},
        {LineBar::buffer_time, BarMove::page_left, 150, 0, 100},
        {LineBar::buffer_time, BarMove::page_left, 155, 0, 100}, // 105, rounded down
        {LineBar::buffer_time, BarMove::page_left, 200, 0, 150},
        {LineBar::buffer_time, BarMove::page_right, 950, 0, 1000},
        {LineBar::buffer_time, BarMove::page_right, 949, 0, 990},
        {LineBar::buffer_time, BarMove::thumb, 500, 457, 450},
        {LineBar::buffer_time, BarMove::thumb, 500, 1000, 1000},
        {LineBar::quality, BarMove::line_left, 1, 0, 1},
        {LineBar::quality, BarMove::page_right, 9, 0, 9},
        {LineBar::quality, BarMove::page_left, 5, 0, 4},
        {LineBar::quality, BarMove::thumb, 5, 3, 3},
        {LineBar::wait, BarMove::line_right, 10, 0, 10},
        {LineBar::wait, BarMove::page_right, 2, 0, 3},
        {LineBar::wait, BarMove::line_left, 1, 0, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(bar_value(c.bar, c.move, c.from, c.thumb), c.to)
            << static_cast<int>(c.bar) << " move " << static_cast<int>(c.move) << " from " << c.from;
}

TEST(LineBars, LabelsInTheirFormats) {
    // The buffer time and the wait are shown as stored, but quality is held in tenths, so 5 reads
    // as 0.5.
    EXPECT_EQ(bar_text(LineBar::buffer_time, 500), "500 msec");
    EXPECT_EQ(bar_text(LineBar::quality, 5), "0.5 quality");
    EXPECT_EQ(bar_text(LineBar::wait, 10), "10");
}

TEST(LineFormat, RefreshPostsTheStoredFormatOggNeverAt44) {
    struct Case {
        std::uint16_t channel, bits, rate, form;
        std::vector<int> posted;
        std::uint16_t rate_after;
    };
    // The fields are channel, bits, rate and form, but the commands are posted in the order rate,
    // bits, channel, form. The second and third rows differ only in form: with ogg the stored rate
    // 2 is lowered to 1 and rate22 is posted, with pcm rate 2 stays and rate44 is posted.
    const Case cases[] = {
        {0, 0, 0, 1, {rate11, bits8, mono, ogg}, 0},
        {1, 1, 2, 1, {rate22, bits16, stereo, ogg}, 1},
        {1, 1, 2, 0, {rate44, bits16, stereo, pcm}, 2},
        {0, 1, 1, 0, {rate22, bits16, mono, pcm}, 1},
        // Values outside the fields' ranges post nothing for them.
        {2, 7, 3, 5, {}, 3},
    };
    for (const Case& c : cases) {
        // A refresh can change the stored rate, so each case starts from its own Settings.
        Settings s;
        s.channel = c.channel, s.bit_samp = c.bits, s.per_samp = c.rate, s.form = c.form;
        EXPECT_EQ(format_refresh(s), c.posted) << c.rate << " " << c.form;
        EXPECT_EQ(s.per_samp, c.rate_after);
    }
}

TEST(LineFormat, OggAt44PostsTheFallback) {
    Settings s;
    s.form = 0, s.per_samp = 2;
    // Choosing ogg at rate 2 asks for rate22 through the returned command. At rate 0, below, there
    // is nothing to correct and the list is empty.
    EXPECT_EQ(apply_format_radio(s, ogg), std::vector<int>{rate22});
    EXPECT_EQ(s.form, 1);
    s.per_samp = 0;
    EXPECT_TRUE(apply_format_radio(s, ogg).empty());
    EXPECT_TRUE(apply_format_radio(s, pcm).empty());
    EXPECT_EQ(s.form, 0);
    EXPECT_EQ(s.per_samp, 0); // "PCM" leaves the rate as it is
}

TEST(LineMode, ShowsEachModesButtons) {
    for (LineMode mode : {LineMode::connect, LineMode::receive}) {
        const bool c = mode == LineMode::connect;
        // Controls 1057 and 1201 mirror each other: both flags are set in one mode and both are
        // clear in the other. 1056 and 1200 have exactly one flag set in either mode, so enabled
        // and shown must be handled separately.
        const std::vector<ModeControl> expected = {
            {1057, c, c}, {1056, !c, c}, {1201, !c, !c}, {1200, c, !c}, {1055, c, true}};
        const std::vector<ModeControl> shown = mode_controls(mode);
        // The loop below indexes both lists by the size of the first, so a difference in length
        // has to end the test here.
        ASSERT_EQ(shown.size(), expected.size());
        for (std::size_t i = 0; i < shown.size(); ++i) {
            EXPECT_EQ(shown[i].control, expected[i].control);
            EXPECT_EQ(shown[i].enabled, expected[i].enabled) << shown[i].control << " " << c;
            EXPECT_EQ(shown[i].shown, expected[i].shown) << shown[i].control << " " << c;
        }
    }
}

TEST(LineMode, ChangesOnlyBetweenCallsAndToTheOtherMode) {
    // Either of the two flags is enough to block the change, and asking for the mode already set
    // is refused even when both are false.
    EXPECT_TRUE(line_mode_may_change(LineMode::receive, LineMode::connect, false, false));
    EXPECT_FALSE(line_mode_may_change(LineMode::receive, LineMode::connect, true, false));
    EXPECT_FALSE(line_mode_may_change(LineMode::connect, LineMode::receive, false, true));
    EXPECT_FALSE(line_mode_may_change(LineMode::connect, LineMode::connect, false, false));
}

TEST(OwnAddress, FourOctetsAndAPortInRange) {
    // Each octet needs one to three digits: 0001 is refused although its value would fit. An empty
    // octet, a dot at the end, a sign or a blank also spoils the whole address.
    const std::pair<const char*, bool> addresses[] = {
        {"127.0.0.1", true},   {"0.0.0.0", true},     {"255.255.255.255", true},
        {"256.0.0.1", false},  {"1.2.3", false},      {"1.2.3.4.", false},
        {"1.2.3.4.5", false},  {"1..3.4", false},     {" 1.2.3.4", false},
        {"1.2.3.-4", false},   {"0001.2.3.4", false}, {"", false},
        {"a.b.c.d", false},    {"1.2.3.4x", false},
    };
    for (auto [text, ok] : addresses)
        EXPECT_EQ(valid_own_address(text), ok) << text;
    // Ports run from 1 to 65535 in plain digits, so 0 is refused as well as 65536, and 6e3 is not
    // read as 6000.
    const std::pair<const char*, bool> ports[] = {
        {"1", true},      {"65535", true}, {"6000", true}, {"0", false},   {"65536", false},
        {"-1", false},    {"", false},     {"60 0", false}, {"6e3", false}, {"999999999", false},
    };
    for (auto [text, ok] : ports)
        EXPECT_EQ(valid_own_port(text), ok) << text;
}

} // namespace

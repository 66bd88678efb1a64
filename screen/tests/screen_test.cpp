// The format lamps and log-screen entries that the relay and the tester show.
#include "screen/format_display.h"
#include "screen/log_entry.h"

#include <gtest/gtest.h>

namespace {

using screen::SampleRate;

// Each row pairs six format numbers with the lamps and texts expected for them; the last two rows
// hold the rate rule apart for ogg and pcm.
TEST(ScreenFormatDisplay, LampsAndTextsFollowTheSixNumbers) {
    struct Case {
        transport::FormatNumbers format;
        bool ogg, stereo, wide;
        SampleRate rate;
        const char* msec;
        const char* quality;
    } cases[] = {
        {{1, 1, 0, 500, 1, 5}, true, true, true, SampleRate::r11050, "500 Msec", "0.5"},
        {{0, 0, 1, 100, 0, 1}, false, false, false, SampleRate::r22100, "100 Msec", "0.1"},
        {{0, 1, 2, 1000, 0, 9}, false, false, true, SampleRate::r44200, "1000 Msec", "0.9"},
        // With ogg the third number 2 counts as 1: "44200" stays out.
        {{1, 0, 2, 250, 1, 3}, true, true, false, SampleRate::r22100, "250 Msec", "0.3"},
        // Any third number past 1 is "44200" for pcm.
        {{1, 1, 7, 500, 0, 5}, false, true, true, SampleRate::r44200, "500 Msec", "0.5"},
    };
    for (const Case& c : cases) {
        const screen::FormatDisplay d = screen::format_display(c.format);
        // Names the six numbers in the output of a failing check, as the expectations below are
        // the same for each row.
        SCOPED_TRACE(testing::PrintToString(c.format));
        EXPECT_EQ(d.ogg, c.ogg);
        EXPECT_EQ(d.stereo, c.stereo);
        EXPECT_EQ(d.wide, c.wide);
        EXPECT_EQ(d.rate, c.rate);
        EXPECT_EQ(d.msec, c.msec);
        EXPECT_EQ(d.quality, c.quality);
    }
}

TEST(ScreenFormatDisplay, OggIsNeverShownAt44200) {
    // Runs past index 2 up to 4, so the numbers that pcm shows as 44200 are tried with ogg too.
    for (std::uint16_t rate = 0; rate < 5; ++rate) {
        const screen::FormatDisplay d = screen::format_display({1, 1, rate, 500, 1, 5});
        EXPECT_NE(d.rate, SampleRate::r44200) << rate;
    }
}

// The single digits check the padding: day 9 prints as " 9", hour 0 as " 0" and second 3 as " 3",
// with blanks and not zeros.
TEST(ScreenLogEntry, StampIsPaddedAndMarked) {
    std::tm t{};
    // std::tm counts years from 1900 and months from 0, so the 11 below prints as 12.
    t.tm_year = 2026 - 1900;
    t.tm_mon = 11;
    t.tm_mday = 9;
    t.tm_hour = 0;
    t.tm_min = 12;
    t.tm_sec = 3;
    EXPECT_EQ(screen::log_entry(t, screen::LogMark::received, "CNTL STOP 受信 "),
              "\r\n[2026/12/ 9  0:12: 3=>受信] CNTL STOP 受信 ");
    EXPECT_EQ(screen::log_entry(t, screen::LogMark::sent, "x"), "\r\n[2026/12/ 9  0:12: 3=>送信] x");
    EXPECT_EQ(screen::log_entry(t, screen::LogMark::none, ""), "\r\n[2026/12/ 9  0:12: 3=>] ");
}

} // namespace

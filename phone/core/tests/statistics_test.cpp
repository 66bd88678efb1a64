// The statistics texts for given counters, and the polling thread.
#include "phone/core/statistics.h"

#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <map>
#include <thread>

namespace {

using namespace std::chrono_literals;

std::map<int, std::string> as_map(const phone::ControlTexts& texts) {
    return {texts.begin(), texts.end()};
}

TEST(StatisticsTexts, Receiving) {
    // video bytes, pictures, interval; audio bytes, messages, interval; media
    // bytes, count, interval; incomplete, reserved, serial gaps
    std::array<std::uint32_t, 12> r{30000, 3, 900, 12345, 2, 1001, 250000, 4, 2000, 7, 0, 65};
    std::array<std::uint32_t, 8> p{480, 22050, 0, 0, 3, 77, 5, 6};
    auto t = as_map(phone::receive_statistics_texts(r, p));
    EXPECT_EQ(t[1127], "  2 ﾊﾟｹｯﾄ  500 msec    12345 Byte");
    EXPECT_EQ(t[1151], "  3 ﾊﾟｹｯﾄ  300 msec    30000 Byte");
    EXPECT_EQ(t[1129], "  4 ﾊﾟｹｯﾄ  500 msec   2.000 M/Bps");
    EXPECT_EQ(t[1131], "音声     65 受信      7 SOCK      0");
    EXPECT_EQ(t[1133], "ﾋﾞｯﾄｴﾗｰ      5 ｻﾝﾌﾟﾙｴﾗｰ      6");
    EXPECT_EQ(t[1125], " 再生間隔 ( 480 msec)\n PCM長  (   22050 ﾊﾞｲﾄ)\n MPEG長 (      77 ﾊﾞｲﾄ) ");
    EXPECT_EQ(t.size(), 6u);
}

TEST(StatisticsTexts, SendingWithNothingCounted) {
    std::array<std::uint32_t, 11> s{};
    std::array<std::uint32_t, 4> c{};
    auto t = as_map(phone::send_statistics_texts(s, c));
    // An average over no message is 0, not a division by zero.
    EXPECT_EQ(t[1137], "  0 ﾊﾟｹｯﾄ   0 msec        0 Byte");
    EXPECT_EQ(t[1140], "  0 回 平均   0 msec   0.000 M/Bps");
    EXPECT_EQ(t[1143], "音声=       0  OVER FLOW=       0");
}

TEST(StatisticsTexts, Sending) {
    // video bytes, chunks, interval; audio bytes, messages, interval; media
    // bytes, count, time; send failures, ring overflows
    std::array<std::uint32_t, 11> s{19000, 2, 40, 6600, 2, 1000, 1234567, 10, 35, 1, 3};
    std::array<std::uint32_t, 4> c{500, 44100, 4, 3300}; // interval, bytes, encode time, encoded
    auto t = as_map(phone::send_statistics_texts(s, c));
    EXPECT_EQ(t[1137], "  2 ﾊﾟｹｯﾄ 500 msec     6600 Byte");
    EXPECT_EQ(t[1159], "  2 ﾊﾟｹｯﾄ  20 msec    19000 Byte");
    // 1234567 bytes are 9876 kilobits: 9.876 megabits.
    EXPECT_EQ(t[1140], " 10 回 平均   3 msec   9.876 M/Bps");
    EXPECT_EQ(t[1143], "音声=       1  OVER FLOW=       3");
    EXPECT_EQ(t[1126], "圧縮時間 (   4 Msec) [  3300 Byte] \n音声時間 ( 500 Msec) [ 44100 Byte]");
}

TEST(StatisticsTexts, MegabitsAreComputedIn32Bits) {
    std::array<std::uint32_t, 11> s{};
    s[6] = 600000000; // x 8 wraps past 2^32, as the display always did
    s[7] = 1;
    auto t = as_map(phone::send_statistics_texts(s, {}));
    std::uint32_t kilobits = 600000000u * 8u / 1000u;
    char want[64];
    std::snprintf(want, sizeof want, "  1 回 平均   0 msec %3u.%03u M/Bps", kilobits / 1000,
                  kilobits % 1000);
    EXPECT_EQ(t[1140], want);
}

TEST(StatisticsThread, TicksWhileStartedAndEndsPromptly) {
    std::atomic<int> starts{0}, ticks{0};
    phone::StatisticsThread thread({[&] { ++starts; }, [&] { ++ticks; }}, 50);
    thread.begin();
    std::this_thread::sleep_for(150ms);
    EXPECT_EQ(ticks.load(), 0); // idle until started
    thread.start();
    std::this_thread::sleep_for(280ms);
    thread.stop();
    std::this_thread::sleep_for(20ms);
    int counted = ticks.load();
    EXPECT_EQ(starts.load(), 1);
    EXPECT_GE(counted, 3);
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(ticks.load(), counted); // nothing after the stop
    auto before = std::chrono::steady_clock::now();
    thread.start();
    thread.end();
    EXPECT_LT(std::chrono::steady_clock::now() - before, 500ms);
}

// One call ends and the next begins at once: the stop and the start come
// before the thread wakes, and the last word must win.
TEST(StatisticsThread, AStopFollowedAtOnceByAStartKeepsPolling) {
    std::atomic<int> starts{0}, ticks{0};
    phone::StatisticsThread thread({[&] { ++starts; }, [&] { ++ticks; }}, 20);
    thread.begin();
    for (int round = 1; round <= 10; ++round) {
        thread.start();
        thread.stop();
        thread.start();
        const int before = ticks.load();
        std::this_thread::sleep_for(100ms);
        EXPECT_GT(ticks.load(), before) << "round " << round << ": polling stopped";
    }
    thread.stop();
    thread.start();
    thread.stop();
    std::this_thread::sleep_for(50ms);
    const int after_stop = ticks.load();
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(ticks.load(), after_stop) << "a stop as the last word still polls";
    EXPECT_GE(starts.load(), 1);
    thread.end();
}

} // namespace

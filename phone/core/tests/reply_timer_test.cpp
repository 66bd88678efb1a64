// The reply timer: expiry after its period, repetition, stop and restart.
#include "phone/core/reply_timer.h"

#include <chrono>
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

struct Expiries {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::pair<int, Clock::time_point>> seen;
    void add(int command) {
        std::lock_guard guard(lock);
        seen.emplace_back(command, Clock::now());
        changed.notify_all();
    }
    std::size_t wait_for(std::size_t count, std::chrono::milliseconds limit) {
        std::unique_lock guard(lock);
        changed.wait_for(guard, limit, [&] { return seen.size() >= count; });
        return seen.size();
    }
};

TEST(ReplyTimer, ExpiresEveryPeriodUntilStopped) {
    Expiries expiries;
    phone::ReplyTimer timer([&](int command) { expiries.add(command); });
    timer.begin();
    Clock::time_point started = Clock::now();
    timer.start(150, 7);
    ASSERT_EQ(expiries.wait_for(3, 3000ms), 3u);
    timer.stop();
    std::this_thread::sleep_for(400ms);
    std::lock_guard guard(expiries.lock);
    ASSERT_GE(expiries.seen.size(), 3u);
    EXPECT_LE(expiries.seen.size(), 4u); // one may have been on its way at the stop
    for (const auto& [command, at] : expiries.seen)
        EXPECT_EQ(command, 7);
    EXPECT_GE(expiries.seen[0].second - started, 140ms);
    EXPECT_GE(expiries.seen[1].second - expiries.seen[0].second, 140ms);
}

TEST(ReplyTimer, AnswerInTimeMeansNoExpiryAndARestartTakesTheNewCommand) {
    Expiries expiries;
    phone::ReplyTimer timer([&](int command) { expiries.add(command); });
    timer.begin();
    timer.start(300, 1);
    std::this_thread::sleep_for(100ms);
    timer.stop();
    EXPECT_EQ(expiries.wait_for(1, 500ms), 0u);
    timer.start(100, 2);
    ASSERT_GE(expiries.wait_for(1, 2000ms), 1u);
    timer.end(); // ends while armed
    std::lock_guard guard(expiries.lock);
    EXPECT_EQ(expiries.seen[0].first, 2);
}

// An answer stops the timer and the next step starts it at once, before the
// thread has run: the new step must stay timed, and a start followed at once
// by a stop must leave nothing armed.
TEST(ReplyTimer, BackToBackStopAndStartKeepTheLastWord) {
    Expiries expiries;
    phone::ReplyTimer timer([&](int command) { expiries.add(command); });
    timer.begin();
    for (int round = 1; round <= 20; ++round) {
        SCOPED_TRACE(round);
        timer.start(10000, -1);
        timer.stop();
        timer.start(30, round);
        ASSERT_EQ(expiries.wait_for(static_cast<std::size_t>(round), 2000ms),
                  static_cast<std::size_t>(round));
        timer.stop();
        std::lock_guard guard(expiries.lock);
        EXPECT_EQ(expiries.seen.back().first, round);
    }
    timer.start(30, 99);
    timer.stop();
    EXPECT_EQ(expiries.wait_for(21, 300ms), 20u) << "a stopped timer expired";
    EXPECT_FALSE(timer.is_waiting());
}

TEST(ReplyTimer, EndsPromptlyAndCanBeginAgain) {
    phone::ReplyTimer timer([](int) {});
    for (int i = 0; i < 20; ++i) {
        timer.begin();
        timer.start(10000, 0);
        Clock::time_point before = Clock::now();
        timer.end();
        EXPECT_LT(Clock::now() - before, 1000ms);
        EXPECT_FALSE(timer.is_waiting());
    }
}

} // namespace

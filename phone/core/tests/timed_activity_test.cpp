// Timed activities: the pipe readers start and cancel them without waiting;
// a cancelled one ends at its next wait; one runs at a time.
#include "phone/core/timed_activity.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Waits until `done` holds, at most two seconds.
template <typename F> bool eventually(F done) {
    const auto deadline = Clock::now() + 2s;
    while (!done()) {
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

TEST(TimedActivity, RunsItsTimeUnlessCancelledAndNeverBlocksTheCaller) {
    phone::TimedActivity activity;
    std::atomic<int> outcome{0}; // 1 ran its time, 2 saw the cancel
    std::atomic<bool> began{false};
    auto body = [&](phone::TimedActivity& self) {
        began = true;
        outcome = self.wait(60000) ? 1 : 2;
    };

    ASSERT_TRUE(activity.start(body));
    EXPECT_FALSE(activity.start(body)) << "a second one while a live one runs";
    ASSERT_TRUE(eventually([&] { return began.load(); }));
    const auto before = Clock::now();
    activity.cancel();
    EXPECT_LT(Clock::now() - before, 100ms) << "cancel waited for the activity";
    ASSERT_TRUE(eventually([&] { return outcome.load() != 0; }));
    EXPECT_EQ(outcome.load(), 2);
    EXPECT_TRUE(eventually([&] { return !activity.busy(); }));

    outcome = 0;
    ASSERT_TRUE(activity.start([&](phone::TimedActivity& self) { outcome = self.wait(20) ? 1 : 2; }));
    ASSERT_TRUE(eventually([&] { return outcome.load() != 0; }));
    EXPECT_EQ(outcome.load(), 1);
}

// A call ends (cancel) and the next begins at once: its activity is kept and
// runs once the cancelled one has wound down, not cancelled with it.
TEST(TimedActivity, AStartAfterACancelRunsOnceTheOldOneHasEnded) {
    phone::TimedActivity activity;
    std::atomic<bool> began{false}, old_ending{false}, old_ended{false}, new_ran{false},
        overlap{false};
    ASSERT_TRUE(activity.start([&](phone::TimedActivity& self) {
        began = true;
        self.wait(60000);
        old_ending = true;
        std::this_thread::sleep_for(50ms); // winding down
        old_ended = true;
    }));
    ASSERT_TRUE(eventually([&] { return began.load(); }));
    activity.cancel();
    ASSERT_TRUE(activity.start([&](phone::TimedActivity& self) {
        overlap = !old_ended.load() || self.cancelled();
        new_ran = true;
    }));
    EXPECT_FALSE(activity.start([](phone::TimedActivity&) {})) << "only one waits to run";
    ASSERT_TRUE(eventually([&] { return new_ran.load(); }));
    EXPECT_TRUE(old_ending.load());
    EXPECT_FALSE(overlap.load());
}

TEST(TimedActivity, StopCancelsAndWaitsAndTheDestructorEndsTheThread) {
    std::atomic<bool> running{false};
    {
        phone::TimedActivity activity;
        for (int round = 0; round < 20; ++round) {
            ASSERT_TRUE(activity.start([&](phone::TimedActivity& self) {
                running = true;
                self.wait(60000);
                running = false;
            }));
            ASSERT_TRUE(eventually([&] { return running.load(); }));
            activity.stop();
            EXPECT_FALSE(running.load()) << round;
            EXPECT_FALSE(activity.busy());
        }
        ASSERT_TRUE(activity.start([&](phone::TimedActivity& self) { self.wait(60000); }));
    } // the destructor cancels the one still running and ends its thread
    EXPECT_FALSE(running.load());
}

} // namespace

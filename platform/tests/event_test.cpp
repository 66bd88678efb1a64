// Events, waits over several events, and worker threads.
#include "platform/event.h"
#include "platform/worker.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace std::chrono_literals;
using platform::Event;
using platform::Reset;

namespace {

// Long enough for a broken wait to show itself; a correct one never waits it.
constexpr platform::Millis hang_bound = 5000ms;

// Signals `stop` two seconds on at the latest, and when it goes out of scope:
// a join_for() that wrongly joins a running thread then fails instead of
// hanging, and a test that fails early still ends its worker.
class StopLater {
  public:
    // The thread starts in the initialiser list and holds a reference to `stop`, so the event must
    // be declared before the StopLater that uses it.
    explicit StopLater(Event& stop)
        : m_thread([this, &stop] {
              // The result is ignored because a time-out and a signal from the destructor both
              // lead to the same step, signalling `stop`.
              m_gone.wait(2000ms);
              stop.signal();
          }) {}
    // Signalling m_gone first cuts the two-second wait short, so the join returns quickly. Once
    // the destructor is done, `stop` has been signalled.
    ~StopLater() {
        m_gone.signal();
        m_thread.join();
    }

  private:
    // Must stay above m_thread: members are initialised in the order of declaration, and the
    // thread uses this event as soon as it runs.
    Event m_gone{Reset::manual};
    std::thread m_thread;
};

TEST(Event, AutoResetIsResetByTheWaitThatTakesIt) {
    Event e;
    // A new event starts unsignalled, and a wait of 0 ms only tests it.
    EXPECT_FALSE(e.wait(0ms));
    e.signal();
    e.signal(); // two signals before a wait still make one
    EXPECT_TRUE(e.is_signalled());
    EXPECT_TRUE(e.wait(0ms));
    EXPECT_FALSE(e.is_signalled());
    // If signals were counted, the second one above would end this wait.
    EXPECT_FALSE(e.wait(20ms));
}

TEST(Event, ManualResetStaysSignalledUntilReset) {
    Event e(Reset::manual);
    e.signal();
    EXPECT_TRUE(e.wait(0ms));
    EXPECT_TRUE(e.wait(0ms));
    EXPECT_TRUE(e.is_signalled());
    e.reset();
    EXPECT_FALSE(e.is_signalled());
    EXPECT_FALSE(e.wait(20ms));
}

// consume() does not wait: it tells whether the event was signalled and, for an auto-reset event
// only, resets it. It suits code that has already polled the event itself.
TEST(Event, ConsumeAfterPollTakesAnAutoSignalOnce) {
    Event automatic;
    Event manual(Reset::manual);
    automatic.signal();
    manual.signal();
    EXPECT_TRUE(automatic.consume());
    EXPECT_FALSE(automatic.consume());
    EXPECT_TRUE(manual.consume());
    EXPECT_TRUE(manual.consume());
    manual.reset();
    EXPECT_FALSE(manual.consume());
}

TEST(Event, WaitWakesOnASignalFromAnotherThread) {
    Event e;
    std::thread signaller([&] {
        // The pause lets the main thread enter its wait first. If it is late, the signal stays
        // pending and the test still passes.
        std::this_thread::sleep_for(30ms);
        e.signal();
    });
    EXPECT_TRUE(e.wait(hang_bound));
    signaller.join();
    EXPECT_FALSE(e.is_signalled());
}

TEST(Event, OneSignalWakesExactlyOneOfTwoWaiters) {
    Event shared;
    Event stop(Reset::manual);
    std::atomic<int> woken_by_shared{0};
    std::atomic<int> woken_by_stop{0};
    auto waiter = [&] {
        // The result is a position in the list: 0 for `shared`, 1 for `stop`. A time-out gives -1
        // and raises neither counter, so the final checks would show it.
        int index = platform::wait_any({&shared, &stop}, hang_bound);
        if (index == 0) ++woken_by_shared;
        if (index == 1) ++woken_by_stop;
    };
    std::thread first(waiter);
    std::thread second(waiter);
    std::this_thread::sleep_for(50ms); // both threads inside their poll

    shared.signal();
    // Gives the first wake-up up to about half a second, but goes on as soon as it is counted.
    for (int i = 0; i < 500 && woken_by_shared.load() == 0; ++i)
        std::this_thread::sleep_for(1ms);
    std::this_thread::sleep_for(100ms); // room for a second, wrong wake-up
    EXPECT_EQ(woken_by_shared.load(), 1);
    EXPECT_FALSE(shared.is_signalled());

    // The waiter that took `shared` has already returned, so only the other one is still there to
    // be released by `stop`.
    stop.signal();
    first.join();
    second.join();
    EXPECT_EQ(woken_by_shared.load(), 1);
    EXPECT_EQ(woken_by_stop.load(), 1);
}

// Three events: 0 and 1 auto-reset, 2 manual-reset.
struct WaitAnyCase {
    const char* name;
    std::vector<bool> signalled; // by event
    // For example {2, 0, 1} passes m, a, b, so a result of 0 then means m.
    int order[3];                // the events in the order passed to wait_any
    int result;                  // position in that order, or -1
    std::vector<bool> after;     // by event
};

void PrintTo(const WaitAnyCase& c, std::ostream* os) {
    *os << c.name;
}

class WaitAny : public ::testing::TestWithParam<WaitAnyCase> {};

TEST_P(WaitAny, TakesTheFirstSignalledInTheOrderGiven) {
    const WaitAnyCase& c = GetParam();
    Event a, b, m(Reset::manual);
    // `signalled` and `after` use the indexes of this array, while `result` counts positions in
    // c.order.
    Event* events[3] = {&a, &b, &m};
    for (int i = 0; i < 3; ++i)
        if (c.signalled[i]) events[i]->signal();

    int result =
        platform::wait_any({events[c.order[0]], events[c.order[1]], events[c.order[2]]}, 20ms);

    EXPECT_EQ(result, c.result);
    // Only the event that was taken may change, and only if it is auto-reset. Another signalled
    // event must keep its signal for a later wait.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(events[i]->is_signalled(), c.after[i]) << "event " << i;
}

// In "reversed_order" a and b are signalled and the call gets b, a, m. It returns 0 for b and
// resets it, while a stays signalled: {true, false, false}.
INSTANTIATE_TEST_SUITE_P(
    Events, WaitAny,
    ::testing::Values(
        WaitAnyCase{"none_times_out", {false, false, false}, {0, 1, 2}, -1, {false, false, false}},
        WaitAnyCase{"only_second", {false, true, false}, {0, 1, 2}, 1, {false, false, false}},
        WaitAnyCase{
            "both_autos_first_taken", {true, true, false}, {0, 1, 2}, 0, {false, true, false}},
        WaitAnyCase{"reversed_order", {true, true, false}, {1, 0, 2}, 0, {true, false, false}},
        WaitAnyCase{"auto_before_manual", {false, true, true}, {0, 1, 2}, 1, {false, false, true}},
        WaitAnyCase{"manual_first_stays", {true, false, true}, {2, 0, 1}, 0, {true, false, true}},
        WaitAnyCase{"only_manual", {false, false, true}, {0, 1, 2}, 2, {false, false, true}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(WaitAnyTimeOut, ReturnsMinusOneOnlyAfterTheTimeOut) {
    Event a, b;
    auto begin = std::chrono::steady_clock::now();
    EXPECT_EQ(platform::wait_any({&a, &b}, 60ms), -1);
    // The clock behind the deadline counts whole milliseconds.
    EXPECT_GE(std::chrono::steady_clock::now() - begin, 58ms);
}

TEST(WaitFd, ReportsDescriptorStopOrTimeOut) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    Event stop(Reset::manual);
    EXPECT_EQ(platform::wait_fd(fds[0], POLLIN, &stop, 20ms), platform::Ready::timed_out);
    // Without a stop event the wait covers the descriptor alone.
    EXPECT_EQ(platform::wait_fd(fds[0], POLLIN, nullptr, 20ms), platform::Ready::timed_out);
    ASSERT_EQ(::write(fds[1], "x", 1), 1);
    EXPECT_EQ(platform::wait_fd(fds[0], POLLIN, &stop, 20ms), platform::Ready::descriptor);
    char c;
    // Takes the byte out again, so that only the stop event can end the last wait.
    ASSERT_EQ(::read(fds[0], &c, 1), 1);
    stop.signal();
    EXPECT_EQ(platform::wait_fd(fds[0], POLLIN, &stop, hang_bound), platform::Ready::stopped);
    EXPECT_TRUE(stop.is_signalled()); // a stop request is left for the other waits
    ::close(fds[0]);
    ::close(fds[1]);
}

TEST(Worker, StartReturnsOnlyOnceTheBodySignalsReady) {
    Event stop(Reset::manual);
    platform::Worker worker;
    // Declared after `stop` and `worker`, so it is destroyed first and the body is released before
    // the worker goes out of scope.
    StopLater rescue(stop);
    std::atomic<bool> set_up{false};
    worker.start(platform::Priority::normal, [&](Event& ready) {
        std::this_thread::sleep_for(50ms);
        set_up = true;
        ready.signal();
        stop.wait();
    });
    // The body sets this after its sleep and before signalling, so true shows that start() waited
    // for the signal.
    EXPECT_TRUE(set_up.load());
    EXPECT_TRUE(worker.joinable());

    // The body is still in stop.wait(): the join must time out and leave the worker joinable for a
    // second try.
    EXPECT_FALSE(worker.join_for(30ms));
    EXPECT_TRUE(worker.joinable());

    stop.signal();
    EXPECT_TRUE(worker.join_for(hang_bound));
    EXPECT_FALSE(worker.joinable());
}

TEST(Worker, StartReturnsWhenTheBodyEndsWithoutSignalling) {
    platform::Worker worker;
    std::atomic<bool> ran{false};
    // This body never signals its event, so start() has to notice the end of the thread instead.
    worker.start(platform::Priority::normal, [&](Event&) { ran = true; });
    EXPECT_TRUE(ran.load());
    EXPECT_TRUE(worker.join_for(hang_bound));
}

TEST(Worker, CanBeStartedAgainAfterAJoin) {
    Event stop(Reset::manual);
    platform::Worker worker;
    worker.start(platform::Priority::normal, [](Event& ready) { ready.signal(); });
    ASSERT_TRUE(worker.join_for(hang_bound));

    // The second run must not inherit the first run's "ended".
    StopLater rescue(stop);
    std::atomic<bool> second_ready{false};
    worker.start(platform::Priority::normal, [&](Event& ready) {
        std::this_thread::sleep_for(30ms);
        second_ready = true;
        ready.signal();
        stop.wait();
    });
    // False here would mean that start() returned during the body's 30 ms sleep, on a state left
    // from the first run.
    EXPECT_TRUE(second_ready.load());
    EXPECT_FALSE(worker.join_for(30ms));
    stop.signal();
    EXPECT_TRUE(worker.join_for(hang_bound));
}

TEST(Worker, PriorityAppliesToTheWorkerThreadOnly) {
    // -1 is a valid nice value as well as the error result of getpriority(), so errno is cleared
    // first and decides.
    errno = 0;
    // On Linux the nice value belongs to each thread, and a thread id selects just that one.
    const int own_nice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
    ASSERT_EQ(errno, 0);
    // At 19 already, the checks below could not tell a changed priority from an unchanged one.
    ASSERT_LT(own_nice, 19) << "the test runs at the lowest priority already";

    platform::Worker worker;
    // Outside the nice range of -20 to 19, so a body that never stored its value cannot pass.
    std::atomic<int> worker_nice{-100};
    worker.start(platform::Priority::lowest, [&](Event& ready) {
        worker_nice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
        ready.signal();
    });
    ASSERT_TRUE(worker.join_for(hang_bound));
    EXPECT_EQ(worker_nice.load(), 19);
    EXPECT_EQ(::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid())), own_nice);
}

} // namespace

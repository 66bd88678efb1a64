// The headless window thread: commands run in order on a thread of its
// own, and the stop path runs what was queued and drops the rest.
#include "phone/core/command_loop.h"

#include <chrono>
#include <condition_variable>
#include <future>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using phone::Command;
using phone::CommandLoop;

Command numbered(int id) {
    Command c;
    c.id = id;
    return c;
}

// What a runner saw, shared between the loop thread and the test.
class Record {
  public:
    void add(int id) {
        {
            std::lock_guard guard(m_lock);
            m_ids.push_back(id);
            m_threads.push_back(std::this_thread::get_id());
        }
        m_changed.notify_all();
    }
    // Generous: a loaded machine delays the loop, a missing command never comes.
    bool wait_for_count(std::size_t count) {
        std::unique_lock lock(m_lock);
        return m_changed.wait_for(lock, 10s, [&] { return m_ids.size() >= count; });
    }
    std::vector<int> ids() {
        std::lock_guard guard(m_lock);
        return m_ids;
    }
    std::vector<std::thread::id> threads() {
        std::lock_guard guard(m_lock);
        return m_threads;
    }

  private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<int> m_ids;
    std::vector<std::thread::id> m_threads;
};

std::vector<int> range(int from, int to) {
    std::vector<int> out;
    for (int i = from; i < to; ++i)
        out.push_back(i);
    return out;
}

TEST(CommandLoop, RunsCommandsInOrderOnOneThreadOfItsOwn) {
    Record record;
    CommandLoop loop;
    loop.begin([&](const Command& c) { record.add(c.id); });
    for (int i = 0; i < 200; ++i)
        loop.post(numbered(i));
    ASSERT_TRUE(record.wait_for_count(200));
    loop.end();
    EXPECT_EQ(record.ids(), range(0, 200));
    std::vector<std::thread::id> threads = record.threads();
    EXPECT_NE(threads.front(), std::this_thread::get_id());
    for (std::thread::id id : threads)
        EXPECT_EQ(id, threads.front());
}

TEST(CommandLoop, EndRunsWhatIsQueuedThenStops) {
    Record record;
    std::promise<void> open;
    std::shared_future<void> gate = open.get_future().share();
    CommandLoop loop;
    loop.begin([&](const Command& c) {
        if (c.id == 0) gate.wait(); // holds the rest in the queue
        record.add(c.id);
    });
    for (int i = 0; i < 10; ++i)
        loop.post(numbered(i));
    // Most likely end() is entered while nine commands wait behind the
    // first; the outcome must be the same if it is not.
    std::thread opener([&] {
        std::this_thread::sleep_for(20ms);
        open.set_value();
    });
    loop.end();
    opener.join();
    EXPECT_EQ(record.ids(), range(0, 10));
    loop.post(numbered(99)); // dropped, and no crash
    EXPECT_EQ(record.ids(), range(0, 10));
}

TEST(CommandLoop, PostsOutsideBeginAndEndAreDropped) {
    Record record;
    CommandLoop loop;
    loop.post(numbered(1)); // before begin
    loop.begin([&](const Command& c) { record.add(c.id); });
    loop.end();
    loop.post(numbered(2)); // after end
    // A new round must not find the dropped commands still queued.
    loop.begin([&](const Command& c) { record.add(100 + c.id); });
    loop.post(numbered(3));
    loop.end();
    EXPECT_EQ(record.ids(), std::vector<int>{103});
}

TEST(CommandLoop, ARunnerMayPostFromTheLoopThread) {
    Record record;
    CommandLoop loop;
    bool posted_on_loop = true; // written on the loop thread only, read after end()
    loop.begin([&](const Command& c) {
        posted_on_loop = posted_on_loop && loop.on_loop_thread();
        record.add(c.id);
        if (c.id < 5) loop.post(numbered(c.id + 1));
    });
    EXPECT_FALSE(loop.on_loop_thread());
    loop.post(numbered(1));
    ASSERT_TRUE(record.wait_for_count(5));
    loop.end();
    EXPECT_EQ(record.ids(), range(1, 6));
    EXPECT_TRUE(posted_on_loop);
}

// A runner that always posts another command would keep a loop that drains
// "everything" busy for ever; end() must still return.
TEST(CommandLoop, EndStopsARunnerThatKeepsPosting) {
    Record record;
    CommandLoop loop;
    loop.begin([&](const Command& c) {
        record.add(c.id);
        loop.post(numbered(c.id + 1));
    });
    loop.post(numbered(0));
    ASSERT_TRUE(record.wait_for_count(50));
    loop.end();
    std::vector<int> ran = record.ids();
    EXPECT_EQ(ran, range(0, static_cast<int>(ran.size())));
    loop.post(numbered(-1));
    EXPECT_EQ(record.ids().size(), ran.size()) << "the loop ran on after end()";
}

TEST(CommandLoop, BeginAndEndTwice) {
    Record record;
    CommandLoop loop;
    loop.begin([&](const Command& c) { record.add(c.id); });
    loop.begin([&](const Command& c) { record.add(-c.id); }); // ignored while running
    loop.post(numbered(1));
    loop.end();
    loop.end(); // ignored once ended
    loop.begin([&](const Command& c) { record.add(10 + c.id); });
    loop.post(numbered(2));
    loop.end();
    EXPECT_EQ(record.ids(), (std::vector<int>{1, 12}));
    std::vector<std::thread::id> threads = record.threads();
    EXPECT_NE(threads[0], std::this_thread::get_id());
    EXPECT_NE(threads[1], std::this_thread::get_id());
}

TEST(CommandLoop, DestructionEndsTheLoopAfterItsQueue) {
    Record record;
    {
        CommandLoop loop;
        loop.begin([&](const Command& c) { record.add(c.id); });
        for (int i = 0; i < 20; ++i)
            loop.post(numbered(i));
    }
    EXPECT_EQ(record.ids(), range(0, 20));
}

} // namespace

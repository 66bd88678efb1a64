// The tool and dialog worker: requested jobs run on its thread, a request
// without a job is ignored, and end() gives up on a job that keeps it busy.
#include "phone/core/job_thread.h"

#include <array>
#include <atomic>
#include <chrono>
#include <future>
#include <gtest/gtest.h>
#include <thread>

namespace {

using namespace std::chrono_literals;
using phone::JobThread;

// jobs_run() counts after the job returned, so a test that saw the job's
// own effect still waits for the count. Generous: the bound only stops a
// test whose job never comes.
bool wait_for_jobs(const JobThread& jobs, std::size_t count) {
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (jobs.jobs_run() < count) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

TEST(JobThread, ARequestedJobRunsOnTheThread) {
    // What a job touches outlives the thread, which the destructor joins.
    std::promise<std::thread::id> ran_on;
    JobThread jobs;
    jobs.set_job(0, [&] { ran_on.set_value(std::this_thread::get_id()); });
    jobs.begin();
    jobs.request(0);
    std::future<std::thread::id> id = ran_on.get_future();
    ASSERT_EQ(id.wait_for(10s), std::future_status::ready);
    EXPECT_NE(id.get(), std::this_thread::get_id());
    EXPECT_TRUE(wait_for_jobs(jobs, 1));
    EXPECT_TRUE(jobs.end(5s));
}

TEST(JobThread, EachRequestRunsItsOwnJob) {
    for (std::size_t asked = 0; asked < JobThread::max_jobs; ++asked) {
        SCOPED_TRACE(asked);
        std::array<std::atomic<int>, JobThread::max_jobs> runs{};
        JobThread jobs;
        for (std::size_t i = 0; i < JobThread::max_jobs; ++i)
            jobs.set_job(i, [&runs, i] { runs[i].fetch_add(1); });
        jobs.begin();
        jobs.request(asked);
        ASSERT_TRUE(wait_for_jobs(jobs, 1));
        ASSERT_TRUE(jobs.end(5s));
        for (std::size_t i = 0; i < JobThread::max_jobs; ++i)
            EXPECT_EQ(runs[i].load(), i == asked ? 1 : 0) << "job " << i;
    }
}

TEST(JobThread, ARequestWithoutAJobIsIgnored) {
    std::atomic<int> runs{0};
    JobThread jobs;
    jobs.set_job(2, [&] { runs.fetch_add(1); });
    jobs.set_job(JobThread::max_jobs, [&] { runs.fetch_add(100); }); // no such slot
    jobs.begin();
    jobs.request(JobThread::max_jobs); // no such slot either
    jobs.request(1);                   // no job set
    // The thread takes requests in slot order, so slot 1 was handled first.
    jobs.request(2);
    ASSERT_TRUE(wait_for_jobs(jobs, 1));
    EXPECT_EQ(runs.load(), 1);
    EXPECT_EQ(jobs.jobs_run(), 1u) << "an ignored request counted as a job";
    // The thread still serves a slot once it has a job.
    jobs.set_job(1, [&] { runs.fetch_add(10); });
    jobs.request(1);
    ASSERT_TRUE(wait_for_jobs(jobs, 2));
    EXPECT_EQ(runs.load(), 11);
    EXPECT_TRUE(jobs.end(5s));
}

TEST(JobThread, JobsRunCountsEveryFinishedJob) {
    JobThread jobs;
    jobs.set_job(0, [] {});
    jobs.set_job(1, [] {});
    jobs.begin();
    const std::size_t order[] = {0, 1, 0, 0, 1};
    std::size_t expected = 0;
    for (std::size_t slot : order) {
        jobs.request(slot);
        // One at a time: two requests of a slot before it runs are one job.
        ASSERT_TRUE(wait_for_jobs(jobs, ++expected));
    }
    EXPECT_TRUE(jobs.end(5s));
    EXPECT_EQ(jobs.jobs_run(), expected);
}

TEST(JobThread, EndGivesUpOnABusyThreadAndSucceedsOnAnIdleOne) {
    std::promise<void> started, release;
    std::shared_future<void> released = release.get_future().share();
    JobThread jobs;
    jobs.set_job(0, [&] {
        started.set_value();
        released.wait();
    });
    jobs.begin();
    jobs.request(0);
    ASSERT_EQ(started.get_future().wait_for(10s), std::future_status::ready);
    // The job blocks until released, whatever the time-out.
    EXPECT_FALSE(jobs.end(50ms));
    release.set_value();
    // The thread ends on its own once the job returns.
    EXPECT_TRUE(wait_for_jobs(jobs, 1));
}

TEST(JobThread, EndOfAnIdleThreadAndBeginAgain) {
    std::atomic<int> runs{0};
    JobThread jobs;
    EXPECT_TRUE(jobs.end(5s)) << "never begun";
    jobs.set_job(0, [&] { runs.fetch_add(1); });
    jobs.begin();
    EXPECT_TRUE(jobs.end(5s));
    EXPECT_TRUE(jobs.end(5s)) << "already ended";
    jobs.begin();
    jobs.request(0);
    ASSERT_TRUE(wait_for_jobs(jobs, 1));
    EXPECT_TRUE(jobs.end(5s));
    EXPECT_EQ(runs.load(), 1);
}

} // namespace

// The batch that carries received frames into a notification pipe, on real
// pipes: what it holds back, what it writes, and what a stop leaves behind.
#include "platform/event.h"
#include "platform/pipe.h"
#include "transport/pipe_batch.h"

#include "tests/support/loopback.h"

#include <cstring>
#include <future>
#include <gtest/gtest.h>
#include <memory>
#include <sys/ioctl.h>
#include <thread>
#include <unistd.h>

using namespace test_support;
using platform::PipeResult;
using transport::PipeBatch;

namespace {

struct Pipe {
    platform::PipeEnds ends;
    explicit Pipe(int size) { EXPECT_TRUE(platform::create_pipe(size, &ends)); }
    ~Pipe() {
        ::close(ends.read_end);
        ::close(ends.write_end);
    }
    int unread() const {
        int n = 0;
        ::ioctl(ends.read_end, FIONREAD, &n);
        return n;
    }
};

// The batch is large (it holds a buffer); one per test is enough.
std::unique_ptr<PipeBatch> attached(const Pipe& pipe, const platform::Event* stop) {
    auto batch = std::make_unique<PipeBatch>();
    batch->attach(pipe.ends.write_end, stop);
    return batch;
}

TEST(PipeBatch, HoldsFramesUntilFlushedThenWritesThemInOrder) {
    Pipe pipe(1 << 20);
    platform::Event stop(platform::Reset::manual);
    auto batch = attached(pipe, &stop);
    std::vector<Bytes> sent;
    for (int i = 0; i < 40; ++i) {
        sent.push_back(numbered_frame(i, 9 + i * 37));
        ASSERT_TRUE(batch->add(sent.back().data(), static_cast<int>(sent.back().size())));
    }
    EXPECT_EQ(pipe.unread(), 0);
    EXPECT_EQ(batch->flush(), PipeResult::ok);
    EXPECT_TRUE(batch->empty());
    for (const Bytes& want : sent)
        EXPECT_EQ(read_pipe_frame(pipe.ends.read_end), want);
    EXPECT_EQ(pipe.unread(), 0);
}

TEST(PipeBatch, WritesOnItsOwnOnceItHoldsTheFlushSize) {
    Pipe pipe(1 << 20);
    platform::Event stop(platform::Reset::manual);
    auto batch = attached(pipe, &stop);
    const Bytes f = numbered_frame(1, 9999);
    int held = 0;
    while (held + 9999 < PipeBatch::flush_size) {
        ASSERT_TRUE(batch->add(f.data(), 9999));
        held += 9999;
    }
    EXPECT_EQ(pipe.unread(), 0);
    ASSERT_TRUE(batch->add(f.data(), 9999));
    EXPECT_EQ(pipe.unread(), held + 9999);
    EXPECT_TRUE(batch->empty());
}

TEST(PipeBatch, TakesOnlyOneWholeFrameAtATime) {
    Pipe pipe(65536);
    auto batch = attached(pipe, nullptr);
    struct Case {
        std::string bytes;
        int length;
        bool taken;
    };
    const Case cases[] = {
        {"DISC0008", 8, true},  {"OGG 0009a", 9, true},  {"OGG 0009a", 8, false},
        {"OGG 0008", 9, false}, {"OGG 00A9a", 9, false}, {"OGG 0007", 7, false},
        {"OGG 0000", 8, false},
    };
    std::string written;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(batch->add(c.bytes.data(), c.length), c.taken);
        if (c.taken) written += c.bytes.substr(0, static_cast<std::size_t>(c.length));
    }
    std::string longest = "OGG 9999" + std::string(9991, 'z');
    std::string too_long = longest + "z";
    EXPECT_TRUE(batch->add(longest.data(), 9999));
    EXPECT_FALSE(batch->add(too_long.data(), 10000));
    written += longest;
    ASSERT_EQ(batch->flush(), PipeResult::ok);
    std::string got(written.size(), '\0');
    ASSERT_EQ(platform::pipe_read_exact(pipe.ends.read_end, got.data(), got.size(), nullptr),
              PipeResult::ok);
    EXPECT_EQ(got, written);
    EXPECT_EQ(pipe.unread(), 0);
}

TEST(PipeBatch, WithoutAPipeNothingIsHeld) {
    PipeBatch batch;
    batch.attach(-1, nullptr);
    EXPECT_TRUE(batch.add("OGG 0009a", 9));
    EXPECT_TRUE(batch.empty());
    EXPECT_EQ(batch.flush(), PipeResult::ok);
}

// Reads whole frames until the pipe stays empty for a moment.
std::vector<Bytes> drain(int fd) {
    std::vector<Bytes> frames;
    while (auto f = read_pipe_frame(fd, 300ms))
        frames.push_back(*f);
    return frames;
}

TEST(PipeBatch, StopWithAFrameBegunFinishesItForAReaderThatReads) {
    // One page of pipe: the first write takes frame 0 and part of frame 1.
    Pipe pipe(4096);
    platform::Event stop(platform::Reset::manual);
    auto batch = attached(pipe, &stop);
    std::vector<Bytes> sent;
    for (int i = 0; i < 6; ++i) {
        sent.push_back(numbered_frame(i, 3000));
        ASSERT_TRUE(batch->add(sent.back().data(), 3000));
    }
    auto flush = std::async(std::launch::async, [&] { return batch->flush(); });
    EXPECT_EQ(flush.wait_for(200ms), std::future_status::timeout); // waits for room
    stop.signal();
    // The reader goes on reading: the begun frame comes whole, the frames not
    // begun come whole or not at all, and in their order.
    std::vector<Bytes> got = drain(pipe.ends.read_end);
    ASSERT_EQ(flush.wait_for(5000ms), std::future_status::ready);
    EXPECT_EQ(flush.get(), PipeResult::stopped);
    ASSERT_GE(got.size(), 2u);
    std::size_t next = 0;
    for (const Bytes& f : got) {
        while (next < sent.size() && sent[next] != f)
            ++next;
        ASSERT_LT(next, sent.size()) << "a frame that was not sent, or out of order";
        ++next;
    }
    EXPECT_EQ(got[0], sent[0]);
    EXPECT_EQ(got[1], sent[1]);
    EXPECT_EQ(pipe.unread(), 0);
}

TEST(PipeBatch, StopBeforeAnythingFitsDropsTheWholeBatch) {
    Pipe pipe(4096);
    platform::Event stop(platform::Reset::manual);
    const std::string filler = "KILL0008";
    while (::write(pipe.ends.write_end, filler.data(), filler.size()) == 8) {
    }
    auto batch = attached(pipe, &stop);
    for (int i = 0; i < 5; ++i) {
        Bytes f = numbered_frame(i, 100 + i * 1000);
        ASSERT_TRUE(batch->add(f.data(), static_cast<int>(f.size())));
    }
    auto flush = std::async(std::launch::async, [&] { return batch->flush(); });
    EXPECT_EQ(flush.wait_for(200ms), std::future_status::timeout);
    stop.signal();
    ASSERT_EQ(flush.wait_for(5000ms), std::future_status::ready);
    EXPECT_EQ(flush.get(), PipeResult::stopped);
    for (const Bytes& f : drain(pipe.ends.read_end))
        EXPECT_EQ(text(f), filler);
}


// Batches of every size into a pipe whose reader falls behind now and then:
// each frame arrives whole, unchanged and in its place.
class SlowReader : public ::testing::TestWithParam<int> {};

TEST_P(SlowReader, GetsEveryFrameIntactAndInOrder) {
    Pipe pipe(GetParam());
    platform::Event stop(platform::Reset::manual);
    auto batch = attached(pipe, &stop);
    constexpr int frames = 4000;
    std::future<int> intact = std::async(std::launch::async, [&] {
        int good = 0;
        for (int i = 0; i < frames; ++i) {
            if (i % 64 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
            std::optional<Bytes> got = read_pipe_frame(pipe.ends.read_end, 5000ms);
            if (!got) break;
            if (*got == numbered_frame(i, 9999 - i % 7)) ++good;
        }
        return good;
    });
    for (int i = 0; i < frames; ++i) {
        const Bytes f = numbered_frame(i, 9999 - i % 7);
        ASSERT_TRUE(batch->add(f.data(), static_cast<int>(f.size())));
        if (i % 5 == 4) {
            ASSERT_EQ(batch->flush(), PipeResult::ok); // ~50 KB
        }
    }
    ASSERT_EQ(batch->flush(), PipeResult::ok);
    EXPECT_EQ(intact.get(), frames);
}

// A large pipe, and the phone's smallest.
INSTANTIATE_TEST_SUITE_P(PipeBatch, SlowReader, ::testing::Values(1 << 20, 4096));

// A session that starts on a pipe whose reader has not yet read what the
// session before it lent must leave those pages alone, whichever pipe the
// new session writes to.
TEST(PipeBatch, WhatAnEarlierAttachmentLentStaysIntact) {
    Pipe first(1 << 20), second(1 << 20);
    platform::Event stop(platform::Reset::manual);
    auto batch = attached(first, &stop);
    std::vector<Bytes> sent_first, sent_second;
    for (int round = 0; round < 3; ++round) {
        for (int i = 0; i < 8; ++i) {
            sent_first.push_back(numbered_frame(round * 100 + i, 9000 + i));
            const Bytes& f = sent_first.back();
            ASSERT_TRUE(batch->add(f.data(), static_cast<int>(f.size())));
        }
        ASSERT_EQ(batch->flush(), PipeResult::ok);
        batch->attach(first.ends.write_end, &stop); // the next session, nothing read yet
    }
    batch->attach(second.ends.write_end, &stop);
    for (int i = 0; i < 60; ++i) {
        sent_second.push_back(numbered_frame(1000 + i, 9999));
        ASSERT_TRUE(batch->add(sent_second.back().data(), 9999));
    }
    ASSERT_EQ(batch->flush(), PipeResult::ok);
    for (const Bytes& want : sent_first)
        EXPECT_EQ(read_pipe_frame(first.ends.read_end), want);
    for (const Bytes& want : sent_second)
        EXPECT_EQ(read_pipe_frame(second.ends.read_end), want);
    EXPECT_EQ(first.unread(), 0);
}

// The pipe outlives the batch (a session ended, its reader still reads):
// memory the process takes and writes afterwards must not show in it.
TEST(PipeBatch, WhatItLentStaysIntactAfterTheBatchIsGone) {
    Pipe pipe(1 << 20);
    std::vector<Bytes> sent;
    {
        auto batch = attached(pipe, nullptr);
        for (int i = 0; i < 60; ++i) {
            sent.push_back(numbered_frame(i, 9999 - i));
            ASSERT_TRUE(batch->add(sent.back().data(), static_cast<int>(sent.back().size())));
        }
        ASSERT_EQ(batch->flush(), PipeResult::ok);
    }
    std::vector<std::unique_ptr<PipeBatch>> others;
    std::vector<std::vector<std::uint8_t>> scribbles;
    for (int i = 0; i < 4; ++i) {
        others.push_back(std::make_unique<PipeBatch>());
        std::memset(others.back()->receive_area(), 0xAA, 100000);
        scribbles.emplace_back(2 << 20, static_cast<std::uint8_t>(0x55));
    }
    for (const Bytes& want : sent)
        EXPECT_EQ(read_pipe_frame(pipe.ends.read_end), want);
}

// A descriptor that is not a pipe takes no loan; the frames are copied.
TEST(PipeBatch, WithoutAPipeLargeBatchesAreCopied) {
    SocketPair pair;
    platform::Event stop(platform::Reset::manual);
    auto batch = std::make_unique<PipeBatch>();
    batch->attach(pair.a, &stop);
    std::vector<Bytes> sent;
    for (int i = 0; i < 6; ++i) {
        sent.push_back(numbered_frame(i, 9999));
        ASSERT_TRUE(batch->add(sent.back().data(), 9999));
    }
    ASSERT_EQ(batch->flush(), PipeResult::ok);
    for (const Bytes& want : sent)
        EXPECT_EQ(read_pipe_frame(pair.b), want);
}

} // namespace

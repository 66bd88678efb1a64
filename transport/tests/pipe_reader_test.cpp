// The polled pipe reader and the frame read underneath it.
#include "transport/pipe_reader.h"

#include "platform/event.h"
#include "tests/support/loopback.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <gtest/gtest.h>
#include <optional>
#include <sys/ioctl.h>
#include <thread>
#include <unistd.h>

using namespace test_support;
using transport::PipeReader;
using transport::PipeRequest;

namespace {

// A limit for waits that normally end much sooner; it is spent in full only when something is
// broken.
constexpr auto hang_bound = 5000ms;

// The running alphabet makes lost or shifted bytes visible in a comparison, which a body of one
// repeated letter would hide.
std::string filler(std::size_t size) {
    std::string body(size, ' ');
    for (std::size_t i = 0; i < size; ++i)
        body[i] = static_cast<char>('a' + i % 26);
    return body;
}

// A frame of `length` bytes in all.
std::string frame_of(const std::string& command, std::size_t length) {
    // The length counts the 8-byte header, so a 33-byte frame has 25 bytes of body. It must be at
    // least 8, since the subtraction is unsigned and would wrap round.
    return text(frame(command, filler(length - 8)));
}

// /proc still lists a thread for a moment after it was joined: the lowest count
// seen within `time`, or the first one down to `enough`.
int lowest_thread_count(std::chrono::milliseconds time, int enough = 0) {
    auto deadline = std::chrono::steady_clock::now() + time;
    int lowest = thread_count();
    // With the default `enough` of 0 the loop samples for the whole time, because the calling
    // thread always counts as one.
    while (lowest > enough && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(1ms);
        lowest = std::min(lowest, thread_count());
    }
    return lowest;
}

int unread_bytes(int fd) {
    // The value stays -1 if ioctl fails, so a failed query cannot pass for an empty pipe.
    int n = -1;
    ::ioctl(fd, FIONREAD, &n);
    return n;
}

// Ends the process when a test is still running after the bound: a get() or
// remove() stuck on the reader thread cannot be released from outside.
class Watchdog {
  public:
    Watchdog()
        : m_thread([this] {
              // The wait returns true once the destructor signals. Three times the bound leaves
              // room for poll_frame to time out first and report an ordinary failure; the abort,
              // which ends the whole test program, is the last resort.
              if (m_done.wait(3 * hang_bound)) return;
              std::fprintf(stderr, "%s hangs\n",
                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
              std::abort();
          }) {}
    ~Watchdog() {
        // The signal has to come before the join, or the join would wait until the thread aborts
        // the process.
        m_done.signal();
        m_thread.join();
    }

  private:
    // Declared before the thread, so the event exists when the thread starts to wait on it.
    platform::Event m_done{platform::Reset::manual};
    std::thread m_thread;
};

// Runs a reader on a real pipe, with the test as both the polling application and the writer.
// Thread and descriptor counts taken before create() are the baseline that expect_nothing_left()
// compares with after remove().
class PipeReaderTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The 20 ms let threads joined by an earlier test disappear from /proc, so they do not
        // raise the baseline.
        m_threads_before = lowest_thread_count(20ms);
        m_descriptors_before = open_descriptor_count();
        ASSERT_EQ(m_reader.create(65536, &m_read_end, &m_write_end), 1);
    }

    void put(const std::string& bytes) {
        ASSERT_EQ(::write(m_write_end, bytes.data(), bytes.size()),
                  static_cast<ssize_t>(bytes.size()));
    }

    // One poll; the frame it delivered, empty when none was ready.
    std::string poll_once() {
        // The length starts at -1, so get() has to store a value itself, 0 included. Its result is
        // 1 with or without a frame; only the length tells them apart.
        PipeRequest request{-1, m_buffer};
        EXPECT_EQ(m_reader.get(&request), 1);
        EXPECT_GE(request.length, 0);
        return std::string(m_buffer, m_buffer + std::max(request.length, 0));
    }

    // Polls as an application does until a frame comes.
    std::optional<std::string> poll_frame(std::chrono::milliseconds timeout = hang_bound) {
        // On timeout the result is an empty optional, which equals no string, so a caller's
        // comparison fails cleanly.
        auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            std::string got = poll_once();
            if (!got.empty()) return got;
            std::this_thread::sleep_for(1ms);
        }
        return std::nullopt;
    }

    void expect_nothing_left() {
        // Threads are compared with "at most", since the baseline may still have counted one that
        // was ending. Descriptors must match exactly.
        EXPECT_LE(lowest_thread_count(hang_bound, m_threads_before), m_threads_before);
        EXPECT_EQ(open_descriptor_count(), m_descriptors_before);
    }

    // First among the members, so it is built before the baseline counts are taken and destroyed
    // last. It therefore still guards the reader's destructor.
    Watchdog m_watchdog;
    PipeReader m_reader;
    int m_read_end = -1;
    int m_write_end = -1;
    std::uint8_t m_buffer[transport::pipe_reader_frame_limit];
    int m_threads_before = 0;
    int m_descriptors_before = 0;
};

// Without a pipe, get() still succeeds and turns the -1 into 0, and it counts no request.
TEST(PipeReaderNotCreated, GetReportsNothingAndRemoveDoesNothing) {
    PipeReader reader;
    std::uint8_t buffer[transport::pipe_reader_frame_limit];
    PipeRequest request{-1, buffer};
    EXPECT_EQ(reader.get(&request), 1);
    EXPECT_EQ(request.length, 0);
    EXPECT_EQ(reader.requests(), 0u);
    EXPECT_EQ(reader.remove(), 0);
}

// The first poll hands the thread a read; the other 99 find it still pending and must not queue
// more. The short sleeps give the thread time to run in between.
TEST_F(PipeReaderTest, PollingAnEmptyPipeAsksTheThreadOnce) {
    for (int i = 0; i < 100; ++i) {
        EXPECT_EQ(poll_once(), "") << "poll " << i;
        if (i % 10 == 0) std::this_thread::sleep_for(1ms);
    }
    EXPECT_EQ(m_reader.requests(), 1u);
}

TEST_F(PipeReaderTest, FrameIsDeliveredWholeEvenWhenWrittenInPieces) {
    const std::string cnct = frame_of("CNCT", 33);
    EXPECT_EQ(poll_once(), "");
    // The pieces are 5, 10 and 18 bytes: the first ends inside the header, the second inside the
    // body, so both partial states are polled.
    put(cnct.substr(0, 5));
    put(cnct.substr(5, 10));
    for (int i = 0; i < 30; ++i) {
        EXPECT_EQ(poll_once(), "") << "part of a frame delivered";
        std::this_thread::sleep_for(1ms);
    }
    put(cnct.substr(15));
    EXPECT_EQ(poll_frame(), cnct);
    EXPECT_EQ(m_reader.requests(), 1u);

    // The poll after a delivery asks for the next frame.
    EXPECT_EQ(poll_once(), "");
    // The poll that delivers a frame does not ask for another, so the count was still 1 above and
    // rises only with this poll.
    EXPECT_EQ(m_reader.requests(), 2u);
}

TEST_F(PipeReaderTest, FramesWrittenAheadComeOneAPoll) {
    const std::string first = frame_of("CNCT", 33);
    const std::string second = frame_of("MAIL", 40);
    // All 73 bytes are in the pipe at once. The first read must take exactly 33, or the second
    // frame would lose its start.
    put(first + second);
    EXPECT_EQ(poll_frame(), first);
    EXPECT_EQ(poll_frame(), second);
}

TEST_F(PipeReaderTest, LongFrameGivesItsHeaderAndTheNextFrameStaysIntact) {
    const std::string next = text(frame("NEXT", "abcd"));
    // The 592 body bytes are read and thrown away. Left in the pipe, they would be taken for the
    // next header.
    put(frame_of("DATA", 600) + next);
    EXPECT_EQ(poll_frame(), "DATA0600");
    EXPECT_EQ(poll_frame(), next);
}

class PipeReaderShortLength : public PipeReaderTest,
                              public ::testing::WithParamInterface<const char*> {};

// A length field of 8, below 8 or not a number means no body: the header is delivered as it came,
// and the next read starts right after it.
TEST_P(PipeReaderShortLength, DeliversTheHeaderOnly) {
    const std::string header = std::string("ODD ") + GetParam();
    const std::string next = text(frame("NEXT", "abcd"));
    put(header + next);
    EXPECT_EQ(poll_frame(), header);
    EXPECT_EQ(poll_frame(), next);
}

INSTANTIATE_TEST_SUITE_P(Lengths, PipeReaderShortLength,
                         ::testing::Values("0008", "00x5", "0005", "0000"));

TEST_F(PipeReaderTest, SecondCreateIsRefused) {
    int read_end = -1, write_end = -1;
    // The refusal must leave the running reader as it was, which the frame sent afterwards proves.
    EXPECT_EQ(m_reader.create(65536, &read_end, &write_end), 0);
    // The first pipe still works.
    const std::string cnct = frame_of("CNCT", 33);
    put(cnct);
    EXPECT_EQ(poll_frame(), cnct);
}

TEST_F(PipeReaderTest, StopWritesKillOnlyWhileAReadIsInProgress) {
    // With no read pending nothing may be written, since a leftover KILL frame would be delivered
    // as the answer to a later poll.
    EXPECT_EQ(m_reader.stop(m_write_end), 0);
    EXPECT_EQ(unread_bytes(m_read_end), 0);

    EXPECT_EQ(poll_once(), ""); // the thread now waits in its read
    // The pending read is ended through the pipe itself: the application gets the KILL frame like
    // any other.
    EXPECT_EQ(m_reader.stop(m_write_end), 1);
    EXPECT_EQ(poll_frame(), "KILL0008");

    // The delivered frame ended that read.
    EXPECT_EQ(m_reader.stop(m_write_end), 0);
    EXPECT_EQ(unread_bytes(m_read_end), 0);
}

struct PendingCase {
    const char* name;
    std::string written; // before the read is asked for
};

// GoogleTest finds this overload by argument lookup and prints the case name in place of a byte
// dump of the struct.
void PrintTo(const PendingCase& c, std::ostream* os) {
    *os << c.name;
}

class PipeReaderRemove : public PipeReaderTest,
                         public ::testing::WithParamInterface<PendingCase> {};

TEST_P(PipeReaderRemove, EndsAPendingReadAndReleasesEverything) {
    put(GetParam().written);
    // This poll starts the read that remove() then has to break off; without it the thread would
    // be idle.
    EXPECT_EQ(poll_once(), "");
    EXPECT_EQ(m_reader.remove(), 1);
    expect_nothing_left();
    // A second remove() finds nothing to release and returns 0, and polling afterwards behaves as
    // on a reader never created.
    EXPECT_EQ(m_reader.remove(), 0);
    EXPECT_EQ(poll_once(), "");
}

// The three cases block the thread in different places: waiting for a header, for the missing 192
// of 292 body bytes to store, and for the missing 792 of 892 body bytes to discard.
INSTANTIATE_TEST_SUITE_P(Reads, PipeReaderRemove,
                         ::testing::Values(PendingCase{"empty_pipe", ""},
                                           PendingCase{"body_incomplete", "DATA0300" + filler(100)},
                                           PendingCase{"long_body_incomplete",
                                                       "DATA0900" + filler(100)}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PipeReaderTest, CanBeCreatedAgainAfterRemove) {
    EXPECT_EQ(poll_once(), "");
    ASSERT_EQ(m_reader.remove(), 1);
    // The new descriptors overwrite the old members. The baseline dates from before the first
    // create(), so the final check covers both pipes.
    ASSERT_EQ(m_reader.create(65536, &m_read_end, &m_write_end), 1);
    const std::string cnct = frame_of("CNCT", 33);
    put(cnct);
    EXPECT_EQ(poll_frame(), cnct);
    EXPECT_EQ(m_reader.remove(), 1);
    expect_nothing_left();
}

// One expected call of read_pipe_frame: its result and the bytes stored. A count of 0 means that
// no frame was read.
struct Read {
    int count;
    std::string stored;
};

struct FrameCase {
    const char* name;
    std::string written; // then the write end is closed
    std::vector<Read> reads;
};

void PrintTo(const FrameCase& c, std::ostream* os) {
    *os << c.name;
}

// Follows most odd frames below. Reading it back intact proves that the read before it consumed
// exactly its own bytes.
const std::string next_frame = "OK  0009z";
const Read end_of_pipe{0, ""};

// The edge lies between 511 bytes, stored whole, and 512, where only the header is stored and the
// body is dropped. A pipe that ends inside a frame gives 0 even when the header was complete, and
// also while a long body is being dropped.
std::vector<FrameCase> frame_cases() {
    const std::string cnct = frame_of("CNCT", 33);
    const std::string largest = frame_of("DATA", 511);
    return {
        {"whole_frame", cnct, {{33, cnct}, end_of_pipe}},
        {"header_only", "DISC0008", {{8, "DISC0008"}, end_of_pipe}},
        {"length_below_header",
         "ODD 0005" + next_frame,
         {{8, "ODD 0005"}, {9, next_frame}, end_of_pipe}},
        {"zero_length", "ZERO0000" + next_frame, {{8, "ZERO0000"}, {9, next_frame}, end_of_pipe}},
        {"letter_in_length",
         "BAD 00x5" + next_frame,
         {{8, "BAD 00x5"}, {9, next_frame}, end_of_pipe}},
        {"largest_delivered", largest + next_frame, {{511, largest}, {9, next_frame}, end_of_pipe}},
        {"smallest_dropped",
         frame_of("DATA", 512) + next_frame,
         {{8, "DATA0512"}, {9, next_frame}, end_of_pipe}},
        {"long_body_dropped",
         frame_of("DATA", 600) + next_frame,
         {{8, "DATA0600"}, {9, next_frame}, end_of_pipe}},
        {"body_longer_than_one_piece",
         frame_of("DATA", 2500) + next_frame,
         {{8, "DATA2500"}, {9, next_frame}, end_of_pipe}},
        {"empty_pipe", "", {end_of_pipe}},
        {"end_in_header", "CNCT00", {end_of_pipe}},
        {"end_in_body", cnct.substr(0, 20), {end_of_pipe}},
        {"end_in_dropped_body", frame_of("DATA", 600).substr(0, 300), {end_of_pipe}},
    };
}

class ReadPipeFrame : public ::testing::TestWithParam<FrameCase> {};

TEST_P(ReadPipeFrame, StoresHeaderAndShortBodiesOnly) {
    const FrameCase& c = GetParam();
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    // The whole input is written before anything reads, so a case must fit into the pipe's buffer.
    // The write end is then closed, which makes the last read meet the end of the pipe and not
    // block.
    ASSERT_EQ(::write(fds[1], c.written.data(), c.written.size()),
              static_cast<ssize_t>(c.written.size()));
    ::close(fds[1]);
    platform::Event stop(platform::Reset::manual);
    // Room past the 512 bytes shows a long body being stored.
    std::uint8_t buffer[1024];
    for (std::size_t i = 0; i < c.reads.size(); ++i) {
        SCOPED_TRACE("read " + std::to_string(i));
        // Refilled before each read with a byte that occurs in no test frame, so a stray store
        // shows up in the check after the frame.
        std::fill(std::begin(buffer), std::end(buffer), 0xEE);
        int count = transport::read_pipe_frame(fds[0], buffer, &stop);
        // Fatal, because after a wrong count the later reads would no longer line up with their
        // expected entries.
        ASSERT_EQ(count, c.reads[i].count);
        // A read that ends early may already have stored part of a frame, so the buffer is not
        // checked then.
        if (count == 0) continue;
        EXPECT_EQ(std::string(buffer, buffer + count), c.reads[i].stored);
        EXPECT_TRUE(std::all_of(buffer + count, std::end(buffer), [](auto b) { return b == 0xEE; }))
            << "bytes stored past the frame";
    }
    ::close(fds[0]);
}

INSTANTIATE_TEST_SUITE_P(Inputs, ReadPipeFrame, ::testing::ValuesIn(frame_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ReadPipeFrameStop, EndsAReadWaitingForTheBody) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    // The 50 bytes are the header and 42 of 292 body bytes. The write end stays open, so the read
    // waits for the rest and only the stop can end it.
    const std::string partial = frame_of("DATA", 300).substr(0, 50);
    ASSERT_EQ(::write(fds[1], partial.data(), partial.size()),
              static_cast<ssize_t>(partial.size()));
    platform::Event stop(platform::Reset::manual);
    std::uint8_t buffer[transport::pipe_reader_frame_limit];
    auto read = std::async(std::launch::async,
                           [&] { return transport::read_pipe_frame(fds[0], buffer, &stop); });
    // The timeout is the expected outcome: it shows that the read is really waiting before the
    // stop is signalled.
    EXPECT_EQ(read.wait_for(200ms), std::future_status::timeout);
    stop.signal();
    // The future from std::async waits for its task when destroyed, so leaving the test with the
    // read still blocked would hang.
    if (read.wait_for(hang_bound) != std::future_status::ready) {
        ::close(fds[1]); // the end of the pipe releases a read that ignored its stop
        fds[1] = -1;
        FAIL() << "the read did not end on stop";
    }
    // A stopped read returns 0, the same as the end of the pipe.
    EXPECT_EQ(read.get(), 0);
    ::close(fds[0]);
    ::close(fds[1]);
}

} // namespace

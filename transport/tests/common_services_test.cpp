// The common services as the phone calls them through libsonorel.so.
#include "transport/sonorel.h"

#include "tests/support/loopback.h"

#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <thread>
#include <unistd.h>

using namespace test_support;

namespace {

// Exercises the C exports for the socket layer, pipes, page buffers, the wave log and frame
// reading. Much of their state belongs to the process: a second start is refused until the end
// call, buffer counters run on from test to test, and the log switch stays as set. The tests
// therefore undo what they start, or compare counters by difference and not by absolute value.
TEST(SocketLayer, SecondStartIsRefusedUntilEnd) {
    EXPECT_EQ(Com_Wsock1_Start(), 1);
    EXPECT_EQ(Com_Wsock1_Start(), 0);
    EXPECT_EQ(Com_Wsock1_End(), 1);
    EXPECT_EQ(Com_Wsock1_Start(), 1);
    EXPECT_EQ(Com_Wsock1_End(), 1);
}

TEST(PipeCreate, GivesCloseOnExecEndsThatCarryFrames) {
    Com_Pipe_Record p{-1, -1, 65536};
    ASSERT_EQ(Com_Pipe_Create(&p), 1);
    EXPECT_TRUE(::fcntl(p.read_end, F_GETFD) & FD_CLOEXEC);
    EXPECT_TRUE(::fcntl(p.write_end, F_GETFD) & FD_CLOEXEC);
    // The kernel may round the requested capacity up, so only the lower bound is checked.
    EXPECT_GE(::fcntl(p.write_end, F_GETPIPE_SZ), 65536);
    ASSERT_EQ(::write(p.write_end, "KILL0008", 8), 8);
    EXPECT_EQ(text(*read_pipe_frame(p.read_end)), "KILL0008");
    ::close(p.read_end);
    ::close(p.write_end);
    EXPECT_EQ(Com_Pipe_Create(nullptr), 0);
}

TEST(PageBuffers, CountersFollowAllocationsAndFrees) {
    Com_Alloc_Info before{}, during{}, after{};
    Com_vAlloc_Inf(&before);
    void* a = Com_vAllocBuf(10000);
    void* b = Com_vAllocBuf(400000);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    // Zero-filled and writable over the whole size.
    auto* bytes = static_cast<unsigned char*>(b);
    EXPECT_EQ(bytes[0] | bytes[399999], 0);
    std::memset(b, 0x5A, 400000);
    Com_vAlloc_Inf(&during);
    EXPECT_EQ(during.reserved, 0u);
    EXPECT_EQ(during.live_allocations - before.live_allocations, 2u);
    // The counter adds up the sizes asked for, 10000 + 400000, with no rounding to whole pages.
    EXPECT_EQ(during.live_bytes - before.live_bytes, 410000u);
    // Freeing null is refused and must leave the counters alone, or the comparison at the end
    // would fail.
    EXPECT_EQ(Com_vFreeBuf(nullptr, 10000), 0);
    EXPECT_EQ(Com_vFreeBuf(a, 10000), 1);
    EXPECT_EQ(Com_vFreeBuf(b, 400000), 1);
    Com_vAlloc_Inf(&after);
    EXPECT_EQ(after.live_allocations, before.live_allocations);
    EXPECT_EQ(after.live_bytes, before.live_bytes);
    EXPECT_EQ(after.failed_allocations, before.failed_allocations);
}

// A refused request raises the live count too, and nothing here lowers it again, so
// live_allocations can exceed the buffers really held.
TEST(PageBuffers, RefusedRequestCountsAsFailedAndStaysLive) {
    Com_Alloc_Info before{}, after{};
    Com_vAlloc_Inf(&before);
    EXPECT_EQ(Com_vAllocBuf(0), nullptr);
    Com_vAlloc_Inf(&after);
    EXPECT_EQ(after.failed_allocations - before.failed_allocations, 1u);
    EXPECT_EQ(after.live_allocations - before.live_allocations, 1u);
}

TEST(WaveLog, OpenChangesNothingAndTheLogStartsOff) {
    CurrentDirectory here;
    EXPECT_EQ(Wave_Log_Open("waveout.log", 2000, 2), 0);
    EXPECT_EQ(Wave_Log("record", 0), 0);
    EXPECT_NE(::access("RUVELIN.LOG", F_OK), 0);
    EXPECT_NE(::access("waveout.log", F_OK), 0);
    EXPECT_EQ(Com_Log_Switch(1, 0), 1);
    EXPECT_EQ(Wave_Log("record", 0), 1);
    // The record goes to this file and not to the name given to Wave_Log_Open.
    EXPECT_EQ(::access("RUVELIN.LOG", F_OK), 0);
    EXPECT_EQ(Wave_Log_Close(), 1);
    Com_Log_Switch(0, 0);
    EXPECT_EQ(Wave_Log("record", 0), 0);
}

TEST(FrameExports, ReaderAndDigitsAsSpecifiedForTheirCallers) {
    SocketPair pair;
    WirePeer writer(pair.a);
    // The writer now owns this descriptor, so the pair must give it up or it could be closed
    // twice.
    pair.a = -1;
    // The literal is split before the digits because a hex escape takes in every hex digit that
    // follows; "\x03" and "1234567" in one piece would be read as a single character.
    ASSERT_TRUE(writer.send_raw(bytes("xx\x02HELS0016HCLI0001\x03"
                                      "\x02\x03"
                                      "1234567"
                                      "\x02OGG 0009a\x03")));
    writer.close_now();
    char buffer[10000];
    // Bytes before the STX are skipped, and the length returned leaves out STX and ETX.
    EXPECT_EQ(Com_Denbun_Recv_Rtn(pair.b, buffer, 10000), 16);
    EXPECT_EQ(std::string(buffer, 16), "HELS0016HCLI0001");
    EXPECT_EQ(Com_Denbun_Recv_Rtn(pair.b, buffer, 10000), 0); // ETX first in the header
    EXPECT_EQ(Com_Denbun_Recv_Rtn(pair.b, buffer, 10000), 9);
    EXPECT_EQ(Com_Denbun_Recv_Rtn(pair.b, buffer, 10000), 0); // closed
    EXPECT_EQ(Com_Asc_To_Bin("0033", 4), 33);
    // A blank among the digits spoils the whole number, giving -1.
    EXPECT_EQ(Com_Asc_To_Bin("0 33", 4), -1);
}

TEST(PipeReaderExports, PollDeliversAFrameOnceItIsWhole) {
    Com_Pipe_Record p{-1, -1, 4096};
    ASSERT_EQ(Pipe_Create(&p), 1);
    Com_Pipe_Record again{-1, -1, 4096};
    EXPECT_EQ(Pipe_Create(&again), 0);
    char buffer[512];
    Pipe_Get_Request r{0, -1, buffer};
    for (int i = 0; i < 5; ++i) {
        // With nothing to read, the poll still succeeds; a length of 0 is what says no frame is
        // there yet.
        ASSERT_EQ(Pipe_Get_Rtn(&r), 1);
        EXPECT_EQ(r.length, 0);
    }
    std::string notice = "CNCT0033" + std::string("127.0.0.1") + std::string(11, ' ') + "6000 ";
    // Eight header bytes, the address padded to 20 and the port padded to 5 make the 33 bytes.
    ASSERT_EQ(::write(p.write_end, notice.data(), 33), 33);
    for (int i = 0; i < 200 && r.length == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        Pipe_Get_Rtn(&r);
    }
    ASSERT_EQ(r.length, 33);
    EXPECT_EQ(std::string(buffer, 33), notice);
    Pipe_Get_Rtn(&r); // a new read is pending now
    EXPECT_EQ(r.length, 0);
    EXPECT_EQ(Pipe_Delete(), 1);
    EXPECT_EQ(Pipe_Delete(), 0);
}

} // namespace

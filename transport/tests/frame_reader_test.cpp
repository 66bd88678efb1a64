// The frame reader against byte sequences on a real loopback connection.
#include "transport/frame.h"
#include "transport/frame_reader.h"

#include "tests/support/loopback.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <thread>

using namespace test_support;
using transport::FrameRead;

namespace {

// What one read_frame call must give back, compared field by field in check_reads. A read can be
// connected without being whole: that is a damaged frame on a live connection, while connected
// false means the connection is over.
struct Read {
    bool connected;
    int count;
    bool whole;
    std::string stored; // the first `count` bytes of the buffer
};

// The wire bytes are sent at once and the sending end is closed, so reads needs an entry for
// damaged frames as well as good ones, in wire order.
struct ReaderCase {
    const char* name;
    std::string wire;
    int capacity;
    std::vector<Read> reads; // the last one is the read that sees the close
};

// Kept as separate strings because a hex escape swallows the hex digits after it: "\x02A" would be
// the single byte 0x2A, not an STX and an A.
const std::string S = "\x02", E = "\x03";
const Read closed{false, 0, false, ""};

// The four length digits count the 8 header bytes too: "OGG 0011abc" is 8 + 3. A length below 8,
// not below the capacity, or not all digits gives the header back with whole false, and the next
// read hunts for an STX from there. An ETX inside the header cuts the count but not the bytes
// taken: "AB", ETX and "CDEFG" make up the 8 header bytes, so the count is 2 and the five letters
// are lost.
std::vector<ReaderCase> reader_cases() {
    return {
        {"keep_alive_frame", S + "HELS0016HCLI0001" + E, 10000,
         {{true, 16, true, "HELS0016HCLI0001"}, closed}},
        {"garbage_before_stx", "junk\x03\x01" + S + "OGG 0011abc" + E, 10000,
         {{true, 11, true, "OGG 0011abc"}, closed}},
        {"body_bytes_taken_by_length", S + "OGG 0014\x02\x03\x02\x03\x02\x03" + E, 10000,
         {{true, 14, true, "OGG 0014\x02\x03\x02\x03\x02\x03"}, closed}},
        {"letter_in_length_skips_body", S + "OGG 00A8abc" + E + S + "MAIL0009z" + E, 10000,
         {{true, 8, false, "OGG 00A8"}, {true, 9, true, "MAIL0009z"}, closed}},
        {"zero_length_is_header_only", S + "ACK 0000" + E + S + "MAIL0009z" + E, 10000,
         {{true, 8, false, "ACK 0000"}, {true, 9, true, "MAIL0009z"}, closed}},
        {"length_not_below_capacity", S + "OGG 0020abcdefghijkl" + E + S + "OGG 0009q" + E, 20,
         {{true, 8, false, "OGG 0020"}, {true, 9, true, "OGG 0009q"}, closed}},
        {"stx_inside_skipped_body", S + "MAIL00x9pad" + S + "HELS0016HSRV0002" + E + E, 10000,
         {{true, 8, false, "MAIL00x9"}, {true, 16, true, "HELS0016HSRV0002"}, closed}},
        // A result of 0 ends the connection for its callers; the reader itself
        // leaves the socket alone, so a caller that goes on reads the next frame.
        {"etx_first_in_header_ends_the_connection", S + E + "1234567" + S + "OGG 0009a" + E, 10000,
         {{false, 0, false, ""}, {true, 9, true, "OGG 0009a"}, closed}},
        {"etx_second_in_header", S + "A" + E + "123456" + S + "OGG 0009a" + E, 10000,
         {{true, 1, false, "A"}, {true, 9, true, "OGG 0009a"}, closed}},
        {"etx_third_in_header_loses_five", S + "AB" + E + "CDEFG" + S + "OGG 0009a" + E, 10000,
         {{true, 2, false, "AB"}, {true, 9, true, "OGG 0009a"}, closed}},
        {"etx_last_in_header", S + "OGG 000" + E + S + "OGG 0009a" + E, 10000,
         {{true, 7, false, "OGG 000"}, {true, 9, true, "OGG 0009a"}, closed}},
        {"header_only_frame_is_whole", S + "DISC0008" + E, 10000,
         {{true, 8, true, "DISC0008"}, closed}},
        {"length_below_header_is_damaged", S + "DISC0005" + E + S + "OGG 0009a" + E, 10000,
         {{true, 8, false, "DISC0005"}, {true, 9, true, "OGG 0009a"}, closed}},
        {"close_inside_body", S + "OGG 0100short", 10000, {closed}},
        {"close_inside_header", S + "OGG 01", 10000, {closed}},
        {"close_before_trailer", S + "OGG 0009a", 10000, {closed}},
    };
}

// GoogleTest finds this by argument-dependent lookup; without it a failing case would be printed
// as the raw bytes of the struct.
void PrintTo(const ReaderCase& c, std::ostream* os) { *os << c.name; }

class FrameReaderCases : public ::testing::TestWithParam<ReaderCase> {};

void check_reads(transport::ByteSource& source, const ReaderCase& c) {
    // The spare bytes keep the 0xEE fill as a tripwire for writes past the end. The floor of 8
    // allows for the header, which needs its room even under a smaller capacity.
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(std::max(c.capacity, 8)) + 16, 0xEE);
    for (std::size_t i = 0; i < c.reads.size(); ++i) {
        FrameRead r = transport::read_frame(source, buffer.data(), c.capacity);
        const Read& want = c.reads[i];
        SCOPED_TRACE("read " + std::to_string(i));
        EXPECT_EQ(r.connected, want.connected);
        EXPECT_EQ(r.count, want.count);
        EXPECT_EQ(r.whole, want.whole);
        // After a lost connection only the three result fields count; the buffer contents are not
        // compared.
        if (r.connected) {
            EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + r.count), want.stored);
        }
        // Nothing is written past the capacity (or past the 8 header bytes).
        std::size_t limit = static_cast<std::size_t>(std::max(c.capacity, 8));
        EXPECT_EQ(buffer[limit], 0xEE);
    }
}

TEST_P(FrameReaderCases, DirectSocket) {
    const ReaderCase& c = GetParam();
    SocketPair pair;
    // The temporary WirePeer closes its end when this statement finishes, so the reader finds the
    // wire bytes followed by the end of the stream. The wires are short enough to wait in the
    // socket buffer with nobody reading.
    ASSERT_TRUE(WirePeer(pair.a).send_raw(bytes(c.wire)));
    pair.a = -1; // closed by the WirePeer above
    transport::SocketSource source(pair.b);
    check_reads(source, c);
}

// The same table through the buffered source: the results must not depend on how the source takes
// bytes from the socket.
TEST_P(FrameReaderCases, BufferedSocket) {
    const ReaderCase& c = GetParam();
    SocketPair pair;
    ASSERT_TRUE(WirePeer(pair.a).send_raw(bytes(c.wire)));
    pair.a = -1;
    transport::BufferedSocketSource source(pair.b);
    check_reads(source, c);
}

INSTANTIATE_TEST_SUITE_P(Wire, FrameReaderCases, ::testing::ValuesIn(reader_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FrameReader, FrameSplitOverManySegmentsIsReadWhole) {
    SocketPair pair;
    std::string body(3000, 'x');
    // STX bytes inside the body must be taken as data; a reader that looked for a frame start
    // there would begin again in the middle.
    for (std::size_t i = 0; i < body.size(); i += 7) body[i] = '\x02';
    std::string wire = "noise" + S + "OGG 3008" + body + E;
    std::thread writer([&] {
        for (std::size_t at = 0; at < wire.size();) {
            // The pieces run 1, 2, 4, 3 bytes and repeat, so the header and the body are both cut
            // at many places.
            std::size_t n = std::min<std::size_t>(at % 5 + 1, wire.size() - at);
            ::send(pair.a, wire.data() + at, n, MSG_NOSIGNAL);
            at += n;
            // The pauses let the reader catch up and block in the middle of the frame.
            if (at % 97 < 5) std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    std::vector<std::uint8_t> buffer(10000);
    transport::SocketSource source(pair.b);
    FrameRead r = transport::read_frame(source, buffer.data(), 10000);
    // Joined before the first ASSERT, because a failed ASSERT returns at once and destroying a
    // joinable thread terminates the process.
    writer.join();
    ASSERT_TRUE(r.connected);
    EXPECT_TRUE(r.whole);
    ASSERT_EQ(r.count, 3008);
    EXPECT_EQ(std::string(buffer.begin() + 8, buffer.begin() + 3008), body);
}

TEST(FrameReader, DirectSourceLeavesTheNextFrameInTheSocket) {
    SocketPair pair;
    WirePeer writer(pair.a);
    pair.a = -1;
    ASSERT_TRUE(writer.send_raw(bytes(S + "OGG 0009a" + E + S + "OGG 0009b" + E)));
    std::vector<std::uint8_t> buffer(100);
    {
        // This source is gone before the second frame is read. Had it read ahead, the second frame
        // would have been lost with it and the check for 'b' would fail.
        transport::SocketSource first(pair.b);
        ASSERT_EQ(transport::read_frame(first, buffer.data(), 100).count, 9);
    }
    transport::SocketSource second(pair.b);
    FrameRead r = transport::read_frame(second, buffer.data(), 100);
    EXPECT_EQ(r.count, 9);
    EXPECT_EQ(buffer[8], 'b');
}

struct DigitsCase {
    const char* text;
    int count;
    int value;
};

TEST(AscToBin, Table) {
    // The characters '/' and ':' sit directly below '0' and above '9', so they test both ends of
    // the digit range. Signs and spaces are refused with -1, and a count of 0 gives 0 whatever the
    // text holds.
    const DigitsCase cases[] = {
        {"0033", 4, 33}, {"9999", 4, 9999}, {"0000", 4, 0},  {"00 3", 4, -1},
        {"-033", 4, -1}, {"00A8", 4, -1},   {"12", 0, 0},    {"7", 1, 7},
        {"0:00", 4, -1}, {"/000", 4, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(transport::asc_to_bin(c.text, c.count), c.value);
    }
}

TEST(ChunkPrefix, HoldsEveryFieldAtItsOffset) {
    transport::ChunkHeader chunk;
    chunk.message_size = 20000;
    chunk.chunk_count = 3;
    chunk.chunk_number = 2;
    chunk.chunk_size = 9500;
    std::uint8_t p[44];
    // A fill other than zero makes any reserved byte that put_chunk_prefix leaves unset show up in
    // the comparison.
    std::memset(p, 0xAA, sizeof p);
    transport::put_chunk_prefix(p, "MPEG", "MPG VIDEO", chunk);
    // Numbers are little-endian: 9536 is 0x2540, stored as 40 25. The record size leaves out the 8
    // command and length bytes, hence 9500 + 36 here against 9500 + 44 in the digits.
    const std::uint8_t want[44] = {
        'M', 'P', 'E', 'G', '9', '5', '4', '4',          // command, 9500 + 44
        0x40, 0x25, 0x01, 0x00,                          // record size 9536, kind 1
        0x20, 0x4E, 0x00, 0x00,                          // message size 20000
        0x03, 0x00, 0x02, 0x00, 0x1C, 0x25,              // count, number, size
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // reserved, zero word, reserved
        'M', 'P', 'G', ' ', 'V', 'I', 'D', 'E', 'O', 0,  // label
        0x00, 0x00, 0x00, 0x00,                          // reserved
    };
    EXPECT_EQ(0, std::memcmp(p, want, 44));
    transport::ChunkHeader back;
    ASSERT_TRUE(transport::read_chunk_header(p, 44, &back));
    EXPECT_EQ(back.record_size, 9536);
    EXPECT_EQ(back.message_size, 20000u);
    EXPECT_EQ(back.chunk_count, 3);
    EXPECT_EQ(back.chunk_number, 2);
    EXPECT_EQ(back.chunk_size, 9500);
    // One byte short of the 44-byte prefix is refused.
    EXPECT_FALSE(transport::read_chunk_header(p, 43, &back));
}

} // namespace

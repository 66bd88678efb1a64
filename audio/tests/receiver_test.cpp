// The media receiver: joining chunks, the packet table, and playback hand-off.
#include "audio/receiver.h"
#include "audio/sender.h"
#include "transport/frame.h"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstring>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>
#include <vector>

using audio::AudioReceiver;
using audio::FormatRecord;
using audio::ReceiveStatistics;

namespace {

using Bytes = std::vector<std::uint8_t>;
using namespace std::chrono_literals;

// The two callbacks get no context pointer, so what they are handed goes into this one global. The
// lock guards both lists, and the fixture empties them before each of its tests.
struct Played {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<Bytes> payloads;
    std::vector<Bytes> pictures;
} g_played;

int play(const std::uint8_t* payload, std::uint32_t length) {
    std::lock_guard guard(g_played.lock);
    g_played.payloads.emplace_back(payload, payload + length);
    g_played.changed.notify_all();
    return 0;
}

void show(std::uint32_t size, const std::uint8_t* picture) {
    std::lock_guard guard(g_played.lock);
    g_played.pictures.emplace_back(picture, picture + size);
    g_played.changed.notify_all();
}

const FormatRecord expected{1, 1, 0, 500, 0, 5};

// Chunk frames of one "WAVE" or "MPEG" message, as a session sends them.
std::vector<Bytes> chunk_frames(const char* command, const Bytes& message) {
    // The message must not be empty, since size() - 1 would wrap. Chunks are numbered from 1 and
    // only the last may be short: 20000 bytes give 19999 / 9500 + 1 = 3 chunks of 9500, 9500 and
    // 1000 bytes.
    std::vector<Bytes> frames;
    transport::ChunkHeader chunk;
    chunk.message_size = static_cast<std::uint32_t>(message.size());
    chunk.chunk_count = static_cast<std::uint16_t>((message.size() - 1) / 9500 + 1);
    for (std::size_t offset = 0, n = 1; offset < message.size(); ++n) {
        std::size_t size = std::min<std::size_t>(9500, message.size() - offset);
        chunk.chunk_number = static_cast<std::uint16_t>(n);
        chunk.chunk_size = static_cast<std::uint16_t>(size);
        Bytes f(44 + size);
        transport::put_chunk_prefix(f.data(), command, "MP3 AUDIO", chunk);
        std::memcpy(f.data() + 44, message.data() + offset, size);
        frames.push_back(f);
        offset += size;
    }
    return frames;
}

// One audio packet of a message, wrapped as its "WAVE" message.
Bytes wave_message(const audio::PacketHeader& h, const Bytes& message) {
    Bytes packet(36 + h.piece_size);
    audio::write_packet_header(h, packet.data());
    std::memcpy(packet.data() + 36, message.data() + h.piece_offset, h.piece_size);
    char prefix[16];
    std::snprintf(prefix, sizeof prefix, "MP3 %06u", static_cast<unsigned>(packet.size()));
    // Only the ten characters of the prefix are copied, without the terminating zero: a packet of
    // 40036 bytes gives "MP3 040036".
    Bytes wave(10 + packet.size());
    std::memcpy(wave.data(), prefix, 10);
    std::memcpy(wave.data() + 10, packet.data(), packet.size());
    return wave;
}

Bytes audio_message(const FormatRecord& f, std::size_t payload, std::uint8_t fill) {
    // The format record takes the first 12 bytes and the fill stays in the rest. Only that rest
    // reaches play(), which is why tests subtract 12 from a message offset to index what was
    // played.
    Bytes m(12 + payload, fill);
    audio::write_format(f, m.data());
    return m;
}

struct Receiver : ::testing::Test {
    AudioReceiver receiver{play};
    // send() uses up a serial for each packet, also for one that it withholds, so a withheld
    // packet looks lost to the receiver. Tests set this field to make gaps on purpose.
    std::uint16_t packet_serial = 100;
    std::uint16_t message_serial = 7;

    void SetUp() override {
        std::lock_guard guard(g_played.lock);
        g_played.payloads.clear();
        g_played.pictures.clear();
        receiver.set_picture_sink(show);
        ASSERT_EQ(receiver.init(), 1);
        receiver.set_expected_format(expected);
    }
    void TearDown() override { receiver.close(); }

    void deliver(const char* command, const Bytes& message) {
        for (const Bytes& f : chunk_frames(command, message))
            EXPECT_EQ(receiver.on_wave_frame(f.data(), static_cast<int>(f.size())), 1);
    }
    // Sends the packets of `message` whose numbers are in `numbers` (all: empty).
    void send(const Bytes& message, std::vector<int> numbers = {}) {
        // A 176412-byte message gives 176411 / 40000 + 1 = 5 packets, the last with a piece of
        // 16412 bytes. A full packet is 40036 bytes long, which still fits the 16-bit length
        // field.
        auto count = static_cast<std::uint16_t>((message.size() - 1) / 40000 + 1);
        for (std::uint16_t n = 1; n <= count; ++n) {
            audio::PacketHeader h;
            h.piece_offset = (n - 1u) * 40000;
            h.piece_size = static_cast<std::uint16_t>(
                std::min<std::size_t>(40000, message.size() - h.piece_offset));
            h.packet_length = static_cast<std::uint16_t>(h.piece_size + 36);
            h.packet_serial = packet_serial++;
            h.message_size = static_cast<std::uint32_t>(message.size());
            h.packet_count = count;
            h.packet_number = n;
            h.message_serial = message_serial;
            if (numbers.empty() || std::find(numbers.begin(), numbers.end(), n) != numbers.end())
                deliver("WAVE", wave_message(h, message));
        }
        ++message_serial;
        // A long message fills most of the table, which frees its entries
        // only once the thread has taken them all: let it, as a real peer's
        // block interval would.
        if (count > 1) std::this_thread::sleep_for(100ms);
    }
    std::vector<Bytes> played_after(std::size_t count, std::chrono::milliseconds wait = 3000ms) {
        // Returns when count is reached or the time is up, so the result may hold fewer or more
        // payloads than count and callers check its size. With a short wait it also serves to show
        // that nothing was played.
        std::unique_lock guard(g_played.lock);
        g_played.changed.wait_for(guard, wait, [&] { return g_played.payloads.size() >= count; });
        return g_played.payloads;
    }
    std::array<std::uint32_t, ReceiveStatistics::count> statistics() {
        std::array<std::uint32_t, ReceiveStatistics::count> out{};
        receiver.read_statistics(out.data());
        return out;
    }
    // The receiver thread passes over its first wake-up; this uses it up.
    // Wake-ups that come before the thread runs count as one, so the second
    // message waits until the first one's has been taken.
    void warm_up() {
        send(audio_message(expected, 4, 0));
        std::this_thread::sleep_for(100ms);
        send(audio_message(expected, 4, 0));
        ASSERT_EQ(played_after(2).size(), 2u);
        // Only the played payloads are forgotten. The receiver's counters may still hold the two
        // warm-up messages of 16 bytes each, so tests add them in, compare with an earlier reading
        // or read the statistics once beforehand.
        std::lock_guard guard(g_played.lock);
        g_played.payloads.clear();
    }
};

TEST_F(Receiver, FirstMessageWaitsForTheSecondWakeUp) {
    send(audio_message(expected, 20, 0x31));
    EXPECT_TRUE(played_after(1, 300ms).empty());
    send(audio_message(expected, 20, 0x32));
    auto played = played_after(2);
    ASSERT_EQ(played.size(), 2u);
    EXPECT_EQ(played[0], Bytes(20, 0x31));
    EXPECT_EQ(played[1], Bytes(20, 0x32));
    std::uint8_t info[16];
    // The format is handed out once: byte 0 is 1 with the record at offset 4, and the next take
    // gives 0 there.
    receiver.take_wave_info(info);
    EXPECT_EQ(info[0], 1);
    EXPECT_EQ(audio::read_format(info + 4), expected);
    receiver.take_wave_info(info);
    EXPECT_EQ(info[0], 0);
}

TEST_F(Receiver, FiveDeliveredPacketsPlayAsOneMessage) {
    warm_up();
    Bytes message = audio_message(expected, 176400, 0);
    // The bytes vary with i, and 40000 is not a multiple of 256, so a piece joined at its
    // neighbour's place would not compare equal.
    for (std::size_t i = 12; i < message.size(); ++i)
        message[i] = static_cast<std::uint8_t>(i * 13);
    send(message);
    auto played = played_after(1);
    ASSERT_EQ(played.size(), 1u);
    EXPECT_EQ(played[0], Bytes(message.begin() + 12, message.end()));
    // Packets are counted one by one, but the bytes are those of whole messages with their 12-byte
    // records: 176400 + 12 = 176412, and 4 + 12 = 16 for each warm-up message.
    auto s = statistics();
    EXPECT_EQ(s[ReceiveStatistics::audio_bytes], 176412u + 2 * 16); // with the warm-up
    EXPECT_EQ(s[ReceiveStatistics::media_count], 5u + 2);
}

TEST_F(Receiver, LostMiddlePacketPlaysWithStaleBytes) {
    warm_up();
    send(audio_message(expected, 176400, 0x11));
    send(audio_message(expected, 176400, 0x22), {1, 2, 4, 5});
    auto played = played_after(2);
    ASSERT_EQ(played.size(), 2u);
    const Bytes& second = played[1];
    // The indexes are message offsets less the 12-byte record: packet 2 starts at 40000, the lost
    // packet 3 covers 80000 to 119999, and packet 4 starts at 120000.
    EXPECT_EQ(second[40000 - 12], 0x22);
    EXPECT_EQ(second[80000 - 12], 0x11); // the third piece is the previous message's
    EXPECT_EQ(second[120000 - 12 - 1], 0x11);
    EXPECT_EQ(second[120000 - 12], 0x22);
}

TEST_F(Receiver, MessageWithoutItsFirstPacketIsCountedOnceAsIncomplete) {
    warm_up();
    auto before = statistics()[ReceiveStatistics::incomplete_messages];
    send(audio_message(expected, 176400, 0x33), {2, 3, 5});
    send(audio_message(expected, 8, 0x44));
    auto played = played_after(1);
    ASSERT_EQ(played.size(), 1u);
    EXPECT_EQ(played[0], Bytes(8, 0x44));
    EXPECT_EQ(statistics()[ReceiveStatistics::incomplete_messages] - before, 1u);
}

TEST_F(Receiver, SerialGapsAreCountedAcrossTheWrap) {
    warm_up();
    packet_serial = 65533;
    send(audio_message(expected, 4, 1));
    played_after(1);
    // Read after the first message, because the jump from the warm-up's serials to 65533 would
    // otherwise mix with the gaps counted below.
    auto before = statistics()[ReceiveStatistics::serial_gaps];
    send(audio_message(expected, 4, 1)); // 65534
    send(audio_message(expected, 4, 1)); // 65535
    send(audio_message(expected, 4, 1)); // 0
    played_after(4);
    EXPECT_EQ(statistics()[ReceiveStatistics::serial_gaps], before);
    packet_serial = 7;
    send(audio_message(expected, 4, 1));
    packet_serial = 9;
    send(audio_message(expected, 4, 1));
    played_after(6);
    // 0 to 7 is one gap, 7 to 9 another.
    EXPECT_EQ(statistics()[ReceiveStatistics::serial_gaps] - before, 2u);
}

TEST_F(Receiver, MessagesOfAnotherFormatAreDroppedWithoutCount) {
    warm_up();
    // The result is thrown away because the read itself matters: the count of 1 expected below
    // leaves out the two warm-up messages, so reading has to start that counter anew.
    statistics();
    FormatRecord other = expected;
    other.rate_index = 7; // the same rate, another record
    send(audio_message(other, 10, 0x55));
    send(audio_message(expected, 10, 0x66));
    auto played = played_after(1);
    ASSERT_EQ(played.size(), 1u);
    EXPECT_EQ(played[0], Bytes(10, 0x66));
    EXPECT_EQ(statistics()[ReceiveStatistics::audio_messages], 1u);
    // A change of the expected format applies from the next message.
    receiver.set_expected_format(other);
    send(audio_message(expected, 10, 0x77));
    send(audio_message(other, 10, 0x78));
    played = played_after(2);
    ASSERT_EQ(played.size(), 2u);
    EXPECT_EQ(played[1], Bytes(10, 0x78));
}

TEST_F(Receiver, FullTableDropsTheNewestPacket) {
    warm_up();
    // Ten packets of one message: nine fit the table, the tenth and last is
    // dropped, and the message is never played.
    send(audio_message(expected, 400000 - 12, 0x12));
    // The long message made 399999 / 40000 + 1 = 10 packets. send() paused after it, so the table
    // has had time to empty and this packet finds room.
    send(audio_message(expected, 8, 0x13));
    auto played = played_after(1);
    ASSERT_EQ(played.size(), 1u);
    EXPECT_EQ(played[0], Bytes(8, 0x13));
}

TEST_F(Receiver, PicturesAreJoinedWholeUpToTheLargestTheSenderMakes) {
    Bytes picture(20000);
    for (std::size_t i = 0; i < picture.size(); ++i)
        picture[i] = static_cast<std::uint8_t>(i);
    for (const Bytes& f : chunk_frames("MPEG", picture))
        EXPECT_EQ(receiver.on_mpeg_frame(f.data(), static_cast<int>(f.size())), 1);
    // 49999 bytes make six chunks, the last of 2499. This test has no warm-up and no wait, as it
    // expects show() to have been called by the time on_mpeg_frame() returns for the last chunk.
    Bytes largest(49999, 0x42);
    for (const Bytes& f : chunk_frames("MPEG", largest))
        receiver.on_mpeg_frame(f.data(), static_cast<int>(f.size()));
    std::lock_guard guard(g_played.lock);
    ASSERT_EQ(g_played.pictures.size(), 2u);
    EXPECT_EQ(g_played.pictures[0], picture);
    EXPECT_EQ(g_played.pictures[1], largest);
    std::array<std::uint32_t, ReceiveStatistics::count> s{};
    receiver.read_statistics(s.data());
    EXPECT_EQ(s[ReceiveStatistics::video_pictures], 2u);
    EXPECT_EQ(s[ReceiveStatistics::video_bytes], 69999u);
}

// Frames whose fields do not hold together.
struct BadFrame {
    const char* name;
    bool mpeg;
    std::vector<Bytes> frames;
};

Bytes patched(Bytes f, std::size_t at, std::initializer_list<std::uint8_t> bytes) {
    for (std::uint8_t b : bytes)
        f[at++] = b;
    return f;
}

std::vector<BadFrame> bad_frames() {
    // A complete one-packet message to spoil: packet length 68 is the 36-byte header plus a
    // 32-byte piece. With the 10-byte prefix that makes 78 bytes, so it fits one chunk.
    Bytes small = wave_message({68, 1, 32, 1, 1, 32, 1, 0}, Bytes(32, 1));
    Bytes good = chunk_frames("WAVE", small)[0];
    // The offset counts from the packet header, behind the 10-byte prefix. The patch goes in
    // before the message is cut into chunks, so the chunk fields still agree and only the packet
    // field is wrong.
    auto packet_field = [&](std::size_t offset, std::initializer_list<std::uint8_t> v) {
        return chunk_frames("WAVE", patched(small, 10 + offset, v));
    };
    // Five well-formed chunks with 47500 bytes in all, more than the 40046 that a full 40000-byte
    // piece takes with its header and prefix. Only their sum is too much.
    std::vector<Bytes> too_long = chunk_frames("WAVE", Bytes(5 * 9500, 'M'));
    std::vector<Bytes> picture = chunk_frames("MPEG", Bytes(60000, 7));
    // Fields are little-endian: 0x1D, 0x25 is 9501, one more than a chunk may hold; 0x80, 0x1A,
    // 0x06 is 400000, and 0x81 in the first place makes 400001. A chunk size of 255 is more than
    // the 78 bytes that the frame carries, and 11 is one short of a format record.
    return {
        {"chunk_size_over_9500", false, {patched(good, 20, {0x1D, 0x25})}},
        {"chunk_size_past_the_frame", false, {patched(good, 20, {0xFF, 0x00})}},
        {"chunk_number_zero", false, {patched(good, 18, {0, 0})}},
        {"chunk_number_past_count", false, {patched(good, 18, {2, 0})}},
        {"frame_shorter_than_a_chunk_header", false, {Bytes(good.begin(), good.begin() + 30)}},
        {"joined_wave_message_past_its_buffer", false, too_long},
        {"piece_offset_beyond_the_message_buffer", false, packet_field(16, {0x80, 0x1A, 0x06, 0})},
        {"packet_length_not_the_bytes_joined", false, packet_field(0, {0x99, 0})},
        {"message_size_over_400000", false, packet_field(4, {0x81, 0x1A, 0x06, 0})},
        {"message_size_below_a_format_record", false, packet_field(4, {11, 0, 0, 0})},
        {"packet_number_past_count", false, packet_field(10, {3, 0})},
        {"picture_of_60000_bytes", true, picture},
    };
}

class ReceiverRefuses : public Receiver, public ::testing::WithParamInterface<BadFrame> {};

void PrintTo(const BadFrame& b, std::ostream* os) {
    *os << b.name;
}

TEST_P(ReceiverRefuses, BadFrameAndPlaysTheNextGoodMessage) {
    warm_up();
    const BadFrame& bad = GetParam();
    // A refusal does not show in the handler's return value, which stays 1. It shows in this
    // counter, so the value before the bad frames is kept for comparison.
    auto refused = receiver.refused();
    for (const Bytes& f : bad.frames) {
        int n = static_cast<int>(f.size());
        EXPECT_EQ(bad.mpeg ? receiver.on_mpeg_frame(f.data(), n)
                           : receiver.on_wave_frame(f.data(), n),
                  1);
    }
    EXPECT_GT(receiver.refused(), refused);
    send(audio_message(expected, 16, 0x99));
    auto played = played_after(1);
    ASSERT_EQ(played.size(), 1u);
    EXPECT_EQ(played[0], Bytes(16, 0x99));
    std::lock_guard guard(g_played.lock);
    EXPECT_TRUE(g_played.pictures.empty());
}

INSTANTIATE_TEST_SUITE_P(Malicious, ReceiverRefuses, ::testing::ValuesIn(bad_frames()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ReceiverLife, HandlersRefuseWhileClosedAndStartsRepeat) {
    AudioReceiver receiver{play};
    std::uint8_t frame[60] = {};
    EXPECT_EQ(receiver.on_wave_frame(frame, 60), 0);
    EXPECT_EQ(receiver.on_mpeg_frame(frame, 60), 0);
    EXPECT_EQ(receiver.close(), 0);
    // Each round must start from a fully closed receiver: a second init() gives 0 while it is
    // open, and after close() the next init() has to succeed again.
    for (int i = 0; i < 100; ++i) {
        ASSERT_EQ(receiver.init(), 1);
        EXPECT_EQ(receiver.init(), 0);
        ASSERT_EQ(receiver.close(), 1);
    }
    EXPECT_EQ(receiver.on_wave_frame(frame, 60), 0);
}

} // namespace

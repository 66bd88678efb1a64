// The audio packet sender: packet layout, the ring, and the statistics.
#include "audio/sender.h"

#include "platform/event.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>
#include <vector>

using audio::AudioSender;
using audio::SendStatistics;

namespace {

using Bytes = std::vector<std::uint8_t>;

// What the sender handed to the session, and a gate that can hold it there.
struct Wire {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<Bytes> messages;
    bool listening_side = false;
    bool held = false;
    int result = 1;
} g_wire;

int record_wave(bool listening_side, const void* message, int length) {
    std::unique_lock guard(g_wire.lock);
    g_wire.changed.wait(guard, [] { return !g_wire.held; });
    auto* p = static_cast<const std::uint8_t*>(message);
    g_wire.messages.emplace_back(p, p + length);
    g_wire.listening_side = listening_side;
    g_wire.changed.notify_all();
    return g_wire.result;
}

struct Sender : ::testing::Test {
    AudioSender sender{record_wave};
    void SetUp() override {
        std::lock_guard guard(g_wire.lock);
        g_wire.messages.clear();
        g_wire.held = false;
        g_wire.result = 1;
    }
    void TearDown() override {
        hold(false);
        sender.close();
    }
    void hold(bool on) {
        std::lock_guard guard(g_wire.lock);
        g_wire.held = on;
        g_wire.changed.notify_all();
    }
    std::vector<Bytes> wait_for(std::size_t count) {
        std::unique_lock guard(g_wire.lock);
        g_wire.changed.wait_for(guard, std::chrono::seconds(5),
                                [&] { return g_wire.messages.size() >= count; });
        return g_wire.messages;
    }
    int queue(std::uint32_t payload_size, std::uint8_t fill = 0x5A) {
        Bytes payload(payload_size, fill);
        std::uint8_t format[12] = {1, 0, 1, 0, 2, 0, 0xF4, 1, 1, 0, 5, 0};
        return sender.queue(payload_size, payload.data(), 12, format);
    }
    std::array<std::uint32_t, SendStatistics::count> statistics() {
        std::array<std::uint32_t, SendStatistics::count> out{};
        EXPECT_EQ(sender.read_statistics(out.data()), 1);
        return out;
    }
};

TEST_F(Sender, SmallMessageIsOneSeventyEightByteWaveMessage) {
    ASSERT_EQ(sender.init(true), 1);
    sender.start_sending();
    ASSERT_EQ(queue(20), 1);
    auto sent = wait_for(1);
    ASSERT_EQ(sent.size(), 1u);
    const Bytes& m = sent[0];
    ASSERT_EQ(m.size(), 78u);
    EXPECT_EQ(std::string(m.begin(), m.begin() + 10), "MP3 000068");
    audio::PacketHeader h = audio::read_packet_header(m.data() + 10);
    EXPECT_EQ(h.packet_length, 68);
    EXPECT_EQ(h.message_size, 32u);
    EXPECT_EQ(h.packet_count, 1);
    EXPECT_EQ(h.packet_number, 1);
    EXPECT_EQ(h.piece_size, 32);
    EXPECT_EQ(h.piece_offset, 0u);
    EXPECT_EQ(std::memcmp(m.data() + 10 + 22, "MP3 AUDIO\0", 10), 0);
    EXPECT_EQ(m[10 + 36], 1); // the format record leads the piece
    EXPECT_EQ(m[77], 0x5A);
    EXPECT_TRUE(g_wire.listening_side);
}

TEST_F(Sender, OneSecondOfStereoPcmIsFivePackets) {
    ASSERT_EQ(sender.init(false), 1);
    sender.start_sending();
    ASSERT_EQ(queue(176400), 1);
    auto sent = wait_for(5);
    ASSERT_EQ(sent.size(), 5u);
    std::uint16_t first_serial = audio::read_packet_header(sent[0].data() + 10).packet_serial;
    for (std::size_t i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        audio::PacketHeader h = audio::read_packet_header(sent[i].data() + 10);
        std::uint32_t piece = i < 4 ? 40000 : 176412 - 4 * 40000;
        EXPECT_EQ(h.piece_size, piece);
        EXPECT_EQ(h.piece_offset, i * 40000);
        EXPECT_EQ(h.packet_number, i + 1);
        EXPECT_EQ(h.packet_count, 5);
        EXPECT_EQ(h.message_size, 176412u);
        EXPECT_EQ(h.packet_serial, static_cast<std::uint16_t>(first_serial + i));
        EXPECT_EQ(sent[i].size(), 10 + 36 + piece);
    }
    EXPECT_FALSE(g_wire.listening_side);
}

TEST_F(Sender, PacketBoundaryAtFortyThousandBytes) {
    ASSERT_EQ(sender.init(true), 1);
    sender.start_sending();
    queue(40000 - 12);
    queue(40001 - 12);
    auto sent = wait_for(3);
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(audio::read_packet_header(sent[0].data() + 10).packet_count, 1);
    EXPECT_EQ(audio::read_packet_header(sent[1].data() + 10).piece_size, 40000);
    EXPECT_EQ(audio::read_packet_header(sent[2].data() + 10).piece_size, 1);
}

TEST_F(Sender, FullRingDropsTheFortiethMessageWhole) {
    ASSERT_EQ(sender.init(true), 1);
    sender.start_sending();
    hold(true); // the sending thread will stop inside its first send
    for (int i = 0; i < 39; ++i)
        ASSERT_EQ(queue(100, static_cast<std::uint8_t>(i)), 1);
    auto before = statistics();
    EXPECT_EQ(before[SendStatistics::ring_overflows], 0u);
    EXPECT_EQ(queue(100, 39), 1); // still 1 for the caller
    // Three slots free: a five-packet message is dropped whole.
    hold(false);
    auto sent = wait_for(39);
    ASSERT_EQ(sent.size(), 39u);
    auto after = statistics();
    EXPECT_EQ(after[SendStatistics::ring_overflows], 1u);
    for (int i = 0; i < 39; ++i)
        EXPECT_EQ(sent[i].back(), i);
    // Message serials run on in order; the dropped one took none.
    std::uint16_t first = audio::read_packet_header(sent[0].data() + 10).message_serial;
    EXPECT_EQ(audio::read_packet_header(sent[38].data() + 10).message_serial,
              static_cast<std::uint16_t>(first + 38));
}

TEST_F(Sender, DroppedMessageAdvancesOnlyThePacketSerial) {
    ASSERT_EQ(sender.init(true), 1);
    sender.start_sending();
    hold(true);
    for (int i = 0; i < 36; ++i)
        queue(100);
    ASSERT_EQ(queue(176400), 1); // five packets, three slots: dropped
    hold(false);
    auto sent = wait_for(36);
    ASSERT_EQ(sent.size(), 36u);
    queue(100);
    sent = wait_for(37);
    ASSERT_EQ(sent.size(), 37u);
    audio::PacketHeader last = audio::read_packet_header(sent[35].data() + 10);
    audio::PacketHeader next = audio::read_packet_header(sent[36].data() + 10);
    EXPECT_EQ(next.message_serial, static_cast<std::uint16_t>(last.message_serial + 1));
    // Four packets of the dropped message were built (three fit, the fourth
    // showed the ring full) and took their serials.
    EXPECT_EQ(next.packet_serial, static_cast<std::uint16_t>(last.packet_serial + 5));
}

TEST_F(Sender, RefusesWhileNotSendingAndCountsSendFailures) {
    EXPECT_EQ(queue(20), 0); // not initialized
    EXPECT_EQ(sender.close(), 0);
    ASSERT_EQ(sender.init(true), 1);
    EXPECT_EQ(sender.init(true), 0);
    EXPECT_EQ(queue(20), 0); // sending not started
    sender.start_sending();
    {
        std::lock_guard guard(g_wire.lock);
        g_wire.result = 0;
    }
    queue(20);
    wait_for(1);
    sender.stop_sending();
    EXPECT_EQ(queue(20), 0);
    // The failure is counted once the session's send has returned, just
    // after the message reached the wire: add up reads until it shows.
    std::array<std::uint32_t, SendStatistics::count> first{};
    for (int i = 0; i < 200 && first[SendStatistics::send_failures] == 0; ++i) {
        auto read = statistics();
        for (int c = 0; c < SendStatistics::send_failures; ++c)
            first[c] += read[c];
        first[SendStatistics::send_failures] = read[SendStatistics::send_failures];
        if (first[SendStatistics::send_failures] == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(first[SendStatistics::audio_messages], 1u);
    EXPECT_EQ(first[SendStatistics::audio_bytes], 20u);
    EXPECT_EQ(first[SendStatistics::media_count], 1u);
    EXPECT_EQ(first[SendStatistics::media_bytes], 68u);
    EXPECT_EQ(first[SendStatistics::send_failures], 1u);
    // A second read: the first nine are cleared, the last two stay.
    auto second = statistics();
    for (int i = 0; i < SendStatistics::send_failures; ++i)
        EXPECT_EQ(second[i], 0u) << i;
    EXPECT_EQ(second[SendStatistics::send_failures], 1u);
    EXPECT_EQ(queue(400000 - 11), 0); // over the message buffer
}

TEST_F(Sender, VideoChunksAreAccountedWithTheirInterval) {
    ASSERT_EQ(sender.init(true), 1);
    statistics();
    sender.account_video_chunk(9500);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    sender.account_video_chunk(500);
    auto s = statistics();
    EXPECT_EQ(s[SendStatistics::video_bytes], 10000u);
    EXPECT_EQ(s[SendStatistics::video_chunks], 2u);
    EXPECT_EQ(s[SendStatistics::media_bytes], 10000u);
    EXPECT_EQ(s[SendStatistics::media_count], 2u);
    EXPECT_GE(s[SendStatistics::video_interval], 30u);
    EXPECT_LE(s[SendStatistics::video_interval], 2000u); // the first interval is capped at 1000
    EXPECT_EQ(s[SendStatistics::media_time], s[SendStatistics::video_interval]);
}

TEST_F(Sender, InitAndCloseRepeatWithoutLeaks) {
    for (int i = 0; i < 100; ++i) {
        ASSERT_EQ(sender.init(i % 2 == 0), 1);
        sender.start_sending();
        queue(1000);
        ASSERT_EQ(sender.close(), 1);
    }
}

// Two threads that start and end the sender at once (a hang-up crossing a
// "STRT"): each call sees the sender whole, and exactly one init or close
// of each crossing pair wins, never a thread started over one still running.
TEST_F(Sender, CrossingInitAndCloseStayWhole) {
    sender.close();
    std::atomic<int> inits{0}, closes{0};
    std::thread starter([&] {
        for (int i = 0; i < 300; ++i)
            inits += sender.init(true);
    });
    std::thread ender([&] {
        for (int i = 0; i < 300; ++i)
            closes += sender.close();
    });
    starter.join();
    ender.join();
    closes += sender.close();
    EXPECT_EQ(inits.load(), closes.load()) << "an init without its close, or the reverse";
    EXPECT_FALSE(sender.is_initialized());
}

} // namespace

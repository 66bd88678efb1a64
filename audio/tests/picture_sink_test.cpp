// The receiver's picture sink as libsonorel.so exports it: a picture sent
// by the connecting session as "MPEG" chunks is joined by the listening
// side's receiver and handed whole to the installed sink, once; without a
// sink nothing is handed over.
#include "audio/sonorel_audio.h"

#include "tests/support/loopback.h"
#include "tests/support/session_pair.h"

#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>

using namespace test_support;

namespace {

struct Pictures {
    std::mutex lock;
    std::condition_variable arrived;
    std::vector<Bytes> received;
} g_pictures;

void keep_picture(uint32_t length, const uint8_t* message) {
    std::lock_guard guard(g_pictures.lock);
    g_pictures.received.emplace_back(message, message + length);
    g_pictures.arrived.notify_all();
}

std::vector<Bytes> pictures_after(std::size_t count, std::chrono::milliseconds wait) {
    std::unique_lock guard(g_pictures.lock);
    g_pictures.arrived.wait_for(guard, wait, [&] { return g_pictures.received.size() >= count; });
    return g_pictures.received;
}

struct PictureSink : ::testing::Test {
    SessionPair sessions;

    void SetUp() override {
        ASSERT_TRUE(sessions.open(closed_port()));
        std::lock_guard guard(g_pictures.lock);
        g_pictures.received.clear();
    }
    void TearDown() override { Recv_Set_Picture_Sink(nullptr); }
};

Bytes numbered_picture(std::size_t size, int seed) {
    Bytes b(size);
    for (std::size_t i = 0; i < size; ++i)
        b[i] = static_cast<std::uint8_t>(i * 7 + seed);
    return b;
}

TEST_F(PictureSink, JoinedPicturesReachTheInstalledSinkWhole) {
    ASSERT_EQ(Recv_Set_Picture_Sink(keep_picture), 1);
    // One chunk, three chunks, and the largest picture the sender makes.
    const std::vector<Bytes> sent = {numbered_picture(1254, 1), numbered_picture(20000, 2),
                                     numbered_picture(49999, 3)};
    for (const Bytes& picture : sent)
        ASSERT_EQ(Cli_Wsock_Send_Mpeg(reinterpret_cast<const char*>(picture.data()),
                                      static_cast<int32_t>(picture.size())),
                  1);
    auto received = pictures_after(sent.size(), 5000ms);
    EXPECT_EQ(received, sent);
}

TEST_F(PictureSink, WithoutASinkNothingIsHandedOver) {
    ASSERT_EQ(Recv_Set_Picture_Sink(keep_picture), 1);
    ASSERT_EQ(Recv_Set_Picture_Sink(nullptr), 1);
    const Bytes dropped = numbered_picture(3000, 4);
    ASSERT_EQ(Cli_Wsock_Send_Mpeg(reinterpret_cast<const char*>(dropped.data()), 3000), 1);
    // The session keeps frames in order: once a later picture arrived at a
    // sink installed again, the earlier one has been dealt with.
    std::this_thread::sleep_for(200ms);
    ASSERT_EQ(Recv_Set_Picture_Sink(keep_picture), 1);
    const Bytes shown = numbered_picture(2000, 5);
    ASSERT_EQ(Cli_Wsock_Send_Mpeg(reinterpret_cast<const char*>(shown.data()), 2000), 1);
    auto received = pictures_after(1, 5000ms);
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0], shown);
}

} // namespace

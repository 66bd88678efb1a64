// The receiver's picture sink as libsonorel.so exports it: a picture sent
// by the connecting session as "MPEG" chunks is joined by the listening
// side's receiver and handed whole to the installed sink, once; without a
// sink nothing is handed over.
#include "audio/sonorel_audio.h"

#include "tests/support/loopback.h"

#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>
#include <unistd.h>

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
    Com_Pipe_Record server_pipe{-1, -1, 65536}, client_pipe{-1, -1, 256};
    std::uint16_t port = closed_port();

    void SetUp() override {
        ASSERT_EQ(Com_Pipe_Create(&server_pipe), 1);
        ASSERT_EQ(Com_Pipe_Create(&client_pipe), 1);
        Srv_Wsock_Params sp{server_pipe.write_end, "127.0.0.1", port, 0, 0, 0};
        Cli_Wsock_Params cp{client_pipe.write_end, 0, 0, 0};
        ASSERT_EQ(Srv_Wsock_Start(&sp), 1);
        ASSERT_EQ(Srv_Wsock_Accept(), 1);
        ASSERT_EQ(Cli_Wsock_Start(&cp), 1);
        ASSERT_EQ(Cli_Wsock_Connect(nullptr, 0, "127.0.0.1", port), 1);
        ASSERT_TRUE(read_pipe_frame(client_pipe.read_end)); // GO
        ASSERT_TRUE(read_pipe_frame(client_pipe.read_end)); // OK
        ASSERT_TRUE(read_pipe_frame(server_pipe.read_end)); // CNCT
        ASSERT_EQ(Recv_Init_Wsock(), 1);
        std::lock_guard guard(g_pictures.lock);
        g_pictures.received.clear();
    }
    void TearDown() override {
        Recv_Set_Picture_Sink(nullptr);
        Recv_Close_Wsock();
        Cli_Wsock_DisConnect();
        Cli_Wsock_End();
        Srv_Wsock_End();
        for (int fd : {server_pipe.read_end, server_pipe.write_end, client_pipe.read_end,
                       client_pipe.write_end})
            ::close(fd);
    }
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

// The hooks through which media frames leave the session threads, tested on
// the session classes themselves.
#include "transport/connecting_session.h"
#include "transport/listening_session.h"
#include "transport/media_routes.h"

#include "tests/support/loopback.h"

#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <unistd.h>

using namespace test_support;

namespace {

// Handlers run on session threads while the test thread polls, so every access to the three
// vectors below holds this lock.
std::mutex g_lock;
std::vector<Bytes> g_wave, g_mpeg;
std::vector<std::uint32_t> g_chunks;

// The bytes are copied, so the test can examine the frame after the handler has returned.
void on_wave(const std::uint8_t* f, int n) {
    std::lock_guard guard(g_lock);
    g_wave.emplace_back(f, f + n);
}
void on_mpeg(const std::uint8_t* f, int n) {
    std::lock_guard guard(g_lock);
    g_mpeg.emplace_back(f, f + n);
}
void on_chunk(std::uint32_t size) {
    std::lock_guard guard(g_lock);
    g_chunks.push_back(size);
}

// Takes g_lock itself and must not be called with it held, since std::mutex is not recursive.
std::size_t count_of(const std::vector<Bytes>& v) {
    std::lock_guard guard(g_lock);
    return v.size();
}

// Joins a listening and a connecting session over loopback. Only the server gets a pipe; the
// client starts with default parameters.
struct MediaRoutes : ::testing::Test {
    std::unique_ptr<transport::ListeningSession> server =
        std::make_unique<transport::ListeningSession>();
    std::unique_ptr<transport::ConnectingSession> client =
        std::make_unique<transport::ConnectingSession>();
    int server_pipe[2] = {-1, -1};
    std::uint16_t port = closed_port();

    void SetUp() override {
        ASSERT_EQ(::pipe(server_pipe), 0);
        transport::ListenParams lp;
        lp.pipe = server_pipe[1];
        lp.address = "127.0.0.1";
        lp.port = port;
        ASSERT_EQ(server->start(lp), 1);
        ASSERT_EQ(server->accept(), 1);
        ASSERT_EQ(client->start({}), 1);
        ASSERT_EQ(client->connect("127.0.0.1", port), 1);
        ASSERT_TRUE(read_pipe_frame(server_pipe[0])); // the accept notice
        // A return of 1 from connect() does not yet mean that the connection is up, so this polls
        // for about a second (200 times 5 ms).
        for (int i = 0; i < 200 && !client->is_connected(); ++i) ::usleep(5000);
        ASSERT_TRUE(client->is_connected());
    }
    void TearDown() override {
        // The handlers are set by free functions, not on a session, so they are cleared here or
        // the next test would start with them.
        transport::set_media_handlers(nullptr, nullptr);
        transport::set_video_chunk_accounting(nullptr);
        client->disconnect();
        client->end();
        server->end();
        ::close(server_pipe[0]);
        ::close(server_pipe[1]);
    }
};

// The counters are running totals, hence the differences. 12000 bytes travel as two chunks, 9500
// and 2500, and count as two wave frames; the 100 bytes of video count as one.
TEST_F(MediaRoutes, WithoutHandlersMediaIsCountedAndDropped) {
    auto before = transport::dropped_media();
    std::string message(12000, 'a');
    ASSERT_EQ(client->send_wave(message.data(), 12000), 1);
    ASSERT_EQ(client->send_mpeg(message.data(), 100), 1);
    // Sent last as a marker: it follows the media on the same connection, so once it is the first
    // frame out of the pipe, the media before it has been dealt with.
    ASSERT_EQ(client->send(std::string("OGG 0009x").data(), 9), 1);
    auto f = read_pipe_frame(server_pipe[0]);
    ASSERT_TRUE(f);
    EXPECT_EQ(text(*f), "OGG 0009x"); // media never reached the pipe
    auto after = transport::dropped_media();
    EXPECT_EQ(after.wave - before.wave, 2u);
    EXPECT_EQ(after.mpeg - before.mpeg, 1u);
}

TEST_F(MediaRoutes, HandlersGetEveryChunkFrameAndVideoChunksAreAccounted) {
    {
        std::lock_guard guard(g_lock);
        g_wave.clear();
        g_mpeg.clear();
        g_chunks.clear();
    }
    transport::set_media_handlers(on_wave, on_mpeg);
    transport::set_video_chunk_accounting(on_chunk);
    // Chunks hold at most 9500 bytes and each frame adds 44. The audio gives 9500 + 100, frames of
    // 9544 and 144; the video gives 9500 + 9500 + 500, the last frame being 544.
    std::string audio(9600, 'w'), video(19500, 'v');
    ASSERT_EQ(client->send_wave(audio.data(), 9600), 1);
    ASSERT_EQ(client->send_mpeg(video.data(), 19500), 1);
    for (int i = 0; i < 400 && (count_of(g_wave) < 2 || count_of(g_mpeg) < 3); ++i) ::usleep(5000);
    std::lock_guard guard(g_lock);
    ASSERT_EQ(g_wave.size(), 2u);
    ASSERT_EQ(g_mpeg.size(), 3u);
    EXPECT_EQ(g_wave[0].size(), 9544u);
    EXPECT_EQ(g_wave[1].size(), 144u);
    EXPECT_EQ(g_mpeg[2].size(), 544u);
    // A frame starts with a four-letter tag and its total length in four digits.
    EXPECT_EQ(text(Bytes(g_mpeg[0].begin(), g_mpeg[0].begin() + 8)), "MPEG9544");
    // Audio chunks are not video: only the three picture chunks count.
    EXPECT_EQ(g_chunks, (std::vector<std::uint32_t>{9500, 9500, 500}));
}

// The same session is started twice with the same intervals, with end() between. Only keep_alive
// differs, so the raise from 200 and 0 to 1000 must come from it.
TEST_F(MediaRoutes, KeepAliveIntervalsAreRaisedOnlyWithKeepAliveOn) {
    transport::ListeningSession other;
    transport::ListenParams lp;
    lp.address = "127.0.0.1";
    lp.port = closed_port();
    lp.first_interval = 200;
    lp.answer_interval = 0;
    ASSERT_EQ(other.start(lp), 1);
    EXPECT_EQ(other.first_interval(), 200u);
    EXPECT_EQ(other.answer_interval(), 0u);
    other.end();
    lp.keep_alive = true;
    ASSERT_EQ(other.start(lp), 1);
    EXPECT_EQ(other.first_interval(), 1000u);
    EXPECT_EQ(other.answer_interval(), 1000u);
    other.end();
}

} // namespace

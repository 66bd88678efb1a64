// Sound through the whole engine in one process: captured from the virtual
// device, sent by the connecting session, received by the listening
// session, played into a WAV file.
#include "audio/sonorel_audio.h"

#include "tests/support/loopback.h"

#include <fstream>
#include <gtest/gtest.h>
#include <thread>
#include <unistd.h>

using namespace test_support;
using namespace std::chrono_literals;

namespace {

Bytes read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// The sound bytes of a WAVE file written by this system (44-byte header).
Bytes wave_data(const std::string& path) {
    Bytes all = read_file(path);
    return all.size() > 44 ? Bytes(all.begin() + 44, all.end()) : Bytes{};
}

struct CallLoopback : ::testing::Test {
    CurrentDirectory here;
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
    }
    void TearDown() override {
        Cli_Wsock_DisConnect();
        Cli_Wsock_End();
        Srv_Wsock_End();
        for (int fd : {server_pipe.read_end, server_pipe.write_end, client_pipe.read_end,
                       client_pipe.write_end})
            ::close(fd);
    }

    void run_call(const Audio_Format& format, int milliseconds) {
        std::string recording = here.path() + "/call.wav";
        Audio_Stream_Params play{format, 0, 1, 0, ""};
        Audio_Stream_Params capture{format, 1, 10, 0, recording.c_str()};
        Audio_Device_Format device{};
        ASSERT_EQ(Recv_Init_Wsock(), 1);
        ASSERT_EQ(Recv_Set_Form_Wsock(&format), 1);
        ASSERT_EQ(Audio_Ot_Thread_Start(&play, &device), 1);
        ASSERT_EQ(Send_Init_Wsock(0), 1);
        ASSERT_EQ(Audio_In_Thread_Start(&capture, &device), 1);
        ASSERT_EQ(Send_Audio_Start(), 1);
        ASSERT_EQ(Audio_In_Start(), 1);
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
        Send_Audio_Stop();
        Audio_In_Stop();
        Audio_In_Thread_End();
        Send_Close_Wsock();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        Recv_Close_Wsock();
        Audio_Ot_Thread_End();
    }
};

TEST_F(CallLoopback, PcmArrivesSampleForSample) {
    std::string out = here.path() + "/played.wav";
    ASSERT_EQ(Com_Sound_Device(("virtual:in=tone:440,out=" + out).c_str()), 1);
    Audio_Format format{1, 1, 0, 200, 0, 5};
    run_call(format, 2000);
    Bytes sent = wave_data(here.path() + "/callr01.wav");
    Bytes played = wave_data(out);
    ASSERT_GT(sent.size(), 30000u);
    ASSERT_GT(played.size(), 20000u);
    // Every played byte is a captured byte, in order, from some block on.
    auto at = std::search(sent.begin(), sent.end(), played.begin(), played.begin() + 4000);
    ASSERT_NE(at, sent.end());
    std::size_t offset = static_cast<std::size_t>(at - sent.begin());
    ASSERT_LE(offset + played.size(), sent.size());
    EXPECT_TRUE(std::equal(played.begin(), played.end(), sent.begin() + offset));
    Com_Sound_Device("virtual");
}

// A ring's beep that still holds the output when the call's playback
// starts is cut short: the output file then holds the call's sound, not
// the beep (the virtual device serves one stream at a time).
TEST_F(CallLoopback, PlaybackStartCutsABeepStillPlaying) {
    const std::string out = here.path() + "/played.wav";
    ASSERT_EQ(Com_Sound_Device(("virtual:in=tone:440,out=" + out).c_str()), 1);
    ASSERT_EQ(Audio_Beep(1), 1);
    // The beep's stream creates the file when it opens.
    const auto until = std::chrono::steady_clock::now() + 5s;
    while (::access(out.c_str(), F_OK) != 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(1ms);
    ASSERT_EQ(::access(out.c_str(), F_OK), 0);
    run_call(Audio_Format{1, 1, 0, 200, 0, 5}, 1000);
    // A second of 16-bit mono at 11025 Hz; the beep alone is 2205 samples.
    EXPECT_GT(wave_data(out).size(), 10000u);
    Com_Sound_Device("virtual");
}

// The export plays the two known kinds only; the engine's beeper is ended by
// the unload hook when the test program exits.
TEST(AudioBeep, KnownKindsPlayOthersAreRefused) {
    CurrentDirectory here;
    const std::string out = here.path() + "/beep.wav";
    ASSERT_EQ(Com_Sound_Device(("virtual:out=" + out).c_str()), 1);
    const struct {
        std::uint32_t kind;
        int result;
        std::size_t samples; // recorded by the beep: 16-bit mono at 11025 Hz
    } cases[] = {{2, 0, 0}, {0, 1, 1323}, {7, 0, 0}, {1, 1, 2205}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        ::unlink(out.c_str());
        EXPECT_EQ(Audio_Beep(c.kind), c.result);
        if (c.samples == 0) continue;
        // The file is written when the device gives the buffer back.
        const auto until = std::chrono::steady_clock::now() + 5s;
        while (read_file(out).size() < 44 + 2 * c.samples &&
               std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(5ms);
        EXPECT_EQ(wave_data(out).size(), 2 * c.samples);
    }
    Com_Sound_Device("virtual");
}

} // namespace

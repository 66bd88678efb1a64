// A connecting and a listening session of one process talking to each other.
#include "session_fixture.h"

using namespace session_test;

namespace {

// SetUp starts both sessions but places no call, so a test can run call() several times on the
// same two sessions.
struct SessionPair : ::testing::Test {
    NotificationPipe server_pipe{4096};
    NotificationPipe client_pipe{256};
    std::uint16_t port = closed_port();

    void SetUp() override {
        Srv_Wsock_Params sp = listen_params(server_pipe.write_end(), port);
        ASSERT_EQ(Srv_Wsock_Start(&sp), 1);
        Cli_Wsock_Params cp = connect_params(client_pipe.write_end());
        ASSERT_EQ(Cli_Wsock_Start(&cp), 1);
    }
    // Accept is requested anew for each call and before the connect. All three notices are read
    // off, which leaves both pipes empty for the test that follows.
    void call() {
        ASSERT_EQ(Srv_Wsock_Accept(), 1);
        ASSERT_EQ(Cli_Wsock_Connect(nullptr, 0, "127.0.0.1", port), 1);
        EXPECT_EQ(client_pipe.next_text(), "CNCT0010GO");
        EXPECT_EQ(client_pipe.next_text(), "CNCT0010OK");
        std::string notice = server_pipe.next_text();
        ASSERT_EQ(notice.size(), 33u);
        EXPECT_EQ(notice.substr(0, 28), "CNCT0033127.0.0.1           ");
        EXPECT_GT(std::stoi(notice.substr(28)), 0);
        EXPECT_EQ(notice.substr(28).find_first_not_of("0123456789 "), std::string::npos);
    }
    void TearDown() override {
        Cli_Wsock_DisConnect();
        Cli_Wsock_End();
        Srv_Wsock_End();
    }
};

TEST_F(SessionPair, FramesPassBothWaysUnchanged) {
    call();
    // A mail line in CP932 ("テスト") and bytes that look like delimiters.
    Bytes mail = frame("MAIL", Bytes{0x83, 0x65, 0x83, 0x58, 0x83, 0x67, 0x0D, 0x0A});
    // The body contains 0x02, 0x03 and a zero byte, so it would arrive cut short if the receiver
    // looked for delimiters inside a frame or treated it as a C string.
    Bytes binary = frame("CNTL", Bytes{0x02, 0x03, 0x00, 0x02, 0xFF});
    for (const Bytes& f : {mail, binary}) {
        const char* data = reinterpret_cast<const char*>(f.data());
        auto length = static_cast<int32_t>(f.size());
        ASSERT_EQ(Cli_Wsock_Send(data, length), 1);
        EXPECT_EQ(server_pipe.next(), f);
        ASSERT_EQ(Srv_Wsock_Send(data, length), 1);
        EXPECT_EQ(client_pipe.next(), f);
    }
}

// The notices are not symmetrical: when the client disconnects only the server's pipe gets
// "DISC0008", but when the server does, both pipes get it.
TEST_F(SessionPair, EachSideEndsTheCallInTurn) {
    call();
    ASSERT_EQ(Cli_Wsock_DisConnect(), 1);
    EXPECT_EQ(server_pipe.next_text(), "DISC0008");
    EXPECT_TRUE(pipe_stays_empty(client_pipe.read_end(), 200ms));

    call();
    ASSERT_EQ(Srv_Wsock_DisConnect(), 1);
    EXPECT_EQ(server_pipe.next_text(), "DISC0008");
    EXPECT_EQ(client_pipe.next_text(), "DISC0008");

    // Placed again, as the calling phone redials after a "DISC".
    call();
    ASSERT_EQ(Srv_Wsock_Send("OGG 0009z", 9), 1);
    EXPECT_EQ(client_pipe.next_text(), "OGG 0009z");
}

} // namespace

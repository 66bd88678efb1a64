// Keep-alive timing and connection retries, measured on real clocks.
#include "session_fixture.h"

#include <atomic>
#include <thread>

using namespace session_test;

namespace {

// A frame as text with the steady-clock time, in milliseconds, at which it was read.
struct Arrival {
    std::string frame;
    std::int64_t at;
};

// Collects the keep-alive frames a silent peer receives until the session
// closes the connection.
std::vector<Arrival> keep_alive_until_closed(WirePeer& peer, std::int64_t* closed_at) {
    // The loop ends on the first read that yields no frame. Eight seconds of silence end it as
    // well as a close does, so the callers' upper limit on closed_at is what rules out a
    // connection that was never cut.
    std::vector<Arrival> seen;
    while (auto f = peer.read_frame(8000ms)) seen.push_back({text(*f), now_ms()});
    *closed_at = now_ms();
    return seen;
}

// Expects an answer interval of 1000 ms. With the first frame at 1000 the others come at 2000,
// 3000 and 4000, and the cut at 5000: four intervals after the first frame, within the 3800 to
// 5500 allowed.
void expect_cut_after_four_answer_intervals(const std::vector<Arrival>& seen,
                                            std::int64_t connected_at, std::int64_t closed_at,
                                            const std::string& tag) {
    ASSERT_EQ(seen.size(), 4u);
    // The counter starts at 0001 for a new connection, and "0016" is the length of the whole
    // frame: tag, length, sender and counter, four characters each.
    for (std::size_t i = 0; i < seen.size(); ++i)
        EXPECT_EQ(seen[i].frame, "HELS0016" + tag + "000" + std::to_string(i + 1));
    // First interval, then one answer interval per retry, each at least 1000 ms.
    EXPECT_GE(seen[0].at - connected_at, 900);
    // The limits leave slack around 1000 ms for thread scheduling: a little below because both
    // ends are timed on the reading side, more above for a late wake-up.
    for (std::size_t i = 1; i < seen.size(); ++i) {
        EXPECT_GE(seen[i].at - seen[i - 1].at, 900);
        EXPECT_LE(seen[i].at - seen[i - 1].at, 1600);
    }
    EXPECT_GE(closed_at - seen[0].at, 3800);
    EXPECT_LE(closed_at - seen[0].at, 5500);
}

TEST(SlowListening, SilentPeerIsCutFourAnswerIntervalsAfterFirstHels) {
    NotificationPipe pipe;
    std::uint16_t port = closed_port();
    // Intervals below 1000 ms are raised to 1000 when keep-alive is on.
    Srv_Wsock_Params p = listen_params(pipe.write_end(), port, true, 200, 0);
    ASSERT_EQ(Srv_Wsock_Start(&p), 1);
    WirePeer peer = WirePeer::connect_to(port);
    ASSERT_EQ(Srv_Wsock_Accept(), 1);
    // Takes the accept notice off the pipe, so that the next text read is the one about the cut.
    pipe.next();
    std::int64_t connected_at = now_ms(), closed_at = 0;
    auto seen = keep_alive_until_closed(peer, &closed_at);
    expect_cut_after_four_answer_intervals(seen, connected_at, closed_at, "HSRV");
    EXPECT_EQ(pipe.next_text(), "DISC0008");
    Srv_Wsock_End();
}

// The two intervals differ so that the waits can be told apart. Counted from the connect, 0001
// comes at about 2000 ms and 0002 at 3000; the echo of 0002 then moves 0003 to about 5000.
TEST(SlowListening, LateAnswerRestartsTheCycle) {
    NotificationPipe pipe;
    std::uint16_t port = closed_port();
    Srv_Wsock_Params p = listen_params(pipe.write_end(), port, true, 2000, 1000);
    ASSERT_EQ(Srv_Wsock_Start(&p), 1);
    WirePeer peer = WirePeer::connect_to(port);
    ASSERT_EQ(Srv_Wsock_Accept(), 1);
    pipe.next();

    // Leaving this one unanswered puts the session into its retry cycle, where the shorter answer
    // interval applies.
    auto first = peer.read_frame(4000ms); // left unanswered
    ASSERT_TRUE(first);
    auto retry = peer.read_frame(3000ms);
    ASSERT_TRUE(retry);
    EXPECT_EQ(text(*retry), "HELS0016HSRV0002");
    std::int64_t answered_at = now_ms();
    // The answer to a keep-alive is the same frame sent back unchanged.
    ASSERT_TRUE(peer.send_frame(*retry));
    // After the echo the next one waits the first interval again.
    auto next = peer.read_frame(4000ms);
    ASSERT_TRUE(next);
    EXPECT_EQ(text(*next), "HELS0016HSRV0003");
    // 1800 lies between the answer interval of 1000 and the first interval of 2000, so a session
    // still in its retry cycle would fail here.
    EXPECT_GE(now_ms() - answered_at, 1800);
    // Answering from now on keeps the connection up past the point where the
    // unanswered cycle would have cut it.
    ASSERT_TRUE(peer.send_frame(*next));
    // The counter runs on after an answer instead of returning to 0001. This frame is due at about
    // 7000 ms, while an unanswered cycle would have ended at 6000, four answer intervals after the
    // first frame.
    auto later = peer.read_frame(4000ms);
    ASSERT_TRUE(later);
    EXPECT_EQ(text(*later), "HELS0016HSRV0004");
    EXPECT_TRUE(pipe_stays_empty(pipe.read_end(), 100ms));
    Srv_Wsock_End();
}

// The same timing seen from the connecting side, whose frames carry "HCLI". The peer is a plain
// socket that takes the connection and never answers.
TEST(SlowConnecting, SilentPeerIsCutFourAnswerIntervalsAfterFirstHels) {
    NotificationPipe pipe(256);
    Listener listener;
    Cli_Wsock_Params p = connect_params(pipe.write_end(), true, 1000, 1000);
    ASSERT_EQ(Cli_Wsock_Start(&p), 1);
    ASSERT_EQ(Cli_Wsock_Connect(nullptr, 0, "127.0.0.1", listener.port()), 1);
    WirePeer peer(listener.accept_one());
    EXPECT_EQ(pipe.next_text(), "CNCT0010GO");
    EXPECT_EQ(pipe.next_text(), "CNCT0010OK");
    std::int64_t connected_at = now_ms(), closed_at = 0;
    auto seen = keep_alive_until_closed(peer, &closed_at);
    expect_cut_after_four_answer_intervals(seen, connected_at, closed_at, "HCLI");
    EXPECT_EQ(pipe.next_text(), "DISC0008");
    Cli_Wsock_End();
}

TEST(SlowConnecting, ClosedPortGivesGoAndNgEveryTwoSecondsUntilDisconnect) {
    NotificationPipe pipe(256);
    Cli_Wsock_Params p = connect_params(pipe.write_end());
    ASSERT_EQ(Cli_Wsock_Start(&p), 1);
    ASSERT_EQ(Cli_Wsock_Connect(nullptr, 0, "127.0.0.1", closed_port()), 1);
    // One entry for each attempt, taken when its "GO" is read. The differences therefore cover a
    // whole round, the failed attempt as well as the wait after it.
    std::vector<std::int64_t> go_times;
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(pipe.next_text(4000ms), "CNCT0010GO");
        go_times.push_back(now_ms());
        EXPECT_EQ(pipe.next_text(4000ms), "CNCT0010NG");
    }
    for (std::size_t i = 1; i < go_times.size(); ++i) {
        EXPECT_GE(go_times[i] - go_times[i - 1], 1900);
        EXPECT_LE(go_times[i] - go_times[i - 1], 2600);
    }
    // The silence is watched for 3000 ms, longer than the two seconds between attempts, so a retry
    // that outlived the disconnect would show up.
    ASSERT_EQ(Cli_Wsock_DisConnect(), 1);
    EXPECT_TRUE(pipe_stays_empty(pipe.read_end(), 3000ms));
    // A later connect starts the attempts again.
    Listener listener;
    // The session is not started again: a disconnect ends the attempts but leaves the session
    // ready for another connect.
    ASSERT_EQ(Cli_Wsock_Connect(nullptr, 0, "127.0.0.1", listener.port()), 1);
    EXPECT_EQ(pipe.next_text(), "CNCT0010GO");
    EXPECT_EQ(pipe.next_text(), "CNCT0010OK");
    Cli_Wsock_DisConnect();
    Cli_Wsock_End();
}

TEST(SlowConnecting, AttemptsSucceedOnceThePeerListens) {
    NotificationPipe pipe(256);
    std::uint16_t port = closed_port();
    Cli_Wsock_Params p = connect_params(pipe.write_end());
    ASSERT_EQ(Cli_Wsock_Start(&p), 1);
    ASSERT_EQ(Cli_Wsock_Connect(nullptr, 0, "127.0.0.1", port), 1);
    EXPECT_EQ(pipe.next_text(), "CNCT0010GO");
    // The server may start only after this "NG" has been read; started earlier, it could let the
    // first attempt succeed.
    EXPECT_EQ(pipe.next_text(), "CNCT0010NG");
    NotificationPipe server_pipe;
    Srv_Wsock_Params sp = listen_params(server_pipe.write_end(), port);
    ASSERT_EQ(Srv_Wsock_Start(&sp), 1);
    ASSERT_EQ(Srv_Wsock_Accept(), 1);
    // The next attempt comes up to two seconds later, which the 4000 ms limit covers.
    EXPECT_EQ(pipe.next_text(4000ms), "CNCT0010GO");
    EXPECT_EQ(pipe.next_text(4000ms), "CNCT0010OK");
    EXPECT_EQ(server_pipe.next_text().substr(0, 8), "CNCT0033");
    Cli_Wsock_DisConnect();
    EXPECT_EQ(server_pipe.next_text(), "DISC0008");
    Cli_Wsock_End();
    Srv_Wsock_End();
}

} // namespace

namespace {

TEST(SlowListening, KeepAliveCutsAPeerThatStopsReadingWhileASenderWaits) {
    NotificationPipe pipe;
    std::uint16_t port = closed_port();
    Srv_Wsock_Params p = listen_params(pipe.write_end(), port, true, 1000, 1000);
    ASSERT_EQ(Srv_Wsock_Start(&p), 1);
    WirePeer peer = WirePeer::connect_to(port); // never reads
    ASSERT_EQ(Srv_Wsock_Accept(), 1);
    pipe.next();
    // Keeps -1 if no send ever fails; otherwise holds the index of the send that did.
    std::atomic<int> failed_at{-1};
    std::thread sender([&] {
        // 8 characters of header and 9991 of body make 9999, the length that the header states and
        // the most that four digits can hold.
        std::string f = "OGG 9999" + std::string(9991, 's');
        // The count only bounds the loop. Nobody reads at the other end, so a send is expected to
        // block once the buffers are full and to return 0 when the connection is cut.
        for (int i = 0; i < 100000; ++i) {
            if (Srv_Wsock_Send(f.data(), 9999) == 0) {
                failed_at = i;
                return;
            }
        }
    });
    // The sender fills the socket buffers and waits; the keep-alive cannot
    // send and gives up on the peer all the same.
    EXPECT_EQ(pipe.next_text(15000ms), "DISC0008");
    // Joined before the check, so that failed_at is final; it also shows that the blocked send
    // came back.
    sender.join();
    // Above 0 means that at least one send went through before the failure. The initial -1 and a
    // failure of the very first send both fail here.
    EXPECT_GT(failed_at.load(), 0);
    Srv_Wsock_End();
}

} // namespace

namespace {

TEST(SlowPair, KeepAliveRunsBothWaysAndIsLogged) {
    CurrentDirectory here;
    // Switched before either session starts and back after both have ended, because the records
    // sought below reach from "CONNECT OK" to the end of the server's thread.
    Com_Log_Switch(1, 2);

    NotificationPipe server_pipe, client_pipe(256);
    std::uint16_t port = closed_port();
    Srv_Wsock_Params sp = listen_params(server_pipe.write_end(), port, true, 1000, 1000);
    Cli_Wsock_Params cp = connect_params(client_pipe.write_end(), true, 1000, 1000);
    ASSERT_EQ(Srv_Wsock_Start(&sp), 1);
    ASSERT_EQ(Cli_Wsock_Start(&cp), 1);
    ASSERT_EQ(Srv_Wsock_Accept(), 1);
    ASSERT_EQ(Cli_Wsock_Connect(nullptr, 0, "127.0.0.1", port), 1);
    EXPECT_EQ(client_pipe.next_text(), "CNCT0010GO");
    EXPECT_EQ(client_pipe.next_text(), "CNCT0010OK");
    server_pipe.next();
    // Several keep-alive cycles pass with both sides answering.
    EXPECT_TRUE(pipe_stays_empty(server_pipe.read_end(), 6500ms));
    // The client's pipe has been filling unread during the 6500 ms spent on the server's, so a
    // short look is enough to find a stray notice.
    EXPECT_TRUE(pipe_stays_empty(client_pipe.read_end(), 10ms));
    Cli_Wsock_DisConnect();
    Cli_Wsock_End();
    Srv_Wsock_End();
    Com_Log_Switch(0, 0);

    FILE* f = std::fopen("RUVELIN.LOG", "rb");
    ASSERT_NE(f, nullptr);
    std::string log;
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, f)) log.append(buffer, n);
    std::fclose(f);
    // Each record may stand anywhere in the log; order is not checked. The frames numbered 0003
    // would be sent to a silent peer too, so it is the 応答送信 records and the quiet pipes that show
    // both sides answering.
    for (const char* record :
         {"[RUVELIN:Srv_Hels_Thread] HELS送信", "[RUVELIN:Cli_Hels_Thread] HELS送信",
          "[RUVELIN:Srv_Thread] HELS 受信", "[RUVELIN:Cli_Thread] HELSE 受信",
          "[RUVELIN:Srv_Thread] HELS 応答送信", "[RUVELIN:Cli_Thread] HELS 応答送信",
          "HELS0016HSRV0003", "HELS0016HCLI0003", "[RUVELIN:Cli_Thread] CONNECT OK",
          "[RUVELIN:Srv_Wsock_End] Srv_Thread 終了"}) {
        EXPECT_NE(log.find(record), std::string::npos) << record;
    }
    EXPECT_EQ(log.find("HELS OVER"), std::string::npos);
}

} // namespace

// The tester's answer limits: each one waited out against a phone that
// stays silent.
#include "tester/core/tests/tester_testing.h"

namespace {

using namespace tester_testing;
using test_support::control_ack;
using test_support::control_command;
using test_support::text;

// Phones that fall silent at a chosen point make the tester's limits run out: a connect step ends
// the call, a format change only sets its lamp blinking. Each limit is bracketed by two waits, so
// 10 s is watched for 7 s and then 6 s more. A close in the first wait's last 200 ms still reads
// there as a timeout, which the elapsed-time check catches. The cases share one tester, so each
// must reach idle before the next call.
TEST_F(TesterWire, AnUnansweredStepEndsTheCallAfterItsLimit) {
    const struct {
        const char* silent;
        std::chrono::seconds limit;
    } cases[] = {{"UDP ", 10s}, {"STRT", 10s}, {"RING", 60s}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.silent);
        test_support::Listener phone;
        ASSERT_TRUE(tester.call("127.0.0.1", phone.port()));
        WirePeer p(phone.accept_one());
        for (const char* sub : {"UDP ", "WFMT", "RING", "STRT"}) {
            ASSERT_EQ(text_of(next(p)).substr(8, 4), sub);
            if (std::string(sub) == c.silent) break;
            p.send_frame(control_ack(sub));
        }
        // The limit runs from the tester's send, a moment before this
        // thread reads the frame: 3 s of margin each way.
        const auto silent_since = std::chrono::steady_clock::now();
        EXPECT_FALSE(closed_within(p, c.limit - 3s));
        EXPECT_TRUE(closed_within(p, 6s));
        EXPECT_GE(std::chrono::steady_clock::now() - silent_since, c.limit - 3s);
        EXPECT_TRUE(view.wait_line(Line::idle));
    }
}

TEST_F(TesterWire, AnUnansweredCallBackEndsTheListeningAfterTenSeconds) {
    const std::uint16_t port = listen();
    WirePeer p = WirePeer::connect_to(port);
    for (const char* sub : {"UDP ", "WFMT", "RING", "STRT"}) {
        p.send_frame(control_command(sub));
        // Twelve characters cover the header and the subcommand; what follows them in the answer
        // is not compared.
        ASSERT_EQ(text_of(next(p)).substr(0, 12), std::string("ACK 0044") + sub);
    }
    // Reading this frame without answering it leaves the tester's own step open.
    ASSERT_EQ(text_of(next(p)).substr(8, 4), "WFMT");
    EXPECT_FALSE(closed_within(p, 7s));
    EXPECT_TRUE(closed_within(p, 6s));
    EXPECT_TRUE(view.wait_line(Line::idle));
}

TEST_F(TesterWire, AnUnansweredChangeCountsAsRefusedAndTheCallStays) {
    test_support::Listener phone;
    WirePeer p = called_phone(phone);
    tester.change_format();
    ASSERT_EQ(text_of(next(p)).substr(8, 4), "CHNG");
    // Nothing reads the connection during these waits, so keep-alive frames stay unanswered until
    // the last next().
    EXPECT_FALSE(view.wait_for([&] { return view.change_lamp == Lamp::blinking; }, 7s));
    EXPECT_TRUE(view.wait_for([&] { return view.change_lamp == Lamp::blinking; }, 6s));
    EXPECT_EQ(tester.line(), Line::in_call);
    // A new "CHNG" on the wire shows that the expired change no longer blocks another.
    tester.change_format();
    EXPECT_EQ(text_of(next(p)).substr(8, 4), "CHNG");
}

} // namespace

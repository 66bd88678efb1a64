// Call control and echo of the tester against scripted phones.
#include "tester/core/tests/tester_testing.h"

#include "transport/log_writer.h"

#include <fstream>
#include <future>
#include <sstream>
#include <thread>

namespace {

using namespace tester_testing;
using test_support::bytes;
using test_support::control_ack;
using test_support::control_command;
using test_support::text;

Bytes chunk(const std::string& command, const std::string& data) {
    // A one-chunk media or text frame: the command, its length and a body.
    return test_support::frame(command, data);
}

TEST_F(TesterWire, CallingSendsTheSequenceWithTheDialledTargetAndTheAnnouncedFormat) {
    tester.set_announced({0, 1, 1, 730, 0, 9});
    test_support::Listener phone;
    ASSERT_TRUE(tester.call("127.0.0.1", phone.port()));
    WirePeer p(phone.accept_one());
    EXPECT_EQ(text_of(next(p)),
              text(control_command("UDP ", "127.0.0.1," + std::to_string(phone.port()) + ",1")));
    p.send_frame(control_ack("UDP "));
    // The six numbers go out at fixed widths, four digits for the time and the last one and two
    // for the others: 730 becomes "0730" and 9 becomes "0009".
    EXPECT_EQ(text_of(next(p)), text(control_command("WFMT", "00,01,01,0730,00,0009")));
    p.send_frame(control_ack("WFMT"));
    EXPECT_EQ(text_of(next(p)), text(control_command("RING")));
    p.send_frame(control_ack("RING"));
    EXPECT_EQ(text_of(next(p)), text(control_command("STRT")));
    p.send_frame(control_ack("STRT"));
    ASSERT_TRUE(view.wait_line(Line::in_call));
    for (const char* t : {"接続開始", "UDP コマンド送信", "接続 ACK UDP OK 受信", "音声形式送信",
                          "接続 ACK WFMT OK 受信", "呼出しコマンド送信", "接続 ACK RINGT OK 受信",
                          "音声送信開始要求送信", "接続 ACK STRT OK 受信"})
        EXPECT_TRUE(view.logged(t)) << t;
    std::lock_guard guard(view.lock);
    EXPECT_EQ(view.buttons, std::make_pair(false, true));
    EXPECT_EQ(view.receive_lamp, std::optional<bool>(true));
}

// Runs one call per step on the same tester, refusing a different step each time. The tester must
// close the connection, log which answer was NG and be idle again, since the next round makes its
// call on that line.
TEST_F(TesterWire, ARefusedStepEndsTheCall) {
    const struct {
        const char* refused;
        const char* text;
    } cases[] = {
        {"UDP ", "接続 ACK UDP NG 受信"},
        {"WFMT", "接続 ACK WFMT NG 受信"},
        {"RING", "接続 ACK RING NG 受信"},
        {"STRT", "接続 ACK STRT NG 受信"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.refused);
        test_support::Listener phone;
        ASSERT_TRUE(tester.call("127.0.0.1", phone.port()));
        WirePeer p(phone.accept_one());
        for (const char* sub : {"UDP ", "WFMT", "RING", "STRT"}) {
            // The frame text is a four-letter kind, a four-digit length and then a four-letter
            // command, so the command starts at position 8: in "CNTL0012STRT" that is "STRT". "UDP
            // " is padded with a blank to fill its four letters.
            ASSERT_EQ(text_of(next(p)).substr(8, 4), sub);
            const bool refuse = std::string(sub) == c.refused;
            p.send_frame(control_ack(sub, !refuse));
            if (refuse) break;
        }
        EXPECT_TRUE(p.closed_within(5s));
        EXPECT_TRUE(view.wait_line(Line::idle));
        EXPECT_TRUE(view.logged(c.text));
    }
}

// The "RING" answer arrives while the tester waits for the one to "UDP ". It must neither end the
// call nor count for the current step; the right answer that follows then brings on "WFMT".
TEST_F(TesterWire, AnAnswerToAnotherStepLeavesTheStepWaiting) {
    test_support::Listener phone;
    ASSERT_TRUE(tester.call("127.0.0.1", phone.port()));
    WirePeer p(phone.accept_one());
    ASSERT_EQ(text_of(next(p)).substr(8, 4), "UDP ");
    p.send_frame(control_ack("RING"));
    p.send_frame(control_ack("UDP "));
    EXPECT_EQ(text_of(next(p)).substr(8, 4), "WFMT");
}

TEST_F(TesterWire, TheCalledPhonesAudioComesBackOnlyWhileItsStartStands) {
    test_support::Listener phone;
    WirePeer p = called_phone(phone);
    const Bytes wave = chunk("WAVE", "MP3 AUDIO one audio chunk");
    p.send_frame(wave);
    EXPECT_EQ(next(p), wave);
    p.send_frame(control_command("STOP"));
    EXPECT_EQ(text_of(next(p)), text(control_ack("STOP")));
    p.send_frame(chunk("WAVE", "MP3 AUDIO dropped"));
    const Bytes chat = chunk("OGG ", "こんにちは");
    p.send_frame(chat);
    // The chat comes back first: the audio after "STOP" was not sent back.
    EXPECT_EQ(next(p), chat);
    EXPECT_TRUE(view.logged("音声送信停止要求受信 "));
    EXPECT_TRUE(view.logged("CHAT を受信"));
}

TEST_F(TesterWire, PicturesMailAndChatComeBackWholeAndServerNoticesDoNot) {
    test_support::Listener phone;
    WirePeer p = called_phone(phone);
    const Bytes mail = chunk("MAIL", std::string(3000, 'm'));
    const Bytes picture = chunk("MPEG", "MPG VIDEO " + std::string(9000, 'p'));
    // Goes ahead of the two others, so an echo of it would be read in place of the mail and fail
    // the first comparison.
    p.send_frame(chunk("OGGH", "notice"));
    for (const Bytes& f : {mail, picture}) {
        p.send_frame(f);
        EXPECT_EQ(next(p), f);
    }
    EXPECT_TRUE(view.logged("メールを受信"));
}

TEST_F(TesterWire, ThePhonesFormatIsCheckedAgainstTheAnnouncedOne) {
    test_support::Listener phone;
    WirePeer p = called_phone(phone);
    {
        std::lock_guard guard(view.lock);
        ASSERT_TRUE(view.check);
        EXPECT_TRUE(view.check->equal);
    }
    p.send_frame(control_command("CHNG", "00,01,02,0500,01,0007"));
    EXPECT_EQ(text_of(next(p)), text(control_ack("CHNG")));
    ASSERT_TRUE(view.wait_for([&] { return view.check && !view.check->equal; }));
    std::lock_guard guard(view.lock);
    // Against the announced 1,1,0,500,1,5 the phone's 0,1,2,500,1,7 differs in the first, third
    // and sixth number: 0 for 1, 2 for 0 and 7 for 5. The other three match and stay false.
    EXPECT_EQ(view.check->differs, (std::array<bool, 6>{true, false, true, false, false, true}));
    EXPECT_EQ(view.peer, (tester::FormatNumbers{0, 1, 2, 500, 1, 7}));
}

TEST_F(TesterWire, SyncTakesThePeerFormatAndTheChangeCarriesIt) {
    test_support::Listener phone;
    WirePeer p = called_phone(phone);
    p.send_frame(control_command("CHNG", "00,00,01,0200,00,0003"));
    EXPECT_EQ(text_of(next(p)), text(control_ack("CHNG")));
    // sync_format takes the phone's numbers as the tester holds them at that moment, so the test
    // first waits for the new time of 200 to show in the view.
    ASSERT_TRUE(view.wait_for([&] { return view.peer && (*view.peer)[3] == 200; }));
    tester.sync_format();
    tester.change_format();
    tester.change_format(); // nothing while the first is under way
    EXPECT_EQ(text_of(next(p)), text(control_command("CHNG", "00,00,01,0200,00,0003")));
    EXPECT_TRUE(view.wait_for([&] { return view.change_lamp == Lamp::lit; }));
    // The change lamp follows the outcome: lit while the answer is awaited, blinking after a
    // refusal, off after an acceptance. A refusal also ends the change under way, so change_format
    // may send again.
    p.send_frame(control_ack("CHNG", false));
    EXPECT_TRUE(view.wait_for([&] { return view.change_lamp == Lamp::blinking; }));
    tester.change_format();
    EXPECT_EQ(text_of(next(p)).substr(8, 4), "CHNG");
    p.send_frame(control_ack("CHNG"));
    EXPECT_TRUE(view.wait_for([&] { return view.change_lamp == Lamp::off; }));
    EXPECT_TRUE(view.wait_logged("ACK CHNG OK 受信"));
}

TEST_F(TesterWire, TheOperatorStopsAndStartsThePhonesSending) {
    test_support::Listener phone;
    WirePeer p = called_phone(phone);
    tester.stop_sending();
    EXPECT_EQ(text_of(next(p)), text(control_command("STOP")));
    p.send_frame(control_ack("STOP"));
    // The lamp has three states: true while the phone's audio is started, false once it is
    // stopped, and no value after a hang-up. It is compared with a filled optional so that an
    // empty one does not pass for false.
    EXPECT_TRUE(view.wait_for([&] { return view.receive_lamp == std::optional<bool>(false); }));
    EXPECT_TRUE(view.logged("ACK  STOP OK 受信"));
    tester.start_sending();
    EXPECT_EQ(text_of(next(p)), text(control_command("STRT")));
    p.send_frame(control_ack("STRT"));
    EXPECT_TRUE(view.wait_for([&] { return view.receive_lamp == std::optional<bool>(true); }));
    std::lock_guard guard(view.lock);
    EXPECT_EQ(view.buttons, std::make_pair(false, true));
}

// Plays the calling phone: its four commands are acknowledged, then the roles turn and the tester
// sends its own "WFMT" and "STRT" on the same connection. The test waits for the call to be up
// after accepting both.
TEST_F(TesterWire, TheCallingPhoneIsAnsweredAsATesterAndCalledBack) {
    const std::uint16_t port = listen();
    WirePeer p = WirePeer::connect_to(port);
    p.send_frame(control_command("UDP ", "127.0.0.1," + std::to_string(port) + ",1"));
    const std::string udp = text_of(next(p));
    // An acknowledgement is 44 characters long, as its length field says. Here the 14 of "ACK
    // 0044UDP OK" are followed by the address in 20, nine characters and eleven blanks; position
    // 39 holds '9' and the last four are zero bytes, which need a string built with an explicit
    // count.
    ASSERT_EQ(udp.size(), 44u);
    EXPECT_EQ(udp.substr(0, 14), "ACK 0044UDP OK");
    EXPECT_EQ(udp.substr(14, 20), "127.0.0.1" + std::string(11, ' '));
    EXPECT_EQ(udp[39], '9');
    EXPECT_EQ(udp.substr(40), std::string(4, '\0'));
    p.send_frame(control_command("WFMT", "00,00,00,0100,00,0001"));
    EXPECT_EQ(text_of(next(p)), text(control_ack("WFMT")));
    p.send_frame(control_command("RING"));
    EXPECT_EQ(text_of(next(p)), text(control_ack("RING")));
    // Audio before the tester took the phone's "STRT" is not sent back: the
    // next frame is the answer to "STRT".
    p.send_frame(chunk("WAVE", "MP3 AUDIO too early"));
    p.send_frame(control_command("STRT"));
    EXPECT_EQ(text_of(next(p)), text(control_ack("STRT")));
    // The call back announces the tester's own format, not the 0,0,0,100,0,1 the phone sent; that
    // one is kept as the peer format and checked at the end.
    EXPECT_EQ(text_of(next(p)), text(control_command("WFMT", "01,01,00,0500,01,0005")));
    p.send_frame(control_ack("WFMT"));
    EXPECT_EQ(text_of(next(p)), text(control_command("STRT")));
    p.send_frame(control_ack("STRT"));
    ASSERT_TRUE(view.wait_line(Line::in_call));
    const Bytes wave = chunk("WAVE", "MP3 AUDIO in the call");
    p.send_frame(wave);
    EXPECT_EQ(next(p), wave);
    for (const char* t :
         {"受信待ち開始", "接続 CNTL UDP 受信 ", "接続 CNTL WFMT 受信 ", "接続 CNTL RING 受信 ",
          "接続 CNTL STRT 受信 ", "接続 ACK FMT OK 受信", "接続 ACK STRT OK 受信"})
        EXPECT_TRUE(view.logged(t)) << t;
    std::lock_guard guard(view.lock);
    EXPECT_EQ(view.peer, (tester::FormatNumbers{0, 0, 0, 100, 0, 1}));
}

TEST_F(TesterWire, ARefusedCallBackEndsTheListening) {
    for (const char* refused : {"WFMT", "STRT"}) {
        SCOPED_TRACE(refused);
        const std::uint16_t port = listen();
        WirePeer p = WirePeer::connect_to(port);
        for (const char* sub : {"UDP ", "WFMT", "RING", "STRT"}) {
            p.send_frame(control_command(sub));
            // The first twelve characters end just before the "OK" or "NG", so this checks which
            // command was answered and not the verdict.
            ASSERT_EQ(text_of(next(p)).substr(0, 12), std::string("ACK 0044") + sub);
        }
        for (const char* sub : {"WFMT", "STRT"}) {
            ASSERT_EQ(text_of(next(p)).substr(8, 4), sub);
            const bool refuse = std::string(sub) == refused;
            p.send_frame(control_ack(sub, !refuse));
            if (refuse) break;
        }
        EXPECT_TRUE(p.closed_within(5s));
        EXPECT_TRUE(view.wait_line(Line::idle));
    }
}

// Manual answering holds back the phone's commands, not the tester's own sequence: the four
// outgoing steps run through as usual. A held command gets its answer at the click, and the answer
// is the one set at that time.
TEST_F(TesterWire, ManualAnsweringHoldsTheCommandUntilItsBlinkingLampIsClicked) {
    tester.set_manual(true);
    tester.set_manual_answer(false);
    test_support::Listener phone;
    EXPECT_TRUE(tester.call("127.0.0.1", phone.port()));
    WirePeer p(phone.accept_one());
    for (const char* sub : {"UDP ", "WFMT", "RING", "STRT"}) {
        ASSERT_EQ(text_of(next(p)).substr(8, 4), sub);
        p.send_frame(control_ack(sub));
    }
    ASSERT_TRUE(view.wait_line(Line::in_call));
    // Taken before the send, so the time measured below covers the whole hold: no change may come
    // from the tester in the first 1900 ms.
    const auto sent = std::chrono::steady_clock::now();
    p.send_frame(control_command("CHNG", "00,01,00,0500,01,0005"));
    // Clicked before it blinks: nothing goes out.
    tester.click_command(PhoneCommand::chng);
    // When the lamp starts to blink the tester sends its own change.
    EXPECT_EQ(text_of(next(p)), text(control_command("CHNG", "01,01,00,0500,01,0005")));
    EXPECT_GE(std::chrono::steady_clock::now() - sent, 1900ms);
    // Index 2 of the lamps belongs to "CHNG"; index 0, used in a later test, to "STRT".
    ASSERT_TRUE(view.wait_for([&] { return view.commands[2] == Lamp::blinking; }));
    {
        std::lock_guard guard(view.lock);
        EXPECT_EQ(view.peer, (tester::FormatNumbers{0, 1, 0, 500, 1, 5}));
    }
    p.send_frame(control_ack("CHNG"));
    tester.click_command(PhoneCommand::chng);
    EXPECT_EQ(text_of(next(p)), text(control_ack("CHNG", false)));
    EXPECT_TRUE(view.wait_for([&] { return view.commands[2] == Lamp::off; }));
    // A held "BELL" is answered by the tester's own bell when it blinks.
    p.send_frame(control_command("BELL"));
    EXPECT_EQ(text_of(next(p)), text(control_command("BELL")));
    tester.set_manual_answer(true);
    tester.click_command(PhoneCommand::bell);
    EXPECT_EQ(text_of(next(p)), text(control_ack("BELL")));
    EXPECT_TRUE(view.logged("呼出しベル送信"));
}

// In manual mode the first three commands of a calling phone are still answered without a click;
// its "STRT" is held. The call back must not begin before the click, or its "WFMT" would be read
// in place of the acknowledgement.
TEST_F(TesterWire, ManualAnsweringOfTheCallingPhonesStartDelaysTheCallBack) {
    tester.set_manual(true);
    const std::uint16_t port = listen();
    WirePeer p = WirePeer::connect_to(port);
    for (const char* sub : {"UDP ", "WFMT", "RING"}) {
        p.send_frame(control_command(sub));
        ASSERT_EQ(text_of(next(p)).substr(0, 12), std::string("ACK 0044") + sub);
    }
    p.send_frame(control_command("STRT"));
    ASSERT_TRUE(view.wait_for([&] { return view.commands[0] == Lamp::blinking; }, 5s));
    tester.click_command(PhoneCommand::strt);
    EXPECT_EQ(text_of(next(p)), text(control_ack("STRT")));
    EXPECT_EQ(text_of(next(p)).substr(8, 4), "WFMT");
}

// leave_after counts the steps the phone takes before it goes. With 0 it leaves right after
// connecting; with 2 it sends "UDP " and "WFMT" and stops before "RING"; with 4 it finishes its
// own sequence and leaves during the call back.
TEST_F(TesterWire, APhoneLeavingAtAnyStepLeavesTheTesterReadyForTheNextCall) {
    for (int leave_after = 0; leave_after <= 4; ++leave_after) {
        SCOPED_TRACE(leave_after);
        const std::uint16_t port = listen();
        {
            WirePeer p = WirePeer::connect_to(port);
            int step = 0;
            for (const char* sub : {"UDP ", "WFMT", "RING", "STRT"}) {
                if (step++ == leave_after) break;
                p.send_frame(control_command(sub));
                ASSERT_TRUE(next(p));
            }
        }
        ASSERT_TRUE(view.wait_line(Line::idle));
        EXPECT_TRUE(view.logged("CMD_DISC 受信 "));
    }
    const std::uint16_t port = listen();
    WirePeer p = calling_phone(port);
    const Bytes wave = chunk("WAVE", "MP3 AUDIO still echoed");
    p.send_frame(wave);
    EXPECT_EQ(next(p), wave);
}

TEST_F(TesterWire, HostileFramesNeitherStopTheTesterNorComeBack) {
    const std::uint16_t port = listen();
    WirePeer p = calling_phone(port);
    // A length that is not a number, a call-control frame shorter than its
    // fields, session notices that only the tester itself may write, and a
    // flood of commands nobody knows.
    p.send_raw(bytes("\x02MAILx0y2hello\x03"));
    p.send_frame(bytes("CNTL0012STRT"));
    p.send_frame(bytes("DISC0008"));
    p.send_frame(bytes("CNCT0010OK"));
    p.send_frame(bytes("KILL0008"));
    for (int i = 0; i < 500; ++i)
        p.send_frame(bytes("ZZZZ0012junk"));
    const Bytes chat = chunk("OGG ", "after the noise");
    p.send_frame(chat);
    // The chat is the first frame to come back, so nothing before it was answered or echoed. The
    // line check below adds that the notices did not end the call.
    EXPECT_EQ(next(p), chat);
    EXPECT_EQ(tester.line(), Line::in_call);
}

TEST_F(TesterWire, AFrameCutShortByThePhonesGoingIsNotSentBack) {
    const std::uint16_t port = listen();
    {
        WirePeer p = calling_phone(port);
        // "WAVE" with a length of 9999 and a tenth of its body, then gone.
        p.send_raw(bytes("\x02WAVE9999" + std::string(1000, 'w')));
    }
    ASSERT_TRUE(view.wait_line(Line::idle));
    WirePeer again = calling_phone(listen());
    const Bytes chat = chunk("OGG ", "the next call");
    again.send_frame(chat);
    EXPECT_EQ(next(again), chat);
}

TEST_F(TesterWire, AFloodOfAudioBeforeTheStartIsDroppedAndTheSequenceGoesOn) {
    const std::uint16_t port = listen();
    WirePeer p = WirePeer::connect_to(port);
    p.send_frame(control_command("UDP ", "127.0.0.1,1,1"));
    ASSERT_EQ(text_of(next(p)).substr(0, 14), "ACK 0044UDP OK");
    const Bytes wave = chunk("WAVE", "MP3 AUDIO " + std::string(5000, 'w'));
    // About 10 MB in all: 2000 frames with a body of 5010 bytes. The tester must keep reading what
    // it drops, or these sends would stall on full buffers.
    for (int i = 0; i < 2000; ++i)
        ASSERT_TRUE(p.send_frame(wave));
    p.send_frame(control_command("WFMT", "01,01,00,0500,01,0005"));
    // The tester has to get through the flood before it sees "WFMT", hence the longer limit. That
    // this answer is the next frame shows that no audio was echoed.
    EXPECT_EQ(text_of(next(p, 10s)), text(control_ack("WFMT")));
}

TEST_F(TesterWire, HangingUpEndsTheCallOnBothEnds) {
    test_support::Listener phone;
    WirePeer p = called_phone(phone);
    tester.hang_up();
    EXPECT_TRUE(p.closed_within(5s));
    // Read without a wait: hang_up returns with the line already idle. The lamp and the check are
    // then empty, not merely false.
    EXPECT_EQ(tester.line(), Line::idle);
    EXPECT_FALSE(tester.echoing_wave());
    std::lock_guard guard(view.lock);
    EXPECT_EQ(view.buttons, std::make_pair(false, false));
    EXPECT_FALSE(view.receive_lamp);
    EXPECT_FALSE(view.check);
}

TEST_F(TesterWire, APhoneThatStopsReadingDoesNotHoldTheTesterUp) {
    test_support::Listener phone;
    WirePeer p = called_phone(phone);
    // The phone sends audio and never reads what comes back: the echo
    // fills the socket buffers and blocks the receive thread in its send.
    std::thread flood([&] {
        const Bytes wave = chunk("WAVE", "MP3 AUDIO " + std::string(9000, 'w'));
        for (int i = 0; i < 400 && p.send_frame(wave); ++i) {
        }
    });
    // Gives the flood time to fill the buffers, so that hang_up meets a receive thread that is
    // stuck in its send.
    std::this_thread::sleep_for(500ms);
    std::promise<void> ended;
    std::thread hang_up([&] {
        tester.hang_up();
        ended.set_value();
    });
    EXPECT_EQ(ended.get_future().wait_for(10s), std::future_status::ready);
    hang_up.join();
    // The tester's end is closed: the phone's sending fails and ends.
    flood.join();
    EXPECT_EQ(tester.line(), Line::idle);
}

TEST_F(TesterWire, BadTargetsAndASecondCallAreRefused) {
    // call and listen report a bad target by returning false: here port 0, a port above 65535 and
    // an address the machine is taken not to have.
    EXPECT_FALSE(tester.call("127.0.0.1", 0));
    EXPECT_FALSE(tester.listen("127.0.0.1", 70000));
    EXPECT_FALSE(tester.listen("10.255.255.1", test_support::closed_port()));
    EXPECT_TRUE(view.logged("Srv_Wsock_Start Error End"));
    test_support::Listener phone;
    ASSERT_TRUE(tester.call("127.0.0.1", phone.port()));
    EXPECT_FALSE(tester.listen("127.0.0.1", test_support::closed_port()));
    // The refused listen leaves the call alone; the phone may already have
    // answered, so the line is waiting or being set up.
    const Line line = tester.line();
    EXPECT_TRUE(line == Line::waiting || line == Line::setting_up) << static_cast<int>(line);
}

TEST(TesterAnnounced, FormatsAreBroughtIntoRange) {
    // Numbers out of range go to the nearest bound, and the time is also rounded to tens: 99
    // becomes 100, 1234 becomes 1000, 254 becomes 250 and 255 goes up to 260. The first row is in
    // range and is kept.
    const struct {
        tester::FormatNumbers given, kept;
    } cases[] = {
        {{1, 1, 0, 500, 1, 5}, {1, 1, 0, 500, 1, 5}},
        {{7, 2, 9, 99, 3, 0}, {1, 1, 2, 100, 1, 1}},
        {{0, 0, 1, 1234, 0, 12}, {0, 0, 1, 1000, 0, 9}},
        {{0, 0, 1, 254, 0, 4}, {0, 0, 1, 250, 0, 4}},
        {{0, 0, 1, 255, 0, 4}, {0, 0, 1, 260, 0, 4}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(tester::clamp_announced(c.given), c.kept);
}

TEST(TesterCalling, AFailedAttemptIsRetriedAfterFiveSeconds) {
    // Declared first and so destroyed last: the tester goes before the view it was given and
    // before the folder its log is written in.
    test_support::CurrentDirectory folder;
    transport::process_log().configure(true, 1);
    RecordingView view;
    tester::Tester tester(view);
    ASSERT_TRUE(tester.start());
    ASSERT_TRUE(tester.call("127.0.0.1", test_support::closed_port()));
    // The attempts fall at 0 and 5 seconds and a third would be due at about 10, so 6.5 seconds
    // leave room on both sides.
    std::this_thread::sleep_for(6500ms);
    tester.close();
    transport::process_log().configure(false, 0);
    std::ifstream file(folder.path() + "/RUVELIN.LOG");
    std::stringstream all;
    all << file.rdbuf();
    const std::string log = all.str();
    std::size_t attempts = 0;
    for (std::size_t at = log.find("CONNECT 開始"); at != std::string::npos;
         at = log.find("CONNECT 開始", at + 1))
        ++attempts;
    EXPECT_NE(log.find("[RUVELIN:Cli_Thread] WAIT 5 SEC"), std::string::npos);
    // One attempt at once, one after five seconds; a shorter pause would
    // have made a third.
    EXPECT_EQ(attempts, 2u);
}

TEST(TesterLifecycle, CallsAndCloseLeaveNoThreadsOrDescriptors) {
    // The counts are taken before the first tester exists; they must be the same again once the
    // objects of all twenty rounds are destroyed.
    const int threads = test_support::settled_thread_count();
    const int descriptors = test_support::open_descriptor_count();
    for (int round = 0; round < 20; ++round) {
        RecordingView view;
        tester::Tester tester(view);
        ASSERT_TRUE(tester.start());
        test_support::Listener phone;
        ASSERT_TRUE(tester.call("127.0.0.1", phone.port()));
        WirePeer p(phone.accept_one());
        ASSERT_TRUE(next(p));
        if (round % 2) tester.hang_up();
        // In odd rounds hang_up has freed the line and listen must succeed; in even rounds the
        // call is still under way and listen must be refused. So the tester is destroyed while
        // listening in one round and while calling in the next.
        ASSERT_TRUE(tester.listen("127.0.0.1", test_support::closed_port()) == (round % 2 == 1));
        // Closing in the middle of whatever runs.
    }
    EXPECT_EQ(test_support::settled_thread_count(), threads);
    EXPECT_EQ(test_support::open_descriptor_count(), descriptors);
}

} // namespace

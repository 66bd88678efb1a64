// The relay's call-control logic driven frame by frame, as its slot threads
// and its window thread would drive it, against recording connections and a
// recording view.
#include "relay/core/relay_control.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using relay::LogMark;
using relay::PipeAction;
using relay::RelayControl;
using relay::Route;
using Bytes = std::string;

// Frames to both phones go into one list, so a test can check the order between the phones as well
// as within one.
struct Sent {
    int slot;
    Bytes bytes;
};

// Stands in for the two connections. The overrides lock because one test calls the relay from two
// threads; the tests read the recorded vectors without the lock, after such threads have been
// joined.
class RecordingLinks : public relay::RelayLinks {
  public:
    bool send(int slot, const std::uint8_t* frame, int length) override {
        // The bytes are copied at once, as the frame belongs to the caller and need not outlive
        // the call.
        const Bytes bytes(reinterpret_cast<const char*>(frame), static_cast<std::size_t>(length));
        {
            // The lock ends with this block, before answer_at_once runs. That callback feeds the
            // relay, which may send again on the same thread, and a std::mutex must not be locked
            // twice by its holder.
            std::lock_guard lock(m_lock);
            // A refused frame is not recorded, so `sent` holds just the frames for which the relay
            // was told true.
            if (refuse[static_cast<std::size_t>(slot)]) return false;
            sent.push_back({slot, bytes});
        }
        // A phone that answers before the relay's send has returned.
        if (answer_at_once) answer_at_once(slot, bytes);
        return true;
    }
    // Records the call and does nothing else: no "DISC" follows by itself, so a test that needs
    // the end of the connection feeds it.
    void disconnect(int slot) override {
        std::lock_guard lock(m_lock);
        disconnected.push_back(slot);
    }
    std::vector<Bytes> to(int slot) const {
        std::vector<Bytes> out;
        for (const Sent& s : sent)
            if (s.slot == slot) out.push_back(s.bytes);
        return out;
    }

    std::vector<Sent> sent;
    std::vector<int> disconnected;
    // Four entries let slots 1 and 2 index directly. The relay has to refuse other slot numbers
    // itself before it calls here.
    bool refuse[4] = {};
    std::function<void(int slot, const Bytes& frame)> answer_at_once;

  private:
    std::mutex m_lock;
};

// The defaulted comparison lets whole vectors of entries be compared, so a wrong slot or mark
// fails a test as surely as a wrong text.
struct LogEntry {
    int slot;
    LogMark mark;
    std::string text;
    bool operator==(const LogEntry&) const = default;
};

// Lamps, peers, formats and flags keep the last value shown, while ended slots and log lines are
// kept as a history. A test can thus check the final display and the order of the log.
class RecordingView : public relay::RelayView {
  public:
    void listening(bool) override {}
    void slot_lamp(int slot, bool on) override {
        std::lock_guard lock(m_lock);
        lamp[slot] = on;
    }
    void slot_peer(int slot, const std::string& address, const std::string& port) override {
        std::lock_guard lock(m_lock);
        // Joining both with a bar lets one comparison cover address and port, including the blanks
        // that fill them up.
        peer[slot] = address + "|" + port;
    }
    void slot_format(int slot, const transport::FormatNumbers& f) override {
        std::lock_guard lock(m_lock);
        shown_format[slot] = f;
    }
    void slot_active(int slot, bool a) override {
        std::lock_guard lock(m_lock);
        active[slot] = a;
    }
    void slot_disconnect_enabled(int slot, bool enabled) override {
        std::lock_guard lock(m_lock);
        disconnect_enabled[slot] = enabled;
    }
    void slot_ended(int slot) override {
        std::lock_guard lock(m_lock);
        ended.push_back(slot);
    }
    void slot_log(int slot, LogMark mark, const std::string& text) override {
        std::lock_guard lock(m_lock);
        log.push_back({slot, mark, text});
    }

    bool lamp[4] = {};
    bool active[4] = {};
    bool disconnect_enabled[4] = {};
    std::string peer[4];
    transport::FormatNumbers shown_format[4] = {};
    std::vector<int> ended;
    std::vector<LogEntry> log;

  private:
    std::mutex m_lock;
};

// Stands in for the window's message queue. A posted command is stored and not run, so a test can
// let something happen between the posting and the running, such as a phone leaving.
class RecordingDispatcher : public relay::RelayDispatcher {
  public:
    void post(int command) override {
        std::lock_guard lock(m_lock);
        posted.push_back(command);
    }
    std::vector<int> posted;

  private:
    std::mutex m_lock;
};

// "5a 45" -> the two bytes.
Bytes hex(const char* text) {
    // Blanks may stand between groups but not inside a pair, since p moves two characters at a
    // time: "82c9 82e6" gives four bytes.
    Bytes out;
    for (const char* p = text; *p != 0;) {
        if (*p == ' ') {
            ++p;
            continue;
        }
        unsigned value = 0;
        std::sscanf(p, "%2x", &value);
        out += static_cast<char>(value);
        p += 2;
    }
    return out;
}

// Also cuts: a text longer than `size` loses its end, because resize works both ways.
Bytes pad(Bytes text, std::size_t size, char fill) {
    text.resize(size, fill);
    return text;
}
// A command as a phone sends it: 44 bytes, body blank-filled.
Bytes cntl(const char* sub, const char* body = "") {
    // The sub-command needs four characters, blank included as in "UDP ", so that the body starts
    // at byte 12. A format body of 21 characters ends at byte 33, and 11 blanks follow.
    return pad(std::string("CNTL0044") + sub + body, 44, ' ');
}
// An acknowledgement as a phone sends it: 44 bytes, zero-filled.
Bytes ack(const char* sub, const char* result) {
    // The result stands in bytes 12 and 13, so the meaningful part is 14 bytes long and 30 zero
    // bytes fill the rest. The relay's own acknowledgements, UDP's aside, are compared with the
    // same layout.
    return pad(std::string("ACK 0044") + sub + result, 44, '\0');
}
// Header 8, address 20 and port 5 make the 33 bytes that the header declares.
Bytes connect_notice(const char* address, const char* port) {
    return "CNCT0033" + pad(address, 20, ' ') + pad(port, 5, ' ');
}
// The declared length counts the header too: 9499 text bytes give "OGGH9507".
Bytes oggh(const Bytes& text) {
    char header[16];
    std::snprintf(header, sizeof header, "OGGH%04zu", text.size() + 8);
    return header + text;
}

const char* const address1 = "192.168.1.5";
const char* const address2 = "10.0.0.7";
const Bytes address1_20 = pad(address1, 20, ' ');
const Bytes address2_20 = pad(address2, 20, ' ');

// CP932 of the notices' fixed parts.
const Bytes welcome1 =
    hex("5a454c4b4f535652 82c9 82c9 82e6 82a4 82b1 82bb"); // ZELKOSVRににようこそ
// Slot 2's greeting has the bytes 82c9 once where slot 1's has them twice. The difference is part
// of the expected output, so the two constants cannot be merged.
const Bytes welcome2 = hex("5a454c4b4f535652 82c9 82e6 82a4 82b1 82bb"); // ZELKOSVRにようこそ
const Bytes crlf = "\r\n";
const Bytes nobody = hex("90da 91b1 90e6 82aa 974c 82e8 82dc 82b9 82f1"); // 接続先が有りません
const Bytes joined_with = hex("82c6 90da 91b1 82b5 82dc 82b5 82bd");      // と接続しました
const Bytes peer_joined =
    hex("0d0a 82c6 90da 91b1 9276 82b5 82dc 82b5 82bd"); // \r\nと接続致しました
const Bytes peer_left =
    hex("0d0a 82a9 82e7 90da 9266 82b3 82ea 82dc 82b5 82bd"); // \r\nから接断されました

// One relay wired to the three recorders, driven on the test's own thread. When a helper returns,
// everything the relay does for that frame has been done and can be checked without waiting.
class RelayFixture : public ::testing::Test {
  protected:
    // The pipe thread's notice handling, then the call-control thread's.
    bool feed(int slot, const Bytes& frame) {
        auto data = reinterpret_cast<const std::uint8_t*>(frame.data());
        auto length = static_cast<int>(frame.size());
        // Plays both slot threads in turn without a pipe between them. The result is false just
        // when one of those threads would end; an ignored notice counts as true.
        PipeAction action = relay.pipe_notice(slot, data, length);
        if (action == PipeAction::pass_on) return relay.control_frame(slot, data, length);
        return action != PipeAction::end;
    }
    // The window thread running what was posted, in order.
    std::vector<int> run_posted() {
        std::vector<int> run;
        while (!dispatcher.posted.empty()) {
            // The command is taken off the queue before it runs, so one that posts further
            // commands does not disturb the loop, which goes on until the queue is empty.
            int command = dispatcher.posted.front();
            dispatcher.posted.erase(dispatcher.posted.begin());
            EXPECT_TRUE(relay.run_command(command));
            run.push_back(command);
        }
        return run;
    }
    void place(int slot, const char* address, const char* port) {
        // The lowest free slot is handed out first, so slot 1 has to be placed before slot 2. A
        // failed ASSERT leaves this helper only; the calling test runs on.
        ASSERT_EQ(relay.take_free_slot(), slot);
        feed(slot, connect_notice(address, port));
    }
    // The phone's own connect sequence, up to the greeting.
    void call_in(int slot, const char* format_body) {
        // The format has to arrive before "STRT": if the other phone is already in, "STRT"
        // triggers the joining, whose commands quote both formats.
        feed(slot, cntl("UDP ", "192.168.123.20,6000,1"));
        feed(slot, cntl("WFMT", format_body));
        feed(slot, cntl("RING"));
        feed(slot, cntl("STRT"));
    }
    // Both phones in, joined and established.
    void join_both() {
        // The two formats differ so that a mix-up of the slots would show.
        place(1, address1, "3000");
        place(2, address2, "4000");
        call_in(1, "01,01,00,0500,01,0005");
        call_in(2, "00,00,01,0200,00,0003");
        // This sends the relay's own "WFMT" to both phones. It has to come before the
        // acknowledgements below, which count only when they answer a pending command.
        run_posted();
        for (int slot : {1, 2}) {
            feed(slot, ack("WFMT", "OK"));
            feed(slot, ack("STRT", "OK"));
        }
        ASSERT_TRUE(relay.slot_state(1).established);
        ASSERT_TRUE(relay.slot_state(2).established);
        // Dropping the traffic of the joining lets a test compare the complete lists with what its
        // own steps caused.
        links.sent.clear();
        view.log.clear();
    }
    // The slot's log entries other than the echo of each frame read.
    std::vector<LogEntry> named_entries(std::size_t from) const {
        std::vector<LogEntry> out;
        for (std::size_t i = from; i < view.log.size(); ++i) {
            // Raw frames are recognised by their header. This also drops the relay's own logged
            // answers such as "ACK 0044RINGOK", while descriptions like "ACK STRT OK 受信" stay.
            const std::string& t = view.log[i].text;
            if (t.rfind("CNTL0044", 0) == 0 || t.rfind("ACK 0044", 0) == 0) continue;
            out.push_back(view.log[i]);
        }
        return out;
    }

    // The relay keeps references to these three, so they are declared ahead of it: they are built
    // first and destroyed last.
    RecordingLinks links;
    RecordingView view;
    RecordingDispatcher dispatcher;
    RelayControl relay{links, view, dispatcher};
};

// ---- a phone being called in ---------------------------------------------

struct CallInRow {
    // One step of the connect sequence: what goes in, then everything expected to come out and the
    // state left behind. state_after holds a command_state value.
    const char* what;
    Bytes from_phone; // empty: the window command below instead
    int window_command;
    std::vector<Bytes> answers;
    std::vector<std::string> entries; // named log entries, in order
    int state_after;
    bool start_received_after;
    bool established_after;
};

// The rows form one conversation with a single relay. Each starts from the state the previous one
// left, so they cannot be reordered or run alone.
TEST_F(RelayFixture, CallInAnswersEachStepOfTheConnectSequence) {
    place(1, address1, "3000");
    const Bytes greeting = oggh(welcome1 + crlf + nobody);
    // The answer to "UDP " echoes what the connect notice gave: 14 bytes up to "OK", 20 of
    // address, 5 of port, the "2" and four zero bytes make 44.
    const std::vector<CallInRow> rows = {
        {"UDP",
         cntl("UDP ", "192.168.123.20,6000,1"),
         0,
         {"ACK 0044UDP OK" + address1_20 + "3000 " + "2" + Bytes(4, '\0')},
         {"接続 CNTL UDP 受信 "},
         0,
         false,
         false},
        {"WFMT",
         cntl("WFMT", "02,01,01,1000,00,0009"),
         0,
         {ack("WFMT", "OK")},
         {"接続 CNTL WFMT 受信 "},
         0,
         false,
         false},
        {"RING", cntl("RING"), 0, {ack("RING", "OK")}, {"接続 CNTL RUNG 受信 "}, 0, false, false},
        {"STOP before the start",
         cntl("STOP"),
         0,
         {ack("STOP", "OK")},
         {"接続 CNTL STOP 受信 "},
         0,
         false,
         false},
        {"STRT greets",
         cntl("STRT"),
         0,
         {ack("STRT", "OK"), greeting},
         {"接続 CNTL STRT 受信 "},
         5,
         true,
         false},
        {"the relay's WFMT carries the other slot's format",
         {},
         relay::window_command::send_wfmt_1,
         {cntl("WFMT", "01,01,00,0500,01,0005")},
         {"音声変更要求送信"},
         10,
         true,
         false},
        {"ACK WFMT OK brings the relay's STRT",
         ack("WFMT", "OK"),
         0,
         {cntl("STRT")},
         {"接続 ACK FMT OK 受信", "CMD STRT  送信", "音声送信開始要求送信"},
         1,
         true,
         false},
        {"ACK STRT OK establishes",
         ack("STRT", "OK"),
         0,
         {},
         {"接続 ACK STRT OK 受信"},
         9,
         true,
         true},
    };
    for (const CallInRow& row : rows) {
        SCOPED_TRACE(row.what);
        links.sent.clear();
        // The log is not cleared between rows; its size marks where this row's entries begin.
        std::size_t log_from = view.log.size();
        // The relay's "WFMT" is started by hand here, since a phone that is alone causes no posted
        // command that would do it.
        if (row.from_phone.empty())
            EXPECT_TRUE(relay.run_command(row.window_command));
        else
            EXPECT_TRUE(feed(1, row.from_phone));
        // Comparing the complete list also catches an extra frame or a wrong order, such as a
        // greeting sent ahead of the acknowledgement.
        EXPECT_EQ(links.to(1), row.answers);
        EXPECT_TRUE(links.to(2).empty());
        std::vector<std::string> texts;
        for (const LogEntry& e : named_entries(log_from))
            texts.push_back(e.text);
        EXPECT_EQ(texts, row.entries);
        relay::SlotState s = relay.slot_state(1);
        // Over the rows the state goes 0 until "STRT", 5 once greeted, 10 with the relay's "WFMT"
        // pending, 1 with its "STRT" pending, and 9 when that is acknowledged.
        EXPECT_EQ(s.command_state, row.state_after);
        EXPECT_EQ(s.start_received, row.start_received_after);
        EXPECT_EQ(s.established, row.established_after);
    }
    // This is the phone's own "02,01,01,1000,00,0009" as numbers. The "WFMT" sent to it carried
    // 1,1,0,500,1,5 instead, the default format of the empty slot 2.
    transport::FormatNumbers sent_format{2, 1, 1, 1000, 0, 9};
    EXPECT_EQ(relay.slot_state(1).format, sent_format);
    EXPECT_EQ(view.shown_format[1], sent_format);
    EXPECT_TRUE(view.lamp[1]);
    EXPECT_TRUE(view.active[1]);
    EXPECT_TRUE(view.disconnect_enabled[1]);
    EXPECT_TRUE(dispatcher.posted.empty()) << "a phone alone is not joined";
}

TEST_F(RelayFixture, EveryFrameReadIsLoggedAsReceivedAndAnswersAsSent) {
    place(1, address1, "3000");
    // Removes what the connect notice logged, so that the whole log can be compared.
    view.log.clear();
    feed(1, cntl("RING"));
    // The frame is logged with its filling blanks, then described, then the answer is logged as
    // its 14 meaningful characters without the zero bytes.
    std::vector<LogEntry> expected = {
        {1, LogMark::received, cntl("RING")},
        {1, LogMark::received, "接続 CNTL RUNG 受信 "},
        {1, LogMark::sent, "ACK 0044RINGOK"},
    };
    EXPECT_EQ(view.log, expected);
}

TEST_F(RelayFixture, RefusedOrUnsendableStartDisconnectsThePhone) {
    // Two ways to fail at the same point: the phone says no, or it agrees and the relay's next
    // command cannot go out.
    struct Row {
        const char* what;
        const char* result;
        bool strt_send_fails;
    };
    for (Row row :
         {Row{"NG to the relay's WFMT", "NG", false}, Row{"STRT cannot be sent", "OK", true}}) {
        SCOPED_TRACE(row.what);
        // Fresh recorders and a fresh relay per row, because the first row ends with the slot
        // freed and a disconnect recorded.
        RecordingLinks l;
        RecordingView v;
        RecordingDispatcher d;
        RelayControl r{l, v, d};
        ASSERT_EQ(r.take_free_slot(), 1);
        auto feed_one = [&](const Bytes& f) {
            auto p = reinterpret_cast<const std::uint8_t*>(f.data());
            if (r.pipe_notice(1, p, static_cast<int>(f.size())) == PipeAction::pass_on)
                r.control_frame(1, p, static_cast<int>(f.size()));
        };
        // These three steps leave the relay's "WFMT" pending, the state in which the
        // acknowledgement under test is taken.
        feed_one(connect_notice(address1, "3000"));
        feed_one(cntl("STRT"));
        r.run_command(relay::window_command::send_wfmt_1);
        l.sent.clear();
        // Refusing starts only now; set earlier, it would already stop the "WFMT" of the
        // preparation.
        l.refuse[1] = row.strt_send_fails;
        feed_one(ack("WFMT", row.result));
        // Exactly one disconnect is expected, and the slot is free at once, without
        // connection_ended being called.
        EXPECT_EQ(l.disconnected, std::vector<int>{1});
        EXPECT_TRUE(l.sent.empty());
        EXPECT_FALSE(r.slot_state(1).occupied);
        EXPECT_FALSE(v.lamp[1]);
        EXPECT_FALSE(r.slot_state(1).established);
    }
}

// ---- joining the two phones ------------------------------------------------

TEST_F(RelayFixture, SecondPhoneGreetedJoinsBothInOrder) {
    place(1, address1, "3000");
    call_in(1, "01,01,00,0500,01,0005");
    // The first phone finds nobody, so its greeting is the last frame it gets for now.
    EXPECT_EQ(links.to(1).back(), oggh(welcome1 + crlf + nobody));

    place(2, address2, "4000");
    // From here the list holds just what the second phone's arrival causes, for both slots.
    links.sent.clear();
    call_in(2, "00,00,01,0200,00,0003");
    // The newcomer's "WFMT" comes first, then the news to the phone already waiting, then that
    // one's "WFMT". All three wait for the window thread, so slot 1 has received nothing yet.
    EXPECT_EQ(dispatcher.posted, (std::vector<int>{relay::window_command::send_wfmt_2,
                                                   relay::window_command::peer_joined_1,
                                                   relay::window_command::send_wfmt_1}));
    run_posted();

    // Each phone is sent the other's format: slot 2 gets the 0500 one that slot 1 announced, slot
    // 1 the 0200 one of slot 2. The order across both slots is part of the expectation.
    std::vector<std::pair<int, Bytes>> expected = {
        {2, "ACK 0044UDP OK" + address2_20 + "4000 2" + Bytes(4, '\0')},
        {2, ack("WFMT", "OK")},
        {2, ack("RING", "OK")},
        {2, ack("STRT", "OK")},
        {2, oggh(welcome2 + crlf + address1_20 + joined_with)},
        {2, cntl("WFMT", "01,01,00,0500,01,0005")},
        {1, oggh(address2_20 + peer_joined)},
        {1, cntl("WFMT", "00,00,01,0200,00,0003")},
    };
    // Pairs can be compared and printed by the test library as they are; Sent defines no
    // comparison.
    std::vector<std::pair<int, Bytes>> sent;
    for (const Sent& s : links.sent)
        sent.emplace_back(s.slot, s.bytes);
    EXPECT_EQ(sent, expected);
    EXPECT_TRUE(view.disconnect_enabled[1]);
    EXPECT_TRUE(view.disconnect_enabled[2]);

    // Each answers, gets the relay's STRT, and its answer establishes it.
    for (int slot : {1, 2}) {
        // The slots finish independently: slot 1 becomes established while slot 2 still has its
        // "WFMT" to answer.
        links.sent.clear();
        feed(slot, ack("WFMT", "OK"));
        EXPECT_EQ(links.to(slot), std::vector<Bytes>{cntl("STRT")});
        feed(slot, ack("STRT", "OK"));
        EXPECT_TRUE(relay.slot_state(slot).established);
    }
}

// A phone can acknowledge the relay's command before the send returns: the
// command is pending from before it goes out.
TEST_F(RelayFixture, AnAnswerFasterThanTheSendIsStillTaken) {
    // The callback runs inside the relay's send, and the calls nest: the answer to "WFMT" makes
    // the relay send "STRT", which is answered before the first send has returned. A state stored
    // after the send would overwrite the newer one. Acknowledgements begin with "ACK ", so they
    // trigger no further answer.
    links.answer_at_once = [this](int slot, const Bytes& frame) {
        if (frame.rfind("CNTL0044WFMT", 0) == 0) feed(slot, ack("WFMT", "OK"));
        if (frame.rfind("CNTL0044STRT", 0) == 0) feed(slot, ack("STRT", "OK"));
    };
    place(1, address1, "3000");
    place(2, address2, "4000");
    call_in(1, "01,01,00,0500,01,0005");
    call_in(2, "00,00,01,0200,00,0003");
    // The whole handshake happens within this call; the test feeds no acknowledgement of its own.
    run_posted();
    EXPECT_TRUE(relay.slot_state(1).established);
    EXPECT_TRUE(relay.slot_state(2).established);
}

// The joining commands wait on the window thread; a phone that leaves
// before they run is not replaced by its successor in them.
TEST_F(RelayFixture, JoiningCommandsSkipAPhoneThatLeftMeanwhile) {
    place(1, address1, "3000");
    place(2, address2, "4000");
    call_in(1, "01,01,00,0500,01,0005");
    call_in(2, "00,00,01,0200,00,0003");
    // The joining has been decided and posted but not run, which is the gap this test is about.
    ASSERT_FALSE(dispatcher.posted.empty());
    feed(2, "DISC0008");
    relay.connection_ended(2);
    // The successor takes the same slot number and gets as far as its connect notice, so the slot
    // number alone does not tell the two phones apart.
    place(2, "172.16.0.9", "5555");
    links.sent.clear();
    // A skipped command still counts as handled: run_posted expects run_command to return true for
    // it.
    run_posted();
    EXPECT_TRUE(links.to(2).empty()) << "the new phone got what was meant for the one that left";
}

TEST_F(RelayFixture, PhonesGreetedAtTheSameTimeAreJoinedOnce) {
    // A race shows up by chance, so the meeting is repeated many times, each time with a relay
    // that has seen nothing before.
    for (int round = 0; round < 200; ++round) {
        RecordingLinks l;
        RecordingView v;
        RecordingDispatcher d;
        RelayControl r{l, v, d};
        for (int slot : {1, 2}) {
            ASSERT_EQ(r.take_free_slot(), slot);
            Bytes n = connect_notice(slot == 1 ? address1 : address2, "3000");
            r.pipe_notice(slot, reinterpret_cast<const std::uint8_t*>(n.data()),
                          static_cast<int>(n.size()));
        }
        const Bytes strt = cntl("STRT");
        auto greet = [&](int slot) {
            // "STRT" goes straight to the call-control entry point, as two slots' threads would
            // deliver it. The earlier steps of the connect sequence are left out, so both formats
            // are the default.
            r.control_frame(slot, reinterpret_cast<const std::uint8_t*>(strt.data()), 44);
        };
        std::thread a(greet, 1), b(greet, 2);
        a.join();
        b.join();
        // One joining posts three commands. Six would mean that both phones started it, none that
        // each missed the other.
        ASSERT_EQ(d.posted.size(), 3u) << "round " << round;
        // Exactly one of the greetings names the partner.
        int alone = 0;
        // Whichever phone is decided first finds the other not yet active and is told that nobody
        // is there; the second then sees the first. Two such greetings, or none, would mean that
        // the decisions overlapped.
        for (int slot : {1, 2})
            for (const Bytes& f : l.to(slot))
                if (f.rfind("OGGH", 0) == 0 && f.find(nobody) != Bytes::npos) ++alone;
        ASSERT_EQ(alone, 1) << "round " << round;
    }
}

TEST_F(RelayFixture, HangUpTellsTheActivePartnerAndFreesTheSlot) {
    join_both();
    ASSERT_TRUE(feed(2, "DISC0008"));
    // The text names the phone that left, so slot 1 is sent slot 2's address.
    EXPECT_EQ(links.to(1), std::vector<Bytes>{oggh(address2_20 + peer_left)});
    EXPECT_TRUE(links.to(2).empty());
    relay::SlotState left = relay.slot_state(2);
    EXPECT_FALSE(left.line_up);
    EXPECT_FALSE(left.start_received);
    EXPECT_FALSE(left.active);
    EXPECT_FALSE(left.established);
    EXPECT_FALSE(view.active[2]);
    EXPECT_TRUE(relay.slot_state(1).established) << "the partner stays in";
    // join_both emptied the log, so the first named entry belongs to the hang-up.
    EXPECT_EQ(named_entries(0).front(), (LogEntry{2, LogMark::received, "CMD_DISC 受信 "}));

    // The connection is gone already: the slot is freed, nothing is closed
    // (closing could cut the next phone placed there).
    relay.connection_ended(2);
    EXPECT_TRUE(links.disconnected.empty());
    EXPECT_FALSE(relay.slot_state(2).occupied);
    EXPECT_FALSE(view.lamp[2]);
    // The window is not told directly: slot_ended reaches the view when the posted command runs.
    EXPECT_EQ(dispatcher.posted, std::vector<int>{relay::window_command::slot_ended_2});
    run_posted();
    EXPECT_EQ(view.ended, std::vector<int>{2});

    // The partner's media no longer goes anywhere; a new phone takes slot 2.
    const Bytes wave = "WAVE0012abcd";
    // Slot 1 is still established itself; the frame is held back because the phone it would go to
    // is gone.
    EXPECT_FALSE(relay.forward_allowed(1, reinterpret_cast<const std::uint8_t*>(wave.data()), 12));
    EXPECT_EQ(relay.take_free_slot(), 2);

    // The last phone leaving has nobody to tell.
    links.sent.clear();
    feed(1, "DISC0008");
    EXPECT_TRUE(links.sent.empty());
}

TEST_F(RelayFixture, NewPhoneInAFreedSlotStartsFromDefaults) {
    // The first phone in slot 2 leaves behind the format 0,0,1,200,0,3 and an acknowledged state.
    // Both differ from the defaults, so anything carried over to its successor would show.
    join_both();
    feed(2, "DISC0008");
    relay.connection_ended(2);
    ASSERT_EQ(relay.take_free_slot(), 2);
    feed(2, connect_notice("172.16.0.9", "5555"));
    relay::SlotState s = relay.slot_state(2);
    EXPECT_TRUE(s.line_up);
    EXPECT_EQ(s.command_state, relay::command_state::initial);
    EXPECT_EQ(s.format, relay::default_format);
    EXPECT_EQ(view.peer[2], pad("172.16.0.9", 20, ' ') + "|5555 ");
    EXPECT_EQ(named_entries(0).back(), (LogEntry{2, LogMark::received, "CMD_CONNECT 受信 "}));
}

// ---- established phones -----------------------------------------------------

struct PassRow {
    // One frame from an established phone and everything the relay sends to either side because of
    // it. In `entries`, a receipt stands under the sender's slot and a sending under the slot it
    // goes to.
    const char* what;
    int from;
    Bytes frame;
    std::vector<Bytes> to1, to2;
    std::vector<LogEntry> entries;
};

// The rows are one conversation: a command goes to the other phone, and that phone's answer goes
// back to the one that asked.
TEST_F(RelayFixture, EstablishedPhonesCommandEachOtherThroughTheRelay) {
    join_both();
    // An "NG" is handed back just as an "OK" is. "STRT" is expected to log its sending alone,
    // while "STOP", "CHNG" and "BELL" log the receipt too. The last two rows belong to the connect
    // sequence and get no answer of any kind.
    const std::vector<PassRow> rows = {
        {"STRT", 1, cntl("STRT"), {}, {cntl("STRT")}, {{2, LogMark::sent, "音声送信開始要求送信"}}},
        {"its answer",
         2,
         ack("STRT", "OK"),
         {ack("STRT", "OK")},
         {},
         {{2, LogMark::received, "ACK STRT OK 受信"}}},
        {"STOP",
         1,
         cntl("STOP"),
         {},
         {cntl("STOP")},
         {{1, LogMark::received, "CNTL STOP 受信 "}, {2, LogMark::sent, "音声送信停止要求送信"}}},
        {"refused",
         2,
         ack("STOP", "NG"),
         {ack("STOP", "NG")},
         {},
         {{2, LogMark::received, "ACK STOP NG 受信"}}},
        {"CHNG carries the new format",
         1,
         cntl("CHNG", "00,01,02,0300,01,0002"),
         {},
         {cntl("CHNG", "00,01,02,0300,01,0002")},
         {{1, LogMark::received, "CNTL CHNG 受信 "}, {2, LogMark::sent, "音声変更要求送信"}}},
        {"its answer",
         2,
         ack("CHNG", "OK"),
         {ack("CHNG", "OK")},
         {},
         {{2, LogMark::received, "ACK CHNG OK 受信"}}},
        {"BELL the other way",
         2,
         cntl("BELL"),
         {cntl("BELL")},
         {},
         {{2, LogMark::received, "CNTL BELL 受信 "}, {1, LogMark::sent, "呼出ベル送信"}}},
        {"its answer",
         1,
         ack("BELL", "OK"),
         {},
         {ack("BELL", "OK")},
         {{1, LogMark::received, "ACK BELL OK 受信"}}},
        {"the connect sequence is over", 1, cntl("UDP ", "1.2.3.4,6000,1"), {}, {}, {}},
        {"so is its WFMT", 2, cntl("WFMT", "01,01,00,0500,01,0005"), {}, {}, {}},
    };
    for (const PassRow& row : rows) {
        SCOPED_TRACE(row.what);
        links.sent.clear();
        std::size_t log_from = view.log.size();
        feed(row.from, row.frame);
        EXPECT_EQ(links.to(1), row.to1);
        EXPECT_EQ(links.to(2), row.to2);
        std::vector<LogEntry> entries;
        for (const LogEntry& e : named_entries(log_from))
            if (e.text.rfind("ACK 0044", 0) != 0) entries.push_back(e);
        EXPECT_EQ(entries, row.entries);
    }
    // The format announced with "CHNG" is stored for the phone that sent it, slot 1, and shown for
    // that slot.
    EXPECT_EQ(relay.slot_state(1).format, (transport::FormatNumbers{0, 1, 2, 300, 1, 2}));
    EXPECT_EQ(view.shown_format[1], (transport::FormatNumbers{0, 1, 2, 300, 1, 2}));
    // Slot 2 was sent "STRT", "STOP" and "CHNG" and has answered all three, so none is left
    // pending.
    EXPECT_EQ(relay.slot_state(2).command_state, relay::command_state::acknowledged);
}

TEST_F(RelayFixture, CommandsAreRefusedWhileThePartnerIsNotEstablished) {
    place(1, address1, "3000");
    place(2, address2, "4000");
    call_in(1, "01,01,00,0500,01,0005");
    call_in(2, "00,00,01,0200,00,0003");
    run_posted();
    // Slot 1 completes the handshake and slot 2 stops one step short, which gives one established
    // phone and one that is not.
    feed(1, ack("WFMT", "OK"));
    feed(1, ack("STRT", "OK"));
    feed(2, ack("WFMT", "OK")); // slot 2 has the relay's STRT but has not answered it
    ASSERT_TRUE(relay.slot_state(1).established);
    ASSERT_FALSE(relay.slot_state(2).established);

    // All four carry a format body, though it matters for "CHNG" alone: had that change been
    // stored, slot 1's format would read 0,0,0,100,0,1 below.
    for (const char* sub : {"CHNG", "STRT", "STOP", "BELL"}) {
        SCOPED_TRACE(sub);
        links.sent.clear();
        feed(1, cntl(sub, "00,00,00,0100,00,0001"));
        EXPECT_EQ(links.to(1), std::vector<Bytes>{ack(sub, "NG")});
        EXPECT_TRUE(links.to(2).empty());
    }
    EXPECT_EQ(relay.slot_state(1).format, (transport::FormatNumbers{1, 1, 0, 500, 1, 5}))
        << "a refused change is not kept";

    // Media from the established phone waits for its partner too.
    const Bytes wave = "WAVE0012abcd";
    auto w = reinterpret_cast<const std::uint8_t*>(wave.data());
    // The receiver's state decides. Slot 1 may not send to the unfinished slot 2, while slot 2's
    // frame may go to the established slot 1.
    EXPECT_FALSE(relay.forward_allowed(1, w, 12));
    EXPECT_TRUE(relay.forward_allowed(2, w, 12));
}

TEST_F(RelayFixture, ACommandThatCannotReachThePartnerIsRefusedAtOnce) {
    join_both();
    // Slot 2 stays established, so the command is not refused for the partner's state; the failing
    // send alone brings the "NG".
    links.refuse[2] = true;
    feed(1, cntl("BELL"));
    EXPECT_EQ(links.to(1), std::vector<Bytes>{ack("BELL", "NG")});
}

// ---- media routing ---------------------------------------------------------

TEST_F(RelayFixture, RoutesMediaOnlyToAnEstablishedPartnerAndNeverNotices) {
    struct Row {
        Bytes frame;
        bool partner_established;
        Route route;
    };
    // "OGG " with a blank is media and follows the partner's state, while "OGGH" is dropped in
    // both cases. Commands and acknowledgements go to the notification pipe whatever the partner's
    // state, and three bytes are too few for a command name.
    const std::vector<Row> rows = {
        {"WAVE0012abcd", true, Route::forward},    {"WAVE0012abcd", false, Route::drop},
        {"MPEG0012abcd", true, Route::forward},    {"MAIL0012abcd", true, Route::forward},
        {"OGG 0012abcd", true, Route::forward},    {"OGG 0012abcd", false, Route::drop},
        {"OGGH0012abcd", true, Route::drop},       {"OGGH0012abcd", false, Route::drop},
        {"HELS0012HSRV", true, Route::session},    {cntl("STRT"), true, Route::notify},
        {ack("STRT", "OK"), false, Route::notify}, {"WAV", true, Route::drop},
    };
    join_both();
    feed(2, "DISC0008"); // slot 2 no longer established
    for (const Row& row : rows) {
        SCOPED_TRACE(row.frame.substr(0, 4) + (row.partner_established ? " to established" : ""));
        // Slot 1 is the established one after the hang-up, so a frame meant for an established
        // partner has to come from slot 2, and the other way round.
        int from = row.partner_established ? 2 : 1;
        auto p = reinterpret_cast<const std::uint8_t*>(row.frame.data());
        EXPECT_EQ(relay.route_frame(from, p, static_cast<int>(row.frame.size())), row.route);
    }
}

// ---- server notices --------------------------------------------------------

TEST(ServerNotice, TextsAreTheExactShiftJisBytes) {
    struct Row {
        const char* what;
        std::string text;
        Bytes bytes;
    };
    // The partner's address goes in with its filling blanks, which therefore appear in the middle
    // of the sentence. The slot number chooses between the two welcome texts.
    const std::vector<Row> rows = {
        {"slot 1 alone", relay::greeting_text(1, false, ""), welcome1 + crlf + nobody},
        {"slot 2 alone", relay::greeting_text(2, false, ""), welcome2 + crlf + nobody},
        {"slot 2 with a partner", relay::greeting_text(2, true, address1_20),
         welcome2 + crlf + address1_20 + joined_with},
        {"peer joined", relay::peer_joined_text(address2_20), address2_20 + peer_joined},
        {"peer left", relay::peer_left_text(address2_20), address2_20 + peer_left},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        RecordingLinks l;
        RecordingView v;
        RecordingDispatcher d;
        RelayControl r{l, v, d};
        // No phone was placed here: server_notice needs a valid slot number and a send that
        // succeeds, not an occupied slot.
        ASSERT_TRUE(r.server_notice(1, row.text));
        ASSERT_EQ(l.sent.size(), 1u);
        EXPECT_EQ(l.sent[0].bytes, oggh(row.bytes));
    }
}

TEST(ServerNotice, LongTextIsCutToWholeCharactersWithin9500Bytes) {
    RecordingLinks l;
    RecordingView v;
    RecordingDispatcher d;
    RelayControl r{l, v, d};
    std::string text = "a"; // one byte, then two-byte characters: 9500 falls inside one
    // In CP932 the text comes to 1 + 2 × 5000 = 10001 bytes, past the limit of 9500.
    for (int i = 0; i < 5000; ++i)
        text += "接";
    ASSERT_TRUE(r.server_notice(2, text));
    ASSERT_EQ(l.sent.size(), 1u);
    const Bytes& f = l.sent[0].bytes;
    // 4749 whole characters and the "a" make 1 + 2 × 4749 = 9499 bytes; one more character would
    // end at 9501.
    ASSERT_EQ(f.size(), 8u + 9499u);
    EXPECT_EQ(f.substr(0, 8), "OGGH9507");
    // The last two bytes are a complete character. A cut at exactly 9500 would have left its first
    // byte alone at the end.
    EXPECT_EQ(f.substr(f.size() - 2), hex("90da"));
}

// ---- bad input ---------------------------------------------------------------

TEST_F(RelayFixture, BadFramesChangeNothingAndSendNothing) {
    place(1, address1, "3000");
    place(2, address2, "4000");
    // Slot 1 is greeted and alone, so no relay command is pending and any acknowledgement is out
    // of turn. Slot 2 is connected but has not called in.
    call_in(1, "01,01,00,0500,01,0005");
    run_posted();
    links.sent.clear();
    relay::SlotState before = relay.slot_state(1);
    struct Row {
        const char* what;
        Bytes frame;
    };
    // The 300-byte row carries a well-formed format that differs from the stored one, so taking it
    // would show in slot 1's state. Cutting the acknowledgement to 13 bytes removes the last
    // letter of "OK".
    const std::vector<Row> rows = {
        {"shorter than its header claims", cntl("WFMT").substr(0, 30)},
        {"header claims less than 44", "CNTL0030" + cntl("WFMT").substr(8)},
        {"length not digits", "CNTL00x4" + cntl("WFMT").substr(8)},
        {"header only", "CNTL0044"},
        {"longer than the pipe carries", pad("CNTL0300WFMT02,01,01,1000,00,0009", 300, ' ')},
        {"less than a header", "CNT"},
        {"unknown sub-command", cntl("XXXX")},
        {"ACK in the wrong state", ack("STRT", "OK")},
        {"ACK of a command never sent", ack("STOP", "OK")},
        {"ACK too short", ack("WFMT", "OK").substr(0, 13)},
        {"ACK WFMT when the relay sent none", ack("WFMT", "OK")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        auto p = reinterpret_cast<const std::uint8_t*>(row.frame.data());
        // pipe_notice is bypassed, so these checks are control_frame's own and do not lean on
        // anything filtered out earlier.
        relay.control_frame(1, p, static_cast<int>(row.frame.size()));
        // Nothing is cleared between the rows, so a frame sent for one of them also fails those
        // after it.
        EXPECT_TRUE(links.sent.empty());
        relay::SlotState after = relay.slot_state(1);
        EXPECT_EQ(after.command_state, before.command_state);
        EXPECT_EQ(after.format, before.format);
        EXPECT_EQ(after.established, before.established);
        EXPECT_TRUE(links.disconnected.empty());
    }
}

TEST_F(RelayFixture, CommandsOutOfOrderAreHandledSoundly) {
    place(1, address1, "3000");
    // Before the phone's STRT an acknowledgement has nothing to answer.
    feed(1, ack("WFMT", "OK"));
    EXPECT_TRUE(links.sent.empty());
    // A repeated STRT after the relay's WFMT neither greets again nor loses it.
    feed(1, cntl("STRT"));
    // From here the relay waits for the answer to its "WFMT", the state that the next two frames
    // must leave alone.
    relay.run_command(relay::window_command::send_wfmt_1);
    links.sent.clear();
    feed(1, cntl("STRT"));
    // A single frame means that the repeated "STRT" is acknowledged but brings no second greeting.
    EXPECT_EQ(links.to(1), std::vector<Bytes>{ack("STRT", "OK")});
    EXPECT_EQ(relay.slot_state(1).command_state, relay::command_state::wfmt);
    // STRT acknowledged out of turn (the relay still waits for WFMT's answer).
    links.sent.clear();
    feed(1, ack("STRT", "OK"));
    EXPECT_FALSE(relay.slot_state(1).established);
    EXPECT_TRUE(links.sent.empty());
}

TEST_F(RelayFixture, FramesBeforeLineUpAndNoticesWithoutAddressAreIgnored) {
    // The slot is occupied, but without a connect notice its line is not up, and that is what lets
    // a command through.
    ASSERT_EQ(relay.take_free_slot(), 1);
    const Bytes strt = cntl("STRT");
    auto p = reinterpret_cast<const std::uint8_t*>(strt.data());
    EXPECT_EQ(relay.pipe_notice(1, p, 44), PipeAction::ignore);
    // The declared length of 10 is right, yet the notice has no room for the 25 bytes of address
    // and port, so it does not bring the line up.
    const Bytes short_notice = "CNCT0010OK";
    EXPECT_EQ(relay.pipe_notice(1, reinterpret_cast<const std::uint8_t*>(short_notice.data()), 10),
              PipeAction::ignore);
    EXPECT_FALSE(relay.slot_state(1).line_up);
    // The same command as before is still ignored, which shows that the short notice had no
    // effect.
    EXPECT_EQ(relay.pipe_notice(1, p, 44), PipeAction::ignore);
    const Bytes kill = "KILL0008";
    EXPECT_EQ(relay.pipe_notice(1, reinterpret_cast<const std::uint8_t*>(kill.data()), 8),
              PipeAction::end);
    // Both threads of a slot are ended by the same frame, each through its own return value: `end`
    // for the pipe thread, false for this one.
    EXPECT_FALSE(relay.control_frame(1, reinterpret_cast<const std::uint8_t*>(kill.data()), 8));
    EXPECT_EQ(view.log.back(), (LogEntry{1, LogMark::received, "CMD_KILL　受信"}));
}

TEST_F(RelayFixture, SlotNumbersOutOfRangeAreRefusedEverywhere) {
    const Bytes strt = cntl("STRT");
    auto p = reinterpret_cast<const std::uint8_t*>(strt.data());
    // 0 and 3 lie directly beside the valid range of 1 and 2; the other two lie further out on
    // either side.
    for (int slot : {0, 3, -1, 1000}) {
        SCOPED_TRACE(slot);
        EXPECT_EQ(relay.pipe_notice(slot, p, 44), PipeAction::ignore);
        // True means that the thread goes on; a bad slot number must not look like "KILL".
        EXPECT_TRUE(relay.control_frame(slot, p, 44));
        EXPECT_EQ(relay.route_frame(slot, p, 44), Route::drop);
        EXPECT_FALSE(relay.relay_command(slot, relay::RelayCommand::strt));
        EXPECT_FALSE(relay.acknowledge(slot, true, p));
        EXPECT_FALSE(relay.acknowledge_udp(slot, p));
        EXPECT_FALSE(relay.server_notice(slot, "x"));
        EXPECT_FALSE(relay.is_active(slot));
        // These two return nothing, so the empty lists after the loop are what shows that they had
        // no effect.
        relay.disconnect_slot(slot);
        relay.connection_ended(slot);
    }
    EXPECT_FALSE(relay.run_command(28755));
    // The enumeration has int as its underlying type, so the cast is well defined, and 7 is none
    // of its values.
    EXPECT_FALSE(relay.relay_command(1, static_cast<relay::RelayCommand>(7)));
    EXPECT_TRUE(links.sent.empty());
    EXPECT_TRUE(links.disconnected.empty());
    EXPECT_TRUE(dispatcher.posted.empty());
    // Even the log stays empty: a bad slot number or unknown command is turned away before
    // anything is written.
    EXPECT_TRUE(view.log.empty());
}

TEST_F(RelayFixture, ThirdPhoneFindsNoSlot) {
    EXPECT_EQ(relay.take_free_slot(), 1);
    EXPECT_EQ(relay.take_free_slot(), 2);
    EXPECT_EQ(relay.take_free_slot(), 0);
    relay.disconnect_slot(1);
    relay.disconnect_slot(1); // a second press closes nothing
    EXPECT_EQ(links.disconnected, std::vector<int>{1});
    // disconnect_slot alone makes the slot available again, and slot 1 is handed out although slot
    // 2 is still taken.
    EXPECT_EQ(relay.take_free_slot(), 1);
}

} // namespace

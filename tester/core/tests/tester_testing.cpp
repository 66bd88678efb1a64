/*
 * Scripted phones and a recording view let a test drive the tester over loopback and wait for what
 * it shows. Each view callback stores its value under the view's lock and wakes the waiters, so
 * tests wait on conditions instead of sleeping. The phone side reads through next(), which keeps
 * the session alive while looking for the frame that matters. The fixture's helpers use both to
 * bring a call up from either side before a test begins.
 */
#include "tester/core/tests/tester_testing.h"

#include <algorithm>

namespace tester_testing {

using test_support::control_ack;
using test_support::control_command;
using test_support::text;

void RecordingView::log(tester::LogMark mark, const std::string& t) {
    record([&] { logs.emplace_back(mark, t); });
}
void RecordingView::line(Line state) {
    record([&] { lines.push_back(state); });
}
void RecordingView::peer_format(const std::optional<tester::FormatNumbers>& format) {
    record([&] { peer = format; });
}
void RecordingView::announced_format(const tester::FormatNumbers& format) {
    record([&] { announced = format; });
}
void RecordingView::format_check(const std::optional<tester::FormatCheck>& c) {
    record([&] { check = c; });
}
void RecordingView::changing(Lamp lamp) {
    record([&] { change_lamp = lamp; });
}
void RecordingView::command_lamp(PhoneCommand which, Lamp lamp) {
    // The command's enum value is the array index, so it must stay below phone_command_count.
    record([&] { commands[static_cast<std::size_t>(which)] = lamp; });
}
void RecordingView::send_buttons(bool start_enabled, bool stop_enabled) {
    record([&] { buttons = {start_enabled, stop_enabled}; });
}
void RecordingView::receiving(std::optional<bool> on) {
    record([&] { receive_lamp = on; });
}

bool RecordingView::wait_for(const std::function<bool()>& condition,
                             std::chrono::milliseconds limit) {
    std::unique_lock guard(lock);
    // The condition runs with the lock held, so it must read the fields directly: calling logged()
    // in it would lock the same mutex twice. A condition that already holds returns at once.
    return m_changed.wait_for(guard, limit, condition);
}

bool RecordingView::wait_logged(const std::string& t, std::chrono::milliseconds limit) {
    return wait_for(
        [&] {
            // The whole history is searched, so an equal text logged before the wait also counts.
            return std::any_of(logs.begin(), logs.end(), [&](auto& e) { return e.second == t; });
        },
        limit);
}

bool RecordingView::wait_line(Line state, std::chrono::milliseconds limit) {
    // Only the latest state counts; one that came and went before the check is missed.
    return wait_for([&] { return !lines.empty() && lines.back() == state; }, limit);
}

bool RecordingView::logged(const std::string& t) const {
    std::lock_guard guard(lock);
    return std::any_of(logs.begin(), logs.end(), [&](auto& e) { return e.second == t; });
}

std::optional<Bytes> next(WirePeer& peer, std::chrono::milliseconds limit) {
    for (;;) {
        // The limit starts afresh for each frame read, so keep-alive traffic can stretch the total
        // wait.
        std::optional<Bytes> f = peer.read_frame(limit);
        if (!f || text(*f).compare(0, 4, "HELS") != 0) return f;
        peer.send_frame(*f);
    }
}

// An empty read tells no reason, so the time left decides. With a limit of 6000 ms, a read ending
// at 2000 gives 2200 < 6000, a close; one ending at 5900 gives 6100 and counts as a timeout.
bool closed_within(WirePeer& peer, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        // A read that ends without a frame found the connection closed, or
        // timed out at the deadline (give or take the clocks' rounding).
        if (!next(peer, left))
            return std::chrono::steady_clock::now() + std::chrono::milliseconds(200) < deadline;
    }
}

std::string text_of(const std::optional<Bytes>& frame) {
    // No frame becomes empty text: a comparison of substr(0, 12) then just fails, while substr(8,
    // 4) throws std::out_of_range.
    return text(frame.value_or(Bytes()));
}

WirePeer TesterWire::called_phone(test_support::Listener& phone) {
    EXPECT_TRUE(tester.call("127.0.0.1", phone.port()));
    WirePeer p(phone.accept_one());
    for (const char* sub : {"UDP ", "WFMT", "RING", "STRT"}) {
        const std::string f = text_of(next(p));
        // EXPECT is used because gtest's ASSERT macros need a void function; after a mismatch the
        // script runs on.
        EXPECT_EQ(f.substr(0, 12), std::string("CNTL0044") + sub);
        p.send_frame(control_ack(sub));
    }
    EXPECT_TRUE(view.wait_line(Line::in_call));
    p.send_frame(control_command("WFMT", "01,01,00,0500,01,0005"));
    EXPECT_EQ(text_of(next(p)), text(control_ack("WFMT")));
    p.send_frame(control_command("STRT"));
    EXPECT_EQ(text_of(next(p)), text(control_ack("STRT")));
    return p;
}

std::uint16_t TesterWire::listen() {
    // A port that was free when picked can be taken before the tester binds it, so each attempt
    // picks another.
    for (int attempt = 0; attempt < 5; ++attempt) {
        const std::uint16_t port = test_support::closed_port();
        if (tester.listen("127.0.0.1", port)) return port;
    }
    ADD_FAILURE() << "the tester listens on no port";
    // The failure is recorded but does not stop the caller, which goes on with port 0.
    return 0;
}

WirePeer TesterWire::calling_phone(std::uint16_t port) {
    WirePeer p = WirePeer::connect_to(port);
    p.send_frame(control_command("UDP ", "127.0.0.1," + std::to_string(port) + ",1"));
    EXPECT_EQ(text_of(next(p)).substr(0, 14), "ACK 0044UDP OK");
    for (const char* sub : {"WFMT", "RING", "STRT"}) {
        p.send_frame(
            control_command(sub, std::string(sub) == "WFMT" ? "01,01,00,0500,01,0005" : ""));
        EXPECT_EQ(text_of(next(p)), text(control_ack(sub)));
    }
    // The tester's own half starts after its answer to the phone's "STRT", and its "WFMT" must be
    // acknowledged before its "STRT" is expected.
    EXPECT_EQ(text_of(next(p)).substr(0, 12), "CNTL0044WFMT");
    p.send_frame(control_ack("WFMT"));
    EXPECT_EQ(text_of(next(p)), text(control_command("STRT")));
    p.send_frame(control_ack("STRT"));
    EXPECT_TRUE(view.wait_line(Line::in_call));
    return p;
}

} // namespace tester_testing

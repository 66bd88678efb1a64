// A peer scripted byte by byte on the wire against a headless phone: the
// frames it sends, the reading of what the phone sends back, and the two
// halves of a whole call (a scripted caller for a listening phone, a
// scripted callee for a calling phone). ZELKO_PHONE_PROGRAM is the test
// target's path of zelko-phone.
#pragma once

#include "phone/headless/phone_process.h"
#include "tests/support/loopback.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace phone_test {

using test_support::Listener;
using test_support::WirePeer;

// ---------------------------------------------------------------------------
// Frames of the peer.

std::string blank_filled(const std::string& text, std::size_t width);

// "CNTL0044", the sub-command, the body blank-filled to 32 bytes.
std::string control(const std::string& sub, const std::string& body = "");

// "ACK 0044", the sub-command, "OK" or "NG", 30 zero bytes.
std::string answer(const std::string& sub, bool ok);

// A caller's "UDP " with the address and port it dialled.
std::string udp_command(std::uint16_t dialled_port);

// The answer to "UDP ": the caller's address and port as the callee saw them,
// '1' for a phone, four zero bytes.
std::string udp_answer(bool ok, const std::string& address, const std::string& port);

// A text frame as it travels: command, "%04d" of the total length, body.
std::string text_frame(const std::string& command, const std::string& body);

bool send(WirePeer& peer, const std::string& frame);

bool is_media(const std::string& frame);

// A received text as the headless phone prints it: CR dropped, LF as "\n".
std::string on_one_line(const std::string& text);

// ---------------------------------------------------------------------------
// Reading the phone.

// The next frame that is neither keep-alive nor media. A "HELS" is echoed as
// a session does, so that the phone never cuts the connection for want of
// an answer; media arrive once the phone sends sound and are passed over
// (and counted into `media` when given).
std::optional<std::string> next_frame(WirePeer& peer, std::chrono::milliseconds timeout,
                                      std::size_t* media = nullptr);

struct Drained {
    bool closed = false;
    std::vector<std::string> frames; // what came before the close
};

// Reads until the phone closes the connection or the time is up.
Drained drain_until_closed(WirePeer& peer, std::chrono::milliseconds timeout);

enum class Echo { keep_alive, nothing };

struct Watched {
    std::vector<std::string> frames; // all but keep-alive, media included, in order
    bool closed = false;
    Clock::time_point closed_at{};
    std::size_t media() const;
    // The first frame that starts with `prefix`, if any.
    std::optional<std::string> starting_with(const std::string& prefix) const;
};

// Everything the phone sends for `time`, or until it closes the connection.
Watched watch(WirePeer& peer, std::chrono::milliseconds time, Echo echo = Echo::keep_alive);

// As watch, but only until a frame that starts with `prefix` came in.
Watched watch_until(WirePeer& peer, const std::string& prefix, std::chrono::milliseconds timeout,
                    Echo echo = Echo::keep_alive);

std::uint16_t local_port(int fd);

// The called phone binds its port a moment after it shows that it listens.
std::optional<WirePeer> connect_when_listening(std::uint16_t port);

// After "listen" from line `from` on: true once the phone bound its port
// (the receive-stop button is enabled), false when binding failed (the
// auto-receive button is back): another test may have taken the port.
bool phone_listens(PhoneProcess& phone, std::size_t from);

// Sends `frame` (unless empty) and expects `reply` as the next frame that is
// neither keep-alive nor media; media passed over are counted into `media`.
::testing::AssertionResult exchange(WirePeer& peer, const std::string& frame,
                                    const std::string& reply,
                                    std::chrono::milliseconds timeout = 10s,
                                    std::size_t* media = nullptr);

// ---------------------------------------------------------------------------
// Whole calls.

extern const std::string default_format;
// An echoed port the calling phone cannot have made up itself.
extern const std::string echoed_port;

struct ConnectStep {
    const char* sub;
    const char* shown_when_sent;
};

// The calling phone's connect sequence in its order.
inline constexpr ConnectStep connect_steps[] = {
    {"UDP ", "send UDP コマンド送信"},
    {"WFMT", "send 音声形式送信"},
    {"RING", "send 呼出しコマンド送信"},
    {"STRT", "send 音声送信開始要求送信"},
};

// A scripted caller's steps with a listening phone, in their order: its
// own four commands, then its OK to the phone's "WFMT" and "STRT".
enum class CallerStep { udp, wfmt, ring, strt, own_format, own_start, done };

// Walks the called phone listening on `phone_port` from `from` up to (not
// including) `to`. The ring is answered by the phone; with RECVTIME 0 after
// its first one-second cycle.
::testing::AssertionResult caller_steps(WirePeer& peer, std::uint16_t phone_port, CallerStep from,
                                        CallerStep to, std::size_t* media = nullptr);

// The scripted callee's answers to the calling phone's connect sequence,
// all OK.
::testing::AssertionResult callee_connect_sequence(WirePeer& peer, std::size_t* media = nullptr);

// The callee's half of the call once the connect sequence is through: its
// format, then its request for the phone's sound, each acknowledged OK.
::testing::AssertionResult callee_requests(WirePeer& peer, std::size_t* media = nullptr);

// ---------------------------------------------------------------------------
// The phone in its process.

extern const std::string hang_up;
extern const std::string listening;
extern const std::string listening_ended;

// Keeps a failed test's folder with what its phone (if any) printed.
void keep_for_a_look(Folder& folder, const PhoneProcess* phone);

class WirePeerTest : public ::testing::Test {
  protected:
    void start(const phone::Settings& s) {
        phone = std::make_unique<PhoneProcess>(ZELKO_PHONE_PROGRAM, folder.path(), &s);
        ASSERT_TRUE(phone->wait_for("event ready", 10s));
    }
    void TearDown() override {
        // Under ThreadSanitizer a race report makes the exit status non-zero.
        if (phone) {
            EXPECT_EQ(phone->quit(), 0) << "the phone did not end cleanly";
        }
        if (HasFailure()) keep_for_a_look(folder, phone.get());
    }
    // The first line equal to `text` at or after `from`, with a message when missing.
    std::optional<std::size_t> expect_line(const std::string& text, std::size_t from,
                                           std::chrono::milliseconds timeout = 15s) {
        std::optional<std::size_t> at = phone->wait_for(text, timeout, from);
        EXPECT_TRUE(at) << "missing \"" << text << "\" after line " << from;
        return at;
    }
    std::chrono::milliseconds between(std::size_t first, std::size_t second) const {
        return std::chrono::duration_cast<std::chrono::milliseconds>(phone->line(second).at -
                                                                     phone->line(first).at);
    }

    Folder folder{"wire-peer"};
    std::unique_ptr<PhoneProcess> phone;
};

} // namespace phone_test

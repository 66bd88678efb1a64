// A tester against scripted phones on 127.0.0.1: the view records what the
// tester shows, each peer speaks the wire form byte by byte.
#pragma once

#include "tester/core/tester.h"
#include "tests/support/loopback.h"

#include <gtest/gtest.h>

#include <array>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tester_testing {

using namespace std::chrono_literals;
using test_support::Bytes;
using test_support::WirePeer;
using tester::Lamp;
using tester::Line;
using tester::PhoneCommand;

class RecordingView final : public tester::TesterView {
  public:
    void log(tester::LogMark mark, const std::string& text) override;
    void line(Line state) override;
    void peer_format(const std::optional<tester::FormatNumbers>& format) override;
    void announced_format(const tester::FormatNumbers& format) override;
    void format_check(const std::optional<tester::FormatCheck>& check) override;
    void changing(Lamp lamp) override;
    void command_lamp(PhoneCommand which, Lamp lamp) override;
    void send_buttons(bool start_enabled, bool stop_enabled) override;
    void receiving(std::optional<bool> on) override;

    // Waits until the condition, read under the view's lock, holds.
    bool wait_for(const std::function<bool()>& condition, std::chrono::milliseconds limit = 5000ms);
    bool wait_logged(const std::string& text, std::chrono::milliseconds limit = 5000ms);
    bool wait_line(Line state, std::chrono::milliseconds limit = 5000ms);
    bool logged(const std::string& text) const;

    // Under the view's lock, as wait_for's condition reads them.
    std::vector<std::pair<tester::LogMark, std::string>> logs;
    std::vector<Line> lines;
    std::optional<tester::FormatNumbers> peer;
    tester::FormatNumbers announced{};
    std::optional<tester::FormatCheck> check;
    Lamp change_lamp = Lamp::off;
    std::array<Lamp, tester::phone_command_count> commands{};
    std::pair<bool, bool> buttons{false, false};
    std::optional<bool> receive_lamp;

    mutable std::mutex lock;

  private:
    template <typename F> void record(F change) {
        {
            std::lock_guard guard(lock);
            change();
        }
        m_changed.notify_all();
    }
    std::condition_variable m_changed;
};

// The next frame that is not keep-alive; keep-alive frames are answered, as
// a phone's session answers them.
std::optional<Bytes> next(WirePeer& peer, std::chrono::milliseconds limit = 5000ms);
// True when the tester closes the connection within the time, while the
// phone answers keep-alive and any other frame is passed over.
bool closed_within(WirePeer& peer, std::chrono::milliseconds limit);
std::string text_of(const std::optional<Bytes>& frame);

class TesterWire : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(tester.start()); }
    void TearDown() override { tester.close(); }

    // The tester calls a scripted phone, which accepts and answers the
    // connect sequence as a called phone does, then sends its own "WFMT" and
    // "STRT". Returns the phone's end, in the call.
    WirePeer called_phone(test_support::Listener& phone);
    // A scripted phone calls the listening tester through the connect
    // sequence and answers the tester's "WFMT" and "STRT".
    WirePeer calling_phone(std::uint16_t port);
    // A port the tester listens on.
    std::uint16_t listen();

    RecordingView view;
    tester::Tester tester{view};
};

} // namespace tester_testing

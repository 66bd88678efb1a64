// The headless tester's view. It prints each entry of the log screen as one
// line on an output stream,
//
//   [2026/12/19  0:12: 3=>受信] CNTL0044STRT 受信
//
// (the entry without its leading line break, any line break inside it
// written as " / "), plus the program's own notes, each line flushed at
// once. It also follows the call for the program: it records the line's
// changes and queues them, and in manual answering it queues a click on
// each command lamp that starts to blink. It never calls the tester: the
// tester calls it under its own lock, so the queue's taker does that.
//
// Any thread; the view's lock (taken after the tester's, never before it)
// keeps each line whole and the changes in the order told.
#pragma once

#include "tester/headless/event_queue.h"
#include "tester/tester_view.h"

#include <array>
#include <atomic>
#include <cstdio>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace tester_cli {

class TesterLineView final : public tester::TesterView {
  public:
    TesterLineView(std::FILE* out, EventQueue& events) : m_out(out), m_events(events) {}

    // Whether blinking command lamps are clicked (manual answering).
    void set_clicking(bool on) { m_clicking.store(on); }
    // A line of the program's own, whole among the log entries.
    void print(const std::string& text);

    // The line's states since the view was made, each different from the
    // one before, starting from idle (the last `history_limit` kept).
    std::vector<tester::Line> transitions() const;
    // Whether the line was ever in a call.
    bool call_came_up() const { return m_came_up.load(); }
    static constexpr std::size_t history_limit = 256;

    // TesterView.
    void log(tester::LogMark mark, const std::string& text) override;
    void line(tester::Line state) override;
    void command_lamp(tester::PhoneCommand which, tester::Lamp lamp) override;
    // Not shown on the command line: the log entries tell the same.
    void peer_format(const std::optional<tester::FormatNumbers>&) override {}
    void announced_format(const tester::FormatNumbers&) override {}
    void format_check(const std::optional<tester::FormatCheck>&) override {}
    void changing(tester::Lamp) override {}
    void send_buttons(bool, bool) override {}
    void receiving(std::optional<bool>) override {}

  private:
    void write_line(const std::string& text); // needs m_lock

    std::FILE* m_out;
    EventQueue& m_events;
    std::atomic<bool> m_clicking{false};
    std::atomic<bool> m_came_up{false};
    mutable std::mutex m_lock; // guards the stream's lines and the members below
    tester::Line m_line = tester::Line::idle;
    std::deque<tester::Line> m_history{tester::Line::idle};
    std::array<tester::Lamp, tester::phone_command_count> m_lamps{};
};

// The text with each "\r\n", and any lone '\r' or '\n', written as " / ".
std::string on_one_line(const std::string& text);

} // namespace tester_cli

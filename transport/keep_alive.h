// The keep-alive machine of a session: "HELS" frames with this side's tag and
// a counter, sent a first interval after the connection comes up or after the
// last echo came back; an unanswered one is sent again every answer interval,
// as often as the retry budget allows (three times for every program of the
// system), and then the connection is cut.
#pragma once

#include "platform/event.h"
#include "platform/worker.h"

#include <atomic>
#include <cstdint>

namespace transport {

// What the machine needs of its session.
class KeepAliveLink {
  public:
    virtual ~KeepAliveLink() = default;
    // Sends a frame as the echo sender does; may give up after timeout_ms when
    // the connection is busy with another sender.
    virtual bool send_keep_alive(const std::uint8_t* frame, int length, int timeout_ms) = 0;
    virtual void cut_for_keep_alive() = 0;
};

// Log texts that differ between the two sides.
struct KeepAliveTexts {
    const char* start;
    const char* end;
    const char* stop_received;
    const char* sta_received;
    const char* stp_received;
    const char* sent;
    const char* retry;
    const char* give_up;
};

class KeepAlive {
  public:
    KeepAlive(const char* tag, const KeepAliveTexts& texts) : m_tag(tag), m_texts(texts) {}

    static constexpr int default_retry_budget = 3;

    void start(std::uint32_t first_interval, std::uint32_t answer_interval, KeepAliveLink& link,
               int retry_budget = default_retry_budget);
    void stop(); // signals the stop event (stpa_event / ext_event) and joins
    bool is_running() const { return m_running.load(); }

    void connection_up() { m_sta.signal(); }
    void echo_received() { m_sta.signal(); }
    void connection_down() { m_stp.signal(); }

    // "HELS" frames sent since the thread started (for tests and statistics).
    std::uint32_t counter() const { return m_counter.load(std::memory_order_relaxed); }

  private:
    void run(platform::Event& ready);
    void send_next();

    const char* m_tag;
    KeepAliveTexts m_texts;
    KeepAliveLink* m_link = nullptr;
    std::uint32_t m_first = 0;
    std::uint32_t m_answer = 0;
    int m_budget = default_retry_budget;
    int m_retries = default_retry_budget; // keep-alive thread only
    std::atomic<std::uint32_t> m_counter{0};
    std::atomic<bool> m_running{false};
    platform::Event m_stop; // stpa_event / ext_event
    platform::Event m_sta;
    platform::Event m_stp;
    platform::Worker m_thread;
};

} // namespace transport

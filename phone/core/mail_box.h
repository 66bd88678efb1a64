// The mail tab's two logs and its mail-received flag. Both logs share one
// bound (the log text buffer of the tab): an append that would not fit
// drops the oldest lines of that log. The receive log is appended on a pipe
// reader, read on the window thread: one lock serialises both.
#pragma once

#include <atomic>
#include <cstddef>
#include <mutex>
#include <string>

namespace phone {

class MailBox {
  public:
    static constexpr std::size_t log_capacity = 64000;
    static constexpr std::size_t sender_chars = 99;
    static constexpr std::size_t body_chars = 9999;

    // Appends a mail of the own to the send log.
    void sent(const std::string& mail_text);
    // Appends a received mail to the receive log and raises the flag.
    void received(const std::string& text);
    void acknowledge() { m_unread.store(false); }
    bool unread() const { return m_unread.load(); }
    std::string send_log() const;
    std::string receive_log() const;

  private:
    mutable std::mutex m_lock; // guards both logs
    std::string m_send_log, m_receive_log;
    std::atomic<bool> m_unread{false};
};

// A text kept to `max_chars` characters of UTF-8, as an edit box of that
// size would hand it over.
std::string first_chars(const std::string& text, std::size_t max_chars);

} // namespace phone

// The mail tab's two logs and its mail-received flag. Both logs share one
// bound (the log text buffer of the tab): an append that would not fit
// drops the oldest lines of that log. The receive log is appended on a pipe
// reader, read on the window thread: one lock serialises both.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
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
    // The receive log is changed on a pipe reader and on the window thread:
    // `show` tells the window under the log's lock, so that the window hears
    // of the changes in the order they were made. It must only forward (as
    // a View does) and never call back into the box.
    using Shown = std::function<void(const std::string& log)>;
    // Appends a received mail to the receive log and raises the flag; `show`
    // gets the mail alone, for an append.
    void received(const std::string& text, const Shown& show = nullptr);
    // Replaces a log's text (a file loaded, the send log cleared), bounded
    // as an append to an empty log would be; `show` gets the whole log.
    void replace_send_log(const std::string& text);
    void replace_receive_log(const std::string& text, const Shown& show = nullptr);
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

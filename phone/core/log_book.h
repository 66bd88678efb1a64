// The log view's text: one entry per status message, each a line break, a
// time stamp with the direction and the message. The text is kept within
// its buffer by dropping the oldest entries; appends from several threads
// complete one after the other.
#pragma once

#include "platform/clock.h"

#include <cstddef>
#include <mutex>
#include <string>

namespace phone {

enum class Direction { received = 0, sent = 1 };

// "\r\n[%2d/%2d/%2d %2d:%2d:%2d=>受信]  message" ("送信" for sent).
std::string log_entry(Direction direction, const std::string& message,
                      const platform::LocalTime& time);

class LogBook {
  public:
    static constexpr std::size_t default_capacity = 100000;
    explicit LogBook(std::size_t capacity = default_capacity) : m_capacity(capacity) {}

    // Appends the entry (an entry longer than the whole buffer keeps its
    // end) and returns it.
    std::string append(Direction direction, const std::string& message,
                       const platform::LocalTime& time);
    std::string text() const;

  private:
    const std::size_t m_capacity;
    mutable std::mutex m_lock; // guards m_text
    std::string m_text;
};

// Drops whole lines from the front of `text` until `extra` more bytes fit
// within `capacity`; when that leaves only part of the last line, the text
// is emptied rather than headed by half a line. The mail logs share this.
void make_room(std::string& text, std::size_t extra, std::size_t capacity);
// Appends `entry` to a log of at most `capacity` - 1 bytes (one for the
// end): the oldest lines make room; an entry that alone does not fit keeps
// its end, from its first whole UTF-8 character on. The mail logs and the
// window's copy of them share it.
void append_bounded(std::string& log, const std::string& entry, std::size_t capacity);

} // namespace phone

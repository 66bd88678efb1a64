#include "phone/core/log_book.h"

#include <cstdio>

namespace phone {

std::string log_entry(Direction direction, const std::string& message,
                      const platform::LocalTime& t) {
    char stamp[96];
    std::snprintf(stamp, sizeof stamp, "\r\n[%2d/%2d/%2d %2d:%2d:%2d=>%s]  ", t.year, t.month,
                  t.day, t.hour, t.minute, t.second,
                  direction == Direction::received ? "受信" : "送信");
    return stamp + message;
}

namespace {
// Where the text from `from` on begins with a whole UTF-8 character.
std::size_t character_start(const std::string& text, std::size_t from) {
    while (from < text.size() && (static_cast<unsigned char>(text[from]) & 0xC0) == 0x80)
        ++from;
    return from;
}
} // namespace

void make_room(std::string& text, std::size_t extra, std::size_t capacity) {
    if (extra >= capacity) {
        text.clear();
        return;
    }
    std::size_t limit = capacity - extra;
    if (text.size() <= limit) return;
    // Cut behind the first line break that leaves the rest within the limit.
    std::size_t from = text.size() - limit;
    std::size_t line = text.find('\n', from == 0 ? 0 : from - 1);
    // No line break behind the cut: what is left is part of the last line,
    // and half a line (or half a character) must not head the text.
    if (line == std::string::npos) {
        text.clear();
        return;
    }
    text.erase(0, line + 1);
}

void append_bounded(std::string& log, const std::string& entry, std::size_t capacity) {
    if (entry.size() >= capacity) {
        log.assign(entry, character_start(entry, entry.size() - (capacity - 1)));
        return;
    }
    make_room(log, entry.size(), capacity - 1);
    log += entry;
}

std::string LogBook::append(Direction direction, const std::string& message,
                            const platform::LocalTime& time) {
    std::string entry = log_entry(direction, message, time);
    if (entry.size() > m_capacity)
        entry.erase(0, character_start(entry, entry.size() - m_capacity));
    std::lock_guard guard(m_lock);
    make_room(m_text, entry.size(), m_capacity);
    m_text += entry;
    return entry;
}

std::string LogBook::text() const {
    std::lock_guard guard(m_lock);
    return m_text;
}

} // namespace phone

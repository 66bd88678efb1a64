/*
 * Composes the lines of the log screens from a time stamp, a direction mark and a text, and
 * reduces raw fields and frames to what such a line can show.
 */
#include "screen/log_entry.h"

#include <cstdio>

namespace screen {

namespace {

const char* mark_text(LogMark mark) {
    switch (mark) {
    case LogMark::received:
        return "受信";
    case LogMark::sent:
        return "送信";
    case LogMark::none:
        return "";
    }
    return "";
}

} // namespace

std::string log_entry(const std::tm& t, LogMark mark, const std::string& text) {
    char stamp[96];
    const int n =
        std::snprintf(stamp, sizeof stamp, "\r\n[%2d/%2d/%2d %2d:%2d:%2d=>%s] ", t.tm_year + 1900,
                      t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, mark_text(mark));
    // snprintf gives a negative count when it fails; the entry is then the bare text.
    return std::string(stamp, static_cast<std::size_t>(n > 0 ? n : 0)) + text;
}

std::string log_entry_now(LogMark mark, const std::string& text) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return log_entry(local, mark, text);
}

std::string trimmed(const std::string& text) {
    // Without a zero byte find() gives npos and substr() keeps the whole text.
    const std::string t = text.substr(0, text.find('\0'));
    const std::size_t first = t.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    // For "  ab " the first kept index is 2 and the last 3, so 3 - 2 + 1 = 2 characters stay.
    return t.substr(first, t.find_last_not_of(" \t") - first + 1);
}

std::string frame_text(const std::uint8_t* frame, int length) {
    std::string text;
    for (int i = 0; i < length && frame[i] != 0; ++i)
        text += frame[i] >= 0x20 && frame[i] < 0x7F ? static_cast<char>(frame[i]) : '?';
    return text;
}

} // namespace screen

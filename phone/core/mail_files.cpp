#include "phone/core/mail_files.h"

#include "phone/core/log_book.h"
#include "phone/core/mail_box.h"

#include <algorithm>
#include <cstdio>
#include <fstream>

namespace phone {

namespace {

const std::string replacement = "\xEF\xBF\xBD";

// The length of the well-formed sequence at `i`, or 0 with `bad` set to the
// bytes of its maximal invalid part.
std::size_t sequence_length(const std::string& s, std::size_t i, std::size_t& bad) {
    const auto at = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char lead = at(i);
    if (lead < 0x80) return 1;
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF; // the range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;  // overlong below U+0800
        if (lead == 0xED) high = 0x9F; // surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;  // overlong below U+10000
        if (lead == 0xF4) high = 0x8F; // past U+10FFFF
    } else {
        bad = 1;
        return 0;
    }
    for (std::size_t k = 1; k < length; ++k) {
        const bool in_range = i + k < s.size() && at(i + k) >= (k == 1 ? low : 0x80) &&
                              at(i + k) <= (k == 1 ? high : 0xBF);
        if (!in_range) {
            bad = k;
            return 0;
        }
    }
    return length;
}

} // namespace

std::string valid_utf8(const std::string& bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        std::size_t bad = 0;
        const std::size_t length = sequence_length(bytes, i, bad);
        if (length == 0) {
            out += replacement;
            i += bad;
            continue;
        }
        out.append(bytes, i, length);
        i += length;
    }
    return out;
}

std::string proposed_log_name(MailLog log, const std::string& tag, const platform::LocalTime& t) {
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "%s%02d%02d_%02d%02d%02d",
                  log == MailLog::send ? "snd" : "rcv", t.month, t.day, t.hour, t.minute, t.second);
    std::string kept = first_chars(tag, log == MailLog::send ? send_tag_chars : receive_tag_chars);
    std::replace(kept.begin(), kept.end(), '/', '_');
    std::string name = stamp + kept;
    if (name.size() <= max_proposed_name) return name;
    // Back to the start of the character that would be cut.
    std::size_t end = max_proposed_name;
    while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80)
        --end;
    return name.substr(0, end);
}

bool save_log_file(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    out.close();
    return !out.fail();
}

std::optional<std::string> load_log_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    // Only the end of a long text is shown: the front is dropped while
    // reading, keeping well over a log's worth so that the bytes shown never
    // come from the cut.
    constexpr std::size_t keep = 2 * MailBox::log_capacity;
    std::string raw;
    char chunk[65536];
    for (;;) {
        in.read(chunk, sizeof chunk);
        const std::size_t got = static_cast<std::size_t>(in.gcount());
        const char* zero = std::find(chunk, chunk + got, '\0');
        raw.append(chunk, static_cast<std::size_t>(zero - chunk));
        if (raw.size() > 2 * keep) raw.erase(0, raw.size() - keep);
        if (zero != chunk + got || !in) break;
    }
    if (in.bad()) return std::nullopt;
    // The newest whole lines that fit, as the log itself would drop the
    // oldest; a last line longer than the log keeps its end, as an append
    // to an empty log would.
    const std::string text = valid_utf8(raw);
    std::string log = text;
    make_room(log, 0, MailBox::log_capacity - 1);
    if (log.empty()) append_bounded(log, text, MailBox::log_capacity);
    return log;
}

} // namespace phone

/*
 * Turns relay view events into single text lines on one output stream, each opening with a word
 * for the event. The methods build their whole text first and pass it to line(), which alone
 * touches the stream and does so under a lock, so calls from several threads cannot mix their
 * output. Peer and log text goes through on_one_line first, so a line break inside it cannot split
 * a record.
 */
#include "relay/headless/relay_line_view.h"

#include "relay/relay_view.h"

namespace relay {

namespace {

// The leading blank lets callers append this straight to a word or slot number.
std::string on_off(bool on) {
    return on ? " on" : " off";
}

const char* rate_text(SampleRate rate) {
    switch (rate) {
    case SampleRate::r11050:
        return "11050";
    case SampleRate::r22100:
        return "22100";
    case SampleRate::r44200:
        return "44200";
    }
    return "?";
}

} // namespace

std::string on_one_line(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' || text[i] == '\n') {
            out += "\\n";
            // A CR LF pair counts as one break, so its second half is skipped; a lone CR or LF
            // also gives one mark.
            if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

void RelayLineView::line(const std::string& text) {
    std::lock_guard lock(m_lock);
    // Passing the text as an argument keeps percent signs in it from being read as format
    // directives.
    std::fprintf(m_out, "%s\n", text.c_str());
    std::fflush(m_out);
}

void RelayLineView::listening(bool on) {
    line("listening" + on_off(on));
}

void RelayLineView::slot_lamp(int slot, bool on) {
    line("lamp " + std::to_string(slot) + on_off(on));
}

void RelayLineView::slot_peer(int slot, const std::string& address, const std::string& port) {
    line("peer " + std::to_string(slot) + ' ' + on_one_line(trimmed(address)) + ' ' +
         on_one_line(trimmed(port)));
}

void RelayLineView::slot_format(int slot, const transport::FormatNumbers& f) {
    const FormatDisplay d = format_display(f);
    std::string numbers;
    for (std::size_t i = 0; i < f.size(); ++i)
        numbers += (i ? "," : "") + std::to_string(f[i]);
    line("format " + std::to_string(slot) + ' ' + numbers + (d.ogg ? " ogg" : " pcm") +
         (d.stereo ? " streo" : " mono") + (d.wide ? " 16 bit " : " 8 bit ") + rate_text(d.rate) +
         ' ' + d.msec + ' ' + d.quality);
}

void RelayLineView::slot_active(int slot, bool active) {
    line("active " + std::to_string(slot) + on_off(active));
}

void RelayLineView::slot_disconnect_enabled(int slot, bool enabled) {
    line("disconnect " + std::to_string(slot) + on_off(enabled));
}

void RelayLineView::slot_ended(int slot) {
    line("ended " + std::to_string(slot));
}

// Dropping two characters relies on log_entry_now starting its entry with a two-character break;
// substr would throw on an entry shorter than that. Breaks further in are kept as visible marks.
void RelayLineView::slot_log(int slot, LogMark mark, const std::string& text) {
    // The entry's own leading line break would leave an empty line.
    std::string entry = log_entry_now(mark, text).substr(2);
    line("log " + std::to_string(slot) + ' ' + on_one_line(entry));
}

} // namespace relay

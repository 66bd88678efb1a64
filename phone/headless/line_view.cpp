#include "phone/headless/line_view.h"

#include <charconv>
#include <map>
#include <string_view>

namespace phone {

namespace {

const char* page_name(Page page) {
    switch (page) {
    case Page::main: return "main";
    case Page::telephone: return "tel";
    case Page::mail: return "mail";
    case Page::log: return "log";
    case Page::statistics: return "stat";
    case Page::video: return "video";
    case Page::line: return "line";
    case Page::destinations: return "dest";
    case Page::filter: return "ipfilter";
    }
    return "?";
}

const char* lamp_name(Lamp lamp) {
    switch (lamp) {
    case Lamp::unlit: return "grey";
    case Lamp::available: return "cyan";
    case Lamp::active: return "green";
    case Lamp::pending: return "yellow";
    case Lamp::refused: return "red";
    }
    return "?";
}

const char* blink_name(Blink blink) {
    switch (blink) {
    case Blink::off: return "off";
    case Blink::blinking: return "blinking";
    case Blink::once: return "once";
    }
    return "?";
}

// "\n" in a typed text stands for a line break, sent as CR LF.
std::string typed_text(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == 'n') {
            out += "\r\n";
            ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

// A decimal number in low..high and nothing else: no sign, no blanks, no
// bytes after it (a zero byte included).
std::optional<unsigned> number_in(std::string_view text, unsigned low, unsigned high) {
    unsigned value = 0;
    const char* end = text.data() + text.size();
    if (text.empty() || text[0] < '0' || text[0] > '9') return std::nullopt;
    const auto [stop, status] = std::from_chars(text.data(), end, value);
    if (status != std::errc() || stop != end || value < low || value > high) return std::nullopt;
    return value;
}

std::optional<transport::FormatNumbers> format_numbers(std::string_view text) {
    transport::FormatNumbers numbers{};
    for (std::size_t i = 0; i < numbers.size(); ++i) {
        const std::size_t comma = text.find(',');
        // The last field runs to the end; the others end at a comma.
        if ((i + 1 < numbers.size()) == (comma == std::string_view::npos)) return std::nullopt;
        const std::optional<unsigned> n = number_in(
            text.substr(0, comma), format_field_ranges[i].low, format_field_ranges[i].high);
        if (!n) return std::nullopt;
        numbers[i] = static_cast<std::uint16_t>(*n);
        text.remove_prefix(comma == std::string_view::npos ? text.size() : comma + 1);
    }
    return numbers;
}

Command telephone(int id, int flag = 0, std::string text = {}) {
    Command c;
    c.id = id;
    c.flag = flag;
    c.text = std::move(text);
    return c;
}

} // namespace

std::string one_line(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\r') continue;
        if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out;
}

void LineView::line(const std::string& text) {
    std::lock_guard guard(m_lock);
    std::fputs(text.c_str(), m_out);
    std::fputc('\n', m_out);
    std::fflush(m_out);
}

void LineView::set_text(Page page, int control, const std::string& text) {
    if (page == Page::telephone && control == receive_status_line)
        line("recv " + one_line(text));
    else if (page == Page::telephone && control == send_status_line)
        line("send " + one_line(text));
    else
        line(std::string("text ") + page_name(page) + " " + std::to_string(control) + " " +
             one_line(text));
}

void LineView::set_enabled(Page page, int control, bool enabled) {
    line(std::string("enable ") + page_name(page) + " " + std::to_string(control) + " " +
         (enabled ? "1" : "0"));
}

void LineView::set_lamp(Page page, int control, Lamp lamp) {
    line(std::string("lamp ") + page_name(page) + " " + std::to_string(control) + " " +
         lamp_name(lamp));
}

void LineView::set_checked(Page page, int control, bool checked) {
    line(std::string("check ") + page_name(page) + " " + std::to_string(control) + " " +
         (checked ? "1" : "0"));
}

void LineView::set_blink(Page page, int control, Blink blink) {
    line(std::string("blink ") + page_name(page) + " " + std::to_string(control) + " " +
         blink_name(blink));
}

void LineView::append_text(Page page, int control, const std::string& text) {
    line(std::string("append ") + page_name(page) + " " + std::to_string(control) + " " +
         one_line(text));
}

void LineView::event(const std::string& text) {
    line("event " + text);
}

std::optional<LineCommand> parse_line_command(const std::string& input) {
    std::string line = input;
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n'))
        line.pop_back();
    std::size_t space = line.find(' ');
    std::string word = line.substr(0, space);
    std::string rest = space == std::string::npos ? "" : line.substr(space + 1);

    static const std::map<std::string, int> plain = {
        {"disconnect", command::disconnect},
        {"listen", command::auto_receive},
        {"stop", command::receive_stop},
        {"handset", command::handset},
        {"mode", command::connect_mode},
        {"pause", command::send_pause},
        {"resume", command::send_resume},
        {"receive-start", command::receive_start},
        {"receive-stop", command::receive_halt},
        {"switch", command::format_switch},
        {"call-bell", command::call_bell},
        {"bell", command::bell_stop},
        {"cancel", command::cancel},
        {"chat-ack", command::chat_acknowledge},
    };
    LineCommand out;
    if (auto it = plain.find(word); it != plain.end()) {
        out.command = telephone(it->second);
        return out;
    }
    if (word == "connect") {
        out.command = telephone(command::connect);
        return out;
    }
    if (word == "line") {
        // Ten destinations.
        const std::optional<unsigned> index = number_in(rest, 0, 9);
        if (!index) return std::nullopt;
        out.command = telephone(command::select_line, static_cast<int>(*index));
        return out;
    }
    if (word == "chat") {
        out.command = telephone(command::chat_send, 0, typed_text(rest));
        return out;
    }
    if (word == "mail") {
        // mail SENDER|BODY
        std::size_t bar = rest.find('|');
        if (bar == std::string::npos) return std::nullopt;
        out.command.page = Page::mail;
        out.command.id = command::mail_send;
        out.command.detail = rest.substr(0, bar);
        out.command.text = typed_text(rest.substr(bar + 1));
        return out;
    }
    if (word == "mail-ack") {
        out.command.page = Page::mail;
        out.command.id = command::mail_acknowledge;
        return out;
    }
    if (word == "format") {
        out.kind = LineCommand::Kind::save_format;
        out.format = rest;
        out.format_numbers = format_numbers(rest);
        return out;
    }
    if (word == "wait") {
        // At most a minute: a script's pause, not a hang.
        const std::optional<unsigned> ms = number_in(rest, 0, 60000);
        if (!ms) return std::nullopt;
        out.kind = LineCommand::Kind::wait;
        out.wait_ms = static_cast<int>(*ms);
        return out;
    }
    if (word == "hits") {
        out.kind = LineCommand::Kind::hits;
        return out;
    }
    if (word == "quit") {
        out.kind = LineCommand::Kind::quit;
        return out;
    }
    return std::nullopt;
}

} // namespace phone

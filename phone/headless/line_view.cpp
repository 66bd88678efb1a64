/*
 * Prints what the phone core shows as lines of plain words, and turns typed lines into commands
 * for the core. Output of all kinds goes through LineView::line, whose lock keeps lines from
 * different threads apart; pictures are not printed but kept under a lock of their own until one
 * is asked for. In the other direction parse_line_command splits a line into its first word and
 * the rest, and tries its own words and those of video_command and audio_command. A line that none
 * of them accepts gives nullopt. Parsing carries nothing out: the caller acts on the LineCommand
 * by its kind.
 */
#include "phone/headless/line_view.h"

#include "phone/core/audio_edit_tab.h"
#include "phone/core/line_settings.h"
#include "phone/core/video_tab.h"
#include "video/png/png_file.h"

#include <charconv>
#include <cstring>
#include <map>
#include <string_view>

namespace phone {

namespace {

// These words are part of the output format, so a program reading the lines depends on them. The
// switch has no default, which lets a compiler report a Page added without a name.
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
    case Page::audio_edit: return "audio";
    }
    return "?";
}

// An unlit lamp and an inactive caption print different words, "grey" and "dim", so a reader can
// tell the two states apart.
const char* lamp_name(Lamp lamp) {
    switch (lamp) {
    case Lamp::unlit: return "grey";
    case Lamp::available: return "cyan";
    case Lamp::active: return "green";
    case Lamp::pending: return "yellow";
    case Lamp::refused: return "red";
    case Lamp::inactive: return "dim";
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
        // A backslash as the last character, or before anything but "n", stays as typed. There is
        // no escape for the pair itself: typing two backslashes and an "n" gives one backslash and
        // a line break.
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
    // The empty test must come first, since text[0] needs a character. Leading zeros pass: "007"
    // gives 7.
    if (text.empty() || text[0] < '0' || text[0] > '9') return std::nullopt;
    const auto [stop, status] = std::from_chars(text.data(), end, value);
    // "12a" stops before the "a", so stop differs from end and the text is refused. A number too
    // large for unsigned sets status, and is refused as well instead of wrapping into the range.
    if (status != std::errc() || stop != end || value < low || value > high) return std::nullopt;
    return value;
}

// Takes one field off the front per round: "1,1,2,200,0,5" gives 1, then 1, and so on to 5. Five
// fields must be followed by a comma and the sixth must not, so both "1,1,2" and a seventh field
// give nullopt.
std::optional<transport::FormatNumbers> format_numbers(std::string_view text) {
    transport::FormatNumbers numbers{};
    for (std::size_t i = 0; i < numbers.size(); ++i) {
        const std::size_t comma = text.find(',');
        // The last field runs to the end; the others end at a comma.
        if ((i + 1 < numbers.size()) == (comma == std::string_view::npos)) return std::nullopt;
        const std::optional<unsigned> n = number_in(
            text.substr(0, comma), format_field_ranges[i].low, format_field_ranges[i].high);
        if (!n) return std::nullopt;
        // The cast loses nothing: number_in has held the value to its field's range, and the
        // highest bound there is 1000.
        numbers[i] = static_cast<std::uint16_t>(*n);
        text.remove_prefix(comma == std::string_view::npos ? text.size() : comma + 1);
    }
    return numbers;
}

// Leaves the page at Command's own default; video() and audio() start from this and then set
// theirs.
Command telephone(int id, int flag = 0, std::string text = {}) {
    Command c;
    c.id = id;
    c.flag = flag;
    c.text = std::move(text);
    return c;
}

Command video(int id, int flag = 0, std::string text = {}) {
    Command c = telephone(id, flag, std::move(text));
    c.page = Page::video;
    return c;
}

// A FourCC as typed: four printable ASCII characters.
bool typed_fourcc(const std::string& text) {
    // Four bytes is also the length fourcc_of needs, as it gives 0 for other lengths. The range
    // starts above the blank, so a code padded with a blank is refused. Bytes from 0x80 up fail on
    // either kind of char: they are below 0x21 where char is signed and above 0x7e where it is
    // not.
    if (text.size() != 4) return false;
    for (char c : text)
        if (c < 0x21 || c > 0x7e) return false;
    return true;
}

// The video phone tab's commands: "camera on", "capture stop", "jpeg",
// "codec MSVC" (the codec and codec mode), and so on.
std::optional<Command> video_command(const std::string& word, const std::string& rest) {
    namespace vc = video_control;
    // A word with two possible arguments and the control id each of them posts.
    struct Pair {
        const char* word;
        const char* on;
        const char* off;
        int on_id, off_id;
    };
    static const Pair pairs[] = {
        {"camera", "on", "off", vc::camera_connect, vc::camera_disconnect},
        {"capture", "start", "stop", vc::capture_start, vc::capture_stop},
        {"display", "start", "stop", vc::display_start, vc::display_stop},
        {"send", "on", "off", vc::send_on, vc::send_off},
        {"draw", "on", "off", vc::draw_on, vc::draw_off},
        {"own", "on", "off", vc::own_on, vc::own_off},
    };
    for (const Pair& p : pairs) {
        // Once the word matches, its argument decides: "camera maybe" gives nullopt here without a
        // look at the other pairs.
        if (word != p.word) continue;
        if (rest == p.on) return video(p.on_id);
        if (rest == p.off) return video(p.off_id);
        return std::nullopt;
    }
    if (word == "jpeg" && rest.empty()) return video(vc::jpeg_mode);
    if (word == "codec" && typed_fourcc(rest)) return video(vc::choose_codec, 1, rest);
    return std::nullopt;
}

Command audio(int id, int flag = 0, std::string text = {}) {
    Command c = telephone(id, flag, std::move(text));
    c.page = Page::audio_edit;
    return c;
}

// The audio editing tab's commands. Each names its direction first: "play"
// the sound played (再生側), "rec" the sound captured and sent (録音側).
std::optional<Command> audio_command(const std::string& word, const std::string& rest) {
    namespace ac = audio_edit_control;
    // For "effect play on" the word is "effect" and rest is "play on", which splits into side
    // "play" and arg "on". Only the first blank splits, so a path with blanks stays whole in arg.
    // With no second part arg is empty: "effect" and "record" refuse that, while "record-path"
    // passes it on as an empty text.
    const std::size_t space = rest.find(' ');
    const std::string side = rest.substr(0, space);
    const std::string arg = space == std::string::npos ? "" : rest.substr(space + 1);
    if (side != "play" && side != "rec") return std::nullopt;
    const bool play = side == "play";
    // Both sides share the code below; the ids of the chosen side are what tells them apart.
    const EffectControls& ids = effect_controls(play ? EffectSide::playback : EffectSide::capture);
    if (word == "effect") {
        if (arg == "on") return audio(ids.start);
        if (arg == "off") return audio(ids.stop);
        if (arg == "echo") return audio(ids.echo_mode);
        if (arg == "repeat") return audio(ids.repeat_mode);
        return std::nullopt;
    }
    if (word == "echo" || word == "repeat") {
        const bool echo = word == "echo";
        // A value outside the bar's range is refused, not moved to the nearest end.
        const std::optional<unsigned> n =
            number_in(arg, echo ? echo_low : repeat_low, echo ? echo_high : repeat_high);
        if (!n) return std::nullopt;
        return effect_bar_command(echo ? ids.echo_bar : ids.repeat_bar, BarMove::thumb,
                                  static_cast<int>(*n));
    }
    if (word == "record" || word == "accumulate") {
        if (arg != "on" && arg != "off") return std::nullopt;
        // Word and side together choose one of four ids: "record rec on" posts capture_record with
        // flag 1, "accumulate play off" posts playback_accumulate with flag 0.
        const int id = word == "record" ? (play ? ac::playback_record : ac::capture_record)
                                        : (play ? ac::playback_accumulate : ac::capture_accumulate);
        return audio(id, arg == "on" ? 1 : 0);
    }
    // As typed into the edits: the tab reads them as it reads its controls.
    if (word == "record-size") return audio(play ? ac::playback_size : ac::capture_size, 0, arg);
    if (word == "record-path") return audio(play ? ac::playback_path : ac::capture_path, 0, arg);
    return std::nullopt;
}

} // namespace

// CR is dropped and LF becomes a backslash and an "n", so a CR LF pair comes out as one "\n", the
// form typed_text reads back.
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
    // The lock covers text, line break and flush together; without it another thread's text could
    // land between them. The flush matters when the output is a pipe, where stdio would otherwise
    // hold lines back until its buffer fills.
    std::lock_guard guard(m_lock);
    std::fputs(text.c_str(), m_out);
    std::fputc('\n', m_out);
    std::fflush(m_out);
}

void LineView::set_text(Page page, int control, const std::string& text) {
    // The page is tested along with the id because ids repeat across pages: 1107 on the telephone
    // page prints "recv ...", but on the mail page "text mail 1107 ...".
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

// A green sending lamp in the main window prints as "lamp main 1149 green".
void LineView::set_lamp(Page page, int control, Lamp lamp) {
    line(std::string("lamp ") + page_name(page) + " " + std::to_string(control) + " " +
         lamp_name(lamp));
}

void LineView::set_checked(Page page, int control, bool checked) {
    line(std::string("check ") + page_name(page) + " " + std::to_string(control) + " " +
         (checked ? "1" : "0"));
}

// One line per change of state: the blinking itself is not timed or printed here.
void LineView::set_blink(Page page, int control, Blink blink) {
    line(std::string("blink ") + page_name(page) + " " + std::to_string(control) + " " +
         blink_name(blink));
}

void LineView::append_text(Page page, int control, const std::string& text) {
    line(std::string("append ") + page_name(page) + " " + std::to_string(control) + " " +
         one_line(text));
}

void LineView::draw_picture(Page page, int control, int width, int height,
                            const std::uint8_t* rgb, int stride) {
    // The user's own picture comes through the same call and is passed over; only the received one
    // is kept.
    if (page != Page::video || control != video_control::received_picture) return;
    std::lock_guard guard(m_picture_lock);
    // A stride below three bytes per pixel could not hold a row, so such a picture is refused
    // before the copy. Refused pictures are not counted either.
    if (width <= 0 || height <= 0 || !rgb || stride < width * 3) return; // an emptied area keeps the last
    const std::size_t row = static_cast<std::size_t>(width) * 3;
    // Rows are stored without the padding of the source: at width 162 a row takes 486 bytes, and
    // with a stride of 488 the last two bytes of each are left out. save_received_picture relies
    // on this when it passes m_width * 3 as the stride.
    m_picture.resize(row * static_cast<std::size_t>(height));
    for (int y = 0; y < height; ++y)
        std::memcpy(m_picture.data() + row * static_cast<std::size_t>(y),
                    rgb + static_cast<std::size_t>(y) * static_cast<std::size_t>(stride), row);
    m_width = width;
    m_height = height;
    ++m_pictures;
}

bool LineView::save_received_picture(const std::string& path, unsigned* count) {
    // Held while the file is written, so that size and pixels belong to the same picture; a
    // draw_picture for the received area waits until then.
    std::lock_guard guard(m_picture_lock);
    // Set before the test below, so the caller learns the count, 0 included, even when there is no
    // picture to save.
    if (count) *count = m_pictures;
    if (m_picture.empty()) return false;
    return video::save_png(path, m_width, m_height, m_picture.data(), m_width * 3);
}

// The text goes out as it is. A caller whose text may hold line breaks passes it through one_line
// first, as print_devices does.
void LineView::event(const std::string& text) {
    line("event " + text);
}

std::optional<LineCommand> parse_line_command(const std::string& input) {
    std::string line = input;
    // getline in main removes the LF but leaves the CR of a line that ended in CR LF, which would
    // otherwise become part of the last word.
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n'))
        line.pop_back();
    // Just the first blank separates, so "chat  hi" keeps its second blank in the text, and a line
    // that begins with a blank has an empty word and matches nothing.
    std::size_t space = line.find(' ');
    std::string word = line.substr(0, space);
    std::string rest = space == std::string::npos ? "" : line.substr(space + 1);

    // Words that need no argument. Whatever follows them is ignored: "listen now" does the same as
    // "listen".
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
        // The flag carries the index of the destination, counted from 0.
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
        // A bad format still returns a command, with format_numbers empty, so that the caller can
        // report a format error with the text as typed instead of an unknown command.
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
    // A known word with a bad argument falls through from here to the final nullopt, because no
    // later test takes the same word.
    if (auto c = video_command(word, rest)) {
        out.command = std::move(*c);
        return out;
    }
    if (auto c = audio_command(word, rest)) {
        out.command = std::move(*c);
        return out;
    }
    if (word == "echo-cancel") {
        // The line settings page's "エコーキャンセル"; "save-settings" keeps it.
        if (rest != "on" && rest != "off") return std::nullopt;
        // Unlike the telephone words this must name its page, as the id belongs to the line
        // settings page.
        out.command.page = Page::line;
        out.command.id = line_control::echo_cancel;
        out.command.flag = rest == "on" ? 1 : 0;
        return out;
    }
    if (word == "save-settings" && rest.empty()) {
        out.kind = LineCommand::Kind::save_settings;
        return out;
    }
    if (word == "picture") {
        // Without a path there is nowhere to write, so the line is refused. A path may contain
        // blanks.
        if (rest.empty()) return std::nullopt;
        out.kind = LineCommand::Kind::picture;
        out.path = rest;
        return out;
    }
    if (word == "hits") {
        out.kind = LineCommand::Kind::hits;
        return out;
    }
    if (word == "devices" && rest.empty()) {
        out.kind = LineCommand::Kind::devices;
        return out;
    }
    if (word == "quit") {
        out.kind = LineCommand::Kind::quit;
        return out;
    }
    // The caller reports the line as unknown, or skips it when it is empty.
    return std::nullopt;
}

} // namespace phone

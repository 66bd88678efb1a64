// The headless phone's command language and the lines its view prints.
#include "phone/headless/line_view.h"

#include "phone/core/audio_edit_tab.h"
#include "phone/core/line_settings.h"

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <gtest/gtest.h>

namespace {

using phone::Blink;
using phone::Lamp;
using phone::LineCommand;
using phone::LineView;
using phone::Page;
namespace command = phone::command;

// Two directions are covered: typed lines that parse_line_command turns into a LineCommand, and
// changes that a LineView prints as lines of text. Small helpers build the expected commands, and
// show() flattens both sides to strings so that a mismatch names the field. The printing tests
// hand the view a memory stream owned by Printed and compare all that was written to it. The
// tables hold independent cases, each with its own parse or its own view.
LineCommand telephone(int id, int flag = 0, std::string text = {}) {
    LineCommand c;
    c.command.id = id;
    c.command.flag = flag;
    c.command.text = std::move(text);
    return c;
}

// The sender travels in the detail field and the body in the text field, the same field that
// carries a chat message.
LineCommand on_mail_page(int id, std::string sender = {}, std::string body = {}) {
    LineCommand c;
    c.command.page = Page::mail;
    c.command.id = id;
    c.command.detail = std::move(sender);
    c.command.text = std::move(body);
    return c;
}

// For lines that are not a control on a page. The inner command keeps its defaults, so a parser
// that filled it in as well would fail the comparison.
LineCommand of_kind(LineCommand::Kind kind, std::string format = {}, int wait_ms = 0) {
    LineCommand c;
    c.kind = kind;
    c.format = std::move(format);
    c.wait_ms = wait_ms;
    return c;
}

// The text is kept as typed next to the parsed numbers. Passing nullopt describes a line that is
// still a format command but whose numbers were refused.
LineCommand format(std::string text, std::optional<transport::FormatNumbers> numbers) {
    LineCommand c = of_kind(LineCommand::Kind::save_format, std::move(text));
    c.format_numbers = numbers;
    return c;
}

// Every field, so that a mismatch shows which one.
std::string show(const LineCommand& c) {
    // This word also appears for commands that have no numbers at all, so it sets a missing value
    // apart from six zeros.
    std::string numbers = "refused";
    if (c.format_numbers) {
        numbers.clear();
        // Each number is followed by a semicolon: 0,0,0,500,0,5 becomes "0;0;0;500;0;5;".
        for (std::uint16_t n : *c.format_numbers)
            numbers += std::to_string(n) + ";";
    }
    // The brackets make empty texts and blanks at either end visible in a failure message.
    return "kind " + std::to_string(static_cast<int>(c.kind)) + " page " +
           std::to_string(static_cast<int>(c.command.page)) + " id " +
           std::to_string(c.command.id) + " flag " + std::to_string(c.command.flag) + " text [" +
           c.command.text + "] detail [" + c.command.detail + "] format [" + c.format + "] " +
           numbers + " wait " + std::to_string(c.wait_ms);
}

struct ParseCase {
    std::string line;
    LineCommand expected;
};

TEST(ParseLineCommand, EveryCommandWord) {
    using Kind = LineCommand::Kind;
    // Similar words lead to different commands: "stop" is receive_stop, while "receive-stop" is
    // receive_halt. A mail line is split at its first bar only, so a later bar belongs to the
    // body, and the sender may be empty. A backslash is special only before n; in any other place
    // it stays as typed.
    const ParseCase cases[] = {
        {"connect", telephone(command::connect)},
        {"disconnect", telephone(command::disconnect)},
        {"listen", telephone(command::auto_receive)},
        {"stop", telephone(command::receive_stop)},
        {"handset", telephone(command::handset)},
        {"mode", telephone(command::connect_mode)},
        {"pause", telephone(command::send_pause)},
        {"resume", telephone(command::send_resume)},
        {"receive-start", telephone(command::receive_start)},
        {"receive-stop", telephone(command::receive_halt)},
        {"switch", telephone(command::format_switch)},
        {"call-bell", telephone(command::call_bell)},
        {"bell", telephone(command::bell_stop)},
        {"cancel", telephone(command::cancel)},
        {"chat-ack", telephone(command::chat_acknowledge)},
        {"line 3", telephone(command::select_line, 3)},
        {"line 0", telephone(command::select_line, 0)},
        {"chat hello", telephone(command::chat_send, 0, "hello")},
        // The two characters backslash and n are a line break.
        {"chat a\\nb", telephone(command::chat_send, 0, "a\r\nb")},
        {"chat a\\b\\", telephone(command::chat_send, 0, "a\\b\\")},
        {"chat こんにちは 世界", telephone(command::chat_send, 0, "こんにちは 世界")},
        {"mail 名前|本文", on_mail_page(command::mail_send, "名前", "本文")},
        {"mail 山田|一行目\\n二行目|まだ本文",
         on_mail_page(command::mail_send, "山田", "一行目\r\n二行目|まだ本文")},
        {"mail |本文", on_mail_page(command::mail_send, "", "本文")},
        {"mail-ack", on_mail_page(command::mail_acknowledge)},
        {"format 0,0,0,500,0,5", format("0,0,0,500,0,5", {{0, 0, 0, 500, 0, 5}})},
        {"wait 250", of_kind(Kind::wait, {}, 250)},
        {"wait 0", of_kind(Kind::wait, {}, 0)},
        {"quit", of_kind(Kind::quit)},
        {"devices", of_kind(Kind::devices)},
        // Line ends as a file or a terminal hands them over.
        {"quit\r\n", of_kind(Kind::quit)},
        {"line 3\r", telephone(command::select_line, 3)},
    };
    for (const ParseCase& c : cases) {
        std::optional<LineCommand> got = phone::parse_line_command(c.line);
        // Reading an empty optional below would be undefined, so a line that was not understood
        // ends the test here.
        ASSERT_TRUE(got.has_value()) << c.line;
        EXPECT_EQ(show(*got), show(c.expected)) << c.line;
    }
}

TEST(ParseLineCommand, BadLinesGiveNothing) {
    // A command word has to match as a whole, so "connect2" and "chatx a" are not shorter commands
    // with something left over. The long numbers must be refused for their size and not wrap into
    // the range: 99999999999 does not fit in 32 bits, and the twenty nines do not fit in 64.
    const char* cases[] = {
        "",
        "nonsense",
        "line x",
        "line",
        "line 3x",
        "line ",
        "wait -1",
        "wait",
        "wait 2s",
        "mail nobar",
        "mail",
        "connect2",
        "chatx a",
        "disconnect-x",
        "devices all",
        // Out of range: ten destinations, pauses of at most a minute.
        "line 10",
        "line -1",
        "wait 60001",
        "wait 99999999999",
        // Only digits: no sign, no blanks, nothing after the number.
        "line +3",
        "line  3",
        "line 3 ",
        "wait +5",
        "wait \t5",
        "wait 1e3",
        "line 99999999999999999999",
        "wait -0",
    };
    for (const char* line : cases)
        EXPECT_FALSE(phone::parse_line_command(line).has_value()) << "[" << line << "]";
}

// Starts from the telephone helper and replaces only the page, so id, flag and text are filled in
// the same way.
LineCommand audio(int id, int flag = 0, std::string text = {}) {
    LineCommand c = telephone(id, flag, std::move(text));
    c.command.page = Page::audio_edit;
    return c;
}

// The audio editing tab's words: "play" is the played sound's group, "rec"
// the captured one's, for the effects and the recording alike.
TEST(ParseLineCommand, AudioEditingWords) {
    using Kind = LineCommand::Kind;
    // Effects have separate ids for on and off and leave the flag at 0, while recording and
    // accumulating use one id per group with flag 1 or 0. The ids follow no common order: "play"
    // is 1053 for echo but 1052 for repeat, with "rec" at 1054 and 1055. A path keeps its blanks,
    // and a missing path after the group is an empty text, not an error.
    const ParseCase cases[] = {
        {"effect play on", audio(1231)},
        {"effect play off", audio(1232)},
        {"effect rec on", audio(1235)},
        {"effect rec off", audio(1236)},
        {"effect play echo", audio(1011)},
        {"effect play repeat", audio(1012)},
        {"effect rec echo", audio(1013)},
        {"effect rec repeat", audio(1014)},
        // A bar's thumb moved to the value.
        {"echo play 1", audio(1053, static_cast<int>(phone::BarMove::thumb), "1")},
        {"echo rec 1000", audio(1054, static_cast<int>(phone::BarMove::thumb), "1000")},
        {"repeat play 5", audio(1052, static_cast<int>(phone::BarMove::thumb), "5")},
        {"repeat rec 1", audio(1055, static_cast<int>(phone::BarMove::thumb), "1")},
        {"record rec on", audio(1216, 1)},
        {"record rec off", audio(1216, 0)},
        {"record play on", audio(1217, 1)},
        {"accumulate rec on", audio(1222, 1)},
        {"accumulate play off", audio(1223, 0)},
        // Sizes and paths go as typed; the tab reads them as its edits.
        {"record-size rec 25", audio(1403, 0, "25")},
        {"record-size play abc", audio(1404, 0, "abc")},
        {"record-path rec /tmp/a b.ogg", audio(1001, 0, "/tmp/a b.ogg")},
        {"record-path play", audio(1402, 0, "")},
        {"save-settings", of_kind(Kind::save_settings)},
    };
    for (const ParseCase& c : cases) {
        std::optional<LineCommand> got = phone::parse_line_command(c.line);
        ASSERT_TRUE(got.has_value()) << c.line;
        EXPECT_EQ(show(*got), show(c.expected)) << c.line;
    }
    // Unlike sizes and paths, bar values are checked while parsing: echo takes 1 to 1000 and
    // repeat 1 to 5. The group must be "play" or "rec", and "record-size" without a group is
    // refused although an odd size after one is passed on.
    const char* refused[] = {
        "effect", "effect play", "effect both on", "effect play start", "echo play 0",
        "echo play 1001", "echo rec", "repeat play 6", "repeat rec 0", "repeat rec -1",
        "record rec", "record send on", "accumulate play yes", "record-size", "save-settings now",
    };
    for (const char* line : refused)
        EXPECT_FALSE(phone::parse_line_command(line).has_value()) << "[" << line << "]";
}

// The line settings page's echo canceller switch: flag 1 on, 0 off.
TEST(ParseLineCommand, EchoCancelWords) {
    // Only the id, the page and the flag are set; the word "on" or "off" is not kept as text.
    auto on_line_page = [](int flag) {
        LineCommand c = telephone(phone::line_control::echo_cancel, flag);
        c.command.page = Page::line;
        return c;
    };
    // The line end is removed before the word is compared, so the last case equals the one before
    // it.
    const ParseCase cases[] = {
        {"echo-cancel on", on_line_page(1)},
        {"echo-cancel off", on_line_page(0)},
        {"echo-cancel off\r\n", on_line_page(0)},
    };
    for (const ParseCase& c : cases) {
        std::optional<LineCommand> got = phone::parse_line_command(c.line);
        ASSERT_TRUE(got.has_value()) << c.line;
        EXPECT_EQ(show(*got), show(c.expected)) << c.line;
    }
    // The switch takes exactly "on" or "off" in small letters after a single blank. A blank at the
    // end is not dropped the way a line end is, and "echo-cancel rec on" shows that this switch
    // has no play and rec groups.
    const char* refused[] = {
        "echo-cancel",      "echo-cancel ",       "echo-cancel 1",
        "echo-cancel 0",    "echo-cancel ON",     "echo-cancel on ",
        "echo-cancel  off", "echo-cancel rec on", "echo-canceller on",
    };
    for (const char* line : refused)
        EXPECT_FALSE(phone::parse_line_command(line).has_value()) << "[" << line << "]";
}

// A zero byte ends the text for C functions, not for the parser: the bytes
// after it are still part of the line.
TEST(ParseLineCommand, ZeroByteInANumberIsRefused) {
    for (const std::string& line :
         {std::string("line 3\0x", 8), std::string("wait 5\0", 7), std::string("line \0", 6)})
        EXPECT_FALSE(phone::parse_line_command(line).has_value()) << line.size();
    std::optional<LineCommand> got =
        phone::parse_line_command(std::string("format 0,0,0,500,0,5\0", 21));
    ASSERT_TRUE(got.has_value());
    // The line is still recognised as a format command; the zero byte only costs it its numbers.
    EXPECT_FALSE(got->format_numbers.has_value());
}

// Each field at the ends of its range and just past them; a value that only
// fits after being cut to 16 bits (65536 is 0) is out of range too.
TEST(ParseLineCommand, FormatFieldsInTheirRanges) {
    using Numbers = transport::FormatNumbers;
    // The first two rows are the lowest and highest values of all six fields. Leading zeros are
    // decimal, so 0500 is 500 and not an octal number. Some refused values would look valid after
    // being cut to 16 bits: 66036 would become 500 and 65541 would become 5. 4294967296 would
    // become 0 even in 32 bits.
    const struct {
        const char* text;
        std::optional<Numbers> expected;
    } cases[] = {
        {"0,0,0,100,0,1", Numbers{0, 0, 0, 100, 0, 1}},
        {"1,1,2,1000,1,9", Numbers{1, 1, 2, 1000, 1, 9}},
        {"01,01,00,0500,01,0005", Numbers{1, 1, 0, 500, 1, 5}},
        {"2,0,0,500,0,5", std::nullopt},
        {"0,2,0,500,0,5", std::nullopt},
        {"0,0,3,500,0,5", std::nullopt},
        {"0,0,0,99,0,5", std::nullopt},
        {"0,0,0,1001,0,5", std::nullopt},
        {"0,0,0,500,2,5", std::nullopt},
        {"0,0,0,500,0,0", std::nullopt},
        {"0,0,0,500,0,10", std::nullopt},
        {"65536,0,0,500,0,5", std::nullopt},
        {"0,0,0,66036,0,5", std::nullopt},
        {"4294967296,0,0,500,0,5", std::nullopt},
        {"0,0,0,500,0,65541", std::nullopt},
        // Six decimal numbers and commas, nothing else.
        {"-1,0,0,500,0,5", std::nullopt},
        {"+1,0,0,500,0,5", std::nullopt},
        {"1, 0,0,500,0,5", std::nullopt},
        {" 1,0,0,500,0,5", std::nullopt},
        {"1,0,0,500,0,5x", std::nullopt},
        {"1,0,0,500,0,5,", std::nullopt},
        {"1,0,0,500,0,5,1", std::nullopt},
        {"1,0,0,500,0", std::nullopt},
        {"1,0,,500,0,5", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        const std::string line = std::string("format ") + c.text;
        std::optional<LineCommand> got = phone::parse_line_command(line);
        // Bad numbers do not make the line unknown: a command must come back in every case, even
        // for the empty text, with format_numbers left empty where the table says nullopt.
        ASSERT_TRUE(got.has_value()) << line;
        EXPECT_EQ(show(*got), show(format(c.text, c.expected))) << line;
    }
}

// What a LineView printed, through a memory stream.
class Printed {
  public:
    // The stream keeps the addresses of both members and updates them as it is flushed or closed,
    // so the object has to stay where it was built.
    Printed() : m_file(open_memstream(&m_buffer, &m_size)) {}
    ~Printed() {
        // Closing comes first because it still writes to the buffer and may move it. The buffer
        // then belongs to the caller and was allocated by the library, so it is released with
        // free.
        std::fclose(m_file);
        std::free(m_buffer);
    }
    // A copy would close the same stream and free the same buffer a second time.
    Printed(const Printed&) = delete;
    Printed& operator=(const Printed&) = delete;

    std::FILE* file() const { return m_file; }
    std::string text() {
        // The buffer pointer and size are only current after a flush; without it the text could be
        // missing or out of date.
        std::fflush(m_file);
        // Built from the size and not up to a zero byte, so the comparison covers everything that
        // was written.
        return std::string(m_buffer, m_size);
    }

  private:
    char* m_buffer = nullptr;
    std::size_t m_size = 0;
    // Declared last because members are initialised in this order: placed before the other two,
    // their null and 0 would overwrite what open_memstream had stored there.
    std::FILE* m_file;
};

// The action gets a new view each time, and the expected text is the whole output, so an
// additional line fails as much as a wrong one.
struct OutputCase {
    std::function<void(LineView&)> act;
    std::string expected;
};

TEST(LineView, OneLinePerChange) {
    // These two ids get the short words "recv" and "send" on the telephone page; on another page
    // the same id is printed as an ordinary text line with its number.
    const int recv = phone::receive_status_line, send = phone::send_status_line;
    // Lines begin with the kind of change, then a short page name such as "tel" or "stat", the id
    // and the new value. An empty text still prints its line, ending in the blank after the id.
    // Lamps are printed as colours: unlit grey, available cyan, active green, pending yellow and
    // refused red.
    const OutputCase cases[] = {
        {[&](LineView& v) { v.set_text(Page::telephone, recv, "CHAT を受信"); },
         "recv CHAT を受信\n"},
        {[&](LineView& v) { v.set_text(Page::telephone, send, "メールを送信"); },
         "send メールを送信\n"},
        // Only the telephone tab has the status lines.
        {[&](LineView& v) { v.set_text(Page::mail, recv, "x"); }, "text mail 1107 x\n"},
        // Line breaks stay on the line as "\n"; carriage returns go.
        {[](LineView& v) { v.set_text(Page::mail, 1021, "一行目\r\n二行目\r\n"); },
         "text mail 1021 一行目\\n二行目\\n\n"},
        {[](LineView& v) { v.set_text(Page::telephone, 1189, "a\nb\rc"); },
         "text tel 1189 a\\nbc\n"},
        {[](LineView& v) { v.set_text(Page::statistics, 1127, ""); }, "text stat 1127 \n"},
        {[](LineView& v) { v.set_lamp(Page::telephone, 1057, Lamp::unlit); },
         "lamp tel 1057 grey\n"},
        {[](LineView& v) { v.set_lamp(Page::telephone, 1057, Lamp::available); },
         "lamp tel 1057 cyan\n"},
        {[](LineView& v) { v.set_lamp(Page::main, 1146, Lamp::active); }, "lamp main 1146 green\n"},
        {[](LineView& v) { v.set_lamp(Page::mail, 1150, Lamp::pending); },
         "lamp mail 1150 yellow\n"},
        {[](LineView& v) { v.set_lamp(Page::video, 1169, Lamp::refused); },
         "lamp video 1169 red\n"},
        {[](LineView& v) { v.set_blink(Page::telephone, 1147, Blink::blinking); },
         "blink tel 1147 blinking\n"},
        {[](LineView& v) { v.set_blink(Page::telephone, 1146, Blink::once); },
         "blink tel 1146 once\n"},
        {[](LineView& v) { v.set_blink(Page::log, 1, Blink::off); }, "blink log 1 off\n"},
        {[](LineView& v) { v.set_enabled(Page::mail, 1150, true); }, "enable mail 1150 1\n"},
        {[](LineView& v) { v.set_enabled(Page::telephone, 1053, false); }, "enable tel 1053 0\n"},
        {[](LineView& v) { v.set_checked(Page::line, 1015, true); }, "check line 1015 1\n"},
        {[](LineView& v) { v.set_checked(Page::line, 1012, false); }, "check line 1012 0\n"},
        {[](LineView& v) { v.event("ready"); }, "event ready\n"},
        // The status lines already tell what the log view would show.
        {[](LineView& v) { v.append_log("\r\n[2026/ 8/ 5  9: 3: 7=>送信]  x"); }, ""},
    };
    for (const OutputCase& c : cases) {
        // Declared before the view so that it is destroyed after it, which keeps the stream open
        // for as long as the view exists.
        Printed out;
        LineView view(out.file());
        c.act(view);
        EXPECT_EQ(out.text(), c.expected);
    }
}

TEST(LineView, LinesFollowInOrder) {
    // One view takes three kinds of change in a row; the single comparison at the end checks their
    // order and that nothing is printed between them.
    Printed out;
    LineView view(out.file());
    view.set_text(Page::telephone, phone::send_status_line, "接続要求");
    view.set_lamp(Page::telephone, command::connect, Lamp::pending);
    view.event("bye");
    EXPECT_EQ(out.text(), "send 接続要求\nlamp tel 1057 yellow\nevent bye\n");
}

} // namespace

/*
 * Turns the command line into a Parsed result: what to run with which options, or the text of the
 * first fault found. parse walks the arguments, looks up a name that takes a value in
 * value_options and hands the value to that entry's reader, which checks it and writes it into the
 * options. After the walk it checks which options may stand together. The two parse_options
 * functions wrap parse and turn an exception into a usage error, so callers get a result either
 * way.
 */
#include "tester/headless/options.h"

#include <array>
#include <exception>
#include <vector>

namespace tester_cli {

namespace {

// Digits only, at most `max_digits` of them (so that no value overflows);
// nullopt otherwise.
std::optional<int> read_number(const std::string& text, std::size_t max_digits = 9) {
    // Nine digits reach at most 999999999, which a 32-bit int holds. An empty text is refused
    // here, so a missing number between separators does not read as 0.
    if (text.empty() || text.size() > max_digits) return std::nullopt;
    int value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

// Gives at least one part, and empty ones where separators touch or end the text: "1,,2" gives
// "1", "" and "2", and an empty text gives one empty part. The callers' counts rely on that.
std::vector<std::string> split(const std::string& text, char at) {
    std::vector<std::string> parts(1);
    for (char c : text) {
        if (c == at)
            parts.emplace_back();
        else
            parts.back() += c;
    }
    return parts;
}

// Four numbers 0 to 255 with dots between. A leading zero ("010") is
// refused: other tools read such a part as octal.
bool is_dotted_ipv4(const std::string& text) {
    const std::vector<std::string> parts = split(text, '.');
    if (parts.size() != 4) return false;
    for (const std::string& part : parts) {
        const std::optional<int> n = read_number(part, 3);
        // A lone "0" passes, "00" and "010" do not.
        if (!n || *n > 255 || (part.size() > 1 && part[0] == '0')) return false;
    }
    return true;
}

std::string quoted(const std::string& text) {
    return '"' + text + '"';
}

// What is wrong with "ADDR:PORT", or nothing.
std::string read_endpoint(const std::string& option, const std::string& text, Options& into) {
    const std::size_t colon = text.find(':');
    if (colon == std::string::npos || text.find(':', colon + 1) != std::string::npos)
        return option + ' ' + quoted(text) + ": expected ADDR:PORT";
    const std::string address = text.substr(0, colon);
    if (!is_dotted_ipv4(address))
        return option + ' ' + quoted(text) + ": ADDR " + quoted(address) +
               " is not a dotted IPv4 address (four numbers 0 to 255)";
    const std::string port_text = text.substr(colon + 1);
    const std::optional<int> port = read_number(port_text, 5);
    // Five digits still allow 65536 to 99999, hence the upper bound. Port 0 is refused too.
    if (!port || *port < 1 || *port > 65535)
        return option + ' ' + quoted(text) + ": PORT " + quoted(port_text) +
               " is not a port number 1 to 65535";
    // Stored after both parts passed, so a bad endpoint leaves the options as they were.
    into.address = address;
    into.port = *port;
    return {};
}

// The allowed values of one number run from low in steps of step up to high, both included.
struct FormatField {
    const char* name;
    int low;
    int high;
    int step;
};

// In the order of the six numbers.
constexpr std::array<FormatField, 6> format_fields{{
    {"C (channel mode)", 0, 1, 1},
    {"B (sample size)", 0, 1, 1},
    {"R (rate)", 0, 2, 1},
    {"T (time)", 100, 1000, 10},
    {"F (form)", 0, 1, 1},
    {"Q (quality)", 1, 9, 1},
}};

std::string field_range(const FormatField& f) {
    std::string range = std::to_string(f.low) + " to " + std::to_string(f.high);
    if (f.step > 1) range += " in steps of " + std::to_string(f.step);
    return range;
}

std::string read_format(const std::string& option, const std::string& text, Options& into) {
    const std::string head = option + ' ' + quoted(text) + ": ";
    const std::vector<std::string> parts = split(text, ',');
    if (parts.size() != format_fields.size()) return head + "expected six numbers C,B,R,T,F,Q";
    tester::FormatNumbers format{};
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const FormatField& f = format_fields[i];
        const std::optional<int> n = read_number(parts[i]);
        // The optional is tested first, since reading an empty one is undefined. The step counts
        // from low: a time of 505 leaves (505 - 100) % 10 = 5 and is refused, 500 leaves 0 and
        // passes.
        if (!n || *n < f.low || *n > f.high || (*n - f.low) % f.step != 0)
            return head + f.name + ' ' + quoted(parts[i]) + " must be " + field_range(f);
        // The table's largest bound is 1000, so the narrowing loses nothing.
        format[i] = static_cast<std::uint16_t>(*n);
    }
    into.format = format;
    return {};
}

std::string read_answer(const std::string& option, const std::string& text, Options& into) {
    if (text == "ok" || text == "OK")
        into.manual_answer = true;
    else if (text == "ng" || text == "NG")
        into.manual_answer = false;
    else
        return option + ' ' + quoted(text) + ": must be ok or ng";
    return {};
}

// The options that take a value, and how each reads it.
struct ValueOption {
    const char* name;
    const char* value_name;
    // Returns the fault as a full message, or an empty string after storing the value; parse tells
    // success by that emptiness.
    std::string (*read)(const std::string& option, const std::string& text, Options& into);
};

constexpr std::array<ValueOption, 4> value_options{{
    {"--call", "ADDR:PORT", read_endpoint},
    {"--listen", "ADDR:PORT", read_endpoint},
    {"--format", "C,B,R,T,F,Q", read_format},
    {"--manual", "ok|ng", read_answer},
}};

// Starts from a fresh Parsed, so options read before the fault do not reach the caller.
Parsed fault(std::string message) {
    Parsed p;
    p.run = Run::usage_error;
    p.error = std::move(message);
    return p;
}

Parsed parse(std::span<const std::string> arguments) {
    // A pass of its own before anything is judged: help wins wherever it stands, even after a bad
    // option or in the place of a value, as in "--call --help".
    for (const std::string& a : arguments)
        if (a == "--help" || a == "-h") return Parsed{Run::help, {}, {}, false};
    Parsed parsed;
    if (arguments.empty()) return parsed;

    std::vector<std::string> given; // the names seen, for "given twice"
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        const std::size_t equals = argument.find('=');
        // Without '=' the position is npos and substr takes the whole argument as the name.
        const std::string name = argument.substr(0, equals);
        // Names are compared without their values, so "--call=A" followed by "--call B" would be
        // caught as well.
        for (const std::string& g : given)
            if (g == name) return fault(name + " is given twice");

        if (name == "--once" || name == "--home") {
            if (equals != std::string::npos)
                return fault(name + " takes no value, but " + quoted(argument) + " was given");
            (name == "--once" ? parsed.options.once : parsed.home) = true;
            given.push_back(name);
            continue;
        }
        const ValueOption* option = nullptr;
        for (const ValueOption& v : value_options)
            if (name == v.name) option = &v;
        if (!option) {
            if (argument.starts_with("-")) return fault("unknown option " + quoted(argument));
            return fault("unexpected argument " + quoted(argument));
        }
        std::string value;
        if (equals != std::string::npos) {
            // Cut at the first '=', so later ones stay in the value. "--call=" gives an empty
            // value, which the reader refuses.
            value = argument.substr(equals + 1);
        } else if (i + 1 < arguments.size()) {
            // The next argument is taken whatever it looks like and then skipped by the loop: in
            // "--manual --once" the reader gets "--once" and refuses it.
            value = arguments[++i];
        } else {
            return fault(name + " needs a value " + option->value_name);
        }
        const std::string error = option->read(name, value, parsed.options);
        if (!error.empty()) return fault(error);
        if (name == "--listen") parsed.options.mode = tester::LineMode::receive;
        given.push_back(name);
    }

    bool call = false, listen = false;
    // Points into given, which no longer grows from here on, so the pointer stays valid.
    const std::string* headless_only = nullptr; // the first option that needs a line
    for (const std::string& g : given) {
        call = call || g == "--call";
        listen = listen || g == "--listen";
        // This may also pick --call or --listen, but the pointer is used just when neither was
        // given, so it then names an option such as --once.
        if (!headless_only && g != "--home") headless_only = &g;
    }
    if (call && listen) return fault("--call and --listen cannot be given together");
    if (!call && !listen) {
        if (headless_only) return fault(*headless_only + " needs --call or --listen");
        return parsed; // --home alone: the window, in the tester's folder
    }
    parsed.run = Run::headless;
    return parsed;
}

} // namespace

Parsed parse_options(std::span<const std::string> arguments) {
    // Only an allocation can throw here; the caller is promised a result.
    try {
        return parse(arguments);
    } catch (const std::exception& e) {
        return fault(std::string("cannot read the options: ") + e.what());
    }
}

Parsed parse_options(int argc, const char* const* argv) {
    try {
        std::vector<std::string> arguments;
        // Starts at 1, past the program's name. Building the strings stands inside the try because
        // it allocates too.
        for (int i = 1; i < argc; ++i)
            arguments.emplace_back(argv[i]);
        return parse(arguments);
    } catch (const std::exception& e) {
        return fault(std::string("cannot read the options: ") + e.what());
    }
}

// The ranges of --format repeat the table format_fields, and the exit statuses have to match what
// LineFollower returns, so a change there has to be made here as well. The 5 s before calling
// again is LineFollower's default recall_delay.
std::string usage_text() {
    return R"(Usage:
  zelkotest                              open the tester's window
  zelkotest --call ADDR:PORT [OPTIONS]   call the phone at ADDR:PORT ("接続")
  zelkotest --listen ADDR:PORT [OPTIONS] wait for a phone's call on ADDR:PORT ("受信")
  zelkotest --help                       print this text
  zelkotest --home [OPTIONS]             any of these, in the tester's own folder

With --call or --listen the tester runs without its window: it prints each
entry of its log screen on standard output, one a line, and ends on SIGTERM
or SIGINT (after hanging up). A value may also follow its option after '='.

  ADDR                  a dotted IPv4 address: four numbers 0 to 255
  PORT                  1 to 65535
  --format C,B,R,T,F,Q  the format the tester announces (default 1,1,0,500,1,5):
                          C channel mode  0 mono, 1 stereo
                          B sample size   0 8 bit, 1 16 bit
                          R rate          0 11050, 1 22100, 2 44200
                          T time          100 to 1000 ms in steps of 10
                          F form          0 PCM, 1 Ogg
                          Q quality       1 to 9
  --manual ok|ng        manual answering ("手動応答"): each command of the phone
                          that waits for an answer gets this one ("OK" or
                          "NG") when its lamp starts to blink; without
                          --manual the tester answers by itself ("自動応答")
  --once                end when the line goes back to idle; without it the
                          tester listens again at once, or calls again after
                          5 s, until a signal ends it
  --home                work in the folder $XDG_DATA_HOME/zelkotest (or
                          ~/.local/share/zelkotest), made on first use, where
                          RUVELIN.LOG is written; the desktop menu starts
                          the window this way

A call goes on trying every 5 s until the phone answers; a listening tester
waits for a phone's call. Either ends on SIGTERM or SIGINT.

Exit status:
  0  --help; with --once: the call came up (it was in the call);
     without --once: ended by SIGTERM or SIGINT
  1  the tester could not start, call or listen, or cannot work in its
     folder (--home); with --once: the line went back to idle, or a
     signal came, before the call came up
  2  a bad option or value; no options and no display for the window
)";
}

} // namespace tester_cli

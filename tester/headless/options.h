// zelkotest's command line. Without options the tester opens its window;
// with --call or --listen it runs headless:
//
//   zelkotest --call ADDR:PORT   [--format C,B,R,T,F,Q] [--manual ok|ng] [--once]
//   zelkotest --listen ADDR:PORT [--format C,B,R,T,F,Q] [--manual ok|ng] [--once]
//   zelkotest --help
//
// --home, with any of them, first changes to the tester's own folder (see
// platform/data_path.h): the desktop menu starts the window that way.
//
// An option's value follows it as the next argument or after '='
// ("--call=10.0.0.7:6001"). Parsing never throws: every fault comes back as
// a message that names the option and the value.
#pragma once

#include "tester/core/tester.h"

#include <optional>
#include <span>
#include <string>

namespace tester_cli {

// The program's exit statuses, as its usage text explains them.
inline constexpr int exit_ok = 0;
inline constexpr int exit_failed = 1;
inline constexpr int exit_usage = 2;

// What the command line asks for.
enum class Run { window, headless, help, usage_error };

struct Options {
    tester::LineMode mode = tester::LineMode::connect;
    std::string address; // dotted IPv4, as given
    int port = 0;
    tester::FormatNumbers format = tester::default_announced;
    // Set: manual answering with this answer ("OK" when true); unset:
    // automatic answering.
    std::optional<bool> manual_answer;
    // End after the first call (or attempt) instead of starting again.
    bool once = false;
};

struct Parsed {
    Run run = Run::window;
    Options options;   // for Run::headless
    std::string error; // for Run::usage_error, without the program's name
    bool home = false; // --home: work in the tester's own folder
};

// The arguments after the program's name.
Parsed parse_options(std::span<const std::string> arguments);
Parsed parse_options(int argc, const char* const* argv);

// The text --help prints: the forms, the options, their ranges and the exit
// statuses.
std::string usage_text();

} // namespace tester_cli

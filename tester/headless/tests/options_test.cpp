// zelkotest's command line: what each argument vector asks for, and for a
// bad one a message that names the option and the value.
#include "tester/headless/options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using tester::LineMode;
using tester_cli::Options;
using tester_cli::Parsed;
using tester_cli::Run;

// Joins the arguments for the failure trace. The empty vector is a case of its own, so it is given
// a visible name.
std::string describe(const std::vector<std::string>& arguments) {
    std::string text;
    for (const std::string& a : arguments)
        text += (text.empty() ? "" : " ") + a;
    return text.empty() ? "(none)" : text;
}

struct Good {
    std::vector<std::string> arguments;
    Run run;
    // Compared only when `run` is headless; the window and help rows leave it empty.
    Options expected;
    // Defaults to false, so only the rows about --home need to write it.
    bool home = false;
};

// Leaves the format, the answering and `once` at their defaults, so a row built from this also
// checks that options not given stay unset.
Options headless(LineMode mode, const std::string& address, int port) {
    Options o;
    o.mode = mode;
    o.address = address;
    o.port = port;
    return o;
}

// Like the two helpers below, takes the options by value and returns the changed copy. They can be
// nested, as in once(manual(with_format(...), true)), and the shared `call` and `listen` stay as
// they were.
Options with_format(Options o, tester::FormatNumbers f) {
    o.format = f;
    return o;
}

// True stands for "ok" and false for "ng"; without this helper the answer stays unset, which means
// automatic answering.
Options manual(Options o, bool ok) {
    o.manual_answer = ok;
    return o;
}

Options once(Options o) {
    o.once = true;
    return o;
}

// The rows cover both ways to give a value, options in different orders, and the limits of the
// ranges: ports 1 and 65535, times 100 and 1000, qualities 1 and 9. An accepted answer may be
// written in either case, as "NG" and "OK" show.
TEST(TesterOptions, GoodArgumentsGiveTheirValues) {
    const Options call = headless(LineMode::connect, "192.168.0.7", 6001);
    const Options listen = headless(LineMode::receive, "0.0.0.0", 6002);
    const std::vector<Good> cases = {
        {{}, Run::window, {}},
        {{"--help"}, Run::help, {}},
        {{"-h"}, Run::help, {}},
        // --help wins over anything else, even a bad option.
        {{"--call", "1.2.3:4", "--help"}, Run::help, {}},
        {{"--call", "192.168.0.7:6001"}, Run::headless, call},
        {{"--call=192.168.0.7:6001"}, Run::headless, call},
        {{"--listen", "0.0.0.0:6002"}, Run::headless, listen},
        {{"--listen", "255.255.255.255:65535"},
         Run::headless,
         headless(LineMode::receive, "255.255.255.255", 65535)},
        {{"--call", "10.0.0.1:1"}, Run::headless, headless(LineMode::connect, "10.0.0.1", 1)},
        // A port may carry leading zeros; it is plain decimal.
        {{"--call", "10.0.0.1:06001"},
         Run::headless,
         headless(LineMode::connect, "10.0.0.1", 6001)},
        {{"--call", "192.168.0.7:6001", "--format", "0,0,2,100,0,1"},
         Run::headless,
         with_format(call, {0, 0, 2, 100, 0, 1})},
        {{"--format=1,0,1,1000,1,9", "--call", "192.168.0.7:6001"},
         Run::headless,
         with_format(call, {1, 0, 1, 1000, 1, 9})},
        // Zero-padded as the frames write them.
        {{"--call", "192.168.0.7:6001", "--format", "01,01,00,0500,01,0005"},
         Run::headless,
         with_format(call, {1, 1, 0, 500, 1, 5})},
        {{"--listen", "0.0.0.0:6002", "--manual", "ok"}, Run::headless, manual(listen, true)},
        {{"--listen", "0.0.0.0:6002", "--manual=ng"}, Run::headless, manual(listen, false)},
        {{"--manual", "NG", "--listen", "0.0.0.0:6002"}, Run::headless, manual(listen, false)},
        {{"--listen", "0.0.0.0:6002", "--once"}, Run::headless, once(listen)},
        {{"--once", "--manual", "OK", "--format", "1,1,1,250,0,3", "--call", "192.168.0.7:6001"},
         Run::headless,
         once(manual(with_format(call, {1, 1, 1, 250, 0, 3}), true))},
        // --home changes the folder, not the mode.
        {{"--home"}, Run::window, {}, true},
        {{"--home", "--call", "192.168.0.7:6001"}, Run::headless, call, true},
        {{"--listen", "0.0.0.0:6002", "--once", "--home"}, Run::headless, once(listen), true},
        {{"--home", "--help"}, Run::help, {}, false},
    };
    for (const Good& c : cases) {
        const Parsed p = tester_cli::parse_options(c.arguments);
        SCOPED_TRACE(describe(c.arguments));
        // Leaves the test at the first wrong mode and prints the parser's own message, since the
        // checks below mean little if the mode is wrong.
        ASSERT_EQ(p.run, c.run) << p.error;
        EXPECT_TRUE(p.error.empty());
        // Checked in each mode. With --help the flag is expected to stay false even though --home
        // was given, because help wins over it.
        EXPECT_EQ(p.home, c.home);
        // Parsed::options has a meaning only for a headless run, so the other modes stop here.
        if (c.run != Run::headless) continue;
        EXPECT_EQ(p.options.mode, c.expected.mode);
        EXPECT_EQ(p.options.address, c.expected.address);
        EXPECT_EQ(p.options.port, c.expected.port);
        // Leading zeros must not turn a number octal: "0500" has to come out as 500, where octal
        // would make it 320.
        EXPECT_EQ(p.options.format, c.expected.format);
        // An unset optional equals only another unset one, so the rows without --manual also prove
        // that no answer was made up.
        EXPECT_EQ(p.options.manual_answer, c.expected.manual_answer);
        EXPECT_EQ(p.options.once, c.expected.once);
    }
}

TEST(TesterOptions, HeadlessDefaultsAreTheTestersAnnouncedFormatAndAutomaticAnswering) {
    const Parsed p = tester_cli::parse_options(std::vector<std::string>{"--call", "1.2.3.4:5"});
    ASSERT_EQ(p.run, Run::headless);
    // The numbers are written out instead of taken from default_announced, so a change of that
    // constant shows here. The usage test below looks for the same six numbers in the help text.
    EXPECT_EQ(p.options.format, (tester::FormatNumbers{1, 1, 0, 500, 1, 5}));
    EXPECT_FALSE(p.options.manual_answer.has_value());
    EXPECT_FALSE(p.options.once);
}

struct Bad {
    std::vector<std::string> arguments;
    // The whole text is compared, so any change to the parser's wording has to be made here as
    // well.
    std::string message;
};

TEST(TesterOptions, BadArgumentsNameTheOptionAndTheValue) {
    const std::string not_ipv4 = "is not a dotted IPv4 address (four numbers 0 to 255)";
    // The end of each port message. "99999999999" does not fit in 32 bits and must get this same
    // message instead of wrapping round to some other port.
    const std::string not_port = "is not a port number 1 to 65535";
    // The time has two rules, and the rows break them one at a time: 505 is in the range but off
    // the step of 10, while 90 and 1010 are on the step but just outside 100 to 1000.
    const std::vector<Bad> cases = {
        {{"--call"}, "--call needs a value ADDR:PORT"},
        {{"--listen"}, "--listen needs a value ADDR:PORT"},
        {{"--call", "192.168.0.7"}, "--call \"192.168.0.7\": expected ADDR:PORT"},
        {{"--call", "1.2.3.4:5:6"}, "--call \"1.2.3.4:5:6\": expected ADDR:PORT"},
        {{"--call", "1.2.3:6001"}, "--call \"1.2.3:6001\": ADDR \"1.2.3\" " + not_ipv4},
        {{"--call", "1.2.3.4.5:6001"}, "--call \"1.2.3.4.5:6001\": ADDR \"1.2.3.4.5\" " + not_ipv4},
        {{"--call", "1.2.3.256:6001"}, "--call \"1.2.3.256:6001\": ADDR \"1.2.3.256\" " + not_ipv4},
        {{"--call", "1.2..4:6001"}, "--call \"1.2..4:6001\": ADDR \"1.2..4\" " + not_ipv4},
        {{"--call", "1.2.3.04:6001"}, "--call \"1.2.3.04:6001\": ADDR \"1.2.3.04\" " + not_ipv4},
        {{"--call", " 1.2.3.4:6001"}, "--call \" 1.2.3.4:6001\": ADDR \" 1.2.3.4\" " + not_ipv4},
        {{"--call", "localhost:6001"}, "--call \"localhost:6001\": ADDR \"localhost\" " + not_ipv4},
        {{"--call", "+1.2.3.4:6001"}, "--call \"+1.2.3.4:6001\": ADDR \"+1.2.3.4\" " + not_ipv4},
        {{"--listen", "1.2.3.4:0"}, "--listen \"1.2.3.4:0\": PORT \"0\" " + not_port},
        {{"--listen", "1.2.3.4:65536"}, "--listen \"1.2.3.4:65536\": PORT \"65536\" " + not_port},
        {{"--listen", "1.2.3.4:"}, "--listen \"1.2.3.4:\": PORT \"\" " + not_port},
        {{"--listen", "1.2.3.4:-5"}, "--listen \"1.2.3.4:-5\": PORT \"-5\" " + not_port},
        {{"--listen", "1.2.3.4:6001x"}, "--listen \"1.2.3.4:6001x\": PORT \"6001x\" " + not_port},
        {{"--listen", "1.2.3.4:99999999999"},
         "--listen \"1.2.3.4:99999999999\": PORT \"99999999999\" " + not_port},
        {{"--call", "1.2.3.4:5", "--format", "1,1,0,500,1"},
         "--format \"1,1,0,500,1\": expected six numbers C,B,R,T,F,Q"},
        {{"--call", "1.2.3.4:5", "--format", "1,1,0,500,1,5,0"},
         "--format \"1,1,0,500,1,5,0\": expected six numbers C,B,R,T,F,Q"},
        {{"--call", "1.2.3.4:5", "--format", "2,1,0,500,1,5"},
         "--format \"2,1,0,500,1,5\": C (channel mode) \"2\" must be 0 to 1"},
        {{"--call", "1.2.3.4:5", "--format", "1,2,0,500,1,5"},
         "--format \"1,2,0,500,1,5\": B (sample size) \"2\" must be 0 to 1"},
        {{"--call", "1.2.3.4:5", "--format", "1,1,3,500,1,5"},
         "--format \"1,1,3,500,1,5\": R (rate) \"3\" must be 0 to 2"},
        {{"--call", "1.2.3.4:5", "--format", "1,1,0,505,1,5"},
         "--format \"1,1,0,505,1,5\": T (time) \"505\" must be 100 to 1000 in steps of 10"},
        {{"--call", "1.2.3.4:5", "--format", "1,1,0,90,1,5"},
         "--format \"1,1,0,90,1,5\": T (time) \"90\" must be 100 to 1000 in steps of 10"},
        {{"--call", "1.2.3.4:5", "--format", "1,1,0,1010,1,5"},
         "--format \"1,1,0,1010,1,5\": T (time) \"1010\" must be 100 to 1000 in steps of 10"},
        {{"--call", "1.2.3.4:5", "--format", "1,1,0,500,2,5"},
         "--format \"1,1,0,500,2,5\": F (form) \"2\" must be 0 to 1"},
        {{"--call", "1.2.3.4:5", "--format", "1,1,0,500,1,0"},
         "--format \"1,1,0,500,1,0\": Q (quality) \"0\" must be 1 to 9"},
        {{"--call", "1.2.3.4:5", "--format", "1,1,0,500,1,10"},
         "--format \"1,1,0,500,1,10\": Q (quality) \"10\" must be 1 to 9"},
        {{"--call", "1.2.3.4:5", "--format", "1,1,,500,1,5"},
         "--format \"1,1,,500,1,5\": R (rate) \"\" must be 0 to 2"},
        {{"--call", "1.2.3.4:5", "--format", "1, 1,0,500,1,5"},
         "--format \"1, 1,0,500,1,5\": B (sample size) \" 1\" must be 0 to 1"},
        {{"--call", "1.2.3.4:5", "--manual", "yes"}, "--manual \"yes\": must be ok or ng"},
        {{"--call", "1.2.3.4:5", "--manual="}, "--manual \"\": must be ok or ng"},
        {{"--call", "1.2.3.4:5", "--manual"}, "--manual needs a value ok|ng"},
        {{"--call", "1.2.3.4:5", "--once=yes"},
         "--once takes no value, but \"--once=yes\" was given"},
        {{"--call", "1.2.3.4:5", "--call", "1.2.3.4:6"}, "--call is given twice"},
        {{"--call", "1.2.3.4:5", "--once", "--once"}, "--once is given twice"},
        {{"--call", "1.2.3.4:5", "--listen", "1.2.3.4:6"},
         "--call and --listen cannot be given together"},
        {{"--once"}, "--once needs --call or --listen"},
        {{"--home", "--once"}, "--once needs --call or --listen"},
        {{"--home=/tmp"}, "--home takes no value, but \"--home=/tmp\" was given"},
        {{"--home", "--home"}, "--home is given twice"},
        {{"--format", "1,1,0,500,1,5"}, "--format needs --call or --listen"},
        {{"--manual", "ok", "--once"}, "--manual needs --call or --listen"},
        {{"--bogus"}, "unknown option \"--bogus\""},
        {{"--call", "1.2.3.4:5", "-v"}, "unknown option \"-v\""},
        {{"--calls=1.2.3.4:5"}, "unknown option \"--calls=1.2.3.4:5\""},
        {{"1.2.3.4:5"}, "unexpected argument \"1.2.3.4:5\""},
        {{"--call", "1.2.3.4:5", "now"}, "unexpected argument \"now\""},
        // A missing value takes the next option in its place, and says so.
        {{"--call", "--once"}, "--call \"--once\": expected ADDR:PORT"},
    };
    for (const Bad& c : cases) {
        const Parsed p = tester_cli::parse_options(c.arguments);
        SCOPED_TRACE(describe(c.arguments));
        // EXPECT and not ASSERT, so one wrong row does not hide the rows after it.
        EXPECT_EQ(p.run, Run::usage_error);
        EXPECT_EQ(p.error, c.message);
    }
}

TEST(TesterOptions, ArgcArgvSkipsTheProgramName) {
    // Shaped like main's argv, with a null pointer after the last argument. The count of 4 passed
    // below takes in the program's name but not that null.
    const char* argv[] = {"zelkotest", "--listen", "127.0.0.1:6001", "--once", nullptr};
    const Parsed p = tester_cli::parse_options(4, argv);
    ASSERT_EQ(p.run, Run::headless) << p.error;
    EXPECT_EQ(p.options.mode, LineMode::receive);
    EXPECT_EQ(p.options.address, "127.0.0.1");
    EXPECT_EQ(p.options.port, 6001);
    EXPECT_TRUE(p.options.once);
    // The same array with a count of 1 holds only the program's name, so the window opens. This
    // shows that the count, and not the closing null, sets where the arguments end.
    EXPECT_EQ(tester_cli::parse_options(1, argv).run, Run::window);
}

TEST(TesterOptions, UsageTellsEveryOptionAndExitStatus) {
    const std::string usage = tester_cli::usage_text();
    // Looks for fragments, so the rest of the help text may be reworded freely. The exit statuses
    // are sought with two spaces on each side, which keeps a digit inside another number such as
    // 500 from matching.
    for (const char* part :
         {"--call ADDR:PORT", "--listen ADDR:PORT", "--format C,B,R,T,F,Q", "--manual ok|ng",
          "--once", "--help", "--home", "$XDG_DATA_HOME/zelkotest", "1,1,0,500,1,5", "100 to 1000 ms in steps of 10",
          "Exit status:", "  0  ", "  1  ", "  2  ", "SIGTERM"})
        EXPECT_NE(usage.find(part), std::string::npos) << part;
}

} // namespace

// The zelkotest program in its own process: its usage errors, its help, and
// headless runs against a scripted TCP peer on 127.0.0.1, ended by the line
// or by a signal, each with the exit status its help promises.
#include "tests/support/loopback.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

// POSIX leaves it to the program to declare this variable.
extern char** environ;

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The program with its standard output and error collected apart.
class Program {
  public:
    // `without` names environment variables the child does not get.
    explicit Program(const std::vector<std::string>& arguments,
                     const std::vector<std::string>& without = {}) {
        std::vector<std::string> args = {ZELKOTEST_PROGRAM};
        args.insert(args.end(), arguments.begin(), arguments.end());
        // The pointers are taken only after args is complete, because a growing vector would move
        // its strings. args must then stay unchanged until execve.
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        // Made before fork: the child may only call async-signal-safe
        // functions until it execs.
        std::vector<std::string> env_texts;
        for (char** e = environ; *e; ++e) {
            const std::string entry = *e;
            bool drop = false;
            for (const std::string& name : without)
                drop = drop || entry.starts_with(name + "=");
            if (!drop) env_texts.push_back(entry);
        }
        std::vector<char*> envp;
        for (std::string& e : env_texts)
            envp.push_back(e.data());
        envp.push_back(nullptr);

        // The value -1 marks an end that was never opened, so the failure branch closes only what
        // exists.
        int out[2] = {-1, -1}, err[2] = {-1, -1};
        // Close-on-exec keeps the original pipe ends out of the new program, while the copies dup2
        // makes on 1 and 2 lack the flag and survive. If either pipe fails, fork is skipped and
        // m_pid stays -1.
        if (::pipe2(out, O_CLOEXEC) == 0 && ::pipe2(err, O_CLOEXEC) == 0) m_pid = ::fork();
        if (m_pid < 0) {
            ADD_FAILURE() << "cannot start " << ZELKOTEST_PROGRAM;
            for (int fd : {out[0], out[1], err[0], err[1]})
                if (fd >= 0) ::close(fd);
            return;
        }
        // The child makes only system calls here. It leaves by _exit when execve fails, so it
        // never runs the test process's exit handlers, and 127 is the status shells use for a
        // command that could not be run.
        if (m_pid == 0) {
            ::dup2(out[1], 1);
            ::dup2(err[1], 2);
            ::execve(argv[0], argv.data(), envp.data());
            ::_exit(127);
        }
        ::close(out[1]);
        ::close(err[1]);
        // The parent has closed its write ends by now; while they were open, the reader would
        // never see the end of the output. The read ends pass to the reader thread, which closes
        // them.
        m_reader = std::thread([this, o = out[0], e = err[0]] { read_output(o, e); });
    }

    ~Program() {
        // A stored status means the child has been reaped and its number may belong to another
        // process, so it must not be signalled. Otherwise SIGKILL ends it, and waitpid keeps it
        // from staying a zombie.
        if (m_pid > 0 && !m_status) {
            ::kill(m_pid, SIGKILL);
            int status = 0;
            ::waitpid(m_pid, &status, 0);
        }
        // A std::thread destroyed while joinable would terminate the test process. The reader
        // finishes once the write ends of both pipes are closed.
        if (m_reader.joinable()) m_reader.join();
    }

    int pid() const { return m_pid; }

    // The exit status, or -signal when a signal ended it; nothing while it
    // still runs after the time.
    std::optional<int> exit_status(std::chrono::milliseconds limit) {
        const auto deadline = Clock::now() + limit;
        // A child can be reaped only once, so later calls skip the loop and return the stored
        // status.
        while (!m_status && m_pid > 0) {
            int status = 0;
            // WNOHANG returns 0 while the child runs, which leads to a 10 ms sleep or, past the
            // deadline, to giving up. An exit with 2 is stored as 2, an end by SIGTERM as -15.
            const pid_t done = ::waitpid(m_pid, &status, WNOHANG);
            if (done == m_pid)
                m_status = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
            else if (Clock::now() >= deadline)
                break;
            else
                std::this_thread::sleep_for(10ms);
        }
        // Its output is complete once the pipes closed.
        if (m_status && m_reader.joinable()) m_reader.join();
        return m_status;
    }

    // True once a line of standard output starts with `prefix`.
    bool prints(const std::string& prefix, std::chrono::milliseconds limit) {
        const auto deadline = Clock::now() + limit;
        do {
            {
                // The lock covers only the search and is released before the sleep, so the reader
                // can append in the meantime.
                std::lock_guard lock(m_lock);
                std::size_t at = 0;
                while (at < m_out.size()) {
                    // Only the start of a line is compared. A line still being written counts as
                    // soon as the whole prefix is there; a shorter piece does not match and is
                    // looked at again in the next round.
                    if (m_out.compare(at, prefix.size(), prefix) == 0) return true;
                    const std::size_t end = m_out.find('\n', at);
                    if (end == std::string::npos) break;
                    at = end + 1;
                }
            }
            std::this_thread::sleep_for(10ms);
        } while (Clock::now() < deadline);
        return false;
    }

    std::string out() {
        // The reader may be appending at this moment, so the text is copied under the lock. It is
        // sure to be complete only after exit_status has returned a status.
        std::lock_guard lock(m_lock);
        return m_out;
    }
    std::string err() {
        std::lock_guard lock(m_lock);
        return m_err;
    }

  private:
    void read_output(int out_fd, int err_fd) {
        // Both pipes are watched together. Reading one to its end first could leave the child
        // stuck on the other once that pipe was full.
        pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
        int open = 2;
        while (open > 0) {
            if (::poll(fds, 2, 1000) < 0) break;
            for (pollfd& p : fds) {
                // A timeout leaves revents at zero, and poll does the same for a negative
                // descriptor, so both are passed over here.
                if (p.fd < 0 || !(p.revents & (POLLIN | POLLHUP | POLLERR))) continue;
                char buffer[4096];
                const ssize_t n = ::read(p.fd, buffer, sizeof buffer);
                // A hang-up can be reported while data is still in the pipe, so the pipe is closed
                // only when read returns no more.
                if (n <= 0) {
                    ::close(p.fd);
                    // poll ignores a negative descriptor, so the other pipe can go on alone.
                    p.fd = -1;
                    --open;
                    continue;
                }
                // Taken after the read, so a slow pipe never holds up prints(), out() or err().
                std::lock_guard lock(m_lock);
                (&p == &fds[0] ? m_out : m_err).append(buffer, static_cast<std::size_t>(n));
            }
        }
    }

    pid_t m_pid = -1;
    std::optional<int> m_status;
    std::thread m_reader;
    std::mutex m_lock; // guards m_out and m_err
    std::string m_out, m_err;
};

std::string describe(const std::vector<std::string>& arguments) {
    std::string text;
    for (const std::string& a : arguments)
        text += (text.empty() ? "" : " ") + a;
    return text;
}

// A connection to 127.0.0.1:`port`, tried until the program listens there.
int connect_when_listening(std::uint16_t port, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    do {
        // Each try gets a new socket, because the state of a socket after a failed connect is
        // unspecified.
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in where{};
        where.sin_family = AF_INET;
        where.sin_port = htons(port);
        where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The open descriptor goes to the caller, who has to close it.
        if (::connect(fd, reinterpret_cast<sockaddr*>(&where), sizeof where) == 0) return fd;
        ::close(fd);
        std::this_thread::sleep_for(20ms);
    } while (Clock::now() < deadline);
    return -1;
}

// The tests take this start of a line on standard output as the sign that a headless run has
// begun.
const char* const headless_line = "zelkotest: headless, ";

struct Usage {
    std::vector<std::string> arguments;
    // Each part must occur somewhere in the error text; their order is not checked.
    std::vector<std::string> in_message;
};

TEST(ZelkotestProgram, ABadOptionEndsWithStatus2AndAMessage) {
    const std::vector<Usage> cases = {
        {{"--call", "1.2.3:6001"}, {"--call", "1.2.3:6001", "IPv4"}},
        {{"--listen", "127.0.0.1:70000"}, {"--listen", "70000", "1 to 65535"}},
        {{"--call", "127.0.0.1:6001", "--format", "1,1,0,505,1,5"}, {"--format", "505"}},
        {{"--listen", "127.0.0.1:6001", "--manual", "yes"}, {"--manual", "yes", "ok or ng"}},
        {{"--bogus"}, {"--bogus"}},
        {{"--once"}, {"--once", "--call or --listen"}},
        {{"--call", "127.0.0.1:6001", "--listen", "127.0.0.1:6002"}, {"--call", "--listen"}},
        {{"--call"}, {"--call", "ADDR:PORT"}},
    };
    for (const Usage& c : cases) {
        SCOPED_TRACE(describe(c.arguments));
        Program p(c.arguments);
        // A program still running after the limit gives an empty optional, which is unequal to any
        // status, so a hang fails here too. The call also waits for the reader, so err() below is
        // complete.
        EXPECT_EQ(p.exit_status(10s), 2);
        const std::string err = p.err();
        for (const std::string& part : c.in_message)
            EXPECT_NE(err.find(part), std::string::npos) << part << " in: " << err;
        EXPECT_NE(err.find("zelkotest --help"), std::string::npos) << err;
        EXPECT_EQ(p.out(), "");
    }
}

TEST(ZelkotestProgram, HelpPrintsTheUsageAndTheExitStatuses) {
    Program p({"--help"});
    EXPECT_EQ(p.exit_status(10s), 0);
    const std::string out = p.out();
    for (const char* part : {"Usage:", "--call ADDR:PORT", "--listen ADDR:PORT", "Exit status:"})
        EXPECT_NE(out.find(part), std::string::npos) << part;
    EXPECT_EQ(p.err(), "");
}

TEST(ZelkotestProgram, WithoutOptionsOrADisplayItTellsHowToUseTheCommandLine) {
    // Both display variables are removed so that the result is the same on a desktop as on a
    // machine without one.
    Program p({}, {"DISPLAY", "WAYLAND_DISPLAY"});
    EXPECT_EQ(p.exit_status(10s), 2);
    const std::string err = p.err();
    for (const char* part : {"no display", "--call ADDR:PORT", "--listen ADDR:PORT"})
        EXPECT_NE(err.find(part), std::string::npos) << part << " in: " << err;
}

struct HomeStart {
    std::vector<std::string> arguments;
    const char* xdg_data_home; // under the test's folder
    int status;
    const char* in_error;
    bool folder_made;
};

// --home sends the tester to $XDG_DATA_HOME/zelkotest before anything else,
// and a folder it cannot make ends it before its window or its line.
TEST(ZelkotestProgram, HomeStartsInItsOwnFolderOrEndsWithStatus1) {
    const test_support::CurrentDirectory root;
    { std::ofstream(root.path() + "/file") << "not a folder"; }
    // "/file" is a plain file, so no folder can be made below it, and that error must come before
    // any window or connection. "--bogus" is refused before a folder is made, while plain "--home"
    // makes its folder and then fails for lack of a display.
    const std::vector<HomeStart> cases = {
        {{"--home"}, "/xdg", 2, "no display", true},
        {{"--home"}, "/file", 1, "cannot make the folder /file/zelkotest: Not a directory", false},
        {{"--home", "--call", "127.0.0.1:1"}, "/file", 1, "/file/zelkotest: Not a directory",
         false},
        {{"--home", "--bogus"}, "/xdg2", 2, "unknown option", false},
    };
    const char* saved = std::getenv("XDG_DATA_HOME");
    // The text is copied because the setenv calls below may invalidate the pointer from getenv.
    // Afterwards saved only tells whether the variable was set.
    const std::string saved_value = saved ? saved : "";
    for (const HomeStart& c : cases) {
        SCOPED_TRACE(describe(c.arguments) + " with XDG_DATA_HOME " + c.xdg_data_home);
        const std::string xdg = root.path() + c.xdg_data_home;
        ::setenv("XDG_DATA_HOME", xdg.c_str(), 1);
        // Program copies the environment when it is constructed, so XDG_DATA_HOME has to be set
        // before this line.
        Program p(c.arguments, {"DISPLAY", "WAYLAND_DISPLAY"});
        EXPECT_EQ(p.exit_status(10s), c.status);
        std::string err = p.err();
        // The folder's name without the test's own folder in front.
        for (std::size_t at; (at = err.find(root.path())) != std::string::npos;)
            err.erase(at, root.path().size());
        EXPECT_NE(err.find(c.in_error), std::string::npos) << err;
        EXPECT_EQ(p.out().find(headless_line), std::string::npos) << p.out();
        struct stat st{};
        // st is read only if stat succeeded, and a plain file of that name does not count as the
        // folder.
        const bool made = ::stat((xdg + "/zelkotest").c_str(), &st) == 0 && S_ISDIR(st.st_mode);
        EXPECT_EQ(made, c.folder_made);
        if (made) {
            // The mask leaves the permission bits alone: access for the owner and for nobody else.
            EXPECT_EQ(st.st_mode & 0777, 0700u);
        }
    }
    if (saved)
        ::setenv("XDG_DATA_HOME", saved_value.c_str(), 1);
    else
        ::unsetenv("XDG_DATA_HOME");
}

TEST(ZelkotestProgram, ACallerThatLeavesAtOnceEndsAListenOnceWithAFailure) {
    const std::uint16_t port = test_support::closed_port();
    Program p({"--listen", "127.0.0.1:" + std::to_string(port), "--once"});
    ASSERT_TRUE(p.prints(headless_line, 10s)) << p.out() << p.err();
    // The connection is retried, so the test does not depend on the port being open at the moment
    // the start line is printed.
    const int fd = connect_when_listening(port, 10s);
    ASSERT_GE(fd, 0);
    ::close(fd);
    const std::optional<int> status = p.exit_status(30s);
    ASSERT_TRUE(status.has_value()) << p.out();
    EXPECT_EQ(*status, 1) << p.out() << p.err();
    // The output is already complete, so the one second only delays a failure.
    EXPECT_TRUE(p.prints("zelkotest: ended, exit status 1", 1s)) << p.out();
}

// Nobody answers: the tester goes on trying, as a phone calling does, until
// it is stopped; no call came up, so the status says it failed.
TEST(ZelkotestProgram, ACallToNobodyKeepsTryingUntilStopped) {
    Program p({"--call", "127.0.0.1:" + std::to_string(test_support::closed_port()), "--once"});
    ASSERT_TRUE(p.prints(headless_line, 10s)) << p.out() << p.err();
    // Here the empty result is the one wanted, so this line takes its full six seconds on a good
    // run.
    EXPECT_FALSE(p.exit_status(6s).has_value()) << p.out();
    ::kill(p.pid(), SIGTERM);
    const std::optional<int> status = p.exit_status(20s);
    ASSERT_TRUE(status.has_value()) << p.out();
    EXPECT_EQ(*status, 1) << p.out() << p.err();
}

struct Stop {
    int signal;
    bool once;
    int status;
};

TEST(ZelkotestProgram, ASignalEndsAListeningTesterWithTheDocumentedStatus) {
    const std::vector<Stop> cases = {
        // The usual end of a tester that serves until stopped.
        {SIGTERM, false, 0},
        {SIGINT, false, 0},
        // Asked for one call that never came.
        {SIGTERM, true, 1},
    };
    for (const Stop& c : cases) {
        SCOPED_TRACE(std::string(strsignal(c.signal)) + (c.once ? " once" : ""));
        const std::uint16_t port = test_support::closed_port();
        std::vector<std::string> arguments = {"--listen", "127.0.0.1:" + std::to_string(port)};
        // Only this option turns the expected status from 0 into 1 for the same signal.
        if (c.once) arguments.push_back("--once");
        Program p(arguments);
        ASSERT_TRUE(p.prints(headless_line, 10s)) << p.out() << p.err();
        // The start line comes after the program blocked the signals for
        // its thread that takes them.
        ::kill(p.pid(), c.signal);
        const std::optional<int> status = p.exit_status(20s);
        ASSERT_TRUE(status.has_value()) << p.out();
        // A tester killed by the signal would give -15 or -2 here, so a match also shows that it
        // ended by its own exit.
        EXPECT_EQ(*status, c.status) << p.out() << p.err();
        EXPECT_TRUE(p.prints("zelkotest: ended, exit status " + std::to_string(c.status), 1s))
            << p.out();
    }
}

} // namespace

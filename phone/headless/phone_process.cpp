/*
 * Runs a phone program as a child process for tests, with pipes on its standard input and output.
 * The constructor writes the settings, forks and starts a reader thread, which stores each output
 * line with its time under m_lock and wakes the waiting calls. Tests send commands and then wait
 * for lines by a running index that stays valid when old lines are dropped. quit ends the child,
 * which ends its output and so lets the reader thread finish. The free functions prepare ports and
 * settings and judge the results, down to the pitch of a recorded sound.
 */
#include "phone/headless/phone_process.h"

#include "platform/wave_file.h"

#include <algorithm>
#include <arpa/inet.h>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace phone_test {

phone::Settings loopback_settings(std::uint16_t own_port, std::uint16_t destination_port,
                                  int tone_hz) {
    phone::Settings s;
    s.ip_addr = "127.0.0.1";
    s.port_no = std::to_string(own_port);
    s.destinations[0] = {{127, 0, 0, 1}, destination_port, "試験相手"};
    s.sound_device = "virtual:in=tone:" + std::to_string(tone_hz) + ",out=play.wav";
    return s;
}

std::uint16_t free_port() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // The port stays 0, which asks the system to pick a free one; getsockname then tells which.
    // The socket is closed before the return so that the phone can bind the port itself.
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof where;
    ::bind(fd, reinterpret_cast<sockaddr*>(&where), sizeof where);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&where), &size);
    ::close(fd);
    return ntohs(where.sin_port);
}

Folder::Folder(const std::string& name) {
    std::string pattern =
        (std::filesystem::temp_directory_path() / ("zelko-" + name + "-XXXXXX")).string();
    // mkdtemp writes the final name over the X's, so it needs a writable buffer that ends in a
    // zero byte. If it fails, m_path stays empty.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back(0);
    if (::mkdtemp(buffer.data())) m_path = buffer.data();
}

Folder::~Folder() {
    std::error_code ignored;
    // The error_code form reports a failed removal through its argument instead of throwing out of
    // the destructor.
    if (!m_keep && !m_path.empty()) std::filesystem::remove_all(m_path, ignored);
}

PhoneProcess::PhoneProcess(const std::string& program, const std::string& folder,
                           const phone::Settings* settings, std::vector<std::string> arguments) {
    // Without settings no file is written, and the child runs with whatever zelko.ini the folder
    // has.
    if (settings) phone::write_settings(folder + "/zelko.ini", *settings);
    // The child changes its folder before it starts the program.
    const std::string path = std::filesystem::absolute(program).string();
    // The argument vector is built before the fork: the child only calls exec.
    std::vector<char*> argv{const_cast<char*>(path.c_str())};
    // These pointers reach into arguments, which is a copy owned by this call and so lives past
    // the fork. execv needs the null pointer that follows them.
    for (std::string& a : arguments)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    int in[2], out[2];
    // O_CLOEXEC closes the child's spare pipe ends at exec, while the copies dup2 makes on 0 and 1
    // stay open. Otherwise the child, or a second phone started later, would hold the write end of
    // this input, and closing it here would not bring the end of input.
    if (::pipe2(in, O_CLOEXEC) != 0) return;
    if (::pipe2(out, O_CLOEXEC) != 0) {
        ::close(in[0]);
        ::close(in[1]);
        // The reader thread has not started at this point, which is why the destructor asks
        // whether it is joinable.
        return;
    }
    // A child that has died must fail the test that writes to it, not end
    // the test program; the child itself gets the default back.
    ::signal(SIGPIPE, SIG_IGN);
    m_pid = ::fork();
    if (m_pid == 0) {
        // Only async-signal-safe calls between fork and exec.
        ::signal(SIGPIPE, SIG_DFL);
        // The exit codes tell what failed before the program ran: 126 for the folder, 127 for
        // exec. quit returns them like any other exit code.
        if (::chdir(folder.c_str()) != 0) ::_exit(126);
        ::dup2(in[0], 0);
        ::dup2(out[1], 1);
        ::execv(path.c_str(), argv.data());
        ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    // The child's ends were closed just above. Had the parent kept the write end of the output,
    // read_output would not see the end when the child exits.
    m_input = in[1];
    m_output = out[0];
    // After a failed fork send does nothing, and the reader meets the end of the output at once,
    // so waiting calls return without using up their time.
    if (m_pid < 0) {
        ::close(m_input);
        m_input = -1;
    }
    m_reader = std::thread([this] { read_output(); });
}

PhoneProcess::~PhoneProcess() {
    // The order matters: the child must end before the join, since the reader runs until the
    // output closes, and m_output may be closed only when no thread reads from it.
    if (m_pid > 0) quit(10s);
    if (m_reader.joinable()) m_reader.join();
    if (m_output >= 0) ::close(m_output);
}

void PhoneProcess::read_output() {
    std::string pending;
    char chunk[4096];
    for (;;) {
        ssize_t n = m_output >= 0 ? ::read(m_output, chunk, sizeof chunk) : 0;
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        // A read may end inside a line: "rea" followed by "dy\nev" stores "ready" and keeps "ev"
        // for the next round. The lock is taken after the read, so waiting for output does not
        // block the other calls.
        pending.append(chunk, static_cast<std::size_t>(n));
        std::size_t end;
        std::lock_guard guard(m_lock);
        while ((end = pending.find('\n')) != std::string::npos) {
            // The stored text is cut to the limit, but the line's full length is kept beside it.
            m_lines.push_back(
                {pending.substr(0, std::min(end, m_stored_limit)), Clock::now(), end});
            pending.erase(0, end + 1);
        }
        m_changed.notify_all();
    }
    std::lock_guard guard(m_lock);
    // Lets waiting calls give up at once instead of sitting out their timeout.
    m_ended = true;
    m_changed.notify_all();
}

void PhoneProcess::send(const std::string& command) {
    if (m_input < 0) return;
    std::string line = command + "\n";
    const char* p = line.data();
    std::size_t left = line.size();
    while (left > 0) {
        // A pipe may take just part of the line, so the loop goes on with what is left. Writing to
        // a child that has died returns an error, as SIGPIPE is ignored, and the command is
        // dropped silently; the test notices by the answer that does not come.
        ssize_t n = ::write(m_input, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        p += n;
        left -= static_cast<std::size_t>(n);
    }
}

std::optional<std::size_t> PhoneProcess::wait_until(std::chrono::milliseconds timeout,
                                                    std::size_t from, const std::string& text,
                                                    bool prefix) {
    auto deadline = Clock::now() + timeout;
    std::unique_lock lock(m_lock);
    std::size_t next = from;
    for (;;) {
        // Indexes count from the first line ever read, and m_first is how many were dropped. With
        // m_first 100 and 20 lines stored, 100 to 119 can be looked at, and a start of 50 moves up
        // to 100. next is kept across waits, so a line is compared once.
        next = std::max(next, m_first);
        for (; next < m_first + m_lines.size(); ++next) {
            const std::string& t = m_lines[next - m_first].text;
            if (prefix ? t.starts_with(text) : t == text) return next;
        }
        // Tested after the stored lines, so that a line printed just before the exit is still
        // found.
        if (m_ended) return std::nullopt;
        // A line can arrive as the time runs out; the wait gives up only when next has reached the
        // end, and otherwise scans once more.
        if (m_changed.wait_until(lock, deadline) == std::cv_status::timeout &&
            next == m_first + m_lines.size())
            return std::nullopt;
    }
}

std::optional<std::size_t> PhoneProcess::wait_for(const std::string& text,
                                                  std::chrono::milliseconds timeout,
                                                  std::size_t from) {
    return wait_until(timeout, from, text, false);
}

std::optional<std::size_t> PhoneProcess::wait_for_prefix(const std::string& prefix,
                                                         std::chrono::milliseconds timeout,
                                                         std::size_t from) {
    return wait_until(timeout, from, prefix, true);
}

bool PhoneProcess::stays_without(const std::string& text, std::chrono::milliseconds time,
                                 std::size_t from) {
    // Returns false as soon as the text appears. If the child's output ends first, it returns true
    // without waiting the full time.
    return !wait_until(time, from, text, false);
}

bool PhoneProcess::output_ended() const {
    std::lock_guard guard(m_lock);
    return m_ended;
}

std::size_t PhoneProcess::count() const {
    std::lock_guard guard(m_lock);
    // Includes dropped lines. Taken before a command is sent, it serves as the from index that
    // leaves out older output.
    return m_first + m_lines.size();
}

Line PhoneProcess::line(std::size_t index) const {
    std::lock_guard guard(m_lock);
    // The first test keeps the unsigned subtraction from wrapping. A dropped line and one not yet
    // read both give an empty Line.
    if (index < m_first || index - m_first >= m_lines.size()) return Line{};
    return m_lines[index - m_first];
}

std::vector<std::string> PhoneProcess::texts(std::size_t from) const {
    std::lock_guard guard(m_lock);
    std::vector<std::string> out;
    for (std::size_t i = std::max(from, m_first) - m_first; i < m_lines.size(); ++i)
        out.push_back(m_lines[i].text);
    return out;
}

void PhoneProcess::forget_before(std::size_t index) {
    std::lock_guard guard(m_lock);
    // m_first moves with each line removed, so the remaining lines keep their indexes. An index
    // past the end empties the store and leaves m_first at count().
    while (m_first < index && !m_lines.empty()) {
        m_lines.pop_front();
        ++m_first;
    }
}

void PhoneProcess::limit_stored_lines(std::size_t bytes) {
    std::lock_guard guard(m_lock);
    // Applies to lines read from now on. Waits compare the cut text, so a wait for a longer text
    // cannot match.
    m_stored_limit = bytes;
}

int PhoneProcess::quit(std::chrono::milliseconds timeout) {
    if (m_pid <= 0) return -1;
    send("quit");
    // The phone also quits at the end of its input, so closing the pipe works even if the command
    // was not read.
    if (m_input >= 0) ::close(m_input);
    m_input = -1;
    int status = 0;
    auto deadline = Clock::now() + timeout;
    for (;;) {
        pid_t done = ::waitpid(m_pid, &status, WNOHANG);
        if (done == m_pid) break;
        if (Clock::now() >= deadline) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, &status, 0);
            // Marks the child as reaped, so that a second quit or the destructor does not signal
            // or wait for a process id that may since belong to another process.
            m_pid = -1;
            return -1;
        }
        std::this_thread::sleep_for(20ms);
    }
    m_pid = -1;
    // A child ended by a signal gives -1, the same as one that had to be killed or was not
    // running.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool shows(PhoneProcess& program, const std::string& part, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    // Looks at least once, even with a limit of 0, and goes through all stored lines, so a line
    // from before the call counts too.
    do {
        for (const std::string& line : program.texts())
            if (line.find(part) != std::string::npos) return true;
        std::this_thread::sleep_for(20ms);
    } while (Clock::now() < deadline);
    return false;
}

std::optional<unsigned> received_pictures(PhoneProcess& phone, const std::string& path) {
    const std::size_t from = phone.count();
    phone.send("picture " + path);
    const std::optional<std::size_t> at = phone.wait_for_prefix("event picture ", 10s, from);
    if (!at) return std::nullopt;
    const std::string line = phone.line(*at).text;
    // The count is the last word in both answers: "event picture saved /tmp/a b.png 42" gives 42.
    // Searching from the end keeps blanks in the path from mattering.
    return static_cast<unsigned>(std::stoul(line.substr(line.rfind(' ') + 1)));
}

std::optional<double> main_frequency(const std::string& wav_path, double from_s) {
    std::optional<platform::WavSound> sound = platform::read_wav_file(wav_path, nullptr);
    if (!sound) return std::nullopt;
    const platform::WaveFormat& f = sound->format;
    const std::size_t frame = f.block_align;
    // Multiplying whole frames by their size keeps the start on a frame boundary. The samples read
    // at these offsets belong to the first channel.
    const std::size_t first = static_cast<std::size_t>(from_s * f.samples_per_second) * frame;
    auto sample = [&](std::size_t at) {
        // 8-bit WAV samples are unsigned with silence at 128; 16-bit ones are signed, low byte
        // first.
        if (f.bits_per_sample == 8) return static_cast<int>(sound->samples[at]) - 128;
        return static_cast<int>(
            static_cast<std::int16_t>(sound->samples[at] | (sound->samples[at + 1] << 8)));
    };
    // Crossings of a band around zero, so that noise does not count, over
    // the stretches that hold sound: a quiet gap of over 20 ms (a stream
    // restarting) ends a stretch and does not count as time.
    const int threshold = f.bits_per_sample == 8 ? 8 : 2000;
    const std::size_t gap = f.samples_per_second / 50;
    int crossings = 0, side = 0;
    std::size_t total = 0, start = 0, last = 0;
    bool in_stretch = false;
    for (std::size_t at = first, n = 0; at + frame <= sound->samples.size(); at += frame, ++n) {
        int v = sample(at);
        int now = v > threshold ? 1 : v < -threshold ? -1 : 0;
        // Values inside the band leave side alone, so a swing from above through the band to below
        // counts as one crossing, and one that returns to the same side counts as none.
        if (now == 0) continue;
        if (!in_stretch || n - last > gap) {
            // A stretch counts from its first loud frame to its last. Resetting side keeps the
            // jump over the gap from counting as a crossing.
            if (in_stretch) total += last - start;
            start = n;
            side = 0;
            in_stretch = true;
        }
        if (side != 0 && now != side) ++crossings;
        side = now;
        last = n;
    }
    if (in_stretch) total += last - start;
    // Less than a quarter second of sound, 2000 frames at 8000 per second, is too little to judge.
    // A from_s past the end of the file also arrives here, with a total of 0.
    if (total < f.samples_per_second / 4) return std::nullopt;
    // A tone crosses twice per cycle: 880 crossings in one second of sound give 440 Hz.
    return crossings / 2.0 / (static_cast<double>(total) / f.samples_per_second);
}

} // namespace phone_test

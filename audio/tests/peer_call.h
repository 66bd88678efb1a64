// What the tests that hold calls between audio_peer processes share: WAV
// files in and out, a free loopback port, and a peer process with its log.
#pragma once

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <netinet/in.h>
#include <optional>
#include <spawn.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

// POSIX leaves it to the program to declare this. Process passes it on, so a child gets the
// environment of the test.
extern char** environ;

namespace peer_call {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;

struct Sound {
    int rate = 0, channels = 0, bits = 0;
    Bytes data;                  // the data chunk as stored
    std::vector<double> samples; // interleaved, on the 16-bit scale
    // The channel count is 0 until a file has been read, and the check avoids dividing by it.
    std::size_t frames() const { return channels ? samples.size() / channels : 0; }
};

// Builds the value from the highest byte down, so F4 01 gives 0x01F4 = 500. The caller must make
// sure that the bytes lie inside the buffer.
inline std::uint32_t get_le(const Bytes& b, std::size_t at, int bytes) {
    std::uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i)
        v = v << 8 | b[at + static_cast<std::size_t>(i)];
    return v;
}

// Appends the low byte first and drops what lies above the given width.
inline void put_le(Bytes& b, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i)
        b.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// A file that cannot be opened gives an empty result, which read_wav then reports as no sound.
inline Bytes read_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

inline std::optional<Sound> read_wav(const std::string& path) {
    const Bytes b = read_bytes(path);
    if (b.size() < 12 || std::memcmp(b.data(), "RIFF", 4) != 0 ||
        std::memcmp(b.data() + 8, "WAVE", 4) != 0)
        return std::nullopt;
    Sound s;
    // Walks the chunks, each an 8-byte header and a body, and steps over the kinds it does not
    // know, so extra chunks do no harm.
    for (std::size_t at = 12; at + 8 <= b.size();) {
        const std::uint32_t size = get_le(b, at + 4, 4);
        const std::size_t body = at + 8;
        // A chunk may claim more bytes than the file has, as when a recording was cut short. Its
        // body then ends with the file.
        const std::size_t end = std::min(b.size(), body + size);
        if (std::memcmp(b.data() + at, "fmt ", 4) == 0 && size >= 16 && end - body >= 16) {
            s.channels = static_cast<int>(get_le(b, body + 2, 2));
            s.rate = static_cast<int>(get_le(b, body + 4, 4));
            s.bits = static_cast<int>(get_le(b, body + 14, 2));
        } else if (std::memcmp(b.data() + at, "data", 4) == 0) {
            s.data.assign(b.begin() + static_cast<std::ptrdiff_t>(body),
                          b.begin() + static_cast<std::ptrdiff_t>(end));
        }
        // RIFF pads a chunk of odd size with one byte that its size does not count: a body of 5
        // bytes moves on by 6.
        at = body + size + (size & 1);
    }
    // Without a format chunk the channel count is still 0, so such a file ends here too.
    if (s.channels < 1 || (s.bits != 8 && s.bits != 16)) return std::nullopt;
    const std::size_t frame = static_cast<std::size_t>(s.channels * s.bits / 8);
    // Drops an incomplete last frame: with 4-byte frames, 10 bytes become 10 / 4 * 4 = 8.
    s.data.resize(s.data.size() / frame * frame);
    if (s.bits == 8) {
        // 8-bit WAV samples are unsigned around 128, so 0 becomes -32768 and 255 becomes 32512,
        // comparable with 16-bit samples.
        for (std::uint8_t v : s.data)
            s.samples.push_back((v - 128) * 256.0);
    } else {
        for (std::size_t i = 0; i + 1 < s.data.size(); i += 2)
            s.samples.push_back(static_cast<std::int16_t>(get_le(s.data, i, 2)));
    }
    return s;
}

// A 16-bit WAV file of interleaved samples on the 16-bit scale.
inline void write_wav(const std::string& path, int rate, int channels,
                      const std::vector<double>& samples) {
    const auto data_size = static_cast<std::uint32_t>(samples.size() * 2);
    Bytes b;
    b.insert(b.end(), {'R', 'I', 'F', 'F'});
    // The RIFF size leaves out its own 8-byte header: 4 for WAVE, 24 for the format chunk and 8
    // for the data header make 36.
    put_le(b, 36 + data_size, 4);
    b.insert(b.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    put_le(b, 16, 4);
    put_le(b, 1, 2);
    put_le(b, static_cast<std::uint32_t>(channels), 2);
    put_le(b, static_cast<std::uint32_t>(rate), 4);
    put_le(b, static_cast<std::uint32_t>(rate * channels * 2), 4);
    put_le(b, static_cast<std::uint32_t>(channels * 2), 2);
    put_le(b, 16, 2);
    b.insert(b.end(), {'d', 'a', 't', 'a'});
    put_le(b, data_size, 4);
    // Rounds first and clamps before narrowing, so 40000 is stored as 32767 and does not wrap to a
    // negative value.
    for (double v : samples)
        put_le(b,
               static_cast<std::uint16_t>(
                   static_cast<std::int16_t>(std::clamp(std::lround(v), -32768L, 32767L))),
               2);
    // The stream is a temporary that closes at the end of the statement, so the file can be read
    // as soon as the function returns.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// The path comes from a macro that the build must define.
inline std::string peer_path() {
    return AUDIO_PEER_PATH;
}

// Binding to port 0 lets the system pick one, and getsockname tells which. The socket is closed
// before returning, so the caller gets a number and not a reservation; 0 means that a step failed.
inline std::uint16_t free_port() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof where;
    std::uint16_t port = 0;
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&where), sizeof where) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&where), &size) == 0)
        port = ntohs(where.sin_port);
    if (fd >= 0) ::close(fd);
    return port;
}

// A process started here, with its stdout and stderr in a log file. Killed
// (by its own id) if it is still running when the object goes.
class Process {
  public:
    // The first argument must be a path to the program, because posix_spawn does not search PATH.
    // The argv pointers refer to the caller's strings, which live until the spawn is done.
    Process(const std::vector<std::string>& args, const std::string& log) : m_log(log) {
        std::vector<char*> argv;
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // This has to follow the open: stderr becomes a copy of the redirected stdout, and both
        // share one file position, so neither overwrites the other.
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
        if (posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Process() {
        // A stored status means that the child has been collected and its id may belong to another
        // process by now, so it must not be signalled.
        if (m_pid > 0 && !m_status) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    // Two copies would both kill and wait for the same id.
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    bool started() const { return m_pid > 0; }
    // The exit status, or nothing if the process ran past the deadline (it
    // is then killed) or ended by a signal.
    std::optional<int> wait_until(Clock::time_point deadline) {
        while (!m_status) {
            int status = 0;
            // With WNOHANG the call returns 0 while the child runs. It comes before the deadline
            // check, so a child that has already ended is reported even when the deadline has
            // passed.
            const pid_t done = ::waitpid(m_pid, &status, WNOHANG);
            if (done == m_pid) {
                m_status = status;
                break;
            }
            if (done < 0 && errno != EINTR) return std::nullopt;
            if (Clock::now() >= deadline) {
                ::kill(m_pid, SIGKILL);
                ::waitpid(m_pid, &status, 0);
                // Keeping the status stops the destructor from signalling a collected child, and
                // makes a later call give nothing again, since the child ended by a signal.
                m_status = status;
                return std::nullopt;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (!WIFEXITED(*m_status)) return std::nullopt;
        return WEXITSTATUS(*m_status);
    }
    // Reads the file afresh on each call, so it can also be used while the process is still
    // writing.
    std::string log() const {
        const Bytes b = read_bytes(m_log);
        return std::string(b.begin(), b.end());
    }

  private:
    pid_t m_pid = -1;
    std::optional<int> m_status;
    std::string m_log;
};

} // namespace peer_call

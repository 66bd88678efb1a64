// A headless phone in a child process, for the tests and the demonstration:
// its own folder with its own zelko.ini, commands written to its standard
// input, its output lines collected with their arrival times.
#pragma once

#include "phone/core/settings.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace phone_test {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Settings for a phone on 127.0.0.1: listening on `own_port`, destination 0
// at `destination_port`, sound from the virtual device (a tone in, the
// playback into play.wav of its folder).
phone::Settings loopback_settings(std::uint16_t own_port, std::uint16_t destination_port,
                                  int tone_hz);

// A port on 127.0.0.1 that nothing used a moment ago (the kernel's choice
// for a socket bound and closed again).
std::uint16_t free_port();

// A fresh folder under the system's temporary folder, removed with the
// object unless the test asks to keep it.
class Folder {
  public:
    explicit Folder(const std::string& name);
    ~Folder();
    const std::string& path() const { return m_path; }
    void keep() { m_keep = true; }

  private:
    std::string m_path;
    bool m_keep = false;
};

struct Line {
    std::string text; // cut to the stored limit, if one is set
    Clock::time_point at;
    std::size_t bytes = 0; // the length of the line as the program printed it
};

class PhoneProcess {
  public:
    // Writes the settings into `folder`/zelko.ini (unless null) and starts
    // the program there.
    PhoneProcess(const std::string& program, const std::string& folder,
                 const phone::Settings* settings, std::vector<std::string> arguments = {});
    ~PhoneProcess();
    PhoneProcess(const PhoneProcess&) = delete;
    PhoneProcess& operator=(const PhoneProcess&) = delete;

    void send(const std::string& command);
    // The index of the first line at or after `from` that equals `text`
    // (or starts with it, for wait_for_prefix), waiting at most `timeout`.
    std::optional<std::size_t> wait_for(const std::string& text,
                                        std::chrono::milliseconds timeout = 20s,
                                        std::size_t from = 0);
    std::optional<std::size_t> wait_for_prefix(const std::string& prefix,
                                               std::chrono::milliseconds timeout = 20s,
                                               std::size_t from = 0);
    // True when no line equal to `text` arrives at or after `from` within
    // the time.
    bool stays_without(const std::string& text, std::chrono::milliseconds time, std::size_t from);
    // Lines ever received; an index stays valid after forget_before().
    std::size_t count() const;
    // True once the program closed its output (it ended or failed to start).
    bool output_ended() const;
    // An empty Line for an index that was forgotten or has not arrived.
    Line line(std::size_t index) const;
    std::vector<std::string> texts(std::size_t from = 0) const;
    // Drops the lines before `index`, so that a long-running driver that
    // has read them keeps its memory bounded; searches from a forgotten
    // index begin at the first line kept.
    void forget_before(std::size_t index);
    // Lines printed from now on are kept only up to `bytes` long, so that a
    // test of a phone that prints without bound does not run out of memory
    // itself; Line::bytes keeps their whole length.
    void limit_stored_lines(std::size_t bytes);
    // The child's process id, for looking at it in /proc; -1 once it ended.
    int pid() const { return m_pid; }
    // Sends "quit" and waits for the exit; the exit status, or -1 when the
    // process had to be killed.
    int quit(std::chrono::milliseconds timeout = 30s);

  private:
    std::optional<std::size_t> wait_until(std::chrono::milliseconds timeout, std::size_t from,
                                          const std::string& text, bool prefix);
    void read_output();

    int m_pid = -1;
    int m_input = -1;
    int m_output = -1;
    mutable std::mutex m_lock; // guards m_lines, m_first, m_stored_limit and m_ended
    std::condition_variable m_changed;
    std::deque<Line> m_lines;
    std::size_t m_first = 0; // the index of m_lines.front()
    std::size_t m_stored_limit = std::string::npos;
    bool m_ended = false;
    std::thread m_reader;
};

// True once a line of the program holds `part`, waiting at most `limit`.
bool shows(PhoneProcess& program, const std::string& part, std::chrono::milliseconds limit);

// Asks a headless phone to save the last picture it received at `path`
// ("picture PATH"); how many pictures it had received, or nothing when it
// did not answer in time.
std::optional<unsigned> received_pictures(PhoneProcess& phone, const std::string& path);

// The main frequency of the first channel of a WAV file's sound between
// `from_s` and its end, by zero crossings; nullopt when the file holds no
// sound there.
std::optional<double> main_frequency(const std::string& wav_path, double from_s = 0.5);

} // namespace phone_test

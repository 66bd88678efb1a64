// The log file behind Wave_Log: one time-stamped line a record, rotated to a
// backup file when it grows past its limit. Off unless a program switches it
// on (Com_Log_Switch); while off, a record costs one atomic load.
#pragma once

#include <atomic>
#include <cstdarg>
#include <mutex>
#include <string>

namespace transport {

enum LogLevel { log_main = 0, log_detail = 1, log_keepalive = 2 };

class LogWriter {
  public:
    static constexpr long size_limit = 2000000;

    explicit LogWriter(std::string file_name = "RUVELIN.LOG") : m_file(std::move(file_name)) {}

    void configure(bool on, int threshold);
    bool is_on() const { return m_on.load(std::memory_order_relaxed); }
    // True when a record of this level would be written; lets callers skip
    // formatting.
    bool wants(int level) const {
        return is_on() && level <= m_threshold.load(std::memory_order_relaxed);
    }

    // 0 when off or the file cannot be opened, 1 otherwise (also when the
    // level is above the threshold and nothing is written). A length of 0 or
    // less writes the text up to its terminating zero.
    int write(const char* text, int length, int level);

    const std::string& file_name() const { return m_file; }

  private:
    std::string m_file;
    std::atomic<bool> m_on{false};
    std::atomic<int> m_threshold{0};
    std::mutex m_lock; // serialises records and the rotation
};

// The process's log writer ("RUVELIN.LOG" in the current directory).
LogWriter& process_log();

// printf-style record to the process log, formatted only when it is wanted.
void log_printf(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));
// A record holding raw bytes (a frame), written as they are.
void log_bytes(int level, const void* data, int length);

} // namespace transport

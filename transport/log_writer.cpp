/*
 * Appends time-stamped records to a file that is opened and closed again for each one, so nothing
 * stays open between records. log_printf() and log_bytes() test the level before they do any work
 * and then go through the one process-wide writer. The lock is held from opening to renaming, so
 * no other thread's record can land between the size check and the rotation.
 */
#include "transport/log_writer.h"

#include "platform/clock.h"

#include <cstdio>
#include <cstring>

namespace transport {

void LogWriter::configure(bool on, int threshold) {
    m_threshold.store(threshold, std::memory_order_relaxed);
    m_on.store(on, std::memory_order_relaxed);
}

int LogWriter::write(const char* text, int length, int level) {
    if (!is_on()) return 0;
    if (level > m_threshold.load(std::memory_order_relaxed)) return 1;

    std::lock_guard guard(m_lock);
    std::FILE* f = std::fopen(m_file.c_str(), "a+b");
    if (!f) return 0;
    platform::LocalTime t = platform::local_time_now();
    std::fprintf(f, "[%04d/%02d/%02d %02d:%02d:%02d.%03d] ", t.year, t.month, t.day, t.hour,
                 t.minute, t.second, t.millisecond);
    std::size_t size = length > 0 ? static_cast<std::size_t>(length) : std::strlen(text);
    std::fwrite(text, 1, size, f);
    std::fputs("\r\n", f);
    std::fflush(f);
    long file_size = std::ftell(f);
    std::fclose(f);

    if (file_size > size_limit) {
        std::string backup = "back_" + m_file;
        // A name with a directory part keeps the backup beside the log.
        if (auto slash = m_file.rfind('/'); slash != std::string::npos)
            backup = m_file.substr(0, slash + 1) + "back_" + m_file.substr(slash + 1);
        // Only one backup is kept: the older one goes first, and the next record starts a new log
        // file.
        std::remove(backup.c_str());
        std::rename(m_file.c_str(), backup.c_str());
    }
    return 1;
}

LogWriter& process_log() {
    // Never destroyed: sessions still log while static objects are torn down.
    static LogWriter* instance = new LogWriter;
    return *instance;
}

void log_printf(int level, const char* format, ...) {
    LogWriter& log = process_log();
    if (!log.wants(level)) return;
    char text[1024];
    va_list args;
    va_start(args, format);
    // vsnprintf returns the untruncated length: for a 1500-byte text n is 1500, and 1023 bytes are
    // written.
    int n = std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (n < 0) return;
    log.write(text, n < static_cast<int>(sizeof text) ? n : static_cast<int>(sizeof text) - 1,
              level);
}

void log_bytes(int level, const void* data, int length) {
    LogWriter& log = process_log();
    // A length of 0 must stop here, because write() would then run strlen() on data that need not
    // end in a zero.
    if (length > 0 && log.wants(level)) log.write(static_cast<const char*>(data), length, level);
}

} // namespace transport

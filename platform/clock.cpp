/*
 * Turns the kernel's monotonic and realtime clocks into plain integers and a broken-down local
 * time.
 */
#include "platform/clock.h"

#include <ctime>

namespace platform {

std::int64_t monotonic_ms() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    // Whole milliseconds, the rest dropped: 5 s and 1,999,999 ns give 5001.
    return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

std::int64_t monotonic_ns() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

LocalTime local_time_now() {
    timespec ts{};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    tm parts{};
    ::localtime_r(&ts.tv_sec, &parts);
    // tm counts years from 1900 and months from 0.
    return {parts.tm_year + 1900,
            parts.tm_mon + 1,
            parts.tm_mday,
            parts.tm_hour,
            parts.tm_min,
            parts.tm_sec,
            static_cast<int>(ts.tv_nsec / 1000000)};
}

} // namespace platform

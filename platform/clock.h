// Clocks: a monotonic millisecond clock for intervals, local time for stamps.
#pragma once

#include <cstdint>

namespace platform {

std::int64_t monotonic_ms();
// The same clock in nanoseconds: the time stamps of sound on its way to and
// from the devices.
std::int64_t monotonic_ns();

struct LocalTime {
    int year, month, day, hour, minute, second, millisecond;
};

LocalTime local_time_now();

} // namespace platform

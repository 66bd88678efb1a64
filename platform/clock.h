// Clocks: a monotonic millisecond clock for intervals, local time for stamps.
#pragma once

#include <cstdint>

namespace platform {

std::int64_t monotonic_ms();

struct LocalTime {
    int year, month, day, hour, minute, second, millisecond;
};

LocalTime local_time_now();

} // namespace platform

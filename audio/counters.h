// Display-only statistics: counters updated without a lock from several
// threads, read by the phone once a second. A read clears the first ones
// and leaves the rest growing for the life of the process.
#pragma once

#include <atomic>
#include <cstdint>

namespace audio {

template <int N> struct Counters {
    std::atomic<std::uint32_t> counters[N] = {};

    void add(int which, std::uint32_t value) {
        counters[which].fetch_add(value, std::memory_order_relaxed);
    }
    // Copies all N out, clearing those below `cleared`.
    void take(std::uint32_t* out, int cleared) {
        for (int i = 0; i < N; ++i)
            out[i] = i < cleared ? counters[i].exchange(0, std::memory_order_relaxed)
                                 : counters[i].load(std::memory_order_relaxed);
    }
};

} // namespace audio

// Buffers with their own samples and the waits the wave device tests share.
#pragma once

#include "platform/event.h"
#include "platform/wave_device.h"
#include "tests/support/loopback.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <poll.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace wave_test {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;

// Long enough for a broken wait to show itself; a correct one never waits it.
inline constexpr platform::Millis hang_bound = 5000ms;

// A buffer header with its own samples.
struct OwnedBuffer {
    explicit OwnedBuffer(const Bytes& contents) : samples(contents) {
        header.data = samples.data();
        header.length = static_cast<std::uint32_t>(samples.size());
    }
    Bytes filled() const { return Bytes(samples.begin(), samples.begin() + header.recorded); }
    Bytes samples;
    platform::WaveBuffer header;
};

// Declared before the stream they go into, so that they outlive it.
using Buffers = std::vector<std::unique_ptr<OwnedBuffer>>;

inline Buffers make_buffers(int count, std::size_t bytes, std::uint8_t fill = 0) {
    Buffers buffers;
    for (int i = 0; i < count; ++i)
        buffers.push_back(std::make_unique<OwnedBuffer>(Bytes(bytes, fill)));
    return buffers;
}

inline bool queue_all(platform::WaveStream& stream, Buffers& buffers) {
    for (auto& b : buffers)
        if (!stream.queue(&b->header)) return false;
    return true;
}

// What the buffers recorded, one after the other.
inline Bytes joined(const Buffers& buffers) {
    Bytes all;
    for (const auto& b : buffers) {
        const Bytes part = b->filled();
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

inline bool all_done(const Buffers& buffers) {
    for (const auto& b : buffers)
        if (!b->header.done) return false;
    return true;
}

// The completion event is an eventfd: reading it gives how many signals came
// since the last read, so signals are counted even when they came together.
inline std::uint64_t take_signals(platform::Event& event, platform::Millis timeout) {
    using platform::Ready;
    if (platform::wait_fd(event.fd(), POLLIN, nullptr, timeout) != Ready::descriptor) return 0;
    std::uint64_t count = 0;
    if (::read(event.fd(), &count, sizeof count) != static_cast<ssize_t>(sizeof count)) return 0;
    return count;
}

inline bool wait_all_done(platform::Event& event, const Buffers& buffers,
                          platform::Millis timeout = hang_bound) {
    const auto until = Clock::now() + timeout;
    while (!all_done(buffers)) {
        if (Clock::now() >= until) return false;
        take_signals(event, 20ms);
    }
    return true;
}

using test_support::settled_thread_count;

} // namespace wave_test

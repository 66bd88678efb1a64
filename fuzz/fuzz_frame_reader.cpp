// Feeds arbitrary bytes through a real socket into the wire frame reader, once
// with each byte source, and stops at the first broken promise.
//
// Input: the first byte picks the capacity, the rest is the byte stream.
#include "transport/frame.h"
#include "transport/frame_reader.h"

#include "socket_feed.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace {

using fuzz_support::Feed;

constexpr std::size_t max_stream = 65535;

[[noreturn]] void fail() {
    __builtin_trap();
}

// 0..7 covers capacities below the header size, which the reader must treat
// as 8; the rest spreads over 8..10000, the session buffer size.
int capacity_from(std::uint8_t b) {
    if (b < 8) return b;
    return 8 + (b - 8) * (transport::receive_buffer_size - 8) / (255 - 8);
}

struct Result {
    bool connected;
    int count;
    bool whole;
    std::vector<std::uint8_t> stored;

    bool operator==(const Result&) const = default;
};

std::vector<Result> read_all(transport::ByteSource& source, int capacity, std::size_t size) {
    const int limit = std::max(capacity, 8);
    // Exactly the promised size, so that AddressSanitizer sees any overrun.
    std::unique_ptr<std::uint8_t[]> buffer(new std::uint8_t[static_cast<std::size_t>(limit)]);
    std::vector<Result> results;
    for (;;) {
        transport::FrameRead r = transport::read_frame(source, buffer.get(), capacity);
        if (r.count < 0 || r.count > limit) fail();
        // A body is only read when the whole frame fits below the capacity.
        if (r.count > transport::frame_header_size && r.count >= capacity) fail();
        if (r.whole) {
            if (r.count < transport::frame_header_size) fail();
            if (transport::declared_length(buffer.get()) != r.count) fail();
        }
        Result kept{r.connected, r.count, r.whole, {}};
        if (r.connected) kept.stored.assign(buffer.get(), buffer.get() + r.count);
        results.push_back(std::move(kept));
        if (!r.connected) break;
        // Every read that keeps the connection takes at least its STX.
        if (results.size() > size) fail();
    }
    return results;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const int capacity = capacity_from(data[0]);
    const std::uint8_t* stream = data + 1;
    const std::size_t length = std::min(size - 1, max_stream);

    std::vector<Result> plain;
    {
        Feed feed(stream, length);
        transport::SocketSource source(feed.fd());
        plain = read_all(source, capacity, length);
    }

    std::vector<Result> buffered;
    {
        Feed feed(stream, length);
        // 64 KiB of buffer: one per process, started over for each input.
        static auto source = std::make_unique<transport::BufferedSocketSource>();
        source->reset(feed.fd());
        buffered = read_all(*source, capacity, length);
    }

    // How the bytes are received must not change what is read.
    if (plain != buffered) fail();
    return 0;
}

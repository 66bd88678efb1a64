// Feeds arbitrary bytes through a real pipe into the pipe frame reader and
// checks every frame it delivers against the bytes that went in.
#include "platform/pipe.h"
#include "transport/frame.h"
#include "transport/pipe_reader.h"

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <unistd.h>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#include <sanitizer/asan_interface.h>
#define ZELKO_FUZZ_POISON 1
#endif
#endif

namespace {

// All of it fits in the pipe at once, so no writer thread is needed.
constexpr std::size_t max_stream = 60000;
constexpr int pipe_size = 65536;
constexpr int buffer_size = transport::pipe_reader_frame_limit;

[[noreturn]] void fail() {
    __builtin_trap();
}

// The reader never stores more than 511 bytes: the last byte of the buffer
// is fenced off so that AddressSanitizer reports any write to it.
class FencedBuffer {
  public:
    FencedBuffer() : m_data(new std::uint8_t[buffer_size]) {
        m_data[buffer_size - 1] = canary;
#ifdef ZELKO_FUZZ_POISON
        ASAN_POISON_MEMORY_REGION(m_data.get() + buffer_size - 1, 1);
#endif
    }
    ~FencedBuffer() {
#ifdef ZELKO_FUZZ_POISON
        ASAN_UNPOISON_MEMORY_REGION(m_data.get() + buffer_size - 1, 1);
#endif
    }
    FencedBuffer(const FencedBuffer&) = delete;
    FencedBuffer& operator=(const FencedBuffer&) = delete;

    std::uint8_t* get() {
        return m_data.get();
    }

    // Without the sanitizer a changed canary is the only trace of a write.
    void check_fence() const {
#ifndef ZELKO_FUZZ_POISON
        if (m_data[buffer_size - 1] != canary) fail();
#endif
    }

  private:
    static constexpr std::uint8_t canary = 0xA5;
    std::unique_ptr<std::uint8_t[]> m_data;
};

// What the next read must return for the stream from `at` on, and where the
// following frame starts: 0 once the stream cannot supply a whole frame.
struct Expected {
    int result;
    std::size_t next;
};

Expected expect(const std::uint8_t* stream, std::size_t size, std::size_t at) {
    const std::size_t header = transport::frame_header_size;
    if (size - at < header) return {0, size};
    int length = transport::declared_length(stream + at);
    if (length <= transport::frame_header_size) return {transport::frame_header_size, at + header};
    if (size - at < static_cast<std::size_t>(length)) return {0, size};
    std::size_t next = at + static_cast<std::size_t>(length);
    if (length < buffer_size) return {length, next};
    return {transport::frame_header_size, next};
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    platform::PipeEnds ends;
    if (!platform::create_pipe(pipe_size, &ends)) fail();

    // The write end is non-blocking: whatever the pipe takes is the stream.
    std::size_t length = size < max_stream ? size : max_stream;
    std::size_t written = 0;
    while (written < length) {
        ssize_t n = ::write(ends.write_end, data + written, length - written);
        if (n > 0) {
            written += static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            break;
        }
    }
    ::close(ends.write_end);

    FencedBuffer buffer;
    std::size_t at = 0;
    std::size_t reads = 0;
    for (;;) {
        int got = transport::read_pipe_frame(ends.read_end, buffer.get(), nullptr);
        buffer.check_fence();
        if (got < 0 || got >= buffer_size) fail();
        if (got != 0 && got != transport::frame_header_size) {
            int declared = transport::declared_length(buffer.get());
            if (declared != got || declared <= transport::frame_header_size) fail();
        }

        Expected want = expect(data, written, at);
        if (got != want.result) fail();
        if (got == 0) break;
        if (std::memcmp(buffer.get(), data + at, static_cast<std::size_t>(got)) != 0) fail();
        at = want.next;
        // Each frame takes at least its header out of the pipe.
        if (++reads > written / transport::frame_header_size) fail();
    }
    ::close(ends.read_end);
    return 0;
}

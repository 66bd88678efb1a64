// Feeds arbitrary bytes through a real pipe into the phone's notice reader,
// with each reader's length rule and limit, and checks every frame it
// delivers against the bytes that went in: the read stays within the
// buffer, a frame is its header alone or the whole length it declares, a
// zero byte follows it, and the caller's address read from a "CNCT" notice
// holds only what the notice's address and port fields hold.
//
// Input: one selector byte (bit 0: the digits rule or Com_Asc_To_Bin's,
// bits 1-2: the limit: 10255 as the session readers, 255 as the call-control
// reader, 8 or 9), then the stream.
#include "phone/core/notification_frames.h"
#include "platform/pipe.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <tuple>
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

[[noreturn]] void fail() {
    __builtin_trap();
}

// Exactly max_length + 1 bytes, and a fenced byte behind them that no read
// may touch.
class FencedBuffer {
  public:
    explicit FencedBuffer(std::size_t size) : m_size(size), m_data(new std::uint8_t[size + 1]) {
        m_data[size] = canary;
#ifdef ZELKO_FUZZ_POISON
        ASAN_POISON_MEMORY_REGION(m_data.get() + size, 1);
#endif
    }
    ~FencedBuffer() {
#ifdef ZELKO_FUZZ_POISON
        ASAN_UNPOISON_MEMORY_REGION(m_data.get() + m_size, 1);
#endif
    }
    FencedBuffer(const FencedBuffer&) = delete;
    FencedBuffer& operator=(const FencedBuffer&) = delete;

    std::uint8_t* get() {
        return m_data.get();
    }
    void check_fence() const {
#ifndef ZELKO_FUZZ_POISON
        if (m_data[m_size] != canary) fail();
#endif
    }

  private:
    static constexpr std::uint8_t canary = 0xA5;
    std::size_t m_size;
    std::unique_ptr<std::uint8_t[]> m_data;
};

int declared(const std::uint8_t* header) {
    int n = 0;
    for (int i = 4; i < 8; ++i) {
        if (header[i] < '0' || header[i] > '9') return -1;
        n = n * 10 + (header[i] - '0');
    }
    return n;
}

// What the caller's address must be for the notice's bytes.
void check_caller(const std::uint8_t* frame, int length) {
    const phone::CallerAddress caller = phone::caller_address(frame, length);
    if (caller.address20.size() != 20 || caller.port5.size() != 5) fail();
    std::uint8_t field[25] = {};
    if (length > 8) std::memcpy(field, frame + 8, std::min(25, length - 8));
    for (std::size_t i = 0; i < 25; ++i) {
        const char c = i < 20 ? caller.address20[i] : caller.port5[i - 20];
        if (c != (field[i] == 0 ? ' ' : static_cast<char>(field[i]))) fail();
    }
    // Each short form is its field up to the first zero, blanks cut.
    for (auto [text, from, width] :
         {std::tuple{&caller.address, 0, 20}, std::tuple{&caller.port, 20, 5}}) {
        if (text->size() > static_cast<std::size_t>(width)) fail();
        if (std::memcmp(text->data(), field + from, text->size()) != 0) fail();
        if (!text->empty() && text->back() == ' ') fail();
        if (text->find('\0') != std::string::npos) fail();
        for (std::size_t i = text->size(); i < static_cast<std::size_t>(width); ++i) {
            if (field[from + i] == 0) break;
            if (field[from + i] != ' ') fail();
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const phone::LengthRule rule = data[0] & 1 ? phone::length_leading : phone::length_digits;
    static constexpr std::size_t limits[] = {phone::max_notification_frame, 255, 8, 9};
    const std::size_t max_length = limits[(data[0] >> 1) & 3];
    ++data;
    --size;

    platform::PipeEnds ends;
    if (!platform::create_pipe(pipe_size, &ends)) fail();
    const std::size_t length = std::min(size, max_stream);
    std::size_t written = 0;
    while (written < length) {
        const ssize_t n = ::write(ends.write_end, data + written, length - written);
        if (n > 0)
            written += static_cast<std::size_t>(n);
        else if (!(n < 0 && errno == EINTR))
            break;
    }
    ::close(ends.write_end);

    FencedBuffer buffer(max_length + 1);
    std::size_t at = 0;
    for (;;) {
        int got = -2;
        const phone::FrameRead read =
            phone::read_notification(ends.read_end, buffer.get(), max_length, rule, &got);
        buffer.check_fence();
        if (read != phone::FrameRead::ok) {
            // Fails only when the stream cannot give a whole frame.
            const std::size_t left = written - at;
            if (read == phone::FrameRead::header_failed && left >= 8) fail();
            if (read == phone::FrameRead::body_failed) {
                const int n = declared(data + at);
                if (left < 8 || n <= 8 || static_cast<std::size_t>(n) > max_length ||
                    static_cast<std::size_t>(n) <= left)
                    fail();
            }
            break;
        }
        if (written - at < 8) fail();
        const int want = declared(data + at);
        if (rule(buffer.get()) != want) fail();
        const int expected = want > 8 && static_cast<std::size_t>(want) <= max_length ? want : 8;
        if (got != expected || static_cast<std::size_t>(got) > max_length) fail();
        if (std::memcmp(buffer.get(), data + at, static_cast<std::size_t>(got)) != 0) fail();
        if (buffer.get()[got] != 0) fail();
        if (phone::command_is(buffer.get(), "CNCT") != (std::memcmp(data + at, "CNCT", 4) == 0))
            fail();
        if (phone::command_is(buffer.get(), "CNCT")) check_caller(buffer.get(), got);
        at += static_cast<std::size_t>(got);
    }
    if (at > written) fail();
    ::close(ends.read_end);
    return 0;
}

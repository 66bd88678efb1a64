// Treats arbitrary bytes as a received call-control frame and checks what
// the phone, the relay and the tester rely on when they read one or answer it.
//
// Input: up to 44 bytes of frame, zero-filled when shorter.
#include "transport/call_control.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>

namespace {

using transport::control_frame_size;

[[noreturn]] void fail() {
    __builtin_trap();
}

constexpr std::size_t guard_bytes = 8;
constexpr std::uint8_t guard = 0xA5;

// One field of `capacity` bytes between guards: a write past either end
// shows in the guards, a read past the text shows to AddressSanitizer.
void check_token(const char* text, std::size_t length, std::size_t capacity) {
    char room[guard_bytes + 16 + guard_bytes];
    std::memset(room, guard, sizeof room);
    char* field = room + guard_bytes;
    const std::size_t consumed = transport::token_get(text, length, field, capacity);

    for (std::size_t i = 0; i < guard_bytes; ++i)
        if (static_cast<std::uint8_t>(room[i]) != guard) fail();
    for (std::size_t i = guard_bytes + capacity; i < sizeof room; ++i)
        if (static_cast<std::uint8_t>(room[i]) != guard) fail();

    if (consumed > length) fail();
    const char* end = static_cast<const char*>(std::memchr(field, '\0', capacity));
    if (!end) fail();
    // The field is the start of the text, and never more than was consumed.
    const auto stored = static_cast<std::size_t>(end - field);
    if (stored > consumed || std::memcmp(field, text, stored) != 0) fail();
}

void check_ack(const transport::ControlFrame& ack, const std::uint8_t* command, bool ok) {
    if (std::memcmp(ack.data(), "ACK 0044", 8) != 0) fail();
    if (std::memcmp(ack.data() + 8, command + 8, 4) != 0) fail();
    if (std::memcmp(ack.data() + 12, ok ? "OK" : "NG", 2) != 0) fail();
    if (transport::ack_is_ok(ack.data()) != ok) fail();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::size_t length = std::min(size, control_frame_size);

    // Exactly the input's bytes, so that a scan past `length` is caught.
    std::unique_ptr<char[]> text(new char[length ? length : 1]);
    if (length) std::memcpy(text.get(), data, length);
    for (std::size_t capacity : {std::size_t{1}, std::size_t{2}, std::size_t{12}})
        for (std::size_t from = 0; from <= length; ++from)
            check_token(text.get() + from, length - from, capacity);

    // Exactly one frame, for the same reason.
    std::unique_ptr<std::uint8_t[]> frame(new std::uint8_t[control_frame_size]());
    if (length) std::memcpy(frame.get(), data, length);

    transport::read_format_body(frame.get() + 12);

    const bool says_ok = frame[12] == 'O' && frame[13] == 'K';
    if (transport::ack_is_ok(frame.get()) != says_ok) fail();

    const bool ok = frame[43] & 1;
    check_ack(transport::make_ack(frame.get(), ok), frame.get(), ok);

    // The address and port views come from the frame's own body, so they
    // hold any bytes at all, zeros included.
    const auto* body = reinterpret_cast<const char*>(frame.get() + 14);
    const std::string_view address(body, frame[42] % 24);
    const std::string_view port(body + 20, frame[41] % 8);
    const char kind = static_cast<char>(frame[40]);
    const transport::ControlFrame udp =
        transport::make_udp_ack(frame.get(), ok, address, port, kind);
    check_ack(udp, frame.get(), ok);
    // Each value stays in its own field, blank-filled, the rest zeros.
    const std::size_t address_kept = std::min<std::size_t>(address.size(), 20);
    const std::size_t port_kept = std::min<std::size_t>(port.size(), 5);
    if (std::memcmp(udp.data() + 14, address.data(), address_kept) != 0) fail();
    for (std::size_t i = 14 + address_kept; i < 34; ++i)
        if (udp[i] != ' ') fail();
    if (std::memcmp(udp.data() + 34, port.data(), port_kept) != 0) fail();
    for (std::size_t i = 34 + port_kept; i < 39; ++i)
        if (udp[i] != ' ') fail();
    if (udp[39] != static_cast<std::uint8_t>(kind)) fail();
    for (std::size_t i = 40; i < control_frame_size; ++i)
        if (udp[i] != 0) fail();
    return 0;
}

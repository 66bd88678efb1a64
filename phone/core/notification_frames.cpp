/*
 * Reads frames whose header gives their length from a pipe into the caller's buffer, and picks
 * text out of them. read_notification() takes the header, asks the caller's rule for the length
 * and reads the rest; command_is() and caller_address() then look at the frame it left. No state
 * is kept between calls.
 */
#include "phone/core/notification_frames.h"

#include "platform/pipe.h"
#include "transport/sonorel.h"

#include <algorithm>
#include <cstring>

namespace phone {

int length_digits(const std::uint8_t* header) {
    int n = 0;
    for (int i = 4; i < 8; ++i) {
        if (header[i] < '0' || header[i] > '9') return -1;
        n = n * 10 + (header[i] - '0');
    }
    return n;
}

int length_leading(const std::uint8_t* header) {
    return Com_Asc_To_Bin(reinterpret_cast<const char*>(header) + 4, 4);
}

FrameRead read_notification(int fd, std::uint8_t* frame, std::size_t max_length, LengthRule rule,
                            int* length) {
    if (platform::pipe_read_exact(fd, frame, 8, nullptr) != platform::PipeResult::ok)
        return FrameRead::header_failed;
    int n = rule(frame);
    // The length counts the header, so "0033" leaves 25 bytes to read. A rule's -1 and a length
    // above the limit both end up as 8.
    if (n > 8 && static_cast<std::size_t>(n) <= max_length) {
        if (platform::pipe_read_exact(fd, frame + 8, static_cast<std::size_t>(n) - 8, nullptr) !=
            platform::PipeResult::ok)
            return FrameRead::body_failed;
    } else {
        n = 8;
    }
    frame[n] = 0;
    *length = n;
    return FrameRead::ok;
}

bool command_is(const std::uint8_t* frame, const char* command) {
    return std::memcmp(frame, command, 4) == 0;
}

std::string trimmed(const std::uint8_t* bytes, std::size_t n) {
    std::string s;
    for (std::size_t i = 0; i < n && bytes[i] != 0; ++i)
        s += static_cast<char>(bytes[i]);
    while (!s.empty() && s.back() == ' ')
        s.pop_back();
    return s;
}

CallerAddress caller_address(const std::uint8_t* frame, int length) {
    std::uint8_t area[25] = {};
    if (length > 8)
        std::memcpy(area, frame + 8,
                    std::min<std::size_t>(25, static_cast<std::size_t>(length) - 8));
    // The trimmed texts are taken from area, where a short notice still has its zeros; only the
    // two fixed-width copies get blanks below.
    CallerAddress caller{std::string(reinterpret_cast<const char*>(area), 20),
                         std::string(reinterpret_cast<const char*>(area + 20), 5),
                         trimmed(area, 20), trimmed(area + 20, 5)};
    for (std::string* s : {&caller.address20, &caller.port5})
        for (char& c : *s)
            if (c == 0) c = ' ';
    return caller;
}

} // namespace phone

// Whether bytes are well-formed UTF-8: a cut in the middle of a character
// leaves a stray continuation byte or a lead byte without its tail.
#pragma once

#include <cstddef>
#include <string>

namespace text_check {

inline std::size_t utf8_tail_length(unsigned char lead) {
    if (lead < 0x80) return 0;
    if ((lead & 0xE0) == 0xC0) return 1;
    if ((lead & 0xF0) == 0xE0) return 2;
    if ((lead & 0xF8) == 0xF0) return 3;
    return 4; // a continuation byte or an invalid lead
}

inline bool is_whole_utf8(const std::string& text) {
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t tail = utf8_tail_length(static_cast<unsigned char>(text[i]));
        if (tail == 4 || tail >= text.size() - i) return false;
        for (std::size_t k = 1; k <= tail; ++k)
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
        i += tail + 1;
    }
    return true;
}

} // namespace text_check

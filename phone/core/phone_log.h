// The phone's log records go through the library's Wave_Log, so that one
// switch and one file serve the whole process.
#pragma once

#include "transport/sonorel.h"

#include <cstdarg>
#include <cstdio>

namespace phone {

inline void log_text(const char* text) {
    Wave_Log(text, 0);
}

// Raw bytes, as the acknowledgements are logged.
inline void log_bytes(const void* bytes, int length) {
    Wave_Log(static_cast<const char*>(bytes), length);
}

[[gnu::format(printf, 1, 2)]] inline void log_format(const char* format, ...) {
    char line[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    Wave_Log(line, 0);
}

} // namespace phone

/*
 * Formats a percentage as a fixed-width text bar and redraws it over itself on a stream,
 * remembering the last value drawn so that repeats cost nothing and a line feed is written only
 * when a bar is open.
 */
#include "phone/ogg/cli/progress_bar.h"

#include <algorithm>
#include <unistd.h>

namespace zelko_ogg {

namespace {

constexpr int cells = 10;

} // namespace

std::string progress_bar_text(int percent) {
    percent = std::clamp(percent, 0, 100);
    // Rounds down, so 59 fills five cells and the last cell fills only at 100.
    const int full = percent * cells / 100;
    std::string text = "[";
    text.append(static_cast<std::size_t>(full), '#');
    text.append(static_cast<std::size_t>(cells - full), ' ');
    char number[8];
    std::snprintf(number, sizeof number, "%3d%%", percent);
    return text + "] " + number;
}

ProgressBar::ProgressBar(std::FILE* out, Redraw redraw)
    : m_out(out), m_drawing(out && (redraw == Redraw::always || ::isatty(::fileno(out)))) {}

void ProgressBar::show(int percent) {
    if (!m_drawing) return;
    percent = std::clamp(percent, 0, 100);
    if (percent == m_shown) return;
    m_shown = percent;
    std::fprintf(m_out, "\r%s", progress_bar_text(percent).c_str());
    std::fflush(m_out);
}

void ProgressBar::finish() {
    if (!m_drawing || m_shown < 0) return;
    std::fputc('\n', m_out);
    std::fflush(m_out);
    // Minus one marks that no bar is open.
    m_shown = -1;
}

} // namespace zelko_ogg

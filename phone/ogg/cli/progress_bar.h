// The progress bar the zelko-ogg subcommands draw on standard error:
// "[#####     ]  50%", redrawn in place with a carriage return each time the
// percentage changes, and ended with a line feed.
#pragma once

#include <cstdio>
#include <string>

namespace zelko_ogg {

// "[#####     ]  50%" for 50: ten cells, one per ten percent completed,
// then the percentage in three places.
std::string progress_bar_text(int percent);

class ProgressBar {
  public:
    // A bar on a terminal only, by default: a file or pipe that collects
    // standard error gets the subcommand's status lines without the redraws.
    enum class Redraw { if_terminal, always };
    explicit ProgressBar(std::FILE* out = stderr, Redraw redraw = Redraw::if_terminal);
    ~ProgressBar() { finish(); }
    ProgressBar(const ProgressBar&) = delete;
    ProgressBar& operator=(const ProgressBar&) = delete;

    // Draws the bar when the percentage (limited to 0..100) differs from the
    // one drawn last.
    void show(int percent);
    // Ends the bar's line, when one was drawn; show() starts a new one.
    void finish();
    bool drawing() const { return m_drawing; }

  private:
    std::FILE* m_out;
    bool m_drawing;
    int m_shown = -1;
};

} // namespace zelko_ogg

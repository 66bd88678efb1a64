// A picture area of the video phone: shows the newest picture it was given,
// scaled to the whole area, or nothing. The engine's threads hand pictures
// in many times a second; only the newest one waits to be shown, so a busy
// GUI thread skips pictures instead of falling behind.
#pragma once

#include <QImage>
#include <QWidget>

#include <cstdint>
#include <mutex>

namespace ui {

class PictureArea : public QWidget {
    Q_OBJECT

  public:
    explicit PictureArea(QWidget* parent = nullptr);

    // Any thread: copies width x height pixels of 24-bit RGB, rows top-down
    // `stride` bytes apart, and asks the GUI thread to show them; a width of
    // 0 empties the area.
    void offer(int width, int height, const std::uint8_t* rgb, int stride);
    // GUI thread: what the area shows now (null when empty).
    QImage shown() const { return m_shown; }
    // How many pictures were offered, shown or not.
    unsigned offered() const;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    void take_waiting();

    mutable std::mutex m_lock; // guards the three below
    QImage m_waiting;
    bool m_queued = false;
    unsigned m_offered = 0;
    QImage m_shown; // GUI thread only
};

} // namespace ui

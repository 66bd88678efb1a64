// The window side of the audio engine's drawing surface: a widget that the
// level meters and envelope views draw in.
//
// The engine draws from its own threads (a meter's drawing thread, the
// capture or receiver thread) into a picture the widget's size, under the
// widget's lock; flush() asks the GUI thread to show the picture. Nothing on
// the drawing side waits for the GUI thread, and nothing under the lock
// calls the engine, so the engine may hold its locks while it draws.
//
// The owner stops every engine instance that was given canvas() (its
// _Thread_End or _Stop returns) before it destroys the widget.
#pragma once

#include "audio/sonorel_audio.h"

#include <QImage>
#include <QWidget>

#include <atomic>
#include <functional>
#include <mutex>

namespace ui {

class CanvasWidget : public QWidget {
    Q_OBJECT

  public:
    explicit CanvasWidget(QWidget* parent = nullptr);
    ~CanvasWidget() override;

    // The surface to hand to MixerWav_Thread_Start, MixIn_Draw_Start and the like.
    Audio_Canvas* canvas() { return &m_canvas; }

    // Called on the GUI thread whenever the picture must be made whole
    // again (shown, resized): the owner asks the engine to repaint, as a
    // meter's MixerWav_Repaint does. Never called from a paint event or with
    // the picture's lock held, so the hook may draw.
    void set_repaint_hook(std::function<void()> hook) { m_repaint_hook = std::move(hook); }

    // A copy of the picture as drawn so far; any thread.
    QImage picture() const;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

  private:
    static CanvasWidget& self(void* context) { return *static_cast<CanvasWidget*>(context); }
    // The drawing operations of the surface; any thread, each under m_lock.
    QSize picture_size() const;
    void fill(std::int64_t left, std::int64_t top, std::int64_t right, std::int64_t bottom,
              std::uint32_t rgb);
    void frame(std::uint32_t pen, std::uint32_t brush);
    void schedule_update();
    void repaint_from_engine();

    mutable std::mutex m_lock;
    QImage m_image; // guarded by m_lock
    std::atomic<bool> m_update_pending{false};
    std::function<void()> m_repaint_hook; // GUI thread only
    Audio_Canvas m_canvas{};
};

} // namespace ui

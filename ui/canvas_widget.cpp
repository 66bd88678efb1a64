/*
 * Gives the audio engine a table of drawing callbacks that paint into an in-memory picture, and
 * shows that picture in the widget. Each callback finds its widget through the context pointer and
 * works on the picture under m_lock, except flush, which only queues an update for the GUI thread.
 * paintEvent then draws the picture under the same lock. Resizing and showing end by calling the
 * owner's hook, after the lock is released, because the hook may draw and m_lock is not recursive.
 */
#include "ui/canvas_widget.h"

#include <QMetaObject>
#include <QPainter>

#include <algorithm>

namespace ui {

namespace {

// Format_RGB32 wants 0xFF in the top byte, so whatever the engine has there is replaced:
// 0x00112233 becomes 0xFF112233.
QRgb to_qrgb(std::uint32_t rgb) {
    return 0xFF000000u | (rgb & 0x00FFFFFFu);
}

QImage blank_picture(QSize size) {
    // A widget without area has a null picture: its width and height are 0,
    // and the engine draws nothing.
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::white);
    return image;
}

} // namespace

CanvasWidget::CanvasWidget(QWidget* parent) : QWidget(parent), m_image(blank_picture(size())) {
    // The picture covers the whole widget: Qt need not clear it first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    m_canvas.context = this;
    m_canvas.width = [](void* c) {
        return static_cast<std::int32_t>(self(c).picture_size().width());
    };
    m_canvas.height = [](void* c) {
        return static_cast<std::int32_t>(self(c).picture_size().height());
    };
    m_canvas.fill_rect = [](void* c, std::int32_t left, std::int32_t top, std::int32_t right,
                            std::int32_t bottom,
                            std::uint32_t rgb) { self(c).fill(left, top, right, bottom, rgb); };
    m_canvas.draw_vline = [](void* c, std::int32_t x, std::int32_t top, std::int32_t bottom,
                             std::uint32_t rgb) {
        // x is widened before 1 is added, since the largest 32-bit x would overflow.
        self(c).fill(x, top, std::int64_t{x} + 1, bottom, rgb);
    };
    m_canvas.clear = [](void* c, std::uint32_t pen, std::uint32_t brush) {
        self(c).frame(pen, brush);
    };
    m_canvas.flush = [](void* c) { self(c).schedule_update(); };
}

CanvasWidget::~CanvasWidget() = default;

QImage CanvasWidget::picture() const {
    std::lock_guard lock(m_lock);
    // A deep copy, so later drawing shares no pixels with the caller's picture.
    return m_image.copy();
}

QSize CanvasWidget::picture_size() const {
    std::lock_guard lock(m_lock);
    return m_image.size();
}

void CanvasWidget::fill(std::int64_t left, std::int64_t top, std::int64_t right,
                        std::int64_t bottom, std::uint32_t rgb) {
    std::lock_guard lock(m_lock);
    // Clipped to the picture; an empty or inverted area draws nothing.
    const auto l = static_cast<int>(std::max<std::int64_t>(left, 0));
    const auto t = static_cast<int>(std::max<std::int64_t>(top, 0));
    // Right and bottom are exclusive. In a picture 100 wide, left -5 and right 3 fill columns 0 to
    // 2.
    const auto r = static_cast<int>(std::min<std::int64_t>(right, m_image.width()));
    const auto b = static_cast<int>(std::min<std::int64_t>(bottom, m_image.height()));
    if (l >= r || t >= b) return;
    const QRgb colour = to_qrgb(rgb);
    for (int y = t; y < b; ++y) {
        auto* row = reinterpret_cast<QRgb*>(m_image.scanLine(y));
        std::fill(row + l, row + r, colour);
    }
}

void CanvasWidget::frame(std::uint32_t pen, std::uint32_t brush) {
    std::lock_guard lock(m_lock);
    m_image.fill(to_qrgb(brush));
    // For a null picture both are -1 and neither loop runs.
    const int right = m_image.width() - 1, bottom = m_image.height() - 1;
    const QRgb edge = to_qrgb(pen);
    for (int x = 0; x <= right; ++x) {
        m_image.setPixel(x, 0, edge);
        m_image.setPixel(x, bottom, edge);
    }
    for (int y = 0; y <= bottom; ++y) {
        m_image.setPixel(0, y, edge);
        m_image.setPixel(right, y, edge);
    }
}

void CanvasWidget::schedule_update() {
    // One queued update at a time: a burst of flushes costs one paint.
    if (m_update_pending.exchange(true)) return;
    // Passing this as context makes Qt drop the queued call if the widget is destroyed first.
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Cleared before the paint runs, so a flush arriving during the paint queues another
            // update.
            m_update_pending.store(false);
            update();
        },
        Qt::QueuedConnection);
}

void CanvasWidget::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    std::lock_guard lock(m_lock);
    painter.drawImage(0, 0, m_image);
}

void CanvasWidget::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    {
        std::lock_guard lock(m_lock);
        QImage resized = blank_picture(size());
        // The old picture stays at the top left, unscaled: growth leaves white, shrinking cuts it
        // off. The temporary painter ends with this statement, before the image is moved.
        QPainter(&resized).drawImage(0, 0, m_image);
        m_image = std::move(resized);
    }
    repaint_from_engine();
}

void CanvasWidget::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    repaint_from_engine();
}

void CanvasWidget::repaint_from_engine() {
    if (m_repaint_hook) m_repaint_hook();
    update();
}

} // namespace ui

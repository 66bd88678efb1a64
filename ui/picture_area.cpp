/*
 * Passes pictures from any thread to the GUI thread through a single locked slot, emptied by one
 * queued call that then repaints.
 */
#include "ui/picture_area.h"

#include <QPainter>

namespace ui {

PictureArea::PictureArea(QWidget* parent) : QWidget(parent) {
    // Qt no longer erases first, so paintEvent must cover the whole rectangle in both branches.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void PictureArea::offer(int width, int height, const std::uint8_t* rgb, int stride) {
    QImage picture;
    // The QImage merely wraps rgb; copy() makes it outlive the caller's buffer.
    if (width > 0 && height > 0 && rgb && stride >= width * 3)
        picture = QImage(rgb, width, height, stride, QImage::Format_RGB888).copy();
    std::lock_guard guard(m_lock);
    m_waiting = std::move(picture);
    ++m_offered;
    // The call already queued will take this newer picture: three quick offers cost one repaint.
    if (m_queued) return;
    m_queued = true;
    QMetaObject::invokeMethod(this, [this] { take_waiting(); }, Qt::QueuedConnection);
}

unsigned PictureArea::offered() const {
    std::lock_guard guard(m_lock);
    return m_offered;
}

void PictureArea::take_waiting() {
    {
        std::lock_guard guard(m_lock);
        m_shown = std::move(m_waiting);
        m_waiting = QImage();
        m_queued = false;
    }
    update();
}

void PictureArea::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    if (m_shown.isNull()) {
        painter.fillRect(rect(), Qt::black);
        return;
    }
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(rect(), m_shown);
}

} // namespace ui

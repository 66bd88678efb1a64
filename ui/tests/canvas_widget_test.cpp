// The canvas widget as the audio engine's drawing surface: drawing from
// other threads shows after the flush's queued update, rectangles and lines
// end where the surface promises, the clear's frame, resizing, the repaint
// hook, and a bar meter drawing into a shown widget.
// The engine's headers come first: Qt defines `forever` as a macro, which
// the platform layer uses as a name.
#include "audio/bar_meter.h"

#include "ui/canvas_widget.h"

#include <QApplication>
#include <QImage>
#include <QTest>

#include <gtest/gtest.h>
#include <thread>
#include <vector>

namespace {

const QColor white(255, 255, 255);
const QColor black(0, 0, 0);
const QColor red(200, 0, 0);

// Counts the paints that reach the widget.
class CountingCanvas : public ui::CanvasWidget {
  public:
    int paints = 0;

  protected:
    void paintEvent(QPaintEvent* event) override {
        ++paints;
        ui::CanvasWidget::paintEvent(event);
    }
};

QImage grabbed(QWidget& w) {
    return w.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

class CanvasWidgetTest : public ::testing::Test {
  protected:
    void SetUp() override {
        widget.resize(100, 40);
        widget.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&widget));
        QCoreApplication::processEvents();
    }
    Audio_Canvas& surface() { return *widget.canvas(); }
    void* context() { return widget.canvas()->context; }

    CountingCanvas widget;
};

TEST_F(CanvasWidgetTest, DrawingFromAnotherThreadShowsAfterTheFlush) {
    const int before = widget.paints;
    std::thread painter([&] {
        surface().fill_rect(context(), 10, 5, 20, 15, AUDIO_RGB(200, 0, 0));
        surface().flush(context());
    });
    painter.join();
    ASSERT_TRUE(QTest::qWaitFor([&] { return widget.paints > before; }))
        << "the flush schedules a paint on the GUI thread";
    const QImage image = grabbed(widget);
    EXPECT_EQ(image.pixelColor(10, 5), red);
    EXPECT_EQ(image.pixelColor(19, 14), red);
    EXPECT_EQ(image.pixelColor(20, 14), white) << "right edge exclusive";
    EXPECT_EQ(image.pixelColor(19, 15), white) << "bottom edge exclusive";
    EXPECT_EQ(image.pixelColor(9, 5), white);
    EXPECT_EQ(image.pixelColor(10, 4), white);
}

TEST_F(CanvasWidgetTest, ClearPaintsTheBrushInsideAFrameOfThePen) {
    surface().fill_rect(context(), 0, 0, 100, 40, AUDIO_RGB(0, 0, 255));
    surface().clear(context(), AUDIO_RGB(0, 0, 0), AUDIO_RGB(255, 255, 255));
    const QImage image = grabbed(widget);
    for (QPoint p : {QPoint(0, 0), QPoint(99, 0), QPoint(0, 39), QPoint(99, 39), QPoint(50, 0),
                     QPoint(50, 39), QPoint(0, 20), QPoint(99, 20)})
        EXPECT_EQ(image.pixelColor(p), black) << p.x() << "," << p.y();
    for (QPoint p : {QPoint(1, 1), QPoint(98, 1), QPoint(50, 20), QPoint(1, 38), QPoint(98, 38)})
        EXPECT_EQ(image.pixelColor(p), white) << p.x() << "," << p.y();
}

TEST_F(CanvasWidgetTest, ShapesEndWhereTheSurfacePromises) {
    struct Row {
        const char* name;
        bool line;
        int a, b, c, d; // rectangle: left, top, right, bottom; line: x, top, bottom
        std::vector<QPoint> inked, blank;
    };
    const std::vector<Row> rows = {
        {"line", true, 5, 2, 6, 0, {{5, 2}, {5, 5}}, {{5, 1}, {5, 6}, {4, 3}, {6, 3}}},
        {"line clipped", true, 0, -10, 100, 0, {{0, 0}, {0, 39}}, {{1, 20}}},
        {"line outside", true, 100, 0, 40, 0, {}, {{99, 0}, {99, 39}}},
        {"rectangle clipped", false, -5, -5, 3, 1000, {{0, 0}, {2, 39}}, {{3, 0}, {3, 39}}},
        {"inverted rectangle", false, 20, 20, 10, 10, {}, {{15, 15}, {10, 10}, {20, 20}}},
        {"empty rectangle", false, 20, 20, 20, 30, {}, {{20, 20}, {20, 25}}},
        {"huge rectangle",
         false,
         INT32_MIN,
         INT32_MIN,
         INT32_MAX,
         INT32_MAX,
         {{0, 0}, {99, 39}},
         {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        surface().fill_rect(context(), 0, 0, 100, 40, AUDIO_RGB(255, 255, 255));
        if (row.line)
            surface().draw_vline(context(), row.a, row.b, row.c, AUDIO_RGB(10, 20, 30));
        else
            surface().fill_rect(context(), row.a, row.b, row.c, row.d, AUDIO_RGB(10, 20, 30));
        const QImage image = widget.picture();
        for (QPoint p : row.inked)
            EXPECT_EQ(image.pixelColor(p), QColor(10, 20, 30)) << p.x() << "," << p.y();
        for (QPoint p : row.blank)
            EXPECT_EQ(image.pixelColor(p), white) << p.x() << "," << p.y();
    }
}

TEST_F(CanvasWidgetTest, ResizeKeepsThePictureTheWidgetsSizeAndAsksForARepaint) {
    int repaints = 0;
    widget.set_repaint_hook([&] {
        ++repaints;
        // The hook may draw: it is called without the picture's lock.
        surface().fill_rect(context(), 0, 0, 2, 2, AUDIO_RGB(200, 0, 0));
    });
    surface().fill_rect(context(), 10, 5, 20, 15, AUDIO_RGB(200, 0, 0));
    widget.resize(200, 60);
    QCoreApplication::processEvents();
    EXPECT_EQ(surface().width(context()), 200);
    EXPECT_EQ(surface().height(context()), 60);
    EXPECT_GE(repaints, 1);
    const QImage image = grabbed(widget);
    EXPECT_EQ(image.size(), QSize(200, 60));
    EXPECT_EQ(image.pixelColor(15, 10), red) << "the drawing so far is kept";
    EXPECT_EQ(image.pixelColor(150, 50), white);
    EXPECT_EQ(image.pixelColor(1, 1), red) << "the hook drew";

    // Paints alone never ask the engine.
    const int after_resize = repaints;
    widget.update();
    QCoreApplication::processEvents();
    grabbed(widget);
    EXPECT_EQ(repaints, after_resize);

    widget.hide();
    widget.show();
    QCoreApplication::processEvents();
    EXPECT_GT(repaints, after_resize) << "shown again";
}

TEST_F(CanvasWidgetTest, BarMeterDrawsIntoTheWidget) {
    audio::BarMeter meter(audio::mixer_wav_log, audio::Side::playback);
    widget.set_repaint_hook([&] { meter.repaint(); });
    // To the right, 16 bars: bar k of channel 1 spans x 1 + 6k .. 4 + 6k,
    // y 1..18. The period is long: the test steps the meter itself.
    ASSERT_EQ(meter.thread_start({widget.canvas(), 1, 0, 0, 600000}), 1);
    QImage image = grabbed(widget);
    EXPECT_EQ(image.pixelColor(2, 2), QColor(0, 100, 0));
    EXPECT_EQ(image.pixelColor(92, 2), QColor(100, 0, 0));

    const std::uint8_t loud[] = {0x00, 0x40, 0x00, 0xC0};
    meter.feed({1, 1, 0, 0, 0, 0}, sizeof loud, loud);
    const int before = widget.paints;
    std::thread([&] { meter.draw_tick(); }).join();
    ASSERT_TRUE(QTest::qWaitFor([&] { return widget.paints > before; }));
    image = grabbed(widget);
    EXPECT_EQ(image.pixelColor(2, 2), QColor(0, 200, 0));
    EXPECT_EQ(image.pixelColor(92, 2), QColor(200, 0, 0));
    EXPECT_EQ(image.pixelColor(92, 22), QColor(200, 0, 0)) << "channel 2";

    // Wiped, then resized: the hook has the meter paint every bar again.
    surface().clear(context(), AUDIO_RGB(255, 255, 255), AUDIO_RGB(255, 255, 255));
    ASSERT_EQ(widget.picture().pixelColor(2, 2), white);
    widget.resize(120, 50);
    QCoreApplication::processEvents();
    image = grabbed(widget);
    EXPECT_EQ(image.pixelColor(2, 2), QColor(0, 200, 0));
    EXPECT_EQ(image.pixelColor(92, 2), QColor(200, 0, 0));
    EXPECT_EQ(meter.thread_end(), 1);
    EXPECT_EQ(meter.repaint(), 0);
}

} // namespace

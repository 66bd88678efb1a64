// The programs' icons: the pictures the build rendered from the menu
// entries' SVG are the ones the windows get, at every size, and a program
// without pictures of its own gets its fallback.
#include "ui/desktop_start.h"

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QPixmap>

#include <gtest/gtest.h>

namespace {

QIcon plain_icon(QColor colour) {
    QPixmap picture(16, 16);
    picture.fill(colour);
    return QIcon(picture);
}

TEST(ProgramIcon, IsTheRenderedPictureOfItsMenuEntryAtEverySize) {
    for (const char* name : {"zelko", "zelkotest", "zelkosvr"}) {
        SCOPED_TRACE(name);
        const QIcon icon = ui::program_icon(name, plain_icon(Qt::red));
        ASSERT_FALSE(icon.isNull());
        const QList<QSize> sizes = icon.availableSizes();
        for (int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
            SCOPED_TRACE(size);
            EXPECT_TRUE(sizes.contains(QSize(size, size)));
            const QString file =
                QStringLiteral(ZELKO_ICON_DIR "/%1/%2.png").arg(name).arg(size);
            // Compared premultiplied, as the pixmap holds it.
            const QImage rendered =
                QImage(file).convertToFormat(QImage::Format_ARGB32_Premultiplied);
            ASSERT_FALSE(rendered.isNull()) << file.toStdString();
            const QImage shown = icon.pixmap(size, size).toImage().convertToFormat(
                QImage::Format_ARGB32_Premultiplied);
            EXPECT_TRUE(shown == rendered) << "the icon differs from " << file.toStdString();
        }
    }
}

TEST(ProgramIcon, FallsBackWhenNeitherThemeNorProgramHasThePicture) {
    const QIcon fallback = plain_icon(Qt::blue);
    const QIcon icon = ui::program_icon("zelko-no-such-icon", fallback);
    EXPECT_EQ(icon.pixmap(16, 16).toImage().pixelColor(8, 8), QColor(Qt::blue));
    EXPECT_TRUE(ui::program_icon("zelko-no-such-icon").isNull());
}

} // namespace

/*
 * Picks the program's icon, ties the application to its desktop entry, and reports a refused start
 * on stderr and, if there is a display, in a message box.
 */
#include "ui/desktop_start.h"

#include <QApplication>
#include <QFile>
#include <QMessageBox>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace ui {

namespace {

// The sizes the build renders into the programs' resources
// (packaging/desktop/CMakeLists.txt).
constexpr int built_in_sizes[] = {16, 22, 24, 32, 48, 64, 128, 256};

// Sizes not in the resources are skipped; if none exists the icon stays null, which sends
// program_icon to its fallback.
QIcon built_in_icon(const QString& name) {
    QIcon icon;
    for (int size : built_in_sizes) {
        const QString path = QStringLiteral(":/icons/%1/%2.png").arg(name).arg(size);
        if (QFile::exists(path)) icon.addFile(path, QSize(size, size));
    }
    return icon;
}

bool has_display() {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
        const char* value = std::getenv(name);
        // A variable set to an empty string counts as unset.
        if (value && *value) return true;
    }
    return false;
}

} // namespace

QIcon program_icon(const QString& name, const QIcon& fallback) {
    QIcon built_in = built_in_icon(name);
    return QIcon::fromTheme(name, built_in.isNull() ? fallback : built_in);
}

void meet_desktop(QApplication& app, const QString& name, const QIcon& icon) {
    QGuiApplication::setDesktopFileName(name);
    app.setWindowIcon(icon);
}

int refuse_start(int& argc, char** argv, const char* program, const QString& title,
                 const std::string& text) {
    std::fprintf(stderr, "%s: %s\n", program, text.c_str());
    // Without a display, constructing a QApplication would normally abort the process, so stderr
    // has to do.
    if (!has_display()) return 1;
    std::unique_ptr<QApplication> own;
    // The message box needs an application object; one is made only if none exists, and it lives
    // until the return.
    if (!QCoreApplication::instance()) own = std::make_unique<QApplication>(argc, argv);
    QMessageBox::critical(nullptr, title,
                          QString::fromLocal8Bit(program) + ": " + QString::fromStdString(text));
    return 1;
}

} // namespace ui

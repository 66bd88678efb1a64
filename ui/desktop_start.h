// What each windowed program does to match its desktop menu entry: its
// windows carry the entry's name and icon, and a program the menu starts
// with --home that cannot reach its own folder says so where a menu user
// sees it.
#pragma once

#include <QIcon>
#include <QString>

#include <string>

class QApplication;

namespace ui {

// The icon `name` (zelko, zelkotest, zelkosvr): the desktop theme's when one
// is installed there (a theme may redraw it), else the pictures built into
// the program, else `fallback`.
QIcon program_icon(const QString& name, const QIcon& fallback = {});

// Ties the application's windows to the desktop entry `name`.desktop (the
// Wayland app id; on X11 the window class is the program's name, which the
// entry names too) and gives them `icon`.
void meet_desktop(QApplication& app, const QString& name, const QIcon& icon);

// Tells why the program cannot start: "program: text" on standard error
// and, when a display is there, in a message box titled `title` (a menu
// start has no terminal). Makes the QApplication for the box when there is
// none yet. Returns the exit status 1.
int refuse_start(int& argc, char** argv, const char* program, const QString& title,
                 const std::string& text);

} // namespace ui

// What the phone's window asks of the desktop beyond its own widgets: Qt's
// Japanese texts for its standard buttons and dialogs, the window icon, and
// notifications while the window is not in front.
#pragma once

#include <QIcon>
#include <QString>

#include <memory>

class QApplication;
class QObject;
class QWidget;

namespace phone_window {

// Loads Qt's own Japanese translations (qtbase_ja) into the application, so
// that "はい"/"いいえ" and the file dialogs read in Japanese; false when the
// translations are not installed.
bool install_japanese_translations(QApplication& app);

// The phone's icon: its menu entry's (ui::program_icon("zelko")), or when
// the program was built without those pictures, one drawn here.
QIcon phone_icon();

// Tells the user in a message box, from the event loop (any thread may call
// it; at start-up the box waits until the window is up).
void tell_later(const QString& text);

// Shows desktop notifications: through the freedesktop notification service
// when the session bus has one, else through a tray icon when the desktop
// has a tray, else by asking the desktop to draw attention to the window.
class DesktopNotifier {
  public:
    explicit DesktopNotifier(QWidget* window);
    ~DesktopNotifier();
    DesktopNotifier(const DesktopNotifier&) = delete;
    DesktopNotifier& operator=(const DesktopNotifier&) = delete;

    // Only while the window is not the active one: in front, it shows for itself.
    void notify(const QString& title, const QString& body);

  private:
    struct Channels;
    QWidget* m_window;
    std::unique_ptr<Channels> m_channels;
};

} // namespace phone_window

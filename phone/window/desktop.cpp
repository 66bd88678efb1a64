/*
 * Ties the phone's window to the desktop: it loads Qt's Japanese texts, supplies the icon, queues
 * warnings and raises notifications. DesktopNotifier picks its channel once, in the constructor,
 * and notify() then follows that choice for the life of the object. The tray icon and the tray
 * messages take their picture from phone_icon(), which passes the drawn handset along as the
 * fallback.
 */
#include "phone/window/desktop.h"

#include "phone/window/lamp_colours.h"
#include "ui/desktop_start.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QLibraryInfo>
#include <QLocale>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QSystemTrayIcon>
#include <QTranslator>
#include <QVariantMap>

#include <memory>

namespace phone_window {

bool install_japanese_translations(QApplication& app) {
    // The application becomes the parent, so it deletes the translator after release(); until then
    // the unique_ptr frees it when loading fails.
    auto translator = std::make_unique<QTranslator>(&app);
    if (!translator->load(QLocale(QLocale::Japanese, QLocale::Japan), "qtbase", "_",
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        return false;
    app.installTranslator(translator.release());
    return true;
}

namespace {

// A handset on a teal disc.
QIcon drawn_phone_icon() {
    QIcon icon;
    for (int size : {16, 32, 64, 128}) {
        QPixmap picture(size, size);
        picture.fill(Qt::transparent);
        QPainter p(&picture);
        p.setRenderHint(QPainter::Antialiasing);
        // Shapes are laid out on a 64 unit square: at size 16 the factor is 0.25, and the 60 unit
        // disc comes out 15 pixels wide.
        p.scale(size / 64.0, size / 64.0);
        p.setPen(Qt::NoPen);
        p.setBrush(teal);
        p.drawEllipse(QRectF(2, 2, 60, 60));
        // The handset: two ear pieces joined by a bowed grip.
        QPainterPath handset;
        handset.moveTo(14, 22);
        handset.cubicTo(22, 10, 42, 10, 50, 22);
        handset.lineTo(44, 30);
        handset.cubicTo(38, 24, 26, 24, 20, 30);
        handset.closeSubpath();
        p.setBrush(white);
        p.drawPath(handset);
        p.drawRoundedRect(QRectF(12, 34, 40, 16), 4, 4);
        p.setBrush(green);
        p.drawEllipse(QRectF(28, 38, 8, 8));
        // Painting has to end before the pixmap is handed to the icon.
        p.end();
        icon.addPixmap(picture);
    }
    return icon;
}

} // namespace

QIcon phone_icon() {
    return ui::program_icon("zelko", drawn_phone_icon());
}

void tell_later(const QString& text) {
    // The text is captured by value, as the caller has returned by the time the box opens.
    QMetaObject::invokeMethod(
        qApp, [text] { QMessageBox::warning(QApplication::activeWindow(), "ZELKO電話", text); },
        Qt::QueuedConnection);
}

namespace {
const char* const notification_service = "org.freedesktop.Notifications";
}

struct DesktopNotifier::Channels {
    bool bus = false;
    std::unique_ptr<QSystemTrayIcon> tray;
};

DesktopNotifier::DesktopNotifier(QWidget* window)
    : m_window(window), m_channels(std::make_unique<Channels>()) {
    // Without a session bus address there is no bus to ask: asking would
    // have D-Bus try to start one.
    if (!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) {
        QDBusConnection session = QDBusConnection::sessionBus();
        // The order matters: interface() can be null without a connection, and a failed query
        // yields false.
        m_channels->bus = session.isConnected() && session.interface() &&
                          session.interface()->isServiceRegistered(notification_service).value();
    }
    if (!m_channels->bus && QSystemTrayIcon::isSystemTrayAvailable()) {
        m_channels->tray = std::make_unique<QSystemTrayIcon>(phone_icon());
        m_channels->tray->setToolTip(window->windowTitle());
        m_channels->tray->show();
    }
}

DesktopNotifier::~DesktopNotifier() = default;

void DesktopNotifier::notify(const QString& title, const QString& body) {
    if (m_window->isActiveWindow()) return;
    if (m_channels->bus) {
        QDBusMessage call = QDBusMessage::createMethodCall(
            notification_service, "/org/freedesktop/Notifications", notification_service, "Notify");
        // The types must match the service's signature: the unsigned 0 replaces no earlier
        // notification, and -1 leaves the display time to the service.
        call << QString("zelko") << 0u << QString("call-start") << title << body << QStringList()
             << QVariantMap() << -1;
        // Sent without waiting for the reply, so a slow service doesn't hold up the window.
        QDBusConnection::sessionBus().asyncCall(call);
    } else if (m_channels->tray) {
        m_channels->tray->showMessage(title, body, phone_icon());
    } else {
        QApplication::alert(m_window);
    }
}

} // namespace phone_window

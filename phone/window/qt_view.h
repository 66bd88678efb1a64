// The phone core's view and dispatcher on Qt: every operation, from any
// thread, becomes a queued call on the GUI thread, so the windows are only
// touched there and in the order the core asked. Controls are found by page
// and objectName ("id1107"). One timer of 1000 ms drives every blinking lamp.
#pragma once

#include "phone/core/commands.h"
#include "phone/core/view.h"
#include "phone/window/lamp_colours.h"
#include "ui/picture_area.h"

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <map>
#include <mutex>
#include <string>

namespace phone_window {

class QtView final : public QObject, public phone::View {
    Q_OBJECT
  public:
    explicit QtView(QObject* parent = nullptr);

    // The pages whose controls the core addresses; set before the core starts.
    void add_page(phone::Page page, QWidget* widget);
    // What the log view shows (the core's bounded text), and whether a mail
    // waits to be acknowledged (the "MAIL" lamp blinks meanwhile).
    void set_sources(std::function<std::string()> log_text, std::function<bool()> mail_unread);
    // The widget of a control, or null.
    QWidget* control(phone::Page page, int id) const;

    // What may deserve a desktop notification; told on the GUI thread.
    enum class Notice { ring, chat, mail };
    using Notifier = std::function<void(Notice, const QString& text)>;
    void set_notifier(Notifier notifier) { m_notifier = std::move(notifier); }

    void set_text(phone::Page page, int control, const std::string& text) override;
    void set_enabled(phone::Page page, int control, bool enabled) override;
    void set_lamp(phone::Page page, int control, phone::Lamp lamp) override;
    void set_blink(phone::Page page, int control, phone::Blink blink) override;
    void set_checked(phone::Page page, int control, bool checked) override;
    void append_text(phone::Page page, int control, const std::string& text) override;
    void append_log(const std::string& entry) override;
    // Straight to the picture area (a ui::PictureArea), from the engine's
    // threads: pages and controls are only looked up once, on the GUI thread.
    void draw_picture(phone::Page page, int control, int width, int height, const std::uint8_t* rgb,
                      int stride) override;

    // One tick of the blink timer (the timer calls it; tests may too).
    void tick();

  private:
    struct Indicator {
        LampLook steady;           // the look when not blinking
        LampLook lit;              // the bright phase of a blink
        phone::Blink blink = phone::Blink::off;
        bool dark = false;
    };
    void on_gui(std::function<void()> work);
    void paint(phone::Page page, int id, const LampLook& look);
    Indicator& indicator(phone::Page page, int id);
    void refresh_log();
    // Long texts are shown at most once per refresh period, however fast
    // their entries come (a flood of mails must not keep the window busy).
    void schedule_refresh();
    void refresh();
    void notify(Notice notice, const QString& text);

    std::map<phone::Page, QPointer<QWidget>> m_pages; // a page that went is skipped
    // The picture areas by page and id: add_page fills it on the GUI thread,
    // the engine's threads look areas up in it.
    std::mutex m_pictures_lock; // guards m_pictures only
    std::map<std::pair<phone::Page, int>, QPointer<ui::PictureArea>> m_pictures;
    std::map<std::pair<phone::Page, int>, Indicator> m_indicators;
    std::function<std::string()> m_log_text;
    std::function<bool()> m_mail_unread;
    Notifier m_notifier;
    // What a text box shows (its last set text and the appends since), kept
    // within the mail log's bound, and whether that changed since shown.
    struct Appended {
        std::string text;
        bool changed = false;
    };
    std::map<std::pair<phone::Page, int>, Appended> m_appended;
    bool m_log_pending = false;
    bool m_refresh_scheduled = false;
    bool m_mail_dark = false;
    bool m_mail_shown = false;
    QTimer m_timer;
};

// Posts the core's commands to the GUI thread, where the runner runs them.
class QtDispatcher final : public QObject, public phone::Dispatcher {
    Q_OBJECT
  public:
    using Runner = std::function<void(const phone::Command&)>;
    void set_runner(Runner runner) { m_runner = std::move(runner); }
    void post(phone::Command command) override;

  private:
    Runner m_runner;
};

} // namespace phone_window

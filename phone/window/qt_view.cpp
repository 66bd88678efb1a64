/*
 * Carries the core's view calls over to the widgets. Most calls queue a lambda that finds the
 * control and changes it, so the maps of indicators and appended texts need no lock: the GUI
 * thread alone uses them. Pictures take a shorter way, from the calling thread to their area,
 * through a map with its own lock. Appended texts and the log are only marked as changed, and a
 * delayed refresh() shows them together. tick() moves the blinking lamps on and works the mail
 * lamp.
 */
#include "phone/window/qt_view.h"

#include "phone/core/log_book.h"
#include "phone/core/mail_box.h"
#include "ui/lamp_button.h"

#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollBar>

namespace phone_window {

namespace {

QString qt(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// Null for a control that is not in the main page's lamp table; indicator() then uses the unlit
// look as the lit one.
const MainLamp* main_lamp(int id) {
    for (const MainLamp& lamp : main_lamps)
        if (lamp.control == id) return &lamp;
    return nullptr;
}

constexpr int mail_lamp = 1145;
constexpr int ring_lamp = 1130;     // "呼出": a call or the peer's bell rings
constexpr int chat_ack_lamp = 1147; // blinks when a chat text came
constexpr int chat_received = 1189;
constexpr int mail_received = 1021;
constexpr int refresh_period_ms = 200;

// A view at its end follows the new text; one that a person scrolled back
// keeps its reading position.
void show_long_text(QWidget* w, const std::string& text) {
    // A null widget passes through the cast as null, so a missing control is skipped here.
    auto* box = qobject_cast<QPlainTextEdit*>(w);
    if (!box) return;
    QScrollBar* down = box->verticalScrollBar();
    QScrollBar* across = box->horizontalScrollBar();
    // Read before the text is replaced, because setPlainText() moves the bars. A bar at 40 of 40
    // goes to the new maximum; one at 12 of 40 returns to 12, or to the end if the new text is
    // shorter than that.
    const bool at_end = down->value() >= down->maximum();
    const int line = down->value(), column = across->value();
    box->setPlainText(qt(text).replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
    down->setValue(at_end ? down->maximum() : line);
    across->setValue(column);
}

} // namespace

QtView::QtView(QObject* parent) : QObject(parent) {
    m_timer.setInterval(1000);
    connect(&m_timer, &QTimer::timeout, this, &QtView::tick);
    m_timer.start();
}

void QtView::add_page(phone::Page page, QWidget* widget) {
    m_pages[page] = widget;
    std::lock_guard guard(m_pictures_lock);
    // Only areas that exist now are found, so the page must be complete when it is added. "id1107"
    // gives the key 1107; names that do not begin with "id" are left out.
    for (ui::PictureArea* area : widget->findChildren<ui::PictureArea*>()) {
        const QString name = area->objectName();
        if (name.startsWith(QStringLiteral("id"))) m_pictures[{page, name.mid(2).toInt()}] = area;
    }
}

void QtView::draw_picture(phone::Page page, int id, int width, int height, const std::uint8_t* rgb,
                          int stride) {
    ui::PictureArea* area = nullptr;
    {
        // The lock covers the lookup alone, so threads that draw different pictures do not wait
        // for each other's offer().
        std::lock_guard guard(m_pictures_lock);
        auto it = m_pictures.find({page, id});
        if (it != m_pictures.end()) area = it->second.data();
    }
    // The area lives until the window closes, after the engine has stopped.
    if (area) area->offer(width, height, rgb, stride);
}

// Both functions are stored without a lock and called later on the GUI thread by refresh_log() and
// tick(), so set them on that thread.
void QtView::set_sources(std::function<std::string()> log_text,
                         std::function<bool()> mail_unread) {
    m_log_text = std::move(log_text);
    m_mail_unread = std::move(mail_unread);
}

// Null when the page was never added, when its window is gone or when it has no such control. The
// callers accept null and do nothing.
QWidget* QtView::control(phone::Page page, int id) const {
    auto it = m_pages.find(page);
    if (it == m_pages.end() || !it->second) return nullptr;
    return it->second->findChild<QWidget*>(QStringLiteral("id%1").arg(id));
}

// Queued even when called from the GUI thread, which keeps the calls in order; a change is
// therefore not visible yet when the call returns.
void QtView::on_gui(std::function<void()> work) {
    QMetaObject::invokeMethod(this, std::move(work), Qt::QueuedConnection);
}

// For a text box the stored text is replaced too, marked as unchanged because it is shown right
// here; a refresh already on its way then has nothing older to put over it.
void QtView::set_text(phone::Page page, int id, const std::string& text) {
    on_gui([this, page, id, text] {
        QWidget* w = control(page, id);
        // Appends to a text box go on from this text.
        if (qobject_cast<QPlainTextEdit*>(w)) m_appended[{page, id}] = {text, false};
        QString t = qt(text);
        if (auto* label = qobject_cast<QLabel*>(w))
            label->setText(t);
        else if (auto* line = qobject_cast<QLineEdit*>(w))
            line->setText(t);
        else if (auto* box = qobject_cast<QPlainTextEdit*>(w)) {
            box->setPlainText(t.replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
            box->verticalScrollBar()->setValue(box->verticalScrollBar()->maximum());
        } else if (auto* button = qobject_cast<QAbstractButton*>(w))
            button->setText(t);
        else if (auto* bar = qobject_cast<QAbstractSlider*>(w))
            bar->setValue(t.toInt()); // a bar shows its value by its position
        if (w) w->update();
    });
}

void QtView::set_enabled(phone::Page page, int id, bool enabled) {
    on_gui([this, page, id, enabled] {
        if (QWidget* w = control(page, id)) w->setEnabled(enabled);
    });
}

void QtView::set_checked(phone::Page page, int id, bool checked) {
    on_gui([this, page, id, checked] {
        if (auto* b = qobject_cast<QAbstractButton*>(control(page, id))) b->setChecked(checked);
    });
}

// Creates the entry at first use. A main page lamp takes its lit look from the table; any other
// starts with the unlit look until set_lamp() gives it one.
QtView::Indicator& QtView::indicator(phone::Page page, int id) {
    auto [it, added] = m_indicators.try_emplace({page, id});
    if (added) {
        const MainLamp* lamp = page == phone::Page::main ? main_lamp(id) : nullptr;
        it->second.steady = look_of(phone::Lamp::unlit);
        it->second.lit = lamp ? lamp->lit : it->second.steady;
    }
    return it->second;
}

void QtView::paint(phone::Page page, int id, const LampLook& look) {
    if (QWidget* w = control(page, id)) ui::MyBottin_Chng(w, look.background, look.text, look.background);
}

void QtView::set_lamp(phone::Page page, int id, phone::Lamp lamp) {
    on_gui([this, page, id, lamp] {
        Indicator& i = indicator(page, id);
        i.steady = look_of(lamp);
        // Main page lamps keep the table's lit look while they blink; elsewhere the look set last
        // is also the bright phase.
        if (page != phone::Page::main) i.lit = i.steady;
        // In the dark phase of a blink nothing is painted: the next tick turns `dark` off and
        // shows the lit look.
        if (i.blink == phone::Blink::off || !i.dark) paint(page, id, i.blink == phone::Blink::off ? i.steady : i.lit);
    });
}

void QtView::set_blink(phone::Page page, int id, phone::Blink blink) {
    on_gui([this, page, id, blink] {
        Indicator& i = indicator(page, id);
        i.blink = blink;
        i.dark = false;
        // A lamp set to blink shows its lit colours first; off shows the
        // steady look at once.
        paint(page, id, blink == phone::Blink::off ? i.steady : i.lit);
        // Notices go out for a lasting blink only, not for off or once, and again on each call
        // that asks for blinking.
        if (blink != phone::Blink::blinking) return;
        if (page == phone::Page::main && id == ring_lamp) notify(Notice::ring, {});
        if (page == phone::Page::telephone && id == chat_ack_lamp) {
            auto* box = qobject_cast<QPlainTextEdit*>(control(page, chat_received));
            notify(Notice::chat, box ? box->toPlainText() : QString());
        }
    });
}

void QtView::tick() {
    for (auto& [key, i] : m_indicators) {
        if (i.blink == phone::Blink::off) continue;
        // The lit look has stood since set_blink() painted it, so a single flash lasts until the
        // next tick, at most about a second.
        if (i.blink == phone::Blink::once) {
            i.blink = phone::Blink::off;
            paint(key.first, key.second, i.steady);
            continue;
        }
        // set_blink() painted the lit look, so the first tick shows the dark one and the second
        // the lit one again: a full cycle takes two seconds.
        i.dark = !i.dark;
        // The video phone's error lamps alternate between red and grey.
        const LampLook& dark = key.first == phone::Page::video ? look_of(phone::Lamp::unlit) : blink_dark;
        paint(key.first, key.second, i.dark ? dark : i.lit);
    }
    // "MAIL" alternates red and yellow while a mail waits, and goes out once
    // it has been acknowledged.
    if (m_mail_unread && m_mail_unread()) {
        // Starting from false, the first tick with a waiting mail shows yellow and the next one
        // red.
        m_mail_dark = !m_mail_dark;
        m_mail_shown = true;
        paint(phone::Page::main, mail_lamp, m_mail_dark ? LampLook{yellow, black} : LampLook{red, white});
    } else if (m_mail_shown) {
        // Remembers that the lamp was painted here, so it is put out once and not repainted at
        // every tick.
        m_mail_shown = false;
        paint(phone::Page::main, mail_lamp, look_of(phone::Lamp::unlit));
    }
}

void QtView::append_text(phone::Page page, int id, const std::string& text) {
    on_gui([this, page, id, text] {
        Appended& a = m_appended[{page, id}];
        // Only the stored text grows here; the box follows at the next refresh. The mail notice
        // does not wait for that, and carries the new entry alone.
        phone::append_bounded(a.text, text, phone::MailBox::log_capacity);
        a.changed = true;
        schedule_refresh();
        if (page == phone::Page::mail && id == mail_received) notify(Notice::mail, qt(text));
    });
}

void QtView::notify(Notice notice, const QString& text) {
    if (m_notifier) m_notifier(notice, text);
}

// The entry itself is not used: it only marks the log as changed, and refresh_log() fetches the
// whole text from its source.
void QtView::append_log(const std::string&) {
    on_gui([this] {
        m_log_pending = true;
        schedule_refresh();
    });
}

// The first change starts the wait and later ones join it: 50 appends within 200 ms lead to one
// refresh. The wait is not restarted, so a steady flow of entries still gets shown.
void QtView::schedule_refresh() {
    if (m_refresh_scheduled) return;
    m_refresh_scheduled = true;
    QTimer::singleShot(refresh_period_ms, this, [this] { refresh(); });
}

void QtView::refresh() {
    // Cleared first, so that a change arriving after this refresh can schedule the next one.
    m_refresh_scheduled = false;
    if (m_log_pending) refresh_log();
    for (auto& [key, a] : m_appended) {
        if (!a.changed) continue;
        a.changed = false;
        show_long_text(control(key.first, key.second), a.text);
    }
}

void QtView::refresh_log() {
    m_log_pending = false;
    if (!m_log_text) return;
    show_long_text(control(phone::Page::log, 1001), m_log_text());
}

// The command moves into the queued call, which owns it while the runner works. The runner is
// looked up only then; a command that finds none set is dropped.
void QtDispatcher::post(phone::Command command) {
    QMetaObject::invokeMethod(
        this,
        [this, c = std::move(command)] {
            if (m_runner) m_runner(c);
        },
        Qt::QueuedConnection);
}

} // namespace phone_window

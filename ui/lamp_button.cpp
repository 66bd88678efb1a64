#include "ui/lamp_button.h"

#include "platform/text_encoding.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <vector>

namespace ui {

namespace {

constexpr std::size_t max_lamps = 1000;
// The text a lamp shows is cut to this many CP932 bytes, never inside a
// character.
constexpr int max_text_bytes = 49;
constexpr int text_margin = 4;

struct LampColours {
    QColor background; // behind the text
    QColor text;
    QColor brush; // the face
};

struct Lamp {
    bool active = false;
    QPointer<QWidget> window;
    // What the takeover changed, given back when it ends.
    Qt::FocusPolicy previous_policy = Qt::NoFocus;
    LampColours normal;
    LampColours focused;
    // The widget that had the focus before the lamp took it (or the parent);
    // a click hands the focus back, so a lamp never keeps it.
    QPointer<QWidget> focus_return;
    // The left button went down on the lamp and the pointer is over it.
    bool pressed = false;
    // Between the left button going down on the lamp and its release: Qt
    // sends the lamp every move and the release meanwhile.
    bool captured = false;
    // The focus came by a person's Tab, click or shortcut: only then does
    // the lamp show its focus face instead of its state.
    bool moved_here = false;
};

bool is_click_key(const QKeyEvent& key) {
    return key.key() == Qt::Key_Space || key.key() == Qt::Key_Return || key.key() == Qt::Key_Enter;
}

QString window_text(const QWidget& window) {
    if (auto* label = qobject_cast<const QLabel*>(&window)) return label->text();
    if (auto* button = qobject_cast<const QAbstractButton*>(&window)) return button->text();
    return window.windowTitle();
}

int cp932_bytes(char32_t c) {
    if (c < 0x80) return 1;
    const QString one = QString::fromUcs4(&c, 1);
    return static_cast<int>(platform::utf8_to_cp932(one.toStdString()).size());
}

struct LampText {
    QString text;
    int bytes = 0;
};

LampText lamp_text(const QString& full) {
    LampText kept;
    for (const char32_t c : full.toUcs4()) {
        const int bytes = cp932_bytes(c);
        if (kept.bytes + bytes > max_text_bytes) break;
        kept.text += QString::fromUcs4(&c, 1);
        kept.bytes += bytes;
    }
    return kept;
}

struct LampLayout {
    QString text;
    LampFont font;
};

// Sizes the font from the widget's own font and its size: as high as one line
// of the widget's font unless the text box is lower, and as wide as the text
// box shared by the text and two more half-width cells. Coordinates are the
// text box's right and bottom edges, counted from the widget's corner.
LampLayout lamp_layout(const QWidget& window) {
    const LampText text = lamp_text(window_text(window));
    const QFontMetrics metrics(window.font());
    const int line = metrics.height() + metrics.leading();
    const int bottom = window.height() - text_margin;
    const int right = window.width() - text_margin;
    const int height = (line < bottom ? line : bottom) - 2;
    const int width = right / (std::max(text.bytes, 1) + 2);
    return {text.text, {std::max(height, 0), std::max(width, 0)}};
}

// No family: Qt takes the application's font and falls back to a CJK family
// for each Japanese glyph it lacks. The hint asks for a proportional roman
// face where a family has to be chosen.
QFont make_font(const LampFont& size) {
    QFont font;
    font.setStyleHint(QFont::Serif);
    font.setWeight(QFont::Normal);
    font.setItalic(false);
    font.setPixelSize(size.pixel_height);
    if (size.char_width > 0) {
        const int natural = QFontMetrics(font).averageCharWidth();
        if (natural > 0)
            font.setStretch(std::clamp(qRound(100.0 * size.char_width / natural), 1, 4000));
    }
    return font;
}

// Raised: lit from the top left. Sunken: the reverse.
void draw_edge(QPainter& painter, const QRect& r, bool sunken) {
    const QColor light = sunken ? QColor(Qt::darkGray) : QColor(Qt::white);
    const QColor dark = sunken ? QColor(Qt::white) : QColor(Qt::darkGray);
    painter.fillRect(QRect(0, 0, r.width(), 1), light);
    painter.fillRect(QRect(0, 0, 1, r.height()), light);
    painter.fillRect(QRect(0, r.height() - 1, r.width(), 1), dark);
    painter.fillRect(QRect(r.width() - 1, 0, 1, r.height()), dark);
}

void paint_lamp(QWidget& window, const Lamp& lamp) {
    const bool disabled = !window.isEnabled();
    const bool focused = !disabled && window.hasFocus() && lamp.moved_here;
    const LampColours& colours = focused ? lamp.focused : lamp.normal;
    const QRect r = window.rect();
    QPainter painter(&window);
    draw_edge(painter, r, focused);
    painter.fillRect(r.adjusted(1, 1, -1, -1), colours.brush);

    const LampLayout layout = lamp_layout(window);
    if (layout.font.pixel_height == 0 || layout.text.isEmpty()) return;
    painter.setFont(make_font(layout.font));
    painter.setPen(disabled ? window.palette().color(QPalette::Disabled, QPalette::WindowText)
                            : colours.text);
    painter.setBackgroundMode(Qt::OpaqueMode);
    painter.setBackground(colours.background);
    const QRect box = r.adjusted(text_margin, text_margin, -text_margin, -text_margin);
    painter.drawText(box, Qt::AlignCenter | Qt::TextSingleLine | Qt::TextShowMnemonic, layout.text);
}

// The one registry of the process. Its storage is taken at once, so a lamp
// found before a focus change (which runs other widgets' handlers, and they
// may take over more widgets) is still valid after it.
class LampRegistry : public QObject {
  public:
    LampRegistry() { m_lamps.reserve(max_lamps); }

    void set(QWidget* window, const LampColours& normal, const LampColours& focused);
    bool change(QWidget* window, const LampColours& normal);
    bool remove(QWidget* window);
    void end();

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    Lamp* find(const QObject* window);
    void restore(Lamp& lamp);
    void watch_focus();
    void focus_changed(QWidget* old, QWidget* now);
    void press(Lamp& lamp, QWidget& window, const QMouseEvent& event);
    void move(Lamp& lamp, QWidget& window, const QMouseEvent& event);
    void release(Lamp& lamp, QWidget& window, const QMouseEvent& event);
    void click(Lamp& lamp, QWidget& window);

    std::vector<Lamp> m_lamps;
    QPointer<QApplication> m_watched_app;
};

LampRegistry& registry() {
    static LampRegistry instance;
    return instance;
}

Lamp* LampRegistry::find(const QObject* window) {
    if (!window) return nullptr;
    for (Lamp& lamp : m_lamps)
        if (lamp.active && lamp.window == window) return &lamp;
    return nullptr;
}

// The focus-in event does not say which widget lost the focus; the
// application's signal does, and comes right after it.
void LampRegistry::watch_focus() {
    if (m_watched_app == qApp) return;
    m_watched_app = qApp;
    connect(qApp, &QApplication::focusChanged, this, &LampRegistry::focus_changed);
}

void LampRegistry::set(QWidget* window, const LampColours& normal, const LampColours& focused) {
    if (!window || m_lamps.size() >= max_lamps) return;
    watch_focus();
    Lamp lamp;
    lamp.active = true;
    lamp.window = window;
    lamp.normal = normal;
    lamp.focused = focused;
    // Taken over again: the old entry ends, but what it saved is the widget's own.
    if (Lamp* old = find(window)) {
        lamp.previous_policy = old->previous_policy;
        old->active = false;
    } else {
        lamp.previous_policy = window->focusPolicy();
    }
    m_lamps.push_back(lamp);
    window->installEventFilter(this);
    // Focus comes from Tab and from the lamp's own left-button handling;
    // Qt's click focus would also take it on a right or middle click.
    window->setFocusPolicy(control_id(window) == -1 ? Qt::NoFocus : Qt::TabFocus);
    window->update();
}

bool LampRegistry::change(QWidget* window, const LampColours& normal) {
    Lamp* lamp = find(window);
    if (!lamp) return false;
    lamp->normal = normal;
    window->update();
    return true;
}

void LampRegistry::restore(Lamp& lamp) {
    lamp.active = false;
    QWidget* window = lamp.window.data();
    if (!window) return;
    window->removeEventFilter(this);
    window->setFocusPolicy(lamp.previous_policy);
    window->update();
}

bool LampRegistry::remove(QWidget* window) {
    Lamp* lamp = find(window);
    if (!lamp) return false;
    restore(*lamp);
    return true;
}

void LampRegistry::end() {
    for (Lamp& lamp : m_lamps)
        if (lamp.active) restore(lamp);
}

// A widget that loses the focus by being disabled hands it to the next one
// in the tab chain; a lamp does not take it that way, or it would show its
// focus face instead of its state and every click would return the focus
// to it.
void LampRegistry::focus_changed(QWidget* old, QWidget* now) {
    Lamp* lamp = find(now);
    if (!lamp || control_id(now) == -1) return;
    if (old && !old->isEnabled()) {
        lamp->moved_here = false;
        lamp->focus_return = nullptr;
        now->clearFocus();
        return;
    }
    lamp->focus_return = old ? old : now->parentWidget();
}

// Window activation gives the focus back to where it was: the face stays as
// it was too.
bool keeps_focus_face(Qt::FocusReason reason) {
    return reason == Qt::ActiveWindowFocusReason || reason == Qt::PopupFocusReason ||
           reason == Qt::MenuBarFocusReason;
}

bool moved_by_person(Qt::FocusReason reason) {
    return reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason ||
           reason == Qt::MouseFocusReason || reason == Qt::ShortcutFocusReason;
}

bool is_input(QEvent::Type type) {
    switch (type) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::MouseButtonRelease:
        return true;
    default:
        return false;
    }
}

bool LampRegistry::eventFilter(QObject* watched, QEvent* event) {
    Lamp* lamp = find(watched);
    if (!lamp) return false;
    QWidget& window = *lamp->window;
    const bool commands = control_id(&window) != -1;
    // A disabled lamp takes no input, as a disabled button.
    if (is_input(event->type()) && !window.isEnabled()) {
        lamp->pressed = lamp->captured = false;
        return true;
    }
    switch (event->type()) {
    case QEvent::Paint:
        paint_lamp(window, *lamp);
        return true;
    case QEvent::EnabledChange:
        window.update();
        return false;
    case QEvent::FocusIn: {
        const Qt::FocusReason reason = static_cast<const QFocusEvent&>(*event).reason();
        if (!keeps_focus_face(reason)) lamp->moved_here = moved_by_person(reason);
        window.update();
        return true;
    }
    case QEvent::FocusOut: {
        const Qt::FocusReason reason = static_cast<const QFocusEvent&>(*event).reason();
        if (!keeps_focus_face(reason)) lamp->moved_here = false;
        if (commands) lamp->focus_return = nullptr;
        window.update();
        return true;
    }
    case QEvent::KeyPress:
        // Swallowed so that a button does not act on its own and a dialog
        // does not take Enter for its default button; other keys (Tab,
        // Escape) go on as usual.
        return commands && is_click_key(static_cast<const QKeyEvent&>(*event));
    case QEvent::KeyRelease: {
        const auto& key = static_cast<const QKeyEvent&>(*event);
        // Holding a key down repeats releases; only the real one clicks.
        if (commands && !key.isAutoRepeat() && is_click_key(key)) click(*lamp, window);
        return true;
    }
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick: // the second press of a double click
        if (commands) press(*lamp, window, static_cast<const QMouseEvent&>(*event));
        return true;
    case QEvent::MouseMove:
        if (commands) move(*lamp, window, static_cast<const QMouseEvent&>(*event));
        return true;
    case QEvent::MouseButtonRelease:
        if (commands) release(*lamp, window, static_cast<const QMouseEvent&>(*event));
        return true;
    default:
        return false;
    }
}

void LampRegistry::press(Lamp& lamp, QWidget& window, const QMouseEvent& event) {
    if (event.button() != Qt::LeftButton) return;
    if (!window.rect().contains(event.position().toPoint())) return;
    lamp.pressed = true;
    lamp.captured = true;
    window.setFocus(Qt::MouseFocusReason);
}

void LampRegistry::move(Lamp& lamp, QWidget& window, const QMouseEvent& event) {
    if (!lamp.captured) return;
    const bool over = window.rect().contains(event.position().toPoint());
    if (over && !lamp.pressed) {
        lamp.pressed = true;
        window.setFocus(Qt::MouseFocusReason);
    } else if (!over && lamp.pressed) {
        lamp.pressed = false;
        if (QWidget* back = lamp.focus_return.data()) back->setFocus(Qt::MouseFocusReason);
    }
}

void LampRegistry::release(Lamp& lamp, QWidget& window, const QMouseEvent& event) {
    if (event.button() != Qt::LeftButton) return;
    const bool pressed = lamp.pressed;
    lamp.pressed = false;
    lamp.captured = false;
    if (!window.rect().contains(event.position().toPoint())) {
        if (QWidget* parent = window.parentWidget()) parent->setFocus(Qt::MouseFocusReason);
    } else if (pressed) {
        click(lamp, window);
    }
}

// Posted, not sent: the parent handles the command from its event loop, as
// it would a button's.
void LampRegistry::click(Lamp& lamp, QWidget& window) {
    if (QWidget* parent = window.parentWidget())
        QCoreApplication::postEvent(parent, new CommandEvent(control_id(&window), &window));
    if (QWidget* back = lamp.focus_return.data()) back->setFocus(Qt::OtherFocusReason);
}

} // namespace

QEvent::Type CommandEvent::kind() {
    static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

CommandEvent::CommandEvent(int id, QWidget* control)
    : QEvent(kind()), m_id(id), m_control(control) {}

int control_id(const QObject* widget) {
    if (!widget) return -1;
    const QString name = widget->objectName();
    if (name.size() < 3 || !name.startsWith(QLatin1String("id"))) return -1;
    const QStringView digits = QStringView(name).mid(2);
    if (!std::all_of(digits.begin(), digits.end(), [](QChar c) { return c >= u'0' && c <= u'9'; }))
        return -1;
    bool ok = false;
    const int id = digits.toInt(&ok);
    return ok ? id : -1;
}

void MyBottin_Set(QWidget* window, QColor background, QColor text, QColor brush,
                  QColor focus_background, QColor focus_text, QColor focus_brush) {
    registry().set(window, {background, text, brush}, {focus_background, focus_text, focus_brush});
}

int MyBottin_Chng(QWidget* window, QColor background, QColor text, QColor brush) {
    return registry().change(window, {background, text, brush}) ? 1 : 0;
}

int MyBottin_Del(QWidget* window) {
    return registry().remove(window) ? 1 : 0;
}

void MyBottin_End() {
    registry().end();
}

LampFont lamp_font(const QWidget* window) {
    return window ? lamp_layout(*window).font : LampFont{0, 0};
}

} // namespace ui

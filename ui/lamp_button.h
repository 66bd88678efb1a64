// Lamp buttons: existing child widgets (labels, buttons, plain widgets) whose
// painting, focus, keyboard and mouse handling are taken over, so that they
// show as a flat coloured face with a one-pixel 3-D edge and their text in a
// font sized to fit. A click tells the parent as a button's click would.
//
// The takeover is an event filter; the widget's own class keeps every event
// the lamp does not handle (resizing, showing, tool tips).
//
// GUI thread only: the registry has no lock.
#pragma once

#include <QColor>
#include <QEvent>
#include <QPointer>
#include <QWidget>

namespace ui {

// The command a lamp button's click posts to its parent, as a button's click
// would. It is queued: the parent sees it from the event loop, after the
// mouse or key event that caused it has been handled.
class CommandEvent : public QEvent {
  public:
    static QEvent::Type kind();
    CommandEvent(int id, QWidget* control);
    int id() const { return m_id; }
    // Null when the control was deleted before the command was delivered.
    QWidget* control() const { return m_control.data(); }

  private:
    int m_id;
    QPointer<QWidget> m_control;
};

// The control id in an objectName "idNNNN" (decimal digits only); -1 for any
// other name or a null object.
int control_id(const QObject* widget);

// Takes over the window with one set of colours for its normal state and one
// for the state in which it has the keyboard focus. The brush fills the face;
// the background is the colour behind the text. At most 1000 takeovers in the
// life of the process; after that it does nothing. A window already taken over
// is taken over again with the new colours.
void MyBottin_Set(QWidget* window, QColor background, QColor text, QColor brush,
                  QColor focus_background, QColor focus_text, QColor focus_brush);
// Replaces the normal-state colours and repaints: 1, or 0 when the window is
// not taken over.
int MyBottin_Chng(QWidget* window, QColor background, QColor text, QColor brush);
// Gives the window back its own handling: 1, or 0 when it was not taken over.
int MyBottin_Del(QWidget* window);
// Gives every window taken over back its own handling.
void MyBottin_End();

// The font a lamp's text is drawn in: its pixel height and the width of a
// half-width character. The text length counts CP932 bytes, as the text
// would have on the wire, so a full-width character takes two half-width
// cells and a Japanese text fits as well as a Latin one. A char_width of 0
// leaves the font its natural width (the text is too long for any width); a
// pixel_height of 0 draws no text (the lamp is too low for any).
struct LampFont {
    int pixel_height;
    int char_width;
};
LampFont lamp_font(const QWidget* window);

} // namespace ui

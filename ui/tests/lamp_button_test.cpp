// Lamp buttons under real Qt events: mouse and key handling with the focus
// hand-back, the commands their parent receives, the painted face, edge and
// text, recolouring, giving widgets back, and the font's size.
#include "ui/lamp_button.h"

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// The colours are opaque and all different, so one exact pixel comparison tells which argument or
// state painted a spot: green and cyan for the faces, red and blue for the text, yellow for
// recolouring.
const QColor green(0, 160, 0);
const QColor yellow(230, 230, 0);
const QColor cyan(0, 200, 200);
const QColor red(200, 0, 0);
const QColor blue(0, 0, 200);
const QColor gray_text(100, 100, 100);
const QColor white(255, 255, 255);
const QColor dark_gray(128, 128, 128);

// The point the pointer is at, in the lamp's own coordinates.
const QPoint inside(50, 12);
// Lamps made by add_lamp are 100 by 24 unless a test says otherwise, so (20, 5) is still on the
// lamp and x = 150 is past its right edge.
const QPoint inside_too(20, 5);
const QPoint outside(150, 12);

// Holds copies of the event's two values, because Qt deletes a posted event once it has been
// delivered.
struct Command {
    int id;
    QWidget* control;
};

// A parent that keeps every command its lamps post.
class Recorder : public QWidget {
  public:
    std::vector<Command> commands;

  protected:
    // Anything but a command goes on to QWidget, so that showing, activation and focus keep
    // working in the window under test.
    bool event(QEvent* e) override {
        if (e->type() != ui::CommandEvent::kind()) return QWidget::event(e);
        // The type check above is what makes this downcast valid.
        const auto* command = static_cast<ui::CommandEvent*>(e);
        commands.push_back({command->id(), command->control()});
        return true;
    }
};

// The first three colours are for the normal state and the last three for the focused one, each in
// the order text background, text, face. Background and face are equal here, so that whatever
// differs from the face colour inside the edge is text; ink_columns depends on that.
void set_lamp(QWidget* w) {
    ui::MyBottin_Set(w, green, red, green, cyan, blue, cyan);
}

// A shown, active window with a lamp "AB" (id 1057) and a line edit that
// holds the focus before the lamp takes it.
class LampTest : public ::testing::Test {
  protected:
    // A widget has the focus only in an active window, so the activation is waited for before the
    // sibling takes it. Every test then starts with the sibling as the widget a lamp should hand
    // the focus back to.
    void SetUp() override {
        window.resize(320, 200);
        sibling = new QLineEdit(&window);
        sibling->setObjectName("id1001");
        sibling->setGeometry(10, 150, 100, 24);
        lamp = add_lamp(new QLabel("AB"), "id1057");
        window.show();
        window.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
        sibling->setFocus();
        ASSERT_TRUE(sibling->hasFocus());
    }
    // Runs before the window member is destroyed, so the lamps are given back while their widgets
    // still exist, and none stays registered into the next test.
    void TearDown() override { ui::MyBottin_End(); }

    // Returns the type it was given, so callers keep a QLabel* or QPushButton*. The window becomes
    // the parent: it receives the commands and deletes the widget.
    template <class W> W* add_lamp(W* w, const char* name, QRect at = {10, 10, 100, 24}) {
        w->setParent(&window);
        // The name is in place before the takeover because the id is read from it; a name without
        // an id makes a lamp that paints but takes no input.
        w->setObjectName(name);
        w->setGeometry(at);
        // Each takeover uses up one of the 1000 registry entries a process has, even after it is
        // given back, so the tests sharing this process must stay below that number together.
        set_lamp(w);
        // setParent hides a widget, and a child added after the window was shown stays hidden
        // until it is shown itself.
        w->show();
        return w;
    }

    // The commands posted so far, delivered now.
    const std::vector<Command>& deliver() {
        // Only commands for this window are delivered; other pending events stay queued. The list
        // is never cleared, so a later call returns the earlier commands as well.
        QCoreApplication::sendPostedEvents(&window, ui::CommandEvent::kind());
        return window.commands;
    }

    // Presses and releases at (50, 12) without a move between them, so the widget must be more
    // than 50 pixels wide and 12 high for this to count as a click on it.
    void click(QWidget* w) {
        QTest::mousePress(w, Qt::LeftButton, {}, inside);
        QTest::mouseRelease(w, Qt::LeftButton, {}, inside);
    }

    // A direct member, so its destructor deletes the sibling and the lamps; the pointers below do
    // not own anything.
    Recorder window;
    QLineEdit* sibling = nullptr;
    QLabel* lamp = nullptr;
};

// grab() paints the widget at once, without waiting for a paint event, so a change of colour or
// focus shows in the next picture. RGB32 has no alpha, which leaves plain opaque colours to
// compare.
QImage picture(QWidget* w) {
    return w->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

// QRect's bottom() and right() are the last row and column inside it, hence the <=: the area {4,
// 4, 112, 52} covers x from 4 to 115. The match is exact, so the blended pixels at the rim of a
// letter do not count.
bool has_colour(const QImage& image, QRect area, QColor colour) {
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (image.pixelColor(x, y) == colour) return true;
    return false;
}

// The columns that hold a pixel different from the face colour.
std::pair<int, int> ink_columns(const QImage& image, QColor face) {
    // Without any ink the result is {width, -1}, first greater than last, which the caller can
    // test for. The outermost row and column on each side are skipped, because the edge is drawn
    // there in its own colours.
    int first = image.width(), last = -1;
    for (int y = 1; y < image.height() - 1; ++y)
        for (int x = 1; x < image.width() - 1; ++x)
            if (image.pixelColor(x, y) != face) {
                first = std::min(first, x);
                last = std::max(last, x);
            }
    return {first, last};
}

// googletest accepts only letters, digits and underscores in a parameter's name: "moves within"
// becomes "moves_within". Two cases that differ only in such characters would clash.
std::string test_name(std::string name) {
    // The cast matters because isalnum is undefined for a negative char.
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return name;
}

// A name counts only if it is "id" in lower case followed by nothing but digits. Leading zeros are
// dropped, so "id007" gives 7; a sign, a space, a trailing letter or a number too big for an int,
// such as 99999999999, gives -1, as does a null object.
TEST(ControlId, ReadsOnlyIdAndDigits) {
    struct Row {
        const char* name;
        int id;
    };
    const Row rows[] = {
        {"id1057", 1057}, {"id0", 0},   {"id007", 7},  {"", -1},
        {"id", -1},       {"idx", -1},  {"id12a", -1}, {"ID12", -1},
        {"id-5", -1},     {" id5", -1}, {"id+5", -1},  {"id99999999999", -1},
    };
    for (const Row& row : rows) {
        // A bare QObject is enough, since only the object name is read.
        QObject object;
        object.setObjectName(row.name);
        EXPECT_EQ(ui::control_id(&object), row.id) << row.name;
    }
    EXPECT_EQ(ui::control_id(nullptr), -1);
}

// --- mouse -------------------------------------------------------------------

enum class Act { press, move, release, double_click, right_press, right_release };
// The values are used as indexes into the holders arrays of the mouse and key tests, so their
// order must stay sibling, window, lamp.
enum class Holder { sibling, parent, lamp };

// The point is in the lamp's coordinates and may lie outside it, as it does when a pressed mouse
// is dragged away.
struct Step {
    Act act;
    QPoint at;
};

// The command count and the focus holder are what is expected after the last step; what happens
// between steps is checked in MovingOutWhilePressedHandsTheFocusBack.
struct MouseCase {
    const char* name;
    std::vector<Step> steps;
    int commands;
    Holder focus_after;
};

// googletest finds this by the argument's type and prints the case's name in a failure, where it
// would otherwise dump the bytes of the struct.
void PrintTo(const MouseCase& c, std::ostream* os) {
    *os << c.name;
}

// LampTest already derives from ::testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class LampMouseTest : public LampTest, public ::testing::WithParamInterface<MouseCase> {};

void act(QWidget* w, const Step& step) {
    switch (step.act) {
    case Act::press:
        QTest::mousePress(w, Qt::LeftButton, {}, step.at);
        break;
    case Act::move:
        QTest::mouseMove(w, step.at);
        break;
    case Act::release:
        QTest::mouseRelease(w, Qt::LeftButton, {}, step.at);
        break;
    case Act::double_click:
        QTest::mouseDClick(w, Qt::LeftButton, {}, step.at);
        break;
    case Act::right_press:
        QTest::mousePress(w, Qt::RightButton, {}, step.at);
        break;
    case Act::right_release:
        QTest::mouseRelease(w, Qt::RightButton, {}, step.at);
        break;
    }
}

// The list is checked before deliver() as well as after it: a lamp that called its parent directly
// would already have filled it, and the handler would then run in the middle of the lamp's own
// mouse handling.
TEST_P(LampMouseTest, SendsCommandsAndHandsTheFocusOn) {
    const MouseCase& c = GetParam();
    for (const Step& step : c.steps)
        act(lamp, step);
    EXPECT_TRUE(window.commands.empty()) << "a command is posted, not sent";
    const auto& commands = deliver();
    ASSERT_EQ(static_cast<int>(commands.size()), c.commands);
    for (const Command& command : commands) {
        EXPECT_EQ(command.id, 1057);
        EXPECT_EQ(command.control, lamp);
    }
    // Indexed by Holder, in the same order.
    const QWidget* holders[] = {sibling, &window, lamp};
    EXPECT_EQ(QApplication::focusWidget(), holders[static_cast<int>(c.focus_after)]);
}

// A double click is a press, a release, the double-click event (QTest's
// mouseDClick sends only that) and a release: the lamp takes the double-click
// event as a second press.
INSTANTIATE_TEST_SUITE_P(
    Cases, LampMouseTest,
    ::testing::Values(
        MouseCase{"click", {{Act::press, inside}, {Act::release, inside}}, 1, Holder::sibling},
        MouseCase{"moves within",
                  {{Act::press, inside}, {Act::move, inside_too}, {Act::release, inside_too}},
                  1,
                  Holder::sibling},
        MouseCase{"out and released outside",
                  {{Act::press, inside}, {Act::move, outside}, {Act::release, outside}},
                  0,
                  Holder::parent},
        MouseCase{"released outside without a move",
                  {{Act::press, inside}, {Act::release, outside}},
                  0,
                  Holder::parent},
        MouseCase{"out and back in",
                  {{Act::press, inside},
                   {Act::move, outside},
                   {Act::move, inside},
                   {Act::release, inside}},
                  1,
                  Holder::sibling},
        // Moving out handed the focus back; a release over the lamp with no
        // move back in is not a click.
        MouseCase{"out and released inside unseen",
                  {{Act::press, inside}, {Act::move, outside}, {Act::release, inside}},
                  0,
                  Holder::sibling},
        MouseCase{"double click",
                  {{Act::press, inside},
                   {Act::release, inside},
                   {Act::double_click, inside},
                   {Act::release, inside}},
                  2,
                  Holder::sibling},
        MouseCase{"right click",
                  {{Act::right_press, inside}, {Act::right_release, inside}},
                  0,
                  Holder::sibling}),
    [](const auto& info) { return test_name(info.param.name); });

// Follows the focus step by step with the button held down: pressing takes it, leaving the lamp
// returns it to the sibling, coming back takes it again, and the release that clicks returns it
// once more. The table above sees only the end of such a sequence.
TEST_F(LampTest, MovingOutWhilePressedHandsTheFocusBack) {
    QTest::mousePress(lamp, Qt::LeftButton, {}, inside);
    EXPECT_TRUE(lamp->hasFocus());
    QTest::mouseMove(lamp, outside);
    EXPECT_TRUE(sibling->hasFocus());
    QTest::mouseMove(lamp, inside);
    EXPECT_TRUE(lamp->hasFocus());
    QTest::mouseRelease(lamp, Qt::LeftButton, {}, inside);
    EXPECT_TRUE(sibling->hasFocus());
}

// --- keys ----------------------------------------------------------------------

struct KeyCase {
    const char* name;
    Qt::Key key;
    // Sends a release marked as auto-repeat, such as a held key produces; it must not click, or
    // holding Space would post a stream of commands.
    bool auto_repeat;
    bool focus_from_sibling; // else from no widget
    int commands;
    Holder focus_after;
};

void PrintTo(const KeyCase& c, std::ostream* os) {
    *os << c.name;
}

class LampKeyTest : public LampTest, public ::testing::WithParamInterface<KeyCase> {};

// The lamp has to know who had the focus before it, so the holder is set up and checked first and
// only then does the lamp take the focus. A release without a press before it is enough to click.
TEST_P(LampKeyTest, ReleasedKeyClicks) {
    const KeyCase& c = GetParam();
    // After clearFocus no widget has the focus, so the lamp has nobody to hand it back to and the
    // parent is expected to get it.
    if (!c.focus_from_sibling) sibling->clearFocus();
    ASSERT_EQ(QApplication::focusWidget(), c.focus_from_sibling ? sibling : nullptr);
    lamp->setFocus();
    ASSERT_TRUE(lamp->hasFocus());
    if (c.auto_repeat) {
        // The event is built by hand because the last argument, the auto-repeat flag, cannot be
        // given to QTest::keyRelease.
        QKeyEvent release(QEvent::KeyRelease, c.key, Qt::NoModifier, QString(), true);
        QCoreApplication::sendEvent(lamp, &release);
    } else {
        QTest::keyRelease(lamp, c.key);
    }
    EXPECT_TRUE(window.commands.empty()) << "a command is posted, not sent";
    const auto& commands = deliver();
    ASSERT_EQ(static_cast<int>(commands.size()), c.commands);
    if (c.commands == 1) {
        EXPECT_EQ(commands[0].id, 1057);
        EXPECT_EQ(commands[0].control, lamp);
    }
    // A key that clicks moves the focus on; one that does not leaves it on the lamp.
    const QWidget* holders[] = {sibling, &window, lamp};
    EXPECT_EQ(QApplication::focusWidget(), holders[static_cast<int>(c.focus_after)]);
}

// Space, Return and the keypad's Enter click. Other keys and repeated releases post nothing and do
// not move the focus.
INSTANTIATE_TEST_SUITE_P(
    Cases, LampKeyTest,
    ::testing::Values(KeyCase{"space", Qt::Key_Space, false, true, 1, Holder::sibling},
                      KeyCase{"return", Qt::Key_Return, false, true, 1, Holder::sibling},
                      KeyCase{"keypad enter", Qt::Key_Enter, false, true, 1, Holder::sibling},
                      // With no widget to return to, the parent gets the focus.
                      KeyCase{"space from nowhere", Qt::Key_Space, false, false, 1, Holder::parent},
                      KeyCase{"letter", Qt::Key_A, false, true, 0, Holder::lamp},
                      KeyCase{"escape", Qt::Key_Escape, false, true, 0, Holder::lamp},
                      KeyCase{"repeated space", Qt::Key_Space, true, true, 0, Holder::lamp}),
    [](const auto& info) { return test_name(info.param.name); });

// --- any widget, and id -1 ---------------------------------------------------

struct WidgetCase {
    const char* name;
    // A function instead of a widget, because both tests run every case and each needs a new
    // widget, which the window then owns and deletes.
    std::function<QWidget*()> make;
};

void PrintTo(const WidgetCase& c, std::ostream* os) {
    *os << c.name;
}

class LampWidgetTest : public LampTest, public ::testing::WithParamInterface<WidgetCase> {};

// The mouse click and the key click give one command each, two in all, whatever the kind of
// widget.
TEST_P(LampWidgetTest, TakesOverClicksAndKeys) {
    QWidget* w = add_lamp(GetParam().make(), "id2000", {10, 50, 100, 24});
    // Counts the button's own clicked signal. It must stay at 0: the lamp consumes the input
    // before QPushButton can act on it, or one click would have two effects.
    int own_clicks = 0;
    if (auto* button = qobject_cast<QPushButton*>(w))
        QObject::connect(button, &QPushButton::clicked, [&] { ++own_clicks; });
    // With TabFocus, Qt itself does not move the focus on a mouse click, so the focus a lamp has
    // while pressed comes from the lamp's own handling.
    EXPECT_EQ(w->focusPolicy(), Qt::TabFocus);
    click(w);
    // The click before this handed the focus back, so the lamp needs it again for the key.
    w->setFocus();
    QTest::keyClick(w, Qt::Key_Space);
    const auto& commands = deliver();
    ASSERT_EQ(commands.size(), 2u);
    for (const Command& command : commands) {
        EXPECT_EQ(command.id, 2000);
        EXPECT_EQ(command.control, w);
    }
    EXPECT_EQ(own_clicks, 0);
}

// The name "lamp" has no id in it, so control_id gives -1. The key event is sent straight to the
// widget, which shows that the lamp ignores it and not merely that it lacks the focus.
TEST_P(LampWidgetTest, WithoutAnIdPaintsButIgnoresFocusKeysAndMouse) {
    QWidget* w = add_lamp(GetParam().make(), "lamp", {10, 50, 100, 24});
    EXPECT_EQ(w->focusPolicy(), Qt::NoFocus);
    click(w);
    QTest::keyClick(w, Qt::Key_Space);
    EXPECT_TRUE(deliver().empty());
    EXPECT_TRUE(sibling->hasFocus());
    EXPECT_EQ(picture(w).pixelColor(2, 2), green);
}

INSTANTIATE_TEST_SUITE_P(Kinds, LampWidgetTest,
                         ::testing::Values(WidgetCase{"label", [] { return new QLabel("L"); }},
                                           WidgetCase{"push button",
                                                      [] { return new QPushButton("B"); }},
                                           WidgetCase{"plain widget",
                                                      [] {
                                                          // A plain QWidget has no text of its own; its window
                                                          // title serves as the lamp's text.
                                                          auto* w = new QWidget;
                                                          w->setWindowTitle("W");
                                                          return w;
                                                      }}),
                         [](const auto& info) { return test_name(info.param.name); });

// The command is queued for the window and not for the lamp, so deleting the lamp does not remove
// it from the queue. The id survives, while the control must be null by delivery, or the parent
// would get a pointer to a deleted widget.
TEST_F(LampTest, CommandOutlivingItsControlNamesNoControl) {
    click(lamp);
    // The destructor also takes the lamp out of the window's children, so the window does not
    // delete it a second time.
    delete lamp;
    const auto& commands = deliver();
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0].id, 1057);
    EXPECT_EQ(commands[0].control, nullptr);
}

// --- painting ------------------------------------------------------------------

enum class State { normal, focused, disabled };

// The edge colours tell the states apart too: light at top left and dark at bottom right normally,
// and the two swapped when focused, so that the lamp looks pressed in.
struct PaintCase {
    const char* name;
    State state;
    QColor face;
    QColor top_left;     // top row and left column
    QColor bottom_right; // bottom row and right column
    QColor ink;
    // A text colour belonging to another state; finding it means that the wrong set of colours was
    // used.
    QColor absent_ink;
};

void PrintTo(const PaintCase& c, std::ostream* os) {
    *os << c.name;
}

class LampPaintTest : public LampTest, public ::testing::WithParamInterface<PaintCase> {};

// A large "HH" has stems wide enough for pixels in the full text colour.
TEST_P(LampPaintTest, FaceEdgeAndText) {
    const PaintCase& c = GetParam();
    auto* big = add_lamp(new QLabel("HH"), "id1100", {10, 50, 120, 60});
    QFont font = big->font();
    font.setPixelSize(40);
    big->setFont(font);
    QPalette palette = big->palette();
    // Disabled text takes its colour from the widget's own palette and not from the colours given
    // to MyBottin_Set, which is why the disabled case expects gray_text and no red.
    palette.setColor(QPalette::Disabled, QPalette::WindowText, gray_text);
    big->setPalette(palette);
    // The reason matters: a plain setFocus() would give the lamp the focus but leave it with the
    // normal face.
    if (c.state == State::focused) big->setFocus(Qt::TabFocusReason);
    if (c.state == State::disabled) big->setEnabled(false);

    const QImage image = picture(big);
    const int w = image.width(), h = image.height();
    // The probes below assume one image pixel per widget pixel; on a scaled screen the grabbed
    // picture would be larger and they would miss their spots.
    ASSERT_EQ(QSize(w, h), QSize(120, 60));
    // The edge is probed at the middle of each side, away from the corners where the light and the
    // dark lines meet.
    EXPECT_EQ(image.pixelColor(w / 2, 0), c.top_left);
    EXPECT_EQ(image.pixelColor(0, h / 2), c.top_left);
    EXPECT_EQ(image.pixelColor(w / 2, h - 1), c.bottom_right);
    EXPECT_EQ(image.pixelColor(w - 1, h / 2), c.bottom_right);
    // These points lie just inside the edge, so face colour here shows that the edge is one pixel
    // thick.
    for (const QPoint at : {QPoint(1, 1), QPoint(w - 2, h - 2), QPoint(2, h / 2)})
        EXPECT_EQ(image.pixelColor(at), c.face) << at.x() << "," << at.y();
    // The area inside a margin of 4 pixels, where the text is drawn: x from 4 to 115 and y from 4
    // to 55.
    const QRect text_box(4, 4, w - 8, h - 8);
    EXPECT_TRUE(has_colour(image, text_box, c.ink));
    EXPECT_FALSE(has_colour(image, text_box, c.absent_ink));
}

INSTANTIATE_TEST_SUITE_P(
    States, LampPaintTest,
    ::testing::Values(PaintCase{"normal", State::normal, green, white, dark_gray, red, blue},
                      PaintCase{"focused", State::focused, cyan, dark_gray, white, blue, red},
                      PaintCase{"disabled", State::disabled, green, white, dark_gray, gray_text,
                                red}),
    [](const auto& info) { return test_name(info.param.name); });

// Background and face differ here, so both can be seen. Yellow has to appear behind the letters,
// yet (5, 5), inside the text box but above the line of text, stays green: the background belongs
// to the characters and does not fill the box.
TEST_F(LampTest, TextSitsOnItsBackgroundColour) {
    auto* two = add_lamp(new QLabel("II"), "id1101", {10, 50, 120, 60});
    ui::MyBottin_Set(two, yellow, red, green, cyan, blue, cyan);
    const QImage image = picture(two);
    EXPECT_TRUE(has_colour(image, {4, 4, 112, 52}, yellow));
    EXPECT_EQ(image.pixelColor(5, 5), green);
}

// The wider lamp stretches the same text to about three times the width, and
// both stay centred (the stretched side bearings move the wide ink a little).
TEST_F(LampTest, TextIsStretchedToTheLampAndCentred) {
    // By the width rule that lamp_font follows, two letters get (100 - 4) / 4 = 24 pixels each in
    // the narrow lamp and (300 - 4) / 4 = 74 in the wide one.
    auto* wide = add_lamp(new QLabel("AB"), "id1102", {10, 50, 300, 24});
    const auto [narrow_first, narrow_last] = ink_columns(picture(lamp), green);
    const auto [wide_first, wide_last] = ink_columns(picture(wide), green);
    // Fails if a lamp shows no ink at all, since ink_columns then returns first greater than last
    // and the widths below would mean nothing.
    ASSERT_LT(narrow_first, narrow_last);
    const int narrow = narrow_last - narrow_first + 1;
    const int broad = wide_last - wide_first + 1;
    EXPECT_GT(broad, 2 * narrow);
    // The gap left of the ink is compared with the gap right of it, 99 being the last column of a
    // lamp 100 wide.
    EXPECT_NEAR(narrow_first, 100 - 1 - narrow_last, 3);
    // The middle of the ink should be near 150, half of the 300 pixels; the allowance is wider
    // because the side bearings are stretched too.
    EXPECT_NEAR((wide_first + wide_last) / 2, 150, 15);
}

// --- recolouring and giving back -------------------------------------------------

TEST_F(LampTest, ChngRecoloursTheNormalFaceOnly) {
    // Returns 1 for a widget that is a lamp. The three colours replace the normal set only, so the
    // focused face stays the cyan given to MyBottin_Set.
    EXPECT_EQ(ui::MyBottin_Chng(lamp, yellow, red, yellow), 1);
    EXPECT_EQ(picture(lamp).pixelColor(2, 2), yellow);
    lamp->setFocus(Qt::TabFocusReason);
    EXPECT_EQ(picture(lamp).pixelColor(2, 2), cyan);
}

// --- whose focus ---------------------------------------------------------------

// The face follows the way the focus came: a person's Tab, click or shortcut
// shows the focus face, anything else the lamp's state.
TEST_F(LampTest, FocusFaceOnlyWhenAPersonMovedTheFocus) {
    struct Row {
        Qt::FocusReason reason;
        QColor face;
    };
    const Row rows[] = {
        {Qt::TabFocusReason, cyan},    {Qt::BacktabFocusReason, cyan},
        {Qt::MouseFocusReason, cyan},  {Qt::ShortcutFocusReason, cyan},
        {Qt::OtherFocusReason, green},
    };
    for (const Row& row : rows) {
        // Takes the focus away between rows, because setFocus on a widget that already has it does
        // nothing and the new reason would never reach the lamp.
        sibling->setFocus();
        lamp->setFocus(row.reason);
        ASSERT_TRUE(lamp->hasFocus());
        EXPECT_EQ(picture(lamp).pixelColor(2, 2), row.face) << row.reason;
    }
    // Leaving the window and coming back keeps the face it had.
    sibling->setFocus();
    lamp->setFocus(Qt::TabFocusReason);
    // A second top-level window; activating it takes the focus from the lamp without anyone
    // choosing another widget in the first window.
    QWidget other;
    other.show();
    other.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    // Qt returns the focus to the widget that had it, with a reason that stands for the window's
    // activation. That reason is not a person's move, yet the lamp has to keep the cyan it showed
    // before.
    ASSERT_TRUE(lamp->hasFocus());
    EXPECT_EQ(picture(lamp).pixelColor(2, 2), cyan);
}

// A button that has the focus and is disabled passes the focus along the tab
// chain; a lamp next in the chain does not take it, keeps its state's face,
// and a click on another lamp does not bring the focus back to it.
TEST_F(LampTest, DisabledButtonDoesNotHandTheFocusToALamp) {
    auto* button = new QPushButton("B", &window);
    button->setGeometry(10, 80, 60, 24);
    button->show();
    // Puts the lamp right behind the button, which makes it the first candidate when Qt looks for
    // a new focus holder.
    QWidget::setTabOrder(button, lamp);
    auto* other = add_lamp(new QLabel("CD"), "id1058", {120, 10, 100, 24});
    button->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(button->hasFocus());
    // Disabling the widget that has the focus makes Qt move it along the tab chain by itself,
    // without any key or click.
    button->setEnabled(false);
    EXPECT_FALSE(lamp->hasFocus());
    EXPECT_EQ(picture(lamp).pixelColor(2, 2), green);
    // A click takes the focus and hands it back to an earlier holder; this one must not pick the
    // lamp that Qt offered the focus to a moment ago.
    click(other);
    EXPECT_EQ(deliver().size(), 1u);
    EXPECT_FALSE(lamp->hasFocus());
    EXPECT_EQ(picture(lamp).pixelColor(2, 2), green);
}

// Disabled, a lamp ignores the mouse and the keys: no command, no focus.
TEST_F(LampTest, DisabledLampTakesNoInput) {
    // The events below are sent straight to the lamp, so it is the lamp's handling of its disabled
    // state that is tested.
    lamp->setEnabled(false);
    click(lamp);
    QTest::keyRelease(lamp, Qt::Key_Space);
    EXPECT_TRUE(deliver().empty());
    EXPECT_TRUE(sibling->hasFocus());
}

// The return value 0 tells the caller that nothing was recoloured; the pictures taken before and
// after have to match in every pixel. A null widget gives 0 as well.
TEST_F(LampTest, ChngOnAWidgetNeverTakenOverDoesNothing) {
    // A local child of the window: it is destroyed first, at the end of the test, and removes
    // itself from the window.
    QLabel plain("P", &window);
    const QImage before = picture(&plain);
    EXPECT_EQ(ui::MyBottin_Chng(&plain, yellow, red, yellow), 0);
    EXPECT_EQ(picture(&plain), before);
    EXPECT_EQ(ui::MyBottin_Chng(nullptr, yellow, red, yellow), 0);
}

struct GiveBackCase {
    const char* name;
    // Either gives back the one widget passed in or gives back all lamps; the checks after it are
    // the same for both.
    std::function<void(QWidget*)> give_back;
};

void PrintTo(const GiveBackCase& c, std::ostream* os) {
    *os << c.name;
}

class LampGiveBackTest : public LampTest, public ::testing::WithParamInterface<GiveBackCase> {};

TEST_P(LampGiveBackTest, RestoresTheWidget) {
    auto* own = new QLabel("O");
    // ClickFocus differs both from a label's default, NoFocus, and from the TabFocus of a lamp, so
    // finding it again proves that the policy was saved at the takeover and restored.
    own->setFocusPolicy(Qt::ClickFocus);
    add_lamp(own, "id1200", {10, 50, 100, 24});
    ASSERT_EQ(picture(own).pixelColor(2, 2), green);

    GetParam().give_back(own);
    EXPECT_EQ(own->focusPolicy(), Qt::ClickFocus);
    EXPECT_NE(picture(own).pixelColor(2, 2), green);
    // Once given back, the widget is unknown to the registry: recolouring and a second Del return
    // 0, and a click posts nothing.
    EXPECT_EQ(ui::MyBottin_Chng(own, yellow, red, yellow), 0);
    EXPECT_EQ(ui::MyBottin_Del(own), 0);
    click(own);
    EXPECT_TRUE(deliver().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Ways, LampGiveBackTest,
    ::testing::Values(GiveBackCase{"del", [](QWidget* w) { EXPECT_EQ(ui::MyBottin_Del(w), 1); }},
                      GiveBackCase{"end", [](QWidget*) { ui::MyBottin_End(); }}),
    [](const auto& info) { return test_name(info.param.name); });

// TearDown calls MyBottin_End again after this, so the call has to be harmless when no lamp is
// left.
TEST_F(LampTest, EndGivesBackEveryLamp) {
    auto* second = add_lamp(new QLabel("S"), "id1201", {10, 50, 100, 24});
    ui::MyBottin_End();
    for (QWidget* w : {static_cast<QWidget*>(lamp), static_cast<QWidget*>(second)}) {
        EXPECT_EQ(ui::MyBottin_Chng(w, yellow, red, yellow), 0);
        click(w);
    }
    EXPECT_TRUE(deliver().empty());
}

// At the second Set the widget has the lamp's TabFocus. If that were saved as its own policy, Del
// would restore TabFocus and not the label's NoFocus. The second Del returning 0 shows that
// setting twice did not register the widget twice.
TEST_F(LampTest, SetAgainRecoloursAndDelStillRestoresTheWidgetsOwnPolicy) {
    ui::MyBottin_Set(lamp, yellow, red, yellow, cyan, blue, cyan);
    EXPECT_EQ(picture(lamp).pixelColor(2, 2), yellow);
    EXPECT_EQ(ui::MyBottin_Del(lamp), 1);
    EXPECT_EQ(lamp->focusPolicy(), Qt::NoFocus);
    EXPECT_EQ(ui::MyBottin_Del(lamp), 0);
}

// Being given back does not bar a widget from a new takeover; it becomes a full lamp again, with
// clicks and recolouring.
TEST_F(LampTest, SetAfterDelTakesOverAgain) {
    ASSERT_EQ(ui::MyBottin_Del(lamp), 1);
    set_lamp(lamp);
    click(lamp);
    EXPECT_EQ(deliver().size(), 1u);
    EXPECT_EQ(ui::MyBottin_Chng(lamp, yellow, red, yellow), 1);
}

// --- the font ------------------------------------------------------------------

// One line of the widget's font, less 2, unless the text box is lower.
constexpr int one_line = -1;

struct FontCase {
    const char* name;
    QSize size;
    QString text;
    int font_pixels; // 0: the application's font
    int char_width;
    int pixel_height; // or one_line
};

void PrintTo(const FontCase& c, std::ostream* os) {
    *os << c.name;
}

class LampFontTest : public ::testing::TestWithParam<FontCase> {};

// The label is never made a lamp or shown: lamp_font needs only its size, text and font.
TEST_P(LampFontTest, SizedToTheTextBox) {
    const FontCase& c = GetParam();
    QLabel label(c.text);
    label.resize(c.size);
    if (c.font_pixels > 0) {
        QFont font = label.font();
        font.setPixelSize(c.font_pixels);
        label.setFont(font);
    }
    const QFontMetrics metrics(label.font());
    // The expected height is worked out from the same font, so the test does not depend on which
    // font the machine has.
    const int line = metrics.height() + metrics.leading();
    const int height = c.pixel_height == one_line ? line - 2 : c.pixel_height;
    if (c.pixel_height == one_line) {
        // Checks the case itself: if the line were as high as the text box, the box would limit it
        // and line - 2 would be the wrong expectation.
        ASSERT_LT(line, c.size.height() - 4) << "not a one-line case";
    }

    const ui::LampFont font = ui::lamp_font(&label);
    // The division drops the remainder. "AB" in 100 pixels gives 96 / (2 + 2) = 24, empty text 96
    // / (1 + 2) = 32, and 49 bytes in 1004 pixels 1000 / 51 = 19. In 6 pixels 2 / 4 leaves 0.
    EXPECT_EQ(font.char_width, c.char_width);
    // The box limits the line before 2 is taken off: a 40-pixel font in a lamp 24 high gives 24 -
    // 4 - 2 = 18, and a lamp 6 high gives 6 - 4 - 2 = 0.
    EXPECT_EQ(font.pixel_height, height);
}

// Widths: the text box's right edge (width - 4) over the text's CP932 bytes
// plus 2. Heights: the text box's bottom edge (height - 4) caps the line.
INSTANTIATE_TEST_SUITE_P(
    Cases, LampFontTest,
    ::testing::Values(
        FontCase{"two letters", {100, 24}, "AB", 0, 24, one_line},
        FontCase{"empty text counts as one", {100, 24}, "", 0, 32, one_line},
        FontCase{"two kanji are four bytes", {100, 24}, QString::fromUtf8("送信"), 0, 16, one_line},
        FontCase{"half-width kana are one byte each",
                 {100, 24},
                 QString::fromUtf8("ｱｲ"),
                 0,
                 24,
                 one_line},
        FontCase{"long text cut at 49 bytes", {1004, 24}, QString(60, 'A'), 0, 19, one_line},
        FontCase{
            "kanji cut whole at 48 bytes", {1004, 24}, QString(30, QChar(0x3042)), 0, 20, one_line},
        FontCase{"big font in a low lamp", {100, 24}, "AB", 40, 24, 18},
        FontCase{"big font in a tall lamp", {100, 80}, "AB", 40, 24, one_line},
        FontCase{"too narrow for any width", {6, 24}, "AB", 0, 0, one_line},
        FontCase{"too low for any text", {100, 6}, "AB", 0, 24, 0}),
    [](const auto& info) { return test_name(info.param.name); });

// The text comes from wherever the kind of widget keeps it: four letters on the button give 96 / 6
// = 16, and six in the window title 96 / 8 = 12.
TEST(LampFont, ReadsButtonTextAndWindowTitle) {
    QPushButton button("ABCD");
    button.resize(100, 24);
    EXPECT_EQ(ui::lamp_font(&button).char_width, 16);
    QWidget plain;
    plain.setWindowTitle("ABCDEF");
    plain.resize(100, 24);
    EXPECT_EQ(ui::lamp_font(&plain).char_width, 12);
}

} // namespace

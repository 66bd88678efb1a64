// Settings made through the pages alone, as a new user makes them: saved,
// the file equal to what the settings writer makes of the same values, and
// every value back on its page when the phone starts again in the folder.
#include "phone/core/line_settings.h"
#include "phone/core/phone.h"
#include "phone/window/main_window.h"
#include "phone/window/qt_view.h"
#include "phone/window/tests/window_testing.h"
#include "tests/support/loopback.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QRadioButton>
#include <QScrollBar>
#include <QTabWidget>
#include <QTest>
#include <gtest/gtest.h>


namespace {

using namespace phone::line_control;

// Positions in the main window's tab widget, counted from 0. A tab inserted before these shifts
// them.
constexpr int line_tab = 4, destinations_tab = 5, filter_tab = 6;
// Destinations and allow/deny pages.
constexpr int dest_address = 1230, dest_port = 1061, dest_name = 1408, dest_add = 1002,
              dest_save = 1104;
// Control ids repeat between pages: 1230, 1002 and 1104 exist on both the destinations and the
// filter page. That is why every lookup below takes the page as well as the id.
constexpr int deny_address = 1230, deny_register = 1002, deny_first_box = 1216,
              filter_save = 1104;

using window_testing::run_until;

// The condition is never true, so the wait always runs its full time. Events queued by a click or
// a tab change get their turn before the next step looks at the result.
void settle(std::chrono::milliseconds time = std::chrono::milliseconds(50)) {
    run_until([] { return false; }, time);
}

// One windowed phone in the test's folder.
struct WindowPhone {
    // The runner is set before the start, so a command dispatched during it already has a phone to
    // run on. When the start fails, the window stays null and the helpers that use it must not be
    // called; tests assert `started` first.
    explicit WindowPhone(const std::string& folder) : phone(view, dispatcher, folder) {
        dispatcher.set_runner([this](const phone::Command& c) { phone.run(c); });
        started = phone.start();
        if (!started) return;
        window = std::make_unique<phone_window::MainWindow>(phone, view, phone.settings());
        window->show();
        settle();
    }
    // The window goes first because it was built on the phone and the view, and closing it still
    // needs a running phone.
    ~WindowPhone() {
        if (window) window->close();
        window.reset();
        phone.shut_down();
    }

    // A missing control records a failure but does not stop the test, so callers have to cope with
    // null.
    QWidget* at(phone::Page page, int id) {
        QWidget* w = view.control(page, id);
        EXPECT_NE(w, nullptr) << "no control " << id;
        return w;
    }
    void show_tab(int tab) {
        window->tabs()->setCurrentIndex(tab);
        settle();
    }
    void click(phone::Page page, int id) {
        QWidget* w = at(page, id);
        if (!w) return;
        // A radio button or check box takes clicks on its indicator.
        const bool indicator = qobject_cast<QRadioButton*>(w) || qobject_cast<QCheckBox*>(w);
        // The layout can make a radio button much wider than its circle and text, and a click in
        // the middle would then miss; 6 pixels from the left edge lands on the indicator.
        QTest::mouseClick(w, Qt::LeftButton, {},
                          QPoint(indicator ? 6 : w->width() / 2, w->height() / 2));
        settle();
    }
    void type(phone::Page page, int id, const QString& text) {
        if (auto* f = qobject_cast<QLineEdit*>(at(page, id))) window_testing::type_into(f, text);
        settle();
    }
    // Goes through the slider's action, as a click on the bar's arrow does, so the distance moved
    // is the bar's own single step and not a number chosen here.
    void step(int bar, QAbstractSlider::SliderAction action) {
        auto* b = qobject_cast<QScrollBar*>(at(phone::Page::line, bar));
        if (b) b->triggerAction(action);
        settle();
    }
    // Gives an empty string for a missing control, so a comparison with the expected text fails
    // instead of crashing.
    QString label(phone::Page page, int id) {
        auto* l = qobject_cast<QLabel*>(at(page, id));
        return l ? l->text() : QString();
    }
    QString edit(phone::Page page, int id) {
        auto* e = qobject_cast<QLineEdit*>(at(page, id));
        return e ? e->text() : QString();
    }
    bool checked(phone::Page page, int id) {
        auto* b = qobject_cast<QAbstractButton*>(at(page, id));
        return b && b->isChecked();
    }

    // The view and the dispatcher are declared before the phone because its constructor takes
    // both; members are built in this order.
    phone_window::QtView view;
    phone_window::QtDispatcher dispatcher;
    phone::Phone phone;
    std::unique_ptr<phone_window::MainWindow> window;
    bool started = false;
};

// The values the pages are given below, made on the defaults directly.
phone::Settings expected_settings() {
    phone::Settings s;
    s.form = 0;     // PCM
    s.per_samp = 2; // 44 kHz, which PCM allows
    s.channel = 0;
    s.bit_samp = 0;
    // The bars are moved one single step each from their defaults, so this and the next two values
    // depend on both the default and the step size. A change to either has to be followed here.
    s.rectime = 510;
    s.mpgrate = 6;
    s.recvtime = 3;
    s.autorecv = 0;
    s.prgmode = 0;
    s.ip_addr = "192.168.1.20";
    s.port_no = "6100";
    // The added destination lands in slot 1, behind the default one in slot 0, which makes the
    // count 2. `senduser` is an index from 0, so 1 selects the new entry.
    s.destinations[1] = {{192, 168, 1, 30}, 6200, "大阪支店"};
    s.destination_count = 2;
    s.senduser = 1;
    s.deny[0] = {1, {10, 0, 0, 5}, 0, 1};
    s.echo_cancel = 0;
    return s;
}

TEST(SettingsRoundTrip, EveryPageSavesAndShowsItsValuesAgain) {
    test_support::CurrentDirectory here;
    const std::string ini = here.path() + "/zelko.ini";
    {
        WindowPhone first(here.path());
        ASSERT_TRUE(first.started);
        // One Yes for each of the three saves below, in place before the first question can
        // appear.
        window_testing::BoxAnswers yes({QMessageBox::Yes, QMessageBox::Yes, QMessageBox::Yes});
        const phone::Page line = phone::Page::line;

        first.show_tab(line_tab);
        first.click(line, pcm);
        // The format is chosen before the rate, since 44 kHz depends on PCM being selected.
        first.click(line, rate44);
        first.click(line, mono);
        first.click(line, bits8);
        first.step(buffer_bar, QAbstractSlider::SliderSingleStepAdd);
        first.step(quality_bar, QAbstractSlider::SliderSingleStepAdd);
        first.step(wait_bar, QAbstractSlider::SliderSingleStepAdd);
        first.click(line, manual);
        first.click(line, connect_mode);
        first.type(line, own_address, "192.168.1.20");
        first.type(line, own_port, "6100");
        // A single click toggles the box, so ending at 0 relies on echo cancelling being on by
        // default.
        first.click(line, echo_cancel);
        first.click(line, save);

        first.show_tab(destinations_tab);
        first.type(phone::Page::destinations, dest_address, "192.168.1.30");
        first.type(phone::Page::destinations, dest_port, "6200");
        first.type(phone::Page::destinations, dest_name, "大阪支店");
        first.click(phone::Page::destinations, dest_add);
        first.click(phone::Page::destinations, dest_save);

        first.show_tab(filter_tab);
        first.type(phone::Page::filter, deny_address, "10.0.0.5");
        first.click(phone::Page::filter, deny_register);
        // Ticks the first row, which the registration just before has filled.
        first.click(phone::Page::filter, deny_first_box);
        first.click(phone::Page::filter, filter_save);

        ASSERT_EQ(yes.shown(), 3);
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(yes.text(i), "！設定データをファイルに保存しますか？") << i;
        // Before the window closes, which keeps its place in the file too.
        const std::string written = here.path() + "/expected.ini";
        // The same writer makes both files, so this compares the values the pages stored and not
        // the file format itself; a field changed by accident shows up as a difference in bytes.
        ASSERT_TRUE(phone::write_settings(written, expected_settings()));
        EXPECT_EQ(window_testing::file_bytes(ini), window_testing::file_bytes(written));
    }

    phone::Settings read;
    ASSERT_TRUE(phone::read_settings(ini, read));
    // The first phone and its window are gone by now, so whatever the pages show can only have
    // come from the folder.
    WindowPhone again(here.path());
    ASSERT_TRUE(again.started);
    const phone::Page line = phone::Page::line;
    for (int id : {pcm, rate44, mono, bits8, manual})
        EXPECT_TRUE(again.checked(line, id)) << id;
    // The other half of each choice, which would catch two buttons of one group being checked
    // together.
    for (int id : {ogg, rate22, stereo, bits16, automatic, echo_cancel})
        EXPECT_FALSE(again.checked(line, id)) << id;
    EXPECT_EQ(again.label(line, buffer_label), "510 msec");
    // The stored quality counts tenths: 6 is shown as 0.6.
    EXPECT_EQ(again.label(line, quality_label), "0.6 quality");
    EXPECT_EQ(again.label(line, wait_label), "3");
    EXPECT_EQ(again.edit(line, own_address), "192.168.1.20");
    EXPECT_EQ(again.edit(line, own_port), "6100");
    // Connect mode: the telephone tab offers "接続" and the destinations.
    EXPECT_FALSE(again.at(phone::Page::telephone, phone::command::connect)->isHidden());
    auto* lines =
        qobject_cast<QComboBox*>(again.at(phone::Page::telephone, phone::command::select_line));
    ASSERT_NE(lines, nullptr);
    // Both entries are offered, and the current one is index 1, as `senduser` was saved.
    EXPECT_EQ(lines->count(), 2);
    EXPECT_EQ(lines->currentText(), "大阪支店");

    const phone::Page dest = phone::Page::destinations;
    EXPECT_EQ(again.label(dest, 1075), "192.168.1.30");
    EXPECT_EQ(again.label(dest, 1085), "6200");
    EXPECT_EQ(again.label(dest, 1095), "大阪支店");
    EXPECT_EQ(again.edit(dest, dest_address), "192.168.1.30");

    const phone::Page filter = phone::Page::filter;
    EXPECT_EQ(again.label(filter, 1291), "10.0.0.5");
    EXPECT_EQ(again.label(filter, 1306), "0");
    EXPECT_TRUE(again.checked(filter, deny_first_box));
    EXPECT_TRUE(again.checked(filter, 1011)); // "全て許可"
}

} // namespace

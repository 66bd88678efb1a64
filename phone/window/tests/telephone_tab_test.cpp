// The telephone tab on its own, offscreen, with the commands it runs kept:
// the readable scale labels, what "LED" and "WAV" show and hide, and the
// keys of its main actions.
#include "audio/sonorel_audio.h"
#include "phone/window/telephone_tab.h"
#include "tests/support/loopback.h"
#include "ui/canvas_widget.h"

#include <QAbstractButton>
#include <QApplication>
#include <QGroupBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTest>
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

class Tab : public ::testing::Test {
  protected:
    void SetUp() override {
        Com_Sound_Device("virtual");
        tab = std::make_unique<phone_window::TelephoneTab>(
            settings, [this](const phone::Command& c) { commands.push_back(c); });
        tab->resize(900, 600);
        tab->show();
        tab->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(tab.get()));
    }
    QWidget* control(int id) { return tab->findChild<QWidget*>(QStringLiteral("id%1").arg(id)); }
    void click(int id) {
        QWidget* w = control(id);
        ASSERT_NE(w, nullptr) << id;
        QTest::mouseClick(w, Qt::LeftButton, {}, QPoint(w->width() / 2, w->height() / 2));
        QApplication::processEvents();
    }

    test_support::CurrentDirectory here;
    phone::Settings settings;
    std::vector<phone::Command> commands;
    std::unique_ptr<phone_window::TelephoneTab> tab;
};

// Pixels of a lamp's text: those inside its edge that are not its face.
std::vector<QColor> ink(QWidget* lamp, QColor face) {
    QImage p = lamp->grab().toImage();
    std::vector<QColor> found;
    for (int y = 4; y < p.height() - 4; ++y)
        for (int x = 4; x < p.width() - 4; ++x)
            if (p.pixelColor(x, y) != face) found.push_back(p.pixelColor(x, y));
    return found;
}

// The chosen scale is yellow and disabled, and its text is as black as on
// any yellow lamp, on both sides.
TEST_F(Tab, ChosenScaleReadsBlackOnYellow) {
    for (int chosen : {1161, 1162, 1163, 1164}) {
        click(chosen);
        QWidget* label = control(chosen);
        ASSERT_FALSE(label->isEnabled()) << chosen;
        const std::vector<QColor> text = ink(label, QColor(255, 255, 0));
        ASSERT_FALSE(text.empty()) << chosen;
        // The stems are drawn in the text colour itself; the rest is the
        // smoothing between it and the face.
        const auto black = std::count(text.begin(), text.end(), QColor(0, 0, 0));
        EXPECT_GE(black, 20) << chosen;
    }
}

// "WAV" hides the whole meter group (bars, L/R labels, scale) and shows the
// envelope dialog; "LED" brings them back. The type boxes stay in sight.
TEST_F(Tab, MonitorTypeShowsAndHidesTheMeterWithItsLabels) {
    struct Side {
        int meter, led, wav, x1, x10;
        const char* dialog;
    };
    for (const Side s : {Side{1158, 1011, 1012, 1161, 1162, "id1351"},
                         Side{1160, 1013, 1014, 1163, 1164, "id1350"}}) {
        QWidget* meter = control(s.meter);
        auto* group = qobject_cast<QGroupBox*>(meter->parentWidget());
        ASSERT_NE(group, nullptr) << s.meter;
        QStringList channels;
        for (QLabel* l : group->findChildren<QLabel*>())
            if (l->text() == "L" || l->text() == "R") channels << l->text();
        EXPECT_EQ(channels, QStringList({"L", "R"})) << s.meter;
        QWidget* envelope = tab->findChild<QWidget*>(s.dialog);
        ASSERT_NE(envelope, nullptr) << s.dialog;
        for (bool wav : {true, false}) {
            qobject_cast<QAbstractButton*>(control(wav ? s.wav : s.led))->click();
            QApplication::processEvents();
            for (int id : {s.meter, s.x1, s.x10})
                EXPECT_EQ(control(id)->isVisible(), !wav) << id;
            for (QLabel* l : group->findChildren<QLabel*>())
                EXPECT_EQ(l->isVisible(), !wav) << l->text().toStdString();
            EXPECT_EQ(envelope->isVisible(), wav) << s.dialog;
            EXPECT_TRUE(control(s.led)->isVisible());
            EXPECT_TRUE(control(s.wav)->isVisible());
        }
    }
}

// Alt and a letter press the main actions while they can be pressed.
TEST_F(Tab, KeysPressTheMainActions) {
    control(phone::command::disconnect)->setEnabled(true);
    control(phone::command::chat_send)->setEnabled(true);
    tab->findChild<QPlainTextEdit*>("id1021")->setPlainText("やあ");
    struct Key {
        Qt::Key key;
        int command;
    };
    for (const Key k :
         {Key{Qt::Key_C, phone::command::connect}, Key{Qt::Key_D, phone::command::disconnect},
          Key{Qt::Key_L, phone::command::auto_receive},
          Key{Qt::Key_S, phone::command::chat_send}}) {
        commands.clear();
        QTest::keyClick(tab.get(), k.key, Qt::AltModifier);
        // A button's shortcut shows the button pressed for a moment first.
        QTRY_COMPARE_WITH_TIMEOUT(commands.size(), 1u, 2000);
        EXPECT_EQ(commands[0].id, k.command);
        if (k.command == phone::command::chat_send) {
            EXPECT_EQ(commands[0].text, "やあ");
        }
    }
    // Disabled, neither the button nor the lamp answers its key.
    control(phone::command::disconnect)->setEnabled(false);
    control(phone::command::chat_send)->setEnabled(false);
    commands.clear();
    QTest::keyClick(tab.get(), Qt::Key_D, Qt::AltModifier);
    QTest::keyClick(tab.get(), Qt::Key_S, Qt::AltModifier);
    QTest::qWait(300);
    EXPECT_TRUE(commands.empty());
}

} // namespace

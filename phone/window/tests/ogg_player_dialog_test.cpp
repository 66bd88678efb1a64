// The Ogg player dialog offscreen, with real clicks, over the engine playing
// on the virtual output as job 0 of a real tool thread.
#include "phone/core/job_thread.h"
#include "phone/ogg/tests/ogg_files.h"
#include "phone/window/ogg_player_dialog.h"
#include "phone/window/tests/window_testing.h"
#include "ui/canvas_widget.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <gtest/gtest.h>

#include <filesystem>

namespace {

using namespace std::chrono_literals;
using window_testing::run_until;
namespace pc = phone::ogg::player_control;
namespace pt = phone::ogg::player_text;

// Null both when the id is missing and when the widget is of another class, so a non-null result
// also proves the class.
template <typename W> W* control(QWidget* dialog, int id) {
    return dialog->findChild<W*>(QStringLiteral("id%1").arg(id));
}

// A missing label reads as empty, so waiting for a text also covers a label that is not there.
QString label_text(QWidget* dialog, int id) {
    QLabel* label = control<QLabel>(dialog, id);
    return label ? label->text() : QString();
}

// The button must exist and be enabled, or the test fails here. These ASSERTs leave only the
// helper, so the calling test still goes on to its next line.
void click(QWidget* dialog, int id) {
    QPushButton* button = control<QPushButton>(dialog, id);
    ASSERT_NE(button, nullptr) << id;
    ASSERT_TRUE(button->isEnabled()) << id;
    QTest::mouseClick(button, Qt::LeftButton);
}

// A missing control counts as disabled, so an EXPECT_FALSE on this does not prove that the control
// exists.
bool enabled(QWidget* dialog, int id) {
    QWidget* w = control<QWidget>(dialog, id);
    return w && w->isEnabled();
}

// Leaves out the outermost pixels, so a black frame is not taken for a drawn curve. A picture two
// pixels wide or high, or less, has no inside and gives false.
bool has_black(const QImage& picture) {
    for (int y = 1; y < picture.height() - 1; ++y)
        for (int x = 1; x < picture.width() - 1; ++x)
            if (picture.pixel(x, y) == qRgb(0, 0, 0)) return true;
    return false;
}

// A click on start makes the player call its job request, which asks tools for job 0, and that
// runs play_job() on the tool thread. The dialog works on the same player, so changes made by the
// job show in the widgets only once the event loop has run.
class PlayerDialogTest : public ::testing::Test {
  protected:
    // Job 0 and the request hook are both set before a dialog can ask for playback.
    void SetUp() override {
        tools.begin();
        tools.set_job(0, [this] { player.play_job(); });
        player.set_job_request([this] { tools.request(0); });
        player.set_device("virtual:out=" + scratch.path("play.wav"));
    }
    // The thread must end here and not in the destructors: player is declared after tools and
    // would be destroyed first, while play_job() might still be using it.
    void TearDown() override {
        dialog.reset();
        tools.end(platform::Millis(10000));
    }
    // Stereo at 22050 Hz, which the info text is compared with. EXPECT is used because ASSERT
    // cannot stand in a function that returns a value.
    std::string tone(double seconds) {
        const std::string path = scratch.path("tone.ogg");
        EXPECT_TRUE(ogg_files::make_tone_file(path, 2, 22050, seconds));
        return path;
    }
    // The file is set before the dialog is made, so that its check finds it. A new dialog is built
    // before the assignment destroys an old one, and both would share the player, so a test that
    // opens a second one resets the first.
    void open(const std::string& file) {
        player.set_file(file);
        dialog = std::make_unique<phone_window::OggPlayerDialog>(player);
        dialog->show();
        // The check is posted: wait for it to have run.
        run_until(
            [&] {
                // A playable file fills the info, a refused one the status, so either text shows
                // that the check is over. A timeout is not reported here but by the caller's own
                // checks.
                return !label_text(dialog.get(), pc::info).isEmpty() ||
                       !label_text(dialog.get(), pc::status).isEmpty();
            },
            5s);
    }
    // Asks for the job's end and the buttons together, as the buttons follow the job only through
    // the event loop.
    bool idle() {
        return !player.job_running() && enabled(dialog.get(), pc::start) &&
               enabled(dialog.get(), pc::close) && !enabled(dialog.get(), pc::stop);
    }

    ogg_files::Scratch scratch;
    phone::JobThread tools;
    phone::ogg::OggPlayer player;
    std::unique_ptr<phone_window::OggPlayerDialog> dialog;
};

TEST_F(PlayerDialogTest, TitleControlsAndCaptions) {
    open(tone(0.3));
    EXPECT_EQ(dialog->windowTitle(), QString("OGG　ＰＬＡＹＥＲ　Ver 1.0"));
    struct Caption {
        int id;
        const char* text;
    };
    const Caption captions[] = {
        {pc::start, "開始"}, {pc::pause, "停止"}, {pc::stop, "中止"}, {pc::close, "終了"}};
    for (const Caption& c : captions) {
        QPushButton* b = control<QPushButton>(dialog.get(), c.id);
        ASSERT_NE(b, nullptr) << c.id;
        EXPECT_EQ(b->text(), QString(c.text)) << c.id;
    }
    for (int id : {pc::directory, pc::name})
        EXPECT_NE(control<QLineEdit>(dialog.get(), id), nullptr) << id;
    for (int id : {pc::status, pc::info})
        EXPECT_NE(control<QLabel>(dialog.get(), id), nullptr) << id;
    for (int id : {pc::envelope, pc::progress})
        EXPECT_NE(control<ui::CanvasWidget>(dialog.get(), id), nullptr) << id;
    QScrollBar* level = control<QScrollBar>(dialog.get(), pc::level);
    QScrollBar* scale = control<QScrollBar>(dialog.get(), pc::scale);
    ASSERT_NE(level, nullptr);
    ASSERT_NE(scale, nullptr);
    EXPECT_EQ(level->orientation(), Qt::Vertical);
    EXPECT_EQ(scale->orientation(), Qt::Horizontal);
    EXPECT_EQ(level->value(), 5);
    EXPECT_EQ(scale->value(), 1);
    bool labelled = false;
    // This label is looked for by its text, since no id is used for it.
    for (QLabel* l : dialog->findChildren<QLabel*>())
        labelled = labelled || l->text() == "Wave Scale";
    EXPECT_TRUE(labelled);
    EXPECT_EQ(control<QLineEdit>(dialog.get(), pc::name)->text(), QString("tone.ogg"));
    EXPECT_EQ(control<QLineEdit>(dialog.get(), pc::directory)->text(),
              QString::fromStdString(scratch.dir().string() + "/"));
    EXPECT_EQ(label_text(dialog.get(), pc::info),
              QString("channels      streo\nsamplingRate  22050\nbitsPerSample  16 bit\n"));
    EXPECT_TRUE(enabled(dialog.get(), pc::start));
    EXPECT_FALSE(enabled(dialog.get(), pc::stop));
}

TEST_F(PlayerDialogTest, FilesThatCannotPlayKeepStartDisabled) {
    const std::string text = scratch.path("words.txt");
    ASSERT_TRUE(ogg_files::write_file(text, ogg_files::Bytes(100, 'w')));
    struct Case {
        std::string file;
        const char* status;
    };
    // One file exists but is not Ogg Vorbis, the other does not exist; each has its own status
    // text.
    const Case cases[] = {{text, pt::not_vorbis}, {scratch.path("gone.ogg"), pt::no_file}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        open(c.file);
        EXPECT_EQ(label_text(dialog.get(), pc::status), QString(c.status));
        EXPECT_FALSE(enabled(dialog.get(), pc::start));
        EXPECT_FALSE(enabled(dialog.get(), pc::stop));
        EXPECT_TRUE(enabled(dialog.get(), pc::close));
        dialog.reset();
    }
}

TEST_F(PlayerDialogTest, WithoutANameNothingCanStart) {
    open("");
    EXPECT_EQ(label_text(dialog.get(), pc::status), QString(pt::no_name));
    EXPECT_FALSE(enabled(dialog.get(), pc::start));
    EXPECT_FALSE(enabled(dialog.get(), pc::stop));
    EXPECT_TRUE(control<QLineEdit>(dialog.get(), pc::name)->text().isEmpty());
}

// Start, pause, resume, abort and play to the end, each by a click, with
// the buttons each state allows.
TEST_F(PlayerDialogTest, ClicksFollowTheEnablingRules) {
    open(tone(4.0));
    click(dialog.get(), pc::start);
    // The engine's changes reach the widgets through the event loop.
    EXPECT_TRUE(run_until(
        [&] {
            return !enabled(dialog.get(), pc::start) && !enabled(dialog.get(), pc::close) &&
                   enabled(dialog.get(), pc::stop);
        },
        2s));
    ASSERT_TRUE(run_until([&] { return player.playing(); }, 5s));
    ASSERT_TRUE(run_until([&] { return label_text(dialog.get(), pc::status) == pt::playing; }, 5s));

    // The pause button changes its caption with the state: "開始" while paused, "停止" while playing.
    // The caption is waited for first, then the player is asked.
    click(dialog.get(), pc::pause);
    ASSERT_TRUE(run_until(
        [&] { return control<QPushButton>(dialog.get(), pc::pause)->text() == "開始"; }, 2s));
    EXPECT_TRUE(player.paused());
    click(dialog.get(), pc::pause);
    ASSERT_TRUE(run_until(
        [&] { return control<QPushButton>(dialog.get(), pc::pause)->text() == "停止"; }, 2s));
    EXPECT_FALSE(player.paused());
    // The envelope is drawn while it plays.
    EXPECT_TRUE(run_until([&] { return has_black(dialog->envelope()->picture()); }, 3s));

    // An abort ends with the stopped text, a file played through with the finished one below.
    click(dialog.get(), pc::stop);
    ASSERT_TRUE(run_until([&] { return idle(); }, 10s));
    EXPECT_EQ(label_text(dialog.get(), pc::status), QString(pt::stopped));

    // Again, to the end of a short file.
    ASSERT_TRUE(ogg_files::make_tone_file(scratch.path("short.ogg"), 1, 11025, 0.5));
    dialog.reset();
    open(scratch.path("short.ogg"));
    click(dialog.get(), pc::start);
    ASSERT_TRUE(
        run_until([&] { return label_text(dialog.get(), pc::status) == pt::finished; }, 10s));
    ASSERT_TRUE(run_until([&] { return idle(); }, 5s));
    // One job was aborted and one played to the end; pausing and resuming took no job of their
    // own.
    EXPECT_EQ(tools.jobs_run(), 2u);
}

TEST_F(PlayerDialogTest, ScrollBarsStepTheScales) {
    open(tone(0.3));
    QScrollBar* level = control<QScrollBar>(dialog.get(), pc::level);
    QScrollBar* scale = control<QScrollBar>(dialog.get(), pc::scale);
    // From 5, a page step of 2 gives 7, and the single step back gives 6.
    level->triggerAction(QAbstractSlider::SliderPageStepAdd);
    EXPECT_EQ(player.level(), 7);
    level->triggerAction(QAbstractSlider::SliderSingleStepSub);
    EXPECT_EQ(player.level(), 6);
    // Eight equal whole steps from 1 cannot land on 10, so it is the end of the range that stops
    // the bar there.
    for (int i = 0; i < 8; ++i)
        scale->triggerAction(QAbstractSlider::SliderPageStepAdd);
    EXPECT_EQ(player.scale(), 10);
    // Lets waiting events run, to show that none of them moves the bars away from the player's
    // values.
    QApplication::processEvents();
    EXPECT_EQ(level->value(), 6);
    EXPECT_EQ(scale->value(), 10);
}

// The dialog closed by its window while the file plays: the job ends and
// the tool thread is free again.
TEST_F(PlayerDialogTest, ClosingDuringPlaybackEndsTheJob) {
    open(tone(6.0));
    click(dialog.get(), pc::start);
    ASSERT_TRUE(run_until([&] { return player.playing(); }, 5s));
    dialog->close();
    // The dialog counts as closed at once, while the job ends a little later on its thread and has
    // to be waited for.
    EXPECT_FALSE(player.dialog_open());
    ASSERT_TRUE(run_until([&] { return !player.job_running(); }, 5s));
    // Tells a job that was stopped from one that simply reached the end of the file.
    EXPECT_TRUE(player.stop_requested());
}

// open_ogg_player: window-modal over its parent, the finished hook on close.
TEST(OpenOggPlayer, OpensModalAndReportsItsEnd) {
    ogg_files::Scratch scratch;
    const std::string file = scratch.path("x.ogg");
    ASSERT_TRUE(ogg_files::make_tone_file(file, 1, 11025, 0.3));
    // The player used here is shared and outlives the test, and this function refers to the local
    // scratch, so it is taken back in the last line.
    phone_window::set_ogg_player_sound_device(
        [&] { return "virtual:out=" + scratch.path("p.wav"); });
    phone::JobThread tools;
    tools.begin();
    QWidget parent;
    parent.show();
    int finished = 0;
    phone_window::open_ogg_player(&parent, tools, file, [&] { ++finished; });
    auto* dialog = parent.findChild<phone_window::OggPlayerDialog*>("OGGPLAY");
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowModality(), Qt::WindowModal);
    EXPECT_EQ(phone_window::ogg_player().file(), file);
    EXPECT_EQ(phone_window::ogg_player().device(), "virtual:out=" + scratch.path("p.wav"));
    // Start is enabled only after the check, and click() fails on a disabled button.
    ASSERT_TRUE(run_until([&] { return !label_text(dialog, pc::info).isEmpty(); }, 5s));
    click(dialog, pc::start);
    ASSERT_TRUE(run_until([&] { return label_text(dialog, pc::status) == pt::finished; }, 10s));
    // The finished text can be seen before the close button is enabled again.
    ASSERT_TRUE(run_until([&] { return enabled(dialog, pc::close); }, 5s));
    click(dialog, pc::close);
    ASSERT_TRUE(run_until([&] { return finished == 1; }, 2s));
    // The dialog is deleted after it closes, so the old pointer must not be used from here on; it
    // is looked up again below.
    ASSERT_TRUE(run_until([&] { return !parent.findChild<phone_window::OggPlayerDialog*>(); }, 2s));
    // An empty name keeps the last one.
    phone_window::open_ogg_player(&parent, tools, "", {});
    EXPECT_EQ(phone_window::ogg_player().file(), file);
    dialog = parent.findChild<phone_window::OggPlayerDialog*>("OGGPLAY");
    ASSERT_NE(dialog, nullptr);
    dialog->reject();
    // The second dialog never started a job, so the thread is expected to end well within the
    // limit.
    EXPECT_TRUE(tools.end(platform::Millis(5000)));
    phone_window::set_ogg_player_sound_device({});
}

} // namespace

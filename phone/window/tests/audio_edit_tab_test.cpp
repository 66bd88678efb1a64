// The audio editing tab in the phone's window, offscreen, with real clicks:
// its captions, the effect lamps, captions and radios, the bars' steps, the
// recording edits reaching the settings, the file choosers, the launchers
// and their hooks, the tick that locks the tools while the phone listens,
// and "保存".
#include "phone/core/phone.h"
#include "phone/window/audio_edit_tab.h"
#include "phone/window/main_window.h"
#include "phone/window/qt_view.h"
#include "phone/window/tests/window_testing.h"
#include "tests/support/loopback.h"

#include <QCheckBox>
#include <QDir>
#include <QFileDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QTabWidget>
#include <QTest>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace {

using namespace std::chrono_literals;
using window_testing::run_until;
namespace ac = phone::audio_edit_control;

// Renders the widget and reads one pixel near its top left corner, away from the centred caption,
// so the result is the background colour. The comparisons are exact, without any tolerance.
QColor face(QWidget* lamp) {
    return lamp->grab().toImage().pixelColor(3, 3);
}

const QColor green(0, 255, 0), cyan(0, 255, 255), yellow(255, 255, 0), black(0, 0, 0),
    grey(128, 128, 128), dark_red(200, 0, 0), inactive(180, 180, 180);

QString temp_folder() {
    // cleanPath drops a trailing slash that the system's folder may carry; the paths compared with
    // this one are cleaned too.
    return QDir::cleanPath(QString::fromStdString(std::filesystem::temp_directory_path().string()));
}

// Runs a real phone and its window for each test, on a virtual sound device and with a settings
// file of its own. Clicks go through the widgets, and the tests then check both sides: what the
// controls show and what the phone's settings or engine hold.
class AudioPage : public ::testing::Test {
  protected:
    void SetUp() override {
        phone::Settings s;
        s.sound_device = "virtual";
        s.port_no = std::to_string(test_support::closed_port());
        // Reappears as caption 1237 and bar 1054 in the first test, and has to survive the save in
        // the save test.
        s.rececho = 300;
        // The file has to be there before phone.start(), because the phone is given this folder
        // and the tests expect these values from it.
        phone::write_settings(here.path() + "/zelko.ini", s);
        // The runner and the view's sources are set before the phone starts, so that they are in
        // place for anything the start sets off.
        dispatcher.set_runner([this](const phone::Command& c) { phone.run(c); });
        view.set_sources([this] { return phone.log_view_text(); },
                         [this] { return phone.mail().unread(); });
        ASSERT_TRUE(phone.start());
        window = std::make_unique<phone_window::MainWindow>(phone, view, phone.settings());
        window->resize(1100, 760);
        window->show();
        window->tabs()->setCurrentIndex(3);
        page = window->audio_edit_page();
        ASSERT_NE(page, nullptr);
        // The tests read pixels and click at positions inside the widgets, so the window has to be
        // laid out and exposed first.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        // The tab opens from a posted command.
        ASSERT_TRUE(run_until([&] { return face(control(1231)) == green; }, 3s));
    }
    // Runs even when an assertion in SetUp failed, hence the check for a null window. The window
    // goes before the phone shuts down, because it was built on references to the phone and the
    // view.
    void TearDown() override {
        if (window) window->close();
        window.reset();
        phone.shut_down();
    }
    QWidget* control(int id) { return view.control(phone::Page::audio_edit, id); }
    // Gives null both for an unknown id and for a widget of another type, so a test can check the
    // type by comparing with null.
    template <typename W> W* as(int id) { return qobject_cast<W*>(control(id)); }
    // The id must belong to a QLabel, since the pointer is used unchecked.
    QString label(int id) { return as<QLabel>(id)->text(); }
    void click(int id) {
        QWidget* w = control(id);
        // A failed assertion here leaves only this helper; the calling test goes on.
        ASSERT_NE(w, nullptr) << id;
        // Check boxes and radio buttons are clicked at most 8 pixels from their left edge, on the
        // indicator: in a wide layout the middle may lie beyond the text, where a click does
        // nothing. Push buttons and lamps are clicked in the middle.
        const int x = qobject_cast<QAbstractButton*>(w) && !qobject_cast<QPushButton*>(w)
                          ? std::min(8, w->width() / 2)
                          : w->width() / 2;
        QTest::mouseClick(w, Qt::LeftButton, {}, QPoint(x, w->height() / 2));
        // Delivers what the click has queued so far. Reactions that take longer are awaited with
        // run_until in the tests.
        QApplication::processEvents();
    }
    // The file dialog a chooser opened, or null.
    QFileDialog* chooser() {
        QFileDialog* d = nullptr;
        run_until(
            [&] {
                // Looked up afresh on each poll, since the dialog may appear only some time after
                // the click.
                d = window->findChild<QFileDialog*>("file_chooser");
                return d && d->isVisible();
            },
            3s);
        return d;
    }

    // Members are destroyed in reverse order, so the phone goes before the dispatcher and the view
    // it refers to. Keep those two declared above it.
    test_support::CurrentDirectory here;
    phone_window::QtView view;
    phone_window::QtDispatcher dispatcher;
    phone::Phone phone{view, dispatcher, here.path()};
    std::unique_ptr<phone_window::MainWindow> window;
    // Owned by the window, so it dangles once TearDown has reset that.
    phone_window::AudioEditTab* page = nullptr;
};

TEST_F(AudioPage, EveryControlByIdAndCaption) {
    const struct {
        int id;
        const char* caption;
    } captions[] = {
        {1216, "録音側"},
        {1222, "蓄積"},
        {1217, "再生側"},
        {1223, "蓄積"},
        {1218, "OGG"},
        {1219, "WAV"},
        {1220, "OGG"},
        {1221, "WAVE"},
        {1005, "Ｄｉｒ"},
        {1104, "Ｄｉｒ"},
        {1002, "保存"},
        {1231, "開始"},
        {1232, "停止"},
        {1235, "開始"},
        {1236, "停止"},
        {1245, "低    ECHO    高"},
        {1246, "低     ﾘﾚﾋﾟｰﾄ  高"},
        {1247, "低    ECHO    高"},
        {1248, "低     ﾘﾚﾋﾟｰﾄ  高"},
        {1011, "ECHO"},
        {1012, "REPEAT"},
        {1013, "ECHO"},
        {1014, "REPEAT"},
        {1239, "入力"},
        {1240, "合成"},
        {1241, "出力"},
        {1018, "DIR"},
        {1019, "DIR"},
        {1020, "DIR"},
        {1021, "DIR"},
        {1243, "合成開始"},
        {1244, "複写開始"},
        {1250, "再生開始"},
    };
    for (const auto& c : captions) {
        QWidget* w = control(c.id);
        ASSERT_NE(w, nullptr) << c.id;
        QString shown;
        // Lamps are labels and the rest are buttons. A widget of neither kind leaves the text
        // empty and fails the comparison.
        if (auto* l = qobject_cast<QLabel*>(w)) shown = l->text();
        if (auto* b = qobject_cast<QAbstractButton*>(w)) shown = b->text();
        EXPECT_EQ(shown, QString::fromUtf8(c.caption)) << c.id;
    }
    for (int id : {1403, 1001, 1404, 1402, 1007, 1006, 1418, 1009})
        EXPECT_NE(as<QLineEdit>(id), nullptr) << id;
    for (int id : {1053, 1052, 1054, 1055})
        EXPECT_NE(as<QScrollBar>(id), nullptr) << id;
    // The group titles and plain headings are searched by text among the page's children, not by
    // id.
    QStringList groups;
    for (QGroupBox* g : page->findChildren<QGroupBox*>())
        groups << g->title();
    for (const char* title :
         {"音声録音設定", "再生側音声加工", "録音側音声加工", "OGG ファイル合成", "OGG　再生"})
        EXPECT_TRUE(groups.contains(QString::fromUtf8(title))) << title;
    QStringList texts;
    for (QLabel* l : page->findChildren<QLabel*>())
        texts << l->text();
    for (const char* heading : {"FileType", "MaxSize", "MB", "FileName"})
        EXPECT_TRUE(texts.contains(heading)) << heading;
    // The first look: values of the settings, the colours of the table.
    EXPECT_EQ(label(1237), "300");
    EXPECT_EQ(as<QScrollBar>(1054)->value(), 300);
    // SetUp sets neither this value nor the size 10 below, so both are defaults. Other tests build
    // on them: the bar test steps from 500, and the save test expects 10 on disk.
    EXPECT_EQ(label(1233), "500");
    EXPECT_EQ(as<QLineEdit>(1403)->text(), "10");
    EXPECT_EQ(face(control(1232)), cyan);
    EXPECT_EQ(face(control(1239)), cyan);
    EXPECT_EQ(face(control(1245)), inactive);
    EXPECT_EQ(face(control(1218)), cyan) << "the own format is Ogg";
    EXPECT_EQ(face(control(1219)), grey);
    EXPECT_EQ(face(control(1220)), dark_red) << "no peer has announced a format";
    EXPECT_EQ(face(control(1221)), dark_red);
}

// Takes the playback side through start, change of mode and stop, then checks that the capture
// side stayed as it was.
TEST_F(AudioPage, EffectLampsCaptionsAndRadios) {
    click(1231);
    EXPECT_TRUE(run_until([&] { return !control(1231)->isEnabled(); }, 2s));
    // The two lamps exclude each other: while the effect runs only "停止" can be clicked, afterwards
    // only "開始".
    EXPECT_TRUE(control(1232)->isEnabled());
    EXPECT_TRUE(phone.audio_edit().effect_on(phone::EffectSide::playback));
    // A fresh start is in echo mode, so caption 1245 is lit and 1246 stays dim until REPEAT is
    // chosen.
    EXPECT_EQ(face(control(1245)), cyan);
    EXPECT_EQ(face(control(1246)), inactive);
    // The "開始" lamp alternates yellow and black while the effect runs.
    EXPECT_TRUE(run_until([&] { return face(control(1231)) == yellow; }, 3s));
    // Seeing black after yellow proves that the lamp changes; one colour alone could be a steady
    // state.
    EXPECT_TRUE(run_until([&] { return face(control(1231)) == black; }, 3s));
    // REPEAT moves the highlight.
    click(1012);
    EXPECT_TRUE(run_until([&] { return face(control(1246)) == cyan; }, 2s));
    EXPECT_EQ(face(control(1245)), inactive);
    EXPECT_TRUE(as<QRadioButton>(1012)->isChecked());
    EXPECT_FALSE(as<QRadioButton>(1011)->isChecked());
    // The engine has taken the new mode while the effect was running, without a stop and start in
    // between.
    EXPECT_EQ(phone.audio_edit().mode(phone::EffectSide::playback), phone::EffectMode::repeat);
    // "停止": green again within a second or so, both captions dim.
    click(1232);
    EXPECT_TRUE(run_until([&] { return control(1231)->isEnabled(); }, 2s));
    EXPECT_FALSE(control(1232)->isEnabled());
    EXPECT_EQ(face(control(1246)), inactive);
    // The lamp is enabled again before its colour is checked; the green gets a longer wait of its
    // own.
    EXPECT_TRUE(run_until([&] { return face(control(1231)) == green; }, 2500ms));
    // The other direction was never touched.
    EXPECT_FALSE(phone.audio_edit().effect_on(phone::EffectSide::capture));
    EXPECT_EQ(face(control(1235)), green);
}

// Follows the echo bar from its default: 500 + 5 = 505, then 505 - 2 * 5 = 495, then 495 + 10 =
// 505. Caption, setting and thumb have to agree along the way.
TEST_F(AudioPage, BarsStepByTheirRules) {
    auto* echo = as<QScrollBar>(1053);
    auto* repeat = as<QScrollBar>(1052);
    // Taken from the echo bar but used for the repeat bar as well, which relies on both having
    // about the same height.
    const int y = echo->height() / 2;
    // The right arrow: one line, 5 frames.
    QTest::mouseClick(echo, Qt::LeftButton, {}, QPoint(echo->width() - 4, y));
    EXPECT_TRUE(run_until([&] { return label(1233) == "505"; }, 2s));
    EXPECT_EQ(phone.settings().playecho, 505);
    // The left arrow twice: 495.
    QTest::mouseClick(echo, Qt::LeftButton, {}, QPoint(4, y));
    QTest::mouseClick(echo, Qt::LeftButton, {}, QPoint(4, y));
    // Only the final value is awaited, because the caption may pass through 500 between the two
    // clicks.
    EXPECT_TRUE(run_until([&] { return label(1233) == "495"; }, 2s));
    // The groove right of the thumb: a page, 10 frames.
    QTest::mouseClick(echo, Qt::LeftButton, {}, QPoint(echo->width() - 24, y));
    // The click lies 20 pixels further in than the one on the arrow. It counts as a page only
    // while the thumb is to the left of it, which holds at 495.
    EXPECT_TRUE(run_until([&] { return label(1233) == "505"; }, 2s));
    EXPECT_EQ(echo->value(), 505);
    // Home is none of the bar's moves: nothing changes.
    echo->setFocus();
    QTest::keyClick(echo, Qt::Key_Home);
    // The condition is never true, so this simply lets 200 ms of events pass and gives an unwanted
    // change time to show.
    run_until([] { return false; }, 200ms);
    EXPECT_EQ(echo->value(), 505);
    EXPECT_EQ(phone.settings().playecho, 505);
    // The repeat bar counts one at a time up to 5.
    for (int i = 0; i < 6; ++i)
        QTest::mouseClick(repeat, Qt::LeftButton, {}, QPoint(repeat->width() - 4, y));
    // Six single steps from zero or above would go past 5, so a reading of 5 shows that the bar
    // holds at its limit.
    EXPECT_TRUE(run_until([&] { return label(1234) == "5"; }, 2s));
    EXPECT_EQ(phone.settings().playwave, 5);
    EXPECT_EQ(repeat->value(), 5);
}

TEST_F(AudioPage, RecordingControlsReachTheSettings) {
    const struct {
        const char* typed;
        // Sizes are kept within 1..100: 250 is cut to 100, and text that gives no positive number
        // becomes 1. The empty text follows 250 on purpose of order: a result of 1 shows that the
        // 100 stored just before is not kept.
        std::int32_t stored;
    } sizes[] = {{"250", 100}, {"", 1}, {"0", 1}, {"abc", 1}, {"-5", 1}, {"42", 42}};
    for (const auto& c : sizes) {
        window_testing::type_into(as<QLineEdit>(1403), c.typed);
        window_testing::type_into(as<QLineEdit>(1404), c.typed);
        // Checked without waiting, so an edit has to reach the settings by the time the typing
        // helper returns.
        EXPECT_EQ(phone.settings().d8inf_size, c.stored) << c.typed;
        EXPECT_EQ(phone.settings().d8ptf_size, c.stored) << c.typed;
    }
    window_testing::type_into(as<QLineEdit>(1001), "/tmp/送話.ogg");
    window_testing::type_into(as<QLineEdit>(1402), "recv.wav");
    // Names are stored as typed: Japanese characters survive, and a bare file name gets no folder
    // added.
    EXPECT_EQ(phone.settings().oggrdir, "/tmp/送話.ogg");
    EXPECT_EQ(phone.settings().oggpdir, "recv.wav");
    const struct {
        int box;
        // A pointer to member ties each check box to its own setting, so a box wired to the wrong
        // switch fails on its own line.
        std::int32_t phone::Settings::*field;
    } boxes[] = {{1216, &phone::Settings::d8inf_sw},
                 {1222, &phone::Settings::d8inlp_sw},
                 {1217, &phone::Settings::d8otf_sw},
                 {1223, &phone::Settings::d8otlp_sw}};
    for (const auto& b : boxes) {
        // The first click has to give 1 and the second 0, which relies on the boxes being off at
        // the start.
        click(b.box);
        EXPECT_EQ(phone.settings().*b.field, 1) << b.box;
        click(b.box);
        EXPECT_EQ(phone.settings().*b.field, 0) << b.box;
    }
}

// The edits change the settings in memory at once; the file changes only after a "yes". The same
// button is therefore pressed twice, with "no" first.
TEST_F(AudioPage, SaveAsksThenWritesTheFile) {
    window_testing::type_into(as<QLineEdit>(1403), "77");
    click(1216);
    {
        // Set up before the click, so that the answer is ready when the question appears. The
        // block ends its life before the next set of answers is made.
        window_testing::BoxAnswers answers({QMessageBox::No});
        click(1002);
        ASSERT_TRUE(run_until([&] { return answers.shown() == 1; }, 3s));
        EXPECT_EQ(answers.title(0), QString("ファイル保存"));
        EXPECT_EQ(answers.text(0), QString("！設定データをファイルに保存しますか？"));
    }
    phone::Settings on_disk;
    ASSERT_TRUE(phone::read_settings(here.path() + "/zelko.ini", on_disk));
    // Still the 10 written by SetUp, although the phone's settings in memory hold 77.
    EXPECT_EQ(on_disk.d8inf_size, 10) << "no: nothing written";
    {
        window_testing::BoxAnswers answers({QMessageBox::Yes});
        click(1002);
        ASSERT_TRUE(run_until([&] { return answers.shown() == 1; }, 3s));
    }
    ASSERT_TRUE(phone::read_settings(here.path() + "/zelko.ini", on_disk));
    EXPECT_EQ(on_disk.d8inf_size, 77);
    EXPECT_EQ(on_disk.d8inf_sw, 1);
    // A value this test never touched is still in the file after the save.
    EXPECT_EQ(on_disk.rececho, 300);
}

// Checks the choice of folder and name without opening a dialog, so it needs no phone and no
// window.
TEST(FileChooserStart, FoldersAndNames) {
    const QString temp = temp_folder();
    // The same folder as above but uncleaned, to stand for a text that names an existing folder.
    const QString folder = QString::fromStdString(std::filesystem::temp_directory_path().string());
    const struct {
        bool save;
        // The text of the edit, and the name to propose when that text is empty.
        QString text, empty_name;
        // Expected result. A path is split, so "/var/rec/take.ogg" gives "/var/rec" and
        // "take.ogg"; a bare name goes with the temporary folder. Opening never proposes a file
        // name, and a text that is itself a folder becomes the directory.
        QString directory, file;
    } cases[] = {
        {true, "", "ZELKO.OGG", temp, "ZELKO.OGG"},
        {true, "", "ZELKO", temp, "ZELKO"},
        {true, "take.ogg", "ZELKO", temp, "take.ogg"},
        {true, "/var/rec/take.ogg", "ZELKO", "/var/rec", "take.ogg"},
        {false, "", "", temp, ""},
        {false, "song.ogg", "", temp, ""},
        {false, "/var/rec/song.ogg", "", "/var/rec", ""},
        {false, folder, "", QDir(folder).absolutePath(), ""},
    };
    for (const auto& c : cases) {
        const phone_window::FileChooserStart s =
            phone_window::file_chooser_start(c.save, c.text, c.empty_name);
        EXPECT_EQ(s.directory, c.directory) << c.text.toStdString();
        EXPECT_EQ(s.file, c.file) << c.text.toStdString();
    }
}

TEST_F(AudioPage, ChoosersStartWhereTheirEditsSay) {
    // The output with an empty edit proposes ZELKO.OGG in the temporary folder.
    click(1020);
    QFileDialog* d = chooser();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->acceptMode(), QFileDialog::AcceptSave);
    EXPECT_EQ(QDir::cleanPath(d->directory().absolutePath()), temp_folder());
    ASSERT_FALSE(d->selectedFiles().isEmpty());
    // selectedFiles() gives full paths, so only the end is compared.
    EXPECT_TRUE(d->selectedFiles().first().endsWith("ZELKO.OGG"))
        << d->selectedFiles().first().toStdString();
    const QStringList filters = d->nameFilters();
    ASSERT_EQ(filters.size(), 2);
    EXPECT_EQ(d->selectedNameFilter(), QString("テキストファイル(*.ogg,*.wav)")) << "as shown";
    // The list entries are compared by their start only, the selected filter above in full.
    EXPECT_TRUE(filters[0].startsWith("テキストファイル(*.ogg,*.wav)"));
    EXPECT_TRUE(filters[1].startsWith("すべてのファイル(*.*)"));
    d->reject();
    // The old dialog has to be gone before the next click: chooser() searches by object name and
    // could otherwise return this one again.
    EXPECT_TRUE(run_until([&] { return !window->findChild<QFileDialog*>("file_chooser"); }, 2s));
    EXPECT_EQ(as<QLineEdit>(1418)->text(), "") << "a cancel keeps the text";

    // The player's file: an open dialog in the folder of the file named.
    const std::string song = here.path() + "/song.ogg";
    // The temporary stream closes the file at the end of the statement. The content does not
    // matter, since nothing here plays it.
    std::ofstream(song) << "x";
    window_testing::type_into(as<QLineEdit>(1009), QString::fromStdString(song));
    click(1021);
    d = chooser();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->acceptMode(), QFileDialog::AcceptOpen);
    EXPECT_EQ(d->fileMode(), QFileDialog::ExistingFile);
    EXPECT_EQ(QDir::cleanPath(d->directory().absolutePath()),
              QDir(QString::fromStdString(here.path())).canonicalPath());
    const std::string other = here.path() + "/other.wav";
    // The dialog accepts existing files only, so the name typed below has to exist in its folder.
    std::ofstream(other) << "x";
    // Typed into the dialog's name field and taken with Enter.
    auto* name = d->findChild<QLineEdit*>("fileNameEdit");
    // "fileNameEdit" is the object name inside Qt's own dialog. The desktop's native dialog has no
    // such child, so the chooser must not use that.
    ASSERT_NE(name, nullptr);
    window_testing::type_into(name, "other.wav");
    QTest::keyClick(name, Qt::Key_Return);
    EXPECT_TRUE(run_until([&] { return as<QLineEdit>(1009)->text().endsWith("other.wav"); }, 2s));

    // A recording name without a folder: the temporary folder, the name
    // proposed; a cancel keeps it.
    window_testing::type_into(as<QLineEdit>(1001), "take.ogg");
    click(1005);
    d = chooser();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(QDir::cleanPath(d->directory().absolutePath()), temp_folder());
    EXPECT_TRUE(d->selectedFiles().first().endsWith("take.ogg"));
    d->reject();
    EXPECT_TRUE(run_until([&] { return !window->findChild<QFileDialog*>("file_chooser"); }, 2s));
    EXPECT_EQ(as<QLineEdit>(1001)->text(), "take.ogg");
}

TEST_F(AudioPage, LaunchersOpenTheToolsBetweenCallsOnly) {
    // One call of the mix hook, with its arguments in the order received.
    struct Mix {
        std::string input, second, output;
        int mode;
    };
    std::vector<Mix> mixes;
    std::vector<std::string> plays;
    // Both hooks are replaced by recorders, so no tool opens. They refer to locals of this test,
    // so nothing may launch a tool after its body ends.
    page->mix = [&](const std::string& a, const std::string& b, const std::string& out, int mode) {
        mixes.push_back({a, b, out, mode});
    };
    page->play = [&](const std::string& file) { plays.push_back(file); };
    window_testing::type_into(as<QLineEdit>(1007), "a.ogg");
    window_testing::type_into(as<QLineEdit>(1006), "b.ogg");
    window_testing::type_into(as<QLineEdit>(1418), "out.ogg");
    window_testing::type_into(as<QLineEdit>(1009), "song.ogg");

    click(1243);
    ASSERT_TRUE(run_until([&] { return mixes.size() == 1; }, 2s));
    EXPECT_EQ(mixes[0].input, "a.ogg");
    EXPECT_EQ(mixes[0].second, "b.ogg");
    EXPECT_EQ(mixes[0].output, "out.ogg");
    // The mix and the copy share one hook and differ by mode: 0 for the mix, 1 for the copy.
    EXPECT_EQ(mixes[0].mode, 0);
    EXPECT_TRUE(run_until([&] { return face(control(1243)) == cyan; }, 2s));
    click(1244);
    ASSERT_TRUE(run_until([&] { return mixes.size() == 2; }, 2s));
    // Empty although edit 1006 still holds "b.ogg": a copy has a single input.
    EXPECT_EQ(mixes[1].second, "");
    EXPECT_EQ(mixes[1].mode, 1);
    click(1250);
    ASSERT_TRUE(run_until([&] { return plays.size() == 1; }, 2s));
    EXPECT_EQ(plays[0], "song.ogg");
    EXPECT_TRUE(run_until([&] { return face(control(1250)) == cyan; }, 2s));
    // Nothing real was opened, so the test reports the end itself. The argument is the mode, and
    // only the lamp of that mode goes back to green.
    page->mixer_finished(0);
    page->player_finished();
    EXPECT_TRUE(run_until(
        [&] { return face(control(1243)) == green && face(control(1250)) == green; }, 2s));
    EXPECT_EQ(face(control(1244)), cyan) << "the copy's dialog is still open";
    page->mixer_finished(1);
    EXPECT_TRUE(run_until([&] { return face(control(1244)) == green; }, 2s));

    // Listening for calls: the tick locks the tools, and a launch does nothing.
    QTest::mouseClick(view.control(phone::Page::telephone, phone::command::auto_receive),
                      Qt::LeftButton);
    ASSERT_TRUE(run_until([&] { return phone.state().listening.load(); }, 5s));
    // The lock comes with a later tick, so the first tool is awaited; the others are then checked
    // at once, as they are locked together.
    EXPECT_TRUE(run_until([&] { return !control(1243)->isEnabled(); }, 3s));
    for (int id : phone::audio_edit_tool_controls)
        EXPECT_FALSE(control(id)->isEnabled()) << id;
    EXPECT_TRUE(control(1005)->isEnabled()) << "the recording paths stay open";
    // Drops the earlier launch, so that an empty list proves the command below started nothing.
    plays.clear();
    // A disabled lamp takes no clicks, so the command is handed to the phone directly. This checks
    // that the phone itself refuses the launch, apart from the locked control.
    phone::Command click_while_listening;
    click_while_listening.page = phone::Page::audio_edit;
    click_while_listening.id = ac::player_start;
    phone.run(click_while_listening);
    EXPECT_TRUE(plays.empty());
    EXPECT_EQ(face(control(1250)), green);
    // Listening ends: the tools come back.
    QTest::mouseClick(view.control(phone::Page::telephone, phone::command::receive_stop),
                      Qt::LeftButton);
    EXPECT_TRUE(run_until([&] { return control(1243)->isEnabled(); }, 5s));
}

} // namespace

// The Ogg file mixer's dialog offscreen with real clicks, its job on a real
// tool worker thread: every control by id and caption, the check's result,
// the output format buttons, "開始" refused and then running, "中止" part
// way, closing refused while the job runs, and the names kept for the next
// opening.
#include "phone/core/job_thread.h"
#include "phone/ogg/tests/mixer_testing.h"
#include "phone/window/ogg_mixer_dialog.h"
#include "phone/window/tests/window_testing.h"

#include <QAbstractButton>
#include <QApplication>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <gtest/gtest.h>

#include <filesystem>

namespace {

using namespace std::chrono_literals;
namespace mc = phone::ogg::mixer_control;
using window_testing::run_until;

// Gives the point to click. Qt takes a click on a radio button only over its indicator and text,
// so the middle of a wide one would miss. A radio button 200 by 20 is clicked at (8, 10), a push
// button of that size at (100, 10).
QPoint inside(QWidget* w) {
    const int x = qobject_cast<QRadioButton*>(w) ? std::min(8, w->width() / 2) : w->width() / 2;
    return {x, w->height() / 2};
}

// The dialog is a child of parent and its job runs on tools, so the tests only watch it through
// the event loop: what the worker does is waited for with run_until. Parent is declared after
// tools and scratch and so goes before them, taking with it a dialog still open.
class MixerDialog : public ::testing::Test {
  protected:
    void SetUp() override {
        tools.begin();
        parent.resize(900, 600);
        parent.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&parent));
    }
    // Also cleans up after a failed ASSERT that left the dialog open. The order matters: reject()
    // is refused while the job runs, so the job's end comes first, then the dialog's removal, then
    // the thread's end.
    void TearDown() override {
        if (dialog()) {
            run_until([&] { return !phone_window::shared_ogg_mixer().running(); }, 30s);
            dialog()->reject();
            run_until([&] { return dialog() == nullptr; }, 5s);
        }
        tools.end(platform::forever);
    }
    // In these tests mode 1 leads to a copy and mode 0 to a mix of both inputs. The ASSERT leaves
    // only this helper; the test itself goes on.
    void open(const std::string& in1, const std::string& in2, const std::string& out, int mode) {
        phone_window::open_ogg_mixer(&parent, tools, in1, in2, out, mode, [this] { ++finished; });
        ASSERT_TRUE(run_until([&] { return dialog() && dialog()->isVisible(); }, 5s));
    }
    // Looked up anew on each call, so no pointer outlives the dialog: null means it has been
    // destroyed, which the tests wait for after closing.
    phone_window::OggMixerDialog* dialog() {
        return parent.findChild<phone_window::OggMixerDialog*>();
    }
    // Control 1002 has the object name "id1002". The dialog must be open, since dialog() is used
    // here without a check; an unknown id gives null.
    QWidget* control(int id) {
        return dialog()->findChild<QWidget*>(QStringLiteral("id%1").arg(id));
    }
    // A missing control or one of another class reads as empty text, the same as a control that
    // shows nothing.
    QString text(int id) {
        QWidget* w = control(id);
        if (auto* label = qobject_cast<QLabel*>(w)) return label->text();
        if (auto* edit = qobject_cast<QLineEdit*>(w)) return edit->text();
        if (auto* button = qobject_cast<QAbstractButton*>(w)) return button->text();
        return {};
    }
    // The control must exist and be a button, since the cast is used unchecked.
    bool checked(int id) { return qobject_cast<QAbstractButton*>(control(id))->isChecked(); }
    bool enabled(int id) { return control(id)->isEnabled(); }
    void click(int id) { QTest::mouseClick(control(id), Qt::LeftButton, {}, inside(control(id))); }
    // Wants the whole text and polls for it, so it suits a status that stays, not one soon
    // replaced by the next.
    bool status_is(const QString& s, std::chrono::milliseconds limit = 20s) {
        return run_until([&] { return text(mc::status) == s; }, limit);
    }
    std::string path(const std::string& name) { return scratch.path(name); }

    ogg_files::Scratch scratch;
    phone::JobThread tools;
    QWidget parent;
    int finished = 0;
};

TEST_F(MixerDialog, EveryControlByIdAndCaption) {
    ASSERT_TRUE(mixer_testing::make_sine_file(path("in.ogg"), 1, 11025, 0.5, 440));
    open(path("in.ogg"), "", path("out.ogg"), 1);
    EXPECT_EQ(dialog()->windowTitle(), QString("OGGファイル合成　Ver 1.0"));
    EXPECT_EQ(dialog()->objectName(), QString("OGGFILE"));
    EXPECT_TRUE(dialog()->isModal());
    struct Control {
        int id;
        const char* kind;
        const char* caption;
    };
    // A null caption means that only the class is checked.
    const Control controls[] = {
        {1001, "QLineEdit", nullptr},    {1007, "QLineEdit", nullptr},
        {1004, "QLineEdit", nullptr},    {1008, "QLineEdit", nullptr},
        {1003, "QLineEdit", nullptr},    {1009, "QLineEdit", nullptr},
        {1255, "QLabel", nullptr},       {1256, "QLabel", nullptr},
        {1257, "QLabel", nullptr},       {1258, "QLabel", nullptr},
        {1259, "QLabel", nullptr},       {1260, "QLabel", nullptr},
        {1011, "QRadioButton", "mono"},  {1017, "QRadioButton", "streo"},
        {1020, "QRadioButton", "11025"}, {1022, "QRadioButton", "22050"},
        {1028, "QRadioButton", "44100"}, {1148, "QLabel", nullptr},
        {1144, "QLabel", nullptr},       {1002, "QPushButton", "開始"},
        {1005, "QPushButton", "中止"},   {1104, "QPushButton", "終了"},
    };
    for (const Control& c : controls) {
        SCOPED_TRACE(c.id);
        QWidget* w = control(c.id);
        ASSERT_NE(w, nullptr);
        EXPECT_TRUE(w->inherits(c.kind)) << w->metaObject()->className();
        if (c.caption) {
            EXPECT_EQ(text(c.id), QString(c.caption));
        }
    }
    // Kept out of the table because its class is not checked, only that it exists.
    ASSERT_NE(control(1150), nullptr);
    for (int id : {1001, 1007, 1004, 1008, 1003, 1009})
        EXPECT_TRUE(qobject_cast<QLineEdit*>(control(id))->isReadOnly()) << id;
    QStringList groups, captions;
    for (auto* g : dialog()->findChildren<QGroupBox*>())
        groups << g->title();
    // The numbered labels have object names, so those without one are the fixed captions.
    for (auto* l : dialog()->findChildren<QLabel*>())
        if (l->objectName().isEmpty()) captions << l->text();
    EXPECT_TRUE(groups.contains("INPUT1") && groups.contains("INPUT2") && groups.contains("OUTPUT"))
        << groups.join(",").toStdString();
    EXPECT_TRUE(captions.contains("入力１") && captions.contains("入力２") &&
                captions.contains("出力"))
        << captions.join(",").toStdString();

    // The check has come: the names in their two parts, the format, the
    // buttons of input 1's format.
    ASSERT_TRUE(status_is("入力コピー準備完了"));
    // The path is shown split: the directory with its closing slash here, the bare file name in
    // 1007.
    EXPECT_EQ(text(1001).toStdString(), scratch.dir().string() + "/");
    EXPECT_EQ(text(1007), QString("in.ogg"));
    EXPECT_EQ(text(1009), QString("out.ogg"));
    EXPECT_EQ(text(1255), QString("mono"));
    EXPECT_EQ(text(1256), QString("16 Bit"));
    EXPECT_EQ(text(1257), QString("11025 Hz"));
    EXPECT_TRUE(checked(1011));
    EXPECT_FALSE(checked(1017));
    EXPECT_TRUE(checked(1020));
    EXPECT_TRUE(enabled(1002));
    EXPECT_FALSE(enabled(1005));
    EXPECT_TRUE(enabled(1104));
}

TEST_F(MixerDialog, ACopyFromClicksRefusedInTheSameFormatThenRun) {
    ASSERT_TRUE(mixer_testing::make_sine_file(path("in.ogg"), 1, 11025, 2.0, 440));
    open(path("in.ogg"), "", path("out.ogg"), 1);
    ASSERT_TRUE(status_is("入力コピー準備完了"));
    // The refusal comes within the click, so nothing is waited for, and the job count of 0 shows
    // that the worker was never asked.
    click(1002);
    EXPECT_EQ(text(1144), QString("入力と出力が同じ形式のコピーは不可です"));
    EXPECT_TRUE(enabled(1002));
    EXPECT_EQ(tools.jobs_run(), 0u);

    click(1017);
    EXPECT_TRUE(checked(1017));
    EXPECT_FALSE(checked(1011));
    click(1028);
    EXPECT_TRUE(checked(1028));
    EXPECT_FALSE(checked(1020));
    // Going to mono and back to stereo must leave the rate alone: the format is still 2 channels
    // at 44100.
    click(1011);
    click(1017);
    EXPECT_EQ(phone_window::shared_ogg_mixer().output_format(), (phone::ogg::PcmFormat{2, 44100}));

    click(1002);
    EXPECT_EQ(text(1144), QString("入力コピー開始"));
    EXPECT_FALSE(enabled(1002));
    EXPECT_FALSE(enabled(1104));
    EXPECT_TRUE(enabled(1005));
    ASSERT_TRUE(status_is("終了しました"));
    // The status text may arrive before the buttons change, so they are waited for on their own.
    EXPECT_TRUE(run_until([&] { return enabled(1002) && enabled(1104) && !enabled(1005); }, 5s));
    EXPECT_EQ(text(1148), QString("100 % 完了"));
    // The bar is back at 0 while the text keeps its 100 %.
    EXPECT_EQ(control(1150)->property("percent").toInt(), 0);
    EXPECT_EQ(tools.jobs_run(), 1u);
    const auto facts = mixer_testing::ogg_facts(path("out.ogg"));
    EXPECT_EQ(facts.channels, 2);
    EXPECT_EQ(facts.rate, 44100);

    click(1104);
    ASSERT_TRUE(run_until([&] { return dialog() == nullptr; }, 5s));
    EXPECT_EQ(finished, 1);
}

TEST_F(MixerDialog, CancelPartWayAndNoClosingWhileTheJobRuns) {
    // Thirty seconds of stereo at 44100 Hz give the job enough work to be still running when the
    // cancel is clicked.
    ASSERT_TRUE(mixer_testing::make_sine_file(path("long.ogg"), 2, 44100, 30.0, 440, 660));
    open(path("long.ogg"), path("long.ogg"), path("mix.ogg"), 0);
    ASSERT_TRUE(status_is("入力、合成準備完了"));
    EXPECT_EQ(text(1258), QString("streo"));
    EXPECT_EQ(text(1260), QString("44100 Hz"));
    click(1011);
    click(1002);
    EXPECT_EQ(text(1144), QString("入力合成開始"));
    // Two ways of closing, the direct call and Escape, which QDialog turns into reject().
    dialog()->reject();
    QTest::keyClick(dialog(), Qt::Key_Escape);
    EXPECT_TRUE(dialog() && dialog()->isVisible()) << "closing is refused while the job runs";
    // A first progress text shows that the job is under way, so the cancel falls in its middle.
    ASSERT_TRUE(run_until([&] { return !text(1148).isEmpty(); }, 20s));
    click(1005);
    EXPECT_FALSE(enabled(1005));
    ASSERT_TRUE(status_is("中止しました"));
    EXPECT_TRUE(run_until([&] { return enabled(1002) && enabled(1104); }, 5s));
    // The number is the part before the first space: "37 % 完了" gives 37.
    EXPECT_LT(text(1148).trimmed().split(' ').first().toInt(), 100);
    // The cancelled job leaves its output file in place.
    EXPECT_TRUE(std::filesystem::exists(path("mix.ogg")));
    // A cancel ends the job, not the dialog, so the finished hook has not run yet.
    EXPECT_EQ(finished, 0);
    click(1104);
    ASSERT_TRUE(run_until([&] { return dialog() == nullptr; }, 5s));
    EXPECT_EQ(finished, 1);
}

TEST_F(MixerDialog, AnUnsupportedRateShowsErrorAndTheNamesStayForTheNextOpening) {
    // 48000 is none of the three rates that the dialog offers.
    ASSERT_TRUE(ogg_files::encode_with_oggenc(mixer_testing::sine_pcm(1, 48000, 0.3, 440), 1, 48000,
                                              path("48k.ogg")));
    open(path("48k.ogg"), "", path("out.ogg"), 1);
    // The status reads ready even here; the rate label and the disabled start button are what show
    // the refusal.
    ASSERT_TRUE(status_is("入力コピー準備完了"));
    EXPECT_EQ(text(1257), QString("error"));
    EXPECT_FALSE(enabled(1002));
    EXPECT_FALSE(checked(1020) || checked(1022) || checked(1028));
    click(1104);
    ASSERT_TRUE(run_until([&] { return dialog() == nullptr; }, 5s));

    // Empty names keep those set last; bare names go to the temporary
    // directory.
    open("", "", "", 1);
    EXPECT_EQ(text(1007), QString("48k.ogg"));
    EXPECT_EQ(text(1009), QString("out.ogg"));
    ASSERT_TRUE(status_is("入力コピー準備完了"));
    click(1104);
    ASSERT_TRUE(run_until([&] { return dialog() == nullptr; }, 5s));
    open("no-such-input.ogg", "", "", 1);
    // Joining an empty name adds the closing separator, so "/tmp" becomes "/tmp/", as the dialog
    // shows it.
    EXPECT_EQ(text(1001).toStdString(), (std::filesystem::temp_directory_path() / "").string());
    ASSERT_TRUE(status_is("入力１はＯＧＧファイルでは有りません"));
    EXPECT_FALSE(enabled(1002));
    // Two dialogs have been closed by now; the third is left to TearDown.
    EXPECT_EQ(finished, 2);
}

} // namespace

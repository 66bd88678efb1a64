/*
 * Builds the nine tab pages and the lamp row and registers each with the view, so that what the
 * core shows finds its widget. User actions go the other way: pages reach the core through a
 * command runner or the phone object itself. Hooks that the core, the view and the pages keep
 * point back into this window, so the destructor takes out those held by the longer-lived view and
 * phone before the widgets go. A page switch also sets the process-wide audio mixer state, and
 * closing ends the call exactly once before the event is accepted.
 */
#include "phone/window/main_window.h"

#include "audio/sonorel_audio.h"
#include "phone/window/audio_edit_tab.h"
#include "phone/window/camera_dialogs.h"
#include "phone/window/destinations_tab.h"
#include "phone/window/ip_filter_tab.h"
#include "phone/window/mail_tab.h"
#include "phone/window/ogg_mixer_dialog.h"
#include "phone/window/ogg_player_dialog.h"
#include "phone/window/desktop.h"
#include "phone/window/line_settings_tab.h"
#include "phone/window/statistics_pages.h"
#include "phone/window/send_compression_dialog.h"
#include "phone/window/telephone_tab.h"
#include "phone/window/video_tab.h"
#include "platform/data_path.h"
#include "ui/lamp_button.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QDialog>
#include <QFile>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenuBar>
#include <QMessageBox>
#include <QScreen>
#include <QTabBar>
#include <QTabWidget>
#include <QTextBrowser>
#include <QVBoxLayout>

namespace phone_window {

namespace {
// Positions in m_tabs, which follow the order of pages[] in the constructor; moving either of
// these two pages there means changing its number here, or switch_page sets the mixers for the
// wrong page.
enum Tab { telephone = 0, video = 1 };
}

MainWindow::MainWindow(phone::Phone& phone, QtView& view, const phone::Settings& settings)
    : m_phone(phone), m_view(view) {
    // The player calls the hook when it needs the device, so a setting changed later is seen
    // without telling it again.
    setWindowTitle("ZELKO電話（Ogg音声版）　Ver 2.0");
    // The player plays in this process's own copy of the wave devices, not
    // libsonorel.so's, so it is told the SOUNDDEV setting each time it opens.
    set_ogg_player_sound_device([&phone] { return phone.settings().sound_device; });
    setWindowIcon(phone_icon());
    auto* quit = menuBar()->addAction("終了");
    quit->setObjectName("id4007");
    connect(quit, &QAction::triggered, this, &MainWindow::ask_to_quit);
    auto* help = menuBar()->addAction("ヘルプ");
    help->setObjectName("id4006");
    connect(help, &QAction::triggered, this, &MainWindow::show_help);

    m_tabs = new QTabWidget;
    auto run = [&phone](const phone::Command& c) { phone.run(c); };
    auto* tel = new TelephoneTab(settings, run);
    auto* statistics = new LineStatisticsPage;
    auto* log = new LogPage;
    // One line per page, so that each page's change stays on its own line.
    // The camera's connect tells the driver dialogs which camera is in use.
    auto video_run = [this, &phone](const phone::Command& c) {
        // m_camera_dialogs is still null while the pages are being built and is created further
        // down, so it is tested at the time of the command. The dialogs learn the device before
        // the core gets the connect command.
        if (c.page == phone::Page::video && c.id == phone::video_control::camera_connect &&
            m_camera_dialogs)
            m_camera_dialogs->connecting(phone.settings().video_device);
        phone.run(c);
    };
    // Reads the setting at every call, so the video page and the compression dialog see the codec
    // chosen last, not the one in force when the window was built.
    auto current_codec = [&phone] { return phone.settings().sendcomp; };
    auto* video_page = new VideoTab({video_run, current_codec, phone::installed_codec_entries});
    view.add_page(phone::Page::video, video_page);

    auto* mail_page = new MailTab(phone.mail(), run);
    view.add_page(phone::Page::mail, mail_page);

    auto* audio_page = new AudioEditTab({run, [&phone] { return phone.write_settings_file(); }});
    view.add_page(phone::Page::audio_edit, audio_page);
    // The core keeps a bare pointer to the page inside this hook, which is why the destructor
    // replaces the hook with an empty one.
    phone.set_tool_launcher([audio_page](const phone::ToolLaunch& t) { audio_page->launch(t); });
    m_audio_edit = audio_page;
    // The player's work goes to the core's tool thread, and its end comes back to the page through
    // player_finished.
    audio_page->play = [this, &phone, audio_page](const std::string& file) {
        open_ogg_player(this, phone.tool_thread(), file,
                        [audio_page] { audio_page->player_finished(); });
    };
    // The mode is captured as well, so that mixer_finished can tell which of the page's operations
    // has ended.
    audio_page->mix = [this, &phone, audio_page](const std::string& input,
                                                 const std::string& second,
                                                 const std::string& output, int mode) {
        open_ogg_mixer(this, phone.tool_thread(), input, second, output, mode,
                       [audio_page, mode] { audio_page->mixer_finished(mode); });
    };

    auto* line_page = new LineSettingsTab(phone, view, *tel);
    view.add_page(phone::Page::line, line_page);

    // This combo box lives inside the telephone tab, so that tab must be built first. It is shared
    // with the destinations page: activated fires on a choice by the user, not on a change of
    // index made by code, so filling the list selects no destination.
    auto* lines = tel->findChild<QComboBox*>(QStringLiteral("id1055"));
    auto* destinations_page = new DestinationsTab(phone, settings, lines);
    connect(lines, &QComboBox::activated, destinations_page, &DestinationsTab::select_destination);
    view.add_page(phone::Page::destinations, destinations_page);

    auto* filter_page = new IpFilterTab(phone);
    view.add_page(phone::Page::filter, filter_page);

    // The order here is the order of the tabs. It must agree with page_captions, which is read by
    // the same index, and with the Tab enum.
    QWidget* pages[] = {tel,        video_page,        mail_page,   audio_page, line_page,
                        destinations_page, filter_page, statistics, log};
    for (int i = 0; i < 9; ++i)
        m_tabs->addTab(pages[i], QString::fromUtf8(page_captions[i]));
    view.add_page(phone::Page::telephone, tel);
    view.add_page(phone::Page::statistics, statistics);
    view.add_page(phone::Page::log, log);
    // Connected only after the tabs are in, because adding the first tab to an empty QTabWidget
    // already changes the current index. By now tab 0 is current, which is what m_shown starts
    // with.
    connect(m_tabs->tabBar(), &QTabBar::tabBarClicked, this, &MainWindow::tab_clicked);
    connect(m_tabs, &QTabWidget::currentChanged, this, &MainWindow::switch_page);

    // The status lamps, unlit at first.
    auto* lamps = new QHBoxLayout;
    for (const MainLamp& lamp : main_lamps) {
        auto* l = new QLabel(QString::fromUtf8(lamp.caption));
        // The id in the object name is how the lamp can be looked up later within the row
        // registered as Page::main.
        l->setObjectName(QStringLiteral("id%1").arg(lamp.control));
        l->setAlignment(Qt::AlignCenter);
        l->setMinimumSize(64, 22);
        const LampLook off = look_of(phone::Lamp::unlit);
        ui::MyBottin_Set(l, off.background, off.text, off.background, off.background, off.text,
                         off.background);
        // Indicators only: no Tab stop, and a click goes to the window.
        l->setFocusPolicy(Qt::NoFocus);
        l->setAttribute(Qt::WA_TransparentForMouseEvents);
        lamps->addWidget(l);
    }
    auto* lamp_row = new QWidget;
    lamp_row->setLayout(lamps);
    view.add_page(phone::Page::main, lamp_row);

    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->addWidget(m_tabs, 1);
    column->addWidget(lamp_row);
    setCentralWidget(body);

    // switch_page uses m_telephone without a null test, so it has to be set before the event loop
    // can deliver a tab change.
    m_telephone = tel;
    tel->start_meters();
    m_video = video_page;
    video_page->start_wave();
    // The dialogs get no direct hold on the settings: they read them through the first hook and
    // change them through the core with the second. The third opens the compression dialog modally
    // with the codec current at that moment.
    m_camera_dialogs = std::make_unique<CameraDialogs>(
        this, CameraDialogs::Hooks{
                  [&phone] { return phone.settings(); },
                  [&phone](const std::function<void(phone::Settings&)>& change) {
                      phone.change_settings(change);
                  },
                  [this, run, current_codec] {
                      SendCompressionDialog dialog(current_codec(), run,
                                                   phone::installed_codec_entries, this);
                      dialog.exec();
                  }});
    // The telephone page is on show from the start, but switch_page(0) would return early because
    // m_shown is already 0, so its mixer state is set here directly.
    Audio_Ot_SubMixerSet(0);
    Audio_Ot_MixerType(static_cast<std::uint32_t>(tel->mixer_type(true)));
    Audio_In_MixerType(static_cast<std::uint32_t>(tel->mixer_type(false)));

    place_as_kept(settings);
    m_notifier = std::make_unique<DesktopNotifier>(this);
    // Comes after m_notifier is created, since notify uses it without a test.
    view.set_notifier([this](QtView::Notice notice, const QString& text) { notify(notice, text); });
}

// Where the window was when it last closed, if that is still on a screen.
void MainWindow::place_as_kept(const phone::Settings& s) {
    // A width or height of zero or less counts as no kept place, and the window keeps its default
    // size and position.
    if (s.window_width <= 0 || s.window_height <= 0) return;
    const QRect kept(s.window_x, s.window_y, s.window_width, s.window_height);
    resize(kept.size());
    // The size is kept even if the position is not. With one screen 1920 wide, a window kept at x
    // = 2500 gets its old size but is not moved there; any overlap with a screen's available area
    // is enough to move it.
    for (const QScreen* screen : QGuiApplication::screens())
        if (screen->availableGeometry().intersects(kept)) {
            move(kept.topLeft());
            return;
        }
}

void MainWindow::notify(QtView::Notice notice, const QString& text) {
    QString body;
    switch (notice) {
    case QtView::Notice::ring:
        body = "呼び出しがあります";
        break;
    case QtView::Notice::chat:
        // Shows the first line, cut to 80 characters: "abc\ndef" gives "abc".
        body = "チャット: " + text.section('\n', 0, 0).left(80);
        break;
    case QtView::Notice::mail:
        body = "メールを受信しました";
        break;
    }
    m_notifier->notify("ZELKO電話", body);
}

// The view and the phone are only referenced and outlive the window, so their hooks into it go
// first. The meters and the wave were already stopped if closeEvent ran, so both stop calls must
// bear being made twice; they are repeated for a window destroyed without being closed.
MainWindow::~MainWindow() {
    m_view.set_notifier({});
    m_phone.set_tool_launcher({}); // the page goes with the window
    m_camera_dialogs.reset();
    // The meters stop before their surfaces go with the pages.
    if (m_telephone) m_telephone->stop_meters();
    if (m_video) m_video->stop_wave();
}

// A click on the tab already on show changes no page but still resets the
// mixer types; a click on another tab changes the page, which does both.
void MainWindow::tab_clicked(int index) {
    // A click beside the tabs reports -1, which matches no current tab and does nothing.
    if (index == m_tabs->currentIndex()) switch_page(index);
}

// The one path of a page switch, by mouse or by keyboard: the mixer types
// are reset first, and a new page sets its own.
void MainWindow::switch_page(int index) {
    // The resets stand before the m_shown test so that a click on the current tab gets them too.
    // Going from tab 0 to tab 1 sets all three to 0 and then the sub mixer to 2; tabs 2 to 8 leave
    // all three at 0.
    Audio_Ot_MixerType(0);
    Audio_In_MixerType(0);
    Audio_Ot_SubMixerSet(0);
    if (index == m_shown) return;
    m_shown = index;
    if (index == telephone) {
        Audio_Ot_MixerType(static_cast<std::uint32_t>(m_telephone->mixer_type(true)));
        Audio_In_MixerType(static_cast<std::uint32_t>(m_telephone->mixer_type(false)));
    } else if (index == video) {
        Audio_Ot_SubMixerSet(2);
    }
}

void MainWindow::ask_to_quit() {
    // The question belongs to this menu entry; closing by the window frame goes straight to
    // closeEvent without asking.
    if (QMessageBox::question(this, "プログラム終了", "処理を終了しますか？") == QMessageBox::Yes)
        close();
}

// The help: an HTML page beside the program, or in ../share/zelko once installed.
void MainWindow::show_help() {
    // If the page cannot be opened, the dialog still appears and says that the file is missing.
    QFile file(QString::fromStdString(platform::find_program_data_file("zelko-help.html")));
    QString html = file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll())
                                                  : QStringLiteral("<p>zelko-help.html がありません</p>");
    auto* dialog = new QDialog(this);
    // The dialog is not modal and outlives this method, so it deletes itself on closing. Each call
    // opens another one.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle("ヘルプ");
    auto* browser = new QTextBrowser;
    browser->setHtml(html);
    auto* layout = new QVBoxLayout(dialog);
    layout->addWidget(browser);
    dialog->resize(640, 520);
    dialog->show();
}

// The call ends first (its connection, then its media and session), then
// the lamp buttons.
void MainWindow::closeEvent(QCloseEvent* event) {
    // The flag lets the shutdown steps run once, however often a close event arrives.
    if (!m_closed) {
        m_closed = true;
        // x() and y() include the window frame while width() and height() do not, which matches
        // the move and resize in place_as_kept. A window that is not visible leaves the kept place
        // as it was.
        if (isVisible()) m_phone.save_window_place(x(), y(), width(), height());
        m_phone.begin_close();
        phone::Command close;
        close.page = phone::Page::main;
        close.id = phone::command::close_window;
        m_phone.run(close);
        ui::MyBottin_End();
        if (m_telephone) m_telephone->stop_meters();
        if (m_video) m_video->stop_wave();
    }
    event->accept();
}

} // namespace phone_window

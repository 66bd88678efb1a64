// zelko-shots: pictures of the phone's window for people to look at. Runs
// the real window (the same classes as zelko) in a folder of its own with
// the virtual sound device and saves each page in turn, then the audio
// editing tab with an effect running, the Ogg mixer and player on two
// tones, the video phone tab with the test
// pattern camera capturing and the send compression dialog. Then a second
// windowed phone, a process of its own, listens; the
// first calls it, and both windows are saved during the call, each alone
// and side by side; the two send each other a mail, and the caller's mail
// page is saved. Last both switch their cameras on (the test pattern) and
// the video phone tabs are saved while each shows the other's pictures.
//
//   zelko-shots OUT_FOLDER
//   zelko-shots --answer OUT_PNG OWN_PORT PEER_PORT   (the second phone)
#include "phone/core/phone.h"
#include "phone/headless/phone_process.h"
#include "phone/ogg/ogg_writer.h"
#include "phone/window/main_window.h"
#include "phone/window/ogg_mixer_dialog.h"
#include "phone/window/ogg_player_dialog.h"
#include "phone/window/qt_view.h"
#include "phone/window/send_compression_dialog.h"
#include "phone/window/video_tab.h"
#include "ui/picture_area.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QTabWidget>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <cstdlib>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::chrono_literals;

void run_events_for(int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
}

bool run_events_until(const std::function<bool()>& done, int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms && !done())
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

bool save(QWidget& window, const QString& path) {
    bool ok = window.grab().save(path);
    std::printf("%s %s\n", ok ? "saved" : "could not save", qPrintable(path));
    std::fflush(stdout);
    return ok;
}

// One windowed phone in `folder`, from the settings given.
struct WindowPhone {
    phone_window::QtView view;
    phone_window::QtDispatcher dispatcher;
    phone::Phone phone;
    std::unique_ptr<phone_window::MainWindow> window;

    WindowPhone(const std::string& folder, const phone::Settings& settings)
        : phone(view, dispatcher, folder) {
        phone::write_settings(folder + "/zelko.ini", settings);
        dispatcher.set_runner([this](const phone::Command& c) { phone.run(c); });
        view.set_sources([this] { return phone.log_view_text(); },
                         [this] { return phone.mail().unread(); });
    }
    bool open() {
        if (!phone.start()) return false;
        window = std::make_unique<phone_window::MainWindow>(phone, view, phone.settings());
        window->resize(1100, 760);
        window->show();
        return true;
    }
    void run(int id, phone::Page page = phone::Page::telephone) {
        phone::Command c;
        c.page = page;
        c.id = id;
        phone.run(c);
    }
    // A mail written and sent on the mail page, as a person would.
    void send_mail(const QString& sender, const QString& body) {
        if (auto* name = qobject_cast<QLineEdit*>(view.control(phone::Page::mail, 1023)))
            name->setText(sender);
        if (auto* text = qobject_cast<QPlainTextEdit*>(view.control(phone::Page::mail, 1004)))
            text->setPlainText(body);
        if (auto* send = qobject_cast<QAbstractButton*>(
                view.control(phone::Page::mail, phone::command::mail_send)))
            send->click();
    }
    // The video phone tab: the receive display, the camera and capture on,
    // as a person clicks them in turn.
    void start_video() {
        namespace vc = phone::video_control;
        window->tabs()->setCurrentIndex(1);
        for (int id : {vc::display_start, vc::camera_connect, vc::capture_start}) {
            run(id, phone::Page::video);
            run_events_for(300);
        }
    }
    bool shows_peer_pictures() {
        auto* area = qobject_cast<ui::PictureArea*>(
            view.control(phone::Page::video, phone::video_control::received_picture));
        return area && !area->shown().isNull();
    }
    ~WindowPhone() {
        if (window) window->close();
        window.reset();
        phone.shut_down();
    }
};

// Both pictures side by side, the caller's on the left.
bool save_side_by_side(const QString& left_path, const QString& right_path, const QString& path) {
    QImage left(left_path), right(right_path);
    if (left.isNull() || right.isNull()) return false;
    QImage both(left.width() + right.width() + 8, std::max(left.height(), right.height()),
                QImage::Format_RGB32);
    both.fill(Qt::darkGray);
    QPainter painter(&both);
    painter.drawImage(0, 0, left);
    painter.drawImage(left.width() + 8, 0, right);
    painter.end();
    bool ok = both.save(path);
    std::printf("%s %s\n", ok ? "saved" : "could not save", qPrintable(path));
    return ok;
}

QString video_picture(const QString& picture) {
    QString path = picture;
    return path.replace(QStringLiteral("call-answering"), QStringLiteral("video-call-answering"));
}

// The second phone: listens, waits for the call, saves its window once the
// call has run a few seconds; on the line "video" it switches its camera on
// and saves its video phone tab once the caller's pictures show; it ends
// when its input closes.
int answer(const QString& picture, std::uint16_t own_port, std::uint16_t peer_port) {
    phone_test::Folder folder("shots-answer");
    if (::chdir(folder.path().c_str()) != 0) return 1;
    phone::Settings settings = phone_test::loopback_settings(own_port, peer_port, 660);
    settings.video_device = "synthetic:160x120@15";
    WindowPhone me(folder.path(), settings);
    if (!me.open()) return 1;
    run_events_for(500);
    me.run(phone::command::auto_receive);
    std::printf("event listening\n");
    std::fflush(stdout);
    if (!run_events_until([&] { return me.phone.state().connected.load(); }, 30000)) return 1;
    run_events_for(1500);
    me.send_mail("大阪支店", "こんにちは。\n資料をお送りしました。ご確認ください。");
    run_events_for(3500);
    bool ok = save(*me.window, picture);
    std::printf("event saved\n");
    std::fflush(stdout);
    // Stay in the call until the first phone is done with its pictures.
    char line[64];
    while (std::fgets(line, sizeof line, stdin)) {
        if (std::string(line) != "video\n") continue;
        me.start_video();
        const bool shown = run_events_until([&] { return me.shows_peer_pictures(); }, 15000);
        run_events_for(1500);
        ok = save(*me.window, video_picture(picture)) && shown && ok;
        std::printf("event video saved\n");
        std::fflush(stdout);
    }
    return ok ? 0 : 1;
}


// An 8-second (or `seconds`) mono 22050 Hz tone as an Ogg Vorbis file, for
// the mixer and the player to work on.
bool write_tone(const std::string& path, double hz, int seconds) {
    constexpr long rate = 22050;
    std::vector<std::int16_t> samples(static_cast<std::size_t>(rate) * seconds);
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<std::int16_t>(
            12000 * std::sin(2 * 3.141592653589793 * hz * static_cast<double>(i) / rate));
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return false;
    phone::ogg::OggVorbisWriter writer;
    bool ok = writer.start(file, 1, rate) && writer.write(samples.data(), samples.size()) &&
              writer.finish();
    writer.close();
    return std::fclose(file) == 0 && ok;
}

void click(QWidget* dialog, int id) {
    if (auto* button = dialog->findChild<QAbstractButton*>(QStringLiteral("id%1").arg(id)))
        button->click();
}

QString text_of(QWidget* dialog, int id) {
    auto* label = dialog->findChild<QLabel*>(QStringLiteral("id%1").arg(id));
    return label ? label->text() : QString();
}

// The mixer opened from "合成開始" on the two tones, saved once checked and
// once its mix has finished; then the player opened from "再生開始" on the
// mix, saved while it plays.
bool shoot_ogg_tools(WindowPhone& me, const std::string& folder, const QString& out) {
    bool ok = true;
    me.run(1243, phone::Page::audio_edit);
    auto* mixer = me.window->findChild<phone_window::OggMixerDialog*>();
    if (mixer && run_events_until([&] { return mixer->isVisible(); }, 5000)) {
        run_events_for(500);
        ok = save(*mixer, out + "/ogg-mixer.png") && ok;
        click(mixer, 1002);
        const bool done = run_events_until(
            [&] { return text_of(mixer, 1144) == QString::fromUtf8("終了しました"); }, 60000);
        if (!done) std::printf("the mix did not finish: %s\n", text_of(mixer, 1144).toUtf8().constData());
        ok = done && save(*mixer, out + "/ogg-mixer-done.png") && ok;
        click(mixer, 1104);
        run_events_for(300);
    } else {
        std::printf("the mixer did not open\n");
        ok = false;
    }
    if (!std::filesystem::exists(folder + "/mix.ogg")) return false;
    me.run(1250, phone::Page::audio_edit);
    auto* player = me.window->findChild<phone_window::OggPlayerDialog*>();
    if (player && run_events_until([&] { return player->isVisible(); }, 5000)) {
        run_events_for(300);
        click(player, 1407);
        run_events_for(2500);
        ok = save(*player, out + "/ogg-player.png") && ok;
        click(player, 1005);
        run_events_until([&] { return text_of(player, 1252) == QString::fromUtf8("ＯＧＧファイル再生中止"); },
                         5000);
        click(player, 1406);
        run_events_for(300);
    } else {
        std::printf("the player did not open\n");
        ok = false;
    }
    return ok;
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc == 5 && std::string(argv[1]) == "--answer")
        return answer(argv[2], static_cast<std::uint16_t>(std::atoi(argv[3])),
                      static_cast<std::uint16_t>(std::atoi(argv[4])));
    if (argc != 2) {
        std::fprintf(stderr, "usage: zelko-shots OUT_FOLDER\n");
        return 2;
    }
    const QString out = QDir(argv[1]).absolutePath();
    QDir().mkpath(out);

    phone_test::Folder folder("shots-window"), peer_folder("shots-peer");
    const std::uint16_t own_port = phone_test::free_port(), peer_port = phone_test::free_port();
    phone::Settings mine = phone_test::loopback_settings(own_port, peer_port, 440);
    mine.destinations[0].name = "試験相手";
    // The caller in connect mode, with a second destination and both lists
    // in use, so that every page has something to show.
    mine.prgmode = 0;
    mine.destination_count = 2;
    mine.destinations[1] = {{192, 168, 1, 30}, 6001, "大阪支店"};
    mine.allow[0] = {1, {192, 168, 1, 30}, 0, 1};
    mine.deny[0] = {1, {10, 0, 0, 5}, 3, 1};
    mine.deny[1] = {1, {172, 16, 0, 9}, 0, 0};
    // The test pattern in the size the phone sends best.
    mine.video_device = "synthetic:320x240@15";
    if (::chdir(folder.path().c_str()) != 0) return 1;
    int failures = 0;
    {
        WindowPhone me(folder.path(), mine);
        if (!me.open()) return 1;
        run_events_for(1500);
        for (int i = 0; i < me.window->tabs()->count(); ++i) {
            me.window->tabs()->setCurrentIndex(i);
            run_events_for(300);
            failures += !save(*me.window, QStringLiteral("%1/tab-%2.png").arg(out).arg(i));
        }

        // The audio editing tab with the sent sound recorded, the played
        // sound's echo running and the tools' files named.
        me.window->tabs()->setCurrentIndex(3);
        if (auto* record = qobject_cast<QAbstractButton*>(me.view.control(phone::Page::audio_edit, 1216)))
            record->setChecked(true);
        const std::string tones = folder.path() + "/";
        if (!write_tone(tones + "a.ogg", 440, 8) || !write_tone(tones + "b.ogg", 660, 3)) {
            std::printf("the tone files could not be written\n");
            ++failures;
        }
        for (auto [id, name] : {std::pair{1001, "zelko-send.ogg"}, std::pair{1007, "a.ogg"},
                                std::pair{1006, "b.ogg"}, std::pair{1418, "mix.ogg"},
                                std::pair{1009, "mix.ogg"}})
            if (auto* edit = qobject_cast<QLineEdit*>(me.view.control(phone::Page::audio_edit, id)))
                edit->setText(QString::fromStdString(tones + name));
        me.run(1231, phone::Page::audio_edit);
        run_events_for(600);
        failures += !save(*me.window, out + "/audio-edit.png");
        me.run(1232, phone::Page::audio_edit);
        failures += !shoot_ogg_tools(me, folder.path(), out);

        // The video phone tab with the test pattern camera connected and
        // capturing, then the send compression dialog over it.
        namespace vc = phone::video_control;
        me.window->tabs()->setCurrentIndex(1);
        me.run(vc::camera_connect, phone::Page::video);
        run_events_for(500);
        me.run(vc::capture_start, phone::Page::video);
        run_events_for(2500);
        failures += !save(*me.window, out + "/video.png");
        me.run(vc::capture_stop, phone::Page::video);
        run_events_for(300);
        auto* video = qobject_cast<phone_window::VideoTab*>(me.window->tabs()->widget(1));
        if (video) video->open_compression_dialog();
        auto* dialog = me.window->findChild<phone_window::SendCompressionDialog*>();
        if (dialog && run_events_until([&] { return dialog->isVisible(); }, 5000)) {
            run_events_for(300);
            failures += !save(*dialog, out + "/send-compression.png");
            dialog->reject();
        } else {
            std::printf("the send compression dialog did not open\n");
            ++failures;
        }
        run_events_for(300);
        me.run(vc::camera_disconnect, phone::Page::video);
        run_events_for(300);

        // The second windowed phone listens; this one calls it.
        const QString theirs = out + "/call-answering.png";
        phone_test::PhoneProcess other(QCoreApplication::applicationFilePath().toStdString(),
                                       peer_folder.path(), nullptr,
                                       {"--answer", theirs.toStdString(), std::to_string(peer_port),
                                        std::to_string(own_port)});
        bool listening = run_events_until(
            [&] { return other.wait_for("event listening", 10ms).has_value(); }, 15000);
        me.window->tabs()->setCurrentIndex(0);
        if (listening) me.run(phone::command::connect);
        bool saved = listening && run_events_until(
                                      [&] { return other.wait_for("event saved", 10ms).has_value(); },
                                      40000);
        failures += !save(*me.window, out + "/call.png");
        if (saved) {
            me.window->tabs()->setCurrentIndex(2);
            me.send_mail("試験太郎", "お疲れさまです。\n明日の会議は10時からです。");
            run_events_for(1000);
            failures += !save(*me.window, out + "/call-mail.png");
        }
        if (saved) {
            // Side by side: the caller on the left, the phone it called on the right.
            failures += !save_side_by_side(out + "/call.png", theirs, out + "/two-phones.png");
            // Both cameras on: each video phone tab shows the other's pattern.
            other.send("video");
            me.start_video();
            const bool shown = run_events_until([&] { return me.shows_peer_pictures(); }, 15000);
            const bool other_saved = run_events_until(
                [&] { return other.wait_for("event video saved", 10ms).has_value(); }, 30000);
            run_events_for(500);
            failures += !save(*me.window, out + "/video-call.png");
            if (shown && other_saved)
                failures += !save_side_by_side(out + "/video-call.png", video_picture(theirs),
                                               out + "/video-two-phones.png");
            else {
                std::printf("the video call did not show both sides' pictures\n");
                ++failures;
            }
        } else {
            std::printf("the second phone did not take the call\n");
            ++failures;
        }
        me.window->tabs()->setCurrentIndex(7);
        run_events_for(1200);
        failures += !save(*me.window, out + "/call-statistics.png");
        me.window->tabs()->setCurrentIndex(8);
        run_events_for(300);
        failures += !save(*me.window, out + "/call-log.png");
        me.run(phone::command::disconnect);
        run_events_for(500);
        other.quit();
    }
    return failures == 0 ? 0 : 1;
}

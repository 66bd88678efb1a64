// The audio editing tab during a call, offscreen: the windowed phone calls
// a headless phone in another process and captures noise from a WAV file.
// The capture-side echo started with its lamp button reaches the peer's
// played sound at once (its autocorrelation shows a peak at the set delay),
// a restart of the capture stream switches the effect off in the tab as in
// the engine, and the recording switch set during the call writes files
// from the next capture start on.
#include "phone/core/phone.h"
#include "phone/headless/phone_process.h"
#include "phone/window/audio_edit_tab.h"
#include "phone/window/main_window.h"
#include "phone/window/qt_view.h"
#include "phone/window/tests/window_testing.h"
#include "platform/wave_file.h"
#include "tests/support/loopback.h"

#include <QLabel>
#include <QLineEdit>
#include <QTabWidget>
#include <QTest>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <random>

namespace {

using namespace std::chrono_literals;
using window_testing::run_until;

constexpr int echo_delay = 200; // sample frames at 11025 Hz
constexpr std::uint32_t rate = 11025;

// Four seconds of white noise, 16-bit mono, loud enough to hear and quiet
// enough that the echo's sum stays in range.
void write_noise(const std::string& path) {
    std::string error;
    auto writer = platform::WavWriter::create(path, platform::pcm_format(1, rate, 16), &error);
    ASSERT_TRUE(writer) << error;
    std::mt19937 random(15);
    std::uniform_int_distribution<int> sample(-8000, 8000);
    std::vector<std::uint8_t> bytes;
    for (std::uint32_t i = 0; i < 4 * rate; ++i) {
        const auto s = static_cast<std::uint16_t>(static_cast<std::int16_t>(sample(random)));
        bytes.push_back(static_cast<std::uint8_t>(s & 0xff));
        bytes.push_back(static_cast<std::uint8_t>(s >> 8));
    }
    ASSERT_TRUE(writer->append(bytes.data(), static_cast<std::uint32_t>(bytes.size())));
}

// The 16-bit samples of a WAV file as far as it is written.
std::vector<double> samples(const std::string& path) {
    std::vector<double> out;
    std::optional<platform::WavSound> sound = platform::read_wav_file(path, nullptr);
    if (!sound || sound->format.bits_per_sample != 16) return out;
    for (std::size_t i = 0; i + 1 < sound->samples.size(); i += 2)
        out.push_back(static_cast<std::int16_t>(sound->samples[i] | (sound->samples[i + 1] << 8)));
    return out;
}

// The normalised autocorrelation at `lag` of the `count` samples before `end`.
double autocorrelation(const std::vector<double>& x, std::size_t end, std::size_t count, int lag) {
    if (end > x.size() || count + static_cast<std::size_t>(lag) > end) return 0;
    double product = 0, energy = 0;
    for (std::size_t i = end - count; i < end; ++i) {
        product += x[i] * x[i - static_cast<std::size_t>(lag)];
        energy += x[i] * x[i];
    }
    return energy > 0 ? product / energy : 0;
}

class AudioEditCall : public ::testing::Test {
  protected:
    void SetUp() override {
        write_noise(here.path() + "/noise.wav");
        const std::uint16_t own = test_support::closed_port(), peer = test_support::closed_port();
        phone::Settings mine = phone_test::loopback_settings(own, peer, 440);
        mine.prgmode = 0;
        mine.sound_device = "virtual:in=" + here.path() + "/noise.wav,out=play.wav";
        mine.rececho = echo_delay;
        phone::write_settings(here.path() + "/zelko.ini", mine);
        // The peer receives 16-bit PCM mono at 11025 Hz: what this phone
        // captures reaches its playback sample for sample.
        peer_settings = phone_test::loopback_settings(peer, own, 660);
        peer_settings.channel = 0, peer_settings.bit_samp = 1, peer_settings.per_samp = 0;
        peer_settings.form = 0;

        dispatcher.set_runner([this](const phone::Command& c) { phone.run(c); });
        view.set_sources([this] { return phone.log_view_text(); },
                         [this] { return phone.mail().unread(); });
        ASSERT_TRUE(phone.start());
        window = std::make_unique<phone_window::MainWindow>(phone, view, phone.settings());
        window->show();
        other = std::make_unique<phone_test::PhoneProcess>(ZELKO_PHONE_PROGRAM, peer_folder.path(),
                                                           &peer_settings);
        ASSERT_TRUE(other->wait_for("event ready", 10s));
        other->send("listen");
        ASSERT_TRUE(other->wait_for("recv 受信待ち開始", 10s));
    }
    void TearDown() override {
        if (window) window->close();
        window.reset();
        if (other) other->quit();
        phone.shut_down();
    }
    QWidget* control(int id) { return view.control(phone::Page::audio_edit, id); }
    void click(QWidget* w) {
        ASSERT_NE(w, nullptr);
        QTest::mouseClick(w, Qt::LeftButton, {}, QPoint(w->width() / 2, w->height() / 2));
    }
    void place_call() {
        window->tabs()->setCurrentIndex(0);
        click(view.control(phone::Page::telephone, phone::command::connect));
        ASSERT_TRUE(
            run_until([&] { return recorder.status_since(0, "send ACK 0044STRTOK"); }, 20s));
        window->tabs()->setCurrentIndex(3);
    }
    // The peer's played sound, once it holds at least `seconds` more than
    // `from` samples.
    std::vector<double> peer_sound_after(std::size_t from, double seconds) {
        const std::string path = peer_folder.path() + "/play.wav";
        std::vector<double> x;
        run_until(
            [&] {
                x = samples(path);
                return x.size() >= from + static_cast<std::size_t>(seconds * rate);
            },
            20s);
        return x;
    }
    std::vector<std::string> recordings() {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(recording_folder.path()))
            names.push_back(entry.path().filename().string());
        return names;
    }

    test_support::CurrentDirectory here;
    phone_test::Folder peer_folder{"audio-edit-peer"};
    phone_test::Folder recording_folder{"audio-edit-recordings"};
    phone::Settings peer_settings;
    phone_window::QtView view;
    window_testing::RecordingView recorder{view};
    phone_window::QtDispatcher dispatcher;
    phone::Phone phone{recorder, dispatcher, here.path()};
    std::unique_ptr<phone_window::MainWindow> window;
    std::unique_ptr<phone_test::PhoneProcess> other;
};

TEST_F(AudioEditCall, CaptureEchoReachesThePeerAndRecordingStartsWithTheNextStream) {
    place_call();
    // Noise before the effect: nothing correlates at the delay.
    const std::vector<double> before = peer_sound_after(0, 3.0);
    const std::size_t at_start = before.size();
    const std::size_t window_length = rate; // one second
    const double plain = autocorrelation(before, at_start, window_length, echo_delay);
    EXPECT_LT(std::abs(plain), 0.15) << "the noise alone";

    // The capture side's echo, started with its lamp button during the call.
    QWidget* start = control(1235);
    ASSERT_TRUE(run_until([&] { return start->isEnabled(); }, 3s));
    click(start);
    ASSERT_TRUE(run_until([&] { return !start->isEnabled(); }, 3s));
    // Two seconds for what was buffered, then a second of the echo.
    const std::vector<double> after = peer_sound_after(at_start, 3.0);
    const double echoed = autocorrelation(after, after.size(), window_length, echo_delay);
    EXPECT_GT(echoed, 0.35) << "the echo at " << echo_delay << " frames";
    const double elsewhere = autocorrelation(after, after.size(), window_length, echo_delay + 37);
    EXPECT_LT(std::abs(elsewhere), 0.15) << "only at the delay";

    // The recording switch of the sent sound, set during the call: no file
    // yet, the running stream started without it.
    QWidget* record = control(1216);
    click(record);
    auto* path = qobject_cast<QLineEdit*>(control(1001));
    ASSERT_NE(path, nullptr);
    window_testing::type_into(path, QString::fromStdString(recording_folder.path() + "/sent.wav"));
    run_until([] { return false; }, 1s);
    EXPECT_TRUE(recordings().empty());

    // The peer announces its format: this phone restarts its capture. The
    // engine switches the echo off, and the tab follows with its own "停止".
    const std::size_t before_switch = recorder.status_count();
    other->send("switch");
    ASSERT_TRUE(run_until(
        [&] { return recorder.status_since(before_switch, "recv 音声形式変更要求受信"); }, 10s));
    EXPECT_TRUE(run_until([&] { return start->isEnabled(); }, 3s)) << "停止 posted on the restart";
    EXPECT_FALSE(control(1236)->isEnabled());
    EXPECT_FALSE(phone.audio_edit().effect_on(phone::EffectSide::capture));
    EXPECT_TRUE(run_until(
        [&] { return start->grab().toImage().pixelColor(3, 3) == QColor(0, 255, 0); }, 3s));

    // The restarted stream records.
    EXPECT_TRUE(run_until(
        [&] {
            for (const std::string& name : recordings())
                if (name.rfind("sent", 0) == 0 &&
                    std::filesystem::file_size(recording_folder.path() + "/" + name) > 44 + rate)
                    return true;
            return false;
        },
        10s))
        << "no recording in " << recording_folder.path();
    // And the echo is gone from what the peer hears.
    const std::size_t at_switch = samples(peer_folder.path() + "/play.wav").size();
    const std::vector<double> later = peer_sound_after(at_switch, 3.0);
    EXPECT_LT(std::abs(autocorrelation(later, later.size(), window_length, echo_delay)), 0.15);
}

} // namespace

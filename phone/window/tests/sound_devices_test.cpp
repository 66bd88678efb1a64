// The line settings page's sound devices, through PortAudio on ALSA's file
// plugin (two named outputs, each into its own file) and on the virtual
// device: the chosen output receives the test beep, the choice is kept in
// the settings, and a call whose devices do not open says so.
#include "audio/sonorel_audio.h"
#include "phone/core/phone.h"
#include "phone/headless/phone_process.h"
#include "phone/window/main_window.h"
#include "phone/window/qt_view.h"
#include "phone/window/tests/window_testing.h"
#include "tests/support/loopback.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using window_testing::run_until;

// ALSA reads ~/.asoundrc once per process, before PortAudio's first use:
// HOME points at this folder from before main.
class AlsaFolder {
  public:
    AlsaFolder() {
        std::string name = (fs::temp_directory_path() / "zelko-sound-XXXXXX").string();
        if (!::mkdtemp(name.data())) return;
        m_path = name;
        std::ofstream rc(m_path / ".asoundrc");
        rc << "pcm.!default {\n type asym\n playback.pcm \"zelko_beep_a\"\n"
              " capture.pcm \"zelko_in\"\n}\n";
        for (const char* out : {"zelko_beep_a", "zelko_beep_b"})
            rc << "pcm." << out << " {\n type file\n slave.pcm \"null\"\n file \""
               << (m_path / (std::string(out) + ".raw")).string() << "\"\n format \"raw\"\n}\n";
        rc << "pcm.zelko_in {\n type file\n slave.pcm \"null\"\n file \"/dev/null\"\n infile \"/dev/zero\"\n"
              " format \"raw\"\n}\n";
        ::setenv("HOME", m_path.c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (m_path / "config").c_str(), 1);
        ::unsetenv("ALSA_CONFIG_PATH");
        ::setenv("JACK_NO_START_SERVER", "1", 1);
    }
    ~AlsaFolder() {
        std::error_code ignored;
        fs::remove_all(m_path, ignored);
    }
    fs::path output(const char* name) const { return m_path / (std::string(name) + ".raw"); }

  private:
    fs::path m_path;
};
const AlsaFolder alsa;

// Bytes of the file that differ from silence (8-bit: 128, 16-bit: 0).
std::size_t sound_bytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::size_t n = 0;
    for (char c; in.get(c);)
        if (c != 0 && static_cast<unsigned char>(c) != 128) ++n;
    return n;
}

class SoundDevices : public ::testing::Test {
  protected:
    void start(const std::string& device, std::uint16_t peer_port = 0) {
        listen_port = test_support::closed_port();
        phone::Settings s = phone_test::loopback_settings(
            listen_port, peer_port ? peer_port : test_support::closed_port(), 440);
        s.sound_device = device;
        s.prgmode = 0;
        ASSERT_TRUE(phone::write_settings(here.path() + "/zelko.ini", s));
        dispatcher.set_runner([this](const phone::Command& c) { phone.run(c); });
        view.set_sources([this] { return phone.log_view_text(); }, [] { return false; });
        ASSERT_TRUE(phone.start());
        window = std::make_unique<phone_window::MainWindow>(phone, view, phone.settings());
        window->show();
        window->tabs()->setCurrentIndex(4);
        input = window->findChild<QComboBox*>("sound_input");
        output = window->findChild<QComboBox*>("sound_output");
        ASSERT_TRUE(input && output);
    }
    void TearDown() override {
        if (window) window->close();
        window.reset();
        phone.shut_down();
        Com_Sound_Device("virtual");
    }
    // Chooses an entry of a list as the user's pick would.
    void choose(QComboBox* box, const QString& text) {
        const int at = box->findText(text);
        ASSERT_GE(at, 0) << text.toStdString();
        box->setCurrentIndex(at);
        Q_EMIT box->activated(at);
    }
    void beep() {
        auto* test = window->findChild<QPushButton*>("sound_test");
        ASSERT_NE(test, nullptr);
        QTest::mouseClick(test, Qt::LeftButton);
    }

    test_support::CurrentDirectory here;
    phone_window::QtView view;
    phone_window::QtDispatcher dispatcher;
    phone::Phone phone{view, dispatcher, here.path()};
    std::unique_ptr<phone_window::MainWindow> window;
    QComboBox* input = nullptr;
    QComboBox* output = nullptr;
    std::uint16_t listen_port = 0;
};

TEST_F(SoundDevices, TheChosenOutputReceivesTheBeep) {
    start("");
    EXPECT_EQ(output->currentText(), QString("既定のデバイス"));
    EXPECT_GE(output->findText("仮想デバイス"), 0);
    EXPECT_GE(input->findText("仮想デバイス"), 0);
    choose(output, "zelko_beep_b");
    EXPECT_EQ(phone.settings().sound_device, "portaudio:out=zelko_beep_b");
    // The file plugin writes its file anew at each open.
    fs::remove(alsa.output("zelko_beep_a"));
    fs::remove(alsa.output("zelko_beep_b"));
    beep();
    EXPECT_TRUE(run_until([&] { return sound_bytes(alsa.output("zelko_beep_b")) > 1000; }, 5s))
        << "the beep did not reach the chosen output";
    EXPECT_EQ(sound_bytes(alsa.output("zelko_beep_a")), 0u);

    // The choice is written with the other settings and read back.
    ASSERT_TRUE(phone.write_settings_file());
    phone::Settings back;
    ASSERT_TRUE(phone::read_settings(here.path() + "/zelko.ini", back));
    EXPECT_EQ(back.sound_device, "portaudio:out=zelko_beep_b");
}

// The virtual device serves both directions: choosing it for one list
// chooses it for the other, and a PortAudio device on one side leaves it.
TEST_F(SoundDevices, VirtualDeviceServesBothDirections) {
    const std::string file = here.path() + "/beep.wav";
    start("virtual:in=tone:440,out=" + file);
    EXPECT_EQ(output->currentText(), QString("仮想デバイス"));
    EXPECT_EQ(input->currentText(), QString("仮想デバイス"));
    beep();
    EXPECT_TRUE(run_until([&] { return sound_bytes(file) > 1000; }, 5s));

    choose(output, "zelko_beep_b");
    EXPECT_EQ(input->currentText(), QString("既定のデバイス"));
    EXPECT_EQ(phone.settings().sound_device, "portaudio:out=zelko_beep_b");
    fs::remove(alsa.output("zelko_beep_b"));
    const std::size_t virtual_before = sound_bytes(file);
    beep();
    EXPECT_TRUE(run_until([&] { return sound_bytes(alsa.output("zelko_beep_b")) > 1000; }, 5s));
    EXPECT_EQ(sound_bytes(file), virtual_before);

    choose(input, "仮想デバイス");
    EXPECT_EQ(output->currentText(), QString("仮想デバイス"));
    EXPECT_EQ(phone.settings().sound_device, "virtual");
}

// Devices that do not open: the status lines tell the user instead of a
// call that stays silent.
TEST_F(SoundDevices, CallWithoutDevicesSaysSo) {
    phone_test::Folder peer_folder{"sound-peer"};
    const std::uint16_t peer_port = test_support::closed_port();
    start("portaudio:in=no_such_input,out=no_such_output", peer_port);
    phone::Settings peer = phone_test::loopback_settings(peer_port, listen_port, 660);
    phone_test::PhoneProcess other(ZELKO_PHONE_PROGRAM, peer_folder.path(), &peer);
    ASSERT_TRUE(other.wait_for("event ready", 10s));
    other.send("listen");
    ASSERT_TRUE(other.wait_for("recv 受信待ち開始", 10s));
    window->tabs()->setCurrentIndex(0);
    QWidget* connect = view.control(phone::Page::telephone, phone::command::connect);
    QTest::mouseClick(connect, Qt::LeftButton);
    EXPECT_TRUE(run_until(
        [&] {
            const std::string log = phone.log_view_text();
            return log.find("録音デバイスを開けません") != std::string::npos &&
                   log.find("再生デバイスを開けません") != std::string::npos;
        },
        15s))
        << phone.log_view_text();
    other.quit();
}

} // namespace

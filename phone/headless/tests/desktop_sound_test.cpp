// A call between two headless phones where one of them, B, uses the
// system's sound devices the way a desktop user's phone does: PortAudio's
// ALSA host, whose default device the installed ALSA configuration sends to
// a PulseAudio or PipeWire server. The server runs in user mode without
// hardware (sound_server.sh): its default source plays 660 Hz, its default
// sink is a null sink whose monitor is recorded. Phone A uses the virtual
// device (440 Hz in, its playback into play.wav). Both directions must carry
// their tone: A's 440 Hz reaches the server's sink through B, and the
// server's 660 Hz reaches A's play.wav through B.
#include "phone/headless/phone_process.h"
#include "tests/support/loopback.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <ostream>
#include <thread>

namespace {

using namespace phone_test;

constexpr int tone_a = 440, tone_server = 660;

struct SoundCase {
    const char* name;
    const char* server;       // the argument of sound_server.sh
    const char* sound_device; // B's SOUNDDEV
    // An ALSA device B must find among PortAudio's devices of both
    // directions, and the package that provides it, for the skip message.
    const char* device;
    const char* package;
};

const SoundCase sound_cases[] = {
    // The system's default device: where an empty SOUNDDEV goes.
    {"PulseAudioDefault", "pulseaudio", "", "default", "pulseaudio (its ALSA hook)"},
    {"PulseAudioNamed", "pulseaudio", "portaudio:pulse", "pulse", "libasound2-plugins"},
    // PipeWire's PulseAudio service through the same ALSA plugin.
    {"PipeWireDefault", "pipewire", "", "default", "pipewire-alsa or pulseaudio's ALSA hook"},
    {"PipeWirePulseNamed", "pipewire", "portaudio:pulse", "pulse", "libasound2-plugins"},
    // PipeWire's own ALSA plugin; Debian's pipewire-alsa conflicts with the
    // pulseaudio package, so a machine has one of the two.
    {"PipeWireNative", "pipewire", "portaudio:pipewire", "pipewire", "pipewire-alsa"},
};

// Failures name the case, not its bytes.
void PrintTo(const SoundCase& c, std::ostream* out) {
    *out << c.name;
}

// A throw-away session for the server and both phones: HOME, the runtime
// folder and the configuration folder, so that neither a user's own
// .asoundrc nor a running desktop server takes part.
void enter_session(const std::string& root) {
    ::setenv("HOME", (root + "/home").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (root + "/run").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), 1);
    ::setenv("PULSE_CLIENTCONFIG", (root + "/client.conf").c_str(), 1);
    for (const char* name : {"PULSE_SERVER", "PIPEWIRE_REMOTE", "ALSA_CONFIG_PATH",
                             "DBUS_SESSION_BUS_ADDRESS"})
        ::unsetenv(name);
}

class DesktopSound : public ::testing::TestWithParam<SoundCase> {
  protected:
    void SetUp() override {
        for (const char* sub : {"/server", "/a", "/b"})
            std::filesystem::create_directory(root.path() + sub);
        enter_session(root.path());
    }
    void TearDown() override {
        if (!HasFailure()) return;
        // The folders, what each program printed and the server's logs stay.
        root.keep();
        for (auto [program, name] : {std::pair{server.get(), "server"}, std::pair{a.get(), "a"},
                                     std::pair{b.get(), "b"}}) {
            if (!program) continue;
            std::ofstream out(root.path() + "/" + name + "/output.txt");
            for (const std::string& line : program->texts())
                out << line << "\n";
        }
        std::printf("kept %s\n", root.path().c_str());
    }

    // Starts the server: "ready", or the line that tells why not ("missing
    // PROGRAM", "error ...", or nothing when it ended or hung).
    std::string start_server() {
        server = std::make_unique<PhoneProcess>(ZELKO_SOUND_SERVER, root.path() + "/server",
                                                nullptr, std::vector<std::string>{GetParam().server});
        for (auto until = Clock::now() + 20s; Clock::now() < until;) {
            if (server->wait_for("ready", 100ms)) return "ready";
            for (const char* prefix : {"missing ", "error "})
                if (auto at = server->wait_for_prefix(prefix, 0ms)) return server->line(*at).text;
            if (server->output_ended()) break;
        }
        return {};
    }

    // PortAudio's device names of one direction as B lists them.
    std::vector<std::string> devices_of_b(const std::string& direction) {
        const std::size_t from = b->count();
        b->send("devices");
        std::vector<std::string> names;
        const auto end = b->wait_for("event device end", 20s, from);
        EXPECT_TRUE(end) << "no device list";
        if (!end) return names;
        const std::string prefix = "event device " + direction + " ";
        for (std::size_t i = from; i < *end; ++i) {
            const std::string text = b->line(i).text;
            if (!text.starts_with(prefix)) continue;
            const std::size_t blank = text.find(' ', prefix.size());
            if (blank != std::string::npos) names.push_back(text.substr(blank + 1));
        }
        return names;
    }

    Folder root{"desktop-sound"};
    std::unique_ptr<PhoneProcess> server, a, b;
};

bool holds(const std::vector<std::string>& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

std::string joined(const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& n : names)
        text += (text.empty() ? "" : ", ") + n;
    return text;
}

TEST_P(DesktopSound, BothDirectionsCarryTheirTone) {
    const SoundCase& c = GetParam();
    const std::string started = start_server();
    if (started.starts_with("missing "))
        GTEST_SKIP() << "the sound server's programs are not installed (" << started
                     << "); scripts/packages.sh installs them";
    ASSERT_EQ(started, "ready") << "the sound server did not start";
    // The PipeWire cases must not be served by a PulseAudio that happened
    // to be there.
    const std::optional<std::size_t> named = server->wait_for_prefix("server ", 1s);
    ASSERT_TRUE(named) << "the sound server did not name itself";
    const std::string server_line = server->line(*named).text;
    if (std::string(c.server) == "pipewire")
        EXPECT_NE(server_line.find("PipeWire"), std::string::npos) << server_line;
    else
        EXPECT_EQ(server_line, "server pulseaudio");

    const std::uint16_t port_a = test_support::closed_port();
    phone::Settings sa = loopback_settings(port_a, 6001, tone_a);
    phone::Settings sb = loopback_settings(test_support::closed_port(), port_a, tone_a);
    sb.sound_device = c.sound_device;
    // The server's tone is a held note, which the echo canceller's noise
    // suppression learns as noise: B sends what its device gives, as a user
    // sending music would.
    sb.echo_cancel = 0;
    a = std::make_unique<PhoneProcess>(ZELKO_PHONE_PROGRAM, root.path() + "/a", &sa);
    b = std::make_unique<PhoneProcess>(ZELKO_PHONE_PROGRAM, root.path() + "/b", &sb);
    ASSERT_TRUE(a->wait_for("event ready", 10s));
    ASSERT_TRUE(b->wait_for("event ready", 10s));

    // What B's user would see as the devices to choose from.
    const std::vector<std::string> inputs = devices_of_b("in"), outputs = devices_of_b("out");
    if (!holds(inputs, c.device) && !holds(outputs, c.device) &&
        std::string(c.device) != "default")
        GTEST_SKIP() << "ALSA has no \"" << c.device << "\" device; " << c.package
                     << " provides it. Devices: " << joined(outputs);
    for (const auto* names : {&inputs, &outputs}) {
        EXPECT_TRUE(holds(*names, c.device)) << joined(*names);
        // PortAudio's own default, the device an empty SOUNDDEV opens, is
        // ALSA's default.
        ASSERT_FALSE(names->empty());
        EXPECT_EQ(names->front(), "default") << joined(*names);
    }

    a->send("listen");
    ASSERT_TRUE(a->wait_for("recv 受信待ち開始"));
    b->send("connect");
    // Both sides asked the other to send and were answered: sound flows
    // both ways (A answers on its own after its third ring cycle).
    ASSERT_TRUE(a->wait_for("recv 接続 ACK STRT OK 受信", 30s));
    ASSERT_TRUE(b->wait_for("send ACK 0044STRTOK", 10s));
    std::this_thread::sleep_for(1s);
    server->send("record " + root.path() + "/server/speaker.wav");
    ASSERT_TRUE(server->wait_for("recording", 5s));
    std::this_thread::sleep_for(4s);
    server->send("stop-record");
    ASSERT_TRUE(server->wait_for("recorded", 10s));
    b->send("disconnect");
    EXPECT_TRUE(b->wait_for("recv 切断開始", 10s));
    EXPECT_EQ(a->quit(), 0);
    EXPECT_EQ(b->quit(), 0);
    server->quit();

    const std::optional<double> at_speaker = main_frequency(root.path() + "/server/speaker.wav");
    ASSERT_TRUE(at_speaker) << "no sound reached the server's sink";
    EXPECT_NEAR(*at_speaker, tone_a, tone_a * 0.03);
    const std::optional<double> at_a = main_frequency(root.path() + "/a/play.wav");
    ASSERT_TRUE(at_a) << "A played no sound";
    EXPECT_NEAR(*at_a, tone_server, tone_server * 0.03);
}

INSTANTIATE_TEST_SUITE_P(Servers, DesktopSound, ::testing::ValuesIn(sound_cases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace

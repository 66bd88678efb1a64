// The device setting's texts: PortAudio names of each direction survive a
// settings file that keeps one word, the virtual device's room and silent
// input read as written, and texts that are not understood are refused.
#include "platform/wave_setting.h"

#include <gtest/gtest.h>

namespace {

using namespace platform;

TEST(PortAudioSetting, NamesOfEachDirectionComeBackWhole) {
    // The expected text is spelled out as well as read back, so an escaping change that undoes
    // itself on parsing still fails here.
    struct Case {
        std::string input, output, text;
    };
    // Blank, comma and percent sign are escaped as %20, %2C and %25, while colons and brackets
    // stay. So "50%" is written "50%25", and the comma in "(hw:0,0)" cannot be taken for the one
    // that separates in= from out=.
    const Case cases[] = {
        {"", "", "portaudio"},
        {"", "zelko_beep_b", "portaudio:out=zelko_beep_b"},
        {"pulse", "", "portaudio:in=pulse"},
        {"HDA Intel PCH: ALC892 Analog (hw:0,0)", "50%",
         "portaudio:in=HDA%20Intel%20PCH:%20ALC892%20Analog%20(hw:0%2C0),out=50%25"},
    };
    for (const Case& c : cases) {
        const std::string text = portaudio_setting(c.input, c.output);
        EXPECT_EQ(text, c.text);
        EXPECT_EQ(text.find(' '), std::string::npos);
        const WaveSetting parts = split_wave_setting(text);
        EXPECT_EQ(parts.backend, "portaudio");
        // Two empty names give plain "portaudio" with no options, so that row has nothing to parse
        // back.
        if (!parts.options) continue;
        const std::optional<PortAudioSetup> setup = parse_portaudio_setup(*parts.options);
        // ASSERT leaves the test here, because the lines below dereference the optional.
        ASSERT_TRUE(setup) << text;
        EXPECT_EQ(setup->input, c.input);
        EXPECT_EQ(setup->output, c.output);
    }
}

TEST(PortAudioSetting, OneNameForBothAndRefusals) {
    // A bare name without in= or out= sets both directions.
    const std::optional<PortAudioSetup> both = parse_portaudio_setup("USB Audio");
    ASSERT_TRUE(both);
    EXPECT_EQ(both->input, "USB Audio");
    EXPECT_EQ(both->output, "USB Audio");
    // In order: empty text, a repeated key, a bare name after a keyed one, an escape cut short,
    // one that is not hexadecimal, one for a zero byte, and a trailing comma.
    for (const char* bad : {"", "in=a,in=b", "out=a,x", "in=%4", "in=%zz", "in=%00", "out=a,"})
        EXPECT_FALSE(parse_portaudio_setup(bad)) << bad;
}

TEST(VirtualRoomSetting, DelayGainAndTailReadAsWrittenOrAreRefused) {
    struct Case {
        const char* text;
        std::optional<VirtualRoom> room; // nothing: refused
    };
    // The accepted rows touch both ends of each range: delay 0 to 1000 ms, gain 0 down to -60 dB,
    // tail up to 1000 ms. A left-out tail reads as 0, yet a written "0ms" tail is refused.
    const Case cases[] = {
        {"120ms:-6dB", VirtualRoom{120, -6, 0}},
        {"120ms:-6dB:80ms", VirtualRoom{120, -6, 80}},
        {"0ms:0dB", VirtualRoom{0, 0, 0}},
        {"1000ms:-60dB:1000ms", VirtualRoom{1000, -60, 1000}},
        {"12.5ms:-3.5dB", VirtualRoom{12.5, -3.5, 0}},
        {"", std::nullopt},
        {"120ms", std::nullopt},
        {"120:-6dB", std::nullopt},
        {"120ms:-6", std::nullopt},
        {"120ms:-6db", std::nullopt},
        {"ms:-6dB", std::nullopt},
        {"-1ms:-6dB", std::nullopt},
        {"1001ms:-6dB", std::nullopt},
        {"120ms:6dB", std::nullopt},
        {"120ms:+6dB", std::nullopt},
        {"120ms:-61dB", std::nullopt},
        {"120ms:nandB", std::nullopt},
        {"infms:-6dB", std::nullopt},
        {"120ms:-6dB:0ms", std::nullopt},
        {"120ms:-6dB:1001ms", std::nullopt},
        {"120ms:-6dB:80", std::nullopt},
        {"120ms:-6dB:80ms:", std::nullopt},
        {"120ms:-6dB:80ms:10ms", std::nullopt},
        {" 120ms:-6dB", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Optionals compare equal when both are empty or both hold equal rooms, so one check
        // covers refusals too.
        EXPECT_EQ(parse_virtual_room(c.text), c.room);
    }
}

TEST(VirtualRoomSetting, RoomAndSilentInputAmongTheOtherOptions) {
    struct Case {
        const char* options;
        bool ok;
        bool silent_in;
        // Here nothing means no room was given; refusal is told by ok.
        std::optional<VirtualRoom> room;
        const char* in_file;
    };
    // Keys may come in any order, but a repeated key refuses the whole text, even when each value
    // alone is valid.
    const Case cases[] = {
        {"in=tone:440,out=play.wav,room=120ms:-6dB", true, false, VirtualRoom{120, -6, 0}, ""},
        {"room=50ms:-20dB:40ms,in=none", true, true, VirtualRoom{50, -20, 40}, ""},
        {"in=none", true, true, std::nullopt, ""},
        {"out=none,room=0ms:-1dB,in=talk.wav", true, false, VirtualRoom{0, -1, 0}, "talk.wav"},
        {"in=none,in=tone:440", false, false, std::nullopt, ""},
        {"room=120ms:-6dB,room=10ms:-6dB", false, false, std::nullopt, ""},
        {"room=", false, false, std::nullopt, ""},
        {"room=120ms:-6dB,", false, false, std::nullopt, ""},
        {"out=none,room=120ms", false, false, std::nullopt, ""},
        {"in=nothing", false, false, std::nullopt, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        const std::optional<VirtualSetup> setup = parse_virtual_setup(c.options);
        ASSERT_EQ(setup.has_value(), c.ok);
        // The remaining columns of a refused row are only fillers and are not compared.
        if (!setup) continue;
        EXPECT_EQ(setup->silent_in, c.silent_in);
        EXPECT_EQ(setup->room, c.room);
        // Only a file name lands here: "in=talk.wav" gives "talk.wav", while a tone or none leaves
        // it empty.
        EXPECT_EQ(setup->in_file, c.in_file);
    }
}

} // namespace

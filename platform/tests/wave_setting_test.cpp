// The PortAudio device setting's text: names of each direction survive a
// settings file that keeps one word, and texts that are not understood are
// refused.
#include "platform/wave_setting.h"

#include <gtest/gtest.h>

namespace {

using namespace platform;

TEST(PortAudioSetting, NamesOfEachDirectionComeBackWhole) {
    struct Case {
        std::string input, output, text;
    };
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
        if (!parts.options) continue;
        const std::optional<PortAudioSetup> setup = parse_portaudio_setup(*parts.options);
        ASSERT_TRUE(setup) << text;
        EXPECT_EQ(setup->input, c.input);
        EXPECT_EQ(setup->output, c.output);
    }
}

TEST(PortAudioSetting, OneNameForBothAndRefusals) {
    const std::optional<PortAudioSetup> both = parse_portaudio_setup("USB Audio");
    ASSERT_TRUE(both);
    EXPECT_EQ(both->input, "USB Audio");
    EXPECT_EQ(both->output, "USB Audio");
    for (const char* bad : {"", "in=a,in=b", "out=a,x", "in=%4", "in=%zz", "in=%00", "out=a,"})
        EXPECT_FALSE(parse_portaudio_setup(bad)) << bad;
}

} // namespace

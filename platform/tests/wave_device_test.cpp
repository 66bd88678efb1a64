// The wave device layer without sound hardware: setting texts, the volume
// word, WAV files and format conversion, and the virtual device's capture,
// playback, pacing and stop paths.
#include "platform/pcm_convert.h"
#include "platform/tests/wave_test_buffers.h"
#include "platform/wave_backends.h"
#include "platform/wave_device.h"
#include "platform/wave_file.h"
#include "platform/wave_setting.h"
#include "tests/support/loopback.h"

#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <numbers>
#include <poll.h>
#include <random>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace std::chrono_literals;
using namespace platform;
using namespace wave_test;

namespace {

using Samples = std::vector<int>;

// 16-bit samples are signed little-endian, 8-bit ones unsigned.
Bytes encode(const Samples& samples, int bits) {
    // In 16-bit form the low byte goes first, and masking works for negative values too: -2 is
    // 0xFFFE in two's complement and becomes FE FF.
    Bytes out;
    for (int s : samples) {
        if (bits == 8) {
            // The cast keeps only the low eight bits, so 8-bit cases must state their samples as 0
            // to 255, with 128 as silence.
            out.push_back(static_cast<std::uint8_t>(s));
        } else {
            out.push_back(static_cast<std::uint8_t>(s & 0xFF));
            out.push_back(static_cast<std::uint8_t>((s >> 8) & 0xFF));
        }
    }
    return out;
}

// The inverse of encode. 8-bit bytes widen to int as they are; 16-bit pairs go through int16_t, so
// that FE FF comes back as -2 and not as 65534.
Samples decode(const Bytes& bytes, int bits) {
    Samples out;
    if (bits == 8) return Samples(bytes.begin(), bytes.end());
    // Testing i + 1 leaves out a lone last byte instead of reading past the end.
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
        out.push_back(static_cast<std::int16_t>(bytes[i] | bytes[i + 1] << 8));
    return out;
}

// Appends the low `size` bytes of value, least significant first: 8000 is 0x1F40, so with size 4
// it adds 40 1F 00 00. Higher bytes are dropped.
void put_le(Bytes& b, std::uint32_t value, int size) {
    for (int i = 0; i < size; ++i)
        b.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// Reads exactly four characters without looking for a terminator, so a shorter name needs its
// padding space, as in "fmt ".
void put_tag(Bytes& b, const char* tag) {
    for (int i = 0; i < 4; ++i)
        b.push_back(static_cast<std::uint8_t>(tag[i]));
}

// Builds tag, size, body and pad byte. The size is a separate argument so that a case can claim
// more data than it holds; the padding goes by the real body.
Bytes chunk(const char* tag, const Bytes& body, std::uint32_t claimed_size) {
    Bytes b;
    put_tag(b, tag);
    put_le(b, claimed_size, 4);
    b.insert(b.end(), body.begin(), body.end());
    // RIFF chunks start at even offsets. The pad byte is not counted in the size field: a body of
    // 3 bytes is stored with size 3 and takes up 4.
    if (body.size() % 2 == 1) b.push_back(0);
    return b;
}

// The honest form, where the size field tells the body's true length.
Bytes chunk(const char* tag, const Bytes& body) {
    return chunk(tag, body, static_cast<std::uint32_t>(body.size()));
}

// The 16-byte PCM format body. Nothing is checked or derived except the byte rate, so that cases
// can combine fields that contradict each other. Note that the block size comes before the bits in
// the file, but after them in the arguments.
Bytes fmt_body(int tag, int channels, std::uint32_t rate, int bits, int block_align) {
    Bytes b;
    put_le(b, tag, 2);
    put_le(b, channels, 2);
    put_le(b, rate, 4);
    put_le(b, rate * block_align, 4);
    put_le(b, block_align, 2);
    put_le(b, bits, 2);
    return b;
}

// A consistent PCM body: tag 1 is PCM, and the block size follows from the rest, so 2 channels of
// 16 bits give 2 * 16 / 8 = 4 bytes a frame.
Bytes fmt_body(int channels, std::uint32_t rate, int bits) {
    return fmt_body(1, channels, rate, bits, channels * bits / 8);
}

// Joins finished chunks behind the RIFF header. The body is collected first because its length has
// to be written in front of it; that length includes the "WAVE" tag but not the 8 bytes of "RIFF"
// and the size itself.
Bytes riff(const std::vector<Bytes>& chunks) {
    Bytes body;
    put_tag(body, "WAVE");
    for (const Bytes& c : chunks)
        body.insert(body.end(), c.begin(), c.end());
    Bytes b;
    put_tag(b, "RIFF");
    put_le(b, static_cast<std::uint32_t>(body.size()), 4);
    b.insert(b.end(), body.begin(), body.end());
    return b;
}

// A WAV file built byte by byte, independent of the writer under test.
Bytes wav_file(int channels, std::uint32_t rate, int bits, const Bytes& data) {
    return riff({chunk("fmt ", fmt_body(channels, rate, bits)), chunk("data", data)});
}

// The stream's destructor flushes and closes the file before this returns, so a caller can open it
// at once. Binary mode keeps bytes that look like line ends unchanged.
void write_file(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

// A file that cannot be opened reads as empty, which then fails the caller's size check or parse.
Bytes read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Selects the backend for the whole process, then opens its device 0. A refused setting gives
// nullptr without a message, a failed open gives nullptr with the error reported, so callers
// assert on the result. The tests declare the event and the buffers before the stream, which makes
// the stream go first when they are destroyed.
std::unique_ptr<WaveStream> open_virtual(const std::string& setting, WaveDirection direction,
                                         const WaveFormat& format, Event* done) {
    if (!select_wave_devices(setting)) return nullptr;
    std::string error;
    auto stream = wave_backend().open(direction, 0, format, done, &error);
    EXPECT_TRUE(stream) << error;
    return stream;
}

// ---- setting texts --------------------------------------------------------

struct SettingCase {
    const char* text;
    const char* backend; // nullptr: the text is refused
};

// The accepted rows show that options may come in either order and that a file's extension may be
// in capitals, while the backend name may not. The refused ones include a colon with nothing after
// it, a trailing comma, a key given twice, an unknown key and tones of zero, below zero or too
// high.
const SettingCase setting_cases[] = {
    {"", "portaudio"},
    {"portaudio", "portaudio"},
    {"portaudio:USB Audio", "portaudio"},
    {"virtual", "virtual"},
    {"virtual:in=tone:1000", "virtual"},
    {"virtual:in=tone:261.5", "virtual"},
    {"virtual:in=talk.wav", "virtual"},
    {"virtual:in=/tmp/Talk.WAV", "virtual"},
    {"virtual:out=none", "virtual"},
    {"virtual:out=rec.wav", "virtual"},
    {"virtual:in=tone:440,out=none", "virtual"},
    {"virtual:out=rec.wav,in=tone:440", "virtual"},
    {"pulse", nullptr},
    {"Virtual", nullptr},
    {" virtual", nullptr},
    {"portaudio:", nullptr},
    {"virtual:", nullptr},
    {"virtual:in=", nullptr},
    {"virtual:in=tone:", nullptr},
    {"virtual:in=tone:abc", nullptr},
    {"virtual:in=tone:440x", nullptr},
    {"virtual:in=tone:0", nullptr},
    {"virtual:in=tone:-5", nullptr},
    {"virtual:in=tone:25000", nullptr},
    {"virtual:in=talk.mp3", nullptr},
    {"virtual:in=.wav", nullptr},
    {"virtual:out=rec.txt", nullptr},
    {"virtual:out=", nullptr},
    {"virtual:mic=tone:440", nullptr},
    {"virtual:in=tone:440,", nullptr},
    {"virtual:in=tone:440,in=tone:500", nullptr},
    {"virtual:out=none,out=rec.wav", nullptr},
};

TEST(WaveSelection, SettingTextsChooseTheBackendOrChangeNothing) {
    for (const SettingCase& c : setting_cases) {
        SCOPED_TRACE(std::string("setting \"") + c.text + "\"");
        // Start from the other backend, so that a change shows in the name.
        const bool to_virtual = c.backend && std::string(c.backend) == "virtual";
        ASSERT_TRUE(select_wave_devices(to_virtual ? "portaudio" : "virtual:in=tone:100"));
        WaveBackend* before = &wave_backend();
        // Copied into a string, so the later comparison is of the text and not of pointers.
        const std::string before_name = before->name();
        EXPECT_EQ(select_wave_devices(c.text), c.backend != nullptr);
        if (c.backend) {
            EXPECT_NE(&wave_backend(), before);
            EXPECT_STREQ(wave_backend().name(), c.backend);
        } else {
            // A refused text must leave the very same backend object selected, not merely one of
            // the same name.
            EXPECT_EQ(&wave_backend(), before);
            EXPECT_EQ(wave_backend().name(), before_name);
        }
    }
}

// What the virtual device's options give, zero bytes included: a name is a
// C path when the file is opened, so "a\0b.wav" would open "a".
TEST(WaveSelection, VirtualOptionsGiveTheirValues) {
    using namespace std::string_view_literals;
    // The options are string_views made with the sv suffix, which counts embedded zero bytes. As
    // plain C strings, "in=tone:440\0" would end before its zero byte and look like a valid text.
    const struct {
        std::string_view options;
        bool ok;
        double tone_hz;
        const char* in_file;
        const char* out_file;
    } cases[] = {
        {"in=tone:261.5,out=rec.wav"sv, true, 261.5, "", "rec.wav"},
        {"out=none,in=Talk.WAV"sv, true, default_tone_hz, "Talk.WAV", ""},
        {"in=tone:20000"sv, true, 20000, "", ""},
        {"in=tone:20000.001"sv, false, 0, "", ""},
        {"in=tone:inf"sv, false, 0, "", ""},
        {"in=tone:nan"sv, false, 0, "", ""},
        {"in=a\0b.wav"sv, false, 0, "", ""},
        {"out=rec\0.wav"sv, false, 0, "", ""},
        {"in=tone:440\0"sv, false, 0, "", ""},
        {"\0in=tone:440"sv, false, 0, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.options));
        const std::optional<VirtualSetup> setup = parse_virtual_setup(c.options);
        // Fatal, because the lines below read the setup's values.
        ASSERT_EQ(setup.has_value(), c.ok);
        if (!setup) continue;
        // An exact comparison is possible: 261.5 and 20000 have exact binary forms, and a row
        // without a tone expects the same default constant.
        EXPECT_EQ(setup->tone_hz, c.tone_hz);
        EXPECT_EQ(setup->in_file, c.in_file);
        EXPECT_EQ(setup->out_file, c.out_file);
    }
    // The options never reach the backend's table when the name has a zero byte.
    EXPECT_FALSE(select_wave_devices(std::string("virtual\0:in=tone:440", 20)));
}

TEST(WaveSelection, VirtualBackendHasOneDevicePerDirection) {
    ASSERT_TRUE(select_wave_devices("virtual"));
    for (WaveDirection d : {WaveDirection::input, WaveDirection::output}) {
        const auto devices = wave_backend().devices(d);
        // Fatal, since the next lines index the first entry.
        ASSERT_EQ(devices.size(), 1u);
        EXPECT_EQ(devices[0].name, "ZELKO virtual");
        // The same limit makes an open with three channels fail in
        // OpenRefusesBadFormatsAndDevices.
        EXPECT_EQ(devices[0].max_channels, 2);
    }
}

// ---- volume word ----------------------------------------------------------

struct VolumeCase {
    const char* name;
    int bits;
    std::uint16_t channels;
    // The low 16 bits are the left channel's level and the high 16 bits the right one's:
    // 0x0000FFFF is left only.
    std::uint32_t word;
    Samples in;
    Samples out;
};

// Levels are fractions of 0xFF00, and 0xFFFF must also give samples back unchanged: scaling 32767
// by 0xFFFF / 0xFF00 would give 32895, which no longer fits. 8-bit samples are scaled by their
// distance from 128, so silence is 128 and not 0. Mono uses the left half alone: with 0xFFFF8000
// the sample 0 lies 128 below the middle, 128 * 0.50196 = 64.25, and comes out as 64.
const VolumeCase volume_cases[] = {
    {"16-bit full", 16, 2, 0xFFFFFFFF, {1000, -1000, 32767, -32768}, {1000, -1000, 32767, -32768}},
    {"16-bit 0xFF00 is full", 16, 2, 0xFF00FF00, {1000, -1000}, {1000, -1000}},
    {"16-bit silent", 16, 2, 0x00000000, {1000, -1000, 32767, -32768}, {0, 0, 0, 0}},
    // 1000 * 0x8000 / 0xFF00 = 501.96; 32767 gives 16447.75, -32768 gives -16448.25.
    {"16-bit half", 16, 2, 0x80008000, {1000, -1000, 32767, -32768}, {502, -502, 16448, -16448}},
    // 0x7F80 is exactly half of 0xFF00: halves round away from zero.
    {"16-bit rounding", 16, 2, 0x7F807F80, {1, -1, 3, -3}, {1, -1, 2, -2}},
    {"16-bit left only", 16, 2, 0x0000FFFF, {1000, 1000, -7, -7}, {1000, 0, -7, 0}},
    {"16-bit right only", 16, 2, 0xFFFF0000, {1000, 1000, -7, -7}, {0, 1000, 0, -7}},
    {"16-bit halves differ", 16, 2, 0x8000FF00, {2000, 2000}, {2000, 1004}},
    {"16-bit mono follows left", 16, 1, 0xFFFF0000, {1000, -1000}, {0, 0}},
    {"16-bit mono ignores right", 16, 1, 0x0000FFFF, {1000, -1000}, {1000, -1000}},
    {"8-bit full", 8, 2, 0xFFFFFFFF, {200, 50, 255, 0}, {200, 50, 255, 0}},
    {"8-bit 0xFF00 is full", 8, 2, 0xFF00FF00, {200, 50}, {200, 50}},
    {"8-bit silent", 8, 2, 0x00000000, {200, 50, 255, 0}, {128, 128, 128, 128}},
    // Around 128: 72 * 0.50196 = 36.14, -78 * 0.50196 = -39.15.
    {"8-bit half", 8, 2, 0x80008000, {200, 50, 128, 128}, {164, 89, 128, 128}},
    {"8-bit left only", 8, 2, 0x0000FFFF, {200, 50}, {200, 128}},
    {"8-bit right only", 8, 2, 0xFFFF0000, {200, 50}, {128, 50}},
    {"8-bit mono follows left", 8, 1, 0xFFFF8000, {200, 0}, {164, 64}},
};

TEST(WaveVolume, WordScalesEachChannelByItsHalf) {
    for (const VolumeCase& c : volume_cases) {
        SCOPED_TRACE(c.name);
        // The volume is applied in place, so each case works on freshly encoded bytes and leaves
        // the table as it is.
        Bytes pcm = encode(c.in, c.bits);
        const WaveFormat format = pcm_format(c.channels, 8000, static_cast<std::uint16_t>(c.bits));
        apply_output_volume(pcm.data(), static_cast<std::uint32_t>(pcm.size()), format, c.word);
        EXPECT_EQ(decode(pcm, c.bits), c.out);
    }
}

TEST(WaveVolume, SetAndReadBack) {
    // The volume word is shared by the whole process, so the old value is put back for the tests
    // that follow. The check in between is not fatal, so the last line runs even when it fails.
    const std::uint32_t previous = output_volume();
    set_output_volume(0x12345678);
    EXPECT_EQ(output_volume(), 0x12345678u);
    set_output_volume(previous);
}

// ---- WAV files and conversion ---------------------------------------------

struct BadWavCase {
    const char* name;
    Bytes bytes;
};

// Every case that has a data chunk of eight 0x80 bytes gets a sound one, so the refusal has to
// come from what the case's name says. The wrong block size, for example, is 2 where two channels
// of 16 bits need 4, and "no whole frame" has 3 bytes of data for 4-byte frames.
std::vector<BadWavCase> bad_wav_cases() {
    const Bytes data = chunk("data", Bytes(8, 0x80));
    return {
        {"empty", {}},
        {"too short", {'R', 'I', 'F', 'F'}},
        {"not RIFF",
         [] {
             Bytes b = wav_file(1, 8000, 8, Bytes(8, 0x80));
             // Byte 0 is the R of "RIFF"; the rest of the file stays valid.
             b[0] = 'X';
             return b;
         }()},
        {"not WAVE",
         [] {
             Bytes b = wav_file(1, 8000, 8, Bytes(8, 0x80));
             // Byte 8 is the W of "WAVE", after the 4-byte tag and the 4-byte size.
             b[8] = 'A';
             return b;
         }()},
        {"no fmt chunk", riff({data})},
        {"no data chunk", riff({chunk("fmt ", fmt_body(1, 8000, 8))})},
        {"short fmt", riff({chunk("fmt ", Bytes(10, 0)), data})},
        {"float samples", riff({chunk("fmt ", fmt_body(3, 1, 8000, 32, 4)), data})},
        {"24-bit", riff({chunk("fmt ", fmt_body(1, 1, 8000, 24, 3)), data})},
        {"three channels", riff({chunk("fmt ", fmt_body(1, 3, 8000, 8, 3)), data})},
        {"block size wrong", riff({chunk("fmt ", fmt_body(1, 2, 8000, 16, 2)), data})},
        {"rate zero", riff({chunk("fmt ", fmt_body(1, 1, 0, 8, 1)), data})},
        {"no whole frame", riff({chunk("fmt ", fmt_body(2, 8000, 16)), chunk("data", Bytes(3))})},
    };
}

TEST(WavFile, MalformedFilesAreRefusedWithAReason) {
    for (const BadWavCase& c : bad_wav_cases()) {
        SCOPED_TRACE(c.name);
        // A new string for each case, so that a message left by the one before cannot satisfy the
        // check below.
        std::string error;
        EXPECT_FALSE(parse_wav(c.bytes, &error));
        EXPECT_FALSE(error.empty());
    }
}

TEST(WavFile, ReadsAroundOtherChunksAndShortData) {
    // Five samples are 10 bytes. Read as stereo that is two frames of 4 bytes and half a frame, so
    // the last sample, 300, is dropped in the stereo case.
    const Bytes samples = encode({100, -100, 200, -200, 300}, 16);
    // The three-byte LIST chunk checks the pad byte: a reader that skipped only 3 bytes would look
    // for the next tag one byte too early. In the cut-short case the header claims 1000 bytes and
    // only 10 follow.
    struct Case {
        const char* name;
        Bytes bytes;
        Samples expected;
    } cases[] = {
        {"plain", wav_file(1, 22050, 16, samples), {100, -100, 200, -200, 300}},
        // An odd-sized chunk before fmt is followed by a pad byte.
        {"odd chunk first",
         riff({chunk("LIST", Bytes{1, 2, 3}), chunk("fmt ", fmt_body(1, 22050, 16)),
               chunk("data", samples)}),
         {100, -100, 200, -200, 300}},
        {"stereo drops a partial frame",
         riff({chunk("fmt ", fmt_body(2, 22050, 16)), chunk("data", samples)}),
         {100, -100, 200, -200}},
        // A writer that died before fixing the sizes: the frames that are there.
        {"data cut short",
         riff({chunk("fmt ", fmt_body(1, 22050, 16)), chunk("data", samples, 1000)}),
         {100, -100, 200, -200, 300}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string error;
        const auto sound = parse_wav(c.bytes, &error);
        ASSERT_TRUE(sound) << error;
        EXPECT_EQ(sound->format.samples_per_second, 22050u);
        EXPECT_EQ(decode(sound->samples, 16), c.expected);
    }
}

TEST(WavFile, HeaderReadsBackAsItsFormat) {
    const WaveFormat format = pcm_format(2, 44100, 16);
    // The 8 is the number of sample bytes that will follow, and has to match the four 16-bit
    // samples appended below.
    const auto header = wav_header(format, 8);
    Bytes file(header.begin(), header.end());
    const Bytes samples = encode({1, 2, 3, 4}, 16);
    file.insert(file.end(), samples.begin(), samples.end());
    std::string error;
    const auto sound = parse_wav(file, &error);
    ASSERT_TRUE(sound) << error;
    EXPECT_EQ(sound->format.channels, 2);
    EXPECT_EQ(sound->format.samples_per_second, 44100u);
    // 44100 frames a second of 2 * 2 bytes each.
    EXPECT_EQ(sound->format.average_bytes_per_second, 176400u);
    EXPECT_EQ(sound->samples, samples);
}

struct ConvertCase {
    const char* name;
    WaveFormat from;
    Samples in;
    WaveFormat to;
    Samples out;
};

// The rates are small so that each output can be worked out by hand. At two thirds rate the read
// position moves 1.5 frames at a time: 0 gives 0, and 1.5 lies halfway between 300 and 600, so
// 450. At a quarter rate frames 0 and 4 are picked, not averaged. Stereo to mono takes the mean,
// (100 + 300) / 2 = 200. Between 8 and 16 bits the step is 256 around 128: 2560 / 256 + 128 = 138,
// and (200 - 128) * 256 = 18432.
const ConvertCase convert_cases[] = {
    // The loop's last frame leads into its first: 1000 -> 0 gives 500.
    {"double rate",
     pcm_format(1, 1000, 16),
     {0, 1000},
     pcm_format(1, 2000, 16),
     {0, 500, 1000, 500}},
    {"quarter rate",
     pcm_format(1, 4000, 16),
     {0, 1, 2, 3, 4, 5, 6, 7},
     pcm_format(1, 1000, 16),
     {0, 4}},
    {"two thirds rate", pcm_format(1, 3000, 16), {0, 300, 600}, pcm_format(1, 2000, 16), {0, 450}},
    {"stereo to mono",
     pcm_format(2, 8000, 16),
     {100, 300, -50, -150},
     pcm_format(1, 8000, 16),
     {200, -100}},
    {"mono to stereo",
     pcm_format(1, 8000, 16),
     {500, -7},
     pcm_format(2, 8000, 16),
     {500, 500, -7, -7}},
    {"16 to 8 bits",
     pcm_format(1, 8000, 16),
     {2560, -2560, 32767, -32768, 0},
     pcm_format(1, 8000, 8),
     {138, 118, 255, 0, 128}},
    {"8 to 16 bits",
     pcm_format(1, 8000, 8),
     {200, 128, 0, 255},
     pcm_format(1, 8000, 16),
     {18432, 0, -32768, 32512}},
};

TEST(PcmConvert, ChannelsBitsAndRate) {
    for (const ConvertCase& c : convert_cases) {
        SCOPED_TRACE(c.name);
        const Bytes in = encode(c.in, c.from.bits_per_sample);
        // The input is encoded with the source's sample width and the result decoded with the
        // target's, as the two differ in the bit-depth cases.
        EXPECT_EQ(decode(convert_pcm(in, c.from, c.to), c.to.bits_per_sample), c.out);
    }
}

// ---- virtual capture ------------------------------------------------------

struct ToneCase {
    WaveFormat format;
    double hz;
};

TEST(VirtualInput, ToneIsASineWhosePhaseRunsOnAcrossBuffers) {
    // At 8000 Hz a 1000 Hz tone repeats every 8 frames; 440 Hz at 11025 Hz repeats after about
    // 25.06 frames, so its samples do not fall into a short cycle.
    const ToneCase cases[] = {{pcm_format(1, 8000, 16), 1000}, {pcm_format(2, 11025, 8), 440}};
    for (const ToneCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.format.bits_per_sample) + "-bit, " +
                     std::to_string(c.format.channels) + " channels");
        Event done;
        // Odd-sized buffers, so that buffer edges fall at every phase.
        Buffers buffers = make_buffers(4, 333 * c.format.block_align);
        // The cast to int keeps the setting text short, "tone:1000" and not "tone:1000.000000".
        auto stream = open_virtual("virtual:in=tone:" + std::to_string(int(c.hz)),
                                   WaveDirection::input, c.format, &done);
        ASSERT_TRUE(stream);
        // All buffers are queued before the start, so the capture has somewhere to go on from one
        // buffer to the next without a gap.
        ASSERT_TRUE(queue_all(*stream, buffers));
        ASSERT_TRUE(stream->start());
        ASSERT_TRUE(wait_all_done(done, buffers));

        const Samples got = decode(joined(buffers), c.format.bits_per_sample);
        // 1332 samples for mono, 2664 for stereo. The loop below relies on the whole recording
        // being there.
        ASSERT_EQ(got.size(), 4u * 333 * c.format.channels);
        const bool eight = c.format.bits_per_sample == 8;
        // The expected sine runs over the joined buffers, so a phase that began again with each
        // buffer would show. At 1000 Hz, frame 333 is 5 frames into a period and should be about
        // -11585; a fresh start would give 0.
        for (std::size_t i = 0; i < got.size(); ++i) {
            // Interleaved samples of one frame share a frame number, so both channels must carry
            // the same tone.
            const std::size_t frame = i / c.format.channels;
            // The tone swings over half the full scale: about 16383 either way in 16 bits, and
            // 63.5 around 128 in 8 bits.
            const double level =
                0.5 * std::sin(2 * std::numbers::pi * c.hz * frame / c.format.samples_per_second);
            const double expected = eight ? 128 + level * 127 : level * 32767;
            // One step of tolerance leaves open whether the device rounds or truncates.
            ASSERT_NEAR(got[i], expected, 1.0) << "sample " << i;
        }
    }
}

// 44100 Hz stereo 16-bit, read as 11025 Hz mono 8-bit. Frame i has left
// 8i - 17600 and right 6000, so the mono mean at output frame j (source frame
// 4j) is 16j - 5800.
TEST(VirtualInput, WavFileIsConvertedAndLooped) {
    // The file is written and then opened by its relative name, so both depend on the same current
    // directory.
    test_support::CurrentDirectory folder;
    constexpr int source_frames = 4400;
    // 44100 / 11025 = 4, so 4400 source frames become a loop of 1100.
    constexpr int loop_frames = source_frames / 4;
    Samples source;
    for (int i = 0; i < source_frames; ++i) {
        // Runs from -17600 to 17592, within 16 bits. The slope makes every position in the loop
        // recognisable, and the constant right channel shows whether both channels go into the
        // mean.
        source.push_back(8 * i - 17600);
        source.push_back(6000);
    }
    write_file("talk.wav", wav_file(2, 44100, 16, encode(source, 16)));

    Event done;
    Buffers buffers = make_buffers(3, 1000); // 3000 frames: past two loop ends
    auto stream =
        open_virtual("virtual:in=talk.wav", WaveDirection::input, pcm_format(1, 11025, 8), &done);
    ASSERT_TRUE(stream);
    ASSERT_TRUE(queue_all(*stream, buffers));
    ASSERT_TRUE(stream->start());
    ASSERT_TRUE(wait_all_done(done, buffers));

    const Samples got = decode(joined(buffers), 8);
    ASSERT_EQ(got.size(), 3000u);
    for (std::size_t k = 0; k < got.size(); ++k) {
        // The loop ends fall at frames 1100 and 2200, away from the buffer edges at 1000 and 2000.
        // At a loop end the value drops from about 174 (j = 1099) to about 105 (j = 0).
        const int j = static_cast<int>(k % loop_frames);
        ASSERT_NEAR(got[k], 128 + (16 * j - 5800) / 256.0, 1.0) << "frame " << k;
    }
}

TEST(VirtualInput, StopReturnsThePartFilledBufferAndKeepsTheRest) {
    Event done;
    const WaveFormat format = pcm_format(1, 8000, 8);
    Buffers buffers = make_buffers(2, 8000); // a second each
    auto stream = open_virtual("virtual", WaveDirection::input, format, &done);
    ASSERT_TRUE(stream);
    ASSERT_TRUE(queue_all(*stream, buffers));
    // Taken before the start, and its counterpart after the stop, so the measured span covers the
    // whole capture and can serve as an upper bound for it.
    const auto started = Clock::now();
    ASSERT_TRUE(stream->start());
    std::this_thread::sleep_for(200ms);
    ASSERT_TRUE(stream->stop());
    const auto stopped = Clock::now();

    const WaveBuffer& first = buffers[0]->header;
    // There is no wait here: the buffer must be back by the time stop() returns.
    EXPECT_TRUE(first.done);
    // The cast cuts off part of a millisecond, which is why the upper bound below adds one. The
    // lower bound, 8 * 190 = 1520 bytes, gives the device 10 ms of slack.
    const auto ran_ms = std::chrono::duration_cast<Millis>(stopped - started).count();
    EXPECT_GE(first.recorded, 8u * 190); // 8 bytes a millisecond, for at least 200 ms
    EXPECT_LE(first.recorded, std::min<std::uint32_t>(8000, 8 * (ran_ms + 1)));
    EXPECT_FALSE(buffers[1]->header.done);
    // Exactly one signal, because only the first buffer has been handed back.
    EXPECT_EQ(take_signals(done, 0ms), 1u);

    // Stopped, the second buffer stays queued; a new start fills it.
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(buffers[1]->header.done);
    // After a stop it is reset() that hands back a buffer still waiting, marked done with nothing
    // recorded in it.
    ASSERT_TRUE(stream->reset());
    EXPECT_TRUE(buffers[1]->header.done);
    EXPECT_EQ(buffers[1]->header.recorded, 0u);
}

TEST(VirtualInput, MissingFileDoesNotOpen) {
    test_support::CurrentDirectory folder;
    // Choosing the setting succeeds, since only its text is judged there. The file is looked for
    // when a stream opens.
    ASSERT_TRUE(select_wave_devices("virtual:in=missing.wav"));
    std::string error;
    Event done;
    EXPECT_FALSE(
        wave_backend().open(WaveDirection::input, 0, pcm_format(1, 8000, 8), &done, &error));
    // The message has to name the file, so that a user can tell which one is missing.
    EXPECT_NE(error.find("missing.wav"), std::string::npos) << error;
}

// ---- virtual playback -----------------------------------------------------

std::string run_soxi(const std::string& option, const std::string& path) {
    const std::string command = "soxi " + option + " '" + path + "' 2>&1";
    // pclose runs on every way out, and unique_ptr does not call it when popen gave null.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
    if (!pipe) return "popen failed";
    std::string out;
    // A longer line arrives in several pieces, which are joined again by the appending.
    char line[256];
    while (std::fgets(line, sizeof line, pipe.get()))
        out += line;
    // Drops the line end that the tool prints, so that callers can compare with plain "600".
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
        out.pop_back();
    return out;
}

// Makes 16-bit buffers only; of the format just the channel count is used. Values lie between
// -10000 and 9999, and each buffer starts elsewhere (the first at -10000, the second at -2081), so
// that a swapped or repeated buffer would show in the recording.
Buffers pattern_buffers(int count, int frames, const WaveFormat& format) {
    Buffers buffers;
    for (int b = 0; b < count; ++b) {
        Samples s;
        for (int i = 0; i < frames * format.channels; ++i)
            s.push_back((b * 7919 + i * 37) % 20000 - 10000);
        buffers.push_back(std::make_unique<OwnedBuffer>(encode(s, 16)));
    }
    return buffers;
}

// Joins the callers' samples in queue order, which is what a recording at full volume must
// contain.
Bytes played(const Buffers& buffers) {
    Bytes all;
    for (const auto& b : buffers)
        all.insert(all.end(), b->samples.begin(), b->samples.end());
    return all;
}

TEST(VirtualOutput, RecordingIsAWavFileOfWhatWasQueued) {
    test_support::CurrentDirectory folder;
    const std::string path = folder.path() + "/rec.wav";
    // The recording is scaled by the process-wide volume, so it has to be full for an exact
    // comparison.
    set_output_volume(0xFFFFFFFF);
    const WaveFormat format = pcm_format(2, 8000, 16);
    Event done;
    Buffers buffers = pattern_buffers(3, 200, format);
    auto stream = open_virtual("virtual:out=" + path, WaveDirection::output, format, &done);
    ASSERT_TRUE(stream);
    ASSERT_TRUE(queue_all(*stream, buffers));
    // No start() is needed for output: playing begins with the queueing.
    ASSERT_TRUE(wait_all_done(done, buffers));

    // Readable while the stream is still open: a crash now leaves a good file.
    EXPECT_EQ(run_soxi("-s", path), "600");
    // Closing comes before the final checks, so that these see the finished file.
    stream.reset();

    EXPECT_EQ(run_soxi("-r", path), "8000");
    EXPECT_EQ(run_soxi("-c", path), "2");
    EXPECT_EQ(run_soxi("-b", path), "16");
    EXPECT_EQ(run_soxi("-s", path), "600");
    const Bytes file = read_file(path);
    // 3 buffers * 200 frames * 4 bytes = 2400. The tool's 600 above counts frames, not single
    // samples.
    ASSERT_EQ(file.size(), wav_header_size + 2400);
    EXPECT_EQ(Bytes(file.begin() + wav_header_size, file.end()), played(buffers));
}

TEST(VirtualOutput, OddLengthRecordingIsPaddedOnClose) {
    test_support::CurrentDirectory folder;
    const std::string path = folder.path() + "/odd.wav";
    Event done;
    // One buffer of 81 bytes, each 200. At one byte a frame that makes an odd data length.
    Buffers buffers = make_buffers(1, 81, 200);
    auto stream =
        open_virtual("virtual:out=" + path, WaveDirection::output, pcm_format(1, 8000, 8), &done);
    ASSERT_TRUE(stream);
    ASSERT_TRUE(queue_all(*stream, buffers));
    ASSERT_TRUE(wait_all_done(done, buffers));
    stream.reset();
    EXPECT_EQ(run_soxi("-s", path), "81");
    std::string error;
    // The pad byte must not pass for a sample: the file has to read back as 81 bytes, not 82.
    const auto sound = parse_wav(read_file(path), &error);
    ASSERT_TRUE(sound) << error;
    EXPECT_EQ(sound->samples, Bytes(81, 200));
}

TEST(VirtualOutput, VolumeScalesTheRecordingNotTheCallersSamples) {
    test_support::CurrentDirectory folder;
    const std::string path = folder.path() + "/quiet.wav";
    const WaveFormat format = pcm_format(2, 8000, 16);
    Event done;
    Buffers buffers = pattern_buffers(2, 100, format);
    auto stream = open_virtual("virtual:out=" + path, WaveDirection::output, format, &done);
    ASSERT_TRUE(stream);
    set_output_volume(0x0000FFFF); // left as it is, right silent
    // A copy taken before queueing, against which the caller's buffers are compared afterwards.
    const Bytes queued = played(buffers);
    ASSERT_TRUE(queue_all(*stream, buffers));
    ASSERT_TRUE(wait_all_done(done, buffers));
    stream.reset();
    // Back to full volume, as the setting would otherwise outlast this test.
    set_output_volume(0xFFFFFFFF);

    // The scaling has to work on a copy: the buffers belong to the caller, who may queue them
    // again.
    EXPECT_EQ(played(buffers), queued);
    const Bytes file = read_file(path);
    ASSERT_EQ(file.size(), wav_header_size + queued.size());
    Samples expected = decode(queued, 16);
    // Odd positions are the right channel in interleaved stereo, and only those become zero.
    for (std::size_t i = 1; i < expected.size(); i += 2)
        expected[i] = 0;
    EXPECT_EQ(decode(Bytes(file.begin() + wav_header_size, file.end()), 16), expected);
}

TEST(VirtualOutput, UnwritableFileDoesNotOpen) {
    // The setting text is well formed and accepted; the missing folder comes to light only when
    // the stream opens the file.
    ASSERT_TRUE(select_wave_devices("virtual:out=/nonexistent-folder/rec.wav"));
    std::string error;
    EXPECT_FALSE(
        wave_backend().open(WaveDirection::output, 0, pcm_format(1, 8000, 8), nullptr, &error));
    EXPECT_FALSE(error.empty());
}

// What the file at `path` holds: its channels, rate and samples.
struct FileContents {
    int channels = 0;
    std::uint32_t rate = 0;
    Bytes samples;
    // Compares channels, rate and samples together, so one check covers the whole file.
    bool operator==(const FileContents&) const = default;
};

// A file that does not parse is reported here and returned as empty contents, so the test goes on
// and the caller's comparison fails as well.
FileContents file_contents(const std::string& path) {
    std::string error;
    const auto sound = parse_wav(read_file(path), &error);
    EXPECT_TRUE(sound) << error;
    if (!sound) return {};
    return {sound->format.channels, sound->format.samples_per_second, sound->samples};
}

// The file has one writer at a time: a stream opened while another holds it
// plays into nothing, at the clock's pace, and a stream that opens once the
// holder has closed re-creates the file.
TEST(VirtualOutput, OnlyOneOpenStreamWritesTheFile) {
    test_support::CurrentDirectory folder;
    const std::string path = folder.path() + "/shared.wav";
    // Selected once, and the streams are opened through the backend directly, so that the
    // selection is not repeated while one of them holds the file.
    ASSERT_TRUE(select_wave_devices("virtual:out=" + path));
    set_output_volume(0xFFFFFFFF);
    const WaveFormat stereo = pcm_format(2, 8000, 16);
    const WaveFormat mono = pcm_format(1, 11025, 16);
    // One event per stream, so that waiting for one stream does not take another's signals.
    Event holder_done, second_done, third_done;
    Buffers recorded = pattern_buffers(2, 400, stereo);
    // 4410 bytes are 2205 frames of 2 bytes, 200 ms at 11025 Hz.
    Buffers discarded = make_buffers(1, 4410, 0x11); // 200 ms
    Buffers discarded_later = make_buffers(1, 4410, 0x22);
    Buffers rerecorded = pattern_buffers(1, 300, mono);
    std::string error;

    auto holder = wave_backend().open(WaveDirection::output, 0, stereo, &holder_done, &error);
    ASSERT_TRUE(holder) << error;
    ASSERT_TRUE(queue_all(*holder, recorded));
    ASSERT_TRUE(wait_all_done(holder_done, recorded));
    const FileContents first{2, 8000, played(recorded)};
    ASSERT_EQ(file_contents(path), first);

    // The format differs from the holder's, so a header rewritten by this stream would show in the
    // comparison below.
    auto second = wave_backend().open(WaveDirection::output, 0, mono, &second_done, &error);
    ASSERT_TRUE(second) << error;
    const auto queued = Clock::now();
    ASSERT_TRUE(queue_all(*second, discarded));
    ASSERT_TRUE(wait_all_done(second_done, discarded));
    // Discarded sound still takes its full playing time; a caller cannot tell the difference by
    // the pace.
    EXPECT_GE(Clock::now() - queued, 200ms);
    EXPECT_EQ(file_contents(path), first);

    // The holder's close frees the file, but a stream already open goes on
    // discarding; the next one to open takes the file.
    holder.reset();
    EXPECT_EQ(file_contents(path), first);
    // Queued before the third stream opens, so that the second has 200 ms of sound under way while
    // the third takes the file and writes its 300 frames, about 27 ms.
    ASSERT_TRUE(queue_all(*second, discarded_later));
    auto third = wave_backend().open(WaveDirection::output, 0, mono, &third_done, &error);
    ASSERT_TRUE(third) << error;
    ASSERT_TRUE(queue_all(*third, rerecorded));
    ASSERT_TRUE(wait_all_done(third_done, rerecorded));
    ASSERT_TRUE(wait_all_done(second_done, discarded_later));
    // Closed before the file is read, so that anything the second stream did to it on closing
    // would be seen.
    second.reset();
    third.reset();
    EXPECT_EQ(file_contents(path), (FileContents{1, 11025, played(rerecorded)}));
}

// ---- pacing ---------------------------------------------------------------

// Four buffers of 100 ms each: buffer k comes back (k + 1) * 100 ms after the
// start at the earliest, in order, with one signal each.
TEST(VirtualPacing, BuffersComeBackInOrderAtTheirTime) {
    for (WaveDirection direction : {WaveDirection::input, WaveDirection::output}) {
        SCOPED_TRACE(direction == WaveDirection::input ? "input" : "output");
        Event done;
        Buffers buffers = make_buffers(4, 800, 128);
        auto stream = open_virtual("virtual", direction, pcm_format(1, 8000, 8), &done);
        ASSERT_TRUE(stream);
        // Taken before anything is queued, because output starts playing on queueing and not with
        // start().
        const auto begin = Clock::now();
        ASSERT_TRUE(queue_all(*stream, buffers));
        ASSERT_TRUE(stream->start());

        std::uint64_t signals = 0;
        std::size_t seen = 0;
        while (seen < buffers.size() && Clock::now() - begin < hang_bound) {
            // Waiting for signals also serves as the loop's pause, 50 ms at most. The count is
            // kept, as it has to match the number of buffers at the end.
            signals += take_signals(done, 50ms);
            const auto now = Clock::now();
            // Read from the last: a buffer seen done had all earlier ones done
            // before it, so they read done too.
            std::vector<bool> done_now(buffers.size());
            for (std::size_t k = buffers.size(); k-- > 0;)
                done_now[k] = buffers[k]->header.done;
            // The length of the unbroken run of finished buffers from the front. Anything done
            // beyond it would have overtaken an earlier buffer.
            std::size_t count = 0;
            while (count < buffers.size() && done_now[count])
                ++count;
            for (std::size_t k = count; k < buffers.size(); ++k)
                ASSERT_FALSE(done_now[k]) << "buffer " << k << " came back before an earlier one";
            // seen moves up to count, so each buffer's time is checked once, on the first pass
            // that finds it done.
            for (; seen < count; ++seen) {
                const auto at = std::chrono::duration_cast<Millis>(now - begin);
                EXPECT_GE(at, Millis(100 * (seen + 1))) << "buffer " << seen;
                // The upper bound leaves 1.5 seconds for a busy machine; it is the lower one that
                // checks the pace.
                EXPECT_LE(at, Millis(100 * (seen + 1) + 1500)) << "buffer " << seen;
            }
        }
        EXPECT_EQ(seen, buffers.size());
        // The last wait of 200 ms catches a surplus signal that comes late: four buffers, four
        // signals.
        EXPECT_EQ(signals + take_signals(done, 200ms), buffers.size());
    }
}

TEST(VirtualPacing, PlayingRestartsWhenTheQueueRanDry) {
    Event done;
    Buffers first = make_buffers(1, 800, 128);
    Buffers second = make_buffers(1, 800, 128);
    auto stream = open_virtual("virtual", WaveDirection::output, pcm_format(1, 8000, 8), &done);
    ASSERT_TRUE(stream);
    ASSERT_TRUE(queue_all(*stream, first));
    ASSERT_TRUE(wait_all_done(done, first));
    // The first buffer ends at 100 ms and the second would be due at 200 ms on a clock that ran
    // on. After this pause it is already about 250 ms.
    std::this_thread::sleep_for(150ms);

    // Had the play clock run on from the first buffer, the second would be
    // due already and come back at once.
    const auto queued = Clock::now();
    ASSERT_TRUE(queue_all(*stream, second));
    ASSERT_TRUE(wait_all_done(done, second));
    EXPECT_GE(Clock::now() - queued, 100ms);
}

// ---- reset, close and repetition ------------------------------------------

TEST(VirtualStream, ResetReturnsEveryQueuedBuffer) {
    for (WaveDirection direction : {WaveDirection::input, WaveDirection::output}) {
        SCOPED_TRACE(direction == WaveDirection::input ? "input" : "output");
        Event done;
        // One second each, so none can have played through by the check right after the start.
        Buffers buffers = make_buffers(4, 8000, 128);
        Buffers again = make_buffers(1, 80, 128);
        auto stream = open_virtual("virtual", direction, pcm_format(1, 8000, 8), &done);
        ASSERT_TRUE(stream);
        ASSERT_TRUE(queue_all(*stream, buffers));
        ASSERT_TRUE(stream->start());
        EXPECT_FALSE(all_done(buffers));
        ASSERT_TRUE(stream->reset());
        EXPECT_TRUE(all_done(buffers)); // at once: reset does not wait for the clock
        // At least one signal, not one for each buffer: a waiter must be woken, and then looks at
        // the buffers' done flags.
        EXPECT_GE(take_signals(done, 0ms), 1u);

        // The stream goes on working after a reset.
        ASSERT_TRUE(queue_all(*stream, again));
        // Capture needs a new start after the reset. The 80-byte buffer is only 10 ms long.
        ASSERT_TRUE(stream->start());
        EXPECT_TRUE(wait_all_done(done, again));
    }
}

// Reads the flags without waiting, so the result is a snapshot.
std::size_t done_count(const Buffers& buffers) {
    std::size_t n = 0;
    for (const auto& b : buffers)
        n += b->header.done ? 1 : 0;
    return n;
}

// Paused, the play clock stands: nothing comes back, also what is queued
// meanwhile; after the restart everything plays on, each sample once.
TEST(VirtualStream, PauseHoldsPlayingUntilRestart) {
    test_support::CurrentDirectory folder;
    const std::string path = folder.path() + "/paused.wav";
    // Full volume again, since the recording is compared sample by sample at the end.
    set_output_volume(0xFFFFFFFF);
    const WaveFormat format = pcm_format(1, 8000, 16);
    Event done;
    Buffers buffers = pattern_buffers(4, 800, format); // 100 ms each
    Buffers later = pattern_buffers(1, 800, format);
    auto stream = open_virtual("virtual:out=" + path, WaveDirection::output, format, &done);
    ASSERT_TRUE(stream);
    ASSERT_TRUE(queue_all(*stream, buffers));
    // Waits for the first buffer, so that the pause falls in the middle of playing. The time limit
    // keeps a stream that returns nothing from hanging the test.
    const auto until = Clock::now() + hang_bound;
    while (!buffers[0]->header.done && Clock::now() < until)
        take_signals(done, 5ms);
    ASSERT_TRUE(stream->pause());
    EXPECT_TRUE(stream->pause()); // a second pause changes nothing
    const std::size_t at_pause = done_count(buffers);
    // Something has to be left over, or the waiting below would prove nothing.
    EXPECT_LT(at_pause, buffers.size());
    ASSERT_TRUE(queue_all(*stream, later));
    // As long as all four buffers together, so a clock that still ran would have returned the rest
    // by now.
    std::this_thread::sleep_for(400ms);
    EXPECT_EQ(done_count(buffers), at_pause);
    EXPECT_FALSE(later[0]->header.done);

    // With one buffer back at the pause, three of the four and the later one remain. The second
    // may have been almost played out, so only 300 ms are certain; that is why the bound below
    // counts the four and leaves out the later one.
    const auto restarted = Clock::now();
    ASSERT_TRUE(stream->restart());
    EXPECT_TRUE(stream->restart());
    ASSERT_TRUE(wait_all_done(done, buffers));
    ASSERT_TRUE(wait_all_done(done, later));
    // What was left of the four and the one queued while paused.
    EXPECT_GE(Clock::now() - restarted, Millis(100 * (buffers.size() - at_pause)));
    stream.reset();
    // The expected recording is the four buffers and then the later one, with no silence for the
    // pause and nothing played twice.
    Bytes all = played(buffers);
    const Bytes last = played(later);
    all.insert(all.end(), last.begin(), last.end());
    EXPECT_EQ(file_contents(path), (FileContents{1, 8000, all}));
}

TEST(VirtualStream, ResetWhilePausedReturnsEverythingAndStaysPaused) {
    Event done;
    Buffers buffers = make_buffers(3, 800, 128);
    Buffers after = make_buffers(1, 80, 128);
    auto stream = open_virtual("virtual", WaveDirection::output, pcm_format(1, 8000, 8), &done);
    ASSERT_TRUE(stream);
    // Paused before anything is queued, so no buffer can have come back by playing.
    ASSERT_TRUE(stream->pause());
    ASSERT_TRUE(queue_all(*stream, buffers));
    ASSERT_TRUE(stream->reset());
    EXPECT_TRUE(all_done(buffers));
    ASSERT_TRUE(queue_all(*stream, after));
    // The buffer lasts 10 ms, so 150 ms would be ample if the reset had ended the pause.
    std::this_thread::sleep_for(150ms);
    EXPECT_FALSE(after[0]->header.done);
    ASSERT_TRUE(stream->restart());
    EXPECT_TRUE(wait_all_done(done, after));
}

TEST(VirtualStream, InputDoesNotPause) {
    Event done;
    auto stream = open_virtual("virtual", WaveDirection::input, pcm_format(1, 8000, 8), &done);
    ASSERT_TRUE(stream);
    // Both calls must report failure on an input stream rather than pretend to have worked.
    EXPECT_FALSE(stream->pause());
    EXPECT_FALSE(stream->restart());
}

TEST(VirtualStream, QueueRefusesWhatItCannotTake) {
    Event done;
    // Eight bytes are two whole frames, so the null data pointer is the only reason left to refuse
    // this buffer.
    OwnedBuffer no_data(Bytes(8));
    no_data.header.data = nullptr;
    OwnedBuffer short_one(Bytes(3)); // a frame is 4 bytes
    // 1000 frames, 125 ms at 8000 Hz, so the buffer is still queued when it is offered a second
    // time.
    OwnedBuffer twice(Bytes(4000));
    auto stream = open_virtual("virtual", WaveDirection::output, pcm_format(2, 8000, 16), &done);
    ASSERT_TRUE(stream);
    EXPECT_FALSE(stream->queue(nullptr));
    EXPECT_FALSE(stream->queue(&no_data.header));
    EXPECT_FALSE(stream->queue(&short_one.header));
    EXPECT_TRUE(stream->queue(&twice.header));
    EXPECT_FALSE(stream->queue(&twice.header));
}

TEST(VirtualStream, OpenRefusesBadFormatsAndDevices) {
    ASSERT_TRUE(select_wave_devices("virtual"));
    // Each of the three altered formats starts from a valid one and has a single wrong field. Here
    // the block size should be 2 * 2 = 4.
    WaveFormat odd_block = pcm_format(2, 8000, 16);
    odd_block.block_align = 3;
    WaveFormat odd_rate = pcm_format(1, 8000, 16);
    // One channel of 16 bits at 8000 Hz makes 16000 bytes a second.
    odd_rate.average_bytes_per_second = 8000;
    WaveFormat not_pcm = pcm_format(1, 8000, 16);
    not_pcm.format_tag = 2;
    const struct {
        const char* name;
        WaveFormat format;
        int index;
    } cases[] = {
        {"24-bit", pcm_format(1, 8000, 24), 0},
        {"no channels", pcm_format(0, 8000, 8), 0},
        {"three channels", pcm_format(3, 8000, 8), 0},
        {"block size", odd_block, 0},
        {"byte rate", odd_rate, 0},
        {"not PCM", not_pcm, 0},
        {"no rate", pcm_format(1, 0, 8), 0},
        {"second device", pcm_format(1, 8000, 8), 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The same rules hold for both directions, and a refusal has to come with a message.
        for (WaveDirection d : {WaveDirection::input, WaveDirection::output}) {
            std::string error;
            EXPECT_FALSE(wave_backend().open(d, c.index, c.format, nullptr, &error));
            EXPECT_FALSE(error.empty());
        }
    }
}

TEST(VirtualStream, ClosingWithBuffersQueuedIsPrompt) {
    for (WaveDirection direction : {WaveDirection::input, WaveDirection::output}) {
        SCOPED_TRACE(direction == WaveDirection::input ? "input" : "output");
        Event done;
        Buffers buffers = make_buffers(4, 8000, 128); // four seconds of sound
        auto stream = open_virtual("virtual", direction, pcm_format(1, 8000, 8), &done);
        ASSERT_TRUE(stream);
        ASSERT_TRUE(queue_all(*stream, buffers));
        ASSERT_TRUE(stream->start());
        // Gives the stream time to get going, so that the close meets one at work.
        std::this_thread::sleep_for(20ms);
        const auto closing = Clock::now();
        stream.reset();
        // Far below the four seconds that are queued, so closing cannot have waited for them to
        // play.
        EXPECT_LT(Clock::now() - closing, 1000ms);
        // Closing also hands the buffers back, so their owner may free them.
        EXPECT_TRUE(all_done(buffers));
    }
}

// ---- piece times ---------------------------------------------------------------

// A device whose clock runs 100 ppm fast, read in pieces of 256 frames at
// 11025 Hz, whose time estimates jitter by up to 3 ms either way.
struct JitteryDevice {
    static constexpr std::uint32_t rate = 11025;
    static constexpr std::uint32_t frames = 256;
    // A fixed seed, so the generator yields the same sequence on each run.
    std::mt19937 random{7};
    // In nanoseconds, 3 ms either way.
    std::uniform_int_distribution<std::int64_t> jitter{-3'000'000, 3'000'000};
    double true_ns = 5e12; // where the monotonic clock happens to stand
    // What a reader of the device would measure: the true time with an error that differs at each
    // call. true_ns itself stays exact for the comparison.
    std::int64_t estimate() { return std::llround(true_ns) + jitter(random); }
    // The fast clock finishes a piece sooner: 256 frames take 23.22 ms by the nominal rate, and
    // about 2.3 microseconds less here.
    void advance() { true_ns += frames * 1e9 / (rate * 1.0001); }
};

// The times follow the device's clock within a few milliseconds, while
// from one piece to the next they move by the piece's length to within a
// few microseconds (a tenth of a sample): what an echo canceller lining up
// two streams needs.
TEST(PieceClockTimes, StepEvenlyAndFollowADriftingDevice) {
    JitteryDevice device;
    PieceClock clock(JitteryDevice::rate);
    // The length of a piece at the nominal rate. The device's real step is about 2.3 microseconds
    // shorter, and the 10 microseconds allowed below have to hold that difference too.
    const double step_ns = JitteryDevice::frames * 1e9 / JitteryDevice::rate;
    std::int64_t last = 0;
    double worst_off = 0, worst_step = 0;
    for (int piece = 0; piece < 40000; ++piece) { // about 15 minutes of sound
        const std::int64_t at = clock.next(device.estimate(), JitteryDevice::frames);
        // The first 2000 pieces, some 46 seconds, are left out, as the clock must first find the
        // device's rate. After that no piece may exceed the bounds.
        if (piece >= 2000) {
            worst_off = std::max(worst_off, std::abs(static_cast<double>(at) - device.true_ns));
            worst_step = std::max(worst_step, std::abs(static_cast<double>(at - last) - step_ns));
        }
        last = at;
        // Only after the piece has been timed, so that the estimate and true_ns belong to the same
        // piece.
        device.advance();
    }
    std::printf("[ figures ] off the device by at most %.2f ms; steps off by at most %.2f us\n",
                worst_off / 1e6, worst_step / 1e3);
    // Counting frames at the nominal rate would not pass: over 929 seconds, 100 ppm add up to
    // about 93 ms.
    EXPECT_LT(worst_off, 3e6);
    EXPECT_LT(worst_step, 10e3);
}

// Without jitter or drift the times are exactly the frame count's, however
// long the stream runs; an estimate far off (an overflow) starts afresh
// from it, and so does restart().
TEST(PieceClockTimes, CountExactlyAndStartAfreshAfterAJump) {
    // 1324 frames last 30022675.74 ns, not a whole number. Adding up rounded steps would be off by
    // about 26 microseconds after 100000 pieces, and the test allows 1 ns.
    constexpr std::uint32_t rate = 44100, frames = 441 * 3 + 1;
    PieceClock clock(rate);
    const std::int64_t start = 1'000'000'000;
    std::int64_t at = 0;
    for (std::int64_t piece = 0; piece < 100000; ++piece) {
        // Computed from the total count each time, multiplying before dividing. The largest
        // product is about 1.3e17, well within 64 bits.
        const std::int64_t exact = start + piece * frames * 1'000'000'000 / rate;
        at = clock.next(exact, frames);
        ASSERT_NEAR(at, exact, 1) << "piece " << piece;
    }
    // The next piece was due 30 ms after the last one. Half a second is too far off to be jitter,
    // so the estimate is returned as it is.
    EXPECT_EQ(clock.next(at + 500'000'000, frames), at + 500'000'000);
    clock.restart();
    // After a restart the first estimate counts exactly, even one that lies far before the earlier
    // times.
    EXPECT_EQ(clock.next(123'456'789, frames), 123'456'789);
}

TEST(VirtualStream, RepeatedUseLeavesNoThreadsOrDescriptors) {
    test_support::CurrentDirectory folder;
    ASSERT_TRUE(select_wave_devices("virtual:out=loop.wav"));
    const WaveFormat format = pcm_format(1, 8000, 8);
    Event done;
    // A first stream creates what lives for the whole process (a sanitizer's
    // own thread, for one), so it is left out of the count.
    {
        std::string error;
        // The stream is a temporary and closes again within this statement, before the counts are
        // taken.
        ASSERT_TRUE(wave_backend().open(WaveDirection::output, 0, format, &done, &error)) << error;
    }
    const int threads = settled_thread_count();
    const int descriptors = test_support::open_descriptor_count();
    // A hundred rounds, so that even one thread or descriptor left behind per round would stand
    // out clearly from the count before.
    for (int i = 0; i < 100; ++i) {
        std::string error;
        // Two buffers of 5 ms each.
        Buffers buffers = make_buffers(2, 40, 0);
        Buffers played = make_buffers(1, 40, 128);
        auto in = wave_backend().open(WaveDirection::input, 0, format, &done, &error);
        ASSERT_TRUE(in) << error;
        ASSERT_TRUE(queue_all(*in, buffers));
        ASSERT_TRUE(in->start());
        // Stopped right after the start, so start, stop, reset and close follow each other with
        // hardly any sound between them.
        ASSERT_TRUE(in->stop());
        ASSERT_TRUE(in->reset());
        in.reset();
        auto out = wave_backend().open(WaveDirection::output, 0, format, &done, &error);
        ASSERT_TRUE(out) << error;
        ASSERT_TRUE(queue_all(*out, played));
        // Closed without waiting for the 5 ms buffer, so the output side is taken down while it
        // may still be playing.
        out.reset();
    }
    // Compared for equality with the counts taken before the loop, so there may be neither more
    // nor fewer.
    EXPECT_EQ(settled_thread_count(), threads);
    EXPECT_EQ(test_support::open_descriptor_count(), descriptors);
}

} // namespace

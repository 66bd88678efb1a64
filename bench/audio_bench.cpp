// Cost of the audio engine per second of sound, side by side with the
// reference Vorbis tools: CPU time of encoding and decoding (against
// oggenc -q 5 and oggdec on the same PCM), and the bytes a call puts on the
// wire per second. Not a pass/fail test: it prints figures.
#include "audio/format.h"
#include "audio/recording.h"
#include "audio/sender.h"
#include "audio/vorbis_decoder.h"
#include "audio/vorbis_encoder.h"
#include "bench/measure.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using bench::run_tool;
using bench::thread_cpu_ms;

// Length of the generated sound, and the divisor that turns CPU time and wire totals into figures
// per second.
constexpr int seconds_of_sound = 30;

// Voice-like test sound: a gliding fundamental with harmonics under a
// syllable-rate envelope, and a little noise.
std::vector<std::uint8_t> test_sound(std::uint32_t rate, int channels) {
    // Two bytes per sample: 11025 Hz stereo gives 11025 * 30 * 2 * 2 = 1323000 bytes.
    std::vector<std::uint8_t> pcm(std::size_t{rate} * seconds_of_sound * channels * 2);
    // A fixed seed gives each run the same samples, so figures from different runs can be
    // compared.
    std::uint32_t noise = 12345;
    double phase = 0;
    for (std::size_t i = 0; i < pcm.size() / (2 * channels); ++i) {
        double t = static_cast<double>(i) / rate;
        double f0 = 140 + 40 * std::sin(2 * M_PI * 0.7 * t);
        // The phase is summed step by step because f0 changes; taking it as f0 * t would make the
        // pitch swing wider as t grows.
        phase += 2 * M_PI * f0 / rate;
        double envelope = 0.5 + 0.5 * std::sin(2 * M_PI * 4 * t);
        double v = 0;
        for (int h = 1; h <= 8; ++h)
            v += std::sin(h * phase) / h;
        noise = noise * 1664525 + 1013904223;
        // The top 16 noise bits, 0..65535, are shifted to -32768..32767 and scaled to about
        // -0.01..0.01. Without the cast to int the subtraction would wrap for values below 32768.
        v = 0.25 * envelope * v + 0.01 * (static_cast<int>(noise >> 16) - 32768) / 32768.0;
        for (int c = 0; c < channels; ++c) {
            auto s = static_cast<std::int16_t>(std::lround(std::clamp(v, -1.0, 1.0) * 30000));
            std::size_t at = (i * channels + c) * 2;
            pcm[at] = static_cast<std::uint8_t>(s);
            pcm[at + 1] = static_cast<std::uint8_t>(static_cast<std::uint16_t>(s) >> 8);
        }
    }
    return pcm;
}

// Bytes on the wire for one audio message: its packets, each a "WAVE"
// message cut into chunk frames with STX and ETX.
std::uint64_t wire_bytes(std::uint32_t message) {
    std::uint64_t total = 0;
    for (std::uint32_t offset = 0; offset < message; offset += audio::max_piece_size) {
        std::uint32_t piece = std::min(audio::max_piece_size, message - offset);
        std::uint32_t wave = audio::wave_prefix_size + audio::packet_header_size + piece;
        // Rounds up: 9500 bytes take 1 chunk, 9501 take 2. Inside the loop piece is at least 1, so
        // wave - 1 cannot wrap.
        std::uint32_t chunks = (wave - 1) / 9500 + 1;
        // Each chunk adds 46 bytes, so a wave of 9501 bytes counts as 9501 + 2 * 46 = 9593.
        total += wave + chunks * (44 + 2);
    }
    return total;
}

struct Figures {
    double encode_ms = 0, decode_ms = 0, wire_bytes = 0;
};

// Encodes the whole sound and keeps the messages before decoding any, so that the two costs are
// timed apart. Setting up the encoder and priming the decoder stay outside both timed spans.
Figures measure_engine(const std::vector<std::uint8_t>& pcm, const audio::FormatRecord& f) {
    platform::WaveFormat device = audio::device_format(f, audio::Side::capture);
    std::uint32_t block = audio::capture_block_length(f);
    audio::VorbisEncoder encoder;
    encoder.setup(device.channels, static_cast<long>(device.samples_per_second),
                  audio::vorbis_quality(f.quality));
    std::vector<std::uint8_t> out(audio::work_buffer_size);
    std::vector<std::vector<std::uint8_t>> messages;
    Figures fig;
    double before = thread_cpu_ms();
    // Only whole blocks are encoded; a tail shorter than a block is left out.
    for (std::size_t at = 0; at + block <= pcm.size(); at += block) {
        long m = encoder.encode(pcm.data() + at, block, 16, out.data(), out.size());
        // Zero means no page was completed and a negative value is an error code, so neither makes
        // a message. The bytes are copied because the next call overwrites out.
        if (m > 0) messages.emplace_back(out.begin(), out.begin() + m);
    }
    fig.encode_ms = (thread_cpu_ms() - before) / seconds_of_sound;
    for (const auto& m : messages)
        fig.wire_bytes += wire_bytes(audio::format_record_size + m.size());
    fig.wire_bytes /= seconds_of_sound;

    // encode() returns sound pages only, so the decoder needs a header block made with the same
    // channels, rate and quality as the encoder above.
    std::uint8_t headers[audio::vorbis_header_capacity];
    std::size_t header_size = audio::VorbisEncoder::build_header_block(
        device.channels, static_cast<long>(device.samples_per_second),
        audio::vorbis_quality(f.quality), headers, sizeof headers);
    audio::VorbisDecoder decoder;
    decoder.prime(headers, header_size);
    before = thread_cpu_ms();
    // Messages must go in the order they were encoded, since Ogg pages and decoder state run on
    // between them. The PCM is discarded; only the time counts.
    for (const auto& m : messages)
        decoder.decode(m.data(), m.size(), out.data(), out.size());
    fig.decode_ms = (thread_cpu_ms() - before) / seconds_of_sound;
    return fig;
}

void write_wave(const std::string& path, const std::vector<std::uint8_t>& pcm,
                const platform::WaveFormat& format) {
    std::uint8_t header[audio::wave_header_size];
    auto size = static_cast<std::uint32_t>(pcm.size());
    // The RIFF size leaves out the file's first 8 bytes, so with a 44-byte header it is the data
    // size plus 36.
    audio::put_wave_header(header, format, size + 36, size);
    std::ofstream file(path, std::ios::binary);
    file.write(reinterpret_cast<const char*>(header), sizeof header);
    file.write(reinterpret_cast<const char*>(pcm.data()), static_cast<std::streamsize>(pcm.size()));
}

void report(const char* name, const audio::FormatRecord& f, const std::string& dir) {
    platform::WaveFormat device = audio::device_format(f, audio::Side::capture);
    std::vector<std::uint8_t> pcm = test_sound(device.samples_per_second, device.channels);
    Figures engine = measure_engine(pcm, f);

    std::string wav = dir + "/sound.wav", ogg = dir + "/sound.ogg", back = dir + "/back.wav";
    write_wave(wav, pcm, device);
    // The scale of oggenc is ten times that of libvorbis: -q 5 matches the q of 0.5 that
    // vorbis_quality() makes from 5.
    double oggenc = run_tool({"oggenc", "-Q", "-q", "5", "-o", ogg, wav}) / seconds_of_sound;
    double oggdec = run_tool({"oggdec", "-Q", "-o", back, ogg}) / seconds_of_sound;

    std::printf("%s (%u Hz, %s, %u ms blocks, Ogg q%.1f)\n", name, device.samples_per_second,
                device.channels == 2 ? "stereo" : "mono", f.buffer_time,
                audio::vorbis_quality(f.quality));
    std::printf("  encode  %7.2f ms CPU per second of sound", engine.encode_ms);
    // Without a positive time from the tool the comparison is left out, which also avoids dividing
    // by zero.
    if (oggenc > 0)
        std::printf("   oggenc -q 5 %7.2f ms   ratio %.2f", oggenc, engine.encode_ms / oggenc);
    std::printf("\n  decode  %7.2f ms CPU per second of sound", engine.decode_ms);
    if (oggdec > 0)
        std::printf("   oggdec      %7.2f ms   ratio %.2f", oggdec, engine.decode_ms / oggdec);
    std::printf("\n  wire    %7.0f bytes per second (%.1f kbit/s), raw PCM %u bytes per second\n\n",
                engine.wire_bytes, engine.wire_bytes * 8 / 1000, device.average_bytes_per_second);
}

} // namespace

int main() {
    std::string dir = (std::filesystem::temp_directory_path() / "zelko-audio-bench").string();
    std::filesystem::create_directories(dir);
    std::printf("audio_bench: %d s of voice-like sound per format, CPU time of one thread\n\n",
                seconds_of_sound);
    report("default format", {1, 1, 0, 500, 1, 5}, dir);
    report("44100 Hz stereo", {1, 1, 2, 500, 1, 5}, dir);
    std::filesystem::remove_all(dir);
    return 0;
}

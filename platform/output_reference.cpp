/*
 * Keeps a timeline of mixed sound as float frames at one fixed rate in a ring of chunks, and hands
 * stretches of it back at a reader's own rate. mix() adds or subtracts a stream's piece from the
 * frame its due time maps to; accumulate() maps a time the same way and resamples from there. A
 * slot's tag tells which chunk it holds, so a slot from an earlier lap reads as silence and is
 * cleared when written. mix() and accumulate() take m_lock, and the helpers they call expect it
 * held.
 */
#include "platform/output_reference.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace platform {

namespace {

constexpr std::int64_t ns_per_second = 1'000'000'000;

// One sample of a PCM frame on the 16-bit scale; 8-bit samples are unsigned.
float sample_at(const std::uint8_t* frame, int channel, int bits) {
    // Moves the unsigned midpoint to zero: 128 gives 0, 255 gives 32512, 0 gives -32768.
    if (bits == 8) return static_cast<float>((frame[channel] - 128) * 256);
    const std::uint8_t* s = frame + 2 * channel;
    return static_cast<float>(static_cast<std::int16_t>(s[0] | s[1] << 8));
}

std::int16_t to_16(float v) {
    // Several streams summed can pass the 16-bit range, so 40000 becomes 32767 instead of
    // wrapping.
    return static_cast<std::int16_t>(std::clamp(std::lround(v), -32768L, 32767L));
}

// Ratio 2 or 4: index 0 or 1.
int kernel_index(int ratio) {
    return ratio == 2 ? 0 : 1;
}

std::size_t kernel_size(int ratio, int half_width, int steps) {
    // The farthest distance looked up falls on index ratio * half_width * steps, and interpolation
    // reads one entry beyond it, hence the 2.
    return static_cast<std::size_t>(ratio * half_width * steps + 2);
}

// A sinc cut off at 0.85 of the reader's half rate under a Hann window.
std::unique_ptr<float[]> make_kernel(int ratio, int half_width, int steps) {
    // The kernel is symmetric, so one half is stored, with `steps` entries per timeline frame. It
    // is not scaled to unit sum; low_passed() divides by the weights it used.
    const std::size_t n = kernel_size(ratio, half_width, steps);
    std::unique_ptr<float[]> k(new float[n]);
    constexpr double cutoff = 0.85;
    const double reach = ratio * half_width;
    for (std::size_t i = 0; i < n; ++i) {
        const double x = static_cast<double>(i) / steps; // timeline frames
        const double u = cutoff * x / ratio;
        const double sinc = u == 0 ? 1 : std::sin(std::numbers::pi * u) / (std::numbers::pi * u);
        const double window = x >= reach ? 0 : 0.5 + 0.5 * std::cos(std::numbers::pi * x / reach);
        k[i] = static_cast<float>(sinc * window);
    }
    return k;
}

} // namespace

OutputReference::OutputReference(int seconds)
    : m_chunks(std::max(1, seconds) * static_cast<std::int64_t>(rate) / chunk_frames),
      m_rates(new std::uint32_t[static_cast<std::size_t>(m_chunks)]()),
      m_kernels{make_kernel(2, kernel_half_width, kernel_steps),
                make_kernel(4, kernel_half_width, kernel_steps)},
      m_samples(new float[static_cast<std::size_t>(m_chunks * chunk_frames * channels)]()),
      m_tags(new std::int64_t[static_cast<std::size_t>(m_chunks)]) {
    // No chunk has number -1, so every slot reads as silence until it is first written.
    std::fill_n(m_tags.get(), m_chunks, -1);
}

std::int64_t OutputReference::span_ns() const {
    return m_chunks * chunk_frames * ns_per_second / rate;
}

// Whole seconds and the rest apart, so that the product never overflows
// however long the machine has been up. Rounded to the nearest timeline
// frame (11 us at most): a stream's frames then lie on the timeline's own,
// and one of 44100 Hz goes in and out unchanged instead of interpolated.
OutputReference::Position OutputReference::position(std::int64_t ns) {
    const std::int64_t seconds = ns / ns_per_second, rest = ns % ns_per_second;
    // Adding half the divisor rounds to the nearest frame. With rate 44100, 1,000,030,000 ns gives
    // 44100 + 1 = 44101.
    const std::int64_t scaled = rest * rate + ns_per_second / 2;
    return {seconds * rate + scaled / ns_per_second, 0.0};
}

// Chunks m_chunks apart share a slot, so the old sound and rate must go before anything is added
// for the new chunk. The frame must not be negative.
float* OutputReference::frame_for_writing(std::int64_t frame) {
    const std::int64_t chunk = frame / chunk_frames;
    const std::int64_t slot = chunk % m_chunks;
    float* base = m_samples.get() + slot * chunk_frames * channels;
    if (m_tags[slot] != chunk) {
        std::fill_n(base, chunk_frames * channels, 0.0f);
        m_tags[slot] = chunk;
        m_rates[slot] = 0;
    }
    return base + (frame - chunk * chunk_frames) * channels;
}

// Null means nothing is held for this frame: it lies before zero, was not written, or its slot has
// passed to another chunk.
const float* OutputReference::frame_for_reading(std::int64_t frame) const {
    if (frame < 0) return nullptr;
    const std::int64_t chunk = frame / chunk_frames;
    const std::int64_t slot = chunk % m_chunks;
    if (m_tags[slot] != chunk) return nullptr;
    return m_samples.get() + slot * chunk_frames * channels +
           (frame - chunk * chunk_frames) * channels;
}

void OutputReference::add(const std::uint8_t* pcm, std::uint32_t bytes, const WaveFormat& format,
                          std::int64_t due_ns, std::uint32_t volume, std::int64_t from_ns) {
    mix(pcm, bytes, format, due_ns, std::max(due_ns, from_ns), volume, 1.0f);
}

// Mixes with the sign turned, which cancels an earlier add() if samples, format, due time and
// volume are the same. What lies before from_ns stays in place.
void OutputReference::take_back(const std::uint8_t* pcm, std::uint32_t bytes,
                                const WaveFormat& format, std::int64_t due_ns, std::uint32_t volume,
                                std::int64_t from_ns) {
    mix(pcm, bytes, format, due_ns, std::max(due_ns, from_ns), volume, -1.0f);
}

// Timeline frame j lies `(j - start) - fraction` timeline frames after the
// piece's first frame: that many times r / rate of its own frames. The
// stretch after its last frame, up to where the next piece would begin,
// holds that last frame.
void OutputReference::mix(const std::uint8_t* pcm, std::uint32_t bytes, const WaveFormat& format,
                          std::int64_t due_ns, std::int64_t from_ns, std::uint32_t volume,
                          float sign) {
    if (!pcm || format.block_align == 0 || format.samples_per_second == 0 || due_ns < 0) return;
    const std::uint32_t frames = bytes / format.block_align;
    if (frames == 0) return;
    const Position start = position(due_ns);
    const Position from = position(from_ns);
    // Stream frames per timeline frame: 22050 Hz against 44100 gives 0.5, so a piece of 441 frames
    // covers 882 timeline frames.
    const double step = static_cast<double>(format.samples_per_second) / rate;
    const std::int64_t first = from.index + (from.fraction > 0 ? 1 : 0);
    const std::int64_t end =
        start.index + static_cast<std::int64_t>(std::ceil(start.fraction + frames / step));
    const int in_channels = format.channels;
    // The volume word's halves as apply_output_volume() reads them; a mono
    // stream follows the left half.
    float gain[channels];
    for (int c = 0; c < channels; ++c) {
        const std::uint32_t half = (c == 1 && in_channels > 1) ? volume >> 16 : volume & 0xFFFF;
        // 0xFF00 is full gain and higher values count as that; 0x7F80 gives 0.5.
        gain[c] = sign * static_cast<float>(std::min<std::uint32_t>(half, 0xFF00)) / 0xFF00;
    }
    std::lock_guard guard(m_lock);
    // A piece longer than the ring would overwrite its own beginning, so just its last ring's
    // length is mixed.
    for (std::int64_t j = std::max(first, end - m_chunks * chunk_frames); j < end; ++j) {
        const double s = (static_cast<double>(j - start.index) - start.fraction) * step;
        if (s < 0) continue;
        // A position of 2.5 blends frames 2 and 3 equally. The limit of frames - 1 keeps both
        // reads inside pcm after the last frame.
        const auto i0 = std::min<std::uint32_t>(static_cast<std::uint32_t>(s), frames - 1);
        const std::uint32_t i1 = std::min(i0 + 1, frames - 1);
        const auto a = static_cast<float>(std::min(1.0, s - i0));
        const std::uint8_t* f0 = pcm + static_cast<std::size_t>(i0) * format.block_align;
        const std::uint8_t* f1 = pcm + static_cast<std::size_t>(i1) * format.block_align;
        float* out = frame_for_writing(j);
        std::uint32_t& slot_rate = m_rates[(j / chunk_frames) % m_chunks];
        // The highest rate mixed into the chunk, for needs_low_pass(); take_back() does not lower
        // it.
        slot_rate = std::max(slot_rate, format.samples_per_second);
        for (int c = 0; c < channels; ++c) {
            const int from_channel = std::min(c, in_channels - 1);
            const float v0 = sample_at(f0, from_channel, format.bits_per_sample);
            const float v1 = sample_at(f1, from_channel, format.bits_per_sample);
            out[c] += gain[c] * (v0 + (v1 - v0) * a);
        }
    }
}

// Looks for a chunk still held in this range with a stream faster than out_rate, whose upper
// frequencies could fold back when frames are skipped. Whole chunks are checked, so sound just
// outside the range can also answer true.
bool OutputReference::needs_low_pass(std::int64_t first, std::int64_t last,
                                     std::uint32_t out_rate) const {
    for (std::int64_t chunk = std::max<std::int64_t>(0, first) / chunk_frames;
         chunk <= last / chunk_frames; ++chunk) {
        const std::int64_t slot = chunk % m_chunks;
        if (m_tags[slot] == chunk && m_rates[slot] > out_rate) return true;
    }
    return false;
}

void OutputReference::low_passed(std::int64_t at, double offset, int ratio, float* v) const {
    const float* kernel = m_kernels[kernel_index(ratio)].get();
    const int reach = ratio * kernel_half_width;
    const auto centre = static_cast<std::int64_t>(std::floor(offset));
    const double fraction = offset - static_cast<double>(centre);
    float sum[channels] = {}, weights = 0;
    for (int d = -reach + 1; d <= reach; ++d) {
        // Distance from the position to timeline frame at + centre + d.
        const double x = std::abs(static_cast<double>(d) - fraction) * kernel_steps;
        const auto i = static_cast<std::size_t>(x);
        const auto a = static_cast<float>(x - static_cast<double>(i));
        const float w = kernel[i] + (kernel[i + 1] - kernel[i]) * a;
        // Counted even when the frame is missing, so a gap weighs in as silence instead of making
        // its neighbours louder.
        weights += w;
        if (const float* f = frame_for_reading(at + centre + d))
            for (int c = 0; c < channels; ++c)
                sum[c] += w * f[c];
    }
    for (int c = 0; c < channels; ++c)
        v[c] = weights > 0 ? sum[c] / weights : 0;
}

// Adds to out instead of overwriting it, so a caller that wants the timeline alone clears it
// first, as read() does.
void OutputReference::accumulate(std::int64_t from_ns, float* out, std::size_t frames,
                                 std::uint32_t out_rate, int out_channels, float gain) const {
    if (!out || out_rate == 0 || out_channels < 1 || out_channels > channels) return;
    const Position from = position(from_ns);
    const double step = static_cast<double>(rate) / out_rate;
    // Only exact half and quarter rates have a kernel; other rates use the linear interpolation
    // below.
    const int ratio = out_rate * 2 == rate ? 2 : out_rate * 4 == rate ? 4 : 0;
    std::lock_guard guard(m_lock);
    const std::int64_t reach = ratio * kernel_half_width;
    // The range is widened by the kernel's reach, since frames outside the asked stretch
    // contribute too.
    const bool filter =
        ratio != 0 &&
        needs_low_pass(from.index - reach,
                       from.index + static_cast<std::int64_t>(frames * ratio) + reach, out_rate);
    for (std::size_t i = 0; i < frames; ++i) {
        const double p = from.fraction + static_cast<double>(i) * step;
        float v[channels] = {};
        if (filter) {
            low_passed(from.index, p, ratio, v);
        } else {
            const auto whole = static_cast<std::int64_t>(p);
            const auto a = static_cast<float>(p - static_cast<double>(whole));
            const float* f0 = frame_for_reading(from.index + whole);
            const float* f1 = frame_for_reading(from.index + whole + 1);
            for (int c = 0; c < channels; ++c) {
                const float v0 = f0 ? f0[c] : 0.0f, v1 = f1 ? f1[c] : 0.0f;
                v[c] = v0 + (v1 - v0) * a;
            }
        }
        float* o = out + i * static_cast<std::size_t>(out_channels);
        if (out_channels == 1) {
            // The mean of both sides, so that equal ones keep their level.
            o[0] += gain * (v[0] + v[1]) / 2;
        } else {
            o[0] += gain * v[0];
            o[1] += gain * v[1];
        }
    }
}

void OutputReference::read(std::int64_t from_ns, std::int16_t* out, std::size_t frames,
                           std::uint32_t out_rate, int out_channels) const {
    if (!out || out_rate == 0 || out_channels < 1 || out_channels > channels) return;
    // In pieces through a buffer of its own, so that no length needs memory.
    constexpr std::size_t piece = 512;
    float buffer[piece * channels];
    for (std::size_t done = 0; done < frames;) {
        const std::size_t n = std::min(piece, frames - done);
        std::fill_n(buffer, n * static_cast<std::size_t>(out_channels), 0.0f);
        // The start of each piece from the whole count, so no rounding adds up.
        const std::int64_t piece_ns =
            from_ns + static_cast<std::int64_t>(done / out_rate) * ns_per_second +
            static_cast<std::int64_t>(done % out_rate) * ns_per_second / out_rate;
        // At 22050 Hz the second piece starts at 23,219,954 ns, which position() rounds to frame
        // 1024 of a 44100 Hz timeline if from_ns is 0. The lock is taken anew for each piece, so
        // mix() can run in between.
        accumulate(piece_ns, buffer, n, out_rate, out_channels, 1.0f);
        for (std::size_t i = 0; i < n * static_cast<std::size_t>(out_channels); ++i)
            out[done * static_cast<std::size_t>(out_channels) + i] = to_16(buffer[i]);
        done += n;
    }
}

OutputReference& output_reference() {
    // Created on first use and not deleted, so threads still running at exit do not meet a
    // destroyed object.
    static OutputReference* instance = new OutputReference;
    return *instance;
}

} // namespace platform

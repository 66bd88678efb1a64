// What our output streams handed to the sound devices, after the volume, as
// one timeline of the monotonic clock: each piece is put where its first
// frame is due at the speaker. The capture side takes from it the far-end
// reference of an echo canceller for exactly the span of time a block was
// captured in, in the capture stream's own rate and channels; the virtual
// device's room takes its echo from it the same way.
//
// The timeline is kept at 44100 Hz in two channels, in fixed memory that
// reaches a few seconds back; streams of other formats go in by linear
// interpolation. A reader at a lower rate than some of what played there
// gets it through a windowed-sinc low-pass, as a microphone's converter
// would take it: folded-back high frequencies would be sound the room never
// echoes. Otherwise it is read by linear interpolation, so that a stream
// read at its own rate comes back as it went in. Where nothing played, it
// is silent. Several streams playing at once add up, as the device mixes
// them.
#pragma once

#include "platform/wave_device.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

namespace platform {

class OutputReference {
  public:
    static constexpr std::uint32_t rate = 44100;
    static constexpr int channels = 2;
    // Timeline frames per chunk: the unit in which old sound is forgotten.
    static constexpr std::int64_t chunk_frames = 441;

    // Allocates all its memory here: nothing later allocates.
    explicit OutputReference(int seconds = 8);
    OutputReference(const OutputReference&) = delete;
    OutputReference& operator=(const OutputReference&) = delete;

    static constexpr std::uint32_t full_volume = 0xFFFFFFFF;

    // Adds whole frames of `pcm` in `format` whose first frame is due at
    // `due_ns`, scaled by a volume word as set_output_volume() takes it (for
    // samples the volume has not been applied to yet); only the part due at
    // `from_ns` or later. Any thread, also a device's.
    void add(const std::uint8_t* pcm, std::uint32_t bytes, const WaveFormat& format,
             std::int64_t due_ns, std::uint32_t volume = full_volume, std::int64_t from_ns = 0);
    // Takes back, of a piece that add() put in with the same arguments, the
    // part due at `from_ns` or later: sound queued that will not play then.
    void take_back(const std::uint8_t* pcm, std::uint32_t bytes, const WaveFormat& format,
                   std::int64_t due_ns, std::uint32_t volume, std::int64_t from_ns);

    // Adds `gain` times what played from `from_ns` on into `out`, `frames`
    // frames of `out_channels` interleaved channels at `out_rate` (a mono
    // reader hears the mean of both channels) on the 16-bit scale.
    void accumulate(std::int64_t from_ns, float* out, std::size_t frames, std::uint32_t out_rate,
                    int out_channels, float gain) const;
    // What played from `from_ns` on as 16-bit samples, silence where
    // nothing did or where the record no longer reaches back.
    void read(std::int64_t from_ns, std::int16_t* out, std::size_t frames, std::uint32_t out_rate,
              int out_channels) const;

    // How far back the record reaches.
    std::int64_t span_ns() const;

  private:
    struct Position {
        std::int64_t index; // the timeline frame nearest the time
        double fraction;    // of a frame after it: kept 0
    };
    static Position position(std::int64_t ns);

    void mix(const std::uint8_t* pcm, std::uint32_t bytes, const WaveFormat& format,
             std::int64_t due_ns, std::int64_t from_ns, std::uint32_t volume, float sign);
    // Need m_lock. A frame's samples, made current (emptied when the ring
    // slot still holds older sound) for writing, or null for reading when
    // the slot holds another time.
    float* frame_for_writing(std::int64_t frame);
    const float* frame_for_reading(std::int64_t frame) const;

    // Needs m_lock. True when some chunk around the span holds sound of a
    // higher rate than the reader's.
    bool needs_low_pass(std::int64_t first, std::int64_t last, std::uint32_t out_rate) const;
    // Needs m_lock. The low-passed value of channel samples around
    // timeline position `at` + `offset` for a reader `ratio` times slower.
    void low_passed(std::int64_t at, double offset, int ratio, float* v) const;

    static constexpr int kernel_half_width = 16; // in the reader's frames
    static constexpr int kernel_steps = 32;      // table points per timeline frame

    const std::int64_t m_chunks;
    const std::unique_ptr<std::uint32_t[]> m_rates; // each slot's highest rate played
    // Low-pass kernels for readers two and four times slower, by distance
    // in timeline frames times kernel_steps.
    const std::unique_ptr<float[]> m_kernels[2];
    const std::unique_ptr<float[]> m_samples;     // m_chunks * chunk_frames * channels
    const std::unique_ptr<std::int64_t[]> m_tags; // the chunk each slot holds; -1 none
    // Guards the samples and tags. Taken last: an output stream may hold its
    // own lock around a call; nothing is locked inside it.
    mutable std::mutex m_lock;
};

// The process-wide record every output stream writes and the capture reads.
// Made at the first call and never destroyed; a stream's constructor calls
// it so that no device thread is the first.
OutputReference& output_reference();

} // namespace platform

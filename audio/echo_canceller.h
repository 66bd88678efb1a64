// Acoustic echo cancellation with noise suppression for the captured sound:
// what the microphone took (the near end) is cleaned of what our speaker
// played (the far end, handed in as the reference for the same span of
// time) and of steady background noise.
//
// Works on 16-bit interleaved PCM at the stream's own rate (11025, 22050 or
// 44100 Hz) and channel count (1 or 2). A canceller gathers the sound into
// frames of its own and hands each back when it is done, so it delays the
// sound by less than one of its frames.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace audio {

class EchoCanceller {
  public:
    virtual ~EchoCanceller() = default;
    // Cleans `frames` frames of `near` in place; `far` holds the reference
    // for the same frames, in the same rate and channel count.
    virtual void process(std::int16_t* near, const std::int16_t* far, std::size_t frames) = 0;
    // Forgets what it learnt of the room, e.g. when the streams restart.
    virtual void reset() = 0;
    // The frames it gathers before cleaning: the most it delays the sound.
    virtual std::size_t frame_frames() const = 0;
};

enum class CancellerKind { speex, webrtc };

struct CancellerOptions {
    // How far steady background noise is taken down, in dB (0: not at all).
    // The suppressors learn as noise whatever does not change for about half
    // a second: a voice, which pauses between syllables, keeps its level,
    // but a held note or music loses about as much as the noise.
    int noise_suppression_db = 0;
    // How much later than its reference the echo reaches the microphone, as
    // far as known: 0 when the reference is aligned with the capture (the
    // sound's way through the air is short), the room's delay of a virtual
    // device. The WebRTC canceller needs it within about 50 ms; speexdsp's
    // filter covers up to about 300 ms by itself and takes no notice.
    int echo_delay_ms = 0;
};

// How far the capture path takes steady background noise down: speexdsp's
// own default, which leaves little of a fan or hiss and no musical noise
// behind.
constexpr int capture_noise_suppression_db = 15;

// The kind the capture path uses: speexdsp. It keeps a near end that talks
// at the same time within 2 dB, and its long filter finds the echo without
// being told its delay, which a real device's clocks only roughly give; the
// WebRTC module, where built, is there to be measured against it.
CancellerKind default_canceller_kind();

// Nothing when the kind is not built in or does not take this format.
std::unique_ptr<EchoCanceller> make_echo_canceller(CancellerKind kind, int rate, int channels,
                                                   const CancellerOptions& options = {});

} // namespace audio

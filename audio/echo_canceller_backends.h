// The echo cancellers behind make_echo_canceller(), one file each; only
// echo_canceller.cpp and the tests of a backend include this.
#pragma once

#include "audio/echo_canceller.h"

#include <memory>

namespace audio {

// libspeexdsp's echo canceller followed by its preprocessor.
std::unique_ptr<EchoCanceller> make_speex_echo_canceller(int rate, int channels,
                                                         const CancellerOptions& options);

// The WebRTC audio processing module, behind resamplers to its rates.
// Nothing when the library was not found at build time.
std::unique_ptr<EchoCanceller> make_webrtc_echo_canceller(int rate, int channels,
                                                          const CancellerOptions& options);

} // namespace audio

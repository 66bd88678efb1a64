/*
 * Turns a canceller kind into a backend instance, passing rate, channels and options on unchecked:
 * the speex backend itself refuses, say, 3 channels by returning null.
 */
#include "audio/echo_canceller.h"

#include "audio/echo_canceller_backends.h"

namespace audio {

#ifndef ZELKO_HAVE_WEBRTC_APM
// Built without the WebRTC library: that kind is not available.
std::unique_ptr<EchoCanceller> make_webrtc_echo_canceller(int, int, const CancellerOptions&) {
    return nullptr;
}
#endif

CancellerKind default_canceller_kind() {
    return CancellerKind::speex;
}

std::unique_ptr<EchoCanceller> make_echo_canceller(CancellerKind kind, int rate, int channels,
                                                   const CancellerOptions& options) {
    switch (kind) {
    case CancellerKind::speex:
        return make_speex_echo_canceller(rate, channels, options);
    case CancellerKind::webrtc:
        return make_webrtc_echo_canceller(rate, channels, options);
    }
    // Reached only by a value outside the enumerators, since both cases return.
    return nullptr;
}

} // namespace audio

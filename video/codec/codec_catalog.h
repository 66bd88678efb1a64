// Which of FFmpeg's encoders this system offers as its installed codecs,
// and which encoder a FourCC opens.
//
// A codec is offered when its encoder has a FourCC in FFmpeg's table of AVI
// tags, a decoder exists for it, and a trial on a 320x240 24-bit picture
// works the way the phone uses it: two pictures compressed one after the
// other each come out at once, smaller than the uncompressed picture, with
// no codec data past 44 bytes of format, and the second one decodes alone,
// from its 40-byte header and bytes only, to a picture close to the input.
// That leaves out encoders that hold pictures back, that need a header the
// other side never gets, or whose pictures depend on earlier ones.
//
// Hardware encoders and outside libraries that queue pictures for look-ahead
// are not even tried: they give no picture back for the first ones, and
// opening some of them has side effects (devices, messages on stdout).
//
// Trials run once per encoder and FourCC in a process; the results are kept
// under a lock of their own, which is never held while taking another.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace dravik {

// The encoder that opens for `fourcc`: the first in FFmpeg's order for the
// FourCC's codec that passes the trial. Null when there is none.
const AVCodec* usable_encoder(std::uint32_t fourcc);

struct ListedCodec {
    std::uint32_t fourcc;
    const AVCodec* encoder;
    std::string entry; // "MSVC Microsoft Video-1"
};

// One entry per codec, under the FourCC FFmpeg writes into AVI files for it
// (the first of its table). Its other FourCCs ("XVID", "DIVX" for MPEG-4,
// "CRAM" for Video-1) open the same encoder and are left out of the list,
// which would otherwise repeat one codec many times.
std::vector<ListedCodec> list_codecs();

// The trial itself, without the kept results.
bool trial_passes(const AVCodec* encoder, std::uint32_t fourcc);

} // namespace dravik

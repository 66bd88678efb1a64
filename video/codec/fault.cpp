/*
 * Maps a Fault to a string literal, so the caller gets a pointer that it must not free and that
 * stays valid for the whole run.
 */
#include "video/codec/fault.h"

namespace dravik {

const char* fault_text(Fault fault) {
    switch (fault) {
    case Fault::none:
        return "none";
    case Fault::no_codec:
        return "no usable codec for this FourCC";
    case Fault::bad_format:
        return "the header describes no picture taken here";
    case Fault::codec_refused:
        return "the codec refused the format";
    case Fault::format_too_long:
        return "the codec's format does not fit 44 bytes";
    case Fault::other_format:
        return "the picture's format differs from the opened one";
    case Fault::input_too_small:
        return "fewer input bytes than the header needs";
    case Fault::output_too_small:
        return "the result does not fit the output";
    case Fault::truncated:
        return "the image size is larger than the data";
    case Fault::codec_failed:
        return "the codec reported an error";
    case Fault::no_picture:
        return "the codec gave no picture";
    case Fault::wrong_size:
        return "the decoded picture has another size";
    }
    // The switch has no default, so a compiler that warns about unhandled enumerators can point at
    // a Fault without a text. Only a value that matches no case gets here.
    return "unknown";
}

} // namespace dravik

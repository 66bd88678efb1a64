// Why a codec step did not give a picture. The exports fold these into their
// small result numbers; inside, and in the tests, the reason stays readable.
#pragma once

namespace dravik {

enum class Fault {
    none,
    no_codec,         // no usable encoder or decoder for the FourCC
    bad_format,       // the header describes no picture this side takes
    codec_refused,    // the codec would not open for the format
    format_too_long,  // the codec needs format data past the 44 bytes we keep
    other_format,     // a picture's header differs from the one opened with
    input_too_small,  // fewer bytes than the header accounts for
    output_too_small, // the result does not fit the room given
    truncated,        // the header's image size is more than the bytes given
    codec_failed,     // the codec reported an error for this picture
    no_picture,       // the codec held the picture back
    wrong_size,       // the decoded picture is not the header's size
};

const char* fault_text(Fault fault);

} // namespace dravik

// The synthetic camera, and the reader of the counter it paints into every
// picture, so that a test can follow pictures through scaling and codecs.
//
// A picture holds eight colour bars with a block that moves a step each
// picture, and, in a band along the bottom (the last height/8 rows), the
// picture's number modulo 65536: 16 squares side by side, the most
// significant bit on the left, white for 1 and black for 0. Square k spans
// the columns k*width/16 up to (k+1)*width/16, so the band keeps its place
// when the picture is scaled. The first picture after each start() is
// number 0.
#pragma once

#include "platform/camera.h"

#include <cstdint>
#include <memory>

namespace platform {

// Even width 16..1920, even height 16..1080, 1..60 pictures a second.
bool synthetic_format_allowed(const CameraFormat& format);

// A synthetic camera streaming `format`; null when the format is not allowed.
// It takes any allowed format in set_format(), not only those formats()
// lists, and has no controls. With `unplug_after` > 0 each stream ends
// after that many pictures as an unplugged camera's does: with an error
// and the `ended` call, until stop().
std::unique_ptr<Camera> open_synthetic_camera(const CameraFormat& format, int unplug_after = 0);

// The counter of a picture of `format` (picture_bytes(format) bytes, RGB24 or
// I420, possibly scaled or decoded from a lossy codec), or -1 when it cannot
// be read: a square whose middle is neither clearly dark nor clearly light
// (its mean within a quarter of the range around middle grey), or a picture
// too small to hold the band.
int synthetic_frame_number(const std::uint8_t* bytes, const CameraFormat& format);

} // namespace platform

// Pictures saved as PNG files: what the headless phone and the video
// demonstration keep of the pictures they received.
#pragma once

#include <cstdint>
#include <string>

namespace video {

// Writes width x height pixels of 24-bit RGB, rows top-down `stride` bytes
// apart, as an 8-bit RGB PNG file at `path`. False when the picture is
// empty or larger than 16384 pixels either way, or the file cannot be
// written (a file only partly written is removed).
bool save_png(const std::string& path, int width, int height, const std::uint8_t* rgb,
              int stride);

} // namespace video

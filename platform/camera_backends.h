// What the camera backends offer open_camera(), which chooses among them by
// the setting, and the V4L2 backend's layout and size rules, apart so that
// they are tested without a device. Only the camera files and their tests
// include this.
#pragma once

#include "platform/camera.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform {

// Opens a V4L2 capture device by its path; null with the reason in *error
// (Japanese, naming the device) when it does not open or is no camera.
std::unique_ptr<Camera> open_v4l2_camera(const std::string& path, std::string* error);

// How a V4L2 device lays out a picture: rows of bytes_per_line bytes (at
// least the packed row), and in I420 chroma rows of half that. I420 comes at
// even sizes only.
struct V4l2Layout {
    std::size_t bytes_per_line = 0;
};

// The bytes of one packed row: width * 3 in RGB24, width in I420 (Y).
std::size_t packed_line(const CameraFormat& format);
// The bytes a device buffer holds for a picture in that layout.
std::size_t laid_out_bytes(const CameraFormat& format, const V4l2Layout& layout);
// Copies a picture from the device's layout (laid_out_bytes() at `from`) to
// packed rows (picture_bytes() at `to`).
void pack_picture(const std::uint8_t* from, const CameraFormat& format, const V4l2Layout& layout,
                  std::uint8_t* to);

// A range of sizes a device takes (VIDIOC_ENUM_FRAMESIZES' stepwise form).
struct SizeRange {
    std::uint32_t min_width, max_width, step_width, min_height, max_height, step_height;
};
// The common sizes (160x120 up to 1920x1080) that a range holds.
std::vector<std::array<std::uint32_t, 2>> sizes_within(const SizeRange& range);
// Smallest first, each once.
void sort_sizes(std::vector<std::array<std::uint32_t, 2>>& sizes);
// Of the rates a device gives at a size, the one to offer: the fastest up to
// 30 a second, else the slowest above it; 0 when there is none.
int rate_to_offer(const std::vector<int>& rates);

} // namespace platform

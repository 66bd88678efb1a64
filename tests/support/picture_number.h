// The number the synthetic camera painted into a picture that came back as
// a Qt image (a saved PNG file, what a picture area shows); -1 for a null
// image or one whose number cannot be read. For test targets with Qt Gui
// and the camera library.
#pragma once

#include "platform/camera_synthetic.h"

#include <QImage>

#include <cstdint>
#include <vector>

namespace test_support {

inline int picture_number(QImage image) {
    if (image.isNull()) return -1;
    image = image.convertToFormat(QImage::Format_RGB888);
    std::vector<std::uint8_t> rgb;
    for (int y = 0; y < image.height(); ++y)
        rgb.insert(rgb.end(), image.constScanLine(y), image.constScanLine(y) + image.width() * 3);
    platform::CameraFormat format;
    format.width = image.width();
    format.height = image.height();
    format.pixel = platform::PixelFormat::rgb24;
    return platform::synthetic_frame_number(rgb.data(), format);
}

} // namespace test_support

// What the camera backends offer open_camera(), which chooses among them by
// the setting. Only the camera files include this.
#pragma once

#include "platform/camera.h"

#include <memory>
#include <string>

namespace platform {

// Opens a V4L2 capture device by its path; null with the reason in *error
// (Japanese, naming the device) when it does not open or is no camera.
std::unique_ptr<Camera> open_v4l2_camera(const std::string& path, std::string* error);

} // namespace platform

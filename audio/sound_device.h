// Opening the sound device of a stream: the first device, in the backend's
// order, whose capability query reports formats.
#pragma once

#include "platform/event.h"
#include "platform/wave_device.h"

#include <memory>
#include <string>

namespace audio {

enum class DeviceOpen { opened, no_device, failed };

// The first usable device only: when it does not open, no other is tried.
DeviceOpen open_first_device(platform::WaveDirection direction, const platform::WaveFormat& format,
                             platform::Event* done, std::unique_ptr<platform::WaveStream>* stream,
                             std::string* error);

} // namespace audio

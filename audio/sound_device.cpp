/*
 * Walks the backend's device list and opens the first entry that offers channels, telling apart an
 * empty choice from a failed open.
 */
#include "audio/sound_device.h"

namespace audio {

DeviceOpen open_first_device(platform::WaveDirection direction, const platform::WaveFormat& format,
                             platform::Event* done, std::unique_ptr<platform::WaveStream>* stream,
                             std::string* error) {
    platform::WaveBackend& backend = platform::wave_backend();
    auto devices = backend.devices(direction);
    for (std::size_t i = 0; i < devices.size(); ++i) {
        // Skipped entries still advance i, because open takes the position in the full list.
        if (devices[i].max_channels == 0) continue;
        *stream = backend.open(direction, static_cast<int>(i), format, done, error);
        return *stream ? DeviceOpen::opened : DeviceOpen::failed;
    }
    return DeviceOpen::no_device;
}

} // namespace audio

// Sound input and output devices behind one small interface, with two
// backends: PortAudio on the system's devices, and a virtual device that
// captures from a WAV file or a tone and plays into a WAV file (or nowhere),
// paced by the clock, for tests, demonstrations and machines without sound.
//
// The shape follows the waveform audio service the engine was designed on:
// the caller owns buffers with a header each, queues them on an open device,
// and is told through one completion event whenever a buffer comes back done.
#pragma once

#include "platform/event.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform {

// PCM format of a device stream (the WAVEFORMATEX fields).
struct WaveFormat {
    std::uint16_t format_tag = 1; // PCM
    std::uint16_t channels = 1;
    std::uint32_t samples_per_second = 11025;
    std::uint32_t average_bytes_per_second = 11025;
    std::uint16_t block_align = 1;
    std::uint16_t bits_per_sample = 8; // 8: unsigned samples, 16: signed little-endian
    std::uint16_t extra_size = 0;
};

// A PCM format with the block size and byte rate that follow from the rest.
WaveFormat pcm_format(std::uint16_t channels, std::uint32_t samples_per_second,
                      std::uint16_t bits_per_sample);

// A buffer header. The caller owns the header and the data; between queue()
// and the moment `done` is set again the device owns both.
struct WaveBuffer {
    std::uint8_t* data = nullptr;
    std::uint32_t length = 0;               // capture: room to fill; playback: bytes to play
    std::atomic<std::uint32_t> recorded{0}; // capture: bytes filled when done
    std::uintptr_t user = 0;                // the caller's word
    // Capture: when the first frame was taken, on the monotonic clock
    // (platform::monotonic_ns()); 0 when the device cannot tell. Set before
    // `done`.
    std::atomic<std::int64_t> captured_ns{0};
    std::atomic<bool> done{true}; // set last: the data is complete once it reads true
};

enum class WaveDirection { input, output };

struct WaveDeviceInfo {
    std::string name;
    int max_channels = 0; // 0: the capability query reports no formats
};

// One open stream on one device. Every call may come from any thread; each
// returns at once (no call waits for the device).
class WaveStream {
  public:
    // Closes the stream. Buffers still queued are dropped: marked done
    // without being filled or played, and without a signal.
    virtual ~WaveStream() = default;
    // Hands a buffer to the device; false when the stream refuses it (no
    // data, shorter than one frame, or still queued).
    virtual bool queue(WaveBuffer* buffer) = 0;
    // Input: begin recording into the queued buffers. Output: playing starts
    // with the first queued buffer and needs no start.
    virtual bool start() = 0;
    // Input: stop recording; the buffer being filled comes back done with
    // what it holds (one that holds nothing yet stays queued for the next
    // start). Output: the same as reset().
    virtual bool stop() = 0;
    // Stops and returns every queued buffer, marked done. When it returns,
    // the device no longer touches any of them. A paused stream stays paused.
    virtual bool reset() = 0;
    // Output: holds playing where it is, the buffers staying queued, until
    // restart(); the sound goes on from the same sample. A second pause, or a
    // restart of a stream that is not paused, changes nothing. Input streams
    // do not pause: false.
    virtual bool pause() { return false; }
    virtual bool restart() { return false; }
};

class WaveBackend {
  public:
    virtual ~WaveBackend() = default;
    virtual const char* name() const = 0;
    // The devices in the order they are tried.
    virtual std::vector<WaveDeviceInfo> devices(WaveDirection direction) = 0;
    // Opens device `index` of devices(direction) with the format; `done`
    // (which may be null, and must outlive the stream) is signalled each time
    // buffers come back. nullptr with a reason in *error when the device
    // does not open.
    virtual std::unique_ptr<WaveStream> open(WaveDirection direction, int index,
                                             const WaveFormat& format, Event* done,
                                             std::string* error) = 0;
    // How much later than the output reference says the echo of what we
    // play reaches the input, as far as the backend knows: the virtual
    // room's delay; 0 for real devices, whose time stamps already align the
    // reference with the capture.
    virtual int echo_delay_ms() const { return 0; }
    // Whether what we play can reach the input at all: speakers and a
    // microphone in one room; the virtual device only with its room.
    virtual bool has_echo_path() const { return true; }
};

// The backend in use, chosen by select_wave_devices(); PortAudio with the
// system's default devices until then.
WaveBackend& wave_backend();

// Every device PortAudio offers for a direction, the system's default
// first, whichever backend is in use.
std::vector<WaveDeviceInfo> portaudio_devices(WaveDirection direction);

// Chooses the backend and devices from one setting text:
//   ""  or "portaudio"                 the system's default input and output
//   "portaudio:NAME"                   the PortAudio devices whose name contains NAME
//   "portaudio:in=NAME,out=NAME"       each direction by its own name part (either may
//                                      be left out), names written as wave_setting.h says
//   "virtual"                          a 440 Hz tone in, output discarded
//   "virtual:in=tone:HZ"               a tone of HZ in
//   "virtual:in=FILE.wav"              a WAV file in, looped, converted to the stream format
//   "virtual:...,out=FILE.wav"         output written to FILE.wav (in the stream format)
//                                      by one stream at a time: a stream that opens while
//                                      none holds the file re-creates it; one that opens
//                                      while another holds it is discarded
//   "virtual:...,out=none"             output discarded
//   "virtual:in=none"                  silence in
//   "virtual:...,room=DELAYms:-GAINdB" the room: what the process plays comes back into
//                                      the input DELAY ms later, GAIN dB quieter
//   "virtual:...,room=D:G:TAILms"      and a reverberation tail of TAIL ms after it
// ("in", "out" and "room" each at most once, in any order; a file name holds no
// comma). false (and nothing changes) when the text is not understood.
bool select_wave_devices(const std::string& setting);

// A backend made from a setting text as select_wave_devices() reads it,
// owned by the caller and not put in use: for a tool that plays on a device
// of its own setting beside what the process uses. nullptr when the text is
// not understood.
std::unique_ptr<WaveBackend> make_wave_backend(const std::string& setting);

// Puts a backend of the caller's own in use, for measurements and tests
// that need a device behaving in a particular way.
void use_wave_backend(std::unique_ptr<WaveBackend> backend);

// The output volume, a software gain on our own output streams: the left
// channel in the low 16 bits, the right in the high 16 bits. A half of 0xFF00
// or more plays unchanged (a level of 255 maps to 0xFF00), 0 is silence. A
// mono stream follows the left half. Full volume until set.
void set_output_volume(std::uint32_t word);
std::uint32_t output_volume();

// Applies the volume word to 16-bit or 8-bit PCM in place.
void apply_output_volume(std::uint8_t* pcm, std::uint32_t bytes, const WaveFormat& format,
                         std::uint32_t word);

} // namespace platform

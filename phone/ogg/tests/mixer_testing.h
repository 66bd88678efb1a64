// What the mixer's tests share: sine files made with oggenc, the facts of an
// Ogg Vorbis file as libvorbisfile and ogginfo see them, the strength of a
// tone in decoded sound, and a view that records what the mixer shows.
#pragma once

#include "phone/ogg/ogg_mixer.h"
#include "phone/ogg/tests/ogg_files.h"

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace mixer_testing {

using Samples = std::vector<std::int16_t>;

// A sine at `left_hz` (and `right_hz` on the right) at `level` of full scale.
ogg_files::Bytes sine_pcm(int channels, long rate, double seconds, double left_hz,
                          double right_hz = 0, double level = 0.5);
bool make_sine_file(const std::string& path, int channels, long rate, double seconds,
                    double left_hz, double right_hz = 0);

// What libvorbisfile reads from a file: its format, its length in frames,
// its comments and serial number; ok false when it cannot open it.
struct OggFacts {
    bool ok = false;
    int channels = 0;
    long rate = 0;
    long long frames = 0;
    int serial = 0;
    std::vector<std::string> comments;
};
OggFacts ogg_facts(const std::string& path);

// True when ogginfo reads the file without an error or a warning.
bool ogginfo_clean(const std::string& path, std::string* report = nullptr);

// The amplitude (in full scales) of the component at `hz` in one channel
// of interleaved samples, over `frames` frames from `first`.
double tone_amplitude(const Samples& samples, int channels, int channel, long rate, double hz,
                      std::size_t first, std::size_t frames);

// The decoded samples of a file (oggdec), as interleaved 16-bit values.
Samples decoded(const std::string& path);

// Keeps everything the mixer shows; the job's threads and the test's read
// it, under m_lock.
class RecordingView final : public phone::ogg::MixerView {
  public:
    // Called with each text after it is kept, outside the lock, on the
    // thread that showed it.
    std::function<void(int control, const std::string& text)> on_text;

    void set_text(int control, const std::string& text) override;
    void set_checked(int control, bool on) override;
    void set_enabled(int control, bool on) override;
    void set_progress(int percent) override;

    std::string text(int control) const;
    std::vector<std::string> statuses() const;
    // -1 when never set.
    int checked(int control) const;
    int enabled(int control) const;
    std::vector<int> progress() const;
    std::vector<std::string> percentages() const;

  private:
    mutable std::mutex m_lock;
    std::map<int, std::string> m_texts;
    std::vector<std::string> m_statuses, m_percentages;
    std::map<int, bool> m_checked, m_enabled;
    std::vector<int> m_progress;
};

} // namespace mixer_testing

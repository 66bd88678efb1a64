/*
 * Builds the inputs and the measurements that the mixer's tests rest on. A test has sine_pcm
 * turned into an Ogg file by oggenc, runs a job, then reads the result through libvorbisfile,
 * ogginfo and oggdec, so the judgement comes from tools other than the mixer. Tones are found
 * again with tone_amplitude, which takes the samples that decoded returns. RecordingView stands
 * where the mixer's window would be: setters file what is shown under one mutex, and getters hand
 * out copies, so a test may read while a job runs on another thread.
 */
#include "phone/ogg/tests/mixer_testing.h"

#include <vorbis/vorbisfile.h>

#include <cmath>
#include <cstdio>
#include <numbers>
#include <sys/wait.h>

namespace mixer_testing {

namespace mc = phone::ogg::mixer_control;

ogg_files::Bytes sine_pcm(int channels, long rate, double seconds, double left_hz, double right_hz,
                          double level) {
    // The fraction of a frame is cut off: 0.5 s at 22050 Hz gives 11025 frames.
    const auto frames = static_cast<std::size_t>(seconds * static_cast<double>(rate));
    ogg_files::Bytes pcm;
    pcm.reserve(frames * static_cast<std::size_t>(channels) * 2);
    for (std::size_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / static_cast<double>(rate);
        for (int c = 0; c < channels; ++c) {
            // Channels past the first share right_hz, so a six-channel file carries it five times.
            // With right_hz 0 they are silent, since sin(0) is 0.
            const double hz = c == 0 ? left_hz : right_hz;
            const double x = level * std::sin(2 * std::numbers::pi * hz * t);
            // Scaling by 32767 keeps level 1.0 inside 16 bits; 32768 would not fit. The unsigned
            // step makes the shift below yield the plain high byte: -1 becomes 0xFFFF and is
            // stored as FF FF.
            const auto v =
                static_cast<std::uint16_t>(static_cast<std::int16_t>(std::lround(x * 32767)));
            pcm.push_back(static_cast<std::uint8_t>(v & 0xFF));
            pcm.push_back(static_cast<std::uint8_t>(v >> 8));
        }
    }
    return pcm;
}

bool make_sine_file(const std::string& path, int channels, long rate, double seconds,
                    double left_hz, double right_hz) {
    return ogg_files::encode_with_oggenc(sine_pcm(channels, rate, seconds, left_hz, right_hz),
                                         channels, rate, path);
}

OggFacts ogg_facts(const std::string& path) {
    OggFacts facts;
    OggVorbis_File file;
    if (ov_fopen(path.c_str(), &file) != 0) return facts;
    // For the format, -1 means the current logical stream; for ov_pcm_total it means the whole
    // file.
    const vorbis_info* info = ov_info(&file, -1);
    facts.channels = info->channels;
    facts.rate = info->rate;
    facts.frames = ov_pcm_total(&file, -1);
    facts.serial = ov_serialnumber(&file, -1);
    const vorbis_comment* comment = ov_comment(&file, -1);
    // The stored lengths are used because a Vorbis comment is counted, not ended by a zero byte.
    for (int i = 0; i < comment->comments; ++i)
        facts.comments.emplace_back(comment->user_comments[i],
                                    static_cast<std::size_t>(comment->comment_lengths[i]));
    // This frees what info and comment point at, so the facts have to be copied out first.
    ov_clear(&file);
    facts.ok = true;
    return facts;
}

bool ogginfo_clean(const std::string& path, std::string* report) {
    // popen hands over standard output alone; the redirection puts error messages in the same
    // text. The path must not hold a single quote.
    const std::string command = "ogginfo '" + path + "' 2>&1";
    std::FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return false;
    std::string text;
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        text.append(buffer, n);
    const int status = ::pclose(pipe);
    if (report) *report = text;
    // Exit status 0 is not enough: the report must also be free of these words, matched in the
    // spellings listed.
    const bool exited_well = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return exited_well && text.find("WARNING") == std::string::npos &&
           text.find("Warning") == std::string::npos && text.find("ERROR") == std::string::npos;
}

double tone_amplitude(const Samples& samples, int channels, int channel, long rate, double hz,
                      std::size_t first, std::size_t frames) {
    double re = 0, im = 0;
    // One term of a Fourier sum: the samples are multiplied by a cosine and a sine at hz and added
    // up. N frames of a sine of amplitude A give a length near A * N / 2, whatever its phase,
    // hence the factor 2 / N at the end. Amplitude 0.5 over 22050 frames sums to about 5512, which
    // comes back as 0.5.
    const double step = 2 * std::numbers::pi * hz / static_cast<double>(rate);
    std::size_t counted = 0;
    for (std::size_t f = first; f < first + frames; ++f) {
        const std::size_t i =
            f * static_cast<std::size_t>(channels) + static_cast<std::size_t>(channel);
        // A window past the end is cut short, and dividing by counted instead of frames keeps the
        // amplitude right for the part that exists.
        if (i >= samples.size()) break;
        const double x = samples[i] / 32768.0;
        re += x * std::cos(step * static_cast<double>(f));
        im += x * std::sin(step * static_cast<double>(f));
        ++counted;
    }
    if (counted == 0) return 0;
    return 2 * std::sqrt(re * re + im * im) / static_cast<double>(counted);
}

Samples decoded(const std::string& path) {
    // When oggdec fails this is empty, and tone_amplitude then finds 0 for any tone.
    return ogg_files::samples_of(ogg_files::decode_with_oggdec(path));
}

void RecordingView::set_text(int control, const std::string& text) {
    {
        // The lock covers the bookkeeping alone and ends before on_text runs. The callback may
        // therefore block, or read this view, without a deadlock on a mutex that is not recursive.
        std::lock_guard guard(m_lock);
        m_texts[control] = text;
        if (control == mc::status) m_statuses.push_back(text);
        if (control == mc::percentage) m_percentages.push_back(text);
    }
    if (on_text) on_text(control, text);
}

void RecordingView::set_checked(int control, bool on) {
    std::lock_guard guard(m_lock);
    m_checked[control] = on;
}

void RecordingView::set_enabled(int control, bool on) {
    std::lock_guard guard(m_lock);
    m_enabled[control] = on;
}

void RecordingView::set_progress(int percent) {
    std::lock_guard guard(m_lock);
    m_progress.push_back(percent);
}

std::string RecordingView::text(int control) const {
    std::lock_guard guard(m_lock);
    auto it = m_texts.find(control);
    return it == m_texts.end() ? std::string() : it->second;
}

std::vector<std::string> RecordingView::statuses() const {
    std::lock_guard guard(m_lock);
    return m_statuses;
}

int RecordingView::checked(int control) const {
    std::lock_guard guard(m_lock);
    auto it = m_checked.find(control);
    return it == m_checked.end() ? -1 : it->second ? 1 : 0;
}

int RecordingView::enabled(int control) const {
    std::lock_guard guard(m_lock);
    auto it = m_enabled.find(control);
    return it == m_enabled.end() ? -1 : it->second ? 1 : 0;
}

std::vector<int> RecordingView::progress() const {
    std::lock_guard guard(m_lock);
    return m_progress;
}

std::vector<std::string> RecordingView::percentages() const {
    std::lock_guard guard(m_lock);
    return m_percentages;
}

} // namespace mixer_testing

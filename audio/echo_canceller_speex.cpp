// libspeexdsp's multidelay echo canceller, then its preprocessor for noise
// suppression and for the echo the filter leaves behind.
//
// Stereo: every microphone channel has its own canceller that learns the
// path from each speaker channel (speex_echo_state_init_mc with one
// microphone and all speakers), so the left speaker heard by the right
// microphone is cancelled too. One state per microphone rather than one
// state for both, because the preprocessor asks the canceller for its
// residual echo and a shared state only reports its first microphone's.
// A mono far end comes in as two equal channels; a filter for two speakers
// then learns a second, redundant path and converges more slowly, so while
// the far end stays mono each microphone's filter takes it as one speaker.
//
// The filter is cut into blocks of one frame, and speexdsp keeps the
// gradient of only one block at a time within its block: an echo whose
// main path lies near a block's edge is learnt only to about 15 dB, where
// one in the middle of a block is learnt to 50 dB. Once
// the filter has found the main path, a path away from the middle is moved
// there by handing the far end over up to a frame later, and the filter
// learns the room again.
#include "audio/echo_canceller_backends.h"

#include <speex/speex_echo.h>
#include <speex/speex_preprocess.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace audio {
namespace {

// The filter covers this much of the room's echo: the longest room delay we
// meet (about 250 ms) with its reverberation and some misalignment of the
// reference.
constexpr int tail_ms = 320;

// A far-end frame at least this loud (mean square, about -50 dBFS) counts
// as something played.
constexpr double audible_power = 100;

constexpr std::size_t no_path = static_cast<std::size_t>(-1);
// The share of a filter's power in one tap that makes it the main path.
constexpr double least_share = 0.2;

// About 11.6 ms at 11025, 22050 and 44100 Hz, a power of two for the FFTs.
// Shorter frames make the filter converge markedly slower (more blocks for
// the same tail); the preprocessor's window spans two of them.
int speex_frame(int rate) {
    int frame = 64;
    while (frame * 2 * 1000 <= rate * 15)
        frame *= 2;
    return frame;
}

class SpeexCanceller final : public EchoCanceller {
  public:
    SpeexCanceller(int rate, int channels, const CancellerOptions& options)
        : m_rate(rate), m_channels(channels), m_frame(speex_frame(rate)),
          m_noise_suppression(-options.noise_suppression_db),
          m_tail((rate * tail_ms / 1000 + m_frame - 1) / m_frame * m_frame),
          m_near_in(static_cast<std::size_t>(m_frame) * channels),
          m_far_in(static_cast<std::size_t>(m_frame) * channels), m_mono_in(m_frame),
          m_mono_out(m_frame), m_far_history(static_cast<std::size_t>(m_frame) * channels),
          m_far_late(static_cast<std::size_t>(m_frame) * channels), m_far_one(m_frame),
          m_out(2 * static_cast<std::size_t>(m_frame) * channels) {
        start();
    }
    ~SpeexCanceller() override { stop(); }
    SpeexCanceller(const SpeexCanceller&) = delete;
    SpeexCanceller& operator=(const SpeexCanceller&) = delete;

    void process(std::int16_t* near, const std::int16_t* far, std::size_t frames) override;
    void reset() override {
        stop();
        start();
    }
    // The preprocessor gives back each frame one frame late (its windows
    // overlap by a frame), and gathering holds up to one frame less one.
    std::size_t frame_frames() const override { return 2 * static_cast<std::size_t>(m_frame); }

  private:
    void start();
    void stop();
    void make_echo_states(int speakers);
    void follow_far_channels(bool audible);
    bool far_audible() const;
    void clean_frame();
    const std::int16_t* shifted_far();
    void check_edge();
    std::size_t main_path();
    std::size_t tap_of(std::size_t index) const;
    void push_out(const std::int16_t* samples, std::size_t count);
    void pop_out(std::int16_t* samples, std::size_t count);

    int m_rate;
    int m_channels;
    int m_frame;
    // Negative dB, as speex takes it.
    int m_noise_suppression;
    int m_tail;
    std::vector<SpeexEchoState*> m_echo;
    std::vector<SpeexPreprocessState*> m_pre;
    // The far-end channels the filters learn from: 1 while a stereo
    // stream's far end is mono. The audible frames since the far end last
    // looked like the other kind.
    int m_speakers = 1;
    std::size_t m_other_kind_frames = 0;

    // The frame being gathered, interleaved.
    std::vector<std::int16_t> m_near_in, m_far_in;
    std::size_t m_gathered = 0;
    std::vector<std::int16_t> m_mono_in, m_mono_out;

    // The far end's last frame, the far end handed over m_shift frames late
    // (what the filters take once the main path has been moved), and its
    // first channel for filters of one speaker.
    std::vector<std::int16_t> m_far_history, m_far_late, m_far_one;
    std::size_t m_shift = 0;
    // Whether the main path has been looked at, and the frames with a far
    // end to learn from since the filters started.
    bool m_edge_checked = false;
    std::size_t m_learnt_frames = 0;
    // A filter's impulse response, read for the check.
    std::vector<std::int32_t> m_taps;
    // Cleaned sound waiting to be handed back: a ring of samples.
    std::vector<std::int16_t> m_out;
    std::size_t m_out_head = 0, m_out_size = 0;
};

void SpeexCanceller::start() {
    // Whole new states rather than speex_echo_state_reset(): the
    // preprocessor has no reset of its own, and after reset() the output
    // must be what a new canceller gives.
    for (int c = 0; c < m_channels; ++c) {
        SpeexPreprocessState* pre = speex_preprocess_state_init(m_frame, m_rate);
        int on = 1;
        // The preprocessor only removes the echo the filter leaves behind
        // with its noise suppression on; at 0 dB that leaves the noise be.
        speex_preprocess_ctl(pre, SPEEX_PREPROCESS_SET_DENOISE, &on);
        int noise = m_noise_suppression;
        speex_preprocess_ctl(pre, SPEEX_PREPROCESS_SET_NOISE_SUPPRESS, &noise);
        m_pre.push_back(pre);
    }
    make_echo_states(m_channels);
    m_gathered = 0;
    std::fill(m_far_history.begin(), m_far_history.end(), 0);
    m_out_head = 0;
    m_out_size = 0;
    // Handing back sound before its frame is complete needs a frame less one
    // of silence in front.
    const std::vector<std::int16_t> silence(static_cast<std::size_t>(m_frame - 1) * m_channels);
    push_out(silence.data(), silence.size());
}

// New filters, one per microphone, learning from `speakers` far-end
// channels; they learn the room from the start.
void SpeexCanceller::make_echo_states(int speakers) {
    for (SpeexEchoState* echo : m_echo)
        speex_echo_state_destroy(echo);
    m_echo.clear();
    for (SpeexPreprocessState* pre : m_pre) {
        SpeexEchoState* echo = speex_echo_state_init_mc(m_frame, m_tail, 1, speakers);
        int rate = m_rate;
        speex_echo_ctl(echo, SPEEX_ECHO_SET_SAMPLING_RATE, &rate);
        speex_preprocess_ctl(pre, SPEEX_PREPROCESS_SET_ECHO_STATE, echo);
        m_echo.push_back(echo);
    }
    int size = 0;
    speex_echo_ctl(m_echo.front(), SPEEX_ECHO_GET_IMPULSE_RESPONSE_SIZE, &size);
    m_taps.assign(static_cast<std::size_t>(std::max(size, 0)), 0);
    m_speakers = speakers;
    m_other_kind_frames = 0;
    m_shift = 0;
    m_edge_checked = false;
    m_learnt_frames = 0;
}

void SpeexCanceller::stop() {
    for (SpeexPreprocessState* pre : m_pre)
        speex_preprocess_state_destroy(pre);
    for (SpeexEchoState* echo : m_echo)
        speex_echo_state_destroy(echo);
    m_pre.clear();
    m_echo.clear();
}

void SpeexCanceller::process(std::int16_t* near, const std::int16_t* far, std::size_t frames) {
    const auto channels = static_cast<std::size_t>(m_channels);
    const auto frame = static_cast<std::size_t>(m_frame);
    std::size_t done = 0;
    while (done < frames) {
        const std::size_t take = std::min(frames - done, frame - m_gathered);
        std::memcpy(&m_near_in[m_gathered * channels], near + done * channels,
                    take * channels * sizeof(std::int16_t));
        std::memcpy(&m_far_in[m_gathered * channels], far + done * channels,
                    take * channels * sizeof(std::int16_t));
        m_gathered += take;
        if (m_gathered == frame) {
            clean_frame();
            push_out(m_near_in.data(), m_near_in.size());
            m_gathered = 0;
        }
        // The silence in front keeps at least `take` frames waiting here.
        pop_out(near + done * channels, take * channels);
        done += take;
    }
}

void SpeexCanceller::clean_frame() {
    const auto channels = static_cast<std::size_t>(m_channels);
    // Only frames in which something played tell the far end's kind or
    // teach the filter the room.
    const bool audible = far_audible();
    follow_far_channels(audible);
    if (audible) ++m_learnt_frames;
    const std::int16_t* far = shifted_far();
    for (std::size_t c = 0; c < channels; ++c) {
        for (std::size_t i = 0; i < m_mono_in.size(); ++i)
            m_mono_in[i] = m_near_in[i * channels + c];
        speex_echo_cancellation(m_echo[c], m_mono_in.data(), far, m_mono_out.data());
        speex_preprocess_run(m_pre[c], m_mono_out.data());
        for (std::size_t i = 0; i < m_mono_out.size(); ++i)
            m_near_in[i * channels + c] = m_mono_out[i];
    }
    check_edge();
}

// A stereo stream: half a second of audible far end of the other kind
// (mono: both channels equal; stereo) gives filters for that kind. Silence
// is equal in both channels too, so it does not count.
void SpeexCanceller::follow_far_channels(bool audible) {
    if (m_channels != 2 || !audible) return;
    bool equal = true;
    for (std::size_t i = 0; i < m_far_in.size() && equal; i += 2)
        equal = m_far_in[i] == m_far_in[i + 1];
    const int speakers = equal ? 1 : 2;
    if (speakers == m_speakers) {
        m_other_kind_frames = 0;
        return;
    }
    if (++m_other_kind_frames * static_cast<std::size_t>(m_frame) * 2 >=
        static_cast<std::size_t>(m_rate))
        make_echo_states(speakers);
}

// Whether something played in the gathered far-end frame.
bool SpeexCanceller::far_audible() const {
    double power = 0;
    for (std::int16_t v : m_far_in)
        power += static_cast<double>(v) * v;
    return power > audible_power * static_cast<double>(m_far_in.size());
}

// The gathered far-end frame as the filters take it: m_shift frames late,
// in as many channels as they learn from.
const std::int16_t* SpeexCanceller::shifted_far() {
    const auto channels = static_cast<std::size_t>(m_channels);
    const std::int16_t* far = m_far_in.data();
    if (m_shift > 0) {
        const std::size_t late = m_shift * channels;
        std::copy_n(m_far_history.end() - static_cast<std::ptrdiff_t>(late), late,
                    m_far_late.data());
        std::copy_n(m_far_in.data(), m_far_in.size() - late, m_far_late.data() + late);
        far = m_far_late.data();
    }
    std::copy(m_far_in.begin(), m_far_in.end(), m_far_history.begin());
    if (m_speakers == m_channels) return far;
    for (std::size_t i = 0; i < m_far_one.size(); ++i)
        m_far_one[i] = far[i * channels];
    return m_far_one.data();
}

// Once the filters have had a second and a half of far end to learn from:
// a main path outside the part of its block that is learnt well (measured
// at each of our rates: from 5/16 to 3/4 of the block) is moved to the
// block's middle, and the filters start again. A path shorter than the
// move (a headset's, a speaker next to the microphone) cannot be moved
// earlier and stays.
void SpeexCanceller::check_edge() {
    const std::size_t learnt = m_learnt_frames * static_cast<std::size_t>(m_frame);
    if (m_edge_checked || 2 * learnt < 3 * static_cast<std::size_t>(m_rate)) return;
    m_edge_checked = true;
    const std::size_t path = main_path();
    if (path == no_path) return;
    const auto frame = static_cast<std::size_t>(m_frame);
    const std::size_t within = path % frame;
    if (within >= 5 * frame / 16 && within <= 3 * frame / 4) return;
    const std::size_t shift = (within + frame - frame / 2) % frame;
    if (shift > path) return;
    m_shift = shift;
    for (SpeexEchoState* echo : m_echo)
        speex_echo_state_reset(echo);
}

// The tap that a place in a filter's impulse response stands for. With
// several speakers speexdsp hands out its blocks in turn, one per speaker:
// a block of each speaker's first path, then of each one's second, and so
// on, as far as the response reaches.
std::size_t SpeexCanceller::tap_of(std::size_t index) const {
    const auto frame = static_cast<std::size_t>(m_frame);
    const auto speakers = static_cast<std::size_t>(m_speakers);
    return index / frame / speakers * frame + index % frame;
}

// The tap of the strongest path over all filters, or no_path when none
// stands out (the filters have learnt nothing yet: nothing was echoed).
std::size_t SpeexCanceller::main_path() {
    std::size_t best = no_path;
    double best_share = 0;
    for (SpeexEchoState* echo : m_echo) {
        speex_echo_ctl(echo, SPEEX_ECHO_GET_IMPULSE_RESPONSE, m_taps.data());
        double strongest = 0, total = 0;
        std::size_t at = 0;
        for (std::size_t i = 0; i < m_taps.size(); ++i) {
            const double p = static_cast<double>(m_taps[i]) * m_taps[i];
            total += p;
            if (p > strongest) {
                strongest = p;
                at = i;
            }
        }
        if (total > 0 && strongest > best_share * total) {
            best_share = strongest / total;
            best = tap_of(at);
        }
    }
    return best_share > least_share ? best : no_path;
}

void SpeexCanceller::push_out(const std::int16_t* samples, std::size_t count) {
    if (count > m_out.size() - m_out_size) return; // cannot happen: see process()
    std::size_t tail = (m_out_head + m_out_size) % m_out.size();
    const std::size_t first = std::min(count, m_out.size() - tail);
    std::memcpy(&m_out[tail], samples, first * sizeof(std::int16_t));
    std::memcpy(m_out.data(), samples + first, (count - first) * sizeof(std::int16_t));
    m_out_size += count;
}

void SpeexCanceller::pop_out(std::int16_t* samples, std::size_t count) {
    count = std::min(count, m_out_size);
    const std::size_t first = std::min(count, m_out.size() - m_out_head);
    std::memcpy(samples, &m_out[m_out_head], first * sizeof(std::int16_t));
    std::memcpy(samples + first, m_out.data(), (count - first) * sizeof(std::int16_t));
    m_out_head = (m_out_head + count) % m_out.size();
    m_out_size -= count;
}

} // namespace

std::unique_ptr<EchoCanceller> make_speex_echo_canceller(int rate, int channels,
                                                         const CancellerOptions& options) {
    if (rate < 8000 || rate > 48000 || channels < 1 || channels > 2) return nullptr;
    if (options.noise_suppression_db < 0 || options.noise_suppression_db > 60) return nullptr;
    if (options.echo_delay_ms < 0 || options.echo_delay_ms > 500) return nullptr;
    return std::make_unique<SpeexCanceller>(rate, channels, options);
}

} // namespace audio

// The WebRTC audio processing module (Debian's 0.3): its echo canceller,
// noise suppressor and high-pass filter. It takes 10 ms chunks at 16, 32 or
// 48 kHz only, so both streams go through speexdsp's resampler to the rate
// just above ours and the cleaned sound back again.
//
// Nothing here gathers frames of our own: each block is resampled as it
// comes, the chunks are cleaned as soon as they are complete, and a fixed
// run of silence in front of the output covers the part of a chunk still
// being gathered. The output thus depends only on the sound, never on how
// it was cut into blocks.
#include "audio/echo_canceller_backends.h"

#include <speex/speex_resampler.h>
#include <webrtc/common.h>
#include <webrtc/modules/audio_processing/include/audio_processing.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <tuple>
#include <vector>

namespace audio {
namespace {

// Near-transparent in the voice band, with a short filter: its delay is part
// of ours.
constexpr int resampler_quality = SPEEX_RESAMPLER_QUALITY_VOIP;
// Blocks are taken in pieces of at most this many frames, which bounds the
// buffers.
constexpr std::size_t piece_frames = 512;

int module_rate(int rate) {
    if (rate <= 16000) return 16000;
    if (rate <= 32000) return 32000;
    return 48000;
}

webrtc::NoiseSuppression::Level noise_level(int db) {
    // The module's levels take steady noise down by about 6, 12, 18 and 21 dB.
    if (db < 9) return webrtc::NoiseSuppression::kLow;
    if (db < 15) return webrtc::NoiseSuppression::kModerate;
    if (db < 20) return webrtc::NoiseSuppression::kHigh;
    return webrtc::NoiseSuppression::kVeryHigh;
}

class WebrtcCanceller final : public EchoCanceller {
  public:
    WebrtcCanceller(int rate, int channels, const CancellerOptions& options)
        : m_rate(rate), m_module_rate(module_rate(rate)), m_channels(channels),
          m_chunk(static_cast<std::size_t>(m_module_rate / 100)), m_options(options),
          m_config(m_module_rate, channels) {
        const auto c = static_cast<std::size_t>(channels);
        m_planes.assign(2 * c, std::vector<float>(m_chunk));
        m_piece.resize(piece_frames * c);
        m_piece_far.resize(piece_frames * c);
        // One piece resampled up, with room for the resampler's rounding.
        const std::size_t up = piece_frames * m_module_rate / rate + 2;
        m_near_module.reserve((up + m_chunk) * c);
        m_far_module.reserve((up + m_chunk) * c);
        m_resampled.resize(up * c);
        m_cleaned.resize(m_chunk * c);
        m_down.resize((m_chunk * rate / m_module_rate + 2) * c);
        // The output ring holds the silence in front, what a chunk makes and
        // a piece.
        m_lead = (m_chunk - 1) * rate / m_module_rate + 3;
        m_out.resize((m_lead + m_chunk + piece_frames + 4) * c);
        start();
    }
    ~WebrtcCanceller() override { stop(); }
    WebrtcCanceller(const WebrtcCanceller&) = delete;
    WebrtcCanceller& operator=(const WebrtcCanceller&) = delete;

    bool ready() const { return m_module && m_up_near && m_up_far && m_back; }
    void process(std::int16_t* near, const std::int16_t* far, std::size_t frames) override;
    void reset() override {
        stop();
        start();
    }
    std::size_t frame_frames() const override { return m_frame_frames; }

  private:
    void start();
    void stop();
    void clean_chunks();
    void push_out(const float* samples, std::size_t count);
    void pop_out(std::int16_t* samples, std::size_t count);

    int m_rate, m_module_rate, m_channels;
    std::size_t m_chunk;
    CancellerOptions m_options;
    webrtc::StreamConfig m_config;
    webrtc::AudioProcessing* m_module = nullptr;
    SpeexResamplerState* m_up_near = nullptr;
    SpeexResamplerState* m_up_far = nullptr;
    SpeexResamplerState* m_back = nullptr;
    std::size_t m_frame_frames = 0;

    std::vector<float> m_piece, m_piece_far, m_resampled;
    // Sound at the module's rate, interleaved, not yet a whole chunk.
    std::vector<float> m_near_module, m_far_module;
    // A chunk split into channels: near ones first, then far ones.
    std::vector<std::vector<float>> m_planes;
    std::vector<float> m_cleaned, m_down;
    std::size_t m_lead = 0;
    // Cleaned sound at our rate waiting to be handed back: a ring.
    std::vector<float> m_out;
    std::size_t m_out_head = 0, m_out_size = 0;
};

void WebrtcCanceller::start() {
    // A new module and new resamplers rather than Initialize(): after reset()
    // the output must be what a new canceller gives.
    webrtc::Config config;
    // The delay of the echo is given by the caller; the canceller follows it
    // when it drifts. The longer filter takes reverberant rooms.
    config.Set<webrtc::DelayAgnostic>(new webrtc::DelayAgnostic(true));
    config.Set<webrtc::ExtendedFilter>(new webrtc::ExtendedFilter(true));
    m_module = webrtc::AudioProcessing::Create(config);
    int err = 0;
    m_up_near = speex_resampler_init(static_cast<spx_uint32_t>(m_channels), m_rate, m_module_rate,
                                     resampler_quality, &err);
    m_up_far = speex_resampler_init(static_cast<spx_uint32_t>(m_channels), m_rate, m_module_rate,
                                    resampler_quality, &err);
    m_back = speex_resampler_init(static_cast<spx_uint32_t>(m_channels), m_module_rate, m_rate,
                                  resampler_quality, &err);
    if (!ready()) return;
    webrtc::ProcessingConfig processing = {{m_config, m_config, m_config, m_config}};
    m_module->Initialize(processing);
    m_module->high_pass_filter()->Enable(true);
    m_module->echo_cancellation()->enable_drift_compensation(false);
    m_module->echo_cancellation()->set_suppression_level(webrtc::EchoCancellation::kLowSuppression);
    m_module->echo_cancellation()->Enable(true);
    if (m_options.noise_suppression_db > 0) {
        m_module->noise_suppression()->set_level(noise_level(m_options.noise_suppression_db));
        m_module->noise_suppression()->Enable(true);
    }
    // The chunk being gathered, both resamplers' filters, and up to a chunk
    // inside the module (its echo canceller works in blocks that straddle
    // chunks: about 8 ms measured).
    const std::size_t filters =
        static_cast<std::size_t>(speex_resampler_get_input_latency(m_up_near)) +
        static_cast<std::size_t>(speex_resampler_get_output_latency(m_back));
    m_frame_frames = m_lead + filters + static_cast<std::size_t>(m_rate / 100) + 1;

    m_near_module.clear();
    m_far_module.clear();
    m_out_head = 0;
    m_out_size = 0;
    const std::vector<float> silence(m_lead * static_cast<std::size_t>(m_channels));
    push_out(silence.data(), silence.size());
}

void WebrtcCanceller::stop() {
    delete m_module;
    m_module = nullptr;
    for (SpeexResamplerState** r : {&m_up_near, &m_up_far, &m_back}) {
        if (*r) speex_resampler_destroy(*r);
        *r = nullptr;
    }
}

void WebrtcCanceller::process(std::int16_t* near, const std::int16_t* far, std::size_t frames) {
    if (!ready()) return; // the sound passes as it came
    const auto c = static_cast<std::size_t>(m_channels);
    for (std::size_t done = 0; done < frames;) {
        const std::size_t n = std::min(frames - done, piece_frames);
        for (std::size_t i = 0; i < n * c; ++i) {
            m_piece[i] = near[done * c + i] / 32768.0f;
            m_piece_far[i] = far[done * c + i] / 32768.0f;
        }
        // Both resamplers see the same lengths, so they give the same counts.
        for (auto [in, resampler, module] : {std::tuple{&m_piece, m_up_near, &m_near_module},
                                             std::tuple{&m_piece_far, m_up_far, &m_far_module}}) {
            auto in_len = static_cast<spx_uint32_t>(n);
            auto out_len = static_cast<spx_uint32_t>(m_resampled.size() / c);
            speex_resampler_process_interleaved_float(resampler, in->data(), &in_len,
                                                      m_resampled.data(), &out_len);
            module->insert(module->end(), m_resampled.begin(), m_resampled.begin() + out_len * c);
        }
        clean_chunks();
        pop_out(near + done * c, n * c);
        done += n;
    }
}

void WebrtcCanceller::clean_chunks() {
    const auto c = static_cast<std::size_t>(m_channels);
    std::size_t used = 0;
    while (m_near_module.size() - used >= m_chunk * c &&
           m_far_module.size() - used >= m_chunk * c) {
        float* near_planes[2] = {m_planes[0].data(), c > 1 ? m_planes[1].data() : nullptr};
        float* far_planes[2] = {m_planes[c].data(), c > 1 ? m_planes[c + 1].data() : nullptr};
        for (std::size_t i = 0; i < m_chunk; ++i)
            for (std::size_t ch = 0; ch < c; ++ch) {
                near_planes[ch][i] = m_near_module[used + i * c + ch];
                far_planes[ch][i] = m_far_module[used + i * c + ch];
            }
        m_module->ProcessReverseStream(far_planes, m_config, m_config, far_planes);
        // Both streams went through the same resampling, so only the room
        // delays the echo behind its reference.
        m_module->set_stream_delay_ms(m_options.echo_delay_ms);
        m_module->ProcessStream(near_planes, m_config, m_config, near_planes);
        for (std::size_t i = 0; i < m_chunk; ++i)
            for (std::size_t ch = 0; ch < c; ++ch)
                m_cleaned[i * c + ch] = near_planes[ch][i];
        auto in_len = static_cast<spx_uint32_t>(m_chunk);
        auto out_len = static_cast<spx_uint32_t>(m_down.size() / c);
        speex_resampler_process_interleaved_float(m_back, m_cleaned.data(), &in_len, m_down.data(),
                                                  &out_len);
        push_out(m_down.data(), out_len * c);
        used += m_chunk * c;
    }
    m_near_module.erase(m_near_module.begin(), m_near_module.begin() + used);
    m_far_module.erase(m_far_module.begin(), m_far_module.begin() + used);
}

void WebrtcCanceller::push_out(const float* samples, std::size_t count) {
    count = std::min(count, m_out.size() - m_out_size); // cannot cut: see the ring's size
    const std::size_t tail = (m_out_head + m_out_size) % m_out.size();
    const std::size_t first = std::min(count, m_out.size() - tail);
    std::memcpy(&m_out[tail], samples, first * sizeof(float));
    std::memcpy(m_out.data(), samples + first, (count - first) * sizeof(float));
    m_out_size += count;
}

void WebrtcCanceller::pop_out(std::int16_t* samples, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        float v = 0; // never short: the silence in front covers a chunk
        if (m_out_size > 0) {
            v = m_out[m_out_head];
            m_out_head = (m_out_head + 1) % m_out.size();
            --m_out_size;
        }
        samples[i] =
            static_cast<std::int16_t>(std::lround(std::clamp(v * 32768.0f, -32768.0f, 32767.0f)));
    }
}

} // namespace

std::unique_ptr<EchoCanceller> make_webrtc_echo_canceller(int rate, int channels,
                                                          const CancellerOptions& options) {
    if (rate < 8000 || rate > 48000 || channels < 1 || channels > 2) return nullptr;
    if (options.noise_suppression_db < 0 || options.noise_suppression_db > 60) return nullptr;
    // The module's own limits for a reported delay.
    if (options.echo_delay_ms < 0 || options.echo_delay_ms > 500) return nullptr;
    auto canceller = std::make_unique<WebrtcCanceller>(rate, channels, options);
    if (!canceller->ready()) return nullptr;
    return canceller;
}

} // namespace audio

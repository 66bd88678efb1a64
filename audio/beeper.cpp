#include "audio/beeper.h"

#include "audio/sound_device.h"
#include "transport/log_writer.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

namespace audio {

using transport::log_main;
using transport::log_printf;

namespace {

constexpr std::uint32_t beep_rate = 11025;

struct Tone {
    double hz;
    std::uint32_t ms;
};

// An octave apart, so the two are told apart even on a phone's small speaker.
constexpr Tone tones[beep_kinds] = {
    {1320, 120}, // asterisk
    {660, 200},  // exclamation
};

// A raised-cosine ramp at each end: a tone that starts or stops at full
// level clicks.
constexpr std::uint32_t fade_ms = 10;
constexpr double tone_level = 0.5; // of full scale, before the output volume

// Longer than any tone: a device that has not played the buffer by then is
// not going to.
constexpr platform::Millis played_bound{1000};

// The device applies the output volume word to everything it plays, so the
// samples are made at their own level only.
std::vector<std::uint8_t> tone_pcm(const Tone& tone) {
    const std::uint32_t count = beep_rate * tone.ms / 1000;
    const std::uint32_t fade = std::min(beep_rate * fade_ms / 1000, count / 2);
    const double step = 2 * std::numbers::pi * tone.hz / beep_rate;
    std::vector<std::uint8_t> pcm(2 * count);
    for (std::uint32_t n = 0; n < count; ++n) {
        const std::uint32_t from_edge = std::min(n, count - 1 - n);
        const double ramp =
            from_edge < fade ? 0.5 - 0.5 * std::cos(std::numbers::pi * from_edge / fade) : 1.0;
        const auto s =
            static_cast<std::int16_t>(std::lround(32767 * tone_level * ramp * std::sin(step * n)));
        pcm[2 * n] = static_cast<std::uint8_t>(s & 0xFF);
        pcm[2 * n + 1] = static_cast<std::uint8_t>((s >> 8) & 0xFF);
    }
    return pcm;
}

} // namespace

platform::WaveFormat beep_format() {
    return platform::pcm_format(1, beep_rate, 16);
}

Beeper::~Beeper() {
    end();
}

bool Beeper::beep(unsigned kind) {
    if (kind >= beep_kinds) return false;
    std::lock_guard thread(m_thread_lock);
    if (!m_thread.joinable())
        m_thread.start(platform::Priority::above_normal,
                       [this](platform::Event& ready) { run(ready); });
    {
        std::lock_guard guard(m_request_lock);
        m_waiting = kind;
    }
    m_request.signal();
    return true;
}

void Beeper::end() {
    std::lock_guard thread(m_thread_lock);
    if (!m_thread.joinable()) return;
    m_stop.signal();
    m_thread.join();
    m_stop.reset();
    m_request.reset();
    std::lock_guard guard(m_request_lock);
    m_waiting.reset();
    m_busy = false;
}

bool Beeper::idle() {
    std::lock_guard guard(m_request_lock);
    return !m_busy && !m_waiting;
}

std::optional<unsigned> Beeper::take_request() {
    std::lock_guard guard(m_request_lock);
    std::optional<unsigned> kind = m_waiting;
    m_waiting.reset();
    m_busy = kind.has_value();
    return kind;
}

// The beeper's thread. A request made during a beep leaves the request event
// signalled, so it is taken once the beep ends; a request replaced before it
// was taken leaves a wake-up that finds nothing waiting.
void Beeper::run(platform::Event& ready) {
    ready.signal();
    for (;;) {
        if (platform::wait_any({&m_stop, &m_request}) != 1) return;
        const std::optional<unsigned> kind = take_request();
        if (!kind) continue;
        ++m_started;
        const Outcome outcome = play(*kind);
        if (outcome == Outcome::played) ++m_played;
        if (outcome == Outcome::failed) ++m_failed;
        {
            std::lock_guard guard(m_request_lock);
            m_busy = false;
        }
        if (outcome == Outcome::stopped) return;
    }
}

// The beeper's thread. The samples and their header are declared before
// the stream, so they outlive it.
Beeper::Outcome Beeper::play(unsigned kind) {
    std::vector<std::uint8_t> pcm = tone_pcm(tones[kind]);
    platform::WaveBuffer buffer;
    buffer.data = pcm.data();
    buffer.length = static_cast<std::uint32_t>(pcm.size());
    std::unique_ptr<platform::WaveStream> stream;
    std::string error;
    m_device_done.reset();
    const DeviceOpen opened = open_first_device(platform::WaveDirection::output, beep_format(),
                                                &m_device_done, &stream, &error);
    if (opened != DeviceOpen::opened) {
        log_printf(log_main, "[RUVELIN:Audio_Beep] ★★★ no output device %s", error.c_str());
        return Outcome::failed;
    }
    Outcome outcome = Outcome::failed;
    if (stream->queue(&buffer)) outcome = wait_played(buffer);
    if (outcome == Outcome::failed) log_printf(log_main, "[RUVELIN:Audio_Beep] ★★★ not played");
    stream->reset();
    stream.reset();
    return outcome;
}

Beeper::Outcome Beeper::wait_played(const platform::WaveBuffer& buffer) {
    const auto until = std::chrono::steady_clock::now() + played_bound;
    while (!buffer.done.load()) {
        const auto left =
            std::chrono::ceil<platform::Millis>(until - std::chrono::steady_clock::now());
        if (left <= platform::Millis(0)) return Outcome::failed;
        const int woken = platform::wait_any({&m_stop, &m_device_done}, left);
        if (woken == 0) return Outcome::stopped;
    }
    return Outcome::played;
}

} // namespace audio

// Envelope views: for every block of sound the surface is cleared and each
// pixel column gets a vertical line, mirrored around the middle, as long as
// the amplitude of the sample at that position.
//
// The block is drawn on the thread that feeds it (capture or receiver). One
// lock guards the state and is held while drawing, so that once stop()
// returns no drawing reaches the surface it forgot; the surface never waits
// for the GUI thread, so holding it there cannot deadlock.
#pragma once

#include "audio/format.h"
#include "audio/level_feeds.h"
#include "audio/sonorel_audio.h"

#include <cstdint>
#include <mutex>
#include <optional>

namespace audio {

inline constexpr int default_divisor_16bit = 32767;
inline constexpr int default_divisor_8bit = 258;

class EnvelopeView {
  public:
    explicit EnvelopeView(Side fed_by, std::optional<FeedHook> hook = std::nullopt)
        : m_side(fed_by), m_hook(hook) {}
    ~EnvelopeView();
    EnvelopeView(const EnvelopeView&) = delete;
    EnvelopeView& operator=(const EnvelopeView&) = delete;

    // The exported operations, with their results (1 or 0). A null or
    // incomplete surface starts the view, which then draws nothing.
    int start(Audio_Canvas* window);
    int stop();
    int vlvl(std::uint32_t level);
    int hlvl(std::uint32_t level);

    // Draws the block when started; any thread.
    void feed(const FormatRecord& format, std::uint32_t bytes, const std::uint8_t* pcm);

    // The divisors in use (for tests and diagnostics).
    int divisor_16bit();
    int divisor_8bit();
    int horizontal_divisor();

  private:
    // m_lock held.
    void draw(const FormatRecord& format, std::uint32_t bytes, const std::uint8_t* pcm);

    const Side m_side;
    const std::optional<FeedHook> m_hook;

    std::mutex m_lock;
    bool m_started = false;                  // guarded by m_lock
    Audio_Canvas* m_canvas = nullptr;        // guarded by m_lock
    int m_divisor16 = default_divisor_16bit; // guarded by m_lock
    int m_divisor8 = default_divisor_8bit;   // guarded by m_lock
    int m_horizontal = 1;                    // guarded by m_lock
};

} // namespace audio

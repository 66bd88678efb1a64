// The line statistics: once a second while a call's receiver or sender runs,
// the counters of the audio engine become the texts of the statistics tab.
#pragma once

#include "phone/core/view.h"
#include "platform/event.h"
#include "platform/worker.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace phone {

using ControlTexts = std::vector<std::pair<int, std::string>>;

// Main_Thread's texts from the twelve receive counters and the eight words
// of the playback info record.
ControlTexts receive_statistics_texts(const std::array<std::uint32_t, 12>& receive,
                                      const std::array<std::uint32_t, 8>& playback);
// Message_Thread's texts from the eleven send counters and the capture info.
ControlTexts send_statistics_texts(const std::array<std::uint32_t, 11>& send,
                                   const std::array<std::uint32_t, 4>& capture);

// The polling thread behind both: idle until started, then a tick every
// period until stopped; exit ends it. Start and stop set the wanted state
// and wake the thread, which follows the last word: a call that ends and
// the next that begins at once leave it polling.
class StatisticsThread {
  public:
    struct Hooks {
        std::function<void()> on_start; // when polling starts
        std::function<void()> on_tick;  // at each period
    };
    StatisticsThread(Hooks hooks, std::uint32_t period_ms = 1000)
        : m_hooks(std::move(hooks)), m_period_ms(period_ms) {}
    ~StatisticsThread() { end(); }

    void begin(platform::Priority priority = platform::Priority::normal);
    void end();
    void start() {
        m_wanted.store(true);
        m_starts.fetch_add(1);
        m_changed.signal();
    }
    void stop() {
        m_wanted.store(false);
        m_changed.signal();
    }

  private:
    void run(platform::Event& ready);

    Hooks m_hooks;
    std::uint32_t m_period_ms;
    std::atomic<bool> m_running{false};
    std::atomic<bool> m_wanted{false};
    std::atomic<unsigned> m_starts{0}; // each start reads (and clears) the counters once
    platform::Event m_exit, m_changed;
    platform::Worker m_thread;
};

// Reads the engine's counters through libsonorel.so and shows them.
void show_receive_statistics(View& view);
// The same for the sending side; `clear_only` reads without showing, as
// the first read of a call does.
void show_send_statistics(View& view, bool clear_only = false);

} // namespace phone

// The short beeps of the phone's ring and bell, asked for from any thread
// and played on the beeper's own thread, so that the caller never waits for
// the sound device.
//
// Each beep opens the output on its own, plays one buffer and closes it
// again, so a beep needs no call in progress and leaves no device open.
//
// Locks, in this order: the thread lock (the start and end of the thread),
// then the request lock (the waiting request and the busy mark). The
// beeper's thread takes only the request lock.
#pragma once

#include "platform/event.h"
#include "platform/wave_device.h"
#include "platform/worker.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>

namespace audio {

inline constexpr unsigned beep_asterisk = 0;    // the higher, shorter tone
inline constexpr unsigned beep_exclamation = 1; // the lower, longer tone
inline constexpr unsigned beep_kinds = 2;

// The format every beep is played in: 16-bit mono at 11025 Hz.
platform::WaveFormat beep_format();

class Beeper {
  public:
    Beeper() = default;
    ~Beeper();
    Beeper(const Beeper&) = delete;
    Beeper& operator=(const Beeper&) = delete;

    // Asks for a beep and returns at once; false only for an unknown kind.
    // A request made while a beep plays replaces the one still waiting, if
    // any. A beep the device cannot play is skipped and counted in failed():
    // a missing beep must never break a call. The first request starts the
    // thread.
    bool beep(unsigned kind);
    // Cuts a playing beep short, drops the waiting one and joins the thread.
    // A later beep() starts it again.
    void end();

    // The beeps the thread began to play.
    std::uint64_t started() const { return m_started.load(); }
    // The beeps that the device gave back played.
    std::uint64_t played() const { return m_played.load(); }
    // The beeps skipped because the device did not open, refused the buffer
    // or did not give it back in time. A beep cut short by end() is neither.
    std::uint64_t failed() const { return m_failed.load(); }
    // Nothing playing and nothing waiting.
    bool idle();

  private:
    enum class Outcome { played, failed, stopped };

    void run(platform::Event& ready);
    std::optional<unsigned> take_request();
    Outcome play(unsigned kind);
    Outcome wait_played(const platform::WaveBuffer& buffer);

    std::mutex m_thread_lock;
    std::mutex m_request_lock;
    std::optional<unsigned> m_waiting; // guarded by m_request_lock
    bool m_busy = false;               // guarded by m_request_lock
    std::atomic<std::uint64_t> m_started{0}, m_played{0}, m_failed{0};
    platform::Event m_request;                       // a request is waiting
    platform::Event m_stop{platform::Reset::manual}; // end() was called
    platform::Event m_device_done;                   // the device gave the buffer back
    platform::Worker m_thread;
};

} // namespace audio

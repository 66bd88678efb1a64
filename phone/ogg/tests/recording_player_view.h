// A player view that keeps everything the engine showed, in order, with
// a recording surface for the envelope. The engine calls it from the
// dialog's thread and the job's at once: m_lock guards the record.
#pragma once

#include "audio/tests/recording_canvas.h"
#include "phone/ogg/ogg_player.h"

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace player_test {

class RecordingPlayerView final : public phone::ogg::PlayerView {
  public:
    RecordingPlayerView(int width = 64, int height = 100) : m_canvas(width, height) {}

    void set_text(int control, const std::string& text) override {
        std::lock_guard guard(m_lock);
        m_texts[control].push_back(text);
        ++m_calls;
    }
    void set_enabled(int control, bool enabled) override {
        std::lock_guard guard(m_lock);
        m_enabled[control] = enabled;
        ++m_calls;
    }
    void set_scroll(int control, int value) override {
        std::lock_guard guard(m_lock);
        m_scroll[control].push_back(value);
        ++m_calls;
    }
    void show_progress(int percent) override {
        std::lock_guard guard(m_lock);
        m_progress.push_back(percent);
        ++m_calls;
    }
    Audio_Canvas* envelope() override { return m_canvas.canvas(); }

    // Every text a control was given; the last one, or "" for none.
    std::vector<std::string> texts(int control) const {
        std::lock_guard guard(m_lock);
        auto it = m_texts.find(control);
        return it == m_texts.end() ? std::vector<std::string>{} : it->second;
    }
    std::string text(int control) const {
        const std::vector<std::string> all = texts(control);
        return all.empty() ? std::string() : all.back();
    }
    // True unless it was disabled last (a control starts enabled).
    bool enabled(int control) const {
        std::lock_guard guard(m_lock);
        auto it = m_enabled.find(control);
        return it == m_enabled.end() || it->second;
    }
    std::vector<int> scrolls(int control) const {
        std::lock_guard guard(m_lock);
        auto it = m_scroll.find(control);
        return it == m_scroll.end() ? std::vector<int>{} : it->second;
    }
    std::vector<int> progress() const {
        std::lock_guard guard(m_lock);
        return m_progress;
    }
    int calls() const {
        std::lock_guard guard(m_lock);
        return m_calls;
    }
    canvas_test::RecordingCanvas& canvas() { return m_canvas; }

  private:
    mutable std::mutex m_lock;
    std::map<int, std::vector<std::string>> m_texts;
    std::map<int, bool> m_enabled;
    std::map<int, std::vector<int>> m_scroll;
    std::vector<int> m_progress;
    int m_calls = 0;
    canvas_test::RecordingCanvas m_canvas;
};

// Waits until `done` holds, at most `limit`; gives `done` as last seen.
inline bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= until) return done();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// The tool thread for a test: each request runs the job on a thread of its
// own, joined before the next and at the end.
class JobRunner {
  public:
    explicit JobRunner(phone::ogg::OggPlayer& player) : m_player(player) {
        player.set_job_request([this] {
            join();
            m_thread = std::thread([this] { m_player.play_job(); });
            ++m_requests;
        });
    }
    ~JobRunner() {
        join();
        m_player.set_job_request({});
    }
    void join() {
        if (m_thread.joinable()) m_thread.join();
    }
    int requests() const { return m_requests; }

  private:
    phone::ogg::OggPlayer& m_player;
    std::thread m_thread;
    int m_requests = 0;
};

} // namespace player_test

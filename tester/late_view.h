// A view that forwards to another, set later: the window is made after the
// tester it drives, so the tester shows itself through this until the
// window is there (and after it has gone).
#pragma once

#include "tester/tester_view.h"

#include <atomic>

namespace tester {

class LateView final : public TesterView {
  public:
    void set(TesterView* target) { m_target.store(target); }
    void log(LogMark m, const std::string& t) override {
        with([&](auto& v) { v.log(m, t); });
    }
    void line(Line s) override {
        with([&](auto& v) { v.line(s); });
    }
    void peer_format(const std::optional<FormatNumbers>& f) override {
        with([&](auto& v) { v.peer_format(f); });
    }
    void announced_format(const FormatNumbers& f) override {
        with([&](auto& v) { v.announced_format(f); });
    }
    void format_check(const std::optional<FormatCheck>& c) override {
        with([&](auto& v) { v.format_check(c); });
    }
    void changing(Lamp l) override {
        with([&](auto& v) { v.changing(l); });
    }
    void command_lamp(PhoneCommand w, Lamp l) override {
        with([&](auto& v) { v.command_lamp(w, l); });
    }
    void send_buttons(bool start, bool stop) override {
        with([&](auto& v) { v.send_buttons(start, stop); });
    }
    void receiving(std::optional<bool> on) override {
        with([&](auto& v) { v.receiving(on); });
    }

  private:
    template <typename F> void with(F f) {
        if (TesterView* v = m_target.load()) f(*v);
    }
    std::atomic<TesterView*> m_target{nullptr};
};

} // namespace tester

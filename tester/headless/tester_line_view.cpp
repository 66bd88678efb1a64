#include "tester/headless/tester_line_view.h"

namespace tester_cli {

std::string on_one_line(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' || text[i] == '\n') {
            out += " / ";
            if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

void TesterLineView::write_line(const std::string& text) {
    std::fprintf(m_out, "%s\n", text.c_str());
    std::fflush(m_out);
}

void TesterLineView::print(const std::string& text) {
    std::lock_guard lock(m_lock);
    write_line(on_one_line(text));
}

void TesterLineView::log(tester::LogMark mark, const std::string& text) {
    std::string entry = screen::log_entry_now(mark, text);
    // The entry's own leading line break would leave an empty line.
    if (entry.starts_with("\r\n")) entry.erase(0, 2);
    std::lock_guard lock(m_lock);
    write_line(on_one_line(entry));
}

void TesterLineView::line(tester::Line state) {
    std::lock_guard lock(m_lock);
    // The lamps may be told again what they show; only a change counts.
    if (state == m_line) return;
    m_line = state;
    if (m_history.size() == history_limit) m_history.pop_front();
    m_history.push_back(state);
    if (state == tester::Line::in_call) m_came_up.store(true);
    // Pushed under the lock, so the queue holds the changes in their order.
    m_events.push(Event::line_changed(state));
}

void TesterLineView::command_lamp(tester::PhoneCommand which, tester::Lamp lamp) {
    const auto index = static_cast<std::size_t>(which);
    if (index >= m_lamps.size()) return;
    std::lock_guard lock(m_lock);
    const bool starts_blinking =
        lamp == tester::Lamp::blinking && m_lamps[index] != tester::Lamp::blinking;
    m_lamps[index] = lamp;
    if (starts_blinking && m_clicking.load()) m_events.push(Event::click(which));
}

std::vector<tester::Line> TesterLineView::transitions() const {
    std::lock_guard lock(m_lock);
    return {m_history.begin(), m_history.end()};
}

} // namespace tester_cli

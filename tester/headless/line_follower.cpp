/*
 * Keeps one line going for the command-line tester: it starts a call or a listening, then handles
 * queued events until a signal, or the end of a --once line, gives an exit status. begin makes the
 * first attempt; run then follows the line in a loop and makes the later ones. A pending retry is
 * a deadline in m_next_attempt, and while it is set, run waits no longer than that for the next
 * event.
 */
#include "tester/headless/line_follower.h"

namespace tester_cli {

namespace {

std::string duration_text(std::chrono::milliseconds d) {
    // Whole seconds are shortened: 5000 ms reads "5 s", 1500 ms reads "1500 ms".
    if (d.count() % 1000 == 0) return std::to_string(d.count() / 1000) + " s";
    return std::to_string(d.count()) + " ms";
}

} // namespace

LineFollower::LineFollower(tester::TesterControls& controls, EventQueue& events, Options options,
                           Say say, Say complain, std::chrono::milliseconds recall_delay)
    : m_controls(controls), m_events(events), m_options(std::move(options)), m_say(std::move(say)),
      m_complain(std::move(complain)), m_recall_delay(recall_delay) {}

std::string LineFollower::what() const {
    const std::string where = m_options.address + " port " + std::to_string(m_options.port);
    return m_options.mode == tester::LineMode::connect ? "call " + where : "listen on " + where;
}

bool LineFollower::attempt() {
    return m_options.mode == tester::LineMode::connect
               ? m_controls.call(m_options.address, m_options.port)
               : m_controls.listen(m_options.address, m_options.port);
}

void LineFollower::attempt_or_retry() {
    if (attempt()) return;
    m_complain("cannot " + what() + "; trying again in " + duration_text(m_recall_delay));
    m_next_attempt = EventQueue::Clock::now() + m_recall_delay;
}

bool LineFollower::begin() {
    if (attempt()) return true;
    // No retry is set here: a failed first attempt is left to the caller.
    m_complain("cannot " + what());
    return false;
}

std::optional<int> LineFollower::line_ended() {
    if (m_options.once) {
        m_say(m_came_up ? "the call has ended" : "the line is idle again; no call came up");
        return m_came_up ? exit_ok : exit_failed;
    }
    // A failed attempt that went through the lamps on its way back to idle
    // has its next try set already.
    if (m_next_attempt) return std::nullopt;
    if (m_options.mode == tester::LineMode::receive) {
        // A phone may call again at once.
        m_say("the line is idle again; listening again");
        attempt_or_retry();
    } else {
        // The phone gets time to come back before it is called again.
        m_say("the line is idle again; calling again in " + duration_text(m_recall_delay));
        m_next_attempt = EventQueue::Clock::now() + m_recall_delay;
    }
    return std::nullopt;
}

int LineFollower::quit() {
    m_controls.hang_up();
    // Without --once the operator's signal is the usual end.
    if (!m_options.once) return exit_ok;
    return m_came_up ? exit_ok : exit_failed;
}

int LineFollower::run() {
    for (;;) {
        const std::optional<Event> event =
            m_next_attempt ? m_events.wait_until(*m_next_attempt) : m_events.wait();
        if (!event) {
            // Cleared before the attempt, which sets it anew if it fails. Left in place, the
            // passed deadline would end the next wait at once and start attempt after attempt.
            m_next_attempt.reset();
            attempt_or_retry();
            continue;
        }
        switch (event->kind) {
        case Event::Kind::click:
            m_controls.click_command(event->command);
            break;
        case Event::Kind::line:
            if (event->line == tester::Line::in_call) {
                // Stays set for the rest of the run, so with --once a later idle line or quit
                // still gives exit_ok.
                m_came_up = true;
                m_say("in the call");
            } else if (event->line == tester::Line::idle) {
                if (const std::optional<int> status = line_ended()) return *status;
            }
            break;
        case Event::Kind::quit:
            return quit();
        }
    }
}

} // namespace tester_cli

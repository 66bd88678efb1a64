// The headless tester's view: one printed line per log entry, the line's
// changes recorded and queued in their order, blinking lamps queued as
// clicks only in manual answering, and the event queue and signal thread
// the main loop waits on.
#include "tester/headless/signal_waiter.h"
#include "tester/headless/tester_line_view.h"
#include "tests/support/loopback.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using tester::Lamp;
using tester::Line;
using tester::LogMark;
using tester::PhoneCommand;
using tester_cli::Event;
using tester_cli::EventQueue;
using tester_cli::TesterLineView;

// The lines written to a memory stream.
class Printed {
  public:
    Printed() : m_out(open_memstream(&m_data, &m_size)) {}
    // Closing comes first because fclose writes out what is buffered and may still move the
    // memory. The buffer then belongs to the caller of open_memstream, so it is freed here.
    ~Printed() {
        std::fclose(m_out);
        std::free(m_data);
    }
    std::FILE* stream() { return m_out; }
    std::vector<std::string> lines() {
        // A memory stream updates m_data and m_size only on a flush or a close, so both readers
        // flush before they look at them.
        std::fflush(m_out);
        std::vector<std::string> out;
        std::istringstream in(std::string(m_data, m_size));
        for (std::string l; std::getline(in, l);)
            out.push_back(l);
        return out;
    }
    std::string text() {
        std::fflush(m_out);
        return std::string(m_data, m_size);
    }

  private:
    // These two are declared before m_out so that their initialisers run first. In the other order
    // they would overwrite what open_memstream stored through their addresses.
    char* m_data = nullptr;
    std::size_t m_size = 0;
    std::FILE* m_out;
};

// Everything queued so far, without waiting.
std::vector<Event> drain(EventQueue& q) {
    std::vector<Event> out;
    // The deadline has already passed when the queue looks at it, so an empty queue ends the loop
    // at once.
    while (std::optional<Event> e = q.wait_until(EventQueue::Clock::now()))
        out.push_back(*e);
    return out;
}

// gtest makes a new fixture for each test, so every test starts with an empty stream, an empty
// queue and a line that is idle.
class LineViewTest : public ::testing::Test {
  protected:
    Printed printed;
    EventQueue events;
    // Declared last, so it is built after the stream and the queue it is given and destroyed
    // before them.
    TesterLineView view{printed.stream(), events};
};

// Numbers of one digit are padded with a blank, not a zero: 9:05:30 must appear as " 9: 5:30", and
// "05" does not match. The closing bracket is left to the patterns, because the mark stands
// between "=>" and it.
const std::string stamp = R"(\[\d{4}/[ 1]\d/[ 123]\d [ 12]\d:[ 1-5]\d:[ 1-5]\d=>)";

TEST(OnOneLine, LineBreaksBecomeSlashes) {
    // "\r\n" counts as one break, while "\n\r" counts as two, so "a\n\rb" gets two separators of "
    // / " and becomes "a /  / b". A break at the end leaves its separator too.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", ""},
        {"CNTL0044STRT", "CNTL0044STRT"},
        {"ZELKOSVRにようこそ\r\n接続先が有りません", "ZELKOSVRにようこそ / 接続先が有りません"},
        {"a\nb\rc", "a / b / c"},
        {"a\r\n\r\nb", "a /  / b"},
        {"a\n\rb", "a /  / b"},
        {"\r\n", " / "},
        {"end\r", "end / "},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(tester_cli::on_one_line(text), expected) << text;
}

TEST_F(LineViewTest, EachLogEntryIsOneStampedLine) {
    view.log(LogMark::received, "CNTL0044STRT 受信");
    view.log(LogMark::sent, "ZELKOSVRにようこそ\r\n接続先が有りません");
    view.log(LogMark::none, "回線切断");
    view.log(LogMark::none, "");
    const std::string text = printed.text();
    // No entry leaves an empty line or a carriage return behind it.
    EXPECT_EQ(text.find('\r'), std::string::npos);
    // lines() would return an empty entry for such a gap, but the raw text shows it whatever the
    // number of entries.
    EXPECT_EQ(text.find("\n\n"), std::string::npos);
    // A blank first line is a single newline, which the search for two in a row misses.
    EXPECT_NE(text.front(), '\n');
    const std::vector<std::string> lines = printed.lines();
    const std::vector<std::string> patterns = {
        stamp + "受信\\] CNTL0044STRT 受信",
        stamp + "送信\\] ZELKOSVRにようこそ / 接続先が有りません",
        stamp + "\\] 回線切断",
        stamp + "\\] ",
    };
    // This must stop the test on a mismatch, since the loop below indexes patterns by the number
    // of printed lines.
    ASSERT_EQ(lines.size(), patterns.size()) << text;
    // regex_match has to cover the whole line, so stray text before the stamp or after the entry
    // fails as well. The empty entry still prints its stamp, the bracket and a blank.
    for (std::size_t i = 0; i < lines.size(); ++i)
        EXPECT_TRUE(std::regex_match(lines[i], std::regex(patterns[i]))) << lines[i];
}

TEST_F(LineViewTest, NotesArePrintedAsTheyAreOnOneLine) {
    view.print("zelkotest: in the call");
    view.print("two\nlines");
    EXPECT_EQ(printed.lines(), (std::vector<std::string>{"zelkotest: in the call", "two / lines"}));
}

TEST_F(LineViewTest, LineChangesAreRecordedAndQueuedOnceEach) {
    // The same state told again is no change; idle at the start is none.
    const std::vector<Line> told = {Line::idle,    Line::waiting, Line::waiting, Line::setting_up,
                                    Line::in_call, Line::in_call, Line::idle,    Line::idle,
                                    Line::waiting, Line::idle};
    // Asked before any change, so that the true further down is known to come from the calls in
    // between.
    EXPECT_FALSE(view.call_came_up());
    for (Line l : told)
        view.line(l);
    const std::vector<Line> changes = {Line::waiting, Line::setting_up, Line::in_call,
                                       Line::idle,    Line::waiting,    Line::idle};
    // The record begins with the idle state the view starts in, which is never queued. Ten calls
    // therefore give six events but seven recorded states.
    std::vector<Line> recorded = {Line::idle};
    recorded.insert(recorded.end(), changes.begin(), changes.end());
    EXPECT_EQ(view.transitions(), recorded);
    std::vector<Event> queued;
    for (Line l : changes)
        queued.push_back(Event::line_changed(l));
    EXPECT_EQ(drain(events), queued);
    // The line is idle again by now, so the answer has to outlast the call itself.
    EXPECT_TRUE(view.call_came_up());
    // Nothing of this is printed: the log entries tell it.
    EXPECT_TRUE(printed.lines().empty());
}

TEST_F(LineViewTest, ACallThatNeverCameUpIsNotTakenForOne) {
    // Setting up is as far as this line gets; only in_call counts as a call that came up.
    for (Line l : {Line::waiting, Line::setting_up, Line::idle})
        view.line(l);
    EXPECT_FALSE(view.call_came_up());
}

TEST_F(LineViewTest, TheRecordKeepsTheLatestChanges) {
    // Each step is a change, beginning with waiting. With the idle at the start and the in_call
    // below, there are history_limit + 2 states to record, so the two oldest must go.
    for (std::size_t i = 0; i < TesterLineView::history_limit; ++i)
        view.line(i % 2 ? Line::idle : Line::waiting);
    view.line(Line::in_call);
    const std::vector<Line> t = view.transitions();
    ASSERT_EQ(t.size(), TesterLineView::history_limit);
    EXPECT_EQ(t.back(), Line::in_call);
    // The loop's last index is history_limit - 1, which is odd for an even limit, so idle is the
    // state just before in_call.
    EXPECT_EQ(t[t.size() - 2], Line::idle);
    // The limit cuts only the record. The queue keeps every change: history_limit from the loop
    // and one for in_call.
    EXPECT_EQ(events.size(), TesterLineView::history_limit + 1);
}

TEST_F(LineViewTest, ManualAnsweringClicksEachLampOnceWhenItStartsToBlink) {
    // A click is due on the step into blinking, judged for each command separately. The nine calls
    // below hold four such steps: strt, bell, strt again after its off, and chng.
    view.set_clicking(true);
    view.command_lamp(PhoneCommand::strt, Lamp::off);
    view.command_lamp(PhoneCommand::strt, Lamp::blinking);
    view.command_lamp(PhoneCommand::strt, Lamp::blinking); // still the same command
    view.command_lamp(PhoneCommand::bell, Lamp::blinking);
    view.command_lamp(PhoneCommand::strt, Lamp::off); // answered
    view.command_lamp(PhoneCommand::chng, Lamp::lit);
    view.command_lamp(PhoneCommand::strt, Lamp::blinking); // the next one
    // Going from lit to blinking is a start as well; the lamp need not have been off.
    view.command_lamp(PhoneCommand::chng, Lamp::blinking);
    view.command_lamp(PhoneCommand::stop, Lamp::off);
    EXPECT_EQ(drain(events), (std::vector<Event>{
                                 Event::click(PhoneCommand::strt),
                                 Event::click(PhoneCommand::bell),
                                 Event::click(PhoneCommand::strt),
                                 Event::click(PhoneCommand::chng),
                             }));
}

TEST_F(LineViewTest, AutomaticAnsweringClicksNothing) {
    // The view has to remember this state although clicking is off, or the repeat after
    // set_clicking would look like a new command.
    view.command_lamp(PhoneCommand::stop, Lamp::blinking);
    EXPECT_TRUE(drain(events).empty());
    // A lamp that was blinking before clicking was switched on is not
    // clicked either: it is no new command.
    view.set_clicking(true);
    view.command_lamp(PhoneCommand::stop, Lamp::blinking);
    EXPECT_TRUE(drain(events).empty());
    // This lamp was not blinking before, which shows that clicking really is on and that only the
    // old lamp is held back.
    view.command_lamp(PhoneCommand::bell, Lamp::blinking);
    EXPECT_EQ(drain(events), (std::vector<Event>{Event::click(PhoneCommand::bell)}));
}

TEST_F(LineViewTest, AnUnknownCommandLampIsIgnored) {
    view.set_clicking(true);
    // One value lies just past the last command and one below the first, so both ends of the range
    // are tried, with clicking on so that a click would show.
    view.command_lamp(static_cast<PhoneCommand>(tester::phone_command_count), Lamp::blinking);
    view.command_lamp(static_cast<PhoneCommand>(-1), Lamp::blinking);
    EXPECT_TRUE(drain(events).empty());
}

TEST_F(LineViewTest, LinesAndChangesFromManyThreadsStayWholeAndInOrder) {
    view.set_clicking(true);
    std::vector<std::thread> threads;
    // The thread number is captured by value, because the loop changes t while the threads are
    // running.
    for (int t = 0; t < 3; ++t)
        threads.emplace_back([this, t] {
            for (int i = 0; i < 300; ++i) {
                view.log(LogMark::received,
                         "thread " + std::to_string(t) + " entry\r\n" + std::to_string(i));
                // The threads interleave, so one may report the state another has just set. The
                // number of real changes differs from run to run, and the checks below compare the
                // two records instead of counting.
                view.line(i % 2 ? Line::idle : Line::waiting);
            }
        });
    for (std::thread& t : threads)
        t.join();
    const std::vector<std::string> lines = printed.lines();
    ASSERT_EQ(lines.size(), 900u);
    const std::regex entry(stamp + R"(受信\] thread [0-2] entry / \d+)");
    for (const std::string& l : lines)
        ASSERT_TRUE(std::regex_match(l, entry)) << l;
    // What was queued is what was recorded, change for change.
    const std::vector<Line> recorded = view.transitions();
    // The starting idle is put in front by hand, since the record has it and the queue does not.
    std::vector<Line> queued = {Line::idle};
    for (const Event& e : drain(events)) {
        // Clicking is on, but no lamp was reported, so only line changes can be queued.
        ASSERT_EQ(e.kind, Event::Kind::line);
        queued.push_back(e.line);
    }
    // Guards the subtraction below, which would step before the beginning of queued if the record
    // were longer. The record may be shorter, as it is cut at its limit, so it is compared with
    // the tail of the queue.
    ASSERT_GE(queued.size(), recorded.size());
    EXPECT_TRUE(std::equal(recorded.begin(), recorded.end(), queued.end() - recorded.size()));
    for (std::size_t i = 1; i < queued.size(); ++i)
        ASSERT_NE(queued[i], queued[i - 1]) << i;
}

TEST(EventQueue, EventsComeInTheirOrderAndAWaitEndsAtItsDeadline) {
    EventQueue q;
    // Nothing is queued, so the wait runs its 20 ms and returns no event.
    EXPECT_FALSE(q.wait_until(EventQueue::Clock::now() + 20ms).has_value());
    q.push(Event::line_changed(Line::waiting));
    q.push(Event::click(PhoneCommand::chng));
    q.push(Event::quit());
    EXPECT_EQ(q.wait(), Event::line_changed(Line::waiting));
    EXPECT_EQ(q.wait_until(EventQueue::Clock::now() + 1s), Event::click(PhoneCommand::chng));
    EXPECT_EQ(q.wait(), Event::quit());
    EXPECT_EQ(q.size(), 0u);
}

TEST(EventQueue, AWaitingTakerWakesForAnotherThreadsPush) {
    EventQueue q;
    std::thread pusher([&q] {
        // The pause lets the main thread reach wait() first in the usual case. If the push wins
        // the race, the test still passes.
        std::this_thread::sleep_for(20ms);
        q.push(Event::click(PhoneCommand::bell));
    });
    EXPECT_EQ(q.wait(), Event::click(PhoneCommand::bell));
    pusher.join();
}

TEST(SignalWaiter, ASignalBecomesOneQuit) {
    const int threads_before = test_support::settled_thread_count();
    for (int signal : {SIGTERM, SIGINT}) {
        // A new queue for each signal, so that a quit left from the first round cannot pass for
        // the second.
        EventQueue q;
        {
            // The waiter must exist before the signal is sent: it blocks the signals in this
            // thread, and an unblocked SIGTERM or SIGINT would end the test process.
            tester_cli::SignalWaiter waiter(q);
            ::kill(::getpid(), signal);
            // Ten seconds is only an upper bound; the wait ends as soon as the quit is queued.
            const std::optional<Event> e = q.wait_until(EventQueue::Clock::now() + 10s);
            ASSERT_TRUE(e.has_value()) << signal;
            EXPECT_EQ(*e, Event::quit());
            EXPECT_EQ(waiter.received(), signal);
        }
        // Checked after the waiter is destroyed, so neither the signal nor the stopping may have
        // queued a second quit.
        EXPECT_EQ(q.size(), 0u);
    }
    EXPECT_EQ(test_support::settled_thread_count(), threads_before);
}

TEST(SignalWaiter, WithoutASignalItStopsAndRestoresTheMask) {
    const int threads_before = test_support::settled_thread_count();
    sigset_t before;
    // With a null set pthread_sigmask changes nothing and only reads the current mask.
    pthread_sigmask(SIG_BLOCK, nullptr, &before);
    // If SIGTERM were blocked from the start, the checks below could not tell the waiter's work
    // from what was there before.
    ASSERT_FALSE(sigismember(&before, SIGTERM));
    EventQueue q;
    {
        tester_cli::SignalWaiter waiter(q);
        sigset_t during;
        pthread_sigmask(SIG_BLOCK, nullptr, &during);
        EXPECT_TRUE(sigismember(&during, SIGTERM));
        EXPECT_TRUE(sigismember(&during, SIGINT));
        EXPECT_GT(test_support::settled_thread_count(), threads_before);
    }
    // Its own wake-up is not taken for the operator's signal.
    EXPECT_EQ(q.size(), 0u);
    sigset_t after;
    pthread_sigmask(SIG_BLOCK, nullptr, &after);
    EXPECT_FALSE(sigismember(&after, SIGTERM));
    EXPECT_FALSE(sigismember(&after, SIGINT));
    EXPECT_EQ(test_support::settled_thread_count(), threads_before);
}

} // namespace

// The headless tester's main loop against a scripted tester: which calls it
// makes, when it starts again, and the exit status it ends with.
#include "tester/headless/line_follower.h"
#include "tester/headless/tester_line_view.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <deque>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using tester::Lamp;
using tester::Line;
using tester::LineMode;
using tester::PhoneCommand;
using tester_cli::Event;
using tester_cli::EventQueue;
using tester_cli::LineFollower;
using tester_cli::Options;

// One call() or listen(): what it returns, and the events the line then
// goes through (pushed as the real tester's view would).
struct Attempt {
    // What call() or listen() returns. False stands for an attempt that did not start, and the
    // loop owes one complaint for it.
    bool started = true;
    // Queued before the attempt returns, even when `started` is false, so a failed attempt can
    // still leave line changes behind it.
    std::vector<Event> then;
};

// Records each control used, in order, as text.
class ScriptedTester final : public tester::TesterControls {
  public:
    // Keeps a reference to the queue, so the queue must outlive the tester. The attempts are
    // copied into a deque, which leaves the caller's list whole for counting afterwards.
    ScriptedTester(EventQueue& events, std::vector<Attempt> attempts)
        : m_events(events), m_attempts(attempts.begin(), attempts.end()) {}

    // Calls, clicks and hang-ups share this one list, so comparing it checks their order against
    // each other as well as their number.
    std::vector<std::string> used;

    bool call(const std::string& address, int port) override {
        used.push_back("call " + address + " " + std::to_string(port));
        return next();
    }
    bool listen(const std::string& address, int port) override {
        used.push_back("listen " + address + " " + std::to_string(port));
        return next();
    }
    void hang_up() override { used.push_back("hang_up"); }
    void click_command(PhoneCommand which) override {
        // The command is written as its enum number: strt gives "click 0", chng "click 2" and bell
        // "click 3". Reordering the enum would change the texts the cases expect.
        used.push_back("click " + std::to_string(static_cast<int>(which)));
    }

    // The cases expect none of the controls from here on. They are recorded all the same, so that
    // a stray use makes `used` differ from the expected list.
    void start_sending() override { used.push_back("start_sending"); }
    void stop_sending() override { used.push_back("stop_sending"); }
    void change_format() override { used.push_back("change_format"); }
    void set_announced(const tester::FormatNumbers&) override { used.push_back("set_announced"); }
    tester::FormatNumbers announced() const override { return tester::default_announced; }
    void sync_format() override { used.push_back("sync_format"); }
    void set_manual(bool) override { used.push_back("set_manual"); }
    void set_manual_answer(bool) override { used.push_back("set_manual_answer"); }

  private:
    // Plays the next scripted attempt for call() and listen() alike. The caller has already
    // recorded the control, so an attempt past the script shows up in `used` too.
    bool next() {
        // An attempt past the script would leave the loop waiting for ever.
        if (m_attempts.empty()) {
            // ADD_FAILURE marks the test as failed but does not leave the function, so the quit
            // below is still queued and the loop has an event to end on.
            ADD_FAILURE() << "an attempt past the script";
            m_events.push(Event::quit());
            return false;
        }
        // A copy, because pop_front destroys the element while its events and result are still
        // needed.
        const Attempt a = m_attempts.front();
        m_attempts.pop_front();
        // The events go in before the return, so the loop finds them waiting when it next takes
        // from the queue. No second thread is needed and the order is the same on each run.
        for (const Event& e : a.then)
            m_events.push(e);
        return a.started;
    }

    EventQueue& m_events;
    std::deque<Attempt> m_attempts;
};

// The format and the answering keep their defaults, since the cases differ only in the mode, in
// `once` and in the script.
Options options(LineMode mode, bool once) {
    Options o;
    o.mode = mode;
    o.address = "127.0.0.1";
    o.port = 6001;
    o.once = once;
    return o;
}

Event line(Line l) {
    return Event::line_changed(l);
}

struct Case {
    const char* name;
    Options options;
    std::vector<Attempt> attempts;
    // The full list of controls in order, not just a subset: a missing or an extra one fails the
    // case.
    std::vector<std::string> used;
    int status;
};

const Options call_once = options(LineMode::connect, true);
const Options listen_once = options(LineMode::receive, true);
const Options call_again = options(LineMode::connect, false);
const Options listen_again = options(LineMode::receive, false);
// These must match what ScriptedTester writes for the address and port set in options(). A change
// to either place has to be made in both.
const std::string call = "call 127.0.0.1 6001";
const std::string listen = "listen 127.0.0.1 6001";
const Event quit = Event::quit();

// With `once`, the status tells whether a call came up: 0 even if a signal cut the call short, 1
// if the line went idle or a signal came first. Without it, a signal gives 0 with or without a
// call. "hang_up" is expected where quit ends the loop, but not where the line's own idle does.
TEST(LineFollower, FollowsTheLineToItsEndAndItsStatus) {
    const std::vector<Case> cases = {
        {"a call that came up, once",
         call_once,
         {{true,
           {line(Line::waiting), line(Line::setting_up), line(Line::in_call), line(Line::idle)}}},
         {call},
         0},
        {"a call that never came up, once",
         call_once,
         {{true, {line(Line::waiting), line(Line::idle)}}},
         {call},
         1},
        {"a caller that left while the call was set up, once",
         listen_once,
         {{true, {line(Line::waiting), line(Line::setting_up), line(Line::idle)}}},
         {listen},
         1},
        {"a signal in the call, once",
         call_once,
         {{true, {line(Line::waiting), line(Line::setting_up), line(Line::in_call), quit}}},
         {call, "hang_up"},
         0},
        {"a signal before any call, once",
         listen_once,
         {{true, {line(Line::waiting), quit}}},
         {listen, "hang_up"},
         1},
        {"a signal after a call ended and another began, once is not asked",
         listen_again,
         {{true, {line(Line::waiting), line(Line::in_call), line(Line::idle)}},
          {true, {line(Line::waiting), quit}}},
         {listen, listen, "hang_up"},
         0},
        {"a signal with no call at all, once is not asked",
         listen_again,
         {{true, {line(Line::waiting), quit}}},
         {listen, "hang_up"},
         0},
        {"listening again at once",
         listen_again,
         {{true, {line(Line::waiting), line(Line::setting_up), line(Line::idle)}},
          {true, {line(Line::waiting), line(Line::idle)}},
          {true, {quit}}},
         {listen, listen, listen, "hang_up"},
         0},
        {"calling again after the delay",
         call_again,
         {{true, {line(Line::waiting), line(Line::idle)}}, {true, {quit}}},
         {call, call, "hang_up"},
         0},
        {"a failed listen again is tried again later",
         listen_again,
         {{true, {line(Line::waiting), line(Line::idle)}},
          {false, {}},
          {false, {}},
          {true, {quit}}},
         {listen, listen, listen, listen, "hang_up"},
         0},
        {"a failed call again is tried again later",
         call_again,
         {{true, {line(Line::waiting), line(Line::idle)}}, {false, {}}, {true, {quit}}},
         {call, call, call, "hang_up"},
         0},
        {"clicks reach the tester in their order",
         call_again,
         {{true,
           {line(Line::waiting), line(Line::setting_up), Event::click(PhoneCommand::bell),
            Event::click(PhoneCommand::strt), line(Line::in_call), Event::click(PhoneCommand::chng),
            quit}}},
         {call, "click 3", "click 0", "click 2", "hang_up"},
         0},
        {"events queued after the end are left alone",
         call_once,
         {{true, {line(Line::in_call), line(Line::idle), Event::click(PhoneCommand::stop), quit}}},
         {call},
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new queue for each case, as a case may leave events behind: the last one ends at idle
        // with a click and a quit still queued.
        EventQueue events;
        ScriptedTester tester(events, c.attempts);
        std::vector<std::string> said, complained;
        // The first function takes progress notes, the second complaints. The 10 ms is the delay
        // before trying again, kept short because several cases really wait for it.
        LineFollower follower(
            tester, events, c.options, [&said](const std::string& s) { said.push_back(s); },
            [&complained](const std::string& s) { complained.push_back(s); }, 10ms);
        // begin() makes the first attempt and run() follows the events from there, so the order
        // matters. A failure here leaves the whole test, including the cases after this one.
        ASSERT_TRUE(follower.begin());
        EXPECT_EQ(follower.run(), c.status);
        EXPECT_EQ(tester.used, c.used);
        // Each failed attempt is told on the error stream.
        std::size_t failed = 0;
        // For example, "a failed listen again" scripts two attempts that do not start, so two
        // complaints are due; a case with no failed attempt must give none.
        for (const Attempt& a : c.attempts)
            failed += a.started ? 0 : 1;
        EXPECT_EQ(complained.size(), failed);
    }
}

// A failed first attempt is not tried again, even when `once` is unset as in call_again: begin()
// returns false after one control and one complaint. The text has no "trying again" part, unlike
// that of a later failure.
TEST(LineFollower, AFirstAttemptThatFailsIsTold) {
    struct FirstFails {
        Options options;
        std::string used;
        std::string complaint;
    };
    const std::vector<FirstFails> cases = {
        {call_again, call, "cannot call 127.0.0.1 port 6001"},
        {listen_once, listen, "cannot listen on 127.0.0.1 port 6001"},
    };
    for (const FirstFails& c : cases) {
        EventQueue events;
        ScriptedTester tester(events, {{false, {}}});
        std::vector<std::string> complained;
        LineFollower follower(
            tester, events, c.options, [](const std::string&) {},
            [&complained](const std::string& s) { complained.push_back(s); });
        EXPECT_FALSE(follower.begin());
        EXPECT_EQ(tester.used, (std::vector<std::string>{c.used}));
        EXPECT_EQ(complained, (std::vector<std::string>{c.complaint}));
    }
}

TEST(LineFollower, TellsWhenTheCallComesUpAndWhatHappensNext) {
    struct Told {
        Options options;
        std::vector<std::string> said;
    };
    // The "10 ms" in the second row comes from the delay given to the follower below. Listening
    // again has no delay, so its text names none.
    const std::vector<Told> cases = {
        {call_once, {"in the call", "the call has ended"}},
        {call_again, {"in the call", "the line is idle again; calling again in 10 ms"}},
        {listen_again, {"in the call", "the line is idle again; listening again"}},
    };
    for (const Told& c : cases) {
        EventQueue events;
        // One script serves all three rows. With `once` the loop ends at the idle and the second
        // attempt stays unused; the other two rows take it, and its quit ends them. The status is
        // 0 either way.
        ScriptedTester tester(
            events,
            {{true, {line(Line::waiting), line(Line::in_call), line(Line::idle)}}, {true, {quit}}});
        std::vector<std::string> said;
        LineFollower follower(
            tester, events, c.options, [&said](const std::string& s) { said.push_back(s); },
            [](const std::string&) {}, 10ms);
        ASSERT_TRUE(follower.begin());
        EXPECT_EQ(follower.run(), 0);
        EXPECT_EQ(said, c.said);
    }
    // Once and never in the call.
    EventQueue events;
    // The line only waits and goes idle, so there is no "in the call" note, the closing note says
    // that no call came up, and the status is 1.
    ScriptedTester tester(events, {{true, {line(Line::waiting), line(Line::idle)}}});
    std::vector<std::string> said;
    LineFollower follower(
        tester, events, listen_once, [&said](const std::string& s) { said.push_back(s); },
        [](const std::string&) {});
    ASSERT_TRUE(follower.begin());
    EXPECT_EQ(follower.run(), 1);
    EXPECT_EQ(said, (std::vector<std::string>{"the line is idle again; no call came up"}));
}

TEST(LineFollower, AFailedAttemptThatPassedThroughTheLampsIsTriedOnceLater) {
    // The second listen fails after the lamps showed it waiting: its idle is
    // not another end of the line to start again from at once.
    EventQueue events;
    // The first idle leads to the second listen at once. That one queues waiting and idle and then
    // fails, so the loop must drop those two, wait 10 ms and listen a third time, where quit ends
    // it.
    ScriptedTester tester(events, {{true, {line(Line::waiting), line(Line::idle)}},
                                   {false, {line(Line::waiting), line(Line::idle)}},
                                   {true, {quit}}});
    std::vector<std::string> said, complained;
    LineFollower follower(
        tester, events, listen_again, [&said](const std::string& s) { said.push_back(s); },
        [&complained](const std::string& s) { complained.push_back(s); }, 10ms);
    ASSERT_TRUE(follower.begin());
    EXPECT_EQ(follower.run(), 0);
    EXPECT_EQ(tester.used, (std::vector<std::string>{listen, listen, listen, "hang_up"}));
    // A single note, though two idles were queued: the one from the failed attempt must not be
    // told as another end of the line.
    EXPECT_EQ(said, (std::vector<std::string>{"the line is idle again; listening again"}));
    EXPECT_EQ(complained, (std::vector<std::string>{
                              "cannot listen on 127.0.0.1 port 6001; trying again in 10 ms"}));
}

// The view and the loop together, as the program joins them: a scripted
// tester that calls its view (as the real one does, under its own lock),
// and manual answering that clicks through the queue.
class ViewDrivenTester final : public tester::TesterControls {
  public:
    // Keeps a reference to the view, so the tests make the view first and let it outlive the
    // tester.
    explicit ViewDrivenTester(tester::TesterView& view) : m_view(view) {}
    std::vector<std::string> used;

    // Runs the whole set-up inside the call, on the loop's own thread. When it returns, the line
    // changes are already queued, followed by the click if the view is clicking.
    bool call(const std::string&, int) override {
        used.push_back("call");
        m_view.line(Line::waiting);
        m_view.line(Line::setting_up);
        // The phone's "STRT" held for an answer.
        m_view.command_lamp(PhoneCommand::strt, Lamp::blinking);
        return true;
    }
    // Reached through the queue when the loop takes the click. It queues in_call and then idle,
    // which the loop reads next.
    void click_command(PhoneCommand which) override {
        used.push_back("click " + std::to_string(static_cast<int>(which)));
        // The lamp goes off first, because the view queues a click only when a lamp changes to
        // blinking from another state.
        m_view.command_lamp(which, Lamp::off);
        m_view.line(Line::in_call);
        m_view.log(tester::LogMark::sent, "ACK 0044STRTOK");
        m_view.line(Line::idle);
    }
    bool listen(const std::string&, int) override { return false; }
    void hang_up() override { used.push_back("hang_up"); }
    void start_sending() override {}
    void stop_sending() override {}
    void change_format() override {}
    void set_announced(const tester::FormatNumbers&) override {}
    tester::FormatNumbers announced() const override { return tester::default_announced; }
    void sync_format() override {}
    void set_manual(bool) override {}
    void set_manual_answer(bool) override {}

  private:
    tester::TesterView& m_view;
};

TEST(LineFollower, ManualAnsweringClicksTheBlinkingLampAndTheCallComesUp) {
    std::FILE* out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    EventQueue events;
    tester_cli::TesterLineView view(out, events);
    // Must come before begin(): the view decides on the click at the moment the lamp starts to
    // blink, which happens inside call(). Set later, it would queue none.
    view.set_clicking(true);
    ViewDrivenTester tester(view);
    LineFollower follower(
        tester, events, call_once, [&view](const std::string& s) { view.print(s); },
        [](const std::string&) {});
    ASSERT_TRUE(follower.begin());
    EXPECT_EQ(follower.run(), 0);
    // Click 0 is strt. There is no "hang_up", as the line's idle ends the loop under `once`.
    EXPECT_EQ(tester.used, (std::vector<std::string>{"call", "click 0"}));
    EXPECT_TRUE(view.call_came_up());
    std::fclose(out);
}

// The view starts with clicking off, so the blinking lamp queues nothing and the call gets no
// further than setting-up.
TEST(LineFollower, AutomaticAnsweringLeavesTheLampAlone) {
    std::FILE* out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    EventQueue events;
    tester_cli::TesterLineView view(out, events);
    ViewDrivenTester tester(view);
    LineFollower follower(
        tester, events, call_once, [](const std::string&) {}, [](const std::string&) {});
    ASSERT_TRUE(follower.begin());
    // Nothing clicks, so the line stays in setting-up until the signal.
    events.push(Event::quit());
    // The quit lies behind waiting and setting_up in the queue. With `once` set and no call up,
    // the status is 1, and the loop hangs up before it ends.
    EXPECT_EQ(follower.run(), 1);
    EXPECT_EQ(tester.used, (std::vector<std::string>{"call", "hang_up"}));
    std::fclose(out);
}

} // namespace

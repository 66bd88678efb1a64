/*
 * Plays the far end of a phone call, as the side that calls or the side that is called, and echoes
 * the phone's sound back. call() and listen() open a pipe and a session; what comes through the
 * pipe reaches frame() on a reader thread, which steers the set-up steps and the commands during
 * the call until end_call() puts the state back. One lock guards this state for controls, readers
 * and expiries, while route() runs on the receive threads without it. The readers of ended calls
 * are joined outside the lock, before the next call or on closing.
 */
#include "tester/core/tester.h"

#include "platform/pipe.h"
#include "platform/worker.h"
#include "tester/core/deadlines.h"
#include "transport/connecting_session.h"
#include "transport/frame.h"
#include "transport/listening_session.h"
#include "transport/pipe_reader.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <unistd.h>

namespace tester {

namespace {

using transport::ControlFrame;

constexpr int pipe_size = 4096;
constexpr std::uint32_t keep_alive_first_ms = 10000, keep_alive_answer_ms = 5000;
constexpr int retry_pause_ms = 5000;
constexpr std::uint32_t answer_ms = 10000, long_answer_ms = 60000;
// How long a phone's command waits before manual answering shows it.
constexpr std::uint32_t hold_ms = 2000;

// The deadline keys: the own command of the connect sequence, the own
// commands during the call, and the phone's commands held for the operator.
enum Key : int {
    // Keys 1 to 4 and 5 to 8 are a base plus the command's number: for CHNG, number 2, the own
    // command has key 3 and the held one key 7.
    key_setup = 0,
    key_own = 1,  // + PhoneCommand
    key_hold = 5, // + PhoneCommand
    key_count = 9,
};

// The own command of the connect sequence that waits for its answer.
enum class Setup { none, udp, wfmt, ring, strt, back_wfmt, back_strt };

// The in-call commands, indexed by PhoneCommand, with their texts for each
// side: the tester's own command sent, its answer received, the phone's
// command received.
struct CommandTexts {
    const char* sub;
    const char* sent_calling;
    const char* sent_called;
    const char* error_calling;
    const char* error_called;
    const char* ok_calling;
    const char* ng_calling;
    const char* ok_called;
    const char* ng_called;
    const char* received_calling;
    const char* received_called; // nullptr: nothing beyond the frame
};

// The rows must stand in the order of PhoneCommand: command_of() turns a row number into a
// command, and the other users index by it.
const CommandTexts command_texts[phone_command_count] = {
    {transport::sub_strt, "音声送信開始要求送信", "音声送信開始要求送信",
     "音声送信開始要求送信エラー", "音声送信開始要求送信エラー", "ACK STRT OK 受信",
     "ACK STRT NG 受信", "ACK STRT OK 受信", "ACK STRT NG 受信", "音声送信開始要求受信 ", nullptr},
    {transport::sub_stop, "音声送信停止要求送信", "音声送信停止要求送信",
     "音声送信停止要求送信エラー", "音声送信停止要求送信エラー", "ACK  STOP OK 受信",
     "ACK  STOP NG 受信", "ACK STOP OK 受信", "ACK STOP NG 受信", "音声送信停止要求受信 ",
     "CNTL STOP 受信 "},
    {transport::sub_chng, "音声形式変更要求送信", "音声変更要求送信", "音声形式変更要求送信エラー",
     "音声変更要求送信エラー", "ACK CHNG OK 受信", "ACK CHNG NG 受信", "ACK CHNG OK 受信",
     "ACK CHNG NG 受信", "音声形式変更要求受信", "CNTL CHNG 受信 "},
    {transport::sub_bell, "呼出しベル送信", "呼出ベル送信", "呼出しベル送信エラー",
     "呼出ベル送信エラー", "ACK BELL OK 受信", "ACK BELL NG 受信", "ACK BELL OK 受信",
     "ACK BELL NG 受信", "CMD_CNTL BELL 受信 ", "CNTL BELL 受信 "},
};

// Gives nothing for sub-commands outside the table, such as WFMT, which call_command() handles
// before asking.
std::optional<PhoneCommand> command_of(const std::uint8_t* frame) {
    for (int k = 0; k < phone_command_count; ++k)
        if (transport::sub_command_is(frame, command_texts[k].sub))
            return static_cast<PhoneCommand>(k);
    return std::nullopt;
}

int index(PhoneCommand which) {
    return static_cast<int>(which);
}

// Clamps as int before narrowing, so a value out of range goes to the nearer bound and does not
// wrap round.
std::uint16_t nearest(int value, int low, int high) {
    return static_cast<std::uint16_t>(std::clamp(value, low, high));
}

// The bytes up to the first zero, for a text field of a notice.
std::string field(const std::uint8_t* data, std::size_t size) {
    // The field need not end in a zero; without one, all size bytes are taken.
    std::size_t n = 0;
    while (n < size && data[n] != 0)
        ++n;
    return std::string(reinterpret_cast<const char*>(data), n);
}

} // namespace

// Flags become 0 or 1 and the other numbers go to the nearest allowed one, so applying it twice
// changes nothing more.
FormatNumbers clamp_announced(FormatNumbers f) {
    f[0] = f[0] ? 1 : 0;
    f[1] = f[1] ? 1 : 0;
    f[2] = nearest(f[2], 0, 2);
    // The buffer time is rounded to tens before clamping: 254 becomes 250, 255 becomes 260, 1234
    // becomes 1230 and then 1000, and 30 becomes 100.
    f[3] = nearest((f[3] + 5) / 10 * 10, 100, 1000);
    f[4] = f[4] ? 1 : 0;
    f[5] = nearest(f[5], 1, 9);
    return f;
}

// ---- the state behind the lock -------------------------------------------

struct Tester::Impl {
    // One call's notification pipe and its reader. The reader ends when the
    // write end is closed (after the session that wrote it has ended) and it
    // has read what was left; the frames of a call that has ended are
    // dropped by their epoch, so they cannot touch the next call.
    struct CallPipe {
        platform::PipeEnds ends;
        platform::Worker reader;
    };

    Impl(Tester& owner, TesterView& view);

    // Under the lock.
    bool open_pipe(std::uint64_t epoch);
    void retire_pipe();
    // Without the lock: the readers of ended calls, which end by themselves.
    void join_retired();
    bool begin_line(LineMode line_mode, const char* start_error,
                    const std::function<bool(int pipe_input)>& open);
    void end_call();
    bool send(const std::uint8_t* frame, std::size_t length);
    bool send_command(const char* sub, const std::string& body, const char* sent,
                      const char* error);
    void send_ack(const std::uint8_t* command, bool ok);
    void show_check();
    void set_peer(const FormatNumbers& format);
    void call_up();

    // The pipe readers' frames, under the lock.
    void frame(const std::uint8_t* frame, int length);
    void calling_notice(const std::uint8_t* frame, int length);
    void called_notice(const std::uint8_t* frame, int length);
    void ack(const std::uint8_t* frame);
    void setup_ack(const std::uint8_t* frame, bool ok);
    void own_answer(PhoneCommand which, bool ok, bool late);
    void command(const std::uint8_t* frame);
    void setup_command(const std::uint8_t* frame);
    void call_command(const std::uint8_t* frame);
    void phone_command(PhoneCommand which, const std::uint8_t* frame);
    void answered(PhoneCommand which);
    void own_command(PhoneCommand which);
    void expired(int key);

    // The receive threads' share: no lock, atomics only.
    bool route(transport::Session& session, const std::uint8_t* frame, int length);

    Tester& owner;
    // Called mostly with the lock held, so a view that calls a locking control of the Tester from
    // inside one of these calls would deadlock.
    TesterView& view;

    // The tester's lock; the sessions' locks are taken under it.
    std::mutex lock;
    transport::ConnectingSession connecting{retry_pause_ms, "[RUVELIN:Cli_Thread] WAIT 5 SEC"};
    transport::ListeningSession listening;
    Deadlines deadlines;
    bool started = false;
    // Stays set once close() has run, and begin_line() then refuses.
    bool closed = false;

    LineMode mode = LineMode::connect;
    bool active = false;    // a session runs for a call
    bool connected = false; // the phone's connection is up
    // Set by call_up() when the set-up steps are done; from then on ACK and CNTL frames take the
    // in-call path.
    bool in_call = false;
    std::uint64_t epoch = 0; // the current call's, for its pipe's frames
    // Stays none on the called side until the tester sends its own WFMT, so an ACK before that
    // matches no step.
    Setup setup = Setup::none;
    // The called side has begun its own WFMT and STRT; a repeated STRT of the phone does not begin
    // them again.
    bool called_back = false;
    // Own commands without an answer yet, by PhoneCommand; an ACK during the call for one that is
    // not marked here is dropped.
    std::array<bool, phone_command_count> own_pending{};
    FormatNumbers announced = default_announced;
    // Outlives the call, so sync_format() still works after hanging up; begin_line() clears it
    // when the next line opens.
    std::optional<FormatNumbers> peer;
    bool manual = false;
    // The answer that click_command() sends, read at the click and not when the command came.
    bool manual_ok = true;
    struct Held {
        bool held = false;
        // Set when the hold time runs out; a click before that is ignored.
        bool blinking = false;
        ControlFrame frame{};
    };
    std::array<Held, phone_command_count> held;
    std::string dialled_address;
    int dialled_port = 0;
    std::string caller_address, caller_port; // 20 and 5 characters of "CNCT" "0033"

    std::unique_ptr<CallPipe> pipe;               // the current call's
    std::list<std::unique_ptr<CallPipe>> retired; // ending by themselves; joined without the lock
};

Tester::Impl::Impl(Tester& o, TesterView& v)
    : owner(o), view(v), deadlines(key_count, [this](int key, std::uint64_t serial) {
          // The lock order is the tester's lock, then the one inside deadlines, which the deadline
          // thread releases before it gets here. An expiry that waited here while a control or a
          // frame disarmed the key or armed it again is stale and returns.
          std::lock_guard guard(lock);
          if (!deadlines.is_current(key, serial)) return;
          // Marks the expiry as used, so own_answer() need not disarm a key that has run out.
          deadlines.disarm(key);
          expired(key);
      }) {
    for (transport::Session* session : {static_cast<transport::Session*>(&connecting),
                                        static_cast<transport::Session*>(&listening)})
        session->set_router([this, session](const std::uint8_t* frame, int length) {
            return route(*session, frame, length);
        });
}

bool Tester::Impl::route(transport::Session& session, const std::uint8_t* frame, int length) {
    using transport::has_command;
    if (has_command(frame, "WAVE")) {
        // Sound is echoed between the phone's STRT and STOP; outside that it is dropped, yet
        // route() still returns true.
        if (owner.m_peer_sending.load()) session.send_echo(frame, length);
        return true;
    }
    if (has_command(frame, "MAIL")) {
        view.log(LogMark::received, "メールを受信");
        session.send_echo(frame, length);
        return true;
    }
    if (has_command(frame, "OGG ")) {
        view.log(LogMark::received, "CHAT を受信");
        session.send_echo(frame, length);
        return true;
    }
    if (has_command(frame, "MPEG")) {
        session.send_echo(frame, length);
        return true;
    }
    return has_command(frame, "OGGH");
}

bool Tester::Impl::open_pipe(std::uint64_t call_epoch) {
    auto next = std::make_unique<CallPipe>();
    if (!platform::create_pipe(pipe_size, &next->ends)) return false;
    // Copied by value, as the reader goes on after pipe has moved to the retired list.
    const int fd = next->ends.read_end;
    next->reader.start(platform::Priority::highest, [this, fd, call_epoch](platform::Event& ready) {
        ready.signal();
        // One byte more than the frame limit, for the zero that is put after each frame.
        std::uint8_t buffer[transport::pipe_reader_frame_limit + 1];
        for (;;) {
            const int length = transport::read_pipe_frame(fd, buffer, nullptr);
            if (length <= 0) break;
            buffer[length] = 0;
            std::lock_guard guard(lock);
            // begin_line() holds the lock while it opens the line, so early frames wait above and
            // then find epoch and active set. Frames left from an ended call fail the test.
            if (call_epoch == epoch && active) frame(buffer, length);
        }
    });
    pipe = std::move(next);
    return true;
}

// The session that wrote into the pipe has ended: closing the write end
// lets the reader finish once it has read what is left.
void Tester::Impl::retire_pipe() {
    if (!pipe) return;
    if (pipe->ends.write_end >= 0) ::close(pipe->ends.write_end);
    pipe->ends.write_end = -1;
    // The move leaves pipe empty, so a second call returns at the top.
    retired.push_back(std::move(pipe));
}

void Tester::Impl::join_retired() {
    std::list<std::unique_ptr<CallPipe>> done;
    {
        std::lock_guard guard(lock);
        // Takes the whole list under the lock, so two callers cannot join the same reader.
        done.swap(retired);
    }
    // A reader takes the lock for each frame, so it is joined without it.
    for (auto& p : done) {
        // The reader uses the read end until it finishes, so closing that end waits for the join.
        p->reader.join();
        ::close(p->ends.read_end);
    }
}

bool Tester::Impl::send(const std::uint8_t* frame, std::size_t length) {
    const int n = static_cast<int>(length);
    return (mode == LineMode::connect ? connecting.send(frame, n) : listening.send(frame, n)) == 1;
}

bool Tester::Impl::send_command(const char* sub, const std::string& body, const char* sent,
                                const char* error) {
    const ControlFrame frame = transport::make_command(sub, body);
    const bool ok = send(frame.data(), frame.size());
    view.log(LogMark::sent, ok ? sent : error);
    return ok;
}

void Tester::Impl::send_ack(const std::uint8_t* command, bool ok) {
    const ControlFrame frame = transport::make_ack(command, ok);
    if (send(frame.data(), frame.size()))
        view.log(LogMark::sent, screen::frame_text(frame.data(), static_cast<int>(frame.size())));
}

void Tester::Impl::show_check() {
    // Outside a call, or before the phone has announced a format, there is nothing to compare and
    // the check is cleared.
    if (!in_call || !peer) return view.format_check(std::nullopt);
    FormatCheck check;
    for (std::size_t i = 0; i < check.differs.size(); ++i) {
        // Compared by position: for formats that differ in the rate index alone, 2 against 1, just
        // differs[2] is set and equal is cleared.
        check.differs[i] = (*peer)[i] != announced[i];
        if (check.differs[i]) check.equal = false;
    }
    view.format_check(check);
}

void Tester::Impl::set_peer(const FormatNumbers& format) {
    peer = format;
    view.peer_format(peer);
}

void Tester::Impl::call_up() {
    setup = Setup::none;
    in_call = true;
    // Both ways into a call have sent the tester's STRT, so the buttons stand as own_command()
    // leaves them after one.
    view.send_buttons(false, true);
    view.receiving(true);
    show_check();
    // The line comes last: who waits for it sees the rest of the call shown.
    owner.m_line.store(Line::in_call);
    view.line(Line::in_call);
}

// Ends the call, or the calling or listening, at whatever step it is.
void Tester::Impl::end_call() {
    // The ways to end a call can overlap, such as a hang-up followed by a DISC; the later one
    // finds nothing to do.
    if (!active) return;
    active = false;
    // The reader may still have frames of this call to deliver; with the new number they no longer
    // match.
    ++epoch;
    // An expiry already waiting for the lock fails is_current() after this.
    deadlines.disarm_all();
    owner.m_peer_sending.store(false);
    if (mode == LineMode::connect) {
        connecting.disconnect();
        connecting.end();
    } else {
        listening.end();
    }
    // The reader is not joined here: a DISC notice runs this on the reader's own thread, and the
    // lock that readers need is held.
    retire_pipe();
    connected = in_call = called_back = false;
    setup = Setup::none;
    own_pending.fill(false);
    for (int k = 0; k < phone_command_count; ++k) {
        if (held[static_cast<std::size_t>(k)].held)
            view.command_lamp(static_cast<PhoneCommand>(k), Lamp::off);
        held[static_cast<std::size_t>(k)] = Held{};
    }
    view.changing(Lamp::off);
    view.format_check(std::nullopt);
    view.send_buttons(false, false);
    view.receiving(std::nullopt);
    owner.m_line.store(Line::idle);
    view.line(Line::idle);
}

// ---- frames from the pipes -----------------------------------------------

void Tester::Impl::frame(const std::uint8_t* f, int length) {
    using transport::has_command;
    // CNCT and DISC are notices about the connection, and the layout of CNCT depends on the mode;
    // CNTL and ACK carry the call control.
    if (has_command(f, "CNCT") || has_command(f, "DISC")) {
        if (mode == LineMode::connect)
            calling_notice(f, length);
        else
            called_notice(f, length);
        return;
    }
    const bool is_ack = has_command(f, "ACK ");
    if (!is_ack && !has_command(f, "CNTL")) return;
    view.log(LogMark::received, screen::frame_text(f, length));
    // A call-control frame is 44 bytes; a shorter one has no sub-command.
    if (length < static_cast<int>(transport::control_frame_size)) return;
    if (is_ack)
        ack(f);
    else
        command(f);
}

void Tester::Impl::calling_notice(const std::uint8_t* f, int length) {
    if (transport::has_command(f, "DISC")) {
        view.log(LogMark::received, "CMD_DISC 受信 ");
        return end_call();
    }
    // "GO" and "NG" report attempts; only "OK" brings the connection up.
    if (length < 10 || std::memcmp(f + 8, "OK", 2) != 0 || connected) return;
    view.log(LogMark::received, "CMD_CONNECT 受信 ");
    // From here on another OK notice is ignored, so the set-up cannot start twice.
    connected = true;
    owner.m_line.store(Line::setting_up);
    view.line(Line::setting_up);
    setup = Setup::udp;
    if (!send_command(transport::sub_udp, transport::udp_body(dialled_address, dialled_port),
                      "UDP コマンド送信", "UDP コマンド送信エラー"))
        return end_call();
    // The answer cannot overtake this line: the reader handles one frame at a time and holds the
    // lock until this returns.
    deadlines.arm(key_setup, answer_ms);
}

void Tester::Impl::called_notice(const std::uint8_t* f, int length) {
    if (transport::has_command(f, "DISC")) {
        view.log(LogMark::received, "CMD_DISC 受信 ");
        return end_call();
    }
    // After 8 bytes of head come 20 characters of address and 5 of port, 33 bytes in all.
    if (connected || length < 8 + 25) return;
    view.log(LogMark::received, "CMD_CONNECT 受信 ");
    // Kept with their padding, for the answer to the phone's UDP command; the log entry below
    // trims its own copy.
    caller_address = std::string(reinterpret_cast<const char*>(f + 8), 20);
    caller_port = std::string(reinterpret_cast<const char*>(f + 28), 5);
    view.log(LogMark::sent, screen::trimmed(field(f + 8, 20)) + "接続");
    connected = true;
    owner.m_line.store(Line::setting_up);
    view.line(Line::setting_up);
}

void Tester::Impl::ack(const std::uint8_t* f) {
    const bool ok = transport::ack_is_ok(f);
    if (!in_call) return setup_ack(f, ok);
    const std::optional<PhoneCommand> which = command_of(f);
    // An answer after its time limit ends here too, as own_answer() has cleared the mark by then.
    if (!which || !own_pending[static_cast<std::size_t>(index(*which))]) return;
    const CommandTexts& t = command_texts[index(*which)];
    const bool calling = mode == LineMode::connect;
    view.log(LogMark::received,
             ok ? (calling ? t.ok_calling : t.ok_called) : (calling ? t.ng_calling : t.ng_called));
    own_answer(*which, ok, false);
}

// The answer to an own command during the call; a late one counts as "NG".
void Tester::Impl::own_answer(PhoneCommand which, bool ok, bool late) {
    own_pending[static_cast<std::size_t>(index(which))] = false;
    if (!late) deadlines.disarm(key_own + index(which));
    switch (which) {
    case PhoneCommand::strt:
        // own_command() switched the buttons on sending, so a refused STRT or STOP switches them
        // back.
        if (ok)
            view.receiving(true);
        else
            view.send_buttons(true, false);
        break;
    case PhoneCommand::stop:
        if (ok)
            view.receiving(false);
        else
            view.send_buttons(false, true);
        break;
    case PhoneCommand::chng:
        // Blinking shows that the phone has not taken the announced format.
        view.changing(ok ? Lamp::off : Lamp::blinking);
        if (ok) show_check();
        break;
    case PhoneCommand::bell:
        break;
    }
}

void Tester::Impl::setup_ack(const std::uint8_t* f, bool ok) {
    struct Step {
        Setup step;
        const char* sub;
        const char* ok_text;
        const char* ng_text;
    };
    // Steps that share a sub-command differ by the step that waits: an ACK for WFMT answers wfmt
    // when the tester calls and back_wfmt when it is called.
    static const Step steps[] = {
        {Setup::udp, transport::sub_udp, "接続 ACK UDP OK 受信", "接続 ACK UDP NG 受信"},
        {Setup::wfmt, transport::sub_wfmt, "接続 ACK WFMT OK 受信", "接続 ACK WFMT NG 受信"},
        {Setup::ring, transport::sub_ring, "接続 ACK RINGT OK 受信", "接続 ACK RING NG 受信"},
        {Setup::strt, transport::sub_strt, "接続 ACK STRT OK 受信", "接続 ACK STRT NG 受信"},
        {Setup::back_wfmt, transport::sub_wfmt, "接続 ACK FMT OK 受信", "接続 ACK FMT NG 受信"},
        {Setup::back_strt, transport::sub_strt, "接続 ACK STRT OK 受信", "接続 ACK STRT NG 受信"},
    };
    const Step* step = nullptr;
    for (const Step& s : steps)
        if (s.step == setup && transport::sub_command_is(f, s.sub)) step = &s;
    // An answer to anything but the step's command leaves the step waiting.
    if (!step) return;
    deadlines.disarm(key_setup);
    view.log(LogMark::received, ok ? step->ok_text : step->ng_text);
    if (!ok) return end_call();
    bool sent = true;
    std::uint32_t limit = answer_ms;
    // Calling, the steps run udp, wfmt, ring, strt and then call_up(); called, back_wfmt,
    // back_strt and then call_up(). Except at the end, each step sends the next command, whose
    // limit starts below.
    switch (setup) {
    case Setup::udp:
        setup = Setup::wfmt;
        sent = send_command(transport::sub_wfmt, transport::format_body(announced), "音声形式送信",
                            "音声形式送信エラー");
        break;
    case Setup::wfmt:
        setup = Setup::ring;
        limit = long_answer_ms;
        sent =
            send_command(transport::sub_ring, {}, "呼出しコマンド送信", "呼出しコマンド送信エラー");
        break;
    case Setup::ring:
    case Setup::back_wfmt:
        setup = setup == Setup::ring ? Setup::strt : Setup::back_strt;
        sent = send_command(transport::sub_strt, {}, "音声送信開始要求送信",
                            "音声送信開始要求送信エラー");
        break;
    case Setup::strt:
    case Setup::back_strt:
        return call_up();
    case Setup::none:
        return;
    }
    if (!sent) return end_call();
    deadlines.arm(key_setup, limit);
}

void Tester::Impl::command(const std::uint8_t* f) {
    if (in_call) return call_command(f);
    // The phone that calls the tester sets the call up; a phone that the
    // tester called has nothing to command before the call is up.
    if (mode == LineMode::receive && connected) setup_command(f);
}

void Tester::Impl::setup_command(const std::uint8_t* f) {
    using transport::sub_command_is;
    if (sub_command_is(f, transport::sub_udp)) {
        view.log(LogMark::received, "接続 CNTL UDP 受信 ");
        const ControlFrame answer =
            transport::make_udp_ack(f, true, caller_address, caller_port, '9');
        if (send(answer.data(), answer.size()))
            view.log(LogMark::sent,
                     screen::frame_text(answer.data(), static_cast<int>(answer.size())));
    } else if (sub_command_is(f, transport::sub_wfmt)) {
        view.log(LogMark::received, "接続 CNTL WFMT 受信 ");
        // The numbers follow the first 12 bytes of the frame. The answers to UDP, WFMT and RING go
        // out at once even with manual answering.
        set_peer(transport::read_format_body(f + 12));
        send_ack(f, true);
    } else if (sub_command_is(f, transport::sub_ring)) {
        view.log(LogMark::received, "接続 CNTL RING 受信 ");
        send_ack(f, true);
    } else if (sub_command_is(f, transport::sub_strt)) {
        view.log(LogMark::received, "接続 CNTL STRT 受信 ");
        // With manual answering this waits for the operator's click, and the tester's own WFMT and
        // STRT wait with it.
        phone_command(PhoneCommand::strt, f);
    } else if (sub_command_is(f, transport::sub_stop)) {
        view.log(LogMark::received, "接続 CNTL STOP 受信 ");
        phone_command(PhoneCommand::stop, f);
    }
}

void Tester::Impl::call_command(const std::uint8_t* f) {
    const bool calling = mode == LineMode::connect;
    if (transport::sub_command_is(f, transport::sub_wfmt)) {
        // The called phone's own format, as its part of bringing the call up.
        if (!calling) return;
        view.log(LogMark::received, "音声形式受信");
        set_peer(transport::read_format_body(f + 12));
        send_ack(f, true);
        return show_check();
    }
    const std::optional<PhoneCommand> which = command_of(f);
    if (!which) return;
    const CommandTexts& t = command_texts[index(*which)];
    if (const char* text = calling ? t.received_calling : t.received_called)
        view.log(LogMark::received, text);
    phone_command(*which, f);
}

// A phone's "STRT", "STOP", "CHNG" or "BELL": acted on at once, answered at
// once or held for the operator.
void Tester::Impl::phone_command(PhoneCommand which, const std::uint8_t* f) {
    // The effect comes first and does not wait for the operator: a held STRT already turns on the
    // echo of sound.
    switch (which) {
    case PhoneCommand::strt:
        owner.m_peer_sending.store(true);
        break;
    case PhoneCommand::stop:
        owner.m_peer_sending.store(false);
        break;
    case PhoneCommand::chng:
        set_peer(transport::read_format_body(f + 12));
        break;
    case PhoneCommand::bell:
        break;
    }
    if (!manual) {
        send_ack(f, true);
        return answered(which);
    }
    Held& h = held[static_cast<std::size_t>(index(which))];
    // Copied even when one is already held, so the click answers the latest frame, while the hold
    // time still counts from the first.
    std::memcpy(h.frame.data(), f, h.frame.size());
    if (h.held) return; // the lamp already waits for this command's answer
    h.held = true;
    h.blinking = false;
    deadlines.arm(key_hold + index(which), hold_ms);
}

// After the phone's command was acknowledged.
void Tester::Impl::answered(PhoneCommand which) {
    if (which == PhoneCommand::chng) return show_check();
    // The phone that called waits for the answer to its "STRT" before it
    // takes the tester's own "WFMT" and "STRT".
    if (which != PhoneCommand::strt || in_call || mode != LineMode::receive || called_back) return;
    called_back = true;
    setup = Setup::back_wfmt;
    if (!send_command(transport::sub_wfmt, transport::format_body(announced), "音声形式送信",
                      "音声形式送信エラー"))
        return end_call();
    deadlines.arm(key_setup, answer_ms);
}

void Tester::Impl::own_command(PhoneCommand which) {
    const std::size_t k = static_cast<std::size_t>(index(which));
    // A CHNG waits for the answer to the one before; STRT, STOP and BELL may be sent again, which
    // restarts their time limit.
    if (!in_call || (which == PhoneCommand::chng && own_pending[k])) return;
    const CommandTexts& t = command_texts[k];
    const bool calling = mode == LineMode::connect;
    const std::string body = which == PhoneCommand::chng ? transport::format_body(announced) : "";
    if (!send_command(t.sub, body, calling ? t.sent_calling : t.sent_called,
                      calling ? t.error_calling : t.error_called)) {
        if (which == PhoneCommand::chng) view.changing(Lamp::blinking);
        return;
    }
    own_pending[k] = true;
    deadlines.arm(key_own + index(which), which == PhoneCommand::bell ? long_answer_ms : answer_ms);
    if (which == PhoneCommand::chng) view.changing(Lamp::lit);
    if (which == PhoneCommand::strt) view.send_buttons(false, true);
    if (which == PhoneCommand::stop) view.send_buttons(true, false);
}

void Tester::Impl::expired(int key) {
    if (!active) return;
    // A set-up step without an answer ends the call, while a command during the call that gets
    // none counts as refused.
    if (key == key_setup) {
        view.log(LogMark::none, "応答待ち時間切れ");
        return end_call();
    }
    if (key >= key_own && key < key_hold) {
        const auto which = static_cast<PhoneCommand>(key - key_own);
        if (!own_pending[static_cast<std::size_t>(key - key_own)]) return;
        view.log(LogMark::none, "応答待ち時間切れ");
        return own_answer(which, false, true);
    }
    const auto which = static_cast<PhoneCommand>(key - key_hold);
    Held& h = held[static_cast<std::size_t>(key - key_hold)];
    if (!h.held) return;
    h.blinking = true;
    view.command_lamp(which, Lamp::blinking);
    // The phone's held CHNG or BELL is met with an own command of the same kind; own_command()
    // sends nothing outside a call.
    if (which == PhoneCommand::chng || which == PhoneCommand::bell) own_command(which);
}

// ---- the controls ----------------------------------------------------------

Tester::Tester(TesterView& view) : m(std::make_unique<Impl>(*this, view)) {}

Tester::~Tester() {
    close();
}

bool Tester::start() {
    std::lock_guard guard(m->lock);
    if (m->started || m->closed) return m->started;
    // Runs before a line can open, as begin_line() refuses until started is set.
    m->deadlines.begin();
    m->started = true;
    m->view.announced_format(m->announced);
    m->view.line(Line::idle);
    return true;
}

void Tester::close() {
    {
        std::lock_guard guard(m->lock);
        if (m->closed) return;
        m->closed = true;
        m->end_call();
    }
    // Outside the lock: readers and expiries take it, so joining their threads with it held would
    // deadlock. close() must not run on one of those threads either, which would then join itself.
    m->join_retired();
    m->deadlines.end();
}

// The first and last steps of "接続" and "受信": a fresh pipe for the call,
// then the session started by `open` (which logs its own failures).
bool Tester::Impl::begin_line(LineMode line_mode, const char* start_error,
                              const std::function<bool(int pipe_input)>& open) {
    if (!started || closed || active) return false;
    // The reader gets the number that epoch has after the increment below.
    if (!open_pipe(epoch + 1)) {
        view.log(LogMark::none, start_error);
        return false;
    }
    ++epoch;
    mode = line_mode;
    // On failure the line still shows idle, since nothing else was reported yet; the pipe is left
    // for the next join_retired().
    if (!open(pipe->ends.write_end)) {
        retire_pipe();
        return false;
    }
    active = true;
    // Cleared once the line is open, so a failed attempt keeps the last phone's format.
    peer.reset();
    view.peer_format(std::nullopt);
    owner.m_line.store(Line::waiting);
    view.line(Line::waiting);
    return true;
}

bool Tester::call(const std::string& address, int port) {
    // Before taking the lock, because the readers of earlier calls need it to finish.
    m->join_retired();
    std::lock_guard guard(m->lock);
    if (port < 1 || port > 65535) return false;
    return m->begin_line(LineMode::connect, "Cli_Wsock_Start Error End", [&](int pipe) {
        transport::ConnectParams params;
        params.pipe = pipe;
        params.keep_alive = true;
        params.first_interval = keep_alive_first_ms;
        params.answer_interval = keep_alive_answer_ms;
        if (m->connecting.start(params) != 1) {
            m->view.log(LogMark::none, "Cli_Wsock_Start Error End");
            return false;
        }
        m->view.log(LogMark::none, "接続開始");
        // calling_notice() puts these into the UDP command once the connection is up.
        m->dialled_address = address;
        m->dialled_port = port;
        if (m->connecting.connect(address.c_str(), static_cast<std::uint32_t>(port)) != 1) {
            m->view.log(LogMark::none, "Cli_Wsock_Connect Error End");
            // The session was started above, so it is ended before begin_line() closes its pipe.
            m->connecting.end();
            return false;
        }
        return true;
    });
}

bool Tester::listen(const std::string& address, int port) {
    m->join_retired();
    std::lock_guard guard(m->lock);
    if (port < 1 || port > 65535) return false;
    return m->begin_line(LineMode::receive, "Srv_Wsock_Start Error End", [&](int pipe) {
        transport::ListenParams params;
        params.pipe = pipe;
        params.address = address.c_str();
        params.port = static_cast<std::uint32_t>(port);
        params.keep_alive = true;
        params.first_interval = keep_alive_first_ms;
        params.answer_interval = keep_alive_answer_ms;
        if (m->listening.start(params) != 1) {
            m->view.log(LogMark::none, "Srv_Wsock_Start Error End");
            return false;
        }
        m->listening.accept();
        m->view.log(LogMark::none, "受信待ち開始");
        return true;
    });
}

void Tester::hang_up() {
    std::lock_guard guard(m->lock);
    m->end_call();
}

void Tester::start_sending() {
    std::lock_guard guard(m->lock);
    m->own_command(PhoneCommand::strt);
}

void Tester::stop_sending() {
    std::lock_guard guard(m->lock);
    m->own_command(PhoneCommand::stop);
}

// Sends the format as announced at this moment; set_announced() and sync_format() alone send the
// phone nothing.
void Tester::change_format() {
    std::lock_guard guard(m->lock);
    m->own_command(PhoneCommand::chng);
}

void Tester::set_announced(const FormatNumbers& format) {
    std::lock_guard guard(m->lock);
    m->announced = clamp_announced(format);
    m->view.announced_format(m->announced);
}

FormatNumbers Tester::announced() const {
    std::lock_guard guard(m->lock);
    return m->announced;
}

void Tester::sync_format() {
    std::lock_guard guard(m->lock);
    if (!m->peer) return;
    // The phone's numbers may lie outside what the tester announces, so they are clamped: a buffer
    // time of 1500 becomes 1000.
    m->announced = clamp_announced(*m->peer);
    m->view.announced_format(m->announced);
}

void Tester::set_manual(bool manual) {
    std::lock_guard guard(m->lock);
    // Affects commands that come from now on; those already held still wait for a click.
    m->manual = manual;
}

void Tester::set_manual_answer(bool ok) {
    std::lock_guard guard(m->lock);
    m->manual_ok = ok;
}

void Tester::click_command(PhoneCommand which) {
    std::lock_guard guard(m->lock);
    Impl::Held& h = m->held[static_cast<std::size_t>(index(which))];
    if (!m->active || !h.held || !h.blinking) return;
    // Copied before clearing, as the acknowledgement is built from the frame; clearing lets a
    // repeat of the command be held anew.
    const Impl::Held answered = h;
    h = Impl::Held{};
    m->view.command_lamp(which, Lamp::off);
    m->send_ack(answered.frame.data(), m->manual_ok);
    m->answered(which);
}

} // namespace tester

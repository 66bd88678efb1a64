// One side of a call, as a program: the two-phone test runs two of these so
// that each direction has its own process (the engine has one capture, one
// playback and one session of each kind per process).
//
//   audio_peer (--listen PORT | --connect PORT) --format c,s,r,t,f,q
//              --in tone:HZ|FILE.wav|none --out FILE.wav [--record DIR] [--seconds N]
//              [--play-format c,s,r,t,f,q] [--room DELAYms:GAINdB[:TAILms]]
//              [--echo-cancel 0|1] [--change-at SECONDS:c,s,r,t,f,q]
//              [--pause-at SECONDS:MS]
//
// --format is what this side captures and sends, --play-format what it
// receives and plays (the peer's --format; the same by default). The echo
// canceller is off unless --echo-cancel 1: by default the sound is sent
// exactly as captured. --change-at restarts the capture in another format
// during the call as a "CHNG" does; --pause-at pauses sending for MS ms.
//
// Exit status: 0 the call ran and ended in order; 1 a step failed; 2 the
// listening port could not be taken (the caller may try another port);
// 3 the whole run overran its time limit. The reason goes to stderr.
#include "audio/sonorel_audio.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <poll.h>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int exit_failed = 1;
constexpr int exit_port_taken = 2;
constexpr int exit_overran = 3;

constexpr auto accept_timeout = 15s;
constexpr auto connect_timeout = 15s;
// The session itself retries only every two seconds; asking again sooner
// keeps the start of a call short when the listener comes up late.
constexpr auto connect_retry_pause = 100ms;
// Beyond the call itself: connecting, and the half second the capture stop
// waits, and the sessions' own bounded ends.
constexpr int overrun_margin_s = 30;

enum class Role { listen, connect };

struct Options {
    Role role = Role::listen;
    std::uint16_t port = 0;
    Audio_Format format{};
    std::optional<Audio_Format> play_format;
    std::string in, out, record, room;
    double seconds = 3;
    bool echo_cancel = false;
    std::optional<double> change_at;
    Audio_Format changed_format{};
    std::optional<double> pause_at;
    long pause_ms = 0;
};

int fail(const std::string& what, int status = exit_failed) {
    std::fprintf(stderr, "audio_peer: %s\n", what.c_str());
    return status;
}

void on_overrun(int) {
    const char text[] = "audio_peer: time limit reached, giving up\n";
    ssize_t ignored = ::write(STDERR_FILENO, text, sizeof text - 1);
    (void)ignored;
    _exit(exit_overran);
}

std::optional<long> parse_number(const std::string& text, long low, long high) {
    if (text.empty()) return std::nullopt;
    char* end = nullptr;
    long value = std::strtol(text.c_str(), &end, 10);
    if (*end != '\0' || value < low || value > high) return std::nullopt;
    return value;
}

std::optional<Audio_Format> parse_format(const std::string& text) {
    std::vector<std::uint16_t> fields;
    std::stringstream in(text);
    std::string item;
    while (std::getline(in, item, ',')) {
        std::optional<long> value = parse_number(item, 0, 0xFFFF);
        if (!value) return std::nullopt;
        fields.push_back(static_cast<std::uint16_t>(*value));
    }
    if (fields.size() != 6) return std::nullopt;
    return Audio_Format{fields[0], fields[1], fields[2], fields[3], fields[4], fields[5]};
}

std::optional<Options> parse_options(int argc, char** argv, std::string* error) {
    Options o;
    bool have_role = false, have_format = false;
    for (int i = 1; i < argc; ++i) {
        const std::string flag = argv[i];
        if (i + 1 >= argc) {
            *error = flag + " needs a value";
            return std::nullopt;
        }
        const std::string value = argv[++i];
        if (flag == "--listen" || flag == "--connect") {
            std::optional<long> port = parse_number(value, 1, 65535);
            if (!port) {
                *error = "bad port " + value;
                return std::nullopt;
            }
            o.role = flag == "--listen" ? Role::listen : Role::connect;
            o.port = static_cast<std::uint16_t>(*port);
            have_role = true;
        } else if (flag == "--format") {
            std::optional<Audio_Format> format = parse_format(value);
            if (!format) {
                *error = "--format wants six numbers c,s,r,t,f,q, not " + value;
                return std::nullopt;
            }
            o.format = *format;
            have_format = true;
        } else if (flag == "--play-format") {
            o.play_format = parse_format(value);
            if (!o.play_format) {
                *error = "--play-format wants six numbers c,s,r,t,f,q, not " + value;
                return std::nullopt;
            }
        } else if (flag == "--room") {
            o.room = value;
        } else if (flag == "--echo-cancel") {
            std::optional<long> on = parse_number(value, 0, 1);
            if (!on) {
                *error = "--echo-cancel wants 0 or 1, not " + value;
                return std::nullopt;
            }
            o.echo_cancel = *on == 1;
        } else if (flag == "--change-at" || flag == "--pause-at") {
            const std::size_t colon = value.find(':');
            char* end = nullptr;
            const std::string when = value.substr(0, colon);
            const double at = std::strtod(when.c_str(), &end);
            const std::string rest = colon == std::string::npos ? "" : value.substr(colon + 1);
            std::optional<Audio_Format> format;
            std::optional<long> ms;
            if (flag == "--change-at")
                format = parse_format(rest);
            else
                ms = parse_number(rest, 1, 60000);
            if (when.empty() || *end != '\0' || !(at > 0 && at < 600) || (!format && !ms)) {
                *error = "bad " + flag + " " + value;
                return std::nullopt;
            }
            if (format) {
                o.change_at = at;
                o.changed_format = *format;
            } else {
                o.pause_at = at;
                o.pause_ms = *ms;
            }
        } else if (flag == "--in") {
            o.in = value;
        } else if (flag == "--out") {
            o.out = value;
        } else if (flag == "--record") {
            o.record = value;
        } else if (flag == "--seconds") {
            char* end = nullptr;
            o.seconds = std::strtod(value.c_str(), &end);
            if (*end != '\0' || !(o.seconds > 0 && o.seconds <= 600)) {
                *error = "bad --seconds " + value;
                return std::nullopt;
            }
        } else {
            *error = "unknown flag " + flag;
            return std::nullopt;
        }
    }
    if (!have_role || !have_format || o.in.empty() || o.out.empty()) {
        *error = "usage: audio_peer (--listen PORT | --connect PORT) --format c,s,r,t,f,q "
                 "--in tone:HZ|FILE.wav|none --out FILE.wav [--record DIR] [--seconds N] "
                 "[--play-format c,s,r,t,f,q] [--room DELAYms:GAINdB[:TAILms]] "
                 "[--echo-cancel 0|1] [--change-at SECONDS:c,s,r,t,f,q] [--pause-at SECONDS:MS]";
        return std::nullopt;
    }
    return o;
}

// Reads the sessions' notices ("CMND" + four-digit length + body) from the
// pipe, in the main thread. Every read is bounded by a deadline.
class NoticeReader {
  public:
    explicit NoticeReader(int fd) : m_fd(fd) {}

    // The next whole notice, or nothing when the deadline passes first or
    // the pipe fails.
    std::optional<std::string> next(Clock::time_point deadline) {
        for (;;) {
            if (std::optional<std::string> notice = take()) return notice;
            if (m_broken) return std::nullopt;
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0) return std::nullopt;
            pollfd p{m_fd, POLLIN, 0};
            int ready = ::poll(&p, 1, static_cast<int>(left.count()));
            if (ready < 0 && errno == EINTR) continue;
            if (ready <= 0) return std::nullopt;
            char chunk[4096];
            ssize_t n = ::read(m_fd, chunk, sizeof chunk);
            if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            if (n <= 0) {
                m_broken = true;
                return std::nullopt;
            }
            m_pending.append(chunk, static_cast<std::size_t>(n));
        }
    }

  private:
    std::optional<std::string> take() {
        if (m_pending.size() < 8) return std::nullopt;
        std::optional<long> length = parse_number(m_pending.substr(4, 4), 8, 9999);
        if (!length) {
            // Nothing after a garbled length can be trusted to start a frame.
            m_broken = true;
            return std::nullopt;
        }
        const auto size = static_cast<std::size_t>(*length);
        if (m_pending.size() < size) return std::nullopt;
        std::string notice = m_pending.substr(0, size);
        m_pending.erase(0, size);
        return notice;
    }

    int m_fd;
    std::string m_pending;
    bool m_broken = false;
};

bool is_notice(const std::string& notice, const char* command) {
    return notice.compare(0, 4, command) == 0;
}

int wait_for_caller(const Options& o, const Com_Pipe_Record& pipe, NoticeReader& notices) {
    Srv_Wsock_Params params{pipe.write_end, "127.0.0.1", o.port, 0, 0, 0};
    if (Srv_Wsock_Start(&params) != 1)
        return fail("cannot listen on 127.0.0.1:" + std::to_string(o.port), exit_port_taken);
    if (Srv_Wsock_Accept() != 1) return fail("Srv_Wsock_Accept failed");
    const Clock::time_point deadline = Clock::now() + accept_timeout;
    while (std::optional<std::string> notice = notices.next(deadline)) {
        // The accept notice carries the caller's address and port.
        if (is_notice(*notice, "CNCT") && notice->size() == 33) return 0;
    }
    return fail("no caller within the accept time-out");
}

int call_listener(const Options& o, const Com_Pipe_Record& pipe, NoticeReader& notices) {
    Cli_Wsock_Params params{pipe.write_end, 0, 0, 0};
    if (Cli_Wsock_Start(&params) != 1) return fail("Cli_Wsock_Start failed");
    const Clock::time_point deadline = Clock::now() + connect_timeout;
    int attempts = 0;
    while (Clock::now() < deadline) {
        if (Cli_Wsock_Connect(nullptr, 0, "127.0.0.1", o.port) != 1)
            return fail("Cli_Wsock_Connect failed");
        ++attempts;
        // Each attempt ends in "OK" or "NG" after its "GO".
        for (;;) {
            std::optional<std::string> notice = notices.next(deadline);
            if (!notice) break;
            if (*notice == "CNCT0010OK") return 0;
            if (*notice == "CNCT0010NG") break;
        }
        std::this_thread::sleep_for(connect_retry_pause);
    }
    return fail("not connected after " + std::to_string(attempts) + " attempts");
}

Clock::duration seconds_of(double s) {
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(s));
}

// What the phone does on a "CHNG": the capture restarts in the new format.
int change_capture(const Options& o, const std::string& recording) {
    Audio_Stream_Params capture{o.changed_format,
                                static_cast<std::uint16_t>(recording.empty() ? 0 : 1), 10, 0,
                                recording.c_str()};
    Audio_Device_Format device{};
    Send_Audio_Stop();
    Audio_In_Stop();
    Audio_In_Thread_End();
    if (Audio_In_Thread_Start(&capture, &device) != 1) return fail("changed start failed");
    Send_Audio_Start();
    Audio_In_Start();
    std::printf("capture changed at %.2f s\n", *o.change_at);
    return 0;
}

// What the phone's send pause and resume do.
void pause_sending(const Options& o) {
    Send_Audio_Stop();
    Audio_In_Stop();
    std::this_thread::sleep_for(std::chrono::milliseconds(o.pause_ms));
    Audio_In_Start();
    Send_Audio_Start();
    std::printf("sending paused at %.2f s for %ld ms\n", *o.pause_at, o.pause_ms);
}

// Both directions, in the order a phone starts and ends them.
int run_call(const Options& o, NoticeReader& notices) {
    const std::string recording = o.record.empty() ? "" : o.record + "/call.wav";
    const Audio_Format play_format = o.play_format.value_or(o.format);
    Audio_Stream_Params play{play_format, 0, 1, 0, ""};
    Audio_Stream_Params capture{o.format, static_cast<std::uint16_t>(recording.empty() ? 0 : 1), 10,
                                0, recording.c_str()};
    Audio_Device_Format device{};
    const std::uint32_t side = o.role == Role::listen ? 1 : 0;

    if (Recv_Init_Wsock() != 1) return fail("Recv_Init_Wsock failed");
    if (Recv_Set_Form_Wsock(&play_format) != 1) return fail("Recv_Set_Form_Wsock failed");
    if (Audio_Ot_Thread_Start(&play, &device) != 1) return fail("Audio_Ot_Thread_Start failed");
    if (Send_Init_Wsock(side) != 1) return fail("Send_Init_Wsock failed");
    Audio_In_Echo_Cancel(o.echo_cancel ? 1 : 0);
    if (Audio_In_Thread_Start(&capture, &device) != 1) return fail("Audio_In_Thread_Start failed");
    if (Send_Audio_Start() != 1) return fail("Send_Audio_Start failed");
    if (Audio_In_Start() != 1) return fail("Audio_In_Start failed");

    // The pipe is read throughout: a session thread that finds it full
    // waits for the reader.
    const Clock::time_point begun = Clock::now();
    const Clock::time_point end = begun + seconds_of(o.seconds);
    std::optional<Clock::time_point> change, pause;
    if (o.change_at) change = begun + seconds_of(*o.change_at);
    if (o.pause_at) pause = begun + seconds_of(*o.pause_at);
    while (Clock::now() < end) {
        Clock::time_point until = end;
        for (const auto& at : {change, pause})
            if (at) until = std::min(until, *at);
        std::optional<std::string> notice = notices.next(until);
        if (notice && is_notice(*notice, "DISC")) {
            const auto ms =
                std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - begun);
            return fail("the peer hung up " + std::to_string(ms.count()) + " ms into the call");
        }
        if (change && Clock::now() >= *change) {
            change.reset();
            if (change_capture(o, recording) != 0) return exit_failed;
        }
        if (pause && Clock::now() >= *pause) {
            pause.reset();
            pause_sending(o);
        }
    }

    std::uint32_t sent[11] = {}, received[12] = {};
    Send_Audio_Stop();
    Audio_In_Stop();
    Audio_In_Thread_End();
    Send_mesg_read_Wsock(sent);
    Send_Close_Wsock();
    Recv_mesg_read_Wsock(received);
    Recv_Close_Wsock();
    Audio_Ot_Thread_End();
    // For whoever reads the log of a failed test: what went each way.
    std::printf("sent %u messages (%u bytes, %u send failures, %u ring overflows); "
                "received %u messages (%u bytes, %u incomplete, %u serial gaps)\n",
                sent[4], sent[3], sent[9], sent[10], received[4], received[3], received[9],
                received[11]);
    return 0;
}

int run(const Options& o) {
    const std::string devices =
        "virtual:in=" + o.in + ",out=" + o.out + (o.room.empty() ? "" : ",room=" + o.room);
    if (Com_Sound_Device(devices.c_str()) != 1) return fail("device setting refused: " + devices);

    Com_Pipe_Record pipe{-1, -1, 65536};
    if (Com_Pipe_Create(&pipe) != 1) return fail("Com_Pipe_Create failed");
    NoticeReader notices(pipe.read_end);

    int status = o.role == Role::listen ? wait_for_caller(o, pipe, notices)
                                        : call_listener(o, pipe, notices);
    if (status == 0) status = run_call(o, notices);

    if (o.role == Role::listen) {
        Srv_Wsock_End();
    } else {
        Cli_Wsock_DisConnect();
        Cli_Wsock_End();
    }
    ::close(pipe.read_end);
    ::close(pipe.write_end);
    return status;
}

} // namespace

int main(int argc, char** argv) {
    std::string error;
    std::optional<Options> options = parse_options(argc, argv, &error);
    if (!options) return fail(error);
    std::signal(SIGALRM, on_overrun);
    ::alarm(static_cast<unsigned>(options->seconds) + overrun_margin_s);
    return run(*options);
}

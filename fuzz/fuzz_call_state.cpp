// Drives both sides' call control of one real phone with sequences of
// notification frames, written into the pipes its readers take them from,
// and checks that a "DISC" leaves no call behind.
//
// Input: lines; a line that begins with 'c' is a frame for the calling
// side's pipe, one that begins with 's' a frame for the called side's pipe
// (other lines are skipped). The rest of the line is the frame; "####" as
// its length field becomes the frame's real length, anything else is
// written as it stands, so frames with wrong lengths reach the readers too.
//
// The phone starts once per process: sessions, capture and playback exist
// once, and a start takes long. Each input is followed by a reset that
// completes any frame a reader still waits for, hangs up both sides and
// waits until every reader and the window thread have finished, so that
// inputs stay independent.
//
// Not written: "KILL" (it ends a reader; only the phone sends it to
// itself). Rings and bells run beside the readers and end with the reset's
// hang-ups, so they cost an input little.
#include "phone/core/command_loop.h"
#include "phone/core/notification_frames.h"
#include "phone/core/phone.h"
#include "phone/core/settings.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <poll.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::chrono_literals;

constexpr std::size_t max_frames = 64;
constexpr auto settle_limit = 20s; // a reader that takes longer is stuck

// Marker texts: what the readers show for the reset's own frames.
constexpr char calling_marker[] = "ACK 0018M";    // shown by the calling-side reader
constexpr char control_marker[] = "CNTL0044MARK"; // shown by the call-control reader
// A denied caller's notice: the called-side reader shows its address.
constexpr char marker_caller[] = "127.0.0.2 M";

class MarkerView final : public phone::View {
  public:
    void set_text(phone::Page page, int control, const std::string& text) override {
        if (page != phone::Page::telephone) return;
        if (control == phone::receive_status_line) {
            seen(text, calling_marker, m_calling);
            seen(text, control_marker, m_control);
        } else if (control == phone::send_status_line) {
            seen(text, marker_caller, m_called);
        }
    }
    void set_enabled(phone::Page, int, bool) override {}
    void set_lamp(phone::Page, int, phone::Lamp) override {}
    void set_blink(phone::Page, int, phone::Blink) override {}
    void set_checked(phone::Page, int, bool) override {}
    void append_text(phone::Page, int, const std::string&) override {}
    void append_log(const std::string&) override {}
    void draw_picture(phone::Page, int, int, int, const std::uint8_t*, int) override {}

    // Waits until all three readers showed marker `n`.
    bool wait_for(long n, std::chrono::milliseconds limit) {
        std::unique_lock lock(m_lock);
        return m_changed.wait_for(
            lock, limit, [&] { return m_calling >= n && m_control >= n && m_called >= n; });
    }
    std::string missing(long n) {
        std::lock_guard guard(m_lock);
        std::string out;
        if (m_calling < n) out += " calling-side reader";
        if (m_control < n) out += " call-control reader";
        if (m_called < n) out += " called-side reader";
        return out;
    }

  private:
    void seen(const std::string& text, const char* prefix, long& last) {
        if (!text.starts_with(prefix)) return;
        long n = std::strtol(text.c_str() + std::strlen(prefix), nullptr, 10);
        {
            // Only the next one counts: an input may show a marker's text too.
            std::lock_guard guard(m_lock);
            if (n == last + 1) last = n;
        }
        m_changed.notify_all();
    }

    std::mutex m_lock; // guards the three marker numbers
    std::condition_variable m_changed;
    long m_calling = 0, m_control = 0, m_called = 0;
};

// Runs posted commands on a CommandLoop as the headless phone does, except
// the ones that would start a session: no peer exists here, the pipes are
// the peer. A marker command tells when everything posted before it ran.
class HarnessDispatcher final : public phone::Dispatcher {
  public:
    void begin(phone::Phone& phone) {
        m_loop.begin([this, &phone](const phone::Command& c) {
            if (c.page == phone::Page::log && c.id == marker_id) {
                {
                    std::lock_guard guard(m_lock);
                    m_marker = c.flag;
                }
                m_changed.notify_all();
                return;
            }
            phone.run(c);
        });
    }
    void post(phone::Command c) override {
        if (c.page == phone::Page::telephone &&
            (c.id == phone::command::connect || c.id == phone::command::auto_receive))
            return;
        m_loop.post(std::move(c));
    }
    // Posts straight to the loop, past the filter.
    void post_own(phone::Command c) { m_loop.post(std::move(c)); }
    bool drain(std::chrono::milliseconds limit) {
        const int n = ++m_posted;
        phone::Command c;
        c.page = phone::Page::log;
        c.id = marker_id;
        c.flag = n;
        m_loop.post(c);
        std::unique_lock lock(m_lock);
        return m_changed.wait_for(lock, limit, [&] { return m_marker >= n; });
    }

  private:
    static constexpr int marker_id = -1;
    phone::CommandLoop m_loop;
    std::mutex m_lock; // guards m_marker
    std::condition_variable m_changed;
    int m_marker = 0;
    int m_posted = 0; // the fuzzing thread's only
};

// Follows a reader's framing byte by byte, as read_notification does, so
// that the harness knows which frames the reader will see and how many
// bytes complete the one it waits for.
struct Framing {
    phone::LengthRule rule;
    std::vector<std::uint8_t> current; // the frame being read
    std::size_t wanted = 8;

    // False when the frame being read is one the harness does not write.
    bool take(std::uint8_t byte) {
        current.push_back(byte);
        if (current.size() == 8) {
            int n = rule(current.data());
            wanted = n > 8 && static_cast<std::size_t>(n) <= phone::max_notification_frame
                         ? static_cast<std::size_t>(n)
                         : 8;
        }
        if (current.size() == 4 && phone::command_is(current.data(), "KILL")) return false;
        if (current.size() == wanted) {
            last_command.assign(current.begin(), current.begin() + 4);
            current.clear();
            wanted = 8;
        }
        return true;
    }
    std::string last_command; // of the last whole frame
};

struct Pipe {
    int fd = -1;
    Framing framing;
    const char* name;
};

struct Harness {
    MarkerView view;
    HarnessDispatcher dispatcher;
    std::string folder;
    std::unique_ptr<phone::Phone> phone;
    Pipe calling{-1, {phone::length_digits, {}, 8, {}}, "calling"};
    Pipe called{-1, {phone::length_leading, {}, 8, {}}, "called"};
    long round = 0;
};

Harness* g_harness = nullptr;

// The write ends do not block: a full pipe is waited for, as long as its
// reader may take to empty it.
void write_all(int fd, const std::uint8_t* bytes, std::size_t n) {
    const auto deadline = std::chrono::steady_clock::now() + settle_limit;
    while (n > 0) {
        ssize_t done = ::write(fd, bytes, n);
        if (done < 0 && errno == EINTR) continue;
        if (done < 0 && errno == EAGAIN && std::chrono::steady_clock::now() < deadline) {
            pollfd p{fd, POLLOUT, 0};
            ::poll(&p, 1, 100);
            continue;
        }
        if (done <= 0) {
            std::fprintf(stderr, "fuzz_call_state: pipe write failed: %s\n", std::strerror(errno));
            std::abort();
        }
        bytes += done;
        n -= static_cast<std::size_t>(done);
    }
}

// Writes the frame unless it would make the reader see one the harness
// keeps away from it.
bool write_frame(Pipe& pipe, const std::string& frame) {
    Framing after = pipe.framing;
    for (unsigned char byte : frame)
        if (!after.take(byte)) return false;
    pipe.framing = std::move(after);
    write_all(pipe.fd, reinterpret_cast<const std::uint8_t*>(frame.data()), frame.size());
    return true;
}

// Zero bytes until the reader has its frame whole: the reset's frames then
// start on a frame boundary.
void complete_frame(Pipe& pipe) {
    std::string zeros;
    Framing& f = pipe.framing;
    while (!f.current.empty()) {
        f.take(0);
        zeros.push_back('\0');
    }
    write_all(pipe.fd, reinterpret_cast<const std::uint8_t*>(zeros.data()), zeros.size());
}

std::string with_length(std::string frame) {
    if (frame.size() >= 8 && frame.compare(4, 4, "####") == 0) {
        char digits[8];
        std::snprintf(digits, sizeof digits, "%04zu", std::min<std::size_t>(frame.size(), 9999));
        frame.replace(4, 4, digits, 4);
    }
    return frame;
}

std::string padded(std::string text, std::size_t n) {
    text.resize(n, ' ');
    return text;
}

std::string caller_notice(const std::string& address) {
    return with_length("CNCT####" + padded(address, 20) + padded("40000", 5));
}

void check_no_call(const Harness& h, const char* when) {
    const phone::CallState& s = h.phone->state();
    const bool capturing = s.capturing.load(), send_open = s.send_open.load(),
               receiver_ready = s.receiver_ready.load(), playing = s.playing.load(),
               connected = s.connected.load();
    if (!capturing && !send_open && !receiver_ready && !playing && !connected) return;
    std::fprintf(stderr,
                 "fuzz_call_state: %s a call is left: capturing %d send_open %d receiver_ready %d "
                 "playing %d connected %d\n",
                 when, capturing, send_open, receiver_ready, playing, connected);
    std::abort();
}

void settle(Harness& h, long n) {
    if (!h.view.wait_for(n, settle_limit)) {
        std::fprintf(stderr, "fuzz_call_state: no marker %ld from the%s within %lld s\n", n,
                     h.view.missing(n).c_str(), static_cast<long long>(settle_limit.count()));
        std::abort();
    }
    if (!h.dispatcher.drain(settle_limit) || !h.dispatcher.drain(settle_limit)) {
        std::fprintf(stderr, "fuzz_call_state: the window thread is stuck\n");
        std::abort();
    }
}

// Every frame written so far has been taken and acted on once the three
// readers showed marker `n`; the called side is left accepting a caller,
// so that the marker reaches call control.
void reach_all_readers(Harness& h, long n) {
    complete_frame(h.calling);
    complete_frame(h.called);
    char marker[32];
    std::snprintf(marker, sizeof marker, "%s%09ld", calling_marker, n % 1000000000);
    write_frame(h.calling, marker);
    write_frame(h.called, caller_notice("127.0.0.1"));
    write_frame(h.called, with_length("CNTL####" + padded("MARK" + std::to_string(n), 36)));
    write_frame(h.called, caller_notice(marker_caller + std::to_string(n)));
}

void reset(Harness& h, bool ended_by_called_disc) {
    phone::Command stop;
    stop.id = phone::command::bell_stop;
    h.dispatcher.post_own(stop);
    reach_all_readers(h, ++h.round);
    settle(h, h.round);
    // A called-side "DISC" last, and nothing for the calling side: once it
    // has been read the call has to be over, whatever call-control frames
    // came before it.
    if (ended_by_called_disc) check_no_call(h, "after the input's closing DISC");

    // Everything is quiet now, so these hang-ups are the last word.
    write_frame(h.calling, "DISC0008");
    write_frame(h.called, "DISC0008");
    reach_all_readers(h, ++h.round);
    settle(h, h.round);
    check_no_call(h, "after DISC on both sides");
}

Harness& harness() {
    if (g_harness) return *g_harness;
    auto* h = new Harness;
    std::string base = std::filesystem::temp_directory_path() / "zelko-fuzz-call-state-XXXXXX";
    std::vector<char> name(base.begin(), base.end());
    name.push_back(0);
    if (!::mkdtemp(name.data())) {
        std::perror("fuzz_call_state: mkdtemp");
        std::abort();
    }
    h->folder = name.data();
    phone::Settings s;
    s.ip_addr = "127.0.0.1";
    s.port_no = "40001";
    s.sound_device = "virtual:in=tone:440,out=none";
    s.deny[0] = {1, {127, 0, 0, 2}, 0, 1}; // the reset's marker caller
    phone::write_settings(h->folder + "/zelko.ini", s);
    h->phone = std::make_unique<phone::Phone>(h->view, h->dispatcher, h->folder);
    h->dispatcher.begin(*h->phone);
    if (!h->phone->start()) {
        std::fprintf(stderr, "fuzz_call_state: the phone did not start\n");
        std::abort();
    }
    h->calling.fd = h->phone->calling_pipe_input();
    h->called.fd = h->phone->called_pipe_input();
    g_harness = h;
    return *h;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    harness();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Harness& h = harness();
    bool any_calling = false, last_called_disc = false;
    std::size_t frames = 0;
    std::size_t at = 0;
    while (at < size && frames < max_frames) {
        const std::uint8_t* end =
            static_cast<const std::uint8_t*>(std::memchr(data + at, '\n', size - at));
        std::size_t stop = end ? static_cast<std::size_t>(end - data) : size;
        std::string line(reinterpret_cast<const char*>(data + at), stop - at);
        at = stop + 1;
        if (line.size() < 2 || (line[0] != 'c' && line[0] != 's')) continue;
        Pipe& pipe = line[0] == 'c' ? h.calling : h.called;
        if (!write_frame(pipe, with_length(line.substr(1)))) continue;
        ++frames;
        if (&pipe == &h.calling) any_calling = true;
        last_called_disc = &pipe == &h.called && pipe.framing.current.empty() &&
                           pipe.framing.last_command == "DISC";
    }
    reset(h, last_called_disc && !any_calling);
    return 0;
}

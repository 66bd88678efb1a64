// Feeds arbitrary wire bytes through a socket into a session's frame loop,
// routing and pipe batching, and checks what reaches the notification pipe:
// whole, well-formed frames only, exactly the frames the wire carried for
// the pipe and in their order, and no connect, end or stop notice but the
// session's own.
#include "transport/frame.h"
#include "transport/frame_reader.h"
#include "transport/session.h"

#include "socket_feed.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/ioctl.h>
#include <unistd.h>
#include <vector>

namespace {

using fuzz_support::Feed;

constexpr std::size_t max_stream = 65535;
// Larger than anything one input can put into it, so the session never waits.
constexpr int pipe_size = 1 << 20;

[[noreturn]] void fail() {
    __builtin_trap();
}

const transport::SessionTexts texts = {
    "HSRV",
    "Fuzz_Send",
    "Fuzz_Thread",
    "Fuzz_Hels_Thread",
    "hels received",
    "hels answer",
    "mail",
    "ogg",
    "frame",
    "read ended",
    "sta",
    "stp",
    true,
    {"start", "end", "stop", "sta", "stp", "sent", "retry", "give up"},
};

// A session without its thread: the frame loop runs on the caller's thread,
// between the session's own notices as a connection has them.
class RoutingHarness : public transport::Session {
  public:
    RoutingHarness() : Session(texts) {}

    void serve(int fd, int pipe) {
        configure(pipe, false, 0, 0);
        m_started.store(true);
        notify("CNCT0010OK", 10);
        serve_connection(fd);
        notify("DISC0008", 8);
        m_started.store(false);
    }
};

bool is_notice(const std::uint8_t* frame) {
    return transport::has_command(frame, "CNCT") || transport::has_command(frame, "DISC") ||
           transport::has_command(frame, "KILL");
}

bool stays_on_the_session_thread(const std::uint8_t* frame) {
    return transport::has_command(frame, "HELS") || transport::has_command(frame, "WAVE") ||
           transport::has_command(frame, "MPEG");
}

// The frames for the pipe, as the plain reader takes them from the stream.
std::vector<std::uint8_t> expected_pipe(const std::uint8_t* stream, std::size_t length) {
    static constexpr char connected[] = "CNCT0010OK";
    static constexpr char ended[] = "DISC0008";
    std::vector<std::uint8_t> out(connected, connected + 10);
    Feed feed(stream, length);
    transport::SocketSource source(feed.fd());
    std::uint8_t frame[transport::receive_buffer_size];
    for (;;) {
        transport::FrameRead r =
            transport::read_frame(source, frame, transport::receive_buffer_size);
        if (!r.connected) break;
        if (!r.whole || is_notice(frame) || stays_on_the_session_thread(frame)) continue;
        out.insert(out.end(), frame, frame + r.count);
    }
    out.insert(out.end(), ended, ended + 8);
    return out;
}

std::vector<std::uint8_t> take_all(int fd) {
    int unread = 0;
    if (::ioctl(fd, FIONREAD, &unread) != 0) fail();
    std::vector<std::uint8_t> got(static_cast<std::size_t>(unread));
    if (unread > 0 && ::read(fd, got.data(), got.size()) != unread) fail();
    return got;
}

// Whole frames, each 8 to 9999 bytes by its length field, with the session's
// own notices first and last and nowhere else.
void check_frames(const std::vector<std::uint8_t>& pipe) {
    std::size_t at = 0;
    int count = 0;
    while (at < pipe.size()) {
        if (pipe.size() - at < 8) fail();
        const std::uint8_t* frame = pipe.data() + at;
        int length = transport::declared_length(frame);
        if (length < 8 || length > transport::max_frame_size) fail();
        if (pipe.size() - at < static_cast<std::size_t>(length)) fail();
        at += static_cast<std::size_t>(length);
        bool first = count++ == 0;
        bool last = at == pipe.size();
        if (is_notice(frame) != (first || last)) fail();
    }
    if (count < 2) fail();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::size_t length = std::min(size, max_stream);
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) fail();
    ::fcntl(ends[1], F_SETPIPE_SZ, pipe_size);
    ::fcntl(ends[1], F_SETFL, ::fcntl(ends[1], F_GETFL) | O_NONBLOCK);

    // One session for the process: it holds its buffers, as the real ones do.
    static auto session = std::make_unique<RoutingHarness>();
    {
        Feed feed(data, length);
        session->serve(feed.fd(), ends[1]);
    }
    std::vector<std::uint8_t> got = take_all(ends[0]);
    ::close(ends[0]);
    ::close(ends[1]);

    check_frames(got);
    if (got != expected_pipe(data, length)) fail();
    return 0;
}

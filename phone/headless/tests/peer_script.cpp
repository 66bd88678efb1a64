/*
 * Builds the wire frames of a scripted peer, reads back what a headless phone sends and plays
 * either side of a call for the tests. Control frames and their answers are 44 bytes with fixed
 * fields, so replies can be compared as whole strings. Reading goes two ways: next_frame passes
 * over keep-alives and media, while watch_until records media too. exchange joins one send to one
 * next_frame, and the call sequences chain such exchanges on one connection, where a frame once
 * read is gone, so their order matters.
 */
#include "phone/headless/tests/peer_script.h"

#include <fstream>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>

namespace phone_test {

// The body of "WFMT" in both directions: the peer sends it, and caller_steps expects the phone to
// send exactly the same, so a phone set to another format fails there.
const std::string default_format = "01,01,00,0500,01,0005";
const std::string echoed_port = "43210";
const std::string hang_up = "recv 切断開始";
const std::string listening = "recv 受信待ち開始";
const std::string listening_ended = "recv 受信待ち終了";

std::string blank_filled(const std::string& text, std::size_t width) {
    return text + std::string(width - text.size(), ' ');
}

// `sub` must be four characters, hence the blank in "UDP ": 8 + 4 + 32 gives the 44 bytes that the
// header announces.
std::string control(const std::string& sub, const std::string& body) {
    return "CNTL0044" + sub + blank_filled(body, 32);
}

// 8 + 4 + 2 + 30 = 44 bytes. The zeros come from the count constructor because a literal would end
// at its first zero byte.
std::string answer(const std::string& sub, bool ok) {
    return "ACK 0044" + sub + (ok ? "OK" : "NG") + std::string(30, '\0');
}

std::string udp_command(std::uint16_t dialled_port) {
    return control("UDP ", "127.0.0.1," + std::to_string(dialled_port) + ",1");
}

// The same 44 bytes in other fields: 12 for the head, 2 for the result, 20 for the address, 5 for
// the port, then 1 + 4.
std::string udp_answer(bool ok, const std::string& address, const std::string& port) {
    return std::string("ACK 0044UDP ") + (ok ? "OK" : "NG") + blank_filled(address, 20) +
           blank_filled(port, 5) + "1" + std::string(4, '\0');
}

std::string text_frame(const std::string& command, const std::string& body) {
    char length[8];
    // The length counts bytes, not characters, and includes the four of the command and its own
    // four digits: a 5-byte body gives "0013". Bodies up to 9991 bytes keep it at four digits.
    std::snprintf(length, sizeof length, "%04zu", body.size() + 8);
    return command + length + body;
}

bool send(WirePeer& peer, const std::string& frame) {
    return peer.send_frame(test_support::bytes(frame));
}

// next_frame skips by this list and Watched::media counts by it. A media command left out of it
// would be returned as a reply and make exchange fail.
bool is_media(const std::string& frame) {
    return frame.starts_with("WAVE") || frame.starts_with("OGGH") || frame.starts_with("MPEG");
}

std::string on_one_line(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\n')
            out += "\\n";
        else if (c != '\r')
            out += c;
    }
    return out;
}

namespace {

// The cast cuts towards zero, so less than a millisecond left already counts as 0, and a passed
// deadline gives 0 or less.
std::chrono::milliseconds left_until(Clock::time_point deadline) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
}

// Frames as readable text for a failure message: control bytes as '.'.
std::string printable(const std::string& frame) {
    std::string out;
    // Without the unsigned cast, bytes from 0x80 up would be negative where char is signed and
    // turn into dots. Sixty bytes show a 44-byte frame whole.
    for (char c : frame.substr(0, 60))
        out += static_cast<unsigned char>(c) >= 0x20 ? c : '.';
    return out;
}

} // namespace

std::optional<std::string> next_frame(WirePeer& peer, std::chrono::milliseconds timeout,
                                      std::size_t* media) {
    // One deadline for the whole call, so a stream of keep-alives or media cannot stretch the
    // wait. Nothing is returned both when time runs out and when a read fails.
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        auto left = left_until(deadline);
        if (left.count() <= 0) return std::nullopt;
        std::optional<test_support::Bytes> f = peer.read_frame(left);
        if (!f) return std::nullopt;
        std::string frame = test_support::text(*f);
        if (frame.starts_with("HELS")) {
            peer.send_frame(*f);
            continue;
        }
        if (!is_media(frame)) return frame;
        if (media) ++*media;
    }
}

Drained drain_until_closed(WirePeer& peer, std::chrono::milliseconds timeout) {
    Drained d;
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        std::optional<std::string> f = next_frame(peer, std::max(left_until(deadline), 1ms));
        if (!f) break;
        d.frames.push_back(*f);
    }
    // The loop ends alike on a close and on a timeout, so the connection itself is asked which it
    // was. This can add up to the 200 ms to the caller's timeout.
    d.closed = peer.closed_within(200ms);
    return d;
}

std::size_t Watched::media() const {
    std::size_t n = 0;
    for (const std::string& f : frames)
        if (is_media(f)) ++n;
    return n;
}

std::optional<std::string> Watched::starting_with(const std::string& prefix) const {
    for (const std::string& f : frames)
        if (f.starts_with(prefix)) return f;
    return std::nullopt;
}

Watched watch_until(WirePeer& peer, const std::string& prefix, std::chrono::milliseconds timeout,
                    Echo echo) {
    Watched w;
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        auto left = left_until(deadline);
        if (left.count() <= 0) break;
        std::optional<test_support::Bytes> f = peer.read_frame(left);
        if (!f) {
            // A read ends early only at the close (or a frame the phone
            // would never send); at the deadline the connection is still up.
            if (left_until(deadline).count() > 0 && peer.closed_within(10ms)) {
                // The time is taken once the close has been noticed, so it may lie slightly after
                // the close itself. closed_at means something only when `closed` is set.
                w.closed = true;
                w.closed_at = Clock::now();
            }
            break;
        }
        std::string frame = test_support::text(*f);
        // Keep-alives are dropped before the prefix is compared, so waiting for "HELS" would run
        // to the deadline. With Echo::nothing they are still dropped, just not answered.
        if (frame.starts_with("HELS")) {
            if (echo == Echo::keep_alive) peer.send_frame(*f);
            continue;
        }
        // Worked out before the frame is moved away. Every string starts with an empty prefix, so
        // that case is excluded; watch relies on it to run its full time.
        const bool last = !prefix.empty() && frame.starts_with(prefix);
        w.frames.push_back(std::move(frame));
        if (last) break;
    }
    return w;
}

Watched watch(WirePeer& peer, std::chrono::milliseconds time, Echo echo) {
    return watch_until(peer, "", time, echo);
}

std::uint16_t local_port(int fd) {
    // Zeroed so that the port reads 0 if getsockname fails.
    sockaddr_in a{};
    socklen_t size = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size);
    return ntohs(a.sin_port);
}

std::optional<WirePeer> connect_when_listening(std::uint16_t port) {
    const auto deadline = Clock::now() + 10s;
    for (;;) {
        try {
            return WirePeer::connect_to(port);
        } catch (const std::exception&) {
            // Checked only after a failed attempt, so at least one is made. Any exception counts
            // as not listening yet and is retried after 50 ms.
            if (Clock::now() > deadline) return std::nullopt;
            std::this_thread::sleep_for(50ms);
        }
    }
}

::testing::AssertionResult exchange(WirePeer& peer, const std::string& frame,
                                    const std::string& reply, std::chrono::milliseconds timeout,
                                    std::size_t* media) {
    if (!frame.empty() && !send(peer, frame))
        return ::testing::AssertionFailure() << "could not send " << printable(frame);
    // Only one frame is taken: an "NG" or any other unexpected frame fails at once instead of
    // being read past. The comparison below covers the zero bytes too.
    std::optional<std::string> got = next_frame(peer, timeout, media);
    if (!got)
        return ::testing::AssertionFailure()
               << "no \"" << printable(reply) << "\" within " << timeout.count() << " ms"
               << (frame.empty() ? "" : " after \"" + printable(frame) + "\"");
    if (*got != reply)
        return ::testing::AssertionFailure()
               << "expected \"" << printable(reply) << "\", got \"" << printable(*got) << "\"";
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult caller_steps(WirePeer& peer, std::uint16_t phone_port, CallerStep from,
                                        CallerStep to, std::size_t* media) {
    // `to` is excluded, so a test can stop before a step, do something else and go on with that
    // step as the next `from`. Equal ends do nothing and succeed.
    for (int step = static_cast<int>(from); step < static_cast<int>(to); ++step) {
        ::testing::AssertionResult r = ::testing::AssertionSuccess();
        switch (static_cast<CallerStep>(step)) {
        case CallerStep::udp:
            // Over loopback the phone sees this socket's own address and port, so those are what
            // its answer must carry.
            r = exchange(peer, udp_command(phone_port),
                         udp_answer(true, "127.0.0.1", std::to_string(local_port(peer.fd()))), 10s,
                         media);
            break;
        case CallerStep::wfmt:
            r = exchange(peer, control("WFMT", default_format), answer("WFMT", true), 10s, media);
            break;
        case CallerStep::ring:
            // The OK comes only when the ring is answered, hence the longer wait.
            r = exchange(peer, control("RING"), answer("RING", true), 60s, media);
            break;
        case CallerStep::strt:
            // The phone follows its OK with its own format at once.
            r = exchange(peer, control("STRT"), answer("STRT", true), 10s, media);
            // Reads without sending. The phone's "WFMT" is consumed here but acknowledged only in
            // own_format, so stopping between the two leaves the phone waiting for its OK.
            if (r) r = exchange(peer, "", control("WFMT", default_format), 10s, media);
            break;
        case CallerStep::own_format:
            r = exchange(peer, answer("WFMT", true), control("STRT"), 10s, media);
            break;
        case CallerStep::own_start:
            // No reply is awaited; whatever the phone sends next is left for the caller to read.
            if (!send(peer, answer("STRT", true)))
                r = ::testing::AssertionFailure() << "could not acknowledge STRT";
            break;
        case CallerStep::done:
            break;
        }
        if (!r) return r << " (caller step " << step << ")";
    }
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult callee_connect_sequence(WirePeer& peer, std::size_t* media) {
    for (const ConnectStep& step : connect_steps) {
        std::optional<std::string> command = next_frame(peer, 10s, media);
        // Compares the 8-byte head and the 4-byte sub-command only; the body, such as the dialled
        // address, is not checked.
        if (!command || command->substr(0, 12) != "CNTL0044" + std::string(step.sub))
            return ::testing::AssertionFailure()
                   << "expected " << step.sub << ", got "
                   << (command ? printable(*command) : std::string("nothing"));
        const bool udp = step.sub == std::string("UDP ");
        if (!send(peer, udp ? udp_answer(true, "127.0.0.1", echoed_port) : answer(step.sub, true)))
            return ::testing::AssertionFailure() << "could not answer " << step.sub;
    }
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult callee_requests(WirePeer& peer, std::size_t* media) {
    ::testing::AssertionResult r =
        exchange(peer, control("WFMT", default_format), answer("WFMT", true), 10s, media);
    if (r) r = exchange(peer, control("STRT"), answer("STRT", true), 10s, media);
    return r;
}

bool phone_listens(PhoneProcess& phone, std::size_t from) {
    for (;;) {
        std::optional<std::size_t> at = phone.wait_for_prefix("enable tel 120", 10s, from);
        if (!at) return false;
        const std::string text = phone.line(*at).text;
        if (text == "enable tel 1200 1") return true;
        if (text == "enable tel 1201 1") return false;
        // Moves past the line just seen, or the same one would be found again. Other lines with
        // this prefix, such as "enable tel 1200 0", decide nothing, and each further wait gets a
        // fresh 10 s.
        from = *at + 1;
    }
}

// With a null `phone` the folder is kept without an output.txt.
void keep_for_a_look(Folder& folder, const PhoneProcess* phone) {
    folder.keep();
    if (phone) {
        std::ofstream out(folder.path() + "/output.txt");
        for (const std::string& line : phone->texts())
            out << line << "\n";
    }
    std::printf("kept %s\n", folder.path().c_str());
}

} // namespace phone_test

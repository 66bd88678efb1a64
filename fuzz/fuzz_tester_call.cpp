// Feeds arbitrary wire bytes from a "phone" into the listening tester, which
// runs call control on them and sends media and texts back: it must neither
// crash nor hang, and once the phone has gone it is idle again and listens
// again on request.
#include "tester/core/tester.h"

#include <arpa/inet.h>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

[[noreturn]] void fail() {
    __builtin_trap();
}

class Quiet final : public tester::TesterView {
  public:
    void log(tester::LogMark, const std::string&) override {}
    void line(tester::Line) override {}
    void peer_format(const std::optional<tester::FormatNumbers>&) override {}
    void announced_format(const tester::FormatNumbers&) override {}
    void format_check(const std::optional<tester::FormatCheck>&) override {}
    void changing(tester::Lamp) override {}
    void command_lamp(tester::PhoneCommand, tester::Lamp) override {}
    void send_buttons(bool, bool) override {}
    void receiving(std::optional<bool>) override {}
};

std::uint16_t free_port() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof where;
    ::bind(fd, reinterpret_cast<sockaddr*>(&where), sizeof where);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&where), &size);
    ::close(fd);
    return ntohs(where.sin_port);
}

int connect_to(std::uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    where.sin_port = htons(port);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0) fail();
    return fd;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Quiet view;
    static tester::Tester tester(view);
    static const bool started = tester.start();
    if (!started) fail();
    tester.set_manual(size > 0 && data[0] & 1);
    std::uint16_t port = 0;
    for (int attempt = 0; attempt < 5 && !port; ++attempt) {
        port = free_port();
        if (!tester.listen("127.0.0.1", port)) port = 0;
    }
    if (!port) fail();
    const int fd = connect_to(port);
    // What the tester sends back is read and dropped, so its echo never
    // waits for room.
    std::thread drain([fd] {
        std::uint8_t scratch[65536];
        while (::recv(fd, scratch, sizeof scratch, 0) > 0) {
        }
    });
    for (std::size_t done = 0; done < size;) {
        const ssize_t n = ::send(fd, data + done, size - done, MSG_NOSIGNAL);
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    ::shutdown(fd, SHUT_WR);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (tester.line() != tester::Line::idle) {
        if (std::chrono::steady_clock::now() > deadline) fail();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ::shutdown(fd, SHUT_RDWR);
    drain.join();
    ::close(fd);
    return 0;
}

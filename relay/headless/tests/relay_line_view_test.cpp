// The headless relay's lines: one per display change, in the order told,
// whole even when several threads tell at once.
#include "relay/headless/relay_line_view.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

namespace {

// The lines written to a memory stream.
class Printed {
  public:
    // open_memstream keeps both addresses and stores the buffer's place and length through them,
    // so a Printed must stay where it was built.
    Printed() : m_out(open_memstream(&m_data, &m_size)) {}
    ~Printed() {
        // Closing comes first because it still writes to the buffer; once closed, the buffer
        // belongs to the caller and has to be freed here.
        std::fclose(m_out);
        std::free(m_data);
    }
    std::FILE* stream() { return m_out; }
    std::vector<std::string> lines() {
        // m_data and m_size are only brought up to date by a flush or close, and a later write may
        // move the buffer, hence the copy below.
        std::fflush(m_out);
        std::vector<std::string> out;
        std::istringstream in(std::string(m_data, m_size));
        for (std::string l; std::getline(in, l);)
            out.push_back(l);
        return out;
    }

  private:
    char* m_data = nullptr;
    std::size_t m_size = 0;
    // Declared last so that the two initialisers above run before open_memstream fills those
    // members, not after.
    std::FILE* m_out;
};

TEST(RelayLineView, EveryChangeIsOneLine) {
    Printed printed;
    relay::RelayLineView view(printed.stream());
    view.listening(true);
    view.slot_lamp(2, true);
    view.slot_peer(2, "192.168.0.7         ", "6001 ");
    // The third number is 2 in both calls yet prints as 22100 here and 44200 in the next: the rate
    // text depends on the other numbers too.
    view.slot_format(2, {1, 1, 2, 500, 1, 5});
    view.slot_format(1, {0, 0, 2, 120, 0, 9});
    view.slot_active(2, true);
    view.slot_disconnect_enabled(2, true);
    view.slot_ended(2);
    view.slot_disconnect_enabled(2, false);
    view.slot_active(2, false);
    view.slot_lamp(2, false);
    view.listening(false);
    // Comparing the whole list also fails on an extra, missing or reordered line.
    const std::vector<std::string> expected = {
        "listening on",
        "lamp 2 on",
        "peer 2 192.168.0.7 6001",
        "format 2 1,1,2,500,1,5 ogg streo 16 bit 22100 500 Msec 0.5",
        "format 1 0,0,2,120,0,9 pcm mono 8 bit 44200 120 Msec 0.9",
        "active 2 on",
        "disconnect 2 on",
        "ended 2",
        "disconnect 2 off",
        "active 2 off",
        "lamp 2 off",
        "listening off",
    };
    EXPECT_EQ(printed.lines(), expected);
}

TEST(RelayLineView, LogEntriesCarryTheSlotTheStampAndStayOnTheirLine) {
    Printed printed;
    relay::RelayLineView view(printed.stream());
    view.slot_log(1, relay::LogMark::received, "CNTL STOP 受信 ");
    view.slot_log(2, relay::LogMark::sent, "ZELKOSVRにようこそ\r\n接続先が有りません");
    view.slot_log(2, relay::LogMark::none, "CMD_KILL　受信");
    const std::vector<std::string> lines = printed.lines();
    ASSERT_EQ(lines.size(), 3u);
    // Month, day and time fields may be padded with a blank, as in "[2026/12/19  0:12: 3=>"; the
    // mark's text and "]" follow, or "]" alone for LogMark::none.
    const std::string stamp = R"(\[\d{4}/[ 1]\d/[ 123]\d [ 12]\d:[ 1-5]\d:[ 1-5]\d=>)";
    EXPECT_TRUE(
        std::regex_match(lines[0], std::regex("log 1 " + stamp + "受信\\] CNTL STOP 受信 ")))
        << lines[0];
    // The four backslashes reach the regex as two, matching one literal backslash before the "n".
    EXPECT_TRUE(std::regex_match(
        lines[1],
        std::regex("log 2 " + stamp + "送信\\] ZELKOSVRにようこそ\\\\n接続先が有りません")))
        << lines[1];
    EXPECT_TRUE(std::regex_match(lines[2], std::regex("log 2 " + stamp + "\\] CMD_KILL　受信")))
        << lines[2];
}

TEST(RelayLineView, LinesFromManyThreadsStayWhole) {
    Printed printed;
    relay::RelayLineView view(printed.stream());
    std::vector<std::thread> threads;
    for (int slot = 1; slot <= 2; ++slot)
        threads.emplace_back([&view, slot] {
            for (int i = 0; i < 500; ++i)
                view.slot_peer(slot, "10.0.0." + std::to_string(i), "6000");
        });
    // Every writer must be done before lines() reads the buffer.
    for (std::thread& t : threads)
        t.join();
    const std::vector<std::string> lines = printed.lines();
    ASSERT_EQ(lines.size(), 1000u);
    for (const std::string& l : lines)
        ASSERT_TRUE(std::regex_match(l, std::regex(R"(peer [12] 10\.0\.0\.\d+ 6000)"))) << l;
}

} // namespace

// Keep-alive of an adopted connection with the listening side's tag, on real
// clocks: seconds per case.
#include "adopting_fixture.h"

#include <thread>

using namespace adopting_test;

namespace {

struct BudgetCase {
    int retries;
};

void PrintTo(const BudgetCase& c, std::ostream* os) {
    *os << c.retries << " retries";
}

class AdoptedKeepAlive : public ::testing::TestWithParam<BudgetCase> {};

// A peer that never answers gets the first "HELS" after the first interval
// and one more per answer interval for each retry; one answer interval after
// the last the connection is cut, and the slot takes the next socket.
TEST_P(AdoptedKeepAlive, SilentPeerIsCutOnceTheRetryBudgetIsSpent) {
    const int retries = GetParam().retries;
    Slot slot;
    // Intervals below 1000 ms are raised to 1000 with keep-alive on.
    ASSERT_EQ(slot.session.start(slot.params(true, 1000, 500, retries)), 1);
    WirePeer peer = slot.adopted_peer();
    std::int64_t connected_at = now_ms();
    std::vector<std::pair<std::string, std::int64_t>> seen;
    while (auto f = peer.read_frame(8000ms))
        seen.emplace_back(text(*f), now_ms());
    std::int64_t closed_at = now_ms();

    ASSERT_EQ(seen.size(), static_cast<std::size_t>(retries + 1));
    for (std::size_t i = 0; i < seen.size(); ++i)
        EXPECT_EQ(seen[i].first, "HELS0016HSRV000" + std::to_string(i + 1));
    EXPECT_GE(seen[0].second - connected_at, 900);
    for (std::size_t i = 1; i < seen.size(); ++i) {
        EXPECT_GE(seen[i].second - seen[i - 1].second, 900);
        EXPECT_LE(seen[i].second - seen[i - 1].second, 1600);
    }
    EXPECT_GE(closed_at - seen.back().second, 900);
    EXPECT_LE(closed_at - seen.back().second, 1600);
    EXPECT_EQ(slot.pipe.next_text(), "DISC0008");

    WirePeer next = slot.adopted_peer();
    ASSERT_TRUE(next.send_frame(frame("HELS", "HCLI0001")));
    EXPECT_EQ(text(*next.read_frame()), "HELS0016HCLI0001");
}

INSTANTIATE_TEST_SUITE_P(Budget, AdoptedKeepAlive,
                         ::testing::Values(BudgetCase{0}, BudgetCase{1}, BudgetCase{3}),
                         [](const auto& info) {
                             return "retries_" + std::to_string(info.param.retries);
                         });

// With no retry at all, a peer that echoes each "HELS" still keeps the
// connection up: the echo with the own tag restarts the cycle.
TEST(AdoptedKeepAliveEcho, AnsweringPeerStaysConnectedWithoutRetries) {
    Slot slot;
    ASSERT_EQ(slot.session.start(slot.params(true, 1000, 1000, 0)), 1);
    WirePeer peer = slot.adopted_peer();
    for (int i = 1; i <= 4; ++i) {
        auto f = peer.read_frame(3000ms);
        ASSERT_TRUE(f) << "HELS " << i;
        EXPECT_EQ(text(*f), "HELS0016HSRV000" + std::to_string(i));
        ASSERT_TRUE(peer.send_frame(*f));
    }
    // Four cycles took past the two seconds an unanswered one lives.
    EXPECT_TRUE(slot.session.is_connected());
    EXPECT_EQ(slot.session.keep_alive_count(), 4u);
    EXPECT_TRUE(pipe_stays_empty(slot.pipe.ends.read_end, 100ms));
}

} // namespace

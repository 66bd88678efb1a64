// The caller check against the allow and deny lists.
#include "phone/core/ip_filter.h"

#include <atomic>
#include <gtest/gtest.h>
#include <thread>

using phone::FilterEntry;
using phone::IpFilter;

namespace {

// Settings are built from short lists, loaded into a filter, and addresses given as text are
// checked against it; each verdict tells whether the caller is accepted, which list matched, at
// what index and with what count. Mode 0 consults the allow list and mode 1 the deny list. Edits
// go from working() through set_working() and change what check() answers only after activate(),
// which also writes them to a Settings.
FilterEntry entry(int a, int b, int c, int d, bool enabled, int count = 0) {
    // The count comes before the enabled flag here, the reverse of the parameter order.
    return {1, {a, b, c, d}, count, enabled ? 1 : 0};
}

phone::Settings lists(int mode, std::vector<FilterEntry> allow, std::vector<FilterEntry> deny) {
    phone::Settings s;
    s.allmode = mode;
    // An entry's place in the vector becomes its slot, which is the index a verdict reports.
    for (std::size_t i = 0; i < allow.size(); ++i)
        s.allow[i] = allow[i];
    for (std::size_t i = 0; i < deny.size(); ++i)
        s.deny[i] = deny[i];
    return s;
}

TEST(IpFilter, AllowListMode) {
    IpFilter empty;
    empty.load(lists(0, {}, {}));
    EXPECT_TRUE(empty.check("192.168.1.5").accepted); // nothing registered: everyone
    IpFilter disabled;
    disabled.load(lists(0, {entry(192, 168, 1, 5, false)}, {}));
    EXPECT_FALSE(disabled.check("192.168.1.5").accepted); // registered but off
    EXPECT_FALSE(disabled.check("10.0.0.1").accepted);
    IpFilter on;
    // The disabled entry in slot 0 still takes up its index, so the match below is reported as
    // index 1. Its count starts at 7, and the one accepted check makes it 8.
    on.load(lists(0, {entry(10, 0, 0, 9, false), entry(192, 168, 1, 5, true, 7)}, {}));
    IpFilter::Verdict v = on.check("192.168.1.5");
    EXPECT_TRUE(v.accepted);
    EXPECT_EQ(v.list, IpFilter::List::allow);
    EXPECT_EQ(v.index, 1);
    EXPECT_EQ(v.count, 8);
    EXPECT_FALSE(on.check("192.168.1.6").accepted);
    EXPECT_EQ(on.working().allow[1].count, 8); // counted in both copies
}

TEST(IpFilter, DenyListMode) {
    IpFilter f;
    f.load(lists(1, {entry(10, 0, 0, 50, true)}, {entry(10, 0, 0, 5, true)}));
    IpFilter::Verdict v = f.check("10.0.0.5");
    EXPECT_FALSE(v.accepted);
    EXPECT_EQ(v.list, IpFilter::List::deny);
    EXPECT_EQ(v.count, 1);
    EXPECT_TRUE(f.check("10.0.0.50").accepted);
    EXPECT_TRUE(f.check("garbage").accepted); // reads as 0.0.0.0, denied by nobody
}

TEST(IpFilter, CountWrapsAt4096) {
    IpFilter f;
    // 4095 is the highest count: the next match gives 4096, which wraps to 0 in the verdict and in
    // the working copy.
    f.load(lists(1, {}, {entry(1, 2, 3, 4, true, 4095)}));
    EXPECT_EQ(f.check("1.2.3.4").count, 0);
    EXPECT_EQ(f.working().deny[0].count, 0);
}

TEST(IpFilter, EditsTakeEffectOnlyWhenSaved) {
    IpFilter f;
    f.load(lists(1, {}, {}));
    phone::FilterRecord edited = f.working();
    edited.mode = 0;
    edited.allow[0] = entry(10, 0, 0, 1, true);
    f.set_working(edited);
    EXPECT_TRUE(f.check("10.0.0.2").accepted); // still everyone: not saved
    phone::Settings saved;
    f.activate(saved);
    EXPECT_FALSE(f.check("10.0.0.2").accepted);
    EXPECT_TRUE(f.check("10.0.0.1").accepted);
    EXPECT_EQ(saved.allmode, 0);
    EXPECT_EQ(saved.allow[0].address[3], 1);
}

TEST(IpFilter, ChecksAndSavesFromTwoThreadsSeeWholeLists) {
    // Both records accept 10.0.0.1, but a check that mixed the allow mode of
    // one with the allow list of the other (10.0.0.9 only) would refuse it.
    IpFilter f;
    f.load(lists(1, {entry(10, 0, 0, 9, true)}, {}));
    phone::FilterRecord deny_mode = f.working();
    phone::FilterRecord allow_mode = deny_mode;
    allow_mode.mode = 0;
    allow_mode.allow[0] = entry(10, 0, 0, 1, true);
    std::atomic<bool> done{false};
    std::thread saver([&] {
        phone::Settings s;
        for (int i = 0; i < 2000; ++i) {
            // Even turns store the deny mode and odd ones the allow mode, so each save after the
            // first switches both mode and list under the running checks.
            f.set_working(i % 2 ? allow_mode : deny_mode);
            f.activate(s);
        }
        done = true;
    });
    int refused = 0;
    while (!done)
        refused += f.check("10.0.0.1").accepted ? 0 : 1;
    saver.join();
    EXPECT_EQ(refused, 0);
}

} // namespace

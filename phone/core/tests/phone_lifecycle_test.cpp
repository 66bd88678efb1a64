// The phone's start-up and shutdown in one process: every thread it starts
// ends and every pipe it creates is closed, also when the shutdown follows
// the start at once; a missing settings file is written with the defaults.
#include "phone/core/command_loop.h"
#include "phone/core/phone.h"

#include "tests/support/loopback.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <mutex>

namespace {

class CountingView final : public phone::View {
  public:
    void set_text(phone::Page, int control, const std::string& text) override {
        std::lock_guard guard(m_lock);
        if (control == phone::receive_status_line) m_received.push_back(text);
    }
    void set_enabled(phone::Page, int, bool) override {}
    void set_lamp(phone::Page, int, phone::Lamp) override {}
    void set_blink(phone::Page, int, phone::Blink) override {}
    void set_checked(phone::Page, int, bool) override {}
    void append_text(phone::Page, int, const std::string&) override {}
    void append_log(const std::string&) override {}
    std::vector<std::string> received() {
        std::lock_guard guard(m_lock);
        return m_received;
    }

  private:
    std::mutex m_lock;
    std::vector<std::string> m_received;
};

// One start and shutdown of a phone, its view and its window thread.
void start_and_shut_down(const std::string& folder, int round) {
    CountingView view;
    phone::CommandLoop loop;
    phone::Phone phone(view, loop, folder);
    loop.begin([&phone](const phone::Command& c) { phone.run(c); });
    ASSERT_TRUE(phone.start()) << round;
    loop.end();
    phone.shut_down();
    // The three readers each took their "KILL": the two that show it.
    std::vector<std::string> got = view.received();
    EXPECT_EQ(std::count(got.begin(), got.end(), "KILL0008"), 2) << round;
    EXPECT_EQ(std::count(got.begin(), got.end(), "CMD_KILL　受信"), 1) << round;
}

TEST(PhoneLifecycle, EveryStartEndsItsThreadsAndPipes) {
    test_support::CurrentDirectory here;
    // Counted after a first round: what a process makes once (the
    // libraries' own threads, a sanitizer's) is not the phone's to end.
    start_and_shut_down(here.path(), 0);
    EXPECT_TRUE(std::filesystem::exists(here.path() + "/zelko.ini"));
    const int threads = test_support::settled_thread_count();
    const int descriptors = test_support::open_descriptor_count();
    for (int round = 1; round < 20; ++round)
        start_and_shut_down(here.path(), round);
    EXPECT_EQ(test_support::settled_thread_count(), threads);
    EXPECT_EQ(test_support::open_descriptor_count(), descriptors);
}

} // namespace

// The phone's start-up and shutdown in one process: every thread it starts
// ends and every pipe it creates is closed, also when the shutdown follows
// the start at once; a missing settings file is written with the defaults.
#include "phone/core/command_loop.h"
#include "phone/core/phone.h"

#include "tests/support/loopback.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <map>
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
    void draw_picture(phone::Page, int, int, int, const std::uint8_t*, int) override {}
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

// Keeps the last text of every control of the telephone tab.
class TextView final : public phone::View {
  public:
    void set_text(phone::Page page, int control, const std::string& text) override {
        std::lock_guard guard(m_lock);
        if (page == phone::Page::telephone) m_texts[control] = text;
    }
    void set_enabled(phone::Page, int, bool) override {}
    void set_lamp(phone::Page, int, phone::Lamp) override {}
    void set_blink(phone::Page, int, phone::Blink) override {}
    void set_checked(phone::Page, int, bool) override {}
    void append_text(phone::Page, int, const std::string&) override {}
    void append_log(const std::string&) override {}
    void draw_picture(phone::Page, int, int, int, const std::uint8_t*, int) override {}
    std::string text(int control) {
        std::lock_guard guard(m_lock);
        return m_texts[control];
    }

  private:
    std::mutex m_lock;
    std::map<int, std::string> m_texts;
};

// The own address and port are on show from the start, before listening.
TEST(PhoneStart, ShowsTheOwnAddressFromTheSettings) {
    test_support::CurrentDirectory here;
    phone::Settings s;
    s.ip_addr = "192.168.7.9";
    s.port_no = "6123";
    ASSERT_TRUE(phone::write_settings(here.path() + "/zelko.ini", s));
    TextView view;
    phone::CommandLoop loop;
    phone::Phone phone(view, loop, here.path());
    loop.begin([&phone](const phone::Command& c) { phone.run(c); });
    ASSERT_TRUE(phone.start());
    EXPECT_EQ(view.text(1009), "192.168.7.9");
    EXPECT_EQ(view.text(1023), "6123");
    loop.end();
    phone.shut_down();
}

// A zelko.ini that is there but cannot be read is told of and left alone; a
// save that cannot be written is told of too.
TEST(PhoneStart, TellsOfASettingsFileItCannotReadOrWrite) {
    test_support::CurrentDirectory here;
    const std::string path = here.path() + "/zelko.ini";
    // A directory in its place: nothing reads it and nothing writes it, even
    // for root.
    std::filesystem::create_directory(path);
    CountingView view;
    phone::CommandLoop loop;
    phone::Phone phone(view, loop, here.path());
    std::vector<std::string> told;
    std::mutex lock;
    phone.set_settings_trouble([&](const std::string& text) {
        std::lock_guard guard(lock);
        told.push_back(text);
    });
    loop.begin([&phone](const phone::Command& c) { phone.run(c); });
    ASSERT_TRUE(phone.start());
    {
        std::lock_guard guard(lock);
        ASSERT_EQ(told.size(), 1u);
        EXPECT_NE(told[0].find("読み込めません"), std::string::npos) << told[0];
    }
    EXPECT_TRUE(std::filesystem::is_directory(path));
    // A page's save learns of the failure and tells the user itself; the
    // window's place is not put over a file that was not read.
    EXPECT_FALSE(phone.save_settings(phone.settings()));
    EXPECT_FALSE(phone.write_settings_file());
    EXPECT_FALSE(phone.save_filter());
    EXPECT_FALSE(phone.save_window_place(10, 20, 800, 600));
    EXPECT_TRUE(std::filesystem::is_directory(path));
    {
        std::lock_guard guard(lock);
        EXPECT_EQ(told.size(), 1u);
    }
    loop.end();
    phone.shut_down();
}

// The window's place goes into the file without the edits in memory that
// were not saved.
TEST(PhoneStart, WindowPlaceIsWrittenAloneIntoTheFile) {
    test_support::CurrentDirectory here;
    const std::string path = here.path() + "/zelko.ini";
    CountingView view;
    phone::CommandLoop loop;
    phone::Phone phone(view, loop, here.path());
    loop.begin([&phone](const phone::Command& c) { phone.run(c); });
    ASSERT_TRUE(phone.start());
    phone.change_settings([](phone::Settings& s) { s.rectime = 222; });
    ASSERT_TRUE(phone.save_window_place(30, 40, 800, 600));
    phone::Settings on_disk;
    ASSERT_TRUE(phone::read_settings(path, on_disk));
    EXPECT_EQ(on_disk.rectime, phone::Settings{}.rectime);
    EXPECT_EQ(on_disk.window_x, 30);
    EXPECT_EQ(on_disk.window_height, 600);
    EXPECT_EQ(phone.settings().window_width, 800);
    EXPECT_EQ(phone.settings().rectime, 222);
    loop.end();
    phone.shut_down();
}

} // namespace

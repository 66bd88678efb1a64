// The headless phone's settings commands in its own process: "echo-cancel"
// shows the switch as the line settings page's check box, "save-settings"
// writes it to zelko.ini, and a start reads it back from there.
#include "phone/core/line_settings.h"
#include "phone/headless/phone_process.h"
#include "tests/support/loopback.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace {

using namespace phone_test;

std::string file_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

const std::string box = "check line " + std::to_string(phone::line_control::echo_cancel);

// Runs "save-settings"; "hits" after it answers once the save is done, as
// both run in turn on the input thread.
void save(PhoneProcess& phone) {
    const std::size_t from = phone.count();
    phone.send("save-settings");
    phone.send("hits");
    ASSERT_TRUE(phone.wait_for("event hits end", 10s, from));
    EXPECT_FALSE(phone.wait_for("event error settings not written", 0ms, from));
}

TEST(HeadlessSettings, EchoCancelIsShownSavedAndReadAtStart) {
    Folder folder{"echo-cancel"};
    const std::string ini = folder.path() + "/zelko.ini";
    phone::Settings s = loopback_settings(test_support::closed_port(), 6001, 440);
    {
        PhoneProcess phone(ZELKO_PHONE_PROGRAM, folder.path(), &s);
        ASSERT_TRUE(phone.wait_for("event ready", 10s));
        const struct {
            const char* command;
            std::string shown;
            std::int32_t saved;
        } steps[] = {
            {"echo-cancel off", box + " 0", 0},
            {"echo-cancel off", box + " 0", 0}, // again: the same answer
            {"echo-cancel on", box + " 1", 1},
            {"echo-cancel off", box + " 0", 0},
        };
        for (const auto& step : steps) {
            const std::size_t from = phone.count();
            phone.send(step.command);
            ASSERT_TRUE(phone.wait_for(step.shown, 5s, from)) << step.command;
            save(phone);
            phone::Settings back;
            ASSERT_TRUE(phone::read_settings(ini, back));
            EXPECT_EQ(back.echo_cancel, step.saved) << step.command;
            // Only the switch's "off" is a line of the file.
            EXPECT_EQ(file_text(ini).find("ECHOCANCEL 0") != std::string::npos, step.saved == 0)
                << step.command;
        }
        for (const char* refused : {"echo-cancel", "echo-cancel 0", "echo-cancel maybe"}) {
            const std::size_t from = phone.count();
            phone.send(refused);
            EXPECT_TRUE(phone.wait_for(std::string("event unknown ") + refused, 5s, from));
        }
        EXPECT_EQ(phone.quit(), 0);
    }

    // The next start reads the "off" and saves it again as it was.
    PhoneProcess again(ZELKO_PHONE_PROGRAM, folder.path(), nullptr);
    ASSERT_TRUE(again.wait_for("event ready", 10s));
    save(again);
    phone::Settings back;
    ASSERT_TRUE(phone::read_settings(ini, back));
    EXPECT_EQ(back.echo_cancel, 0);
    EXPECT_EQ(again.quit(), 0);
}

} // namespace

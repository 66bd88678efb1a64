// zelkosvr.ini: its exact bytes, what a missing, short or damaged file
// leaves, and the logging words after the six numbers.
#include "relay/core/relay_settings.h"
#include "tests/support/loopback.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

namespace {

using relay::RelaySettings;

// Binary mode keeps line ends as stored, so callers compare the real bytes. A file that cannot be
// opened gives an empty string, not an error.
std::string bytes_of(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The stream is a temporary, so the file is flushed and closed when the statement ends, before the
// test reads it back. Earlier contents are replaced.
void put(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

void expect_defaults(const RelaySettings& s) {
    // The extra parentheses keep the commas inside the braces from being taken as macro argument
    // separators.
    EXPECT_EQ(s.address, (std::array<int, 4>{192, 168, 123, 20}));
    EXPECT_EQ(s.port, 6000);
    EXPECT_FALSE(s.auto_start);
    EXPECT_EQ(s.log_switch, 0);
}

class RelaySettingsFile : public ::testing::Test {
  protected:
    test_support::CurrentDirectory dir;
    const std::string path = relay::settings_file_name;
};

TEST_F(RelaySettingsFile, SavedAddressPortAndAutoStartAreExactlyTheSixNumbers) {
    RelaySettings s;
    s.address = {10, 0, 0, 5};
    s.auto_start = true;
    ASSERT_TRUE(relay::write_relay_settings(path, s));
    // With log_switch at 0 nothing follows the flag, not even a blank or a line end. The 6000 is
    // the untouched default port.
    EXPECT_EQ(bytes_of(path), "10 0 0 5 6000 1");

    RelaySettings back;
    ASSERT_TRUE(relay::read_relay_settings(path, back));
    EXPECT_EQ(back.address, (std::array<int, 4>{10, 0, 0, 5}));
    EXPECT_EQ(back.port, 6000);
    EXPECT_TRUE(back.auto_start);
    EXPECT_EQ(back.log_switch, 0);
}

TEST_F(RelaySettingsFile, MissingFileLeavesTheDefaults) {
    RelaySettings s;
    EXPECT_FALSE(relay::read_relay_settings(path, s));
    expect_defaults(s);
}

TEST_F(RelaySettingsFile, FilesThatDoNotGiveSixNumbersLeaveTheDefaults) {
    const char* damaged[] = {
        "",                                  // empty
        "10 0 0 5 6000",                     // the auto-start flag missing
        "10 0 0",                            // cut in the address
        "garbage",                           // no number at all
        "10 0 x 5 6000 1",                   // a word among the numbers
        "10 0 256 5 6000 1",                 // an octet past 255
        "10 0 0 5 70000 1",                  // a port past 65535
        "10 0 0 5 -1 1",                     // a negative port
        "99999999999999999999 0 0 5 6000 1", // would overflow an int
    };
    for (const char* bytes : damaged) {
        SCOPED_TRACE(bytes);
        put(path, bytes);
        RelaySettings s;
        EXPECT_FALSE(relay::read_relay_settings(path, s));
        expect_defaults(s);
    }
}

TEST_F(RelaySettingsFile, ReadsAsScanfWouldWithAnyBlanksAndALineEnd) {
    put(path, "  172 16\t1  9\r\n6001   0\r\n");
    RelaySettings s;
    // Set to the opposite of the file's 0, so the last check proves that the flag was assigned and
    // not merely left at its default.
    s.auto_start = true;
    ASSERT_TRUE(relay::read_relay_settings(path, s));
    EXPECT_EQ(s.address, (std::array<int, 4>{172, 16, 1, 9}));
    EXPECT_EQ(s.port, 6001);
    EXPECT_FALSE(s.auto_start);
}

TEST_F(RelaySettingsFile, LoggingTravelsAfterTheSixNumbersAndIsReadBack) {
    RelaySettings s;
    s.port = 6100;
    s.log_switch = 1;
    s.log_level = 2;
    ASSERT_TRUE(relay::write_relay_settings(path, s));
    const std::string bytes = bytes_of(path);
    EXPECT_EQ(bytes, "192 168 123 20 6100 0 LOGSWITCH=1 LOGLEVEL=2");

    // A reader of the six numbers alone sees them unchanged.
    int n[6] = {};
    // Fewer than six conversions would make the checks on n meaningless, hence the ASSERT. The
    // scan ends after the sixth number and never reaches LOGSWITCH.
    ASSERT_EQ(
        std::sscanf(bytes.c_str(), "%d %d %d %d %d %d", &n[0], &n[1], &n[2], &n[3], &n[4], &n[5]),
        6);
    EXPECT_EQ(n[4], 6100);
    EXPECT_EQ(n[5], 0);

    RelaySettings back;
    ASSERT_TRUE(relay::read_relay_settings(path, back));
    EXPECT_EQ(back.port, 6100);
    EXPECT_EQ(back.log_switch, 1);
    EXPECT_EQ(back.log_level, 2);
}

TEST_F(RelaySettingsFile, UnknownOrBadWordsAfterTheNumbersAreSkipped) {
    // A bad word neither fails the read nor ends the scan: LOGLEVEL=x leaves the level at 0, and
    // LOGSWITCH=1 after it still counts.
    put(path, "1 2 3 4 5 1 COLOUR=red LOGLEVEL=x LOGSWITCH=1 junk");
    RelaySettings s;
    ASSERT_TRUE(relay::read_relay_settings(path, s));
    EXPECT_EQ(s.address, (std::array<int, 4>{1, 2, 3, 4}));
    EXPECT_EQ(s.port, 5);
    EXPECT_TRUE(s.auto_start);
    EXPECT_EQ(s.log_switch, 1);
    EXPECT_EQ(s.log_level, 0);
}

TEST_F(RelaySettingsFile, WriteIntoAMissingFolderFailsAndWritesNothing) {
    EXPECT_FALSE(relay::write_relay_settings("no-such-folder/zelkosvr.ini", RelaySettings{}));
    EXPECT_FALSE(std::ifstream("no-such-folder/zelkosvr.ini").good());
}

// Empty or absent parts become 0, and a fifth part is dropped. An octet past 255 is clamped here,
// so 999 gives 255, whereas the same excess in the settings file rejects the whole file.
TEST(RelayAddressText, SplitsAtDotsAsTheSaveButtonReadsIt) {
    struct Case {
        const char* text;
        std::array<int, 4> parts;
    } cases[] = {
        {"10.0.0.5", {10, 0, 0, 5}},
        {"192.168.123.20.", {192, 168, 123, 20}}, // as the field was filled
        {"10.1", {10, 1, 0, 0}},
        {"", {0, 0, 0, 0}},
        {"1..3.4", {1, 0, 3, 4}},
        {"1.2.3.4.5", {1, 2, 3, 4}},
        {"999.2.3.4", {255, 2, 3, 4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(relay::split_address(c.text), c.parts);
    }
    // The text form has no dot at the end, though splitting accepts one.
    EXPECT_EQ(relay::address_text({10, 0, 0, 5}), "10.0.0.5");
}

} // namespace

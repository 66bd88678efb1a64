// Names of recording files: splitting a path and building names beside it.
#include "transport/record_names.h"

#include <cstdio>
#include <ctime>
#include <gtest/gtest.h>
#include <regex>
#include <string>

namespace {

// One row serves both splitters, so the meaning of the halves depends on the suite: directory and
// name for split_path, base and extension for split_extension.
struct SplitCase {
    std::string input;
    std::string first;
    std::string second;
};

class SplitPath : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitPath, CutsAfterTheLastSlash) {
    const SplitCase& c = GetParam();
    transport::PathParts parts = transport::split_path(c.input);
    EXPECT_EQ(parts.directory, c.first);
    EXPECT_EQ(parts.name, c.second);
}

// The directory keeps its closing slash, so the two halves joined give back the input: "a/b.c/d"
// becomes "a/b.c/" and "d". Without a slash the directory is empty and the whole input is the
// name.
INSTANTIATE_TEST_SUITE_P(Paths, SplitPath,
                         ::testing::Values(SplitCase{"/rec/call.wav", "/rec/", "call.wav"},
                                           SplitCase{"call.wav", "", "call.wav"},
                                           SplitCase{"/a/b/", "/a/b/", ""},
                                           SplitCase{"/call.wav", "/", "call.wav"},
                                           SplitCase{"a/b.c/d", "a/b.c/", "d"},
                                           SplitCase{"", "", ""}));

class SplitExtension : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitExtension, CutsAtTheLastDot) {
    const SplitCase& c = GetParam();
    transport::NameParts parts = transport::split_extension(c.input);
    EXPECT_EQ(parts.base, c.first);
    EXPECT_EQ(parts.extension, c.second);
}

// The dot belongs to neither half. "call." therefore yields an empty extension just as "README"
// does, and the parts alone no longer tell whether a dot was there.
INSTANTIATE_TEST_SUITE_P(Names, SplitExtension,
                         ::testing::Values(SplitCase{"call.wav", "call", "wav"},
                                           SplitCase{"README", "README", ""},
                                           SplitCase{"a.b.c", "a.b", "c"},
                                           SplitCase{"call.", "call", ""},
                                           SplitCase{".wav", "", "wav"}));

struct NumberedCase {
    int number;
    std::string directory;
    std::string expected;
};

class NumberedName : public ::testing::TestWithParam<NumberedCase> {};

TEST_P(NumberedName, IsDirectoryBaseTwoDigitsAndExtension) {
    const NumberedCase& c = GetParam();
    EXPECT_EQ(transport::numbered_name(c.number, c.directory, "call", "wav"), c.expected);
}

// Two digits are a minimum, not a limit: 7 becomes "07" while 123 stays whole. A slash is put in
// only after a directory that is not empty and does not end in one, so "/rec" and "/rec/" give the
// same path and "" gives a bare name.
INSTANTIATE_TEST_SUITE_P(Numbers, NumberedName,
                         ::testing::Values(NumberedCase{1, "/rec", "/rec/call01.wav"},
                                           NumberedCase{0, "/rec", "/rec/call00.wav"},
                                           NumberedCase{42, "/rec/", "/rec/call42.wav"},
                                           NumberedCase{123, "/rec", "/rec/call123.wav"},
                                           NumberedCase{7, "", "call07.wav"},
                                           NumberedCase{7, "/", "/call07.wav"}));

// Formats local time, so the comparison holds only if the name is built in the same time zone. The
// 5th at 14:03:09 gives "05140309".
std::string stamp_of(std::time_t t) {
    std::tm parts{};
    ::localtime_r(&t, &parts);
    char text[16];
    std::snprintf(text, sizeof text, "%02d%02d%02d%02d", parts.tm_mday, parts.tm_hour, parts.tm_min,
                  parts.tm_sec);
    return text;
}

struct StampCase {
    std::string directory;
    std::string prefix; // what comes before the base name
};

class TimeStampedName : public ::testing::TestWithParam<StampCase> {};

TEST_P(TimeStampedName, CarriesDayHourMinuteSecondOfNow) {
    const StampCase& c = GetParam();
    // The clock is read on both sides of the call, so the range still covers the name's second
    // when the call runs across a second boundary.
    const std::time_t before = std::time(nullptr);
    const std::string name = transport::time_stamped_name(c.directory, "call", "wav");
    const std::time_t after = std::time(nullptr);

    std::smatch m;
    // The whole name must match, with exactly eight digits between "call" and ".wav". The test
    // stops here on a mismatch because the groups read below would be empty.
    ASSERT_TRUE(std::regex_match(name, m, std::regex("(.*)call(\\d{8})\\.wav"))) << name;
    EXPECT_EQ(m[1].str(), c.prefix);
    const std::string digits = m[2].str();
    bool near_now = false;
    // The stamp has no month or year and cannot be turned back into a time. Each second from two
    // before to two after is formatted instead and compared as text.
    for (std::time_t t = before - 2; t <= after + 2; ++t)
        near_now = near_now || stamp_of(t) == digits;
    EXPECT_TRUE(near_now) << digits << " is not DDHHMMSS of now (" << stamp_of(before) << ")";
}

INSTANTIATE_TEST_SUITE_P(Directories, TimeStampedName,
                         ::testing::Values(StampCase{"/rec", "/rec/"}, StampCase{"/rec/", "/rec/"},
                                           StampCase{"", ""}));

} // namespace

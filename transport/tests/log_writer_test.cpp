// The log file: switching, levels, the line format and the rotation to a backup.
#include "transport/log_writer.h"

#include "tests/support/loopback.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <regex>
#include <string>
#include <unistd.h>

namespace fs = std::filesystem;
using transport::LogWriter;

namespace {

// "[YYYY/MM/DD hh:mm:ss.mmm] "
constexpr std::size_t stamp_size = 26;
// A stored line costs 28 bytes beyond its text, so a 300000-byte record takes 300028 bytes in the
// file. The size checks below all rest on this sum.
constexpr std::size_t line_overhead = stamp_size + 2; // and "\r\n"

// Gives each test a new directory of its own, so a check that a file does not exist cannot be
// upset by a log left from another test.
class LogWriterTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "zelko_log_XXXXXX").string();
        // mkdtemp replaces the X's inside the string it is given, so it needs a writable buffer,
        // and the real name can be taken from pattern only after the call.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        m_dir = pattern;
    }
    void TearDown() override { fs::remove_all(m_dir); }

    fs::path path(const std::string& name) const { return m_dir / name; }

    static std::string contents(const fs::path& file) {
        // Binary mode keeps "\r\n" and zero bytes as they are on disk. A file that cannot be
        // opened reads as an empty string.
        std::ifstream in(file, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    // The records of a log file, without their time stamps and line ends.
    static std::vector<std::string> records(const fs::path& file) {
        static const std::regex stamp(R"(\[\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2}\.\d{3}\] )");
        std::vector<std::string> out;
        std::string text = contents(file);
        std::size_t at = 0;
        while (at < text.size()) {
            // Records are split at "\r\n", so this helper suits only texts that do not contain
            // that pair themselves.
            std::size_t end = text.find("\r\n", at);
            if (end == std::string::npos) {
                // ASSERT macros work only in functions returning void. This one returns a vector,
                // so it records the failure and leaves the loop by hand.
                ADD_FAILURE() << "unterminated record";
                break;
            }
            std::string record = text.substr(at, end - at);
            // regex_match must cover the whole 26-character piece, so a stamp that is one
            // character too short or too long fails here and does not shift the text unnoticed.
            EXPECT_TRUE(std::regex_match(record.substr(0, stamp_size), stamp))
                << record.substr(0, stamp_size);
            out.push_back(record.substr(stamp_size));
            at = end + 2;
        }
        return out;
    }

    fs::path m_dir;
};

TEST_F(LogWriterTest, OffWritesNothingAndReturnsZero) {
    LogWriter never_switched(path("a.log").string());
    EXPECT_FALSE(never_switched.is_on());
    EXPECT_EQ(never_switched.write("text", 0, 0), 0);

    LogWriter switched_off(path("b.log").string());
    switched_off.configure(true, 2);
    switched_off.configure(false, 2);
    // Level 0 lies within threshold 2, so the refusal here can come only from the switch, which
    // outranks the level.
    EXPECT_FALSE(switched_off.wants(0));
    EXPECT_EQ(switched_off.write("text", 0, 0), 0);

    EXPECT_FALSE(fs::exists(path("a.log")));
    EXPECT_FALSE(fs::exists(path("b.log")));
}

TEST_F(LogWriterTest, FileThatCannotBeOpenedReturnsZero) {
    // The directory "missing" is never created, so opening fails whatever rights the test runs
    // with. The failure shows in the result of write, not in configure.
    LogWriter log(path("missing/dir.log").string());
    log.configure(true, 0);
    EXPECT_EQ(log.write("text", 0, 0), 0);
}

struct LevelCase {
    int threshold;
    int level;
    bool written;
};

class LogLevels : public LogWriterTest, public ::testing::WithParamInterface<LevelCase> {};

// A filtered record still returns 1, unlike a write to a log that is off, which returns 0. A
// caller therefore cannot tell from the result whether the record reached the file.
TEST_P(LogLevels, RecordsAboveTheThresholdAreAcceptedButNotWritten) {
    const LevelCase& c = GetParam();
    LogWriter log(path("levels.log").string());
    log.configure(true, c.threshold);
    EXPECT_EQ(log.wants(c.level), c.written);
    EXPECT_EQ(log.write("record", 0, c.level), 1);
    if (c.written) {
        EXPECT_EQ(records(path("levels.log")), std::vector<std::string>{"record"});
    } else {
        // A filtered record must not even create an empty file.
        EXPECT_FALSE(fs::exists(path("levels.log")));
    }
}

// A record is written when its level is not above the threshold: level 1 is dropped at threshold 0
// and written at threshold 1.
INSTANTIATE_TEST_SUITE_P(Thresholds, LogLevels,
                         ::testing::Values(LevelCase{0, 0, true}, LevelCase{0, 1, false},
                                           LevelCase{0, 2, false}, LevelCase{1, 1, true},
                                           LevelCase{1, 2, false}, LevelCase{2, 2, true}),
                         [](const auto& info) {
                             return "threshold" + std::to_string(info.param.threshold) + "_level" +
                                    std::to_string(info.param.level);
                         });

TEST_F(LogWriterTest, LineIsTimeStampTextAndCrLf) {
    LogWriter log(path("line.log").string());
    log.configure(true, 0);
    ASSERT_EQ(log.write("hello world", 0, 0), 1);
    // Stricter than the pattern in records(): month, day, hour, minute and second must lie in
    // their ranges. Since the match covers the whole file, it also proves that exactly one line
    // was written.
    static const std::regex line(
        R"(\[\d{4}/(0[1-9]|1[0-2])/(0[1-9]|[12]\d|3[01]) ([01]\d|2[0-3]):[0-5]\d:[0-5]\d\.\d{3}\] hello world\r\n)");
    std::string text = contents(path("line.log"));
    EXPECT_TRUE(std::regex_match(text, line)) << text;
}

struct LengthCase {
    const char* name;
    int length;
    std::string stored;
};

class LogLengths : public LogWriterTest, public ::testing::WithParamInterface<LengthCase> {};

TEST_P(LogLengths, PositiveLengthIsExactBytesOtherwiseUpToTheZero) {
    const LengthCase& c = GetParam();
    // The first seven bytes are a, b, zero, c, d, 0x01 and 0xff. Length 7 thus runs across the
    // zero and stops before "-tail", while a length of 0 or below stops at the zero and stores
    // "ab".
    static const char text[] = "ab\0cd\x01\xff-tail";
    LogWriter log(path("bytes.log").string());
    log.configure(true, 0);
    ASSERT_EQ(log.write(text, c.length, 0), 1);
    std::string written = contents(path("bytes.log"));
    // Checked first and fatally, because substr below throws when the file is shorter than a
    // stamp.
    ASSERT_EQ(written.size(), c.stored.size() + line_overhead);
    EXPECT_EQ(written.substr(stamp_size), c.stored + "\r\n");
}

// The expected binary text is built with an explicit size; built from the literal alone it would
// end at the zero as "ab".
INSTANTIATE_TEST_SUITE_P(Lengths, LogLengths,
                         ::testing::Values(LengthCase{"binary_with_zero", 7,
                                                      std::string("ab\0cd\x01\xff", 7)},
                                           LengthCase{"one_byte", 1, "a"},
                                           LengthCase{"zero_means_up_to_the_zero", 0, "ab"},
                                           LengthCase{"negative_means_up_to_the_zero", -5, "ab"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(LogWriterTest, RecordsAreAppendedInOrder) {
    LogWriter log(path("order.log").string());
    log.configure(true, 1);
    log.write("first", 0, 0);
    log.write("second", 0, 1);
    log.write("skipped", 0, 2);
    log.write("third", 5, 0);
    EXPECT_EQ(records(path("order.log")), (std::vector<std::string>{"first", "second", "third"}));
}

// Six records of this size stay below the limit; a seventh takes the file past it.
constexpr int big = 300000;

std::string big_record(char mark, std::size_t size = big) {
    return std::string(size, mark);
}

// A failed ASSERT leaves only this helper, so the calling test goes on to its own checks.
void write_record(LogWriter& log, const std::string& record) {
    ASSERT_EQ(log.write(record.data(), static_cast<int>(record.size()), 0), 1);
}

TEST_F(LogWriterTest, RotatesToABackupBesideTheLogReplacingTheOldOne) {
    const fs::path file = path("call.log");
    const fs::path backup = path("back_call.log");
    {
        // A backup is planted beforehand so that the first rotation has to replace an existing
        // file.
        std::ofstream old(backup, std::ios::binary);
        old << "an older backup";
    }
    LogWriter log(file.string());
    log.configure(true, 0);

    for (char mark : std::string("ABCDEF"))
        write_record(log, big_record(mark));
    // 6 * 300028 = 1800168 bytes, still within the limit, so the planted backup is untouched.
    EXPECT_EQ(fs::file_size(file), 6 * (big + line_overhead));
    EXPECT_EQ(contents(backup), "an older backup");

    write_record(log, big_record('G'));
    // The seventh record is written in full before the file moves, which is why the backup holds 7
    // * 300028 = 2100196 bytes. No new log exists until the next write creates it.
    EXPECT_FALSE(fs::exists(file));
    ASSERT_TRUE(fs::exists(backup));
    EXPECT_EQ(fs::file_size(backup), 7 * (big + line_overhead));
    std::vector<std::string> rotated = records(backup);
    ASSERT_EQ(rotated.size(), 7u);
    EXPECT_EQ(rotated.front(), big_record('A'));
    EXPECT_EQ(rotated.back(), big_record('G'));

    write_record(log, "fresh");
    EXPECT_EQ(records(file), std::vector<std::string>{"fresh"});

    // The second rotation replaces the first backup.
    for (char mark : std::string("HIJKLMN"))
        write_record(log, big_record(mark));
    EXPECT_FALSE(fs::exists(file));
    std::vector<std::string> second = records(backup);
    // "fresh" takes 33 bytes, so six big records after it bring the file to 1800201, still within
    // the limit. The seventh rotates it with eight records inside.
    ASSERT_EQ(second.size(), 8u);
    EXPECT_EQ(second.front(), "fresh");
    EXPECT_EQ(second.back(), big_record('N'));
    // A single directory entry remains, the backup: rotation leaves no numbered copies or
    // temporary files behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(m_dir), fs::directory_iterator()), 1);
}

struct LimitCase {
    const char* name;
    std::size_t file_size_after; // of the record that may rotate
    bool rotated;
};

class LogLimit : public LogWriterTest, public ::testing::WithParamInterface<LimitCase> {};

TEST_P(LogLimit, RotatesOnlyOnceTheFileIsPastTheLimit) {
    const LimitCase& c = GetParam();
    LogWriter log(path("limit.log").string());
    log.configure(true, 0);
    for (int i = 0; i < 6; ++i)
        write_record(log, big_record('x'));
    const std::size_t so_far = 6 * (big + line_overhead);
    // The last record is sized so that the file ends at exactly the wanted size: the target minus
    // the six records before it and minus its own 28 bytes of stamp and line end.
    write_record(log, big_record('y', c.file_size_after - so_far - line_overhead));
    EXPECT_EQ(fs::exists(path("back_limit.log")), c.rotated);
    EXPECT_EQ(fs::exists(path("limit.log")), !c.rotated);
}

// Reaching the limit exactly does not rotate; one byte more does.
INSTANTIATE_TEST_SUITE_P(Boundary, LogLimit,
                         ::testing::Values(LimitCase{"at_the_limit", LogWriter::size_limit, false},
                                           LimitCase{"one_byte_past", LogWriter::size_limit + 1,
                                                     true}),
                         [](const auto& info) { return std::string(info.param.name); });

// With no directory part in the name, the backup name is the prefix "back_" put before the whole
// name.
TEST_F(LogWriterTest, BareFileNameRotatesInTheCurrentDirectory) {
    fs::path dir;
    {
        test_support::CurrentDirectory here;
        // The path is kept because the files are read after `here` has gone out of scope. The
        // directory is still there then, so the test removes it itself.
        dir = here.path();
        LogWriter log("bare.log");
        log.configure(true, 0);
        for (char mark : std::string("ABCDEFG"))
            write_record(log, big_record(mark));
        write_record(log, "fresh");
    }
    EXPECT_EQ(records(dir / "back_bare.log").size(), 7u);
    EXPECT_EQ(records(dir / "bare.log"), std::vector<std::string>{"fresh"});
    fs::remove_all(dir);
}

} // namespace

// The mail tab's log files: proposed names, the UTF-8 check of loaded text,
// and the round trip of a log through a real file.
#include "phone/core/mail_files.h"

#include "phone/core/mail_box.h"
#include "utf8_check.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

namespace {

namespace fs = std::filesystem;
using phone::MailLog;

// The piece is a string, not a char, so a multibyte character such as "あ" is repeated whole; zero
// times gives an empty string.
std::string repeat(const std::string& piece, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i)
        out += piece;
    return out;
}

struct NameCase {
    const char* name;
    MailLog log;
    std::string tag;
    platform::LocalTime time;
    std::string proposed;
};

// Two limits apply, in different units. A send tag stops at 63 characters, while a receive tag may
// run longer; then the whole name must fit in 127 bytes.
TEST(ProposedLogName, PrefixStampAndBoundedTag) {
    const platform::LocalTime aug17{2026, 8, 17, 14, 25, 30, 0};
    // The 999 milliseconds must leave no trace: the stamp ends at the seconds.
    const platform::LocalTime jan2{2027, 1, 2, 3, 4, 5, 999};
    // The last case meets both limits: 63 "é" are 126 bytes, which with the 14 of prefix and stamp
    // make 140. So 56 of them stay, ending at byte 126, since a 57th would end at 128.
    const NameCase cases[] = {
        {"send log", MailLog::send, "abc", aug17, "snd0817_142530abc"},
        {"receive log", MailLog::receive, "abc", aug17, "rcv0817_142530abc"},
        {"two digits each", MailLog::send, "", jan2, "snd0102_030405"},
        {"Japanese tag", MailLog::receive, "会議", jan2, "rcv0102_030405会議"},
        {"a slash is no directory", MailLog::send, "a/b/", aug17, "snd0817_142530a_b_"},
        {"send tag: 63 characters", MailLog::send, repeat("x", 70), aug17,
         "snd0817_142530" + repeat("x", 63)},
        // 14 + 127 bytes would pass the name's 127: the name is cut.
        {"receive tag: the name's bound", MailLog::receive, repeat("y", 127), aug17,
         "rcv0817_142530" + repeat("y", 113)},
        // 14 + 37 * 3 = 125; a 38th character would end at 128.
        {"never half a character", MailLog::receive, repeat("あ", 40), aug17,
         "rcv0817_142530" + repeat("あ", 37)},
        {"63 characters of a multibyte tag", MailLog::send, repeat("é", 70), aug17,
         "snd0817_142530" + repeat("é", 56)},
    };
    for (const NameCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = phone::proposed_log_name(c.log, c.tag, c.time);
        EXPECT_EQ(name, c.proposed);
        EXPECT_LE(name.size(), phone::max_proposed_name);
        EXPECT_TRUE(text_check::is_whole_utf8(name));
    }
}

struct Utf8Case {
    const char* name;
    std::string bytes;
    std::string text;
};

TEST(ValidUtf8, EachInvalidPartBecomesOneReplacement) {
    // U+FFFD, the replacement character, as its three UTF-8 bytes.
    const std::string r = "\xEF\xBF\xBD";
    // A cut sequence counts as one part: E3 81 could begin a character, so the two bytes give one
    // replacement. ED A0 80 gives three, because A0 may not follow ED and no byte there begins a
    // valid sequence. The literal "a\x80" is closed before "b" because a hex escape would take the
    // b as another digit.
    const Utf8Case cases[] = {
        {"well formed", "a\r\nあ€😀", "a\r\nあ€😀"},
        {"stray continuation",
         "a\x80"
         "b",
         "a" + r + "b"},
        {"invalid lead bytes", "\xC0\xC1\xF5\xFF", r + r + r + r},
        {"overlong slash", "\xC0\xAF", r + r},
        {"overlong three bytes", "\xE0\x80\xAF", r + r + r},
        {"surrogate", "\xED\xA0\x80", r + r + r},
        {"past U+10FFFF", "\xF4\x90\x80\x80", r + r + r + r},
        {"cut at the end", "x\xE3\x81", "x" + r},
        {"cut before ASCII",
         "\xE3\x81"
         "z",
         r + "z"},
        {"CP932 bytes", "\x82\xa0\x82\xa2", r + r + r + r},
    };
    for (const Utf8Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string text = phone::valid_utf8(c.bytes);
        EXPECT_EQ(text, c.text);
        EXPECT_TRUE(text_check::is_whole_utf8(text));
    }
}

// Gives a test a folder of its own under the system's temporary directory, made before the test
// and removed after it, even when an ASSERT ends the test early.
class LogFile : public ::testing::Test {
  protected:
    void SetUp() override {
        dir = fs::temp_directory_path() /
              ("zelko-mail-files-" +
               std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // The seed in the folder's name can repeat between runs, so whatever an earlier run left
        // there goes first.
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
    std::string path(const char* name) const { return (dir / name).string(); }
    // Binary mode keeps "\r\n" as two bytes on every platform, so comparisons see exactly what was
    // stored.
    static std::string bytes_of(const std::string& p) {
        std::ifstream in(p, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    // The byte count lets zeros inside the text reach the file. The temporary stream closes at the
    // end of the statement, so a caller can read the file at once.
    static void write(const std::string& p, const std::string& bytes) {
        std::ofstream(p, std::ios::binary)
            .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    fs::path dir;
};

TEST_F(LogFile, SavedAsTheLogsBytesAndLoadedBack) {
    const std::string log = std::string(42, '*') +
                            "\r\n送信者 [山田]　Date [2026/ 8/17 14:25:30]\r\n" +
                            std::string(42, '*') + "\r\n本文です\r\n二行目\r\n";
    const std::string p = path("snd0817_142530");
    ASSERT_TRUE(phone::save_log_file(p, log));
    EXPECT_EQ(bytes_of(p), log) << "the text exactly, without a terminating zero";
    EXPECT_EQ(phone::load_log_file(p), log);
    // Saving again truncates.
    ASSERT_TRUE(phone::save_log_file(p, "short"));
    // This text is much shorter than the first, so any bytes left over from it would show.
    EXPECT_EQ(bytes_of(p), "short");
}

TEST_F(LogFile, FilesThatCannotBeUsed) {
    EXPECT_FALSE(phone::save_log_file(path("no-such-folder/log"), "text"));
    EXPECT_FALSE(phone::save_log_file(dir.string(), "text")) << "a folder is no file";
    // A missing file gives no value at all, unlike an empty file, which loads as an empty text.
    EXPECT_FALSE(phone::load_log_file(path("missing")));
}

struct LoadCase {
    const char* name;
    std::string file;
    std::string shown;
};

TEST_F(LogFile, LoadedTextEndsAtItsFirstZeroAndIsValidUtf8) {
    const std::string r = "\xEF\xBF\xBD";
    // The explicit lengths keep the text after a zero, where a plain literal would end. In the
    // last case 21333 characters of three bytes make 63999, exactly one less than the log's
    // capacity.
    const LoadCase cases[] = {
        {"empty file", "", ""},
        {"zero in the middle", std::string("前半\r\n\0後半", 14), "前半\r\n"},
        {"zero first", std::string("\0abc", 4), ""},
        {"invalid bytes", "ok\x82\xa0\r\n", "ok" + r + r + "\r\n"},
        // Past the first read's chunk; one line longer than the log keeps
        // its end.
        {"zero far in", "old\r\n" + repeat("z", 70000) + std::string(1, '\0') + "tail",
         repeat("z", phone::MailBox::log_capacity - 1)},
        {"long line of multibyte characters", repeat("あ", 30000), repeat("あ", 21333)},
    };
    for (const LoadCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string p = path("log");
        // Opening the stream for writing truncates, so the cases can share one path.
        write(p, c.file);
        std::optional<std::string> text = phone::load_log_file(p);
        ASSERT_TRUE(text);
        EXPECT_EQ(*text, c.shown);
    }
}

TEST_F(LogFile, ALongFileShowsItsNewestLinesWithinTheLog) {
    // About 3 MB of numbered lines with Japanese text.
    std::string file;
    for (int n = 0; n < 40000; ++n)
        file += "第" + std::to_string(n) + "行 あいうえお abc\r\n";
    // A line is 28 bytes plus its digits, 1308890 in all, just over 20 * 64000 = 1280000; fewer or
    // shorter lines would fail here.
    ASSERT_GT(file.size(), 20 * phone::MailBox::log_capacity);
    const std::string p = path("big");
    write(p, file);
    std::optional<std::string> text = phone::load_log_file(p);
    ASSERT_TRUE(text);
    ASSERT_LT(text->size(), phone::MailBox::log_capacity);
    // The last lines have five digits and 33 bytes: 1939 of them make 63987, and one more would
    // pass 63999. A loss of 100 bytes or more would mean a line dropped needlessly.
    EXPECT_GT(text->size(), phone::MailBox::log_capacity - 100) << "only what does not fit goes";
    EXPECT_TRUE(file.ends_with(*text)) << "the newest lines, unchanged";
    // The index cannot run below zero, as the file was shown above to be far longer than the text.
    EXPECT_EQ(file[file.size() - text->size() - 1], '\n') << "whole lines only";
    EXPECT_TRUE(text_check::is_whole_utf8(*text));
    // Loading it into a log keeps it whole: the log agrees with the file.
    phone::MailBox box;
    box.replace_send_log(*text);
    EXPECT_EQ(box.send_log(), *text);
}

} // namespace

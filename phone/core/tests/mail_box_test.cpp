// The mail tab's two bounded logs, its mail-received flag and the cut of
// typed text to a number of characters.
#include "phone/core/mail_box.h"

#include "phone/core/text_frames.h"
#include "utf8_check.h"

#include <atomic>
#include <functional>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

namespace {

using phone::MailBox;

std::string repeat(const std::string& piece, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i)
        out += piece;
    return out;
}

// A mail as the tab builds it: banners, a dated sender line, a body of
// several lines; sizes vary from a few hundred bytes to several thousand.
std::string mail(int number) {
    platform::LocalTime t{2026, 8, 5, 9, 3, number % 60, 0};
    std::string body = "第" + std::to_string(number) + "通\r\n" +
                       repeat("あいう", static_cast<std::size_t>(number * 37 % 900)) + "\r\n" +
                       repeat("x", static_cast<std::size_t>(number * 11 % 50));
    return phone::mail_text("送り主" + std::to_string(number), body, t);
}

struct LogCase {
    const char* name;
    std::function<void(MailBox&, const std::string&)> append;
    std::function<std::string(const MailBox&)> read;
};

const LogCase log_cases[] = {
    {"send log", [](MailBox& m, const std::string& s) { m.sent(s); },
     [](const MailBox& m) { return m.send_log(); }},
    {"receive log", [](MailBox& m, const std::string& s) { m.received(s); },
     [](const MailBox& m) { return m.receive_log(); }},
};

TEST(MailBox, EachLogDropsItsOldestLinesAndKeepsTheNewestTextWhole) {
    const std::size_t limit = MailBox::log_capacity - 1; // the edit buffer's end takes one byte
    for (const LogCase& c : log_cases) {
        SCOPED_TRACE(c.name);
        MailBox box;
        std::string all; // everything appended, in order
        for (int n = 0; n < 120; ++n) {
            std::string text = mail(n);
            c.append(box, text);
            all += text;
            std::string log = c.read(box);
            ASSERT_LE(log.size(), limit);
            ASSERT_GE(log.size(), text.size());
            ASSERT_EQ(log.substr(log.size() - text.size()), text) << "newest text not whole";
            ASSERT_EQ(all.substr(all.size() - log.size()), log) << "not the newest part";
            std::size_t start = all.size() - log.size();
            if (start == 0) continue;
            ASSERT_EQ(all[start - 1], '\n') << "the log starts inside a line";
            // The line before the cut would not have fitted as well.
            std::size_t line = all.rfind('\n', start - 2);
            std::size_t line_start = line == std::string::npos ? 0 : line + 1;
            EXPECT_GT(all.size() - line_start, limit);
        }
        EXPECT_GT(all.size(), 2 * MailBox::log_capacity) << "the fixture never filled the log";
    }
}

TEST(MailBox, TheLogsAreSeparate) {
    MailBox box;
    box.sent(mail(1));
    box.received(mail(2));
    EXPECT_EQ(box.send_log(), mail(1));
    EXPECT_EQ(box.receive_log(), mail(2));
}

TEST(MailBox, ATextLargerThanTheLogKeepsItsEndOnACharacterBoundary) {
    // 90001 bytes; the cut 63999 bytes from the end falls inside a character.
    const std::string text = repeat("あ", 30000) + "z";
    for (const LogCase& c : log_cases) {
        SCOPED_TRACE(c.name);
        MailBox box;
        c.append(box, mail(3));
        c.append(box, text);
        std::string log = c.read(box);
        EXPECT_LT(log.size(), MailBox::log_capacity);
        EXPECT_GT(log.size(), MailBox::log_capacity - 5) << "at most one character more is lost";
        EXPECT_TRUE(text_check::is_whole_utf8(log));
        EXPECT_EQ(text.substr(text.size() - log.size()), log);
    }
}

TEST(MailBox, ReceivingRaisesTheFlagAndAcknowledgingClearsIt) {
    MailBox box;
    EXPECT_FALSE(box.unread());
    box.sent(mail(1));
    EXPECT_FALSE(box.unread()) << "an own mail is not news";
    box.received(mail(2));
    EXPECT_TRUE(box.unread());
    box.received(mail(3));
    box.acknowledge();
    EXPECT_FALSE(box.unread()) << "one acknowledgement covers every mail before it";
    box.acknowledge();
    EXPECT_FALSE(box.unread());
    box.received(mail(4));
    EXPECT_TRUE(box.unread());
}

// A pipe reader appends while the window thread reads: every read is the
// newest part of what was received so far, ending on a whole mail.
TEST(MailBox, AReadDuringReceivesSeesWholeMails) {
    const int mails = 300;
    std::string all;
    std::vector<std::size_t> end_of; // where each mail ends in `all`
    for (int n = 0; n < mails; ++n) {
        all += mail(n);
        end_of.push_back(all.size());
    }
    MailBox box;
    std::atomic<bool> done{false};
    std::thread reader([&] {
        for (int n = 0; n < mails; ++n)
            box.received(mail(n));
        done.store(true);
    });
    int newest = 0;
    bool finished = false;
    while (!finished) {
        finished = done.load();
        std::string log = box.receive_log();
        if (log.empty()) continue;
        while (newest < mails && !log.ends_with(mail(newest)))
            ++newest;
        ASSERT_LT(newest, mails) << "the log does not end on a whole mail";
        std::size_t end = end_of[static_cast<std::size_t>(newest)];
        ASSERT_LE(log.size(), end);
        ASSERT_EQ(all.substr(end - log.size(), log.size()), log);
    }
    reader.join();
    EXPECT_EQ(newest, mails - 1);
}

struct CharsCase {
    std::string text;
    std::size_t max_chars;
    std::string expected;
};

TEST(FirstChars, CutsByCharactersNeverInsideOne) {
    const CharsCase cases[] = {
        {"hello", 3, "hel"},
        {"こんにちは", 2, "こん"},
        {"aあbいc", 3, "aあb"},
        {"aあbいc", 4, "aあbい"},
        {"こんにちは", 5, "こんにちは"}, // exactly the length
        {"abc", 3, "abc"},
        {"abc", 10, "abc"},
        {"", 5, ""},
        {"abc", 0, ""},
        {"😀x", 1, "😀"}, // four bytes, one character
        {"ｱｲ", 1, "ｱ"}, // half-width kana are three bytes in UTF-8
        {repeat("名", 120), MailBox::sender_chars, repeat("名", MailBox::sender_chars)},
    };
    for (const CharsCase& c : cases)
        EXPECT_EQ(phone::first_chars(c.text, c.max_chars), c.expected)
            << c.text << " to " << c.max_chars;
}

} // namespace

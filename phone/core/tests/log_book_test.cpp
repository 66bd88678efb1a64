// The log view's entries and the bounded text that holds them.
#include "phone/core/log_book.h"

#include "utf8_check.h"

#include <gtest/gtest.h>
#include <map>
#include <thread>
#include <utility>
#include <vector>

namespace {

using phone::Direction;
using phone::LogBook;

std::string repeat(const std::string& piece, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i)
        out += piece;
    return out;
}

struct EntryCase {
    Direction direction;
    std::string message;
    platform::LocalTime time;
    std::string expected;
};

TEST(LogEntry, StampHasTheFullYearAndBlankFilledFields) {
    const EntryCase cases[] = {
        {Direction::sent,
         "メールを送信",
         {2026, 8, 5, 9, 3, 7, 0},
         "\r\n[2026/ 8/ 5  9: 3: 7=>送信]  メールを送信"},
        {Direction::received,
         "CHAT を受信",
         {2025, 12, 31, 23, 59, 58, 0},
         "\r\n[2025/12/31 23:59:58=>受信]  CHAT を受信"},
        // The milliseconds are not shown; an empty message keeps its two blanks.
        {Direction::received, "", {2026, 1, 10, 0, 0, 0, 999}, "\r\n[2026/ 1/10  0: 0: 0=>受信]  "},
        // A message is text, never a format.
        {Direction::sent,
         "100% %s %d",
         {2026, 10, 1, 12, 30, 45, 0},
         "\r\n[2026/10/ 1 12:30:45=>送信]  100% %s %d"},
    };
    for (const EntryCase& c : cases)
        EXPECT_EQ(phone::log_entry(c.direction, c.message, c.time), c.expected) << c.message;
}

TEST(LogBook, AppendReturnsTheEntryAndKeepsItsLineBreak) {
    LogBook book;
    platform::LocalTime t{2026, 8, 5, 9, 3, 7, 0};
    EXPECT_EQ(book.append(Direction::sent, "一", t), phone::log_entry(Direction::sent, "一", t));
    book.append(Direction::received, "二", t);
    EXPECT_EQ(book.text(), phone::log_entry(Direction::sent, "一", t) +
                               phone::log_entry(Direction::received, "二", t));
}

// The entry without the line break that starts it: what is left of the
// oldest entry kept once a cut dropped the lines before it.
std::string own_line(const std::string& entry) {
    return entry.rfind("\r\n", 0) == 0 ? entry.substr(2) : entry;
}

// Checks that `text` is the newest entries of `appended`, whole, as many as
// fit: either they are joined as they were appended, or the oldest kept one
// lost only its leading line break (the cut drops whole lines).
void expect_newest_entries_whole(const std::string& text, const std::vector<std::string>& appended,
                                 std::size_t capacity) {
    ASSERT_LE(text.size(), capacity);
    ASSERT_TRUE(text_check::is_whole_utf8(text)) << text;
    std::string kept;
    for (std::size_t k = appended.size(); k-- > 0;) {
        kept = appended[k] + kept;
        if (text != kept && text != own_line(appended[k]) + kept.substr(appended[k].size()))
            continue;
        // The line of the entry before would not have fitted as well.
        if (k > 0) {
            EXPECT_GT(own_line(appended[k - 1]).size() + kept.size(), capacity) << text;
        }
        return;
    }
    FAIL() << "not a run of whole newest entries: " << text;
}

struct BoundCase {
    const char* name;
    std::size_t capacity;
    std::vector<std::size_t> message_chars; // Japanese characters per message, in turn
};

TEST(LogBook, DropsTheOldestEntriesWholeAndKeepsTheNewest) {
    const BoundCase cases[] = {
        {"short entries, a cut every few appends", 200, {0, 3, 1, 7, 2, 5, 4, 6, 0, 8}},
        // An entry of almost the whole capacity leaves no room for any other.
        {"entries near the capacity", 200, {50, 49, 5, 50, 1, 48, 50}},
        // A long entry after a long one: the only line break left in the old
        // text lies before what has to go.
        {"a long entry after a long one", 200, {10, 40, 35, 2, 38, 30}},
        // An entry larger than the whole text keeps only its end.
        {"an entry over the capacity", 200, {5, 100, 4, 3, 70, 2}},
    };
    for (const BoundCase& c : cases) {
        SCOPED_TRACE(c.name);
        LogBook book(c.capacity);
        std::vector<std::string> appended;
        platform::LocalTime t{2026, 8, 5, 9, 3, 7, 0};
        for (int round = 0; round < 3; ++round) {
            for (std::size_t chars : c.message_chars) {
                std::string message =
                    "#" + std::to_string(appended.size()) + " " + repeat("あ", chars);
                appended.push_back(book.append(Direction::received, message, t));
                expect_newest_entries_whole(book.text(), appended, c.capacity);
                if (HasFatalFailure()) return;
            }
        }
    }
}

TEST(LogBook, AnEntryOverTheCapacityKeepsItsEndOnACharacterBoundary) {
    const std::size_t capacity = 200;
    platform::LocalTime t{2026, 8, 5, 9, 3, 7, 0};
    // 333 bytes; a cut at exactly 200 from the end falls inside a character.
    const std::string message = repeat("あ", 100);
    const std::string whole = phone::log_entry(Direction::sent, message, t);
    for (std::size_t before : {0, 1, 3}) {
        LogBook book(capacity);
        for (std::size_t i = 0; i < before; ++i)
            book.append(Direction::received, "古い", t);
        std::string kept = book.append(Direction::sent, message, t);
        EXPECT_EQ(book.text(), kept) << "older entries must all go";
        ASSERT_TRUE(text_check::is_whole_utf8(kept)) << kept;
        EXPECT_LE(kept.size(), capacity);
        EXPECT_GT(kept.size(), capacity - 4) << "at most one character more is lost";
        EXPECT_EQ(whole.substr(whole.size() - kept.size()), kept);
    }
}

TEST(LogBook, ConcurrentAppendsStayWhole) {
    const int threads = 4, per_thread = 200;
    platform::LocalTime t{2026, 8, 5, 9, 3, 7, 0};
    // Every expected line (the entry without its leading line break) and
    // who appended it in which turn.
    std::map<std::string, std::pair<int, int>> owner;
    auto message = [](int thread, int i) {
        return "スレッド" + std::to_string(thread) + " 番号" + std::to_string(i) + " ああああ";
    };
    for (int th = 0; th < threads; ++th)
        for (int i = 0; i < per_thread; ++i)
            owner[own_line(phone::log_entry(Direction::sent, message(th, i), t))] = {th, i};

    // A large book keeps everything; a small one cuts while the others append.
    for (std::size_t capacity : {LogBook::default_capacity, std::size_t{1000}}) {
        SCOPED_TRACE(capacity);
        LogBook book(capacity);
        std::vector<std::thread> workers;
        for (int th = 0; th < threads; ++th)
            workers.emplace_back([&, th] {
                for (int i = 0; i < per_thread; ++i)
                    book.append(Direction::sent, message(th, i), t);
            });
        for (std::thread& w : workers)
            w.join();

        std::string text = book.text();
        ASSERT_LE(text.size(), capacity);
        if (text.rfind("\r\n", 0) == 0) text.erase(0, 2);
        std::vector<int> last(threads, -1);
        int newest = -1;
        std::size_t lines = 0;
        for (std::size_t from = 0; from <= text.size();) {
            std::size_t end = text.find("\r\n", from);
            if (end == std::string::npos) end = text.size();
            auto it = owner.find(text.substr(from, end - from));
            ASSERT_NE(it, owner.end()) << "broken entry: " << text.substr(from, end - from);
            auto [th, i] = it->second;
            EXPECT_GT(i, last[th]) << "a thread's entries out of order";
            last[th] = i;
            newest = i;
            ++lines;
            from = end + 2;
        }
        // The very last append was some thread's last one.
        EXPECT_EQ(newest, per_thread - 1);
        if (capacity == LogBook::default_capacity) {
            EXPECT_EQ(lines, static_cast<std::size_t>(threads * per_thread));
        }
    }
}

} // namespace

// The destination table's rules without a window: reading the three input
// fields, and what adding, changing, deleting and choosing rows do to the
// entries and the selection.
#include "phone/core/destination_table.h"
#include "platform/text_encoding.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using phone::Destination;
using phone::DestinationTable;
using Address = std::array<std::uint8_t, 4>;

// Reading skips leading blanks and stops at the first character that is not a digit, so "12ab"
// gives 12, while "-5" stops before any digit and gives 0.
TEST(DestinationInput, PortTextKeepsLeadingDigitsUpTo65535) {
    const struct {
        const char* text;
        // An empty optional means the text is refused as too large. Text without digits is not
        // refused: it reads as port 0.
        std::optional<std::uint16_t> port;
    } cases[] = {
        {"6001", 6001},
        {"", 0},
        {"abc", 0},
        {"65535", 65535},
        {"65536", std::nullopt},
        {"70000", std::nullopt},
        {"0065535", 65535},
        {"12ab", 12},
        {"-5", 0},
        {" 80", 80},
        {"999999999", std::nullopt},
        // The edit holds nine characters; a tenth digit is not read.
        {"0000000080", 8},
    };
    for (const auto& c : cases)
        EXPECT_EQ(phone::parse_port_text(c.text), c.port) << '"' << c.text << '"';
}

// Stricter than the port: a leading blank, a missing or fifth number, or an empty part refuses the
// whole field. Only a blank field passes without four numbers, and it reads as 0.0.0.0.
TEST(DestinationInput, AddressFieldIsBlankOrFourNumbersUpTo255) {
    const struct {
        const char* text;
        std::optional<Address> address;
    } cases[] = {
        {"", Address{0, 0, 0, 0}},
        {"192.168.1.10", Address{192, 168, 1, 10}},
        {"0.0.0.0", Address{0, 0, 0, 0}},
        {"255.255.255.255", Address{255, 255, 255, 255}},
        {"001.02.3.004", Address{1, 2, 3, 4}},
        {"10.0.1", std::nullopt},
        {"10.0.1.", std::nullopt},
        {"256.1.1.1", std::nullopt},
        {"1.2.3.4.5", std::nullopt},
        {"1..2.3", std::nullopt},
        {"a.b.c.d", std::nullopt},
        {"1.2.3.1000", std::nullopt},
        {" 1.2.3.4", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(phone::parse_address_field(c.text), c.address) << '"' << c.text << '"';
}

// Whether the port counts as empty depends on its text, not its value: "abc" reads as 0 just as ""
// does, yet with a zero address and no name it is accepted while "" is refused as all_empty.
TEST(DestinationInput, RefusedWhenAllThreeAreEmptyOrAFieldIsMalformed) {
    const struct {
        phone::DestinationInput input;
        phone::InputRefusal refusal;
        Destination entry;
    } cases[] = {
        {{"0.0.0.0", "", ""}, phone::InputRefusal::all_empty, {}},
        {{"", "", ""}, phone::InputRefusal::all_empty, {}},
        {{"0.0.0.0", "", "名無し"}, phone::InputRefusal::none, {{0, 0, 0, 0}, 0, "名無し"}},
        {{"0.0.0.0", "abc", ""}, phone::InputRefusal::none, {{0, 0, 0, 0}, 0, ""}},
        {{"10.1.2.3", "", ""}, phone::InputRefusal::none, {{10, 1, 2, 3}, 0, ""}},
        {{"10.1.2.3", "70000", "遠方"}, phone::InputRefusal::bad_port, {}},
        {{"10.1.2", "6001", "途中"}, phone::InputRefusal::bad_address, {}},
    };
    for (const auto& c : cases) {
        // Filled with values that no case expects, so a refusal that still writes the name shows
        // up, and so does an accepted input that leaves a field unset.
        Destination entry{{9, 9, 9, 9}, 9, "untouched"};
        EXPECT_EQ(phone::read_destination_input(c.input, &entry), c.refusal) << c.input.name;
        if (c.refusal != phone::InputRefusal::none) {
            EXPECT_EQ(entry.name, "untouched");
            continue;
        }
        EXPECT_EQ(entry.address, c.entry.address) << c.input.name;
        EXPECT_EQ(entry.port, c.entry.port) << c.input.name;
        EXPECT_EQ(entry.name, c.entry.name) << c.input.name;
    }
}

// `times` counts pieces, not bytes: one kanji is three bytes in these UTF-8 strings but two in
// CP932.
std::string repeated(const std::string& piece, int times) {
    std::string s;
    for (int i = 0; i < times; ++i)
        s += piece;
    return s;
}

// 63 bytes as the file stores the name, counted in CP932, never cutting a
// two-byte character in half.
TEST(DestinationInput, NamesAreBoundedTo63BytesOfCp932) {
    // A kanji takes two bytes, so 31 of them make 62 and a 32nd would make 64. One "a" in front
    // fills the odd byte, 1 + 62 = 63; with "ab" only 30 fit, 2 + 60 = 62.
    const struct {
        std::string typed;
        std::string kept;
    } cases[] = {
        {repeated("a", 70), repeated("a", 63)},
        {repeated("漢", 40), repeated("漢", 31)},
        {"a" + repeated("漢", 40), "a" + repeated("漢", 31)},
        {"ab" + repeated("漢", 40), "ab" + repeated("漢", 30)},
        {repeated("ｱ", 70), repeated("ｱ", 63)}, // half-width kana: one byte each
        {"ZELKO電話接続試験", "ZELKO電話接続試験"},
    };
    for (const auto& c : cases) {
        std::string kept = phone::bounded_name(c.typed);
        EXPECT_EQ(kept, c.kept);
        // At most, not equal: a name cut before a kanji may end a byte short. The size is taken
        // after conversion, since 31 kanji are 93 bytes in UTF-8.
        EXPECT_LE(platform::utf8_to_cp932(kept).size(), phone::name_bytes);
    }
}

Destination peer(std::uint8_t last, const char* name) {
    return {{10, 0, 0, last}, static_cast<std::uint16_t>(6000 + last), name};
}

// A table of `names.size()` entries with `selected` chosen.
DestinationTable table_of(const std::vector<const char*>& names, int selected) {
    // Nothing here checks the number of names against the table's limit, so callers must pass no
    // more than max_destinations.
    phone::Settings s;
    s.destination_count = static_cast<std::int32_t>(names.size());
    for (std::size_t i = 0; i < names.size(); ++i)
        s.destinations[i] = peer(static_cast<std::uint8_t>(i + 1), names[i]);
    s.senduser = selected;
    return DestinationTable(s);
}

// Reads rows only up to count(), so whatever lies in a slot behind the last entry does not appear.
std::vector<std::string> names_of(const DestinationTable& t) {
    std::vector<std::string> names;
    for (int i = 0; i < t.count(); ++i)
        names.push_back(t.entry(i).name);
    return names;
}

TEST(DestinationTable, AddAppendsAndSelectsUntilTenThenChangesNothing) {
    DestinationTable t = table_of({}, 0);
    for (int i = 0; i < phone::max_destinations; ++i) {
        ASSERT_TRUE(t.add(peer(static_cast<std::uint8_t>(i), "p")));
        EXPECT_EQ(t.count(), i + 1);
        EXPECT_EQ(t.selected(), i);
    }
    // Moves the selection off the last row, so that a refused add that still changed it would be
    // noticed.
    t.click(3);
    EXPECT_FALSE(t.add(peer(99, "eleventh")));
    EXPECT_EQ(t.count(), 10);
    EXPECT_EQ(t.selected(), 3);
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(t.entry(i).address[3], i);
}

TEST(DestinationTable, ModifyOverwritesTheSelectedEntryOnly) {
    DestinationTable empty = table_of({}, 0);
    EXPECT_FALSE(empty.modify(peer(1, "x")));
    EXPECT_EQ(empty.count(), 0);

    DestinationTable t = table_of({"a", "b", "c"}, 1);
    ASSERT_TRUE(t.modify(peer(77, "new")));
    EXPECT_EQ(names_of(t), (std::vector<std::string>{"a", "new", "c"}));
    EXPECT_EQ(t.entry(1).port, 6077);
    EXPECT_EQ(t.selected(), 1);
}

TEST(DestinationTable, DeleteMovesTheRestUpAndKeepsTheSelectionInside) {
    using Removal = DestinationTable::Removal;
    // Deleting row 2 of three leaves no row 2, so the selection moves up to 1. Deleting row 1
    // keeps the number 1, but "c" has slid into it. An emptied table still reports selection 0.
    const struct {
        std::vector<const char*> names;
        int selected;
        Removal removal;
        int selected_after;
        std::vector<std::string> left;
    } cases[] = {
        {{"a", "b", "c"}, 2, Removal::moved_up, 1, {"a", "b"}},
        {{"a", "b", "c"}, 1, Removal::stayed, 1, {"a", "c"}},
        {{"a", "b", "c"}, 0, Removal::stayed, 0, {"b", "c"}},
        {{"only"}, 0, Removal::emptied, 0, {}},
        {{}, 0, Removal::none, 0, {}},
    };
    for (const auto& c : cases) {
        DestinationTable t = table_of(c.names, c.selected);
        EXPECT_EQ(t.remove(), c.removal) << c.names.size() << '/' << c.selected;
        EXPECT_EQ(t.selected(), c.selected_after) << c.names.size() << '/' << c.selected;
        EXPECT_EQ(names_of(t), c.left) << c.names.size() << '/' << c.selected;
        // The slot given up holds nothing to dial.
        if (c.removal != Removal::none) {
            // count() has already dropped, so it is now the index of the former last row: after
            // deleting from three entries, entry(2), which held port 6003.
            EXPECT_EQ(t.entry(t.count()).port, 0);
        }
    }
}

// The result tells whether the selection changed, so a click on the selected row gives false
// although it holds an entry. Row 3 is the first one past the three entries.
TEST(DestinationTable, ClickSelectsOnlyAnOtherRowThatHoldsAnEntry) {
    DestinationTable t = table_of({"a", "b", "c"}, 0);
    EXPECT_FALSE(t.click(0)); // already selected
    EXPECT_FALSE(t.click(3)); // empty row
    EXPECT_FALSE(t.click(-1));
    EXPECT_EQ(t.selected(), 0);
    EXPECT_TRUE(t.click(2));
    EXPECT_EQ(t.selected(), 2);
}

TEST(DestinationTable, StoreWritesTheTableAndSenduserOnlyWhileNotEmpty) {
    DestinationTable t = table_of({"a", "b"}, 1);
    phone::Settings s;
    s.senduser = 7;
    t.store(s);
    EXPECT_EQ(s.destination_count, 2);
    EXPECT_EQ(s.senduser, 1);
    EXPECT_EQ(s.destinations[1].name, "b");

    DestinationTable one = table_of({"only"}, 0);
    one.remove();
    // Neither the emptied table's selection, 0, nor the 1 stored before, so a write to senduser
    // would be seen. The count is still written, replacing the 2 left in `s`.
    s.senduser = 4;
    one.store(s);
    EXPECT_EQ(s.destination_count, 0);
    EXPECT_EQ(s.senduser, 4);
}

// A file may name a selection or a count the table cannot hold.
TEST(DestinationTable, SelectionAndCountFromTheFileAreBroughtInside) {
    phone::Settings s;
    s.destination_count = 3;
    s.senduser = 8;
    EXPECT_EQ(DestinationTable(s).selected(), 2);
    s.senduser = -4;
    EXPECT_EQ(DestinationTable(s).selected(), 0);
    s.destination_count = 40;
    EXPECT_EQ(DestinationTable(s).count(), 10);
    // With no entries there is no last row to fall back on: the selection must become 0, not count
    // - 1, which would be -1.
    s.destination_count = 0;
    s.senduser = 5;
    EXPECT_EQ(DestinationTable(s).selected(), 0);
}

} // namespace

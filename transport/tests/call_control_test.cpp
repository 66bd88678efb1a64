// Call-control frames byte for byte, and the body parsers.
#include "transport/call_control.h"

#include <gtest/gtest.h>
#include <string>

using namespace transport;

namespace {

// Checks call-control frames byte for byte and what the parsers read back from their bodies. A
// frame is 44 bytes: command, four length digits, four-byte sub-command and 32 more bytes, which
// in an acknowledgement begin with OK or NG. Commands are filled up with blanks, acknowledgements
// with zero bytes. The conversion to a string keeps those zeros, so wrong padding fails the
// comparison.
std::string text(const ControlFrame& f) {
    return std::string(f.begin(), f.end());
}

TEST(CallControl, CommandFrames) {
    // The fields are at least 2, 2, 2, 4, 2 and 4 digits wide; with five commas that is 21
    // characters, leaving 11 blanks.
    EXPECT_EQ(text(make_command(sub_wfmt, format_body({1, 1, 0, 500, 1, 5}))),
              "CNTL0044WFMT01,01,00,0500,01,0005" + std::string(11, ' '));
    EXPECT_EQ(format_body({1, 1, 2, 1000, 1, 9}), "01,01,02,1000,01,0009");
    // A value wider than its field is written whole; the blank fill shrinks.
    EXPECT_EQ(text(make_command(sub_chng, format_body({1, 1, 0, 500, 1, 12345}))),
              "CNTL0044CHNG01,01,00,0500,01,12345" + std::string(10, ' '));
    EXPECT_EQ(text(make_command(sub_ring)), "CNTL0044RING" + std::string(32, ' '));
    EXPECT_EQ(text(make_command(sub_udp, udp_body("192.168.0.10", 6000))),
              "CNTL0044UDP 192.168.0.10,6000,1" + std::string(13, ' '));
    // Nothing runs past the body.
    EXPECT_EQ(text(make_command(sub_wfmt, std::string(40, '9'))),
              "CNTL0044WFMT" + std::string(32, '9'));
}

TEST(CallControl, Acknowledgements) {
    ControlFrame strt = make_command(sub_strt);
    EXPECT_EQ(text(make_ack(strt.data(), true)), "ACK 0044STRTOK" + std::string(30, '\0'));
    ControlFrame odd = make_command("XYZ1");
    EXPECT_EQ(text(make_ack(odd.data(), false)), "ACK 0044XYZ1NG" + std::string(30, '\0'));
    // Address (20), port (5) and the last character (1) follow the OK, so 4 of the 30 bytes stay
    // zero.
    ControlFrame udp = make_command(sub_udp, udp_body("192.168.1.1", 6000));
    EXPECT_EQ(text(make_udp_ack(udp.data(), true, "192.168.1.5         ", "3000 ", '1')),
              "ACK 0044UDP OK192.168.1.5         3000 1" + std::string(4, '\0'));
    ControlFrame ok = make_ack(strt.data(), true), ng = make_ack(strt.data(), false);
    EXPECT_TRUE(ack_is_ok(ok.data()));
    EXPECT_FALSE(ack_is_ok(ng.data()));
    // The verdict sits at offsets 12 and 13 and is compared with case, so "Ok" is no acceptance.
    ok[13] = 'k';
    EXPECT_FALSE(ack_is_ok(ok.data()));
    EXPECT_TRUE(sub_command_is(ng.data(), sub_strt));
}

struct TokenCase {
    std::string text;
    std::size_t consumed;
    const char* field;
};

TEST(CallControl, TokenScan) {
    const TokenCase cases[] = {
        {"abc,def", 4, "abc"},
        {"abc def", 4, "abc"},
        {std::string("abc\0x", 5), 3, "abc"},
        {"abc\tx", 3, "abc"},
        {"", 0, ""},
        {",x", 1, ""},
        {"abc", 3, "abc"},
        {"123456789012345,9", 16, "12345678901"},
    };
    for (const TokenCase& c : cases) {
        SCOPED_TRACE(c.text);
        char field[12];
        // A comma or blank is consumed with its token; a zero byte or tab is not. The 12-byte
        // field holds 11 characters and the terminator, yet the overlong token is consumed whole:
        // 15 digits and the comma make 16.
        EXPECT_EQ(token_get(c.text.data(), c.text.size(), field, sizeof field), c.consumed);
        EXPECT_STREQ(field, c.field);
    }
}

struct BodyCase {
    std::string body;
    FormatNumbers numbers;
};

TEST(CallControl, FormatBodies) {
    const BodyCase cases[] = {
        {"01,01,00,0500,01,0005", {1, 1, 0, 500, 1, 5}},
        {"", {0, 0, 0, 0, 0, 0}},
        {"2,1", {2, 1, 0, 0, 0, 0}},
        {"1,1,0,500,1,5 7,7", {1, 1, 0, 500, 1, 5}}, // the scan stops at the blank
        {"70000,x9,,12,3,4", {70000 % 65536, 0, 0, 12, 3, 4}},
        // A field longer than its storage is cut to 11 digits, kept to 16 bits.
        {"99999999999999999999,1", {99999999999ULL % 65536, 1, 0, 0, 0, 0}},
    };
    for (const BodyCase& c : cases) {
        SCOPED_TRACE(c.body);
        ControlFrame f = make_command(sub_wfmt, c.body);
        // The body starts after eight header and four sub-command bytes. 70000 comes back as 4464,
        // and "x9" and the empty field as 0.
        EXPECT_EQ(read_format_body(f.data() + 12), c.numbers);
    }
}

} // namespace

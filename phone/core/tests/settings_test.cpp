// zelko.ini: the file a first start writes, the reader's rules, and round trips.
#include "phone/core/settings.h"

#include "platform/text_encoding.h"

#include "tests/support/loopback.h"

#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

using namespace test_support;

namespace {

std::string read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_text(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

const std::string ruler = ";+++*++++1++++*++++2++++*++++3++++*++++4\n";
// "ZELKO電話接続試験" in CP932.
const std::string default_name_cp932 = "ZELKO\x93\x64\x98\x62\x90\xda\x91\xb1\x8e\x8e\x8c\xb1";

std::string default_file() {
    std::string f = "[IPTABLE]     1\n" + ruler + "  1 127.0.0.1       6001      " +
                    default_name_cp932 + "\n[IPWAVE]\n" + ruler;
    for (const char* line :
         {"CHANNEL   1    ", "BIT-SAMP  1    ", "PER-SAMP  0    ", "RECTIME   500  ",
          "FORM      1    ", "MPGRATE   5    ", "VD-RCVDSP 0    ", "VD-RCVSIZ 0    ",
          "VD-SNDDSP 0    ", "VD-SNDSIZ 0    "})
        f += std::string(line) + "\n";
    f += "[PRGMDATA]\n" + ruler;
    for (const char* line : {"PRGMODE   1    ", "IP-ADDR   127.0.0.1           ",
                             "PORT-NO   6000 ", "TELPHONE  0    ",
                             "AUTORECV  1    ", "SENDUSER  0    ",
                             "BMMSIZE   1    ", "MPGFRAME  3    ",
                             "COLOR     50   ", "BRITE     0    ",
                             "ALLMODE   1    ", "RECVTIME  2    ",
                             "PLAYECHO  500  ", "PLAYWAVE  1    ",
                             "RECECHO   500  ", "RECWAVE   1    ",
                             "D8INFSW   0    ", "D8OTFSW   0    ",
                             "D8INFSIZE 10   ", "D8PTFSIZE 10   ",
                             "D8INLPSW  0    ", "D8OTLPSW  0    ",
                             "OGGRDIR   ",      "OGGPDIR   ",
                             "SENDFMT   1    ", "SENDCOMP  MSVC",
                             "MIXITYPE  1    ", "MIXOTYPE  1    "})
        f += std::string(line) + "\n";
    const std::string zeros = "0     0     0     0     0     0     0    \n";
    f += "[IPALOW]\n" + ruler;
    for (int i = 0; i < 10; ++i)
        f += zeros;
    f += "[IPDENY]\n" + ruler;
    for (int i = 0; i < 15; ++i)
        f += zeros;
    return f;
}

struct SettingsFile : ::testing::Test {
    CurrentDirectory here;
    std::string path = "zelko.ini";
};

TEST_F(SettingsFile, DefaultsAreWrittenExactly) {
    phone::Settings defaults;
    ASSERT_TRUE(phone::write_settings(path, defaults));
    EXPECT_EQ(read_text(path), default_file());
}

TEST_F(SettingsFile, MissingFileChangesNothing) {
    phone::Settings s;
    s.rectime = 123;
    EXPECT_FALSE(phone::read_settings("no-such.ini", s));
    EXPECT_EQ(s.rectime, 123);
}

TEST_F(SettingsFile, RoundTripKeepsEveryValue) {
    phone::Settings s;
    s.destination_count = 3;
    s.destinations[1] = {{192, 168, 1, 5}, 3000, "テスト先"};
    s.destinations[2] = {{10, 0, 0, 255}, 65535, "ｱｲｳ half-width"};
    s.channel = 0, s.bit_samp = 0, s.per_samp = 2, s.rectime = 100, s.form = 0, s.mpgrate = 9;
    s.vd_rcvdsp = 7, s.vd_sndsiz = 65535;
    s.prgmode = 0, s.ip_addr = "192.168.100.200", s.port_no = "65000", s.telphone = 1;
    s.autorecv = 0, s.senduser = 2, s.bmmsize = 3, s.mpgframe = 15, s.color = -5, s.brite = 99;
    s.allmode = 0, s.recvtime = 5, s.playecho = 1000, s.playwave = 5, s.rececho = 1, s.recwave = 3;
    s.d8inf_sw = 1, s.d8otf_sw = 1, s.d8inf_size = 1000, s.d8ptf_size = 1, s.d8inlp_sw = 1;
    s.d8otlp_sw = 1, s.oggrdir = "/home/user/rec/in.wav", s.oggpdir = "/tmp/out.ogg";
    s.sendfmt = 0, s.sendcomp = "MJPG", s.mixitype = 2, s.mixotype = 0;
    s.sound_device = "virtual:in=tone:440,out=none", s.log_switch = 1, s.log_level = 2;
    s.allow[0] = {1, {192, 168, 1, 0}, 4, 1};
    s.deny[14] = {1, {10, 1, 2, 3}, 99999, 0};
    ASSERT_TRUE(phone::write_settings(path, s));

    phone::Settings back;
    ASSERT_TRUE(phone::read_settings(path, back));
    ASSERT_TRUE(phone::write_settings("again.ini", back));
    EXPECT_EQ(read_text("again.ini"), read_text(path));
    EXPECT_EQ(back.destination_count, 3);
    EXPECT_EQ(back.destinations[1].name, "テスト先");
    EXPECT_EQ(back.destinations[2].address, (std::array<std::uint8_t, 4>{10, 0, 0, 255}));
    EXPECT_EQ(back.destinations[2].port, 65535);
    EXPECT_EQ(back.vd_sndsiz, 65535);
    EXPECT_EQ(back.color, -5);
    EXPECT_EQ(back.oggrdir, "/home/user/rec/in.wav");
    EXPECT_EQ(back.sendcomp, "MJPG");
    EXPECT_EQ(back.sound_device, "virtual:in=tone:440,out=none");
    EXPECT_EQ(back.log_level, 2);
    EXPECT_EQ(back.allow[0].address[1], 168);
    EXPECT_EQ(back.deny[14].count, 99999);
}

// The window's place is kept in four more keys of [PRGMDATA], written only
// once a place was kept: a file of the defaults stays as it always was.
TEST_F(SettingsFile, WindowPlaceRoundTripsAndStaysOutOfADefaultFile) {
    write_text(path, default_file());
    phone::Settings none;
    ASSERT_TRUE(phone::read_settings(path, none));
    EXPECT_EQ(none.window_width, 0);
    ASSERT_TRUE(phone::write_settings(path, none));
    EXPECT_EQ(read_text(path), default_file());

    struct Place {
        int x, y, width, height;
    };
    for (const Place p : {Place{10, 20, 900, 700}, Place{-1280, 0, 1024, 768}}) {
        phone::Settings s;
        s.window_x = p.x, s.window_y = p.y, s.window_width = p.width, s.window_height = p.height;
        ASSERT_TRUE(phone::write_settings(path, s));
        const std::string text = read_text(path);
        EXPECT_NE(text.find("WINW      " + std::to_string(p.width)), std::string::npos) << text;
        // The keys stay within [PRGMDATA], before the lists.
        EXPECT_LT(text.find("WINH"), text.find("[IPALOW]"));
        phone::Settings back;
        ASSERT_TRUE(phone::read_settings(path, back));
        EXPECT_EQ(back.window_x, p.x);
        EXPECT_EQ(back.window_y, p.y);
        EXPECT_EQ(back.window_width, p.width);
        EXPECT_EQ(back.window_height, p.height);
    }
}

// Reads the default file with a section's lines after its ruler replaced
// (replace) or with lines added at its end, where they come last.
phone::Settings read_with(const std::string& path, const std::string& section,
                          const std::string& lines, bool replace = false) {
    std::string f = default_file();
    std::size_t body = f.find(ruler, f.find(section)) + ruler.size();
    std::size_t end = f.find("\n[", body);
    end = end == std::string::npos ? f.size() : end + 1;
    if (replace)
        f.replace(body, end - body, lines);
    else
        f.insert(end, lines);
    write_text(path, f);
    phone::Settings s;
    EXPECT_TRUE(phone::read_settings(path, s));
    return s;
}

TEST_F(SettingsFile, ReaderRules) {
    // A blank in a path ends it.
    EXPECT_EQ(read_with(path, "[PRGMDATA]", "OGGRDIR   /my rec/call.wav\n").oggrdir, "/my");
    // One blank short of the key's field: not the key, the default stays.
    EXPECT_EQ(read_with(path, "[IPWAVE]", "RECTIME  250\n").rectime, 500);
    EXPECT_EQ(read_with(path, "[IPWAVE]", "RECTIME   250\n").rectime, 250);
    // A value that is not a number keeps what was there.
    EXPECT_EQ(read_with(path, "[PRGMDATA]", "RECVTIME  many\n").recvtime, 2);
    // Only the first four characters of a FourCC count.
    EXPECT_EQ(read_with(path, "[PRGMDATA]", "SENDCOMP  DIVX5\n").sendcomp, "DIVX");
    // Values longer than their storage are cut.
    EXPECT_EQ(read_with(path, "[PRGMDATA]", "IP-ADDR   " + std::string(40, '1') + "\n").ip_addr,
              std::string(19, '1'));
    EXPECT_EQ(read_with(path, "[PRGMDATA]", "PORT-NO   12345678901234567890\n").port_no,
              "123456789012345");
    // Comments are skipped anywhere.
    EXPECT_EQ(read_with(path, "[PRGMDATA]", "; RECVTIME  9\n").recvtime, 2);
}

// ECHOCANCEL in [PRGMDATA]: 0 switches the canceller off, any other number
// leaves it on, and a value that is no number keeps the default (on). Only
// an "off" is written: a file of the defaults stays as it always was.
TEST_F(SettingsFile, EchoCancelSwitch) {
    const struct {
        const char* line;
        std::int32_t read;
    } cases[] = {
        {"ECHOCANCEL 0\n", 0},
        {"ECHOCANCEL 1\n", 1},
        {"ECHOCANCEL0\n", 0},
        {"ECHOCANCEL   0    \n", 0},
        {"ECHOCANCEL 7\n", 1},
        {"ECHOCANCEL -1\n", 1},
        {"ECHOCANCEL off\n", 1},
        {"ECHOCANCEL\n", 1},
        // A longer key that begins with this one is another key.
        {"ECHOCANCELLER 0\n", 1},
        // One letter short: not the key.
        {"ECHOCANCE 0\n", 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(read_with(path, "[PRGMDATA]", c.line).echo_cancel, c.read) << c.line;

    phone::Settings off;
    off.echo_cancel = 0;
    ASSERT_TRUE(phone::write_settings(path, off));
    const std::string text = read_text(path);
    // The key fills its field: a blank keeps the value a word of its own.
    const std::string line = "ECHOCANCEL 0    \n";
    const std::size_t at = text.find(line);
    ASSERT_NE(at, std::string::npos) << text;
    EXPECT_GT(at, text.find("[PRGMDATA]"));
    EXPECT_LT(at, text.find("[IPALOW]"));
    // The line is all that the switch adds.
    EXPECT_EQ(std::string(text).erase(at, line.size()), default_file());
    phone::Settings back;
    ASSERT_TRUE(phone::read_settings(path, back));
    EXPECT_EQ(back.echo_cancel, 0);

    // On again, the key leaves the file.
    back.echo_cancel = 1;
    ASSERT_TRUE(phone::write_settings(path, back));
    EXPECT_EQ(read_text(path), default_file());
}

// Keys this reader does not know change nothing: a file written by a later
// program reads as the defaults plus what this one knows.
TEST_F(SettingsFile, UnknownKeysAreIgnored) {
    std::string f = default_file();
    for (auto [section, lines] :
         {std::pair{"[IPWAVE]", "NEWWAVE   3    \nCHANNELS  0    \n"},
          std::pair{"[PRGMDATA]", "NOISEGATE 5    \nSOUNDDEVICES virtual\nAUTORECV2 0    \n"
                                  "ECHOLEVEL 9    \nLONGERTHANAKEY 1\n"}}) {
        const std::size_t body = f.find(ruler, f.find(section)) + ruler.size();
        f.insert(body, lines);
    }
    // A known key before any section is no key of it.
    f = "PRGMODE   0    \n" + f;
    write_text(path, f);
    phone::Settings s;
    ASSERT_TRUE(phone::read_settings(path, s));
    ASSERT_TRUE(phone::write_settings(path, s));
    EXPECT_EQ(read_text(path), default_file());
}

TEST_F(SettingsFile, ANulEndsTheLine) {
    // Found by fuzz_settings_file: the address was read as one NUL byte and
    // saved as nothing, so the next start read a different value.
    write_text(path, std::string("[PRGMDATA]\nIP-ADDR   \0", 22));
    phone::Settings s;
    ASSERT_TRUE(phone::read_settings(path, s));
    EXPECT_EQ(s.ip_addr, "");
    phone::Settings cut = read_with(path, "[PRGMDATA]", std::string("OGGRDIR   /rec\0/x\n", 18));
    EXPECT_EQ(cut.oggrdir, "/rec");
    ASSERT_TRUE(phone::write_settings(path, cut));
    phone::Settings back;
    ASSERT_TRUE(phone::read_settings(path, back));
    EXPECT_EQ(back.oggrdir, "/rec");
}

TEST_F(SettingsFile, DestinationLines) {
    std::string lines = "  9 10.0.0.9        7000      third\n"
                        "   \n"
                        "  2 1.2.3.4.5.6     80        cut\tafter tab\n";
    for (int i = 0; i < 10; ++i)
        lines += " 10 10.0.0.10       1         more\n";
    phone::Settings s = read_with(path, "[IPTABLE]", lines, true);
    // The entry number in the line does not matter: order does. The blank
    // line is skipped, an address of more parts keeps its first four, a
    // control character ends the line, and the eleventh line is ignored.
    EXPECT_EQ(s.destination_count, 10);
    EXPECT_EQ(s.destinations[0].port, 7000);
    EXPECT_EQ(s.destinations[0].name, "third");
    EXPECT_EQ(s.destinations[1].address, (std::array<std::uint8_t, 4>{1, 2, 3, 4}));
    EXPECT_EQ(s.destinations[1].name, "cut");
    EXPECT_EQ(s.destinations[9].name, "more");
}

TEST_F(SettingsFile, LongNamesAreCutOnACharacterBoundary) {
    // 40 double-byte characters are 80 bytes: 31 of them fit in 63 bytes.
    std::string name;
    for (int i = 0; i < 40; ++i)
        name += "\x83\x65";
    phone::Settings s =
        read_with(path, "[IPTABLE]", "  1 1.1.1.1         1         " + name + "\n", true);
    EXPECT_EQ(platform::utf8_to_cp932(s.destinations[0].name).size(), 62u);
    phone::Settings wide;
    wide.destinations[0].name = std::string(70, 'a');
    ASSERT_TRUE(phone::write_settings(path, wide));
    phone::Settings back;
    ASSERT_TRUE(phone::read_settings(path, back));
    EXPECT_EQ(back.destinations[0].name, std::string(63, 'a'));
}

TEST_F(SettingsFile, ShortFilterLinesGiveZeros) {
    phone::Settings s = read_with(path, "[IPDENY]", "1 192 168\n", true);
    EXPECT_EQ(s.deny[0].used, 1);
    EXPECT_EQ(s.deny[0].address[0], 192);
    EXPECT_EQ(s.deny[0].address[1], 168);
    EXPECT_EQ(s.deny[0].address[2], 0);
    EXPECT_EQ(s.deny[0].enabled, 0);
    EXPECT_EQ(s.deny[1].used, 0);
}

TEST(TextEncoding, Cp932BothWaysAndBadBytes) {
    EXPECT_EQ(platform::cp932_to_utf8(default_name_cp932), "ZELKO電話接続試験");
    EXPECT_EQ(platform::utf8_to_cp932("ZELKO電話接続試験"), default_name_cp932);
    EXPECT_EQ(platform::cp932_to_utf8("\xb1\xb2"), "ｱｲ");
    // A lead byte with nothing after it, and a pair CP932 does not define.
    EXPECT_EQ(platform::cp932_to_utf8("a\x83"), "a\xEF\xBF\xBD");
    EXPECT_EQ(platform::cp932_to_utf8("\x85\x40x"), "\xEF\xBF\xBDx");
}

// A lead byte followed by a byte that cannot end its pair (below 0x40, 0x7F,
// above 0xFC) is bad alone: the byte after it stays, a blank or a line end
// included.
TEST(TextEncoding, BadLeadByteKeepsTheByteAfterIt) {
    const struct {
        std::string cp932, utf8;
    } cases[] = {
        {"\x81 a", "\xEF\xBF\xBD a"},
        {"\x83\r\n", "\xEF\xBF\xBD\r\n"},
        {std::string("\x9F\0b", 3), std::string("\xEF\xBF\xBD\0b", 5)},
        {"\xE0\x7F", "\xEF\xBF\xBD\x7F"},
        {"\xFC\xFDx", "\xEF\xBF\xBD\xEF\xBF\xBDx"},
        // A lead byte after a bad one still leads its own pair.
        {"\x83 \x83\x65", "\xEF\xBF\xBD \xE3\x83\x86"},
        // A trail byte in range keeps the pair whole, defined or not.
        {"\x81\x40", "\xE3\x80\x80"},
        {"\x85\x40x", "\xEF\xBF\xBDx"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(platform::cp932_to_utf8(c.cp932), c.utf8) << c.utf8;
    EXPECT_EQ(platform::utf8_to_cp932("\xFF\xFE"
                                      "b"),
              "??b");
    EXPECT_EQ(platform::utf8_to_cp932("テスト", 5), "\x83\x65\x83\x58");
}

} // namespace

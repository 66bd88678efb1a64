// Chat and mail frames: the mail text, CP932 bodies and the 9500-byte cut.
#include "phone/core/text_frames.h"

#include <gtest/gtest.h>

namespace {

// Turns a frame into a string so that gtest compares it whole, length included, and prints it when
// it differs.
std::string bytes(const std::vector<std::uint8_t>& b) {
    return std::string(b.begin(), b.end());
}

TEST(TextFrames, MailTextHasBannersAndABlankFilledDate) {
    // Month, day, hour, minute and second all have one digit here, so the expected text shows each
    // padded with a blank, not a zero.
    platform::LocalTime t{2026, 8, 5, 9, 7, 3, 0};
    const std::string stars = std::string(42, '*') + "\r\n";
    EXPECT_EQ(phone::mail_text("山田", "こんにちは\r\n二行目", t),
              stars + "送信者 [山田]　Date [2026/ 8/ 5  9: 7: 3]\r\n" + stars +
                  "こんにちは\r\n二行目\r\n");
}

TEST(TextFrames, ChatFrameCarriesCp932) {
    // "テスト" in CP932.
    EXPECT_EQ(bytes(phone::text_frame("OGG ", "テスト")), "OGG 0014\x83\x65\x83\x58\x83\x67");
    // The four digits count the whole frame, tag and digits included: an empty body gives 8, the
    // six bytes above gave 14.
    EXPECT_EQ(bytes(phone::text_frame("MAIL", "")), "MAIL0008");
    std::vector<std::uint8_t> f = phone::text_frame("OGG ", "テスト");
    EXPECT_EQ(phone::frame_text(f.data(), static_cast<int>(f.size())), "テスト");
}

struct CutCase {
    std::string text;
    std::size_t body;
};

TEST(TextFrames, LongTextsAreCutAt9500BytesOnACharacterBoundary) {
    // Each case sits at or next to the limit: 9498 + 2 bytes just fits, 9499 + 2 would be 9501, so
    // the whole character goes and 9499 remain.
    const CutCase cases[] = {
        {std::string(9600, 'a'), 9500},
        {std::string(9499, 'a') + "テ", 9499}, // the double-byte character would straddle 9500
        {std::string(9498, 'a') + "テ", 9500},
        {std::string(9500, 'a'), 9500},
    };
    for (const CutCase& c : cases) {
        std::vector<std::uint8_t> f = phone::text_frame("MAIL", c.text);
        ASSERT_EQ(f.size(), c.body + 8) << c.text.size();
        char length[8];
        std::snprintf(length, sizeof length, "%04zu", c.body + 8);
        EXPECT_EQ(std::string(f.begin() + 4, f.begin() + 8), length);
        // These bytes are U+FFFD in UTF-8, which a lone lead byte at the cut would decode to.
        EXPECT_EQ(phone::frame_text(f.data(), static_cast<int>(f.size())).find("\xEF\xBF\xBD"),
                  std::string::npos); // nothing half a character
    }
}

TEST(TextFrames, BadBytesFromThePeerBecomeReplacementCharacters) {
    // 0x83 is a CP932 lead byte and 0xFF can't follow one. The length is 8 + 3 = 11.
    const std::string frame = std::string("OGG 0011") + "a\x83" + "\xFF";
    std::string text = phone::frame_text(reinterpret_cast<const std::uint8_t*>(frame.data()),
                                         static_cast<int>(frame.size()));
    EXPECT_EQ(text.substr(0, 1), "a");
    EXPECT_NE(text.find("\xEF\xBF\xBD"), std::string::npos);
    EXPECT_EQ(phone::frame_text(reinterpret_cast<const std::uint8_t*>("OGG 0008"), 8), "");
}

} // namespace

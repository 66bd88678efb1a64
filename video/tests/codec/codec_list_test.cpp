// The codec list of the send-compression dialog.
#include "video/dravik.h"
#include "video/tests/codec/test_pictures.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

using namespace codec_test;

// The list as GetCompDrvName reports it, one callback per codec. Each entry is copied into a
// string, and the order is kept.
std::vector<std::string> listed_codecs() {
    std::vector<std::string> entries;
    Dravik_Codec_List list{&entries, [](void* context, const char* entry) {
                               static_cast<std::vector<std::string>*>(context)->push_back(entry);
                           }};
    EXPECT_EQ(GetCompDrvName(&list), 0);
    return entries;
}

// Needs at least four characters; the first test checks that entries are longer than five.
std::uint32_t fourcc_of(const std::string& entry) {
    return VIDEO_FOURCC(entry[0], entry[1], entry[2], entry[3]);
}

TEST(CodecList, NamesVideoOneAndOtherCodecsByFourCCAndBlank) {
    std::vector<std::string> entries = listed_codecs();
    ASSERT_GT(entries.size(), 3u);
    bool video_one = false;
    std::set<std::string> fourccs;
    for (const std::string& e : entries) {
        SCOPED_TRACE(e);
        ASSERT_GT(e.size(), 5u);
        EXPECT_EQ(e[4], ' ');
        EXPECT_NE(e[5], ' ');
        // insert reports false for a code already in the set, so two entries with the same four
        // characters fail even when their names differ.
        EXPECT_TRUE(fourccs.insert(e.substr(0, 4)).second) << "listed twice";
        video_one = video_one || e == "MSVC Microsoft Video-1";
    }
    EXPECT_TRUE(video_one);
    EXPECT_TRUE(fourccs.count("MJPG"));
}

// What the list offers must be what the check accepts for the picture the
// list was made with, and what opens and compresses it.
TEST(CodecList, EveryListedCodecCompressesTheTestFormat) {
    Video_Bitmap_Header input = rgb_header(320, 240);
    RgbPicture picture = paint_scene(320, 240);
    // As large as the uncompressed picture, so that room is no reason for a codec to fail.
    Bytes output(picture.bits.size());
    for (const std::string& e : listed_codecs()) {
        SCOPED_TRACE(e);
        std::uint32_t fourcc = fourcc_of(e);
        EXPECT_EQ(EncCompCheck(&input, fourcc), 0);
        ASSERT_EQ(EncCompOpen(&input, fourcc), 0);
        Video_Bitmap_Header header{};
        int size = EncComp(&input, picture.bits.data(), &header, output.data(),
                           static_cast<std::uint32_t>(output.size()));
        // 0 is a failed compression and 1 means no encoder is open, so only larger values are
        // sizes.
        EXPECT_GT(size, 1);
        EXPECT_EQ(header.compression, fourcc);
        // An open encoder refuses another open, so each codec is closed before the next one's
        // turn.
        EXPECT_EQ(EncCompClose(), 0);
    }
}

TEST(CodecList, WithoutACallbackNothingIsCalled) {
    EXPECT_EQ(GetCompDrvName(nullptr), 0);
    // A list without a function counts as no list: the result is still 0.
    Dravik_Codec_List no_add{nullptr, nullptr};
    EXPECT_EQ(GetCompDrvName(&no_add), 0);
}

} // namespace

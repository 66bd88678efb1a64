// TEMPORARY, until the codec wrapper (target zelko_codec) is in the tree:
// the process's decoder reports "no decoder" for every codec picture, so
// each one sets the display error and nothing is drawn. Uncompressed and
// JPEG pictures do not need it. This file goes, and dravik_decoder.cpp
// takes its place, once zelko_codec exists (video/display/CMakeLists.txt
// chooses between them).
#include "video/display/picture_decoder.h"

namespace video {

namespace {

class MissingDecoder final : public PictureDecoder {
  public:
    static constexpr int no_such_codec = 1; // DRAVIK's result for a FourCC it lacks

    int open(const Video_Bitmap_Header&) override { return no_such_codec; }
    int decode(const Video_Bitmap_Header&, const std::uint8_t*, std::uint32_t, Video_Bitmap_Header*,
               std::uint8_t*, std::uint32_t) override {
        return 0;
    }
    void close() override {}
};

} // namespace

PictureDecoder& default_picture_decoder() {
    static MissingDecoder decoder;
    return decoder;
}

} // namespace video

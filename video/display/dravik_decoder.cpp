// Codec pictures through the codec wrapper's decoder, DecCompOpen, DecComp
// and DecCompClose.
#include "video/display/picture_decoder.h"
#include "video/dravik.h"

namespace video {

namespace {

// Holds no state of its own: the open decoder lives in the wrapper, one per process, so two
// instances would share it.
class DravikDecoder final : public PictureDecoder {
  public:
    int open(const Video_Bitmap_Header& compressed) override {
        return DecCompOpen(&compressed, compressed.compression);
    }
    int decode(const Video_Bitmap_Header& compressed, const std::uint8_t* data, std::uint32_t size,
               Video_Bitmap_Header* decoded, std::uint8_t* out, std::uint32_t capacity) override {
        return DecComp(&compressed, data, size, decoded, out, capacity);
    }
    void close() override { DecCompClose(); }
};

} // namespace

PictureDecoder& default_picture_decoder() {
    // Built on the first call; later calls return the same object, so whoever uses it shares the
    // one open format.
    static DravikDecoder decoder;
    return decoder;
}

} // namespace video

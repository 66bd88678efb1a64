// The display session with a codec decoder and a clock of the test's own:
// which message is drawn, what is drawn, codec pictures, the statistics.
#include "video/display/display_session.h"

#include "video/tests/display/display_recorders.h"

#include <atomic>
#include <gtest/gtest.h>
#include <thread>

using namespace video_test;
using video::DisplaySession;

namespace {

constexpr std::uint32_t raw_fourcc = VIDEO_FOURCC('R', 'A', 'W', 'B');

// "Decodes" pictures whose data are their own B, G, R rows, bottom-up and
// packed; counts what the session asks of it.
class FakeDecoder : public video::PictureDecoder {
  public:
    std::atomic<int> opens{0}, closes{0}, decodes{0};
    std::atomic<int> open_result{0};
    std::atomic<bool> fail_decode{false};
    std::atomic<std::int32_t> lie_height_by{0}; // the decoded header's height + this

    int open(const Video_Bitmap_Header& compressed) override {
        ++opens;
        return compressed.compression == raw_fourcc ? open_result.load() : 1;
    }
    int decode(const Video_Bitmap_Header& compressed, const std::uint8_t* data, std::uint32_t size,
               Video_Bitmap_Header* decoded, std::uint8_t* out, std::uint32_t capacity) override {
        ++decodes;
        const std::uint32_t needed = std::uint32_t(compressed.width) * 3 * compressed.height;
        if (fail_decode || size < needed || capacity < needed) return 0;
        std::memcpy(out, data, needed);
        *decoded = {40,
                    compressed.width,
                    compressed.height + lie_height_by.load(),
                    1,
                    24,
                    0,
                    needed,
                    0,
                    0,
                    0,
                    0};
        return static_cast<int>(needed);
    }
    void close() override { ++closes; }
};

// Each call is 7 ms after the one before: every conversion takes 7 ms.
std::atomic<std::int64_t> g_fake_now{0};
std::int64_t fake_clock() {
    return g_fake_now.fetch_add(7);
}

// Packed bottom-up B, G, R rows of a picture, as the fake decoder takes them.
Bytes raw_rows(const Rgb& p) {
    Bytes b;
    for (int y = p.height - 1; y >= 0; --y)
        for (int x = 0; x < p.width; ++x)
            b.insert(b.end(), {p.at(x, y)[2], p.at(x, y)[1], p.at(x, y)[0]});
    return b;
}

struct Session : ::testing::Test {
    FakeDecoder decoder;
    DisplaySession session{decoder, fake_clock};
    RecordingSurface surface;
    RecordingLabel label;

    void SetUp() override {
        VideoDsp_Params params{nullptr, &surface.surface, &label.label};
        ASSERT_EQ(session.thread_start(&params), 1);
    }
    void TearDown() override {
        surface.open();
        session.thread_end();
    }
    // Writes a message and waits until the worker has dealt with it.
    void show(const Bytes& message) {
        const auto before = session.handled_total();
        ASSERT_EQ(session.write(static_cast<std::uint32_t>(message.size()), message.data()), 1);
        wait_handled(before + 1);
    }
    void wait_handled(std::uint64_t total) {
        for (int i = 0; i < 5000 && session.handled_total() < total; ++i)
            std::this_thread::sleep_for(1ms);
        ASSERT_GE(session.handled_total(), total);
    }
};

TEST_F(Session, OnlyTheNewestWaitingMessageIsDrawnAndCounted) {
    const Rgb first = test_picture(8, 6), second = test_picture(10, 6), third = test_picture(12, 6);
    surface.close();
    const Bytes first_message = bitmap_file(first, 24);
    ASSERT_EQ(session.write(static_cast<std::uint32_t>(first_message.size()), first_message.data()),
              1);
    ASSERT_EQ(surface.wait_for(1).size(), 1u); // the worker is held inside the draw
    for (const Rgb* p : {&second, &third}) {
        Bytes m = bitmap_file(*p, 24);
        ASSERT_EQ(session.write(static_cast<std::uint32_t>(m.size()), m.data()), 1);
    }
    surface.open();
    auto drawn = surface.wait_for(2);
    ASSERT_EQ(drawn.size(), 2u);
    EXPECT_EQ(drawn[0].rgb, first.pixels);
    EXPECT_EQ(drawn[1].width, 12);
    EXPECT_EQ(drawn[1].rgb, third.pixels);
    wait_handled(2);
    EXPECT_EQ(session.handled_total(), 2u); // the second message was never decoded
    EXPECT_EQ(surface.drawn().size(), 2u);
    EXPECT_EQ(session.take_error(), 0);
}

TEST_F(Session, CodecPicturesAreDecodedAndDrawnTopDown) {
    const Rgb p = test_picture(16, 12);
    show(codec_message(raw_fourcc, 16, 12, raw_rows(p)));
    auto drawn = surface.wait_for(1);
    ASSERT_EQ(drawn.size(), 1u);
    EXPECT_EQ(drawn[0].width, 16);
    EXPECT_EQ(drawn[0].height, 12);
    EXPECT_EQ(drawn[0].rgb, p.pixels);
    EXPECT_EQ(session.take_error(), 0);
}

TEST_F(Session, TheDecoderIsOpenedOncePerFormat) {
    const Rgb small = test_picture(8, 8), wide = test_picture(16, 8);
    for (int i = 0; i < 3; ++i)
        show(codec_message(raw_fourcc, 8, 8, raw_rows(small)));
    EXPECT_EQ(decoder.opens, 1);
    EXPECT_EQ(decoder.decodes, 3);
    EXPECT_EQ(decoder.closes, 0);
    show(codec_message(raw_fourcc, 16, 8, raw_rows(wide))); // another size
    EXPECT_EQ(decoder.opens, 2);
    EXPECT_EQ(decoder.closes, 1);
    show(codec_message(raw_fourcc, 16, 8, raw_rows(wide)));
    EXPECT_EQ(decoder.opens, 2);
    EXPECT_EQ(surface.wait_for(5).size(), 5u);
    // Uncompressed pictures between them do not touch the decoder.
    show(bitmap_file(small, 24));
    show(codec_message(raw_fourcc, 16, 8, raw_rows(wide)));
    EXPECT_EQ(decoder.opens, 2);
    session.thread_end();
    EXPECT_EQ(decoder.closes, 2); // the session's end closes the one still open
}

struct CodecFailure {
    const char* name;
    void (*arrange)(FakeDecoder&);
    std::uint32_t fourcc;
};

const CodecFailure codec_failures[] = {
    {"no_decoder_for_the_fourcc", [](FakeDecoder&) {}, VIDEO_FOURCC('N', 'O', 'N', 'E')},
    {"codec_refused_to_open", [](FakeDecoder& d) { d.open_result = 2; }, raw_fourcc},
    {"decode_failed", [](FakeDecoder& d) { d.fail_decode = true; }, raw_fourcc},
    {"decoded_header_larger_than_written", [](FakeDecoder& d) { d.lie_height_by = 1; }, raw_fourcc},
    {"decoded_header_height_zero", [](FakeDecoder& d) { d.lie_height_by = -8; }, raw_fourcc},
};

void PrintTo(const CodecFailure& c, std::ostream* os) {
    *os << c.name;
}

struct SessionCodecFailure : Session, ::testing::WithParamInterface<CodecFailure> {};

TEST_P(SessionCodecFailure, SetsTheErrorAndDrawsNothing) {
    GetParam().arrange(decoder);
    show(codec_message(GetParam().fourcc, 8, 8, raw_rows(test_picture(8, 8))));
    EXPECT_TRUE(surface.drawn().empty());
    EXPECT_EQ(session.take_error(), 1);
    EXPECT_EQ(session.take_error(), 0);
    // The next good picture is drawn again.
    decoder.open_result = 0;
    decoder.fail_decode = false;
    decoder.lie_height_by = 0;
    show(codec_message(raw_fourcc, 8, 8, raw_rows(test_picture(8, 8))));
    EXPECT_EQ(surface.wait_for(1).size(), 1u);
    EXPECT_EQ(session.take_error(), 0);
}

INSTANTIATE_TEST_SUITE_P(Codec, SessionCodecFailure, ::testing::ValuesIn(codec_failures),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Session, DivxAndXvidAreNeverDecoded) {
    for (std::uint32_t fourcc :
         {VIDEO_FOURCC('D', 'I', 'V', 'X'), VIDEO_FOURCC('X', 'V', 'I', 'D')}) {
        show(codec_message(fourcc, 8, 8, raw_rows(test_picture(8, 8))));
        EXPECT_EQ(session.take_error(), 1);
        EXPECT_EQ(session.take_error(), 0);
    }
    EXPECT_EQ(decoder.opens, 0);
    EXPECT_TRUE(surface.drawn().empty());
}

TEST_F(Session, ASurfaceThatRefusesSetsTheError) {
    surface.refuse(true);
    show(bitmap_file(test_picture(4, 4), 24));
    EXPECT_EQ(surface.wait_for(1).size(), 1u);
    EXPECT_EQ(session.take_error(), 1);
}

TEST(SessionWithoutWindows, CountsButDrawsNothingAndNoError) {
    FakeDecoder decoder;
    DisplaySession session{decoder, fake_clock};
    VideoDsp_Params params{nullptr, nullptr, nullptr};
    ASSERT_EQ(session.thread_start(&params), 1);
    Bytes m = bitmap_file(test_picture(4, 4), 24);
    ASSERT_EQ(session.write(static_cast<std::uint32_t>(m.size()), m.data()), 1);
    for (int i = 0; i < 5000 && session.handled_total() < 1; ++i)
        std::this_thread::sleep_for(1ms);
    EXPECT_EQ(session.handled_total(), 1u);
    EXPECT_EQ(session.thread_end(), 1);
    EXPECT_EQ(session.take_error(), 0);
}

// The label's text, byte for byte.
TEST(DisplayStatisticsText, IsTheFormatFilledIn) {
    struct Case {
        unsigned long count, milliseconds;
        int bytes;
        const char* text;
    };
    const Case cases[] = {
        {1, 0, 1200, "ﾌﾚｰﾑ　1 件\n解凍 0 Msec \nｻｲｽﾞ 1200 Byte"},
        {15, 42, 49999, "ﾌﾚｰﾑ　15 件\n解凍 42 Msec \nｻｲｽﾞ 49999 Byte"},
        {4294967295ul, 1000, 1845146, "ﾌﾚｰﾑ　4294967295 件\n解凍 1000 Msec \nｻｲｽﾞ 1845146 Byte"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(video::display_statistics_text(c.count, c.milliseconds, c.bytes), c.text);
}

// Once a second the label gets the pictures of that second: count, 7 ms a
// conversion by the test's clock, bytes per picture (L - 54 for codec
// pictures, Jpg_Bmp's result for JPEG images). A second without pictures
// leaves the label alone.
TEST_F(Session, StatisticsArePublishedOnceASecond) {
    // The texts come at the ticks of the statistics thread: the first one
    // tells where a second begins.
    show(bitmap_file(test_picture(4, 4), 24));
    ASSERT_EQ(label.wait_for(1, 2500ms).size(), 1u);
    show(bitmap_file(test_picture(20, 20), 24)); // 1254 bytes: 1200
    show(bitmap_file(test_picture(5, 125), 24)); // 2054 bytes: 2000
    show(jpeg_message(test_picture(16, 16)));    // 16 x 16 x 3 = 768
    auto texts = label.wait_for(2, 2500ms);
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[1], "ﾌﾚｰﾑ　3 件\n解凍 7 Msec \nｻｲｽﾞ 1322 Byte");
    std::this_thread::sleep_for(1200ms);
    EXPECT_EQ(label.texts().size(), 2u);
}

} // namespace

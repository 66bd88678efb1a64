// Cost of one picture through the codec wrapper: compressing a camera-like
// scene and decompressing it again, per codec and picture size, with the
// compressed size as a counter. Not a pass/fail test: it prints figures.
//
//   codec_bench [--benchmark_filter=...]
#include "video/dravik.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// Times EncComp and DecComp on synthetic 24-bit pictures, one compress and one decompress
// benchmark for each codec and picture size, all registered by main before Google Benchmark runs
// them. The pictures are drawn and the codec is opened before the timed loop, so only the codec
// call and a little bookkeeping are measured. The codec functions take no handle, so the open
// codec is state that the benchmarks share: each one closes what it opened before the next opens
// its own.
constexpr const char* codecs[] = {"MSVC", "FMP4", "MJPG"};

Video_Bitmap_Header rgb_header(int width, int height) {
    Video_Bitmap_Header h{};
    h.size = 40;
    h.width = width;
    h.height = height;
    h.planes = 1;
    h.bit_count = 24;
    return h;
}

// A gradient with a disc and a bar, BGR rows bottom-up; `phase` moves the
// disc so that successive pictures differ as a camera's do.
Bytes scene(int width, int height, int phase) {
    // Rows are padded up to a multiple of 4 bytes: a width of 322 needs 966 bytes and gets 968.
    // The registered widths need no padding (320 gives 960).
    std::size_t row = (static_cast<std::size_t>(width) * 3 + 3) & ~std::size_t(3);
    Bytes bits(row * height);
    // At 320x240 the disc has radius 48 and its centre at row 120, starting from column 106; phase
    // moves it by 0 to 39 columns and then wraps.
    int r = height / 5, cx = width / 3 + phase % 40, cy = height / 2;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            std::uint8_t* p = bits.data() + row * y + 3 * x;
            bool disc = (x - cx) * (x - cx) + (y - cy) * (y - cy) < r * r;
            bool bar = x > width * 2 / 3 && x < width * 5 / 6 && y > height / 5 && y < height / 2;
            // The disc hides the bar, and the bar hides the gradient. Multiplying before dividing
            // keeps the integer ramp smooth, here from 40 to 209, so the cast loses nothing.
            p[0] = disc ? 70 : bar ? 230 : static_cast<std::uint8_t>(40 + 170 * x / width);
            p[1] = disc ? 110 : bar ? 220 : static_cast<std::uint8_t>(60 + 150 * y / height);
            p[2] = disc ? 210 : bar ? 40 : static_cast<std::uint8_t>(90 + 50 * (x + y) / width);
        }
    return bits;
}

std::uint32_t fourcc(const char* name) {
    return VIDEO_FOURCC(name[0], name[1], name[2], name[3]);
}

void compress(benchmark::State& state, const char* codec, int width, int height) {
    Video_Bitmap_Header input = rgb_header(width, height);
    std::vector<Bytes> pictures;
    // Phases 0 to 35 in steps of 5 stay below the wrap at 40, so the eight pictures all differ.
    for (int i = 0; i < 8; ++i)
        pictures.push_back(scene(width, height, i * 5));
    if (EncCompOpen(&input, fourcc(codec)) != 0) {
        state.SkipWithError("the codec does not open");
        return;
    }
    Bytes output(4 * 1024 * 1024);
    Video_Bitmap_Header header{};
    std::size_t bytes = 0, count = 0;
    for (auto _ : state) {
        // The index cycles through the eight pictures however many iterations the library chooses.
        int size = EncComp(&input, pictures[count % pictures.size()].data(), &header, output.data(),
                           static_cast<std::uint32_t>(output.size()));
        // Leaving by break, not return, still reaches EncCompClose below.
        if (size <= 1) {
            state.SkipWithError("a picture failed");
            break;
        }
        bytes += static_cast<std::size_t>(size);
        ++count;
    }
    EncCompClose();
    // count is 0 when the very first picture fails, which would otherwise divide by zero.
    state.counters["bytes_per_picture"] = count ? double(bytes) / double(count) : 0;
    state.SetItemsProcessed(static_cast<std::int64_t>(count));
}

void decompress(benchmark::State& state, const char* codec, int width, int height) {
    Video_Bitmap_Header input = rgb_header(width, height);
    Bytes picture = scene(width, height, 0);
    Bytes compressed(4 * 1024 * 1024);
    Video_Bitmap_Header header{};
    int size = -1;
    // One picture is compressed outside the timing. If the open fails, size keeps its -1 and the
    // check below covers both failures. EncComp also gets the header that DecCompOpen then reads.
    if (EncCompOpen(&input, fourcc(codec)) == 0) {
        size = EncComp(&input, picture.data(), &header, compressed.data(),
                       static_cast<std::uint32_t>(compressed.size()));
        EncCompClose();
    }
    if (size <= 1 || DecCompOpen(&header, 0) != 0) {
        state.SkipWithError("no picture to decode");
        return;
    }
    Bytes output(static_cast<std::size_t>(width) * height * 3);
    Video_Bitmap_Header out{};
    for (auto _ : state) {
        int got = DecComp(&header, compressed.data(), static_cast<std::uint32_t>(size), &out,
                          output.data(), static_cast<std::uint32_t>(output.size()));
        // Success means exactly one unpadded picture, 230400 bytes at 320x240; this holds for
        // widths that are multiples of 4.
        if (got != width * height * 3) {
            state.SkipWithError("a picture failed");
            break;
        }
        benchmark::DoNotOptimize(output.data());
    }
    DecCompClose();
    state.counters["bytes_per_picture"] = size;
    state.SetItemsProcessed(state.iterations());
}

void register_all() {
    for (const char* codec : codecs)
        for (auto [w, h] : {std::pair{320, 240}, std::pair{640, 480}}) {
            std::string size = std::to_string(w) + "x" + std::to_string(h);
            benchmark::RegisterBenchmark(("compress/" + std::string(codec) + "/" + size).c_str(),
                                         compress, codec, w, h)
                ->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark(("decompress/" + std::string(codec) + "/" + size).c_str(),
                                         decompress, codec, w, h)
                ->Unit(benchmark::kMillisecond);
        }
}

} // namespace

int main(int argc, char** argv) {
    register_all();
    benchmark::Initialize(&argc, argv);
    // Initialize removes the flags it knows from argv, so whatever is left is a mistyped or
    // foreign argument.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

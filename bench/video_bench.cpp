// Cost of one picture through the video engine, beside the ffmpeg tool doing
// the same work: compressing a camera-like moving scene and decompressing it
// again, in codec mode (through libdravik) and in JPEG mode (Bmp_Jpg at the
// phone's setting, Jpg_Bmp), for each picture size. Prints pictures per
// second, CPU time per picture and compressed bytes per picture. Not a
// pass/fail test: it prints figures.
//
//   video_bench [--pictures N]
#include "bench/measure.h"
#include "video/dravik.h"
#include "video/jpeg/bitmap_file.h"
#include "video/jpeg/jpeg_convert.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

using bench::run_tool;
using bench::thread_cpu_ms;
using bench::wall_ms;

using Bytes = std::vector<std::uint8_t>;

enum class Mode { codec, jpeg };

// One row of the table: what the engine does, and the ffmpeg options that
// make its encoder do the same: every picture a key picture, the wrapper's
// fixed quantiser 4 and the pixel formats it picks; for JPEG, 4:2:0 and
// -q:v 20, since ffmpeg scales its tables by q/8 and TurboJPEG's quality 20
// scales the standard ones by 2.5.
struct Case {
    const char* name;
    Mode mode;
    const char* fourcc; // codec mode only
    const char* ffmpeg_options;
};

constexpr Case cases[] = {
    {"MSVC", Mode::codec, "MSVC", "-c:v msvideo1 -pix_fmt rgb555le -g 1 -keyint_min 0 -q:v 4"},
    {"FMP4", Mode::codec, "FMP4", "-c:v mpeg4 -pix_fmt yuv420p -g 1 -keyint_min 0 -q:v 4"},
    {"JPEG 20", Mode::jpeg, nullptr, "-c:v mjpeg -pix_fmt yuvj420p -q:v 20"},
};

struct Size {
    int width, height;
};
constexpr Size sizes[] = {{320, 240}, {640, 480}};

constexpr int jpeg_setting = 20; // the JPEG mode of the video phone
// ffmpeg runs once through all pictures and once with this many; the
// difference is the pictures' cost without the tool's start-up.
constexpr int ffmpeg_base_pictures = 5;
constexpr int ffmpeg_runs = 3;
constexpr double ffmpeg_long_run_ms = 1000;

std::size_t bgr_row_bytes(int width) {
    return (static_cast<std::size_t>(width) * 3 + 3) & ~std::size_t{3};
}

// A gradient with a disc and a bar, BGR rows bottom-up as the camera gives
// them; the disc moves with `phase` so that successive pictures differ.
Bytes scene(Size s, int phase) {
    std::size_t row = bgr_row_bytes(s.width);
    Bytes bits(row * s.height);
    int r = s.height / 5, cx = s.width / 4 + (2 * phase) % (s.width / 2);
    int cy = s.height / 2 + (phase % 30) - 15;
    for (int y = 0; y < s.height; ++y)
        for (int x = 0; x < s.width; ++x) {
            std::uint8_t* p = bits.data() + row * y + 3 * x;
            bool disc = (x - cx) * (x - cx) + (y - cy) * (y - cy) < r * r;
            bool bar =
                x > s.width * 2 / 3 && x < s.width * 5 / 6 && y > s.height / 5 && y < s.height / 2;
            p[0] = disc ? 70 : bar ? 230 : static_cast<std::uint8_t>(40 + 170 * x / s.width);
            p[1] = disc ? 110 : bar ? 220 : static_cast<std::uint8_t>(60 + 150 * y / s.height);
            p[2] = disc ? 210 : bar ? 40 : static_cast<std::uint8_t>(90 + 50 * (x + y) / s.width);
        }
    return bits;
}

// The scene as Bmp_Jpg takes it: a bitmap file image.
Bytes bitmap_file(Size s, const Bytes& bits) {
    Bytes file(video::headers_size + bits.size());
    video::write_rgb24_headers(file.data(), s.width, s.height,
                               static_cast<std::uint32_t>(bits.size()));
    std::copy(bits.begin(), bits.end(), file.begin() + video::headers_size);
    return file;
}

struct Figures {
    double pictures_per_second = 0, cpu_ms = 0, bytes = 0;
};

// Converts n pictures, timing only the conversions: `input(i)` gives the
// i-th picture, `convert(in, out)` writes into `out` and returns the bytes
// written, 0 on failure. The bytes counted are the compressed ones, the
// smaller side. With `keep`, every result is kept.
template <class Input, class Convert>
std::optional<Figures> measure(int n, std::size_t out_capacity, Input input, Convert convert,
                               std::vector<Bytes>* keep) {
    Bytes out(out_capacity);
    double wall = 0, cpu = 0, bytes = 0;
    for (int i = 0; i < n; ++i) {
        const Bytes& in = input(i);
        double w = wall_ms(), c = thread_cpu_ms();
        std::size_t size = convert(in, out);
        cpu += thread_cpu_ms() - c;
        wall += wall_ms() - w;
        if (size == 0) return std::nullopt;
        bytes += static_cast<double>(std::min(size, in.size()));
        if (keep) keep->emplace_back(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(size));
    }
    return Figures{n / (wall / 1e3), cpu / n, bytes / n};
}

struct EngineFigures {
    Figures compress, decompress;
};

std::uint32_t fourcc(const char* name) {
    return VIDEO_FOURCC(name[0], name[1], name[2], name[3]);
}

Video_Bitmap_Header rgb_header(Size s) {
    Video_Bitmap_Header h{};
    h.size = 40;
    h.width = s.width;
    h.height = s.height;
    h.planes = 1;
    h.bit_count = 24;
    h.size_image = static_cast<std::uint32_t>(bgr_row_bytes(s.width) * s.height);
    return h;
}

// The wrapper's results of 0 and 1 are failures, larger ones byte counts.
std::size_t wrapper_bytes(int result) {
    return result > 1 ? static_cast<std::size_t>(result) : 0;
}

std::optional<EngineFigures> run_codec(const Case& c, Size s, int n) {
    const Video_Bitmap_Header input = rgb_header(s);
    const std::size_t capacity = input.size_image * 2 + 4096;
    if (EncCompOpen(&input, fourcc(c.fourcc)) != 0) return std::nullopt;
    Bytes picture;
    Video_Bitmap_Header header{};
    std::vector<Bytes> packets;
    auto compressed = measure(
        n, capacity, [&](int i) -> const Bytes& { return picture = scene(s, i); },
        [&](const Bytes& in, Bytes& out) {
            return wrapper_bytes(EncComp(&input, in.data(), &header, out.data(),
                                         static_cast<std::uint32_t>(out.size())));
        },
        &packets);
    EncCompClose();
    if (!compressed || DecCompOpen(&header, 0) != 0) return std::nullopt;
    Video_Bitmap_Header decoded{};
    auto decompressed = measure(
        n, capacity, [&](int i) -> const Bytes& { return packets[i]; },
        [&](const Bytes& in, Bytes& out) {
            // Each picture travels with its own header, which gives its size.
            header.size_image = static_cast<std::uint32_t>(in.size());
            return wrapper_bytes(DecComp(&header, in.data(), header.size_image, &decoded,
                                         out.data(), static_cast<std::uint32_t>(out.size())));
        },
        nullptr);
    DecCompClose();
    if (!decompressed) return std::nullopt;
    return EngineFigures{*compressed, *decompressed};
}

std::optional<EngineFigures> run_jpeg(Size s, int n) {
    const std::size_t capacity = video::headers_size + bgr_row_bytes(s.width) * s.height * 2;
    Bytes picture;
    std::vector<Bytes> images;
    auto compressed = measure(
        n, capacity, [&](int i) -> const Bytes& { return picture = bitmap_file(s, scene(s, i)); },
        [](const Bytes& in, Bytes& out) {
            return static_cast<std::size_t>(
                video::Bmp_Jpg(jpeg_setting, in.data(), static_cast<std::uint32_t>(in.size()),
                               out.data(), static_cast<std::uint32_t>(out.size())));
        },
        &images);
    if (!compressed) return std::nullopt;
    auto decompressed = measure(
        n, capacity, [&](int i) -> const Bytes& { return images[i]; },
        [](const Bytes& in, Bytes& out) {
            int got = video::Jpg_Bmp(in.data(), static_cast<std::uint32_t>(in.size()), out.data(),
                                     static_cast<std::uint32_t>(out.size()));
            return static_cast<std::size_t>(std::max(got, 0));
        },
        nullptr);
    if (!decompressed) return std::nullopt;
    return EngineFigures{*compressed, *decompressed};
}

std::optional<EngineFigures> run_engine(const Case& c, Size s, int n) {
    return c.mode == Mode::codec ? run_codec(c, s, n) : run_jpeg(s, n);
}

// The median CPU time of ffmpeg_runs runs, or a negative value when one
// fails. Not the fastest: now and then a run comes out far cheaper.
double median_run(const std::vector<std::string>& args) {
    std::vector<double> ms;
    for (int i = 0; i < ffmpeg_runs; ++i) {
        ms.push_back(run_tool(args));
        if (ms.back() < 0) return -1;
    }
    std::sort(ms.begin(), ms.end());
    return ms[ms.size() / 2];
}

// ffmpeg's CPU time per picture: a run of `pictures` less a run of
// ffmpeg_base_pictures, which leaves its start-up out.
std::optional<double> per_picture(const std::vector<std::string>& long_run, int pictures,
                                  const std::vector<std::string>& short_run) {
    double all = median_run(long_run), few = median_run(short_run);
    if (all < 0 || few < 0) return std::nullopt;
    return (all - few) / (pictures - ffmpeg_base_pictures);
}

// How many times ffmpeg's long run goes through its pictures: enough for
// about ffmpeg_long_run_ms at the engine's pace, so that the start-up's
// spread of tens of milliseconds does not swamp the pictures.
int repeats_for(double engine_ms_per_picture, int pictures) {
    double repeats = ffmpeg_long_run_ms / (std::max(engine_ms_per_picture, 1e-3) * pictures);
    return std::clamp(static_cast<int>(std::lround(repeats)), 1, 25);
}

// Appends the blank-separated words of `text` to `args`.
void add_words(std::vector<std::string>& args, const std::string& text) {
    std::istringstream in(text);
    for (std::string w; in >> w;)
        args.push_back(w);
}

// One thread for ffmpeg's decoder, encoder and filters, its scaler bilinear
// as the engine's.
constexpr const char* ffmpeg_common =
    "ffmpeg -nostdin -loglevel error -filter_threads 1 -sws_flags bilinear -threads 1";

// Encoding `raw` `repeats` times over, or only its first `frames` pictures.
std::vector<std::string> encode_args(const Case& c, Size s, const std::string& raw, int repeats,
                                     int frames, const std::string& avi) {
    std::vector<std::string> args;
    add_words(args, ffmpeg_common);
    add_words(args, "-f rawvideo -pix_fmt bgr24 -video_size " + std::to_string(s.width) + "x" +
                        std::to_string(s.height) + " -framerate 15");
    add_words(args, "-stream_loop " + std::to_string(repeats - 1) + " -i");
    args.push_back(raw);
    add_words(args, "-threads 1");
    if (frames > 0) add_words(args, "-frames:v " + std::to_string(frames));
    add_words(args, c.ffmpeg_options);
    add_words(args, "-f avi -y");
    args.push_back(avi);
    return args;
}

// Decoding `avi` `repeats` times over into bgr24 pictures, as the engine
// hands them out.
std::vector<std::string> decode_args(const std::string& avi, int repeats) {
    std::vector<std::string> args;
    add_words(args, ffmpeg_common);
    add_words(args, "-stream_loop " + std::to_string(repeats - 1) + " -i");
    args.push_back(avi);
    add_words(args, "-pix_fmt bgr24 -f null -");
    return args;
}

// The pictures as ffmpeg reads raw video: bgr24, rows top-down, unpadded.
void write_raw(const std::string& path, Size s, int n) {
    std::ofstream file(path, std::ios::binary);
    std::size_t row = bgr_row_bytes(s.width), used = static_cast<std::size_t>(s.width) * 3;
    for (int i = 0; i < n; ++i) {
        Bytes bits = scene(s, i);
        for (int y = s.height - 1; y >= 0; --y)
            file.write(reinterpret_cast<const char*>(bits.data() + row * y),
                       static_cast<std::streamsize>(used));
    }
}

// ffmpeg encoding the n pictures of `raw` and decoding what it encoded; the
// bytes are those the long file grew by per picture.
std::optional<EngineFigures> run_ffmpeg(const Case& c, Size s, const std::string& raw, int n,
                                        const std::string& dir, const EngineFigures& ours) {
    std::string long_avi = dir + "/long.avi", short_avi = dir + "/short.avi";
    int encoded = n * repeats_for(ours.compress.cpu_ms, n);
    auto encode = per_picture(encode_args(c, s, raw, encoded / n, 0, long_avi), encoded,
                              encode_args(c, s, raw, 1, ffmpeg_base_pictures, short_avi));
    if (!encode) return std::nullopt;
    double bytes = static_cast<double>(std::filesystem::file_size(long_avi) -
                                       std::filesystem::file_size(short_avi)) /
                   (encoded - ffmpeg_base_pictures);
    int repeats = repeats_for(ours.decompress.cpu_ms, encoded);
    auto decode =
        per_picture(decode_args(long_avi, repeats), encoded * repeats, decode_args(short_avi, 1));
    if (!decode) return std::nullopt;
    return EngineFigures{{0, *encode, bytes}, {0, *decode, bytes}};
}

void print_row(const char* name, const char* direction, const Figures& ours, const Figures* tool) {
    std::printf("%-8s %-10s %8.1f %9.3f %10.0f", name, direction, ours.pictures_per_second,
                ours.cpu_ms, ours.bytes);
    if (tool) std::printf("  %9.3f %10.0f", tool->cpu_ms, tool->bytes);
    // A long run that cost less than a short one leaves nothing to compare.
    if (tool && tool->cpu_ms > 0) std::printf(" %7.2f", ours.cpu_ms / tool->cpu_ms);
    std::printf("\n");
}

void report_size(Size s, int n, const std::string& dir, bool with_ffmpeg) {
    std::string raw = dir + "/pictures.bgr";
    if (with_ffmpeg) write_raw(raw, s, n);
    std::printf("\n%dx%d%*s%s\n", s.width, s.height, 24, "engine",
                with_ffmpeg ? "                      ffmpeg" : "");
    std::printf("%-8s %-10s %8s %9s %10s", "case", "direction", "pict/s", "CPU ms/p", "bytes/p");
    if (with_ffmpeg) std::printf("  %9s %10s %7s", "CPU ms/p", "bytes/p", "ratio");
    std::printf("\n");
    for (const Case& c : cases) {
        auto ours = run_engine(c, s, n);
        if (!ours) {
            std::printf("%-8s the engine failed a picture\n", c.name);
            continue;
        }
        std::optional<EngineFigures> tool;
        if (with_ffmpeg && !(tool = run_ffmpeg(c, s, raw, n, dir, *ours)))
            std::printf("%-8s ffmpeg failed\n", c.name);
        print_row(c.name, "compress", ours->compress, tool ? &tool->compress : nullptr);
        print_row("", "decompress", ours->decompress, tool ? &tool->decompress : nullptr);
    }
    std::filesystem::remove(raw);
}

void print_legend(int n, bool with_ffmpeg) {
    std::printf("video_bench: %d pictures of a moving scene per case, CPU time of one thread\n"
                "JPEG %d: Bmp_Jpg at setting %d and Jpg_Bmp, as in the phone's JPEG mode\n"
                "bytes/p: compressed bytes per picture (ffmpeg's: of its AVI file)\n",
                n, jpeg_setting, jpeg_setting);
    if (!with_ffmpeg) {
        std::printf("ffmpeg is not installed: its columns are left out\n");
        return;
    }
    std::printf("ffmpeg -threads 1 on the same pictures, from a raw bgr24 file, decoding to bgr24\n"
                "into -f null; CPU time of the child process: a run through the pictures\n"
                "(repeated with -stream_loop to about %.0f ms of work) less a run of %d,\n"
                "the median of %d runs each. Options:\n",
                ffmpeg_long_run_ms, ffmpeg_base_pictures, ffmpeg_runs);
    for (const Case& c : cases)
        std::printf("  %-8s %s\n", c.name, c.ffmpeg_options);
    std::printf("ratio: the engine's CPU time per picture / ffmpeg's\n");
}

int parse_pictures(int argc, char** argv) {
    int n = 200;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--pictures") == 0 && i + 1 < argc)
            n = std::atoi(argv[++i]);
        else
            return -1;
    }
    return n > 2 * ffmpeg_base_pictures ? n : -1;
}

} // namespace

int main(int argc, char** argv) {
    int n = parse_pictures(argc, argv);
    if (n < 0) {
        std::fprintf(stderr, "usage: video_bench [--pictures N]   (N > %d, default 200)\n",
                     2 * ffmpeg_base_pictures);
        return 2;
    }
    bool with_ffmpeg = run_tool({"ffmpeg", "-version"}) >= 0;
    std::string dir =
        (std::filesystem::temp_directory_path() / "zelko-video-bench-XXXXXX").string();
    if (!mkdtemp(dir.data())) {
        std::perror("video_bench: a temporary folder");
        return 1;
    }
    print_legend(n, with_ffmpeg);
    for (Size s : sizes)
        report_size(s, n, dir, with_ffmpeg);
    std::filesystem::remove_all(dir);
    return 0;
}

// Reading an Ogg Vorbis file the way the player and the mixer both do: the
// three header packets from the file's first 4096-byte blocks, then the
// rest handed to the Ogg sync layer 4096 bytes at a time and decoded into
// interleaved signed 16-bit little-endian samples, at most one decode chunk
// at a time.
//
// Not thread-safe: one reader belongs to one thread at a time (the job that
// decodes, or the dialog's check before the job runs).
#pragma once

#include <ogg/ogg.h>
#include <vorbis/codec.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace phone::ogg {

inline constexpr const char* no_file_text = "OGG ファイルが有りません";
inline constexpr const char* not_vorbis_text = "OGG ファイルでは有りません";

struct StreamInfo {
    int channels = 0;
    long rate = 0;
};

// "channels      mono\nsamplingRate  11025\nbitsPerSample  16 bit\n"
// ("streo" for more than one channel).
std::string stream_info_text(const StreamInfo& info);

enum class HeaderResult { ok, no_file, not_vorbis };

class OggVorbisReader {
  public:
    static constexpr std::size_t read_size = 4096;
    // Samples of all channels converted per pass: 40960 / channels frames.
    static constexpr int chunk_samples = 40960;

    // What the decoder hands on: `bytes` bytes of interleaved 16-bit samples.
    using Sink = std::function<void(const std::uint8_t* pcm, std::size_t bytes)>;
    // Asked after each batch of pages; false ends decoding (a cancel).
    using KeepGoing = std::function<bool()>;
    // Told after each further read: the percentage of the file handed to
    // the sync layer (0..100; 100 for an empty file).
    using Progress = std::function<void(int percent)>;

    enum class End { stream_end, file_end, stopped, broken };

    OggVorbisReader() = default;
    ~OggVorbisReader() { close(); }
    OggVorbisReader(const OggVorbisReader&) = delete;
    OggVorbisReader& operator=(const OggVorbisReader&) = delete;

    // Opens the file ("rb") and reads its headers. A file that ends before
    // the comment and setup headers have both come is accepted with what it
    // holds.
    HeaderResult open(const std::string& path);
    // The same over an open stream, which the reader then owns (a fuzz
    // harness hands it memory through fmemopen).
    HeaderResult open(std::FILE* file);
    StreamInfo info() const { return m_info_read; }
    std::uint64_t file_size() const { return m_size; }
    // Header packets accepted (0..3); decoding needs all three.
    int headers_read() const { return m_headers; }
    // Bytes skipped between pages and pages lost inside the stream so far.
    std::uint64_t holes() const { return m_holes; }

    // Decodes from where the headers ended to the end of the stream, the
    // end of the file, or until keep_going says no. Every decoded run goes
    // to `sink` in pieces of at most one decode chunk.
    End decode(const Sink& sink, const KeepGoing& keep_going, const Progress& progress);

    void close();

  private:
    static std::uint64_t measure(std::FILE* file);
    // Hands the next read_size bytes (or what is left) to the sync layer.
    std::size_t feed();
    bool read_headers();
    // Every page the sync layer holds; true after the stream's last page.
    bool pages_out(const Sink& sink, int chunk_frames);
    void packets_out(const Sink& sink, int chunk_frames);
    std::size_t convert(float** pcm, int frames);
    int percent_handed() const;

    std::FILE* m_file = nullptr;
    std::uint64_t m_size = 0;
    std::uint64_t m_handed = 0; // bytes given to the sync layer
    std::uint64_t m_holes = 0;
    int m_headers = 0;
    StreamInfo m_info_read;
    ogg_sync_state m_sync{};
    ogg_stream_state m_stream{};
    vorbis_info m_info{};
    vorbis_comment m_comment{};
    vorbis_dsp_state m_dsp{};
    vorbis_block m_block{};
    std::vector<std::uint8_t> m_pcm; // one decode chunk, taken once per decode
    bool m_sync_ready = false, m_stream_ready = false, m_info_ready = false, m_dsp_ready = false,
         m_decoder_ready = false;
};

// Where the player and the mixer look for a file they are given: a name
// with a directory part is used unchanged; any other one is placed in the
// system's temporary directory (or stays as it is when there is none).
// An empty name is the caller's case.
std::string tool_file_path(const std::string& name);

// One decoded sample as a signed 16-bit value: value x 32767 truncated toward
// zero, limited to -32768..32767.
std::int16_t pcm16(float sample);

} // namespace phone::ogg

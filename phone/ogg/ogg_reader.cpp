/*
 * Turns an Ogg Vorbis file into interleaved 16-bit PCM with libogg and libvorbis. Opening reads
 * the headers and leaves the sync and stream state in place; decoding continues from that state,
 * so it needs a successful open that found all three headers. File bytes enter through feed(),
 * then pass as pages through pages_out(), as packets through packets_out() and as samples through
 * convert() to the sink. The ready flags record which library structures exist, so close() can
 * undo a setup that stopped at any step.
 */
#include "phone/ogg/ogg_reader.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace phone::ogg {

std::string stream_info_text(const StreamInfo& info) {
    std::string text = "channels      ";
    text += info.channels == 1 ? "mono\n" : "streo\n";
    text += "samplingRate  ";
    text += std::to_string(info.rate) + "\n";
    text += "bitsPerSample ";
    // Fixed text: convert() produces 16-bit samples whatever the stream holds.
    text += " 16 bit\n";
    return text;
}

std::string tool_file_path(const std::string& name) {
    if (name.find('/') != std::string::npos) return name;
    std::error_code error;
    const std::filesystem::path temp = std::filesystem::temp_directory_path(error);
    // The error_code overload does not throw, so a failed lookup falls back to the bare name. With
    // /tmp as the directory, "a.ogg" becomes "/tmp/a.ogg", while "./a.ogg" has already been
    // returned unchanged.
    return error ? name : (temp / name).string();
}

std::int16_t pcm16(float sample) {
    const float scaled = sample * 32767.0f;
    // Compared before converting: a float beyond int's range, or NaN, has no
    // defined conversion.
    if (scaled >= 32767.0f) return 32767;
    // A sample of -1.0 scales to -32767, so -32768 comes only from samples that overshoot full
    // scale.
    if (scaled <= -32768.0f) return -32768;
    // NaN fails both comparisons above and is the one value unequal to itself; it becomes silence.
    if (scaled != scaled) return 0;
    return static_cast<std::int16_t>(static_cast<int>(scaled));
}

HeaderResult OggVorbisReader::open(const std::string& path) {
    close();
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return HeaderResult::no_file;
    return open(file);
}

HeaderResult OggVorbisReader::open(std::FILE* file) {
    close();
    if (!file) return HeaderResult::no_file;
    // Stored before the headers are tried, so a file refused as not_vorbis is still owned here and
    // is closed by the next close() or the destructor.
    m_file = file;
    m_size = measure(file);
    return read_headers() ? HeaderResult::ok : HeaderResult::not_vorbis;
}

// Leaves the size at 0 when the stream cannot seek or tell; percent_handed() then reports 100
// instead of dividing by zero.
std::uint64_t OggVorbisReader::measure(std::FILE* file) {
    std::uint64_t size = 0;
    if (std::fseek(file, 0, SEEK_END) == 0) {
        const long end = std::ftell(file);
        if (end > 0) size = static_cast<std::uint64_t>(end);
    }
    // Header reading must start at the first byte again.
    std::rewind(file);
    return size;
}

// Returns 0 at the end of the file, on a read error or when the sync layer has no buffer to give.
std::size_t OggVorbisReader::feed() {
    char* buffer = ogg_sync_buffer(&m_sync, static_cast<long>(read_size));
    if (!buffer) return 0;
    const std::size_t n = std::fread(buffer, 1, read_size, m_file);
    ogg_sync_wrote(&m_sync, static_cast<long>(n));
    m_handed += n;
    return n;
}

bool OggVorbisReader::read_headers() {
    ogg_sync_init(&m_sync);
    m_sync_ready = true;
    vorbis_info_init(&m_info);
    vorbis_comment_init(&m_comment);
    m_info_ready = true;

    feed();
    ogg_page page;
    // The first page must start at the first byte and fit whole in the first read: skipped bytes
    // give -1 and an incomplete page 0, and both refuse the file.
    if (ogg_sync_pageout(&m_sync, &page) != 1) return false;
    // The first page's serial number chooses the stream; pages with another serial are refused
    // later.
    if (ogg_stream_init(&m_stream, ogg_page_serialno(&page)) != 0) return false;
    m_stream_ready = true;
    if (ogg_stream_pagein(&m_stream, &page) < 0) return false;
    ogg_packet packet;
    if (ogg_stream_packetout(&m_stream, &packet) != 1) return false;
    if (vorbis_synthesis_headerin(&m_info, &m_comment, &packet) < 0) return false;
    m_headers = 1;
    // Kept as soon as the first header is accepted, so info() works even if the file ends before
    // the other two.
    m_info_read = {m_info.channels, m_info.rate};

    while (m_headers < 3) {
        const int got = ogg_sync_pageout(&m_sync, &page);
        if (got < 0) continue; // bytes skipped to the next page
        if (got == 0) {
            // A file that ends here keeps the headers it had.
            if (feed() == 0) break;
            continue;
        }
        // A page of another stream is not ours; pagein refuses it.
        if (ogg_stream_pagein(&m_stream, &page) < 0) continue;
        // One page may carry both remaining headers, or a header may span pages; 0 means more
        // pages are needed.
        while (m_headers < 3) {
            const int out = ogg_stream_packetout(&m_stream, &packet);
            if (out == 0) break;
            if (out < 0) return false;
            if (vorbis_synthesis_headerin(&m_info, &m_comment, &packet) < 0) return false;
            ++m_headers;
        }
    }
    return true;
}

OggVorbisReader::End OggVorbisReader::decode(const Sink& sink, const KeepGoing& keep_going,
                                             const Progress& progress) {
    if (!m_file || m_headers < 3 || m_info.channels <= 0) return End::broken;
    // Built once per opened file; a second decode() call goes on with the existing decoder.
    if (!m_decoder_ready) {
        if (vorbis_synthesis_init(&m_dsp, &m_info) != 0) return End::broken;
        m_dsp_ready = true;
        if (vorbis_block_init(&m_dsp, &m_block) != 0) return End::broken;
        m_decoder_ready = true;
    }
    const int channels = m_info.channels;
    // Stereo gives 40960 / 2 = 20480 frames, an 81920-byte buffer. Zero frames would make
    // packets_out() take nothing and loop forever, hence the floor of 1.
    const int chunk_frames = std::max(1, chunk_samples / channels);
    m_pcm.resize(static_cast<std::size_t>(chunk_frames) * static_cast<std::size_t>(channels) * 2);

    bool file_ended = false;
    for (;;) {
        // Runs before the first read because header reading may have left whole pages in the sync
        // layer.
        if (pages_out(sink, chunk_frames)) return End::stream_end;
        if (file_ended) return std::ferror(m_file) ? End::broken : End::file_end;
        if (keep_going && !keep_going()) return End::stopped;
        // An empty read still lets the pages already handed come out once more.
        file_ended = feed() == 0;
        // Reported before the pages of this read are decoded, so the percentage runs ahead of the
        // samples delivered.
        if (progress) progress(percent_handed());
    }
}

bool OggVorbisReader::pages_out(const Sink& sink, int chunk_frames) {
    ogg_page page;
    for (;;) {
        const int got = ogg_sync_pageout(&m_sync, &page);
        if (got == 0) return false;
        if (got < 0) {
            ++m_holes;
            continue;
        }
        if (ogg_stream_pagein(&m_stream, &page) < 0) continue;
        packets_out(sink, chunk_frames);
        // Tested after the packets are out, so the last page's samples still reach the sink.
        if (ogg_page_eos(&page)) return true;
    }
}

void OggVorbisReader::packets_out(const Sink& sink, int chunk_frames) {
    ogg_packet packet;
    for (;;) {
        const int out = ogg_stream_packetout(&m_stream, &packet);
        if (out == 0) return;
        if (out < 0) {
            ++m_holes; // a lost page: the next packet starts afresh
            continue;
        }
        // A packet that is not valid audio is kept from the decoder state; the loop below then
        // finds no new samples for it.
        if (vorbis_synthesis(&m_block, &packet) == 0) vorbis_synthesis_blockin(&m_dsp, &m_block);
        float** pcm = nullptr;
        int frames = 0;
        while ((frames = vorbis_synthesis_pcmout(&m_dsp, &pcm)) > 0) {
            const int take = std::min(frames, chunk_frames);
            const std::size_t bytes = convert(pcm, take);
            if (sink) sink(m_pcm.data(), bytes);
            // Marks only the frames taken as used; without it the same samples would be returned
            // again.
            vorbis_synthesis_read(&m_dsp, take);
        }
    }
}

// Interleaves the per-channel arrays, low byte first: -2 is 0xFFFE and is stored as FE FF. The
// caller keeps `frames` within the chunk that m_pcm was sized for.
std::size_t OggVorbisReader::convert(float** pcm, int frames) {
    const int channels = m_info.channels;
    std::uint8_t* out = m_pcm.data();
    for (int i = 0; i < frames; ++i) {
        for (int c = 0; c < channels; ++c) {
            const auto value = static_cast<std::uint16_t>(pcm16(pcm[c][i]));
            *out++ = static_cast<std::uint8_t>(value & 0xFF);
            *out++ = static_cast<std::uint8_t>(value >> 8);
        }
    }
    return static_cast<std::size_t>(out - m_pcm.data());
}

int OggVorbisReader::percent_handed() const {
    if (m_size == 0) return 100;
    // For a 10000-byte file, one read gives 4096 * 100 / 10000 = 40. The cap covers a file that
    // grew after it was measured.
    const std::uint64_t percent = m_handed * 100 / m_size;
    return static_cast<int>(std::min<std::uint64_t>(percent, 100));
}

// Clears dependents first: the block refers to the decoder state, which refers to the info.
// Repeated calls do nothing more, because the flags and the file pointer are reset.
void OggVorbisReader::close() {
    if (m_decoder_ready) vorbis_block_clear(&m_block);
    if (m_dsp_ready) vorbis_dsp_clear(&m_dsp);
    if (m_stream_ready) ogg_stream_clear(&m_stream);
    if (m_info_ready) {
        vorbis_comment_clear(&m_comment);
        vorbis_info_clear(&m_info);
    }
    if (m_sync_ready) ogg_sync_clear(&m_sync);
    if (m_file) std::fclose(m_file);
    m_file = nullptr;
    m_size = m_handed = 0;
    m_holes = 0;
    m_headers = 0;
    m_info_read = {};
    m_sync_ready = m_stream_ready = m_info_ready = m_dsp_ready = m_decoder_ready = false;
}

} // namespace phone::ogg

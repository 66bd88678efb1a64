#include "audio/vorbis_encoder.h"

#include <vorbis/vorbisenc.h>

#include <algorithm>
#include <cstring>

namespace audio {

float vorbis_quality(std::uint16_t tenths) {
    float q = static_cast<float>(tenths) / 10.0f;
    if (q < 0.1f) q = 0.1f;
    if (q > 0.9f) q = 0.9f;
    return q;
}

void vorbis_pcm16_to_float(const std::uint8_t* bytes, int frames, int channels, float* const* out) {
    for (int i = 0; i < frames; ++i) {
        for (int c = 0; c < channels; ++c) {
            const auto value = static_cast<std::int16_t>(bytes[0] | (bytes[1] << 8));
            out[c][i] = static_cast<float>(value / 32768.0);
            bytes += 2;
        }
    }
}

void VorbisEightBitLevels::convert(const std::uint8_t* bytes, int frames, int channels,
                                   float* const* out) {
    if (frames <= 0) return;
    if (!m_seeded) {
        for (int c = 0; c < channels; ++c) {
            m_previous[c] = bytes[c];
            m_level[c] = static_cast<float>(bytes[c] / 1024.0);
        }
        m_seeded = true;
    }
    for (int i = 0; i < frames; ++i) {
        for (int c = 0; c < channels; ++c) {
            const std::uint8_t byte = *bytes++;
            m_level[c] = static_cast<float>(m_level[c] + (byte - m_previous[c]) / 128.0);
            m_previous[c] = byte;
            out[c][i] = m_level[c];
        }
    }
}

// Appends whole pages to a caller's buffer; a page that does not fit is not
// written at all and marks the output as overflowed.
struct VorbisEncoder::Sink {
    std::uint8_t* data;
    std::size_t capacity;
    std::size_t size = 0;
    bool overflow = false;

    void append(const ogg_page& page) {
        const auto header = static_cast<std::size_t>(page.header_len);
        const auto body = static_cast<std::size_t>(page.body_len);
        if (overflow || capacity - size < header + body) {
            overflow = true;
            return;
        }
        std::memcpy(data + size, page.header, header);
        std::memcpy(data + size + header, page.body, body);
        size += header + body;
    }
};

bool VorbisEncoder::setup(int channels, long rate, float q) {
    teardown();
    if (channels < 1 || channels > vorbis_max_channels) return false;

    vorbis_info_init(&m_info);
    m_info_live = true;
    if (vorbis_encode_init_vbr(&m_info, channels, rate, q) != 0) {
        teardown();
        return false;
    }
    vorbis_comment_init(&m_comment);
    m_comment_live = true;
    vorbis_comment_add_tag(&m_comment, "ENCODER", "Vemo Encoder");
    if (vorbis_analysis_init(&m_dsp, &m_info) != 0) {
        teardown();
        return false;
    }
    m_dsp_live = true;
    vorbis_block_init(&m_dsp, &m_block);
    m_block_live = true;
    // The receiver relies on serial 0: it never sees the sender's first page.
    ogg_stream_init(&m_stream, 0);
    m_stream_live = true;

    ogg_packet identification, comment, codebooks;
    if (vorbis_analysis_headerout(&m_dsp, &m_comment, &identification, &comment, &codebooks) != 0) {
        teardown();
        return false;
    }
    ogg_stream_packetin(&m_stream, &identification);
    ogg_stream_packetin(&m_stream, &comment);
    ogg_stream_packetin(&m_stream, &codebooks);

    Sink sink{m_header, vorbis_header_capacity};
    ogg_page page;
    while (ogg_stream_flush(&m_stream, &page) != 0)
        sink.append(page);
    if (sink.overflow) {
        teardown();
        return false;
    }
    m_header_size = sink.size;
    m_channels = channels;
    m_levels.reset();
    m_ready = true;
    return true;
}

long VorbisEncoder::encode(const std::uint8_t* pcm, std::size_t bytes, int bits_per_sample,
                           std::uint8_t* out, std::size_t out_capacity) {
    if (!m_ready) return 0;
    if (bits_per_sample != 8 && bits_per_sample != 16) return vorbis_input_refused;

    const std::size_t frame_bytes =
        static_cast<std::size_t>(m_channels) * static_cast<std::size_t>(bits_per_sample / 8);
    // A trailing partial frame cannot be encoded; capture blocks have none.
    std::size_t frames_left = bytes / frame_bytes;
    Sink sink{out, out_capacity};
    while (frames_left > 0) {
        const int frames =
            static_cast<int>(std::min(frames_left, static_cast<std::size_t>(vorbis_piece_frames)));
        float** buffer = vorbis_analysis_buffer(&m_dsp, vorbis_piece_frames);
        if (bits_per_sample == 16)
            vorbis_pcm16_to_float(pcm, frames, m_channels, buffer);
        else
            m_levels.convert(pcm, frames, m_channels, buffer);
        // Never 0 frames: that would end the stream.
        vorbis_analysis_wrote(&m_dsp, frames);
        pcm += static_cast<std::size_t>(frames) * frame_bytes;
        frames_left -= static_cast<std::size_t>(frames);
        // Even after an overflow the whole block is consumed, so that the
        // stream stays in step with the capture and the next block encodes
        // as if this one had fit.
        drain_packets(sink);
    }
    return sink.overflow ? vorbis_output_overflow : static_cast<long>(sink.size);
}

long VorbisEncoder::finish(std::uint8_t* out, std::size_t out_capacity) {
    if (!m_ready) return 0;
    vorbis_analysis_wrote(&m_dsp, 0); // no more sound: the last page ends the stream
    Sink sink{out, out_capacity};
    drain_packets(sink);
    m_ready = false;
    return sink.overflow ? vorbis_output_overflow : static_cast<long>(sink.size);
}

void VorbisEncoder::drain_packets(Sink& sink) {
    while (vorbis_analysis_blockout(&m_dsp, &m_block) == 1) {
        vorbis_analysis(&m_block, nullptr);
        vorbis_bitrate_addblock(&m_block);
        ogg_packet packet;
        while (vorbis_bitrate_flushpacket(&m_dsp, &packet) == 1) {
            ogg_stream_packetin(&m_stream, &packet);
            // The stream's first sound packet ends at sample 0: it holds no
            // sound yet, and a page of its own would carry granule position
            // 0, which players take for a broken file. It waits for the next
            // packet, so no sound is held back.
            if (packet.granulepos <= 0 && !packet.e_o_s) continue;
            // Flushing at once puts each packet in its own page instead of
            // holding it back until a page fills up.
            ogg_page page;
            while (ogg_stream_flush(&m_stream, &page) != 0) {
                sink.append(page);
                if (ogg_page_eos(&page)) break;
            }
        }
    }
}

void VorbisEncoder::teardown() {
    m_ready = false;
    if (m_stream_live) ogg_stream_clear(&m_stream);
    if (m_block_live) vorbis_block_clear(&m_block);
    if (m_dsp_live) vorbis_dsp_clear(&m_dsp);
    if (m_comment_live) vorbis_comment_clear(&m_comment);
    if (m_info_live) vorbis_info_clear(&m_info);
    m_stream_live = m_block_live = m_dsp_live = m_comment_live = m_info_live = false;
    m_header_size = 0;
    m_channels = 0;
    m_levels.reset();
}

std::size_t VorbisEncoder::build_header_block(int channels, long rate, float q, std::uint8_t* out,
                                              std::size_t capacity) {
    VorbisEncoder temporary;
    if (!temporary.setup(channels, rate, q) || temporary.header_block_size() > capacity) return 0;
    std::memcpy(out, temporary.header_block(), temporary.header_block_size());
    return temporary.header_block_size();
}

} // namespace audio

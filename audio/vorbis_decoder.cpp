#include "audio/vorbis_decoder.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace audio {

std::int16_t vorbis_sample_to_pcm16(float sample) {
    const float scaled = sample * 32767.0f;
    // Compared before the conversion: a float outside the int range (or NaN)
    // does not convert to an int.
    if (scaled >= 32767.0f) return 32767;
    if (scaled <= -32768.0f) return -32768;
    if (scaled != scaled) return 0;
    return static_cast<std::int16_t>(static_cast<int>(scaled));
}

VorbisDecoder::VorbisDecoder() : m_staging(new (std::nothrow) std::uint8_t[staging_capacity]) {}

bool VorbisDecoder::stage(const std::uint8_t* bytes, std::size_t n) {
    // Bytes left unread by the last message move to the front, so that the
    // read position starts at 0 and the whole capacity is there for the next
    // message.
    if (m_read > 0) {
        std::memmove(m_staging.get(), m_staging.get() + m_read, m_write - m_read);
        m_write -= m_read;
        m_read = 0;
    }
    if (n > staging_capacity - m_write) return false;
    if (n > 0) std::memcpy(m_staging.get() + m_write, bytes, n);
    m_write += n;
    return true;
}

std::size_t VorbisDecoder::feed_sync(std::size_t max) {
    const std::size_t take = std::min(max, m_write - m_read);
    if (take == 0) return 0;
    char* buffer = ogg_sync_buffer(&m_sync, static_cast<long>(take));
    if (buffer == nullptr) return 0;
    std::memcpy(buffer, m_staging.get() + m_read, take);
    ogg_sync_wrote(&m_sync, static_cast<long>(take));
    m_read += take;
    if (m_read == m_write) m_read = m_write = 0;
    return take;
}

bool VorbisDecoder::prime(const std::uint8_t* header_block, std::size_t size) {
    teardown();
    if (!m_staging || !stage(header_block, size)) return false;

    ogg_sync_init(&m_sync);
    m_sync_live = true;
    feed_sync(header_read_size);
    ogg_page page;
    if (ogg_sync_pageout(&m_sync, &page) != 1) {
        teardown();
        return false;
    }
    ogg_stream_init(&m_stream, ogg_page_serialno(&page));
    m_stream_live = true;
    vorbis_info_init(&m_info);
    vorbis_comment_init(&m_comment);
    m_info_live = true;
    ogg_stream_pagein(&m_stream, &page);
    ogg_packet packet;
    if (ogg_stream_packetout(&m_stream, &packet) != 1 ||
        vorbis_synthesis_headerin(&m_info, &m_comment, &packet) != 0 || !read_header_packets()) {
        teardown();
        return false;
    }

    m_conversion_frames = conversion_samples / m_info.channels;
    if (vorbis_synthesis_init(&m_dsp, &m_info) != 0) {
        teardown();
        return false;
    }
    m_dsp_live = true;
    vorbis_block_init(&m_dsp, &m_block);
    m_block_live = true;
    m_ready = true;
    return true;
}

// The comment and codebook packets, from pages already in the stream or
// taken from the sync state, which gets more of the header block as it runs
// dry.
bool VorbisDecoder::read_header_packets() {
    int read = 0;
    while (read < 2) {
        ogg_packet packet;
        const int result = ogg_stream_packetout(&m_stream, &packet);
        if (result < 0) return false;
        if (result == 1) {
            if (vorbis_synthesis_headerin(&m_info, &m_comment, &packet) != 0) return false;
            ++read;
            continue;
        }
        ogg_page page;
        const int found = ogg_sync_pageout(&m_sync, &page);
        if (found == 0 && feed_sync(header_read_size) == 0) return false;
        if (found == 1) ogg_stream_pagein(&m_stream, &page);
    }
    return true;
}

long VorbisDecoder::decode(const std::uint8_t* payload, std::size_t n, std::uint8_t* out,
                           std::size_t out_capacity) {
    if (!m_ready || n == 0) return 0;
    if (!stage(payload, n)) return vorbis_input_refused;

    const int channels = m_info.channels;
    std::size_t written = 0;
    bool overflow = false;
    for (;;) {
        ogg_page page;
        const int found = ogg_sync_pageout(&m_sync, &page);
        if (found == 0) {
            if (feed_sync(n) == 0) break;
            continue;
        }
        if (found < 0) continue; // bytes that are not a page (corrupt or lost data)

        ogg_stream_pagein(&m_stream, &page);
        for (;;) {
            ogg_packet packet;
            const int result = ogg_stream_packetout(&m_stream, &packet);
            if (result == 0) break;
            if (result < 0) continue; // a hole where a page went missing
            if (vorbis_synthesis(&m_block, &packet) == 0)
                vorbis_synthesis_blockin(&m_dsp, &m_block);
            float** pcm;
            int frames;
            while ((frames = vorbis_synthesis_pcmout(&m_dsp, &pcm)) > 0) {
                const int take = std::min(frames, m_conversion_frames);
                const std::size_t bytes = static_cast<std::size_t>(take) * channels * 2;
                // After an overflow the message is still decoded to its end,
                // so that the next one picks up where this one stopped.
                if (!overflow && out_capacity - written >= bytes) {
                    std::uint8_t* dst = out + written;
                    for (int i = 0; i < take; ++i) {
                        for (int c = 0; c < channels; ++c) {
                            const auto value =
                                static_cast<std::uint16_t>(vorbis_sample_to_pcm16(pcm[c][i]));
                            *dst++ = static_cast<std::uint8_t>(value);
                            *dst++ = static_cast<std::uint8_t>(value >> 8);
                        }
                    }
                    written += bytes;
                } else {
                    overflow = true;
                }
                vorbis_synthesis_read(&m_dsp, take);
            }
        }
        if (ogg_page_eos(&page)) break;
    }
    return overflow ? vorbis_output_overflow : static_cast<long>(written);
}

void VorbisDecoder::teardown() {
    m_ready = false;
    if (m_stream_live) ogg_stream_clear(&m_stream);
    if (m_block_live) vorbis_block_clear(&m_block);
    if (m_dsp_live) vorbis_dsp_clear(&m_dsp);
    if (m_info_live) {
        vorbis_comment_clear(&m_comment);
        vorbis_info_clear(&m_info);
    }
    if (m_sync_live) ogg_sync_clear(&m_sync);
    m_stream_live = m_block_live = m_dsp_live = m_info_live = m_sync_live = false;
    m_read = m_write = 0;
    m_conversion_frames = 0;
}

} // namespace audio

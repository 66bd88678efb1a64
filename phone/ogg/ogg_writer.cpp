/*
 * Encodes interleaved 16-bit mono or stereo samples as Ogg Vorbis into a FILE supplied by the
 * caller. start() sets up the encoder and writes the headers, write() may follow repeatedly, and
 * finish() ends the stream. Both write() and finish() use drain() to move encoded packets into
 * pages and on to write_page(). A failed file write sets m_failed, which makes later calls return
 * false until the next start() or close(). The FILE is never closed here, and must stay open until
 * finish() has returned.
 */
#include "phone/ogg/ogg_writer.h"

#include <vorbis/vorbisenc.h>

#include <algorithm>
#include <chrono>
#include <random>

namespace phone::ogg {

int OggVorbisWriter::time_seeded_serial() {
    const auto now = std::chrono::system_clock::now().time_since_epoch().count();
    std::mt19937 generator(static_cast<std::mt19937::result_type>(now));
    // The mask keeps 31 bits, so the serial is never negative.
    return static_cast<int>(generator() & 0x7fffffffU);
}

bool OggVorbisWriter::start(std::FILE* file, int channels, long rate) {
    return start(file, channels, rate, time_seeded_serial());
}

bool OggVorbisWriter::start(std::FILE* file, int channels, long rate, int serial) {
    // Drops any earlier encoding, even when the arguments are then refused.
    close();
    if (!file || channels < 1 || channels > 2) return false;
    m_file = file;
    m_channels = channels;
    vorbis_info_init(&m_info);
    // Each flag is set right after its structure is initialised, so close() on a failing step
    // frees just what exists.
    m_info_ready = true;
    if (vorbis_encode_init_vbr(&m_info, channels, rate, quality) != 0) {
        close();
        return false;
    }
    vorbis_comment_init(&m_comment);
    m_comment_ready = true;
    vorbis_comment_add_tag(&m_comment, "ENCODER", "Vemo Encoder");
    if (vorbis_analysis_init(&m_dsp, &m_info) != 0) {
        close();
        return false;
    }
    m_dsp_ready = true;
    vorbis_block_init(&m_dsp, &m_block);
    m_block_ready = true;
    ogg_stream_init(&m_stream, serial);
    m_stream_ready = true;

    ogg_packet id{}, comment{}, setup{};
    if (vorbis_analysis_headerout(&m_dsp, &m_comment, &id, &comment, &setup) != 0) {
        close();
        return false;
    }
    // Vorbis requires this order: identification, comment, setup.
    ogg_stream_packetin(&m_stream, &id);
    ogg_stream_packetin(&m_stream, &comment);
    ogg_stream_packetin(&m_stream, &setup);
    // The first flush gives the identification header a page of its own.
    ogg_page page;
    // Flushing until nothing is left also makes the sound data start on a fresh page.
    while (ogg_stream_flush(&m_stream, &page) != 0)
        write_page(page);
    if (m_failed) {
        close();
        return false;
    }
    return true;
}

bool OggVorbisWriter::write(const std::int16_t* samples, std::size_t frames) {
    // Passing zero frames skips the loop and succeeds. That matters because
    // vorbis_analysis_wrote() with 0 would mark the end of the stream.
    if (!m_stream_ready || m_failed || m_ended) return false;
    // Maps -32768 to -1.0 and 32767 to just under 1.0.
    constexpr float scale = 1.0f / 32768.0f;
    while (frames > 0) {
        const int piece = static_cast<int>(std::min<std::size_t>(frames, piece_frames));
        // Requested anew for each piece, since the encoder may move its buffer between calls.
        float** buffer = vorbis_analysis_buffer(&m_dsp, piece_frames);
        if (m_channels == 1) {
            float* mono = buffer[0];
            for (int i = 0; i < piece; ++i)
                mono[i] = static_cast<float>(samples[i]) * scale;
        } else {
            float* left = buffer[0];
            float* right = buffer[1];
            for (int i = 0; i < piece; ++i) {
                // Frame 3 is read from samples[6] and samples[7].
                left[i] = static_cast<float>(samples[2 * i]) * scale;
                right[i] = static_cast<float>(samples[2 * i + 1]) * scale;
            }
        }
        vorbis_analysis_wrote(&m_dsp, piece);
        drain();
        // The pointer counts single samples, so it moves by frames times channels.
        samples += static_cast<std::size_t>(piece) * static_cast<std::size_t>(m_channels);
        frames -= static_cast<std::size_t>(piece);
    }
    return !m_failed;
}

bool OggVorbisWriter::finish() {
    if (!m_stream_ready || m_failed || m_ended) return false;
    // Zero frames tells the encoder that the input is over; drain() then gets the remaining
    // blocks, the last one flagged as end of stream.
    vorbis_analysis_wrote(&m_dsp, 0);
    drain();
    // Buffered data may fail only when flushed, so success is not reported before this.
    if (!m_failed && std::fflush(m_file) != 0) m_failed = true;
    return !m_failed && m_ended;
}

// Takes out every block the encoder can complete now; input short of a block stays inside it for
// the next call.
void OggVorbisWriter::drain() {
    ogg_packet packet;
    ogg_page page;
    while (vorbis_analysis_blockout(&m_dsp, &m_block) == 1) {
        // With no packet passed, the result goes through the bitrate manager, which hands out the
        // packets below.
        vorbis_analysis(&m_block, nullptr);
        vorbis_bitrate_addblock(&m_block);
        while (vorbis_bitrate_flushpacket(&m_dsp, &packet) == 1) {
            ogg_stream_packetin(&m_stream, &packet);
            // The first sound packet gives no samples yet: alone on a page it
            // would carry granule position 0, which readers take for a
            // broken encoder. It leaves with the next one.
            if (packet.granulepos <= 0 && !packet.e_o_s) continue;
            // Flushing forces a page out without waiting for it to fill.
            while (!m_ended && ogg_stream_flush(&m_stream, &page) != 0) {
                write_page(page);
                if (ogg_page_eos(&page)) m_ended = true;
            }
        }
    }
}

void OggVorbisWriter::write_page(const ogg_page& page) {
    // After one failure no later page is written, so nothing follows the gap.
    if (m_failed) return;
    const auto header = static_cast<std::size_t>(page.header_len);
    const auto body = static_cast<std::size_t>(page.body_len);
    if (std::fwrite(page.header, 1, header, m_file) != header ||
        std::fwrite(page.body, 1, body, m_file) != body)
        m_failed = true;
}

// Frees in reverse order of setup. It does not end the stream: without finish() the file has no
// end-of-stream page.
void OggVorbisWriter::close() {
    if (m_stream_ready) ogg_stream_clear(&m_stream);
    if (m_block_ready) vorbis_block_clear(&m_block);
    if (m_dsp_ready) vorbis_dsp_clear(&m_dsp);
    if (m_comment_ready) vorbis_comment_clear(&m_comment);
    if (m_info_ready) vorbis_info_clear(&m_info);
    m_stream_ready = m_block_ready = m_dsp_ready = m_comment_ready = m_info_ready = false;
    m_file = nullptr;
    m_failed = false;
    m_ended = false;
}

} // namespace phone::ogg

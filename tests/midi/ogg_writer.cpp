/*
 * Builds test audio in memory: a sine generator, and an encoder that turns PCM into a complete Ogg
 * Vorbis stream. Samples go through the Vorbis analysis in blocks, the resulting packets go into
 * one Ogg stream, and each finished page is appended to the output vector. The three header
 * packets must come first, and an empty block at the end closes the stream.
 */
#include "tests/midi/ogg_writer.h"

#include <cmath>
#include <vorbis/vorbisenc.h>

namespace {

void append_page(std::vector<uint8_t> &out, const ogg_page &page) {
    out.insert(out.end(), page.header, page.header + page.header_len);
    out.insert(out.end(), page.body, page.body + page.body_len);
}

} // namespace

std::vector<int16_t> sine_samples(uint32_t count, double period) {
    // With a period of 100, sample 25 is the crest at 24000 and sample 75 the trough at -24000.
    std::vector<int16_t> s(count);
    for (uint32_t i = 0; i < count; ++i)
        s[i] = static_cast<int16_t>(std::lround(24000.0 * std::sin(2.0 * M_PI * i / period)));
    return s;
}

std::vector<uint8_t> ogg_vorbis_encode(const std::vector<int16_t> &samples, uint32_t rate, int channels,
                                       std::optional<int64_t> last_granule) {
    vorbis_info vi;
    vorbis_info_init(&vi);
    std::vector<uint8_t> out;
    // Settings the encoder rejects give an empty vector.
    if (vorbis_encode_init_vbr(&vi, channels, static_cast<long>(rate), 0.5f) != 0) {
        vorbis_info_clear(&vi);
        return out;
    }
    vorbis_comment vc;
    vorbis_comment_init(&vc);
    vorbis_dsp_state vd;
    vorbis_analysis_init(&vd, &vi);
    vorbis_block vb;
    vorbis_block_init(&vd, &vb);
    ogg_stream_state os;
    ogg_stream_init(&os, 1);
    ogg_packet id, comment, code;
    vorbis_analysis_headerout(&vd, &vc, &id, &comment, &code);
    ogg_stream_packetin(&os, &id);
    ogg_stream_packetin(&os, &comment);
    ogg_stream_packetin(&os, &code);
    ogg_page page;
    // Flushing here ends the header pages, because Vorbis audio has to begin on a fresh page.
    while (ogg_stream_flush(&os, &page))
        append_page(out, page);

    const size_t step = 1024;
    for (size_t at = 0;; at += step) {
        // 2500 samples go in as 1024, 1024, 452 and then 0. Writing 0 tells the encoder that the
        // input has ended, so the loop may break only after that last round is drained.
        const size_t n = at < samples.size() ? std::min(step, samples.size() - at) : 0;
        if (n) {
            float **buffer = vorbis_analysis_buffer(&vd, static_cast<int>(n));
            for (int c = 0; c < channels; ++c)
                for (size_t i = 0; i < n; ++i)
                    buffer[c][i] = samples[at + i] / 32768.0f;
        }
        vorbis_analysis_wrote(&vd, static_cast<int>(n));
        while (vorbis_analysis_blockout(&vd, &vb) == 1) {
            vorbis_analysis(&vb, nullptr);
            vorbis_bitrate_addblock(&vb);
            ogg_packet packet;
            while (vorbis_bitrate_flushpacket(&vd, &packet)) {
                // Only the packet marked as end of stream is changed.
                if (packet.e_o_s && last_granule) packet.granulepos = *last_granule;
                ogg_stream_packetin(&os, &packet);
                // A page per packet: the first audio page's granule position
                // stays true when the last one is rewritten.
                while (ogg_stream_flush(&os, &page))
                    append_page(out, page);
            }
        }
        if (!n) break;
    }
    while (ogg_stream_flush(&os, &page))
        append_page(out, page);
    ogg_stream_clear(&os);
    // The block goes before the state it belongs to, and vi goes last because vd refers to it.
    vorbis_block_clear(&vb);
    vorbis_dsp_clear(&vd);
    vorbis_comment_clear(&vc);
    vorbis_info_clear(&vi);
    return out;
}

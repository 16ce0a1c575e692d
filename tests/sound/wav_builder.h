#pragma once
// Small RIFF/WAVE images for the WAV reader's tests and fuzz seeds: a
// "fmt " chunk from its fields, any chunks, and the image that strings them
// together exactly as given (no pad bytes are added).
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

using WavBytes = std::vector<uint8_t>;

inline void wav_put16(WavBytes &b, uint32_t v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}
inline void wav_put32(WavBytes &b, uint32_t v) {
    wav_put16(b, v & 0xFFFF);
    wav_put16(b, v >> 16);
}

// A chunk; `size_field` overrides the size written in its header.
inline WavBytes wav_chunk(const char *id, const WavBytes &data, int64_t size_field = -1) {
    WavBytes b(id, id + 4);
    wav_put32(b, size_field < 0 ? static_cast<uint32_t>(data.size()) : static_cast<uint32_t>(size_field));
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

struct WavFmt {
    uint16_t tag = 1;
    uint16_t channels = 1;
    uint32_t rate = 22050;
    uint16_t block_align = 2;
    uint16_t bits = 16;
    WavBytes extra = {}; // after the 16 common bytes (cbSize and what follows)
};

inline WavBytes wav_fmt_chunk(const WavFmt &f) {
    WavBytes d;
    wav_put16(d, f.tag);
    wav_put16(d, f.channels);
    wav_put32(d, f.rate);
    wav_put32(d, f.rate * f.block_align);
    wav_put16(d, f.block_align);
    wav_put16(d, f.bits);
    d.insert(d.end(), f.extra.begin(), f.extra.end());
    return wav_chunk("fmt ", d);
}

inline WavBytes wav_image(const std::vector<WavBytes> &chunks) {
    WavBytes body{'W', 'A', 'V', 'E'};
    for (const WavBytes &c : chunks) body.insert(body.end(), c.begin(), c.end());
    return wav_chunk("RIFF", body);
}

inline WavBytes wav_samples16(const std::vector<int16_t> &samples) {
    WavBytes b;
    for (int16_t s : samples) wav_put16(b, static_cast<uint16_t>(s));
    return b;
}

// 16-bit PCM at `rate`: interleaved samples.
inline WavBytes wav_pcm16(uint32_t rate, uint16_t channels, const std::vector<int16_t> &samples) {
    const WavFmt fmt{1, channels, rate, static_cast<uint16_t>(2 * channels), 16};
    return wav_image({wav_fmt_chunk(fmt), wav_chunk("data", wav_samples16(samples))});
}

// The extra "fmt " bytes of Microsoft ADPCM: cbSize, samples per block, the
// coefficient count and the pairs; `count` may differ from the pairs given.
inline WavBytes wav_msadpcm_extra(uint32_t samples_per_block, const std::vector<int16_t> &pairs, int64_t count = -1,
                                  int64_t cb_size = -1) {
    const uint32_t n = count < 0 ? static_cast<uint32_t>(pairs.size() / 2) : static_cast<uint32_t>(count);
    WavBytes b;
    wav_put16(b, cb_size < 0 ? 4 + 4 * n : static_cast<uint32_t>(cb_size));
    wav_put16(b, samples_per_block);
    wav_put16(b, n);
    for (int16_t c : pairs) wav_put16(b, static_cast<uint16_t>(c));
    return b;
}

// The seven coefficient pairs every Microsoft ADPCM writer uses.
inline const std::vector<int16_t> kWavMsCoefficients = {256, 0, 512, -256, 0, 0, 192, 64, 240, 0, 460, -208, 392, -232};

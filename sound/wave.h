#pragma once
// RIFF/WAVE images held wholly in memory: the header parse, three block
// decoders (linear PCM 8/16, Microsoft ADPCM, IMA ADPCM) and the format and
// rate converter that turns decoded blocks into signed 16-bit frames at a
// requested rate and channel count.
//
//   WaveDecoder *d = wave_decoder_create(image, size);  // the file's own rate and channels
//   pcmconv_setup(d, 44100, 1);                         // re-target: mono at 44.1 kHz
//   uint32_t bytes = wave_decoder_read(d, out, sizeof out);
//   wave_decoder_destroy(d);
//
// The decoder reads the "data" chunk in place: the image must stay alive
// and unchanged while the decoder lives.
#include <array>
#include <cstddef>
#include <cstdint>

struct WaveDecoder;

// Decodes the next block into `buffer`; the frames decoded, 0 at the end.
using WaveDecodeFn = uint32_t (*)(WaveDecoder *decoder, uint8_t *buffer);
using WaveReleaseFn = void (*)(WaveDecoder *decoder);
// Converts decoded frames into [out, end) and returns the new output position.
using PcmConvertFn = int16_t *(*)(WaveDecoder *decoder, int16_t *out, int16_t *end);

// RIFF format tags the reader knows.
inline constexpr uint16_t kWaveFormatPcm = 0x0001;
inline constexpr uint16_t kWaveFormatMsAdpcm = 0x0002;
inline constexpr uint16_t kWaveFormatImaAdpcm = 0x0011;

// PCM blocks are this many frames.
inline constexpr uint32_t kWavePcmBlockFrames = 2048;

// Output and input rates the converter takes.
inline constexpr uint32_t kPcmConvMinRate = 8000;
inline constexpr uint32_t kPcmConvMaxRate = 96000;

// One allocation holds the decoder and its decode buffer.
struct WaveDecoder {
    uint8_t *decode_buffer;        // one decoded block, frames interleaved
    const uint8_t *read_position;  // next decoded frame not yet converted
    uint32_t frames_left;          // decoded frames not yet converted
    int64_t step;                  // output rate x 4096 / input rate
    int64_t phase;                 // 4096 = one output (down) or input (up) period
    int64_t accumulator_left;      // running sum (down) or previous sample (up)
    int64_t accumulator_right;
    const uint8_t *source;         // next unread byte of the "data" chunk
    uint32_t source_left;          // bytes of the "data" chunk not yet decoded
    uint32_t pcm_shift;            // PCM: log2 of the block align
    int16_t *coefficients;         // Microsoft ADPCM: count pairs c1, c2 (owned)
    uint32_t coefficient_count;
    WaveDecodeFn decode;
    WaveReleaseFn release;         // null when the decoder owns nothing
    PcmConvertFn convert;          // one of pcmconv_table
    uint32_t rate;                 // from the "fmt " chunk
    uint32_t channels;             // 1 or 2
    uint32_t bits;                 // 8 or 16 as decoded (16 after ADPCM)
    uint32_t block_align;          // from the "fmt " chunk
    uint32_t frames_per_block;
    uint32_t bytes_per_block;
};

// Null when the image is not a WAV file this reader takes, or without memory.
WaveDecoder *wave_decoder_create(const uint8_t *image, size_t size);
void wave_decoder_destroy(WaveDecoder *decoder); // null is ignored
// Converted bytes written: fewer than asked only at the end of the data.
uint32_t wave_decoder_read(WaveDecoder *decoder, void *buffer, uint32_t bytes);

// Header parse into `decoder`: 0 on success, 1 on failure.
int wave_open(WaveDecoder *decoder, const uint8_t *image, size_t size);

uint32_t wave_decode_pcm(WaveDecoder *decoder, uint8_t *buffer);
uint32_t wave_decode_msadpcm(WaveDecoder *decoder, uint8_t *buffer);
uint32_t wave_decode_imaadpcm(WaveDecoder *decoder, uint8_t *buffer);
void wave_msadpcm_release(WaveDecoder *decoder);

// The 24 converters: index (s + 2 w + 4 o) x 3 + r with s = stereo input,
// w = 16-bit input, o = stereo output, r = 0 equal rates, 1 down, 2 up.
extern const std::array<PcmConvertFn, 24> pcmconv_table;

// Re-targets the converter: 0, or 1 when a rate lies outside
// 8000..96000 Hz or a channel count or width is not one it takes.
int pcmconv_setup(WaveDecoder *decoder, uint32_t output_rate, uint32_t output_channels);

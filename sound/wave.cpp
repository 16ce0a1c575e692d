// RIFF/WAVE parse and the three block decoders (linear PCM, Microsoft
// ADPCM, IMA ADPCM).
#include "sound/wave.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>

namespace {

uint16_t le16(const uint8_t *p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
// The top byte is widened before its shift: as an int, a value of 80h or more moved up by 24 would
// reach the sign bit.
uint32_t le32(const uint8_t *p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t{p[3]} << 24);
}
int16_t les16(const uint8_t *p) {
    return static_cast<int16_t>(le16(p));
}

// Offsets inside the image: the "fmt " chunk must be the first one.
constexpr size_t kFmtHeader = 12;
// 12 bytes of RIFF header, then the chunk's 4-byte name and 4-byte size: 12 + 8 = 20.
constexpr size_t kFmtData = 20;
constexpr uint32_t kFmtMinimum = 16;
// "fmt " fields, from the start of its data.
constexpr size_t kFmtTag = 0;
constexpr size_t kFmtChannels = 2;
constexpr size_t kFmtRate = 4;
constexpr size_t kFmtBlockAlign = 12;
constexpr size_t kFmtBits = 14;
constexpr size_t kFmtExtraSize = 16;
constexpr size_t kFmtSamplesPerBlock = 18;
constexpr size_t kFmtCoefficientCount = 20;
constexpr size_t kFmtCoefficients = 22;

// Microsoft ADPCM: header bytes per channel, and the largest delta kept.
// A stream of large nibbles multiplies the delta by 3 each time; the cap
// keeps the arithmetic inside 32 bits long after the output has saturated.
constexpr uint32_t kMsHeaderBytes = 7;
constexpr int32_t kMsDeltaMin = 16;
// The largest factor gives 768 x 2097152 = 1610612736, still below 2^31; doubling this cap would
// overflow the product in ms_nibble.
constexpr int32_t kMsDeltaMax = 1 << 21;
// Factors in 1/256, indexed by the raw nibble: 0-7 are positive, 8-15 stand for -8 to -1. So entry
// 8 (768, times 3) belongs to -8, and small magnitudes shrink the delta by 230/256.
constexpr int32_t kMsAdaptation[16] = {230, 230, 230, 230, 307, 409, 512, 614,
                                       768, 614, 512, 409, 307, 230, 230, 230};

constexpr uint32_t kImaHeaderBytes = 4;
constexpr uint32_t kImaIndexCount = 89;
constexpr int32_t kImaStep[kImaIndexCount] = {
    7,     8,     9,     10,    11,    12,    13,    14,    16,    17,    19,    21,    23,    25,    28,
    31,    34,    37,    41,    45,    50,    55,    60,    66,    73,    80,    88,    97,    107,   118,
    130,   143,   157,   173,   190,   209,   230,   253,   279,   307,   337,   371,   408,   449,   494,
    544,   598,   658,   724,   796,   876,   963,   1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,
    2272,  2499,  2749,  3024,  3327,  3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845,  8630,
    9493,  10442, 11487, 12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};

// The step index after a nibble of magnitude m (0-7) at index i.
constexpr auto kImaAdpcmNextIndex = [] {
    // Small magnitudes step the index down by one, larger ones up by 2, 4, 6 or 8, held within
    // 0-88. Magnitude 7 at index 85 would give 93 and is stored as 88, so lookups in kImaStep stay
    // inside the table.
    std::array<std::array<uint8_t, 8>, kImaIndexCount> next{};
    for (int i = 0; i < static_cast<int>(kImaIndexCount); ++i)
        for (int m = 0; m < 8; ++m)
            next[i][m] = static_cast<uint8_t>(m < 4 ? std::max(i - 1, 0) : std::min(i + 2 * (m - 3), 88));
    return next;
}();

int wave_setup_pcm(WaveDecoder *d) {
    if ((d->bits != 8 && d->bits != 16) || d->block_align != d->bits / 8 * d->channels) return 1;
    d->frames_per_block = kWavePcmBlockFrames;
    d->bytes_per_block = d->block_align * kWavePcmBlockFrames;
    // The check above leaves only block aligns 1, 2 and 4, so this is their base-2 logarithm and
    // turns bytes into frames.
    d->pcm_shift = d->block_align == 1 ? 0 : d->block_align == 2 ? 1 : 2;
    d->decode = wave_decode_pcm;
    return 0;
}

// Checks the block geometry and copies the predictor table out of the "fmt " chunk. The size test
// comes first because the coefficient count is read from bytes 20-21 of that chunk.
int wave_setup_msadpcm(WaveDecoder *d, const uint8_t *fmt, uint32_t fmt_size) {
    if (fmt_size < kFmtCoefficients || d->bits != 4) return 1;
    const uint32_t per_channel = d->block_align / d->channels;
    if (per_channel < kMsHeaderBytes) return 1;
    const uint32_t count = le16(fmt + kFmtCoefficientCount);
    // A channel's 7 header bytes hold two samples and each further byte two more: 256 bytes give 2
    // + 249 x 2 = 500 = 256 x 2 - 12. The extra size covers two 16-bit fields and 4 bytes per
    // coefficient pair.
    if (le16(fmt + kFmtSamplesPerBlock) != per_channel * 2 - 12 || count == 0 ||
        le16(fmt + kFmtExtraSize) < 4 * count + 4)
        return 1;
    // The table must lie inside the "fmt " chunk (and so inside the image).
    if (kFmtCoefficients + 4 * size_t{count} > fmt_size) return 1;
    // The decoder owns this table. `release` is set below only once the allocation has succeeded,
    // so a failed set-up leaves nothing to free.
    d->coefficients = static_cast<int16_t *>(std::malloc(4 * size_t{count}));
    if (!d->coefficients) return 1;
    for (uint32_t i = 0; i < 2 * count; ++i) d->coefficients[i] = les16(fmt + kFmtCoefficients + 2 * i);
    d->coefficient_count = count;
    d->frames_per_block = le16(fmt + kFmtSamplesPerBlock);
    d->bytes_per_block = d->block_align;
    // From here `bits` describes the decoded samples, not the file's nibbles; wave_decoder_create
    // sizes the decode buffer from it.
    d->bits = 16;
    d->decode = wave_decode_msadpcm;
    d->release = wave_msadpcm_release;
    return 0;
}

int wave_setup_imaadpcm(WaveDecoder *d) {
    const uint32_t per_channel = d->block_align / d->channels;
    // A block align of 0 would pass the multiple-of-4 test and give a
    // negative frame count.
    if (d->bits != 4 || per_channel < kImaHeaderBytes || per_channel % 4 != 0) return 1;
    // One sample comes from the 4-byte header and two from each byte after it: 256 bytes per
    // channel give 1 + 252 x 2 = 505 frames.
    d->frames_per_block = 2 * per_channel - 7;
    d->bytes_per_block = d->block_align;
    d->bits = 16;
    d->decode = wave_decode_imaadpcm;
    return 0;
}

// Predictor state of one channel, loaded anew from each block's header, so nothing carries over
// between blocks.
struct MsChannel {
    int32_t c1, c2;
    int32_t delta;
    int32_t sample1; // the latest sample
    int32_t sample2; // the one before it
};

// Decodes one nibble and updates the channel's history. The nibble is scaled by the delta from
// before its own adaptation. With c1 = 256, c2 = 0, sample1 = 100 and delta 16, nibble 15 (-1)
// gives 100 - 16 = 84, and the new delta 14 is raised to 16.
int16_t ms_nibble(MsChannel &ch, uint32_t nibble) {
    const int32_t signed_nibble = nibble >= 8 ? static_cast<int32_t>(nibble) - 16 : static_cast<int32_t>(nibble);
    const int32_t delta = ch.delta;
    ch.delta = std::clamp((kMsAdaptation[nibble] * delta) >> 8, kMsDeltaMin, kMsDeltaMax);
    // 64 bits, because two products of 16-bit extremes can add up to 2^31. The coefficients count
    // in 1/256.
    const int64_t prediction = (int64_t{ch.c1} * ch.sample1 + int64_t{ch.c2} * ch.sample2) >> 8;
    const auto sample =
        static_cast<int16_t>(std::clamp<int64_t>(prediction + int64_t{signed_nibble} * delta, -32768, 32767));
    ch.sample2 = ch.sample1;
    ch.sample1 = sample;
    return sample;
}

} // namespace

// Fills `d` from the image and returns 0, or 1 on failure with `d` possibly half filled. The first
// "data" chunk after "fmt " is the one played, and its set-up function picks the decoder. `d` must
// come in zeroed, since fields such as `release` are written only by some formats.
int wave_open(WaveDecoder *d, const uint8_t *image, size_t size) {
    if (size < 12 || std::memcmp(image, "RIFF", 4) != 0) return 1;
    if (std::memcmp(image + 8, "WAVE", 4) != 0) return 1;
    if (size < kFmtData || std::memcmp(image + kFmtHeader, "fmt ", 4) != 0) return 1;
    const uint32_t fmt_size = le32(image + 16);
    // The sum is made in 64 bits so that a size near 4 GB cannot wrap round and pass.
    if (fmt_size < kFmtMinimum || uint64_t{fmt_size} + kFmtData > size) return 1;
    const uint8_t *fmt = image + kFmtData;
    const uint16_t tag = le16(fmt + kFmtTag);
    d->channels = le16(fmt + kFmtChannels);
    d->rate = le32(fmt + kFmtRate);
    d->block_align = le16(fmt + kFmtBlockAlign);
    d->bits = le16(fmt + kFmtBits);
    // Must precede the set-up functions: they divide by the channel count, and the decoders keep
    // state for two channels at most.
    if (d->channels != 1 && d->channels != 2) return 1;

    // Chunk sizes are taken as they are: no pad byte after an odd size.
    uint64_t at = kFmtData + uint64_t{fmt_size};
    while (at + 8 <= size) {
        const uint8_t *header = image + at;
        const uint32_t chunk_size = le32(header + 4);
        if (std::memcmp(header, "data", 4) == 0) {
            int failed;
            switch (tag) {
            case kWaveFormatPcm: failed = wave_setup_pcm(d); break;
            case kWaveFormatMsAdpcm: failed = wave_setup_msadpcm(d, fmt, fmt_size); break;
            case kWaveFormatImaAdpcm: failed = wave_setup_imaadpcm(d); break;
            default: failed = 1; break;
            }
            if (failed) return 1;
            // Points into the caller's image, without a copy, so the image must outlive the
            // decoder.
            d->source = header + 8;
            // A chunk that claims more than the image holds is cut to what is there: 1000 claimed
            // with 600 bytes left gives 600.
            d->source_left = static_cast<uint32_t>(std::min<uint64_t>(chunk_size, size - at - 8));
            return 0;
        }
        at += 8 + uint64_t{chunk_size};
    }
    return 1;
}

// Parses into a local header first, because the size of the decode buffer is known only
// afterwards; decoder and buffer then share one allocation. Returns null on any failure, with the
// coefficient table released.
WaveDecoder *wave_decoder_create(const uint8_t *image, size_t size) {
    if (!image) return nullptr;
    WaveDecoder header{};
    if (wave_open(&header, image, size) != 0) {
        if (header.release) header.release(&header);
        return nullptr;
    }
    // One decoded block. Stereo IMA with a block align of 512 has 505 frames, so 2 x 2 x 505 =
    // 2020 bytes.
    const size_t buffer_bytes = size_t{header.channels} * ((header.bits + 7) / 8) * header.frames_per_block;
    auto *d = static_cast<WaveDecoder *>(std::calloc(1, sizeof(WaveDecoder) + buffer_bytes));
    if (!d) {
        if (header.release) header.release(&header);
        return nullptr;
    }
    *d = header;
    // Set after the copy of the header, which would overwrite the pointers with null. The copy
    // also hands the coefficient table to `d`, so from here only `d` may release it.
    d->decode_buffer = reinterpret_cast<uint8_t *>(d + 1);
    d->read_position = d->decode_buffer;
    if (pcmconv_setup(d, d->rate, d->channels) != 0) {
        wave_decoder_destroy(d);
        return nullptr;
    }
    return d;
}

void wave_decoder_destroy(WaveDecoder *d) {
    if (!d) return;
    // Before the free, since the release function reads the table's pointer from `d`.
    if (d->release) d->release(d);
    std::free(d);
}

// Alternates between converting the decoded frames and decoding the next block until the output is
// full or the source ends. Frames that did not fit stay in the decoder for the next call. Returns
// the bytes written.
uint32_t wave_decoder_read(WaveDecoder *d, void *buffer, uint32_t bytes) {
    if (!d || !buffer || !bytes) return 0;
    int16_t *const begin = static_cast<int16_t *>(buffer);
    int16_t *out = begin;
    // Counts whole 16-bit samples: a request for 7 bytes writes at most 6.
    int16_t *const end = begin + bytes / 2;
    for (;;) {
        if (d->frames_left) out = d->convert(d, out, end);
        if (d->frames_left) break; // the output is full
        d->read_position = d->decode_buffer;
        d->frames_left = d->decode(d, d->decode_buffer);
        if (!d->frames_left) break;
    }
    return static_cast<uint32_t>(out - begin) * 2;
}

uint32_t wave_decode_pcm(WaveDecoder *d, uint8_t *buffer) {
    const uint32_t bytes = std::min(d->source_left, d->bytes_per_block);
    std::memcpy(buffer, d->source, bytes);
    d->source += bytes;
    d->source_left -= bytes;
    // An incomplete last frame is dropped: 10 bytes of 16-bit stereo give 2 frames. At the end of
    // the data this is 0, which stops wave_decoder_read.
    return bytes >> d->pcm_shift;
}

uint32_t wave_decode_msadpcm(WaveDecoder *d, uint8_t *buffer) {
    const uint32_t channels = d->channels;
    const uint32_t bytes = std::min(d->source_left, d->block_align);
    // A remainder too short for the headers ends the stream. Passing this test also guarantees at
    // least the two header frames written below.
    if (bytes < kMsHeaderBytes * channels) return 0;
    const uint8_t *p = d->source;
    d->source += bytes;
    d->source_left -= bytes;
    // With an odd block align a stereo block's byte count gives one frame
    // more than the file's samples per block.
    const uint32_t frames = std::min(channels == 1 ? 2 * bytes - 12 : bytes - 12, d->frames_per_block);
    auto *out = reinterpret_cast<int16_t *>(buffer);

    MsChannel ch[2]{};
    bool silent = false;
    for (uint32_t c = 0; c < channels; ++c) {
        const uint32_t predictor = p[c];
        // The predictor number comes from the file. One outside the table mutes the whole block,
        // but its frames still count, so later blocks keep their place in time.
        if (predictor >= d->coefficient_count) {
            silent = true;
            continue;
        }
        // Header fields are grouped by kind, not by channel. In stereo the predictors are at bytes
        // 0-1, the deltas at 2-5, the latest samples at 6-9 and the older ones at 10-13.
        ch[c].c1 = d->coefficients[2 * predictor];
        ch[c].c2 = d->coefficients[2 * predictor + 1];
        ch[c].delta = le16(p + channels + 2 * c);
        ch[c].sample1 = les16(p + 3 * channels + 2 * c);
        ch[c].sample2 = les16(p + 5 * channels + 2 * c);
    }
    if (silent) {
        std::memset(out, 0, size_t{frames} * channels * 2);
        return frames;
    }
    for (uint32_t c = 0; c < channels; ++c) {
        // The older sample is played first.
        out[c] = static_cast<int16_t>(ch[c].sample2);
        out[channels + c] = static_cast<int16_t>(ch[c].sample1);
    }
    // Two nibbles a byte, high first: mono two frames, stereo left then right.
    const uint8_t *data = p + kMsHeaderBytes * channels;
    // Counts samples, not frames, and starts behind the two header frames.
    uint32_t slot = 2 * channels;
    const uint32_t slots = frames * channels;
    for (; slot < slots; ++data) {
        out[slot++] = ms_nibble(ch[0], *data >> 4);
        // In mono `channels - 1` is 0, so both nibbles feed the same channel.
        if (slot < slots) out[slot++] = ms_nibble(ch[channels - 1], *data & 0x0F);
    }
    return frames;
}

void wave_msadpcm_release(WaveDecoder *d) {
    std::free(d->coefficients);
    d->coefficients = nullptr;
}

uint32_t wave_decode_imaadpcm(WaveDecoder *d, uint8_t *buffer) {
    const uint32_t channels = d->channels;
    // Only whole blocks are decoded; a cut-off last block is dropped.
    if (d->source_left < d->block_align) return 0;
    const uint8_t *p = d->source;
    d->source += d->block_align;
    d->source_left -= d->block_align;
    auto *out = reinterpret_cast<int16_t *>(buffer);

    int32_t sample[2];
    uint32_t index[2];
    for (uint32_t c = 0; c < channels; ++c) {
        sample[c] = les16(p);
        // A step index beyond the table restarts at 0 rather than reading past kImaStep.
        index[c] = p[2] < kImaIndexCount ? p[2] : 0;
        out[c] = static_cast<int16_t>(sample[c]);
        p += kImaHeaderBytes;
    }
    // Groups of 8 frames: 4 bytes per channel, low nibble first.
    for (uint32_t frame = 1; frame + 8 <= d->frames_per_block; frame += 8) {
        for (uint32_t c = 0; c < channels; ++c) {
            for (uint32_t k = 0; k < 8; ++k) {
                const uint32_t nibble = (p[k >> 1] >> ((k & 1) * 4)) & 0x0F;
                const uint32_t m = nibble & 7;
                // The magnitude plus a half, in quarters of the step: m = 7 at step 7 gives 15 x 7
                // >> 3 = 13. Bit 3 of the nibble is the sign.
                const int32_t difference = ((2 * static_cast<int32_t>(m) + 1) * kImaStep[index[c]]) >> 3;
                sample[c] = std::clamp(nibble & 8 ? sample[c] - difference : sample[c] + difference, -32768, 32767);
                // Moved on only after the step has been used, so the new index applies to this
                // channel's next nibble.
                index[c] = kImaAdpcmNextIndex[index[c]][m];
                out[(frame + k) * channels + c] = static_cast<int16_t>(sample[c]);
            }
            p += 4;
        }
    }
    return d->frames_per_block;
}

// Whole-file sample decoding and the sample mixer.
#include "sound/pcmsample.h"

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "util/file.h"
#include "sound/wave.h"

namespace {

// Decodes a WAV image into one malloc'd block and mixes such blocks into an interleaved stereo
// stream. Decoding runs twice, once to measure and once to store. The mixer keeps a position for
// each voice and a mask of playing voices, and clears a voice's bit when a one-shot ends. Voices
// point into sample data without owning it, so the data must outlive any voice that plays it.
constexpr uint32_t kScratchBytes = 256;
// Far above any drum sample; a larger file is refused rather than read.
constexpr uint64_t kMaxFileSize = 64u << 20;

struct DecoderDeleter {
    void operator()(WaveDecoder *d) const { wave_decoder_destroy(d); }
};
using DecoderPtr = std::unique_ptr<WaveDecoder, DecoderDeleter>;

DecoderPtr open_mono(const uint8_t *image, size_t size, uint32_t rate) {
    DecoderPtr d(wave_decoder_create(image, size));
    // A format or rate the converter refuses ends as null, like a decoder that could not be made,
    // so callers need one check.
    if (d && pcmconv_setup(d.get(), rate, 1) != 0) d.reset();
    return d;
}

} // namespace

int pcmsample_decode(PcmSample *sample, const uint8_t *image, size_t size, uint32_t rate) {
    // First pass: the length of the converted sample.
    DecoderPtr d = open_mono(image, size, rate);
    if (!d) return 1;
    uint64_t total = 0;
    int16_t scratch[kScratchBytes / 2];
    while (const uint32_t got = wave_decoder_read(d.get(), scratch, kScratchBytes)) total += got;
    // The first pass has used up the decoder's input, so the second starts on a new one.
    d.reset();
    // The second pass asks for everything in one read with a 32-bit byte count, so a longer result
    // is refused.
    if (total == 0 || total > UINT32_MAX) return 1;

    // Second pass: the sample itself.
    d = open_mono(image, size, rate);
    if (!d) return 1;
    auto *data = static_cast<int16_t *>(std::malloc(total));
    if (!data) return 1;
    const uint32_t written = wave_decoder_read(d.get(), data, static_cast<uint32_t>(total));
    // Set only now, so a failure above leaves the sample as it was. Data it already held is not
    // freed here: pass an empty sample.
    sample->data = data;
    sample->length = written / 2;
    return 0;
}

int pcmsample_load_file(PcmSample *sample, const char *path, uint32_t rate) {
    FileHandle *file = file_open_read_capped(path, kMaxFileSize);
    if (!file) return 1;
    const uint64_t size = file_get_size(file);
    uint8_t *image = size ? static_cast<uint8_t *>(std::malloc(size)) : nullptr;
    // An empty file has no image and fails here, as does a short read.
    const bool read = image && file_read(file, image, size) == size;
    file_close(file);
    const int result = read ? pcmsample_decode(sample, image, size, rate) : 1;
    std::free(image);
    return result;
}

void pcmsample_free(PcmSample *sample) {
    std::free(sample->data);
    sample->data = nullptr;
    sample->length = 0;
}

void pcmsample_mix(void *user, int32_t *pcm, uint32_t frames) {
    PcmSampleMixer &m = *static_cast<PcmSampleMixer *>(user);
    if (!frames || !m.playing) return;
    for (uint32_t i = 0; i < kPcmSampleVoices && (1u << i) < m.end_bit; ++i) {
        const uint32_t bit = 1u << i;
        if (!(m.playing & bit)) continue;
        PcmSampleVoice &v = m.voices[i];
        const uint32_t pan = v.flags & PCMSAMPLE_PAN_MASK;
        const int32_t volume = v.volume;
        const int16_t *position = v.position;
        uint32_t left = v.frames_left;
        int32_t *out = pcm;
        uint32_t todo = frames;
        while (todo) {
            if (left == 0) {
                // A looping voice of no length would never advance: it stops.
                if (!(v.flags & PCMSAMPLE_LOOP) || v.sample.length == 0) {
                    m.playing &= ~bit;
                    break;
                }
                position = v.sample.data;
                left = v.sample.length;
            }
            // A run stops at the end of the sample or of the request. With 100 frames left of a
            // 300-frame loop and 256 wanted, runs of 100 and 156 are mixed and 144 stay left.
            const uint32_t run = std::min(left, todo);
            for (uint32_t k = 0; k < run; ++k, out += 2) {
                const int32_t s = (position[k] * volume) >> 12;
                if (pan & PCMSAMPLE_PAN_LEFT) out[0] += s;
                if (pan & PCMSAMPLE_PAN_RIGHT) out[1] += s;
            }
            position += run;
            left -= run;
            todo -= run;
        }
        // A one-shot that ends exactly with the request stops now; a loop in the same place
        // restarts on the next call.
        if (left == 0 && !(v.flags & PCMSAMPLE_LOOP)) m.playing &= ~bit;
        v.position = position;
        v.frames_left = left;
    }
}

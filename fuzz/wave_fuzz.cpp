// libFuzzer target: any bytes as a WAV image, decoded at its own rate and
// channels in pieces of varying size, re-targeted to stereo at another
// rate, and decoded whole to a mono sample the way the rhythm unit loads
// its drums. Besides never crashing: a read never yields more than asked or
// a part of a frame, and the whole-sample decode is the same twice.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "sound/pcmsample.h"
#include "sound/wave.h"

namespace {

constexpr uint32_t kRates[] = {8000, 11025, 22050, 44100, 48000, 96000};

void read_all(WaveDecoder *d, uint32_t frame_bytes, uint32_t piece) {
    std::vector<uint8_t> out(piece);
    for (;;) {
        const uint32_t got = wave_decoder_read(d, out.data(), piece);
        if (got > piece) fuzz_fail("a read yielded more than asked");
        if (got % frame_bytes) fuzz_fail("a read yielded part of a frame");
        if (got == 0) return;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // A private copy, exactly as long as the input: a read past it is caught.
    auto *image = static_cast<uint8_t *>(std::malloc(size ? size : 1));
    if (!image) return 0;
    if (size) std::memcpy(image, data, size);
    const uint32_t choice = size ? data[size - 1] : 0;
    const uint32_t rate = kRates[choice % 6];

    if (WaveDecoder *d = wave_decoder_create(image, size)) {
        read_all(d, 2 * d->channels, 2 + 2 * (choice % 700));
        wave_decoder_destroy(d);
    }
    if (WaveDecoder *d = wave_decoder_create(image, size)) {
        if (pcmconv_setup(d, rate, 2) == 0) read_all(d, 4, 4096);
        wave_decoder_destroy(d);
    }

    PcmSample first{}, second{};
    const int a = pcmsample_decode(&first, image, size, rate);
    const int b = pcmsample_decode(&second, image, size, rate);
    if (a != b || first.length != second.length ||
        (first.length && std::memcmp(first.data, second.data, first.length * 2) != 0))
        fuzz_fail("the same image decoded two ways");
    if (a == 0 && !first.data) fuzz_fail("a decoded sample without data");
    pcmsample_free(&first);
    pcmsample_free(&second);
    std::free(image);
    return 0;
}

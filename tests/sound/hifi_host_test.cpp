// End to end on the default options: the boot floppy of the OPNA host test
// (a 440 Hz FM note on the PC-9801-86's channel 1 for 56 retraces, then an
// SSG tone) booted by the headless host, whose default "fm_engine" is the
// high-accuracy engine. The FM note must sound at its pitch for its time.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "tests/sound/audio_measure.h"
#include "tests/sound/host_wav.h"
#include "tests/storage/floppy_images.h"
#include "tests/storage/hdd_images.h"

extern const uint8_t opna_guest_program[];
extern const size_t opna_guest_program_size;

namespace {

constexpr uint32_t kRate = 44100;
constexpr uint32_t kToneFrames = 56 * kHostBlock; // the note's retraces
constexpr double kFmHz = 440.0;                   // F-number 1040 in block 4

TEST(HifiHost, DefaultEnginePlaysTheBootSectorsFmNote) {
    ScratchDir dir;
    const FloppyGeometry geometry = floppy_media_geometry(FloppyMedia::k2HD);
    std::vector<uint8_t> flat(size_t{geometry.tracks} * geometry.sectors * geometry.sector_size);
    ASSERT_LE(opna_guest_program_size, size_t{geometry.sector_size});
    std::memcpy(flat.data(), opna_guest_program, opna_guest_program_size);
    const std::string floppy = dir.path("opna.hdm");
    write_file(floppy, floppy_headerless(floppy_split(flat, geometry)));

    const AudioChannel left =
        host_run_wav("--media '{\"fdd0\":\"" + floppy + "\"}'", 200, dir.path("hifi.wav"));
    const AudioSpan span = audible_span(left, 0);
    ASSERT_LT(span.begin, span.end);
    const AudioChannel fm = audio_slice(left, span.begin + kHostBlock, kToneFrames - 2 * kHostBlock);
    EXPECT_NEAR(dft_peak(fm, kRate, 200, 2000).frequency, kFmHz, kFmHz * 0.005);
    EXPECT_NEAR(crossing_frequency(fm, kRate), kFmHz, kFmHz * 0.005);
    EXPECT_GT(audio_peak(fm), 1000.0);
    // The key off ends it after the note's time (the SSG tone is not the
    // engine's yet), then silence.
    EXPECT_GE(span.end - span.begin, size_t{kToneFrames} - 2 * kHostBlock);
    EXPECT_LT(span.end, left.size());
}

} // namespace

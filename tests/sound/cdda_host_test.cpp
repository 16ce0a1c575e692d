// End to end: a guest program plays the 1 kHz audio track of a CUE image in
// cd0 with PLAY AUDIO(10) sent through the IDE ports. The headless host runs
// it and writes the sound as a WAV file, saving the state part-way through
// the track; a second host run loads that state and must play the rest of
// the track on, sample for sample, at the level vol_cdda and vol_master give.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/core_descriptor.h"
#include "tests/engine/session_support.h"
#include "tests/sound/audio_measure.h"
#include "tests/sound/host_wav.h"
#include "tests/storage/cd_images.h"

extern const uint8_t cdda_guest_program[];
extern const size_t cdda_guest_program_size;

namespace {

constexpr uint32_t kRate = 44100;
constexpr uint32_t kDataSectors = 16;  // the guest plays from here (its AUDIO_LBA)
constexpr uint32_t kAudioSectors = 60; // and this many sectors (its AUDIO_SECTORS)
constexpr uint32_t kFramesPerSector = 588;
constexpr uint32_t kPlayFrames = kAudioSectors * kFramesPerSector;
constexpr uint32_t kRunFrames = 30; // each host run; the play ends inside the second
constexpr uint32_t kProgramAddress = 0x8000;
constexpr double kToneHz = 1000.0;
// vol_cdda 208 of 255 (on the option's step of 8) and vol_master 50 % make
// the track's samples 0.41 of themselves; the master volume applied twice
// would make them 0.2.
constexpr const char *kOptions = R"({"vol_cdda":"208","vol_master":"50"})";
constexpr double kGain = 208.0 / 255.0 * 0.5;

TEST(CddaHost, PlayAudioReachesTheWavAtOneKilohertzAndPlaysOnAfterAStateLoad) {
    ScratchDir dir;
    const Bytes track = audio_sectors(kAudioSectors, kToneHz);
    write_file(dir.path("disc.bin"), concat(mode1_raw(Bytes(size_t{kDataSectors} * 2048, 0)), track));
    const std::string sheet = "FILE \"disc.bin\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n"
                              "  TRACK 02 AUDIO\n    INDEX 01 00:00:16\n";
    const std::string cue = dir.path("disc.cue");
    write_file(cue, Bytes(sheet.begin(), sheet.end()));
    const std::string media = R"({"cd0":")" + cue + "\"}";

    // The guest placed in a fresh machine with the disc in cd0; it starts
    // with the first frame the host runs.
    const std::string start = dir.path("start.sav"), middle = dir.path("middle.sav");
    {
        SessionCreateParams params{};
        params.size = sizeof params;
        params.sample_rate = kRate;
        params.options_json = kOptions;
        params.media_json = media.c_str();
        Pc98Session *session = session_create(&params, nullptr);
        ASSERT_NE(session, nullptr);
        ASSERT_EQ(session_start(session), 0);
        start_session_program(cdda_guest_program, cdda_guest_program_size, kProgramAddress);
        ASSERT_EQ(session_save_state(session, start.c_str()), 0);
        session_destroy(session);
    }
    const std::string common = " --media '" + media + "' --options '" + kOptions + "'";
    const AudioChannel before =
        host_run_wav("--load '" + start + "' --save '" + middle + "'" + common, kRunFrames, dir.path("before.wav"));
    const AudioChannel after = host_run_wav("--load '" + middle + "'" + common, kRunFrames, dir.path("after.wav"));
    // The first run starts from a state saved part-way through a frame; the
    // two hold the machine time of all their frames.
    expect_machine_time_audio(before.size() + after.size(), 2 * kRunFrames, 44100);

    // The track's first sample is 0: the play begins one before the first
    // audible one, inside the first frame.
    AudioChannel both = before;
    both.insert(both.end(), after.begin(), after.end());
    const AudioSpan span = audible_span(both, 0);
    ASSERT_GE(span.begin, 1u);
    ASSERT_LT(span.begin, kHostBlock);
    const size_t play = span.begin - 1;
    ASSERT_GT(play + kPlayFrames, before.size()) << "the save falls inside the play";
    ASSERT_LT(play + kPlayFrames, both.size()) << "the play ends inside the second run";

    // Every sample of the track in order, none lost or repeated at the save
    // and load, scaled by the two volumes (within the rounding of each);
    // silence before and after.
    size_t wrong = 0, first_wrong = 0;
    for (size_t i = 0; i < kPlayFrames; ++i) {
        const double source = double(int16_t(track[i * 4] | track[i * 4 + 1] << 8));
        if (std::fabs(both[play + i] - source * kGain) > 1.0 && wrong++ == 0) first_wrong = i;
    }
    EXPECT_EQ(wrong, 0u) << "first at track frame " << first_wrong << " (the save after frame "
                         << before.size() - play << ")";
    EXPECT_EQ(audio_peak(audio_slice(both, 0, play)), 0.0);
    EXPECT_EQ(audio_peak(audio_slice(both, play + kPlayFrames, both.size())), 0.0);

    // Measured as a listener would, on each side of the load.
    const struct {
        const char *what;
        AudioChannel tone;
    } sides[] = {
        {"before the save", audio_slice(before, play, before.size())},
        {"after the load", audio_slice(after, 0, play + kPlayFrames - before.size())},
    };
    for (const auto &side : sides) {
        SCOPED_TRACE(side.what);
        ASSERT_GT(side.tone.size(), 8192u);
        EXPECT_NEAR(crossing_frequency(side.tone, kRate), kToneHz, kToneHz * 0.005);
        const SpectralPeak peak = dft_peak(audio_slice(side.tone, 0, 8192), kRate, 500, 2000);
        EXPECT_NEAR(peak.frequency, kToneHz, kToneHz * 0.005);
        EXPECT_NEAR(peak.amplitude, 8000 * kGain, 8000 * kGain * 0.01);
        EXPECT_NEAR(audio_peak(side.tone), 8000 * kGain, 2.0);
    }
}

} // namespace

// Real General MIDI SoundFonts from Debian's packages, where installed: a
// generated song renders audibly, and piano and flute play in tune.
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "midi/midi_file.h"
#include "tests/midi/smf_writer.h"
#include "tests/midi/synth_fixture.h"

namespace {

constexpr uint32_t kRate = 44100;

struct RealFont {
    const char *path;
    const char *package;
} const kFonts[] = {
    {"/usr/share/sounds/sf2/TimGM6mb.sf2", "timgm6mb-soundfont"},
    {"/usr/share/sounds/sf3/MuseScore_General_Lite.sf3", "musescore-general-soundfont-lite"},
};

class RealFonts : public SoundFontFiles, public testing::WithParamInterface<RealFont> {};

// Second-order Butterworth sections run four times each around the
// fundamental: a low-pass at 1.3 f0 takes the harmonics of a real instrument
// far below it, a high-pass at 0.7 f0 the sample's offset from zero, so
// every period crosses zero once.
std::vector<double> band(std::vector<double> x, double f0, double rate) {
    for (const bool high : {false, true}) {
        const double k = std::tan(std::numbers::pi * f0 * (high ? 0.7 : 1.3) / rate), kk = k * k;
        const double q = std::sqrt(2.0), norm = 1 / (1 + q * k + kk);
        const double a0 = (high ? 1 : kk) * norm, a1 = (high ? -2 : 2) * a0, b1 = 2 * (kk - 1) * norm,
                     b2 = (1 - q * k + kk) * norm;
        for (int pass = 0; pass < 4; ++pass) {
            double z1 = 0, z2 = 0;
            for (double &v : x) {
                const double y = v * a0 + z1;
                z1 = v * a1 + z2 - b1 * y;
                z2 = v * a0 - b2 * y;
                v = y;
            }
        }
    }
    return x;
}

TEST_P(RealFonts, GeneralMidiSongIsAudible) {
    if (access(GetParam().path, R_OK) != 0) GTEST_SKIP() << GetParam().path << " is absent (" << GetParam().package << ")";
    ASSERT_TRUE(write_bytes(dir + "song.mid", smf_general_midi_song()));
    std::vector<int16_t> out;
    std::string error;
    ASSERT_TRUE(midi_file_render(
        (dir + "song.mid").c_str(), GetParam().path, kRate,
        [](void *user, const int16_t *frames, uint32_t count) {
            auto *o = static_cast<std::vector<int16_t> *>(user);
            o->insert(o->end(), frames, frames + 2 * count);
        },
        &out, error))
        << error;
    EXPECT_GE(out.size() / 2, 4 * kRate);
    // Every half second of the song is heard.
    for (size_t half = 0; half < 8; ++half) {
        const auto from = out.begin() + static_cast<ptrdiff_t>(half * kRate);
        const double db = level_db(channel_of({from, from + kRate}, 0));
        EXPECT_GT(db, -40.0) << "at " << half * 0.5 << " s";
    }
}

// C4 to C5 on the acoustic grand (0) and the flute (73): the median error of
// the fundamental against equal temperament.
TEST_P(RealFonts, PianoAndFluteInTune) {
    if (access(GetParam().path, R_OK) != 0) GTEST_SKIP() << GetParam().path << " is absent (" << GetParam().package << ")";
    SoundFontStatus status;
    FontHandle font(soundfont_open(GetParam().path, 0, &status));
    ASSERT_TRUE(font) << soundfont_status_name(status);
    SynthHandle synth(soundfont_synth_create(font.get(), kRate, &status, 0.0f));
    ASSERT_TRUE(synth);
    for (const uint8_t program : {0, 73}) {
        SCOPED_TRACE(int{program});
        std::vector<double> errors;
        for (uint8_t key = 60; key <= 72; ++key) {
            soundfont_synth_reset(synth.get());
            send(synth.get(), {0xC0, program});
            send(synth.get(), {0x90, key, 100});
            const double hz = 440 * std::exp2((key - 69) / 12.0);
            const std::vector<int16_t> out = render(synth.get(), kRate / 2);
            std::vector<double> x = band(channel_of(out, 0), hz, kRate);
            x.erase(x.begin(), x.begin() + kRate / 10); // the attack and the filters settle
            errors.push_back(cents_between(zero_crossing_hz(x, kRate), hz));
        }
        std::nth_element(errors.begin(), errors.begin() + 6, errors.end());
        EXPECT_NEAR(errors[6], 0.0, 5.0);
    }
}

INSTANTIATE_TEST_SUITE_P(Debian, RealFonts, testing::ValuesIn(kFonts), [](const auto &info) {
    return std::string(info.index == 0 ? "TimGM6mb" : "MuseScoreGeneralLite");
});

} // namespace

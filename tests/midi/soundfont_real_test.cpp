// Real General MIDI SoundFonts from Debian's packages, where installed: a
// generated song renders audibly, and piano and flute play in tune.
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <iterator>

#include "midi/midi_file.h"
#include "midi/soundfont_cache.h"
#include "midi/soundfont_file.h"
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

TEST_P(RealFonts, GeneralMidiSongIsAudible) {
    if (access(GetParam().path, R_OK) != 0) GTEST_SKIP() << GetParam().path << " is absent (" << GetParam().package << ")";
    ASSERT_TRUE(write_bytes(dir + "song.mid", smf_general_midi_song()));
    std::vector<int16_t> out;
    std::string error;
    ASSERT_TRUE(midi_file_render(
        (dir + "song.mid").c_str(), GetParam().path, kRate, kMidiRenderDefaultSeconds,
        [](void *user, const int16_t *frames, uint32_t count) {
            auto *o = static_cast<std::vector<int16_t> *>(user);
            o->insert(o->end(), frames, frames + 2 * count);
            return true;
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

// A five-octave scale of white keys (C2 to C7) on MuseScore General's grand
// piano, one note after another, each held a quarter second and released:
// every key sounds. Its samples decode to about 96 MiB, more than a small
// budget holds, so the samples of notes that have died away must give way
// to the next ones; the default budget holds the whole preset.
TEST(RealFontCache, MuseScorePianoScaleSoundsEveryKey) {
    const char *path = kFonts[1].path;
    if (access(path, R_OK) != 0) GTEST_SKIP() << path << " is absent (" << kFonts[1].package << ")";
    for (const uint64_t budget : {uint64_t{0}, uint64_t{16} << 20}) {
        SCOPED_TRACE("budget " + std::to_string(budget));
        SoundFontStatus status;
        FontHandle font(soundfont_open(path, budget, &status));
        ASSERT_TRUE(font) << soundfont_status_name(status);
        SynthHandle synth(soundfont_synth_create(font.get(), kRate, &status, 0.0f));
        ASSERT_TRUE(synth);
        int silent = 0;
        for (int octave = 2; octave <= 7; ++octave)
            for (const int step : {0, 2, 4, 5, 7, 9, 11}) {
                const auto key = static_cast<uint8_t>(12 * (octave + 1) + step);
                if (octave == 7 && step > 0) break;
                send(synth.get(), {0x90, key, 100});
                const std::vector<double> note = channel_of(render(synth.get(), kRate / 4), 0);
                send(synth.get(), {0x80, key, 0});
                render(synth.get(), kRate / 4);
                if (level_db(note) < -80.0) {
                    ++silent;
                    ADD_FAILURE() << "key " << int{key} << " is silent: " << level_db(note) << " dB";
                }
            }
        EXPECT_EQ(silent, 0);
    }
}

// MuseScore General's strings and flute on two channels, three keys each,
// with the modulation wheel and channel pressure up: the vibrato reads past
// what the region's own depths reach (it once met 1-2 ms of undecoded
// silence 49 times). The render, decoding as it plays, must equal sample for
// sample one on a font whose samples for these notes were decoded whole first.
TEST(RealFontCache, MuseScoreVibratoRendersAsIfDecodedWhole) {
    const char *path = kFonts[1].path;
    if (access(path, R_OK) != 0) GTEST_SKIP() << path << " is absent (" << kFonts[1].package << ")";
    const uint8_t programs[] = {48, 73}, keys[] = {60, 67, 76};
    const auto play = [&](bool decoded_whole) {
        SoundFontStatus status;
        FontHandle font(soundfont_open(path, 0, &status));
        EXPECT_TRUE(font) << soundfont_status_name(status);
        if (!font) return std::vector<int16_t>{};
        SamplePinSet *pins = soundfont_pin_set_create(font->bank->cache, font->bank->engine);
        if (decoded_whole) {
            const SynthEngine &e = *font->bank->engine;
            std::vector<uint32_t> offsets, ends;
            for (int32_t p = 0; p < e.preset_count; ++p) {
                if (e.presets[p].bank != 0 || std::find(std::begin(programs), std::end(programs),
                                                        e.presets[p].preset) == std::end(programs))
                    continue;
                for (int32_t i = 0; i < e.presets[p].region_count; ++i) {
                    const SoundFontRegion &r = e.presets[p].regions[i];
                    for (const uint8_t key : keys)
                        if (key >= r.low_key && key <= r.high_key && soundfont_cache_fetch(pins, &r)) {
                            offsets.push_back(r.offset);
                            ends.push_back(r.end + 1);
                        }
                }
            }
            EXPECT_FALSE(offsets.empty());
            soundfont_cache_stream(pins, offsets.data(), ends.data(), static_cast<uint32_t>(offsets.size()), 0);
        }
        SynthHandle synth(soundfont_synth_create(font.get(), kRate, &status, 0.0f));
        for (uint8_t ch = 0; ch < 2; ++ch) {
            send(synth.get(), {static_cast<uint8_t>(0xC0 | ch), programs[ch]});
            send(synth.get(), {static_cast<uint8_t>(0xB0 | ch), 1, 127});
            send(synth.get(), {static_cast<uint8_t>(0xD0 | ch), 127});
            for (const uint8_t key : keys)
                send(synth.get(), {static_cast<uint8_t>(0x90 | ch), key, 100});
        }
        std::vector<int16_t> out;
        for (uint32_t done = 0; done < 2 * kRate; done += 782) {
            const std::vector<int16_t> frame = render(synth.get(), 782);
            out.insert(out.end(), frame.begin(), frame.end());
        }
        synth.reset();
        soundfont_pin_set_free(pins);
        return out;
    };
    const std::vector<int16_t> streamed = play(false), whole = play(true);
    ASSERT_EQ(streamed.size(), whole.size());
    size_t differ = 0;
    for (size_t i = 0; i < whole.size(); ++i)
        differ += streamed[i] != whole[i];
    EXPECT_EQ(differ, 0u) << "of " << whole.size();
}

INSTANTIATE_TEST_SUITE_P(Debian, RealFonts, testing::ValuesIn(kFonts), [](const auto &info) {
    return std::string(info.index == 0 ? "TimGM6mb" : "MuseScoreGeneralLite");
});

} // namespace

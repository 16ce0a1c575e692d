// libFuzzer target: any bytes as a SoundFont file, opened through
// soundfont_open as the session opens the user's file, with the samples of
// a compressed file fetched into its cache. Besides never
// crashing, hanging or leaking, a font that opens must hold what the
// synthesiser relies on: presets sorted by bank and program, and sample
// data readable one sample past every region's end and loop end; and a
// synthesiser on it plays a few keys of its first presets without reading
// out of place.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "midi/soundfont_cache.h"
#include "midi/soundfont_file.h"
#include "midi/soundfont_synth.h"

namespace {

// Decodes what the regions play, as note-ons do, twice over with a reset
// between: the budget holds and a fetch never reads or writes out of place.
void fetch_samples(const SoundFontBank &bank) {
    SamplePinSet *pins = soundfont_pin_set_create(bank.cache, bank.engine);
    if (!pins) return;
    const SynthEngine &e = *bank.engine;
    for (int pass = 0; pass < 2; ++pass) {
        for (int32_t i = 0; i < e.preset_count; ++i)
            for (int32_t j = 0; j < e.presets[i].region_count; ++j) {
                soundfont_cache_fetch(pins, &e.presets[i].regions[j]);
                if (bank.cache->resident > bank.cache->budget) fuzz_fail("the cache passed its budget");
            }
        soundfont_cache_unpin(pins);
    }
    soundfont_pin_set_free(pins);
}

void check_font(const SoundFontFile &font) {
    const SoundFontBank &bank = *font.bank;
    const SynthEngine &e = *bank.engine;
    if ((bank.kind != kSoundFontPlain && bank.kind != kSoundFontCompressed) || font.references.load() != 1)
        fuzz_fail("an open font has the wrong kind");
    if ((bank.kind == kSoundFontCompressed) != (bank.cache != nullptr)) fuzz_fail("a cache on the wrong kind");
    if (e.preset_count <= 0) fuzz_fail("a font opened without presets");
    // Read the first sample and the spare one after the last, so that the
    // sanitiser sees a sample array that is too short.
    volatile int16_t touch = static_cast<int16_t>(e.samples[0] + e.samples[e.sample_count]);
    static_cast<void>(touch);
    for (int32_t i = 0; i < e.preset_count; ++i) {
        const SoundFontPreset &p = e.presets[i];
        if (i && (e.presets[i - 1].bank > p.bank ||
                  (e.presets[i - 1].bank == p.bank && e.presets[i - 1].preset > p.preset)))
            fuzz_fail("presets out of order");
        for (int32_t j = 0; j < p.region_count; ++j)
            if (p.regions[j].end > e.sample_count || p.regions[j].loop_end > e.sample_count)
                fuzz_fail("a region ends past the samples");
    }
    if (bank.cache) fetch_samples(bank);
}

// Plays a few keys on the first presets: every voice reads its samples
// inside what the font holds, whatever the regions say.
void play(SoundFontFile &font) {
    SoundFontSynth *synth = soundfont_synth_create(&font, 22050, nullptr, 0.0f);
    if (!synth) return;
    const int32_t presets = std::min(font.bank->engine->preset_count, 8);
    int16_t out[2 * 128];
    for (int32_t i = 0; i < presets; ++i) {
        const SoundFontPreset &p = font.bank->engine->presets[i];
        const uint8_t channel = p.bank == 128 ? 9 : 0;
        const uint8_t messages[][3] = {{static_cast<uint8_t>(0xB0 | channel), 0, static_cast<uint8_t>(p.bank & 0x7F)},
                                       {static_cast<uint8_t>(0xC0 | channel), static_cast<uint8_t>(p.preset & 0x7F), 0},
                                       {static_cast<uint8_t>(0x90 | channel), 20, 127},
                                       {static_cast<uint8_t>(0x90 | channel), 60, 64},
                                       {static_cast<uint8_t>(0x90 | channel), 110, 1}};
        for (const auto &m : messages)
            soundfont_synth_midi(synth, m, 3);
        soundfont_synth_render(synth, out, 128, 0);
        const uint8_t off[] = {static_cast<uint8_t>(0x80 | channel), 60, 0};
        soundfont_synth_midi(synth, off, 3);
        soundfont_synth_render(synth, out, 128, 1);
    }
    soundfont_synth_destroy(synth);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const std::string path = fuzz_scratch_dir() + "/font.sf2";
    fuzz_write_file(path, data, size);
    SoundFontStatus status = -1;
    SoundFontFile *font = soundfont_open(path.c_str(), 0, &status);
    if ((font != nullptr) != (status == kSoundFontOk)) fuzz_fail("the status does not match the result");
    if (font) {
        check_font(*font);
        play(*font);
        soundfont_add_reference(font);
        soundfont_release(font);
        soundfont_release(font);
    }
    return 0;
}

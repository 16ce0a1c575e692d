// The classic YM2608 rhythm unit: the six drum samples, shared by every
// chip, and each chip's voices, levels and pans.
#include "sound/rhythm.h"

#include <cmath>
#include <cstring>

#include "core/bios_path.h"
#include "sound/stream.h"

// Plays six drums by mapping register writes onto a sample mixer. One global holds the sample
// data, volume and level table; each RhythmGen holds copies of the sample pointers and its own
// levels. rhythm_init must come first, since it sets the decoding rate and clears the volume;
// rhythm_load_samples then fills the voices and registers the mixer. Index i is the same drum
// throughout: key bit i, voice i, file i and register 18h+i.
RhythmConfig rhythm_config;

const char *const kRhythmFiles[kRhythmInstruments] = {"2608_bd.wav",  "2608_sd.wav",  "2608_top.wav",
                                                       "2608_hh.wav",  "2608_tom.wav", "2608_rim.wav"};

namespace {

// Register 10h (rhythm key): bit 7 dumps the instruments named in bits 0-5.
constexpr uint8_t kKeyDump = 0x80;
constexpr uint8_t kInstrumentBits = 0x3F;
constexpr uint32_t kMixerSixVoices = 63;
constexpr size_t kPathSize = 4096;

void update_voice(RhythmGen &r, uint32_t i) {
    // Both levels count steps of attenuation, so they add up to a table index of at most 63 + 31 =
    // 94, inside the 96 entries. Index 0 holds 32768, so a volume of 128 gives 128 x 32768 >> 10 =
    // 4096, unity.
    const uint32_t level = rhythm_config.levels[r.total_level + r.instrument_level[i]];
    r.mixer.voices[i].volume = static_cast<int32_t>((rhythm_config.volume * level) >> 10);
}

void key_on(RhythmGen &r, uint8_t instruments) {
    for (uint32_t i = 0; i < kRhythmInstruments; ++i) {
        PcmSampleVoice &v = r.mixer.voices[i];
        // A drum with no sample loaded is skipped, so its playing bit is not set and the mixer
        // does not read through a null pointer.
        if (!(instruments & (1u << i)) || !v.sample.data) continue;
        v.position = v.sample.data;
        v.frames_left = v.sample.length;
        r.mixer.playing |= 1u << i;
    }
}

} // namespace

void rhythm_init(uint32_t rate) {
    // Frees earlier samples before the memset wipes their pointers; on the first call the global
    // is still all zeros.
    rhythm_release();
    std::memset(&rhythm_config, 0, sizeof rhythm_config);
    rhythm_config.rate = rate;
    for (uint32_t i = 0; i < kRhythmLevels; ++i)
        rhythm_config.levels[i] = static_cast<uint32_t>(32768.0 * std::exp2(-3.0 * i / 40.0));
}

void rhythm_release() {
    for (PcmSample &s : rhythm_config.samples) pcmsample_free(&s);
}

void rhythm_set_volume(uint32_t volume) {
    // Voices keep their old volume until rhythm_update_levels runs for their chip.
    rhythm_config.volume = volume;
}

void rhythm_update_levels(RhythmGen *rhythm) {
    for (uint32_t i = 0; i < kRhythmInstruments; ++i) update_voice(*rhythm, i);
}

void rhythm_load_samples(RhythmGen *rhythm) {
    for (uint32_t i = 0; i < kRhythmInstruments; ++i) {
        PcmSample &s = rhythm_config.samples[i];
        // Already loaded, perhaps for another chip. A file that fails leaves data null, so the
        // next call tries it again.
        if (s.data) continue;
        char path[kPathSize];
        pccore_bios_path(path, kRhythmFiles[i], sizeof path);
        pcmsample_load_file(&s, path, rhythm_config.rate);
    }
    rhythm->mixer.end_bit = kMixerSixVoices;
    for (uint32_t i = 0; i < kRhythmInstruments; ++i) rhythm->mixer.voices[i].sample = rhythm_config.samples[i];
    rhythm_update_levels(rhythm);
    sound_register_stream(&rhythm->mixer, pcmsample_mix);
}

void rhythm_set_reg(RhythmGen *rhythm, uint32_t reg, uint8_t value) {
    RhythmGen &r = *rhythm;
    sound_sync();
    switch (reg) {
    case 0x10: // key on / dump
        if (value & kKeyDump)
            r.mixer.playing &= ~static_cast<uint32_t>(value & kInstrumentBits);
        else
            key_on(r, value & kInstrumentBits);
        break;
    case 0x11: // total level
        // Inverted into attenuation: 3Fh becomes 0, the loudest, and 0 becomes 63.
        r.total_level = ~value & 0x3F;
        rhythm_update_levels(rhythm);
        break;
    case 0x18: // bass drum   } pan (bit 7 left, bit 6 right)
    case 0x19: // snare drum  } and instrument level
    case 0x1A: // top cymbal
    case 0x1B: // hi-hat
    case 0x1C: // tom
    case 0x1D: { // rim shot
        const uint32_t i = reg - 0x18;
        PcmSampleVoice &v = r.mixer.voices[i];
        // The two pan bits swap order: 80h gives flag 1, left, and 40h gives flag 2, right. The
        // loop flag is kept.
        v.flags = (v.flags & ~PCMSAMPLE_PAN_MASK) | ((value >> 7) & 1) | (((value >> 6) & 1) << 1);
        r.instrument_level[i] = ~value & 0x1F;
        update_voice(r, i);
        break;
    }
    default:
        break;
    }
}

// The TMS3631 tone generator: note and level tables, keys and the renderer.
#include "sound/tms3631.h"

#include <cmath>
#include <cstring>

#include "sound/sound.h"

Tms3631Tables tms3631_tables;

namespace {

// Each output frame advances every channel's phase four times, so the
// higher octave components change between frames and alias less.
constexpr uint32_t kSubSteps = 4;
// The note steps put A of octave 3 at 440 x 524288 / rate per sub-step, that
// is 2^21 phase units per 440 Hz period over four sub-steps: phase bit 20 is
// the fundamental's square wave. Channels 2-7 mix phase bits 17-20, the
// components three octaves above the fundamental down to it.
constexpr uint32_t kFundamentalBit = 1u << 20;
constexpr uint32_t kComponentShift = 17;
constexpr uint32_t kNoteBase = 18;   // key (AND 3Fh) + 18 indexes the steps
constexpr uint32_t kLevelScale = 32; // a 4-bit level setting to a sample level

constexpr uint32_t kPlainChannels = 0x03; // channels 0-1
constexpr uint32_t kRightFirst = 5;       // channels 2-4 to the left, 5-7 to the right

} // namespace

void tms3631_init_frequency_table(uint32_t rate) {
    std::memset(tms3631_tables.note_step, 0, sizeof tms3631_tables.note_step);
    if (rate == 0) return;
    for (int octave = 0; octave < 4; ++octave) {
        for (int note = 1; note <= 12; ++note) {
            const double hz = 440.0 * std::pow(2.0, (octave - 3) + (note - 10) / 12.0);
            tms3631_tables.note_step[kNoteBase + 16 * uint32_t(octave) + uint32_t(note)] =
                uint32_t(std::floor(hz * 4.0 * 131072.0 / rate + 0.5));
        }
    }
}

void tms3631_init_volume_table(const uint8_t levels[6]) {
    int32_t l[6];
    for (uint32_t i = 0; i < 6; ++i) l[i] = levels[i] & 0x0F;
    int32_t *level = tms3631_tables.level;
    level[0] = l[0] * kLevelScale;
    level[1] = l[1] * kLevelScale;
    // Entry 2 + k: component i (bit i of k) high adds its weight, low takes it away.
    for (uint32_t k = 0; k < 16; ++k) {
        int32_t sum = 0;
        for (uint32_t i = 0; i < 4; ++i) sum += (k & (1u << i)) ? l[2 + i] : -l[2 + i];
        level[2 + k] = sum * int32_t(kLevelScale);
    }
}

void tms3631_reset(Tms3631 *tone) {
    std::memset(tone, 0, sizeof *tone);
}

void tms3631_set_key(Tms3631 *tone, uint32_t channel, uint8_t key) {
    tone->ch[channel & 7].step = tms3631_tables.note_step[(key & 0x3F) + kNoteBase];
}

void tms3631_set_enable(Tms3631 *tone, uint8_t mask) {
    tone->enable = mask;
}

void tms3631_render(void *user, int32_t *pcm, uint32_t frames) {
    Tms3631 &tone = *static_cast<Tms3631 *>(user);
    const uint32_t enable = tone.enable;
    if (!enable || !frames) return;
    const int32_t *level = tms3631_tables.level;
    for (uint32_t f = 0; f < frames; ++f, pcm += 2) {
        int32_t square = 0;
        for (uint32_t n = 0; n < kTms3631Channels; ++n) {
            Tms3631Channel &ch = tone.ch[n];
            if (!(enable & (1u << n)) || !ch.step) continue;
            if ((1u << n) & kPlainChannels) {
                for (uint32_t s = 0; s < kSubSteps; ++s) {
                    ch.phase += ch.step;
                    square += (ch.phase & kFundamentalBit) ? 1 : -1;
                }
            } else {
                int32_t &out = pcm[n < kRightFirst ? 0 : 1];
                for (uint32_t s = 0; s < kSubSteps; ++s) {
                    ch.phase += ch.step;
                    out += level[2 + ((ch.phase >> kComponentShift) & 15)];
                }
            }
        }
        pcm[0] += square * level[0];
        pcm[1] += square * level[1];
    }
}

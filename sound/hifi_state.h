/*
 * Fixes the byte layout through which a running engine is saved and restored. Export fills a
 * zeroed record field by field and copies it out as raw bytes; import copies the bytes back in,
 * checks the values, then walks the same field list in the other direction. Both ways rely on the
 * struct's memory layout being the stored format, so the assertions tie down sizes and offsets at
 * compile time.
 */
#pragma once
// The high-accuracy engine's state record as the "FMBOARD" chunk carries it
// (kHifiStateSize bytes, little-endian): the engine's fields with the
// channels' and the SSG's saved parts, the whole ADPCM memory, the rhythm.
// Pointers are not stored: import links the channels, operators and the SSG
// envelope again, and the rhythm keeps the samples the engine holds.
#include <cstddef>
#include <cstdint>

#include "sound/hifi.h"
#include "sound/hifi_fm.h"
#include "sound/hifi_units.h"

// Import rejects the whole record if one operator or the channel's feedback shift or algorithm is
// out of range, since these values drive the mixing.
struct HifiChannelRecord {
    HifiChannelState ch;
    HifiOperatorState op[4]; // OP1, OP2, OP3, OP4
};
static_assert(sizeof(HifiChannelRecord) == 600);

struct HifiRhythmRecord {
    uint8_t pan;
    // Attenuation, the inverse of the register's low five bits: a write of 1Fh is held as 0, a
    // write of 00h as 31.
    int8_t level;
    uint8_t padding[2];
    int32_t volume;
    uint64_t sample; // 0: the samples are loaded again, never stored
    uint32_t size;
    // Counted in 1/1024 of a sample, so 2048 stands at sample 2. Mixing stops at the size of the
    // sample the engine holds, not at the stored size.
    uint32_t position;
    uint32_t step;
    uint32_t file_rate;
};
static_assert(sizeof(HifiRhythmRecord) == 32);

// Gaps are spelled out as padding members so that every byte is accounted for. A new field also
// needs its line in the field list of hifi_state.cpp, or it is saved as zero and never restored.
struct HifiStateRecord {
    uint8_t status;
    uint8_t timer_control;
    uint8_t timer_a_reg[2];
    uint32_t timer_a_period;
    uint32_t timer_a_count;
    uint32_t timer_b_period;
    uint32_t timer_b_count;
    uint32_t timer_step;
    int32_t fm_volume;
    uint32_t chip_clock;
    uint32_t prescaled_rate;
    // If the session runs at another rate, import keeps the session's rate and derives the steps
    // again.
    uint32_t output_rate;
    uint32_t status_word;
    uint8_t prescaler;
    uint8_t padding0[3];
    uint32_t ratio;
    uint32_t am_level;
    uint32_t pm_level;
    int32_t pm_value;
    uint8_t padding1[4];
    uint32_t multiple[4][16];
    HifiSsgState ssg;
    uint8_t pan[6];
    uint8_t freq_latch[9];
    uint8_t reg22;
    uint32_t reg29;
    uint32_t status_mask;
    uint32_t status_next;
    uint32_t lfo_counter;
    uint32_t lfo_step;
    uint32_t freq[6];
    uint32_t special_freq[3];
    // With 0 the memory bytes below are zeros and import leaves the engine's own ADPCM memory as
    // it is; values above 1 are refused.
    uint8_t has_memory; // 1 when the ADPCM memory follows
    uint8_t memory[kHifiAdpcmMemory];
    // Brings the next field back to a four-byte boundary: the memory starts at the odd offset 485
    // and ends at 262629, three short of 262632.
    uint8_t padding2[3];
    uint32_t adpcm_mask;
    uint32_t end_bit;
    uint32_t start;
    uint32_t stop;
    uint32_t address;
    uint32_t limit;
    int32_t level;
    int32_t applied;
    int32_t volume;
    uint32_t delta_n;
    int32_t phase;
    int32_t step;
    int32_t base_step;
    int32_t x;
    int32_t delta;
    int32_t output;
    int32_t prev0;
    int32_t prev1;
    uint32_t read_buffer;
    uint8_t playing;
    // Only 0, 1 and 4 pass the import check.
    uint8_t granularity;
    uint8_t padding3;
    uint8_t control1;
    uint8_t control2;
    uint8_t adpcm_reg[8];
    uint8_t padding4[3];
    uint32_t rhythm_mask;
    HifiChannelRecord ch[6];
    HifiRhythmRecord rhythm[6];
    uint8_t total_level;
    uint8_t padding5[3];
    int32_t total_volume;
    uint8_t key;
    uint8_t padding6[7];
};
static_assert(sizeof(HifiStateRecord) == kHifiStateSize);
// The total size alone would miss two fields of equal width trading places, so offsets are pinned
// as well.
static_assert(offsetof(HifiStateRecord, timer_a_reg) == 2);
static_assert(offsetof(HifiStateRecord, timer_a_period) == 4);
static_assert(offsetof(HifiStateRecord, timer_step) == 20);
static_assert(offsetof(HifiStateRecord, fm_volume) == 24);
static_assert(offsetof(HifiStateRecord, status_word) == 40);
static_assert(offsetof(HifiStateRecord, prescaler) == 44);
static_assert(offsetof(HifiStateRecord, ratio) == 48);
static_assert(offsetof(HifiStateRecord, multiple) == 68);
static_assert(offsetof(HifiStateRecord, ssg) == 324);
static_assert(offsetof(HifiStateRecord, pan) == 412);
static_assert(offsetof(HifiStateRecord, freq_latch) == 418);
static_assert(offsetof(HifiStateRecord, reg22) == 427);
static_assert(offsetof(HifiStateRecord, reg29) == 428);
static_assert(offsetof(HifiStateRecord, status_mask) == 432);
static_assert(offsetof(HifiStateRecord, status_next) == 436);
static_assert(offsetof(HifiStateRecord, lfo_counter) == 440);
static_assert(offsetof(HifiStateRecord, lfo_step) == 444);
static_assert(offsetof(HifiStateRecord, freq) == 448);
static_assert(offsetof(HifiStateRecord, special_freq) == 472);
static_assert(offsetof(HifiStateRecord, has_memory) == 484);
static_assert(offsetof(HifiStateRecord, memory) == 485);
static_assert(offsetof(HifiStateRecord, adpcm_mask) == 262632);
static_assert(offsetof(HifiStateRecord, address) == 262648);
static_assert(offsetof(HifiStateRecord, volume) == 262664);
static_assert(offsetof(HifiStateRecord, base_step) == 262680);
static_assert(offsetof(HifiStateRecord, prev0) == 262696);
static_assert(offsetof(HifiStateRecord, read_buffer) == 262704);
static_assert(offsetof(HifiStateRecord, playing) == 262708);
static_assert(offsetof(HifiStateRecord, granularity) == 262709);
static_assert(offsetof(HifiStateRecord, control1) == 262711);
static_assert(offsetof(HifiStateRecord, control2) == 262712);
static_assert(offsetof(HifiStateRecord, adpcm_reg) == 262713);
static_assert(offsetof(HifiStateRecord, rhythm_mask) == 262724);
static_assert(offsetof(HifiStateRecord, ch) == 262728);
static_assert(offsetof(HifiStateRecord, rhythm) == 266328);
static_assert(offsetof(HifiStateRecord, total_level) == 266520);
static_assert(offsetof(HifiStateRecord, total_volume) == 266524);
static_assert(offsetof(HifiStateRecord, key) == 266528);

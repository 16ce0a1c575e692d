#pragma once
// The classic YM2608 ADPCM unit: 256 KB of sample memory that the guest
// fills and reads through the registers, and a 4-bit ADPCM decoder playing
// from it. Registers 00h-11h of bank 1, the status byte and the memory read
// port.
//
// Memory layouts (register 01h bit 1):
// - byte (clear): addresses count bits; byte n holds addresses 8n..8n+7; a
//   transfer moves 8 per byte, playback 4 per nibble;
// - plane (set): eight planes of 32 KB; bit b of the byte at address a lies
//   in plane b, byte (a >> 3) AND 7FFFh, bit a AND 7; a transfer and a
//   two-nibble playback step move 1. Planes 0-3 hold the low nibble.
#include <cstddef>
#include <cstdint>

inline constexpr uint32_t kAdpcmMemorySize = 0x40000;
inline constexpr uint32_t kAdpcmAddressMask = 0x1FFFFF;

// AdpcmGen.flags
inline constexpr uint8_t kAdpcmFlagEnd = 0x04;
// AdpcmGen.playing
inline constexpr uint8_t kAdpcmPlaying = 0x20;

struct AdpcmConfig {
    uint32_t rate;   // output rate
    uint32_t volume; // vol_adpcm
};

extern AdpcmConfig adpcm_config;

// Saved whole into the "FMBOARD" chunk (262,228 bytes, little-endian).
struct AdpcmGen {
    uint8_t reg[0x12];        // 00h-11h
    uint8_t reserved0[2];
    uint32_t address;         // memory position; bit 31: the low nibble is next
    uint32_t start;           // (reg 02h << 5) OR (reg 03h << 13)
    uint32_t stop;            // stop register x 32 + 32
    uint32_t limit;           // limit register x 32 + 32
    uint32_t volume;          // level register x ADPCM volume >> 4
    uint32_t base_step;       // 6C55000h / output rate
    int32_t x;                // decoder sample
    uint32_t delta;           // decoder step size, 127-24000
    int32_t phase;            // output phase, 1/2048 of an output frame
    uint32_t step;            // (delta-N x base step) >> 16, at least 128
    int32_t previous;         // previous output sample
    int32_t current;          // current output sample
    int32_t carry;            // half-weight carry of the previous sample
    uint32_t inverse_step;    // 400000h / step
    uint8_t flags;            // bit 2: end of sample
    uint8_t playing;          // 20h while playing
    uint8_t status_mask;
    uint8_t read_index;       // 0 or 1
    uint8_t read_buffer[2];   // a memory read returns the byte fetched two reads earlier
    uint8_t reserved1[2];
    uint8_t memory[kAdpcmMemorySize];
};
static_assert(sizeof(AdpcmGen) == 262228);
static_assert(offsetof(AdpcmGen, address) == 20);
static_assert(offsetof(AdpcmGen, inverse_step) == 72);
static_assert(offsetof(AdpcmGen, flags) == 76);
static_assert(offsetof(AdpcmGen, read_buffer) == 80);
static_assert(offsetof(AdpcmGen, memory) == 84);

void adpcm_set_rate(uint32_t rate);
void adpcm_set_volume(uint32_t volume);

void adpcm_reset(AdpcmGen *adpcm);
// Recomputes what depends on the output rate, the volume and the registers
// (after a state load), and brings a loaded record's values into range.
void adpcm_refresh(AdpcmGen *adpcm);
void adpcm_set_reg(AdpcmGen *adpcm, uint32_t reg, uint8_t value);
uint8_t adpcm_read_status(const AdpcmGen *adpcm);
// Bank-1 register 08h read: the byte fetched two reads earlier.
uint8_t adpcm_read_memory(AdpcmGen *adpcm);
// Stream renderer (user = AdpcmGen).
void adpcm_render(void *adpcm, int32_t *pcm, uint32_t frames);

#pragma once
// The sound board fuzz target's input (see sound_fuzz.cpp): byte 0 picks the
// catalogue row, byte 1 the machine around it (kSoundFuzz* bits), then
// actions of one opcode byte and their operands, so that the seed maker can
// write meaningful inputs.
#include <cstdint>

// Byte 1.
inline constexpr uint8_t kSoundFuzzMpu = 0x01;     // MPU-PC98II at E0D0h, IRQ 6
inline constexpr uint8_t kSoundFuzzSmpu = 0x02;    // S-MPU98 at E4D0h, IRQ 5
inline constexpr uint8_t kSoundFuzzHifi = 0x04;    // the high-accuracy FM engine
inline constexpr uint8_t kSoundFuzzJumpers = 0x08; // 26K at 088h, 86 at 288h with its timer line wired
inline constexpr uint8_t kSoundFuzzAliases = 0x10; // the MIDI and Sound Blaster AT port aliases
inline constexpr uint8_t kSoundFuzzLowRate = 0x20; // 22,050 Hz output instead of 44,100

enum SoundFuzzAction : uint8_t {
    SOUND_FUZZ_OUT,      // index (2 bytes), value: a port the set bound
    SOUND_FUZZ_IN,       // index (2 bytes)
    SOUND_FUZZ_OUT_ANY,  // port (2 bytes), value
    SOUND_FUZZ_IN_ANY,   // port (2 bytes)
    SOUND_FUZZ_BURST,    // index (2 bytes), count, seed: count x 4 values into a bound port
    SOUND_FUZZ_DMA,      // channel, address (3 bytes), count (2 bytes), mode: programmed and unmasked
    SOUND_FUZZ_MEMORY,   // address (3 bytes), seed: 64 bytes of guest memory
    SOUND_FUZZ_RUN,      // n: (n + 1) x 32 clocks
    SOUND_FUZZ_RENDER,   // blocks (1-2)
    SOUND_FUZZ_STATE,    // a state save and load
    SOUND_FUZZ_BOARD,    // row: a board change through the system port
    SOUND_FUZZ_OUT_PAIR, // index (2 bytes), register, value: an address port and the port after it
    SOUND_FUZZ_ACTIONS
};

// Bound ports are indexed in ascending order; an index past the end wraps.

#pragma once
// The BitBLT fuzz target's input: byte 0 picks the board model, then
// actions of one opcode byte and their operands (see blt_fuzz.cpp), so the
// seed maker can write meaningful inputs.
#include <cstdint>

enum BltFuzzAction : uint8_t {
    BLT_FUZZ_GR,           // index, value: a graphics controller register through the ports
    BLT_FUZZ_BLOCK_WRITE,  // offset, value: the memory-mapped block
    BLT_FUZZ_BLOCK_READ,   // offset
    BLT_FUZZ_BUFFER_WRITE, // width (0 byte, 1 word, 2 dword, 3 aperture byte), 4 value bytes
    BLT_FUZZ_BUFFER_READ,  // width
    BLT_FUZZ_SR,           // index, value: a sequencer register
    BLT_FUZZ_CR,           // index, value: a CRT controller register, read back
    BLT_FUZZ_FEED,         // count, seed: that many bytes into the transfer buffer
    BLT_FUZZ_ACTIONS
};

inline constexpr uint32_t kBltFuzzModels[] = {0x5B, 0x60, 0x100, 0x101, 0x102, 0x200, 0xA0};

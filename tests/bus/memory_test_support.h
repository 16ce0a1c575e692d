#pragma once
// Shared set-up of the memory map tests: a known image, the power-on rows,
// no extended memory, A20 on and paging off.
#include <gtest/gtest.h>

#include <cstring>

#include "cpu/cpu_state.h"
#include "bus/memory.h"

// The byte every address of the image starts with, so that any read can be
// checked without knowing which path served it.
inline uint8_t memory_pattern(uint32_t address) {
    return uint8_t(address ^ (address >> 8) ^ (address >> 16));
}

inline uint32_t memory_pattern_value(uint32_t address, int width) {
    uint32_t v = 0;
    for (int i = 0; i < width; i++)
        v |= uint32_t(memory_pattern(address + i)) << (8 * i);
    return v;
}

class MemoryMapTest : public ::testing::Test {
  protected:
    void SetUp() override {
        for (uint32_t a = 0; a < kMainMemorySize; a++)
            main_memory[a] = memory_pattern(a);
        memory_reset_handlers();
        cpu_set_extended_memory(0);
        cpu_state.a20_mask = 0xFFFFFFFF;
        cpu_state.ram_write_mask = 0;
        cpu_state.itf_bank = 0;
        cpu_state.paging = 0;
        cpu_state.pdbr = 0;
    }
    void TearDown() override {
        cpu_set_extended_memory(0);
        memory_reset_handlers();
    }
};

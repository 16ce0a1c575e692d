#pragma once
// A plain PC-9801VX configuration shared by the machine tests and the frame
// benchmark.
#include <cstring>

#include "machine/pccore.h"

// The configuration of a plain PC-9801VX: default DIP switches (IDE selected),
// 10 MHz lineage at x4, 1 MB of extended memory, typical memory switches.
inline void configure_plain_machine(MachineConfig &c) {
    c = MachineConfig{};
    const uint8_t dip[3] = {0x3E, 0x63, 0x7B};
    std::memcpy(c.dip_sw, dip, sizeof dip);
    const uint8_t mem[8] = {0x48, 0x05, 0x04, 0x00, 0x01, 0x00, 0x00, 0x6E};
    std::memcpy(c.mem_sw, mem, sizeof mem);
    std::strcpy(c.model, "VX");
    c.base_clock = kBaseClock5MHzLine;
    c.multiplier = 4;
    c.ram_mb = 1;
    c.emu_speed = 100;
    c.sample_rate = 44100;
    c.vol_master = 100;
}

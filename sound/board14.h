#pragma once
// The PC-9801-14 music board (TMS3631 tone generator). Its 20-byte record
// is part of "FMBOARD" (raw: the layout is the file format). The board is
// not built yet: its operations are empty bodies in sound_stubs.cpp.
#include <cstdint>

struct MachineConfig;

struct Tms3631State {
    uint8_t port_a;          // 088h
    uint8_t port_b;          // 08Ah
    uint8_t port_c;          // 08Ch
    uint8_t enable;          // 188h: channel enable mask
    uint8_t key[8];          // key bytes of channels 0-7
    uint32_t key_armed;      // 0/1
    uint32_t key_index;      // 0-7
};
static_assert(sizeof(Tms3631State) == 20);

extern Tms3631State board14;

// Every board reset; `load_rom` for the PC-9801-14 itself (id 01h).
void board14_reset(const MachineConfig &config, bool load_rom);
void board14_bind();
void board14_unbind();
// The stored key bytes applied to the tone generator again (state load).
void board14_restore_keys();

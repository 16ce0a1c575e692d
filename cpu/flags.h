#pragma once
// The sign/zero/parity tables every instruction family takes its flags from.
// Status flags are computed eagerly: SF ZF AF PF CF in the low byte of
// `eflags`, OF apart in `ovflag` (non-zero = set).
#include <array>
#include <cstdint>

// Indexed by a 9-bit result whose bit 8 is the carry out of a byte operation:
// SF (80h), ZF (40h) for a zero low byte, PF (04h) for an even number of ones
// in the low byte, CF (01h) from bit 8. Also PF of wider results (bit 2,
// indexed by the low byte).
extern const std::array<uint8_t, 512> cpu_szp_table8;
// Indexed by a 16-bit result: SF from bit 15, ZF for 0, PF from the low byte;
// no CF. Built by cpu_startup.
extern uint8_t cpu_szp_table16[65536];

void cpu_build_szp_table16();

#pragma once
// Paging and the TLB: the linear-address layer under the segmented
// accessors when CR0.PG is on. Accesses that cross a 4 KB page are split,
// both pages translated before any byte moves; faults raise #PF with CR2.
#include <cstdint>

#include "fpu_simd/float80.h"

using RmwCallback8 = uint8_t (*)(uint8_t old, uint32_t arg);
using RmwCallback16 = uint16_t (*)(uint16_t old, uint32_t arg);
using RmwCallback32 = uint32_t (*)(uint32_t old, uint32_t arg);

// The physical address of `linear` for an access of `kind` (bit 0 write,
// bit 1 code, bit 2 data, bit 3 user), or #PF.
uint32_t cpu_paging_translate(uint32_t linear, uint32_t kind);
inline uint32_t cpu_linear_translate(uint32_t linear, uint32_t kind) {
    return cpu_paging_translate(linear, kind);
}

uint8_t cpu_linear_memory_read_b(uint32_t linear, uint32_t kind);
uint16_t cpu_linear_memory_read_w(uint32_t linear, uint32_t kind);
uint32_t cpu_linear_memory_read_d(uint32_t linear, uint32_t kind);
uint64_t cpu_linear_memory_read_q(uint32_t linear, uint32_t kind);
Float80 cpu_linear_memory_read_f80(uint32_t linear, uint32_t kind);
uint8_t cpu_linear_memory_fetch_b(uint32_t linear, uint32_t kind);
uint16_t cpu_linear_memory_fetch_w(uint32_t linear, uint32_t kind);
uint32_t cpu_linear_memory_fetch_d(uint32_t linear, uint32_t kind);
void cpu_linear_memory_write_b(uint32_t linear, uint8_t value, uint32_t kind);
void cpu_linear_memory_write_w(uint32_t linear, uint16_t value, uint32_t kind);
void cpu_linear_memory_write_d(uint32_t linear, uint32_t value, uint32_t kind);
void cpu_linear_memory_write_q(uint32_t linear, uint64_t value, uint32_t kind);
void cpu_linear_memory_write_f80(uint32_t linear, const Float80 &value, uint32_t kind);
uint8_t cpu_linear_memory_rmw_b(uint32_t linear, RmwCallback8 kernel, uint32_t arg);
uint16_t cpu_linear_memory_rmw_w(uint32_t linear, RmwCallback16 kernel, uint32_t arg);
uint32_t cpu_linear_memory_rmw_d(uint32_t linear, RmwCallback32 kernel, uint32_t arg);

// Whole TLB cleared (CPU reset, CR0/CR4 writes).
void cpu_tlb_init();
void cpu_tlb_flush_all();
// Every valid entry of both sets (CR3 load).
void cpu_tlb_flush();
// The entry of one page in each set (INVLPG).
void cpu_tlb_flush_page(uint32_t linear);

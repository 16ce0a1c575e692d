#pragma once
// Model-specific register file, the state chunk "CPUMSR" (layout binding).
// cpu_init sets the version and clears the slots; CPU resets leave it alone.
#include <cstddef>
#include <cstdint>

inline constexpr uint32_t MSR_SLOT_SYSENTER_CS = 0;  // MSR 174h
inline constexpr uint32_t MSR_SLOT_SYSENTER_ESP = 1; // MSR 175h
inline constexpr uint32_t MSR_SLOT_SYSENTER_EIP = 2; // MSR 176h
inline constexpr uint32_t MSR_SLOTS = 32;

struct CpuMsr {
    uint32_t version;          // 1, set by cpu_init
    uint32_t reserved;         // 0
    uint64_t slots[MSR_SLOTS]; // slots 3-31 always 0
};
static_assert(sizeof(CpuMsr) == 264);
static_assert(offsetof(CpuMsr, slots) == 8);

extern CpuMsr cpu_msr;

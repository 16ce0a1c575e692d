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

// The time-stamp counter's bookkeeping (not saved). `read_count` is also
// read and cleared by sound boards that watch guests polling the counter.
struct CpuTscState {
    uint32_t read_count;  // RDTSC and RDMSR 10h reads, saturating at 7FFFFFFFh
    uint64_t last_clock;  // tsc_clock at the previous read ("const_tsc" off)
    uint64_t accumulated; // value returned by the previous read ("const_tsc" off)
};
extern CpuTscState cpu_tsc_state;

// The time-stamp counter as the current instruction sees it; counts the read.
uint64_t cpu_tsc_read();
// tsc_clock was set from elsewhere (CPU reset, state load): the next read
// continues from the last value returned instead of jumping.
void cpu_tsc_rebase();

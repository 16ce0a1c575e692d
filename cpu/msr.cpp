// Model-specific registers and what uses them: RDMSR, WRMSR, RDTSC, RDPMC,
// and the fast system calls SYSENTER and SYSEXIT.
//
// The time-stamp counter comes from tsc_clock, which the frame loop advances
// by each slice at the rate of the multiplier set at power-on. With
// "const_tsc" on that rate is what RDTSC returns; with it off the counter
// follows the multiplier actually in effect between two reads, so a guest
// timing loop measures the speed it really runs at.
#include "cpu/msr.h"

#include "cpu/cpuid.h"
#include "cpu/exception.h"
#include "cpu/exec.h"
#include "cpu/segments.h"
#include "core/machine_config.h"
#include "core/pccore.h"

CpuTscState cpu_tsc_state;

namespace {

constexpr uint32_t kMsrTsc = 0x10;
constexpr uint32_t kMsrApicBase = 0x2C; // read by guests probing for a local APIC
constexpr uint32_t kMsrSysenterCs = 0x174;
constexpr uint32_t kMsrSysenterEsp = 0x175;
constexpr uint32_t kMsrSysenterEip = 0x176;
constexpr uint64_t kApicBaseValue = 0xFEE00800; // default base, APIC enabled
constexpr uint32_t kReadCountMax = 0x7FFFFFFF;

void require_cpl0() {
    if (cpu_state.protected_mode && (cpu_state.vm86 || cpu_cpl() != 0)) exception(EXC_GP, 0);
}

// The MSR's slot in cpu_msr, or -1 for registers that are not stored.
int msr_slot(uint32_t msr) {
    switch (msr) {
    case kMsrSysenterCs: return MSR_SLOT_SYSENTER_CS;
    case kMsrSysenterEsp: return MSR_SLOT_SYSENTER_ESP;
    case kMsrSysenterEip: return MSR_SLOT_SYSENTER_EIP;
    default: return -1;
    }
}

void set_edx_eax(uint64_t value) {
    cpu_state.regs[REG_EDX] = uint32_t(value >> 32);
    cpu_state.regs[REG_EAX] = uint32_t(value);
}

void RDMSR() {
    require_cpl0();
    const uint32_t msr = cpu_state.regs[REG_ECX];
    uint64_t value = 0;
    if (msr == kMsrTsc) {
        value = cpu_tsc_read();
    } else if (msr == kMsrApicBase) {
        value = kApicBaseValue;
    } else if (const int slot = msr_slot(msr); slot >= 0) {
        value = cpu_msr.slots[slot];
    }
    set_edx_eax(value);
}
// Unknown registers and the read-only ones ignore writes: no MSR faults.
void WRMSR() {
    require_cpl0();
    const int slot = msr_slot(cpu_state.regs[REG_ECX]);
    if (slot < 0) return;
    cpu_msr.slots[slot] = uint64_t(cpu_state.regs[REG_EDX]) << 32 | cpu_state.regs[REG_EAX];
}

// CR4.TSD is not consulted: the counter is readable at every level.
void RDTSC() {
    set_edx_eax(cpu_tsc_read());
}
// No performance counters are modelled; they read as zero.
void RDPMC() {
    if (!(cpu_state.cr4 & CR4_PCE)) require_cpl0();
    set_edx_eax(0);
}

// ---- Fast system calls -----------------------------------------------------------

// SYSENTER and SYSEXIT load CS and SS with fixed flat 4 GB 32-bit caches
// rather than from the GDT; the GDT entries are expected to match them.
SegmentDescriptor flat_segment(bool code, uint8_t dpl) {
    SegmentDescriptor d{};
    d.base = 0;
    d.limit = 0xFFFFFFFF;
    d.code = code;
    d.granularity = 1;
    d.rw = 1;
    d.valid = 1;
    d.present = 1;
    d.type = code ? 0xB : 0x3; // execute/read or read/write, accessed
    d.dpl = dpl;
    d.rpl = dpl;
    d.segment = 1;
    d.big = 1;
    return d;
}

// Both need the SEP feature and a SYSENTER_CS that names a segment.
uint16_t sysenter_cs() {
    if (!(cpuid_info.features & CPUID_EDX_SEP)) exception(EXC_UD, 0);
    const uint16_t cs = uint16_t(cpu_msr.slots[MSR_SLOT_SYSENTER_CS]);
    if (!cpu_state.protected_mode || (cs & 0xFFFC) == 0) exception(EXC_GP, 0);
    return cs;
}

void SYSENTER() {
    const uint16_t cs = sysenter_cs() & 0xFFFC;
    // Straight into ring 0 from wherever the caller ran, virtual-8086 mode
    // included: VM, IF and RF go.
    cpu_state.eflags &= ~(FLAG_VM | FLAG_IF | FLAG_RF);
    cpu_state.vm86 = 0;
    const SegmentDescriptor code = flat_segment(true, 0);
    const SegmentDescriptor stack = flat_segment(false, 0);
    cpu_load_cs(cs, &code, 0);
    cpu_load_ss(uint16_t(cs + 8), &stack, 0);
    cpu_state.regs[REG_ESP] = uint32_t(cpu_msr.slots[MSR_SLOT_SYSENTER_ESP]);
    cpu_state.eip = uint32_t(cpu_msr.slots[MSR_SLOT_SYSENTER_EIP]);
}

void SYSEXIT() {
    const uint16_t cs = sysenter_cs();
    if (cpu_state.vm86 || cpu_cpl() != 0) exception(EXC_GP, 0);
    const SegmentDescriptor code = flat_segment(true, 3);
    const SegmentDescriptor stack = flat_segment(false, 3);
    cpu_load_cs(uint16_t(cs + 16), &code, 3);
    cpu_load_ss(uint16_t(cs + 24), &stack, 3);
    cpu_state.regs[REG_ESP] = cpu_state.regs[REG_ECX];
    cpu_state.eip = cpu_state.regs[REG_EDX];
}

} // namespace

// The clocks of the running slice not yet spent are in tsc_clock already;
// take them back out so the value is that of the current instruction. HLT
// leaves remain_clock at -1 ("slice over"), which counts as none; a slice
// overrun (remain_clock below zero) adds its clocks.
uint64_t cpu_tsc_read() {
    const uint32_t multiplier = pccore.multiplier ? pccore.multiplier : 1;
    const uint32_t max_multiplier = pccore.max_multiplier ? pccore.max_multiplier : 1;
    int64_t pending = 0;
    if (cpu_state.remain_clock != -1) pending = int64_t(cpu_state.remain_clock) * max_multiplier / multiplier;
    uint64_t now = cpu_state.tsc_clock;
    if (pending > 0)
        now = uint64_t(pending) > now ? 0 : now - uint64_t(pending);
    else
        now += uint64_t(-pending);

    CpuTscState &t = cpu_tsc_state;
    uint64_t result = now;
    if (!machine_config.const_tsc) {
        if (now < t.last_clock) t.last_clock = now; // never run backwards
        result = t.accumulated + (now - t.last_clock) * multiplier / max_multiplier;
        t.accumulated = result;
        t.last_clock = now;
    }
    if (t.read_count < kReadCountMax) t.read_count++;
    return result;
}

void cpu_tsc_rebase() {
    cpu_tsc_state.last_clock = cpu_state.tsc_clock;
}

void install_msr() {
    for (int row = 0; row < 2; row++) {
        opcode_table_0f[row][0x30] = WRMSR;
        opcode_table_0f[row][0x31] = RDTSC;
        opcode_table_0f[row][0x32] = RDMSR;
        opcode_table_0f[row][0x33] = RDPMC;
        opcode_table_0f[row][0x34] = SYSENTER;
        opcode_table_0f[row][0x35] = SYSEXIT;
    }
}

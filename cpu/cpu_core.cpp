// The CPU record, its start-up and reset, the mode-changing operations and
// the register dump.
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "cpu/cpu.h"
#include "cpu/cpuid.h"
#include "cpu/ea.h"
#include "cpu/exec.h"
#include "cpu/flags.h"
#include "cpu/msr.h"
#include "cpu/paging.h"
#include "cpu/segments.h"
#include "fpu_simd/fpu.h"

// Owns the processor record and brings it to its power-on state, switches modes and prints the
// registers. Start-up and both resets clear the record, or most of it, and then go through
// cpu_reset_registers. The mode setters write the derived copies that execution tests
// (protected_mode, paging, user_mode, vm86), while CR0 itself stays with their callers. EFLAGS
// writes with a caller's mask are narrowed first and then merged by cpu_set_eflags.
CpuState cpu_state;
CpuMsr cpu_msr;
CpuHooks cpu_hooks;

uint8_t *cpu_reg8_reg[256];
uint8_t *cpu_reg8_rm[256];
Reg16 *cpu_reg16_reg[256];
Reg16 *cpu_reg16_rm[256];
uint32_t *cpu_reg32_reg[256];
uint32_t *cpu_reg32_rm[256];

namespace {

// EFLAGS bits any write may change: CF PF AF ZF SF TF IF DF OF IOPL NT RF VM
// AC VIF VIP ID. Bits 1, 3, 5, 15 and 22-31 never change.
constexpr uint32_t kEflagsWritable = 0x003F7FD5;
// Always offered to POPF/IRET-style writes: the status flags, TF, DF, NT, AC, ID.
constexpr uint32_t kEflagsAlwaysOffered = 0x00244DD5;
// Offered only where the caller's mask allows: IF, IOPL, RF, VM, VIF, VIP.
constexpr uint32_t kEflagsCallerGated = 0x001B3200;

// Every pointer aims into cpu_state, which never moves, so resets need no rebuild. Byte E5h gives
// reg 4 and rm 5: ESP and EBP as doublewords, but AH and CH as bytes.
void build_register_tables() {
    for (uint32_t m = 0; m < 256; m++) {
        const uint32_t reg = (m >> 3) & 7;
        const uint32_t rm = m & 7;
        cpu_reg8_reg[m] = &cpu_reg8(reg);
        cpu_reg8_rm[m] = &cpu_reg8(rm);
        cpu_reg16_reg[m] = &cpu_reg16(reg);
        cpu_reg16_rm[m] = &cpu_reg16(rm);
        cpu_reg32_reg[m] = &cpu_state.regs[reg];
        cpu_reg32_rm[m] = &cpu_state.regs[rm];
    }
}

// Back to 16-bit operands, addresses and stack (mode switches reload them).
void clear_sizes() {
    // The running instruction's sizes are cleared with the defaults, which alone would count only
    // from the next decode.
    cpu_state.default_op32 = 0;
    cpu_state.default_addr32 = 0;
    cpu_state.op32 = 0;
    cpu_state.addr32 = 0;
    cpu_state.stack_32 = 0;
}

void init_table_cache(SegmentDescriptor *cache) {
    *cache = {};
    cache->limit = 0xFFFF;
}

} // namespace

void cpu_startup() {
    cpu_build_szp_table16();
    cpu_init();
}

// The only place here that clears the MSR slots; neither reset does so itself.
void cpu_init() {
    cpu_msr.version = 1;
    cpuid_info.version = 1;
    std::memset(&cpu_state, 0, sizeof cpu_state);
    build_register_tables();
    cpu_build_ea_tables();
    cpu_build_opcode_tables();
    cpu_reset_registers();
    std::memset(cpu_msr.slots, 0, sizeof cpu_msr.slots);
}

void cpu_reset() {
    std::memset(&cpu_state, 0, sizeof cpu_state);
    cpu_reset_registers();
}

void cpu_reset_keep_clocks() {
    std::memset(&cpu_state, 0, CPU_STATE_VOLATILE_SIZE);
    // Lies past the 3A8h bytes cleared above, so it needs its own store.
    cpu_state.tsc_clock = 0;
    cpu_reset_registers();
}

// Expects a record already cleared: fields whose reset value is zero, such as EAX or
// protected_mode, are mostly not written here.
void cpu_reset_registers() {
    // Zero would name ES; this value matches none of the indexes 0-5.
    cpu_state.default_ea_seg = 0xFFFFFFFF;
    cpu_state.regs[REG_EDX] = 0x00000672;
    cpu_state.eflags = 0x00000002;
    // With an FPU: CD, NW and ET. Without: CD, NW, NE and EM, so that x87 instructions trap.
    cpu_state.cr0 = (cpuid_info.features & CPUID_EDX_FPU) ? 0x60000010 : 0x60000024;
    cpu_state.mxcsr = 0x00001F80;
    cpu_state.tsc_clock = 0;
    cpu_tsc_rebase();
    cpu_state.gdtr_base = 0;
    cpu_state.gdtr_limit = 0xFFFF;
    cpu_state.idtr_base = 0;
    cpu_state.idtr_limit = 0xFFFF;
    init_table_cache(&cpu_state.ldtr_cache);
    init_table_cache(&cpu_state.tr_cache);
    cpu_state.dr[6] = 0xFFFF1FF0;
    for (uint32_t i = 0; i < 6; i++)
        cpu_init_segment_real(i, 0, &cpu_state.sreg_cache[i]);
    load_segreg(SEG_CS, 0xF000, 13);
    // Must follow the load, which sets a real-mode base. FFFF0000h plus EIP FFF0h gives FFFFFFF0h.
    cpu_state.sreg_cache[SEG_CS].base = 0xFFFF0000;
    cpu_state.eip = 0xFFF0;
    cpu_state.a20_mask = 0x000FFFFF;
    cpu_tlb_init();
    cpu_exec_reset();
    fpu_initialize(1);
}

void cpu_set_protected_mode(uint8_t pe) {
    clear_sizes();
    cpu_set_cpl(0);
    cpu_state.protected_mode = pe;
}

// Levels 0-2 all count as supervisor for paging, so only 3 sets user_mode.
void cpu_set_cpl(uint8_t cpl) {
    cpl &= 3;
    cpu_code_window_drop();
    cpu_state.sreg_cache[SEG_CS].rpl = cpl;
    cpu_state.user_mode = cpl == 3 ? 8 : 0;
}

void cpu_set_paging(uint8_t pg) {
    cpu_code_window_drop();
    cpu_state.paging = pg;
}

// The flush comes last, so later walks start from the new directory. 12345FFFh leaves cr3
// 12345018h and pdbr 12345000h.
void cpu_set_cr3(uint32_t value) {
    cpu_state.cr3 = value & 0xFFFFF018;
    cpu_state.pdbr = value & 0xFFFFF000;
    cpu_tlb_flush();
}

void cpu_set_eflags(uint32_t value, uint32_t mask) {
    // The stored OF may be stale, so it is dropped and rebuilt from ovflag.
    const uint32_t cur = (cpu_state.eflags & ~(2u | FLAG_OF)) | (cpu_state.ovflag ? FLAG_OF : 0u);
    // Masked bits come from value, the rest from cur: cur 201h, value 0 and mask 1 give 202h.
    const uint32_t updated = (cur | 2u) ^ ((value ^ cur) & mask & kEflagsWritable);
    cpu_state.eflags = updated;
    cpu_state.ovflag = updated & FLAG_OF;
    // Single-step is an exception, not an interrupt: IF does not mask it.
    cpu_state.trap = (updated & FLAG_TF) ? 1 : 0;

    // In real mode a changed VM bit is stored but vm86 stays as it was.
    if (!cpu_state.protected_mode || !((cur ^ updated) & FLAG_VM)) return;
    if (updated & FLAG_VM) {
        // Entering virtual-8086 mode: every segment register takes its
        // real-mode form at privilege 3.
        cpu_state.vm86 = 1;
        // vm86 is already set, so the old selectors are reloaded as paragraph numbers: 1234h means
        // base 12340h.
        for (uint32_t i = 0; i < 6; i++)
            load_segreg(i, cpu_state.sreg[i], 13);
        cpu_state.default_op32 = 0;
        cpu_state.default_addr32 = 0;
        cpu_state.op32 = 0;
        cpu_state.addr32 = 0;
        cpu_state.stack_32 = 0;
        // Comes after the CS load so that privilege 3 stands whatever the load left in the cache.
        cpu_set_cpl(3);
    } else {
        // Leaving it: the IRET or task switch that does so reloads the segments.
        cpu_state.vm86 = 0;
    }
}

void cpu_set_eflags_checked(uint32_t value, uint32_t mask) {
    // The model's mask is removed last and so beats even the always offered bits. Before that, a
    // mask of 200h (IF) gives 00244FD5h.
    const uint32_t m = ((mask & kEflagsCallerGated) | kEflagsAlwaysOffered) & ~cpuid_info.eflags_mask;
    cpu_set_eflags(value, m);
}

const char *cpu_register_dump() {
    static char text[kCpuRegisterDumpSize];
    const CpuState &c = cpu_state;
    // The raw image: its OF bit can differ from the OV/NV text, which is taken from ovflag.
    const uint32_t f = c.eflags;
    auto bit = [f](uint32_t flag) { return (f & flag) ? 1 : 0; };
    std::snprintf(
        text, sizeof text,
        "eax=%08x ecx=%08x edx=%08x ebx=%08x\n"
        "esp=%08x ebp=%08x esi=%08x edi=%08x\n"
        "eip=%08x prev_eip=%08x\n"
        "cs=%04x ss=%04x ds=%04x es=%04x fs=%04x gs=%04x\n"
        "eflag=%08x [ ID=%d VIP=%d VIF=%d AC=%d VM=%d RF=%d NT=%d IOPL=%d %s %s %s TF=%d %s %s %s %s %s ]\n"
        "gdtr=%08x:%04x idtr=%08x:%04x\n"
        "ldtr=%04x(%08x:%04x) tr=%04x(%08x:%04x)\n"
        "cr0=%08x cr1=%08x cr2=%08x cr3=%08x cr4=%08x mxcsr=%08x",
        c.regs[0], c.regs[1], c.regs[2], c.regs[3], c.regs[4], c.regs[5], c.regs[6], c.regs[7], c.eip,
        c.prev_eip, c.sreg[SEG_CS], c.sreg[SEG_SS], c.sreg[SEG_DS], c.sreg[SEG_ES], c.sreg[SEG_FS],
        c.sreg[SEG_GS], f, bit(FLAG_ID), bit(FLAG_VIP), bit(FLAG_VIF), bit(FLAG_AC), bit(FLAG_VM),
        bit(FLAG_RF), bit(FLAG_NT), int((f >> 12) & 3), c.ovflag ? "OV" : "NV", (f & FLAG_DF) ? "DN" : "UP",
        (f & FLAG_IF) ? "EI" : "DI", bit(FLAG_TF), (f & FLAG_SF) ? "NG" : "PL", (f & FLAG_ZF) ? "ZR" : "NZ",
        (f & FLAG_AF) ? "AC" : "NA", (f & FLAG_PF) ? "PE" : "PO", (f & FLAG_CF) ? "CY" : "NC", c.gdtr_base,
        c.gdtr_limit, c.idtr_base, c.idtr_limit, c.ldtr, c.ldtr_cache.base, c.ldtr_cache.limit, c.tr,
        c.tr_cache.base, c.tr_cache.limit, c.cr0, c.cr1, c.cr2, c.cr3, c.cr4, c.mxcsr);
    return text;
}

// System instructions: the descriptor-table registers (LGDT LIDT SGDT SIDT
// LLDT SLDT LTR STR), the control, debug and test registers, the machine
// status word (LMSW SMSW), CLTS, the selector probes (ARPL LAR LSL VERR
// VERW), cache and TLB maintenance (INVD WBINVD INVLPG), HLT and RSM.
//
// Privilege: most of these are ring-0 only once protection is on; the probes
// and the table-register stores are not privileged but need protected mode
// (outside virtual-8086 mode), where the selectors they read mean something.
#include <initializer_list>

#include "cpu/access.h"
#include "cpu/alu.h"
#include "cpu/cpuid.h"
#include "cpu/ea.h"
#include "cpu/exception.h"
#include "cpu/exec.h"
#include "cpu/flagctl.h"
#include "cpu/paging.h"
#include "cpu/segments.h"
#include "cpu/task.h"
#include "bus/memory.h"

namespace {

// A CR4 value with a bit from here up is refused outright.
constexpr uint32_t kCr4Reserved = 0xFFFFF800;
// The bits whose change alters how linear addresses translate.
constexpr uint32_t kCr4TlbBits = 0x6B3;

// CR0 as stored: with an x87 the writable bits plus ET forced; without one EM
// and NE are forced on (every x87 instruction traps) and MP is meaningless.
constexpr uint32_t kCr0MaskFpu = 0xE005002F;
constexpr uint32_t kCr0ForcedFpu = CR0_ET;
constexpr uint32_t kCr0MaskNoFpu = 0xE0050009;
constexpr uint32_t kCr0ForcedNoFpu = CR0_EM | CR0_NE;

// DR6.BD and DR7.GD: general detect of debug-register moves.
constexpr uint32_t kDr6Bd = 1u << 13;
constexpr uint32_t kDr7Gd = 1u << 13;
// Bits of DR6 that always read as 1.
constexpr uint32_t kDr6Ones = 0xFFFF0FF0;

// Supervisor data read of a descriptor-table entry.
constexpr uint32_t kTableRead = 4;

// ---- Privilege tests ------------------------------------------------------------

// Selectors only mean something in protected mode proper.
void require_protected() {
    if (!cpu_state.protected_mode || cpu_state.vm86) exception(EXC_UD, 0);
}
// Ring 0 once protection is on; virtual-8086 mode runs at CPL 3.
void require_cpl0() {
    if (cpu_state.protected_mode && (cpu_state.vm86 || cpu_cpl() != 0)) exception(EXC_GP, 0);
}
void require_memory(uint32_t modrm) {
    if (modrm >= 0xC0) exception(EXC_UD, 0);
}
void require_register(uint32_t modrm) {
    if (modrm < 0xC0) exception(EXC_UD, 0);
}
void charge(uint32_t modrm, int32_t memory_clocks, int32_t register_clocks) {
    cpu_state.remain_clock -= modrm >= 0xC0 ? register_clocks : memory_clocks;
}

void set_zf(bool set) {
    if (set)
        cpu_flags_byte() |= FLAG_ZF;
    else
        cpu_flags_byte() &= uint8_t(~FLAG_ZF);
}

// ---- Operands ---------------------------------------------------------------------

// A selector operand: a 16-bit register or word in memory.
uint16_t read_selector_ew(uint32_t modrm) {
    if (modrm >= 0xC0) return *cpu_reg16_rm[modrm];
    const uint32_t offset = cpu_ea(modrm);
    return cpu_virtual_memory_read_w(cpu_state.ea_seg, offset);
}
// The 32-bit forms of LAR and LSL read a doubleword and keep its low word.
uint16_t read_selector_ed(uint32_t modrm) {
    if (modrm >= 0xC0) return uint16_t(*cpu_reg32_rm[modrm]);
    const uint32_t offset = cpu_ea(modrm);
    return uint16_t(cpu_virtual_memory_read_d(cpu_state.ea_seg, offset));
}
// SLDT, STR, SMSW: a word in memory, or the register zero-extended to the
// operand size.
void store_word_ew(uint32_t modrm, uint16_t value) {
    if (modrm >= 0xC0) {
        if (cpu_state.op32)
            *cpu_reg32_rm[modrm] = value;
        else
            *cpu_reg16_rm[modrm] = value;
        return;
    }
    const uint32_t offset = cpu_ea(modrm);
    cpu_virtual_memory_write_w(cpu_state.ea_seg, offset, value);
}

// ---- Group 6: 0F 00 ------------------------------------------------------------------

void SLDT_Ew(uint32_t modrm) {
    charge(modrm, 11, 5);
    require_protected();
    store_word_ew(modrm, cpu_state.ldtr);
}
void STR_Ew(uint32_t modrm) {
    charge(modrm, 11, 5);
    require_protected();
    store_word_ew(modrm, cpu_state.tr);
}
void LLDT_Ew(uint32_t modrm) {
    charge(modrm, 11, 5);
    require_protected();
    require_cpl0();
    cpu_load_ldtr(read_selector_ew(modrm), EXC_GP);
}
void LTR_Ew(uint32_t modrm) {
    charge(modrm, 11, 5);
    require_protected();
    require_cpl0();
    cpu_load_tr(read_selector_ew(modrm));
}

// System descriptor types each probe accepts, as a bit mask by type.
constexpr uint32_t types(std::initializer_list<uint32_t> list) {
    uint32_t mask = 0;
    for (uint32_t t : list)
        mask |= 1u << t;
    return mask;
}
constexpr uint32_t kLarSystemTypes = types({1, 2, 3, 4, 5, 9, 11, 12});
constexpr uint32_t kLslSystemTypes = types({1, 2, 3, 9, 11});

// Whether the probe may see the descriptor `selector` names: a code or data
// segment, or a system descriptor of an accepted type, at a DPL the CPL and
// the RPL both reach (conforming code is visible from every level).
bool probe_selector(SelectorInfo *info, uint16_t selector, uint32_t system_types) {
    if (cpu_parse_selector(info, selector) != SELECTOR_OK) return false;
    const SegmentDescriptor &d = info->desc;
    if (d.segment && d.code && d.ec) return true;
    if (!d.segment && !(system_types >> d.type & 1)) return false;
    return d.dpl >= cpu_cpl() && d.dpl >= info->rpl;
}

void VERR_Ew(uint32_t modrm) {
    charge(modrm, 11, 5);
    require_protected();
    SelectorInfo info;
    const bool visible = probe_selector(&info, read_selector_ew(modrm), 0);
    set_zf(visible && info.desc.segment && (!info.desc.code || info.desc.rw));
}
void VERW_Ew(uint32_t modrm) {
    charge(modrm, 11, 5);
    require_protected();
    SelectorInfo info;
    const bool visible = probe_selector(&info, read_selector_ew(modrm), 0);
    set_zf(visible && info.desc.segment && !info.desc.code && info.desc.rw);
}

// The access-rights half of a descriptor, straight from the table.
uint32_t descriptor_high(const SelectorInfo &info) {
    const uint32_t linear = info.addr + 4;
    if (cpu_state.paging) return cpu_linear_memory_read_d(linear, kTableRead);
    return memory_read32(linear);
}

// LAR and LSL, 16- and 32-bit: ZF tells whether the selector was visible,
// and only then is the destination written. LAR gives the access-rights
// half of the descriptor, LSL the byte-granular limit.
enum class Probe { Lar, Lsl };
template <Probe Kind, bool Wide> void probe_into_register() {
    const uint32_t m = cpu_fetch_b();
    charge(m, 11, 5);
    require_protected();
    const uint16_t selector = Wide ? read_selector_ed(m) : read_selector_ew(m);
    SelectorInfo info;
    const bool visible =
        probe_selector(&info, selector, Kind == Probe::Lar ? kLarSystemTypes : kLslSystemTypes);
    if (visible) {
        const uint32_t value =
            Kind == Probe::Lar ? descriptor_high(info) & (Wide ? 0x00FFFF00 : 0xFF00) : info.desc.limit;
        if (Wide)
            *cpu_reg32_reg[m] = value;
        else
            *cpu_reg16_reg[m] = uint16_t(value);
    }
    set_zf(visible);
}
constexpr OpcodeHandler LAR_GwEw = probe_into_register<Probe::Lar, false>;
constexpr OpcodeHandler LAR_GdEd = probe_into_register<Probe::Lar, true>;
constexpr OpcodeHandler LSL_GwEw = probe_into_register<Probe::Lsl, false>;
constexpr OpcodeHandler LSL_GdEd = probe_into_register<Probe::Lsl, true>;

void ARPL_EwGw() {
    const uint32_t m = cpu_fetch_b();
    charge(m, 3, 2);
    require_protected();
    const uint16_t requested = *cpu_reg16_reg[m] & 3;
    if (m >= 0xC0) {
        Reg16 &dest = *cpu_reg16_rm[m];
        const bool raise = (dest & 3) < requested;
        if (raise) dest = uint16_t((dest & ~3u) | requested);
        set_zf(raise);
        return;
    }
    const uint32_t offset = cpu_ea(m);
    const uint16_t dest = cpu_virtual_memory_read_w(cpu_state.ea_seg, offset);
    const bool raise = (dest & 3) < requested;
    if (raise) cpu_virtual_memory_write_w(cpu_state.ea_seg, offset, uint16_t((dest & ~3u) | requested));
    set_zf(raise);
}

// ---- Group 7: 0F 01 --------------------------------------------------------------------

// The 6-byte pseudo-descriptor: limit word, then the base doubleword. With a
// 16-bit operand size only 24 bits of base are loaded.
void load_table_register(uint32_t modrm, uint16_t *limit, uint32_t *base) {
    cpu_state.remain_clock -= 11;
    require_memory(modrm);
    require_cpl0();
    const uint32_t offset = cpu_ea(modrm);
    const uint16_t new_limit = cpu_virtual_memory_read_w(cpu_state.ea_seg, offset);
    uint32_t new_base = cpu_virtual_memory_read_d(cpu_state.ea_seg, offset + 2);
    if (!cpu_state.op32) new_base &= 0x00FFFFFF;
    *limit = new_limit;
    *base = new_base;
}
void store_table_register(uint32_t modrm, uint16_t limit, uint32_t base) {
    cpu_state.remain_clock -= 11;
    require_memory(modrm);
    const uint32_t offset = cpu_ea(modrm);
    cpu_virtual_memory_write_w(cpu_state.ea_seg, offset, limit);
    cpu_virtual_memory_write_d(cpu_state.ea_seg, offset + 2, base);
}

// SGDT keeps all 32 bits of the base whatever the operand size; SIDT with a
// 16-bit operand size stores the upper byte as 0, as the 80286 did.
void SGDT_Ms(uint32_t modrm) {
    store_table_register(modrm, cpu_state.gdtr_limit, cpu_state.gdtr_base);
}
void SIDT_Ms(uint32_t modrm) {
    const uint32_t base = cpu_state.op32 ? cpu_state.idtr_base : cpu_state.idtr_base & 0x00FFFFFF;
    store_table_register(modrm, cpu_state.idtr_limit, base);
}
void LGDT_Ms(uint32_t modrm) {
    load_table_register(modrm, &cpu_state.gdtr_limit, &cpu_state.gdtr_base);
}
void LIDT_Ms(uint32_t modrm) {
    load_table_register(modrm, &cpu_state.idtr_limit, &cpu_state.idtr_base);
}

void SMSW_Ew(uint32_t modrm) {
    charge(modrm, 3, 2);
    store_word_ew(modrm, uint16_t(cpu_state.cr0));
}
// LMSW replaces MP, EM and TS and can set PE, but never clears it: the only
// way back to real mode is MOV CR0 (or a reset).
void LMSW_Ew(uint32_t modrm) {
    charge(modrm, 3, 2);
    require_cpl0();
    const uint16_t msw = read_selector_ew(modrm);
    const uint32_t old = cpu_state.cr0;
    cpu_state.cr0 = (old & ~(CR0_MP | CR0_EM | CR0_TS)) | (msw & (CR0_PE | CR0_MP | CR0_EM | CR0_TS));
    if (!(old & CR0_PE) && (cpu_state.cr0 & CR0_PE)) cpu_set_protected_mode(1);
}

// The page holding segment:offset leaves the TLB. The offset must lie inside
// the segment, as for any access through it.
void INVLPG_M(uint32_t modrm) {
    cpu_state.remain_clock -= 11;
    require_memory(modrm);
    require_cpl0();
    const uint32_t offset = cpu_ea(modrm);
    const uint32_t seg = cpu_state.ea_seg;
    const SegmentDescriptor &s = cpu_state.sreg_cache[seg];
    const uint32_t fault = seg == SEG_SS ? EXC_SS : EXC_GP;
    if (!s.valid) exception(EXC_GP, 0);
    const bool expand_down = s.segment && !s.code && s.ec;
    if (expand_down ? offset <= s.limit : offset > s.limit) exception(fault, 0);
    cpu_tlb_flush_page(s.base + offset);
}

// ---- Control registers: 0F 20, 0F 22 ------------------------------------------------------

// The CRn of a move after its checks: register form only, ring 0, and CR1
// and CR5-CR7 do not exist (#UD).
uint32_t control_register_index(uint32_t modrm) {
    cpu_state.remain_clock -= 11;
    require_register(modrm);
    require_cpl0();
    const uint32_t index = (modrm >> 3) & 7;
    if (index == 1 || index > 4) exception(EXC_UD, 0);
    return index;
}

void write_cr0(uint32_t value) {
    if (((value & CR0_PG) && !(value & CR0_PE)) || ((value & CR0_NW) && !(value & CR0_CD)))
        exception(EXC_GP, 0);
    const uint32_t old = cpu_state.cr0;
    const bool fpu = cpuid_info.features & CPUID_EDX_FPU;
    const uint32_t now =
        fpu ? (value & kCr0MaskFpu) | kCr0ForcedFpu : (value & kCr0MaskNoFpu) | kCr0ForcedNoFpu;
    cpu_state.cr0 = now;
    const uint32_t changed = old ^ now;
    if (changed & (CR0_PE | CR0_PG)) cpu_tlb_flush_all();
    if ((changed & CR0_PE) && (now & CR0_PE)) cpu_set_protected_mode(1);
    if (changed & CR0_PG) cpu_set_paging((now & CR0_PG) ? 1 : 0);
    if ((changed & CR0_PE) && !(now & CR0_PE)) cpu_set_protected_mode(0);
    cpu_state.page_wp = (now & CR0_WP) ? 0x10 : 0;
    cpu_code_window_drop();
}

// CR4 bits this model's features allow.
uint32_t cr4_supported() {
    const uint32_t f = cpuid_info.features;
    uint32_t bits = CR4_PCE;
    if (f & CPUID_EDX_VME) bits |= CR4_VME | CR4_PVI;
    if (f & (1u << 13)) bits |= CR4_PGE; // PGE feature
    if (f & CPUID_EDX_FXSR) bits |= CR4_OSFXSR;
    if (f & CPUID_EDX_SSE) bits |= CR4_OSXMMEXCPT;
    return bits;
}

// Unknown bits below the reserved range are stored (guests set PSE, DE or
// MCE on processors that would have them and expect no fault).
void write_cr4(uint32_t value) {
    const uint32_t extra = value & ~cr4_supported();
    if (extra) {
        if (value & kCr4Reserved) exception(EXC_GP, 0);
        if (extra != CR4_DE) cpu_trace("MOV_CdRd: CR4 <- 0x%08x", value);
    }
    const uint32_t changed = cpu_state.cr4 ^ value;
    cpu_state.cr4 = value;
    if (changed & kCr4TlbBits) cpu_tlb_flush_all();
}

void MOV_CdRd() {
    const uint32_t m = cpu_fetch_b();
    const uint32_t index = control_register_index(m);
    const uint32_t value = *cpu_reg32_rm[m];
    switch (index) {
    case 0: write_cr0(value); break;
    case 2: cpu_state.cr2 = value; break;
    case 3: cpu_set_cr3(value); break;
    case 4: write_cr4(value); break;
    }
}

void MOV_RdCd() {
    const uint32_t m = cpu_fetch_b();
    const uint32_t index = control_register_index(m);
    static constexpr uint32_t CpuState::*kCr[5] = {&CpuState::cr0, &CpuState::cr1, &CpuState::cr2,
                                                   &CpuState::cr3, &CpuState::cr4};
    *cpu_reg32_rm[m] = cpu_state.*kCr[index];
}

// ---- Debug registers: 0F 21, 0F 23 ----------------------------------------------------------

// The general-detect trap fires before the move happens, and disarms itself
// so the debugger's handler can reach the registers. With CR4.DE clear, DR4
// and DR5 are the old names of DR6 and DR7; with it set they do not exist.
// No breakpoint is armed from these values: the registers only hold them.
uint32_t debug_register_index(uint32_t modrm) {
    cpu_state.remain_clock -= 11;
    require_register(modrm);
    require_cpl0();
    if (cpu_state.dr[7] & kDr7Gd) {
        cpu_state.dr[6] |= kDr6Bd;
        cpu_state.dr[7] &= ~kDr7Gd;
        exception(EXC_DB, 0);
    }
    const uint32_t index = (modrm >> 3) & 7;
    if (index == 4 || index == 5) {
        if (cpu_state.cr4 & CR4_DE) exception(EXC_UD, 0);
        return index + 2;
    }
    return index;
}

void MOV_DdRd() {
    const uint32_t m = cpu_fetch_b();
    const uint32_t index = debug_register_index(m);
    cpu_state.dr[index] = *cpu_reg32_rm[m];
}
void MOV_RdDd() {
    const uint32_t m = cpu_fetch_b();
    const uint32_t index = debug_register_index(m);
    const uint32_t value = cpu_state.dr[index];
    *cpu_reg32_rm[m] = index == 6 ? value | kDr6Ones : value;
}

// ---- Test registers: 0F 24, 0F 26 ---------------------------------------------------------------

// The 80386 and i486 have cache and TLB test registers TR3-TR7. Neither
// cache nor TLB is modelled at that level, so the registers hold what was
// written and act on nothing; later processors and the other register
// numbers answer #UD.
uint32_t test_register_index(uint32_t modrm) {
    cpu_state.remain_clock -= 12;
    const uint32_t index = (modrm >> 3) & 7;
    if (cpuid_info.family > 4 || index < 3) exception(EXC_UD, 0);
    require_register(modrm);
    require_cpl0();
    return index;
}
void MOV_RdTd() {
    const uint32_t m = cpu_fetch_b();
    *cpu_reg32_rm[m] = cpu_state.test_reg[test_register_index(m)];
}
void MOV_TdRd() {
    const uint32_t m = cpu_fetch_b();
    cpu_state.test_reg[test_register_index(m)] = *cpu_reg32_rm[m];
}

// ---- Small ones ----------------------------------------------------------------------------------

void CLTS() {
    cpu_state.remain_clock -= 5;
    require_cpl0();
    cpu_state.cr0 &= ~CR0_TS;
}
// INVD and WBINVD: no cache is modelled, so both only check privilege.
void INVD_WBINVD() {
    cpu_state.remain_clock -= 11;
    require_cpl0();
}

// The processor is never in system-management mode, and outside it RSM is
// an invalid opcode on every model.
void RSM() {
    exception(EXC_UD, 0);
}

// HLT ends the slice and stays on itself: each slice runs it again until an
// external interrupt is delivered, which steps past it (cpu/exception.h).
void HLT() {
    require_cpl0();
    cpu_state.remain_clock = -1;
    cpu_state.eip = cpu_state.prev_eip;
    cpu_state.halted = 1;
}

} // namespace

void install_system() {
    auto &g6 = opcode_group_table.modrm[GROUP6];
    g6[0] = SLDT_Ew;
    g6[1] = STR_Ew;
    g6[2] = LLDT_Ew;
    g6[3] = LTR_Ew;
    g6[4] = VERR_Ew;
    g6[5] = VERW_Ew;
    auto &g7 = opcode_group_table.modrm[GROUP7];
    g7[0] = SGDT_Ms;
    g7[1] = SIDT_Ms;
    g7[2] = LGDT_Ms;
    g7[3] = LIDT_Ms;
    g7[4] = SMSW_Ew;
    g7[6] = LMSW_Ew;
    g7[7] = INVLPG_M;

    opcode_table_0f[0][0x02] = LAR_GwEw;
    opcode_table_0f[1][0x02] = LAR_GdEd;
    opcode_table_0f[0][0x03] = LSL_GwEw;
    opcode_table_0f[1][0x03] = LSL_GdEd;
    for (int row = 0; row < 2; row++) {
        opcode_table[row][0x63] = ARPL_EwGw;
        opcode_table[row][0xF4] = HLT;
        opcode_table_0f[row][0x06] = CLTS;
        opcode_table_0f[row][0x08] = INVD_WBINVD;
        opcode_table_0f[row][0x09] = INVD_WBINVD;
        opcode_table_0f[row][0x20] = MOV_RdCd;
        opcode_table_0f[row][0x21] = MOV_RdDd;
        opcode_table_0f[row][0x22] = MOV_CdRd;
        opcode_table_0f[row][0x23] = MOV_DdRd;
        opcode_table_0f[row][0x24] = MOV_RdTd;
        opcode_table_0f[row][0x26] = MOV_TdRd;
        opcode_table_0f[row][0xAA] = RSM;
    }
}

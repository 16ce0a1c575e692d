// Data movement: MOV in all forms (segment registers included), CMOVcc,
// XCHG, BSWAP, XADD, CMPXCHG, CMPXCHG8B, MOVSX, MOVZX and CBW..CDQ.
//
// These run on every CPU model whatever CPUID says: CMOVcc, BSWAP, XADD and
// the CMPXCHG family execute on the 80386 too.
#include <utility>

#include "cpu/alu.h"
#include "cpu/alu_forms.h"
#include "cpu/cpuid.h"
#include "cpu/ea.h"
#include "cpu/exception.h"
#include "cpu/exec.h"
#include "cpu/segments.h"

namespace {

// ---- MOV r/m, reg and reg, r/m (88-8B) ------------------------------------------------

template <typename T> void mov_store() {
    const uint32_t m = cpu_fetch_b();
    if (m >= 0xC0) {
        cpu_state.remain_clock -= 2;
        *Operand<T>::rm(m) = *Operand<T>::reg(m);
        return;
    }
    cpu_state.remain_clock -= 3;
    const uint32_t offset = cpu_ea(m);
    Operand<T>::write(cpu_state.ea_seg, offset, *Operand<T>::reg(m));
}
template <typename T> void mov_load() {
    const uint32_t m = cpu_fetch_b();
    if (m >= 0xC0) {
        cpu_state.remain_clock -= 2;
        *Operand<T>::reg(m) = *Operand<T>::rm(m);
        return;
    }
    cpu_state.remain_clock -= 5;
    const uint32_t offset = cpu_ea(m);
    *Operand<T>::reg(m) = Operand<T>::read(cpu_state.ea_seg, offset);
}
void MOV_EbGb() {
    mov_store<uint8_t>();
}
void MOV_EwGw() {
    mov_store<uint16_t>();
}
void MOV_EdGd() {
    mov_store<uint32_t>();
}
void MOV_GbEb() {
    mov_load<uint8_t>();
}
void MOV_GwEw() {
    mov_load<uint16_t>();
}
void MOV_GdEd() {
    mov_load<uint32_t>();
}

// ---- Segment registers (8C, 8E) --------------------------------------------------------

// Reg field 6 and 7 name no segment register: #UD before any clock.
inline uint32_t sreg_field(uint32_t m) {
    const uint32_t index = (m >> 3) & 7;
    if (index > SEG_GS) exception(EXC_UD, 0);
    return index;
}

// A memory destination always takes the 16-bit selector; a 32-bit register
// takes it zero-extended.
template <typename T> void mov_from_sreg() {
    const uint32_t m = cpu_fetch_b();
    const uint16_t selector = cpu_state.sreg[sreg_field(m)];
    if (m >= 0xC0) {
        cpu_state.remain_clock -= 2;
        *Operand<T>::rm(m) = selector;
        return;
    }
    cpu_state.remain_clock -= 3;
    const uint32_t offset = cpu_ea(m);
    cpu_virtual_memory_write_w(cpu_state.ea_seg, offset, selector);
}
void MOV_EwSw() {
    mov_from_sreg<uint16_t>();
}
void MOV_EdSw() {
    mov_from_sreg<uint32_t>();
}

// MOV CS exists only where the configuration allows it (the 8086 had it),
// and only as a real-mode (or virtual-8086) load: CS changes like any
// real-mode segment register and execution continues at the same EIP in the
// new segment. Protected mode has no such load; there it is #UD. After MOV SS the next instruction runs in
// the same step, so that SS and (E)SP can be loaded as a pair.
void MOV_SwEw() {
    const uint32_t m = cpu_fetch_b();
    const uint32_t index = sreg_field(m);
    if (index == SEG_CS && (!cpuid_info.mov_cs_allowed || (cpu_state.protected_mode && !cpu_state.vm86)))
        exception(EXC_UD, 0);
    uint16_t selector;
    if (m >= 0xC0) {
        cpu_state.remain_clock -= 2;
        selector = *cpu_reg16_rm[m];
    } else {
        cpu_state.remain_clock -= 5;
        const uint32_t offset = cpu_ea(m);
        selector = cpu_virtual_memory_read_w(cpu_state.ea_seg, offset);
    }
    load_segreg(index, selector, EXC_GP);
    if (index == SEG_SS) cpu_open_shadow();
}

// ---- Memory-offset forms (A0-A3) --------------------------------------------------------

// The offset is 2 or 4 bytes by the address size; DS unless a prefix says otherwise.
inline uint32_t moffs() {
    const uint32_t offset = cpu_state.addr32 ? cpu_fetch_d() : cpu_fetch_w();
    if (!cpu_state.seg_override) cpu_state.ea_seg = SEG_DS;
    return offset;
}
template <typename T> void mov_acc_moffs() {
    cpu_state.remain_clock -= 5;
    const uint32_t offset = moffs();
    Operand<T>::acc() = Operand<T>::read(cpu_state.ea_seg, offset);
}
template <typename T> void mov_moffs_acc() {
    cpu_state.remain_clock -= 3;
    const uint32_t offset = moffs();
    Operand<T>::write(cpu_state.ea_seg, offset, Operand<T>::acc());
}
void MOV_ALOb() {
    mov_acc_moffs<uint8_t>();
}
void MOV_AXOw() {
    mov_acc_moffs<uint16_t>();
}
void MOV_EAXOd() {
    mov_acc_moffs<uint32_t>();
}
void MOV_ObAL() {
    mov_moffs_acc<uint8_t>();
}
void MOV_OwAX() {
    mov_moffs_acc<uint16_t>();
}
void MOV_OdEAX() {
    mov_moffs_acc<uint32_t>();
}

// ---- Immediates (B0-BF, C6, C7) ------------------------------------------------------------

template <uint32_t R> void MOV_r8Ib() {
    cpu_state.remain_clock -= 2;
    cpu_reg8(R) = uint8_t(cpu_fetch_b());
}
template <uint32_t R> void MOV_r16Iw() {
    cpu_state.remain_clock -= 2;
    cpu_reg16(R) = uint16_t(cpu_fetch_w());
}
template <uint32_t R> void MOV_r32Id() {
    cpu_state.remain_clock -= 2;
    cpu_state.regs[R] = cpu_fetch_d();
}

// The reg field is not examined. The immediate follows the displacement.
template <typename T> void mov_rm_imm() {
    const uint32_t m = cpu_fetch_b();
    if (m >= 0xC0) {
        cpu_state.remain_clock -= 2;
        *Operand<T>::rm(m) = T(Operand<T>::imm());
        return;
    }
    cpu_state.remain_clock -= 7;
    const uint32_t offset = cpu_ea(m);
    Operand<T>::write(cpu_state.ea_seg, offset, T(Operand<T>::imm()));
}
void MOV_EbIb() {
    mov_rm_imm<uint8_t>();
}
void MOV_EwIw() {
    mov_rm_imm<uint16_t>();
}
void MOV_EdId() {
    mov_rm_imm<uint32_t>();
}

// ---- CMOVcc (0F 40-4F) -------------------------------------------------------------------

// The source is read (and may fault) whatever the condition; a false
// condition leaves the whole destination register alone.
template <typename T, uint32_t CC> void cmov() {
    const uint32_t m = cpu_fetch_b();
    T value;
    if (m >= 0xC0) {
        cpu_state.remain_clock -= 2;
        value = *Operand<T>::rm(m);
    } else {
        cpu_state.remain_clock -= 5;
        const uint32_t offset = cpu_ea(m);
        value = Operand<T>::read(cpu_state.ea_seg, offset);
    }
    if (cpu_condition(CC)) *Operand<T>::reg(m) = value;
}

// ---- XCHG, BSWAP (86, 87, 91-97, 0F C8-CF) ---------------------------------------------------

template <typename T> T exchange_kernel(T, uint32_t value) {
    return T(value);
}
template <typename T> void xchg() {
    const uint32_t m = cpu_fetch_b();
    auto *reg = Operand<T>::reg(m);
    if (m >= 0xC0) {
        cpu_state.remain_clock -= 3;
        auto *rm = Operand<T>::rm(m);
        const T old = *rm;
        *rm = *reg;
        *reg = old;
        return;
    }
    cpu_state.remain_clock -= 5;
    const uint32_t offset = cpu_ea(m);
    *reg = Operand<T>::rmw(cpu_state.ea_seg, offset, exchange_kernel<T>, *reg);
}
void XCHG_EbGb() {
    xchg<uint8_t>();
}
void XCHG_EwGw() {
    xchg<uint16_t>();
}
void XCHG_EdGd() {
    xchg<uint32_t>();
}
template <uint32_t R> void XCHG_AXr16() {
    cpu_state.remain_clock -= 3;
    const uint16_t ax = cpu_reg16(REG_EAX);
    cpu_reg16(REG_EAX) = cpu_reg16(R);
    cpu_reg16(R) = ax;
}
template <uint32_t R> void XCHG_EAXr32() {
    cpu_state.remain_clock -= 3;
    std::swap(cpu_state.regs[REG_EAX], cpu_state.regs[R]);
}

// Always the whole 32-bit register, whatever the operand size.
template <uint32_t R> void BSWAP_r32() {
    cpu_state.remain_clock -= 2;
    cpu_state.regs[R] = __builtin_bswap32(cpu_state.regs[R]);
}

// ---- XADD, CMPXCHG, CMPXCHG8B (0F C0, C1, B0, B1, A6, A7, C7 /1) -----------------------------------

// Source := old destination, then destination := sum, so XADD AX,AX ends
// with the sum.
template <typename T> void xadd() {
    const uint32_t m = cpu_fetch_b();
    auto *reg = Operand<T>::reg(m);
    if (m >= 0xC0) {
        cpu_state.remain_clock -= 2;
        auto *rm = Operand<T>::rm(m);
        const T old = *rm;
        const T sum = alu_add<T>(old, *reg);
        *reg = old;
        *rm = sum;
        return;
    }
    cpu_state.remain_clock -= 7;
    const uint32_t offset = cpu_ea(m);
    *reg = Operand<T>::rmw(cpu_state.ea_seg, offset, alu_rmw<T, alu_add<T>>, *reg);
}
void XADD_EbGb() {
    xadd<uint8_t>();
}
void XADD_EwGw() {
    xadd<uint16_t>();
}
void XADD_EdGd() {
    xadd<uint32_t>();
}

// Charges no clocks. The flags are those of CMP accumulator, destination. A
// mismatch loads the accumulator and leaves memory unwritten, so a read-only
// page does not fault then.
template <typename T> void cmpxchg() {
    const uint32_t m = cpu_fetch_b();
    const T source = *Operand<T>::reg(m);
    auto *accumulator = &Operand<T>::acc();
    const T expected = *accumulator;
    if (m >= 0xC0) {
        auto *rm = Operand<T>::rm(m);
        const T current = *rm;
        alu_cmp<T>(expected, current);
        if (expected == current)
            *rm = source;
        else
            *accumulator = current;
        return;
    }
    const uint32_t offset = cpu_ea(m);
    const T current = Operand<T>::read(cpu_state.ea_seg, offset);
    alu_cmp<T>(expected, current);
    if (expected == current)
        Operand<T>::write(cpu_state.ea_seg, offset, source);
    else
        *accumulator = current;
}
void CMPXCHG_EbGb() {
    cmpxchg<uint8_t>();
}
void CMPXCHG_EwGw() {
    cmpxchg<uint16_t>();
}
void CMPXCHG_EdGd() {
    cmpxchg<uint32_t>();
}

// Two separate dword reads and, on a match, two separate writes: a fault on
// the second write leaves the first one done. Only ZF changes.
void CMPXCHG8B_Mq(uint32_t m) {
    if (m >= 0xC0) exception(EXC_UD, 0);
    cpu_state.remain_clock -= 2;
    const uint32_t offset = cpu_ea(m);
    const uint32_t seg = cpu_state.ea_seg;
    const uint32_t high_offset = cpu_state.addr32 ? offset + 4 : (offset + 4) & 0xFFFF;
    const uint32_t low = cpu_virtual_memory_read_d(seg, offset);
    const uint32_t high = cpu_virtual_memory_read_d(seg, high_offset);
    if (cpu_state.regs[REG_EDX] == high && cpu_state.regs[REG_EAX] == low) {
        cpu_virtual_memory_write_d(seg, offset, cpu_state.regs[REG_EBX]);
        cpu_virtual_memory_write_d(seg, high_offset, cpu_state.regs[REG_ECX]);
        cpu_state.eflags |= FLAG_ZF;
    } else {
        cpu_state.regs[REG_EDX] = high;
        cpu_state.regs[REG_EAX] = low;
        cpu_state.eflags &= ~FLAG_ZF;
    }
}

// ---- MOVSX, MOVZX (0F BE, BF, B6, B7) --------------------------------------------------------

// Src is the narrower source type; its value is sign- or zero-extended to Dst.
template <typename Dst, typename Src, bool Signed> void extend() {
    const uint32_t m = cpu_fetch_b();
    Src value;
    if (m >= 0xC0) {
        cpu_state.remain_clock -= 2;
        value = *Operand<Src>::rm(m);
    } else {
        cpu_state.remain_clock -= 5;
        const uint32_t offset = cpu_ea(m);
        value = Operand<Src>::read(cpu_state.ea_seg, offset);
    }
    *Operand<Dst>::reg(m) = cpu_extend<Dst, Src, Signed>(value);
}
void MOVSX_GwEb() {
    extend<uint16_t, uint8_t, true>();
}
void MOVSX_GdEb() {
    extend<uint32_t, uint8_t, true>();
}
void MOVSX_GwEw() {
    extend<uint16_t, uint16_t, true>();
}
void MOVSX_GdEw() {
    extend<uint32_t, uint16_t, true>();
}
void MOVZX_GwEb() {
    extend<uint16_t, uint8_t, false>();
}
void MOVZX_GdEb() {
    extend<uint32_t, uint8_t, false>();
}
void MOVZX_GwEw() {
    extend<uint16_t, uint16_t, false>();
}
void MOVZX_GdEw() {
    extend<uint32_t, uint16_t, false>();
}

// ---- CBW, CWDE, CWD, CDQ (98, 99) ---------------------------------------------------------------

void CBW() {
    cpu_state.remain_clock -= 2;
    cpu_reg16(REG_EAX) = uint16_t(int16_t(int8_t(cpu_state.regs[REG_EAX])));
}
void CWDE() {
    cpu_state.remain_clock -= 2;
    cpu_state.regs[REG_EAX] = uint32_t(int32_t(int16_t(cpu_state.regs[REG_EAX])));
}
void CWD() {
    cpu_state.remain_clock -= 2;
    cpu_reg16(REG_EDX) = (cpu_state.regs[REG_EAX] & 0x8000) ? 0xFFFF : 0;
}
void CDQ() {
    cpu_state.remain_clock -= 2;
    cpu_state.regs[REG_EDX] = (cpu_state.regs[REG_EAX] & 0x80000000u) ? 0xFFFFFFFFu : 0;
}

// ---- Installation ---------------------------------------------------------------------------------

// 90 stays NOP.
template <uint32_t R> void install_xchg() {
    if constexpr (R != REG_EAX) {
        opcode_table[0][0x90 + R] = XCHG_AXr16<R>;
        opcode_table[1][0x90 + R] = XCHG_EAXr32<R>;
    }
}
template <uint32_t... R> void install_register_forms(std::integer_sequence<uint32_t, R...>) {
    ((opcode_table[0][0xB0 + R] = opcode_table[1][0xB0 + R] = MOV_r8Ib<R>), ...);
    ((opcode_table[0][0xB8 + R] = MOV_r16Iw<R>), ...);
    ((opcode_table[1][0xB8 + R] = MOV_r32Id<R>), ...);
    ((opcode_table_0f[0][0xC8 + R] = opcode_table_0f[1][0xC8 + R] = BSWAP_r32<R>), ...);
    (install_xchg<R>(), ...);
}
template <uint32_t... CC> void install_cmov(std::integer_sequence<uint32_t, CC...>) {
    ((opcode_table_0f[0][0x40 + CC] = cmov<uint16_t, CC>), ...);
    ((opcode_table_0f[1][0x40 + CC] = cmov<uint32_t, CC>), ...);
}

} // namespace

void install_datamove() {
    install_register_forms(std::make_integer_sequence<uint32_t, 8>{});
    install_cmov(std::make_integer_sequence<uint32_t, 16>{});
    struct Row {
        uint8_t opcode;
        OpcodeHandler word, dword;
    };
    static constexpr Row kOneByte[] = {
        {0x88, MOV_EbGb, MOV_EbGb},
        {0x89, MOV_EwGw, MOV_EdGd},
        {0x8A, MOV_GbEb, MOV_GbEb},
        {0x8B, MOV_GwEw, MOV_GdEd},
        {0x8C, MOV_EwSw, MOV_EdSw},
        {0x8E, MOV_SwEw, MOV_SwEw},
        {0xA0, MOV_ALOb, MOV_ALOb},
        {0xA1, MOV_AXOw, MOV_EAXOd},
        {0xA2, MOV_ObAL, MOV_ObAL},
        {0xA3, MOV_OwAX, MOV_OdEAX},
        {0xC6, MOV_EbIb, MOV_EbIb},
        {0xC7, MOV_EwIw, MOV_EdId},
        {0x86, XCHG_EbGb, XCHG_EbGb},
        {0x87, XCHG_EwGw, XCHG_EdGd},
        {0x98, CBW, CWDE},
        {0x99, CWD, CDQ},
    };
    static constexpr Row kTwoByte[] = {
        {0xC0, XADD_EbGb, XADD_EbGb},       {0xC1, XADD_EwGw, XADD_EdGd},
        {0xB0, CMPXCHG_EbGb, CMPXCHG_EbGb}, {0xB1, CMPXCHG_EwGw, CMPXCHG_EdGd},
        {0xA6, CMPXCHG_EbGb, CMPXCHG_EbGb}, {0xA7, CMPXCHG_EwGw, CMPXCHG_EdGd},
        {0xBE, MOVSX_GwEb, MOVSX_GdEb},     {0xBF, MOVSX_GwEw, MOVSX_GdEw},
        {0xB6, MOVZX_GwEb, MOVZX_GdEb},     {0xB7, MOVZX_GwEw, MOVZX_GdEw},
    };
    for (const Row &r : kOneByte) {
        opcode_table[0][r.opcode] = r.word;
        opcode_table[1][r.opcode] = r.dword;
    }
    for (const Row &r : kTwoByte) {
        opcode_table_0f[0][r.opcode] = r.word;
        opcode_table_0f[1][r.opcode] = r.dword;
    }
    opcode_group_table.modrm[GROUP9][1] = CMPXCHG8B_Mq;
}

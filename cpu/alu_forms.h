#pragma once
// The operand forms the two-operand ALU families share (E,G  G,E  acc,imm and
// the group-1 members), written once over the operand type and the flag kernel
// of cpu/alu.h. arith.cpp and logic.cpp give each instantiation its published
// name (ADD_EbGb, XOR_EAXId ...) and install it.
//
// Clock costs are charged before the effective address is decoded, so a fault
// anywhere in the operand access keeps the cost. The memory forms that write
// go through the read-modify-write accessor: checked for writing before the
// operand is read, so a faulting instruction leaves memory, registers and
// flags untouched.
#include <cstdint>
#include <type_traits>

#include "cpu/access.h"
#include "cpu/alu.h"
#include "cpu/cpu.h"
#include "cpu/ea.h"
#include "cpu/exec.h"

// ---- Operand access by width -----------------------------------------------------

template <typename T> struct Operand;
template <> struct Operand<uint8_t> {
    using Reg = uint8_t;
    static Reg *reg(uint32_t m) { return cpu_reg8_reg[m]; }
    static Reg *rm(uint32_t m) { return cpu_reg8_rm[m]; }
    static Reg &acc() { return cpu_reg8(REG_EAX); }
    static uint32_t imm() { return cpu_fetch_b(); }
    static uint8_t read(uint32_t seg, uint32_t off) { return cpu_virtual_memory_read_b(seg, off); }
    static void write(uint32_t seg, uint32_t off, uint8_t v) { cpu_virtual_memory_write_b(seg, off, v); }
    static uint8_t rmw(uint32_t seg, uint32_t off, RmwCallback8 k, uint32_t arg) {
        return cpu_virtual_memory_rmw_b(seg, off, k, arg);
    }
};
template <> struct Operand<uint16_t> {
    using Reg = Reg16;
    static Reg *reg(uint32_t m) { return cpu_reg16_reg[m]; }
    static Reg *rm(uint32_t m) { return cpu_reg16_rm[m]; }
    static Reg &acc() { return cpu_reg16(REG_EAX); }
    static uint32_t imm() { return cpu_fetch_w(); }
    static uint16_t read(uint32_t seg, uint32_t off) { return cpu_virtual_memory_read_w(seg, off); }
    static void write(uint32_t seg, uint32_t off, uint16_t v) { cpu_virtual_memory_write_w(seg, off, v); }
    static uint16_t rmw(uint32_t seg, uint32_t off, RmwCallback16 k, uint32_t arg) {
        return cpu_virtual_memory_rmw_w(seg, off, k, arg);
    }
};
template <> struct Operand<uint32_t> {
    using Reg = uint32_t;
    static Reg *reg(uint32_t m) { return cpu_reg32_reg[m]; }
    static Reg *rm(uint32_t m) { return cpu_reg32_rm[m]; }
    static Reg &acc() { return cpu_state.regs[REG_EAX]; }
    static uint32_t imm() { return cpu_fetch_d(); }
    static uint32_t read(uint32_t seg, uint32_t off) { return cpu_virtual_memory_read_d(seg, off); }
    static void write(uint32_t seg, uint32_t off, uint32_t v) { cpu_virtual_memory_write_d(seg, off, v); }
    static uint32_t rmw(uint32_t seg, uint32_t off, RmwCallback32 k, uint32_t arg) {
        return cpu_virtual_memory_rmw_d(seg, off, k, arg);
    }
};

// MOVSX and MOVZX: the narrower Src value sign- or zero-extended to Dst.
template <typename Dst, typename Src, bool Signed> inline Dst cpu_extend(Src value) {
    if constexpr (Signed)
        return Dst(std::make_signed_t<Dst>(std::make_signed_t<Src>(value)));
    else
        return Dst(value);
}

// A flag kernel: (destination, source) -> result, flags written.
template <typename T> using AluKernel = T (*)(T, T);

inline void cpu_charge(int32_t clocks) {
    cpu_state.remain_clock -= clocks;
}

// ---- Two-operand opcode forms ----------------------------------------------------------

// E,G: the r/m operand is the destination. Writes == false is the CMP/TEST
// shape, whose memory form only reads.
template <typename T, AluKernel<T> Op, int32_t MemClocks, int32_t RegClocks, bool Writes = true>
inline void alu_form_EG() {
    using O = Operand<T>;
    const uint32_t m = cpu_fetch_b();
    const T src = *O::reg(m);
    if (m >= 0xC0) {
        cpu_charge(RegClocks);
        typename O::Reg *dst = O::rm(m);
        const T r = Op(*dst, src);
        if constexpr (Writes) *dst = r;
        return;
    }
    cpu_charge(MemClocks);
    const uint32_t off = cpu_ea(m);
    if constexpr (Writes)
        O::rmw(cpu_state.ea_seg, off, alu_rmw<T, Op>, src);
    else
        Op(O::read(cpu_state.ea_seg, off), src);
}

// G,E: the reg-field register is the destination; memory is only read.
template <typename T, AluKernel<T> Op, int32_t MemClocks, int32_t RegClocks, bool Writes = true>
inline void alu_form_GE() {
    using O = Operand<T>;
    const uint32_t m = cpu_fetch_b();
    typename O::Reg *dst = O::reg(m);
    T src;
    if (m >= 0xC0) {
        cpu_charge(RegClocks);
        src = *O::rm(m);
    } else {
        cpu_charge(MemClocks);
        const uint32_t off = cpu_ea(m);
        src = O::read(cpu_state.ea_seg, off);
    }
    const T r = Op(*dst, src);
    if constexpr (Writes) *dst = r;
}

// AL/AX/EAX with an immediate: the cost first, then the immediate.
template <typename T, AluKernel<T> Op, int32_t Clocks, bool Writes = true> inline void alu_form_acc() {
    using O = Operand<T>;
    cpu_charge(Clocks);
    const T src = T(O::imm());
    const T r = Op(O::acc(), src);
    if constexpr (Writes) O::acc() = r;
}

// ---- Group-1 members (the dispatcher charged the clocks and fetched the immediate) ----

template <typename T, AluKernel<T> Op> void alu_group_reg(typename Operand<T>::Reg *dst, uint32_t src) {
    *dst = Op(*dst, T(src));
}
template <typename T, AluKernel<T> Op> void alu_group_mem(uint32_t off, uint32_t src) {
    Operand<T>::rmw(cpu_state.ea_seg, off, alu_rmw<T, Op>, src);
}
// CMP: the flags only.
template <typename T, AluKernel<T> Op> void alu_group_reg_ro(typename Operand<T>::Reg *dst, uint32_t src) {
    Op(*dst, T(src));
}
template <typename T, AluKernel<T> Op> void alu_group_mem_ro(uint32_t off, uint32_t src) {
    Op(Operand<T>::read(cpu_state.ea_seg, off), T(src));
}

// ---- One-operand group members (F6/F7/FE/FF: they get the ModR/M byte) --------------

// r/m through a kernel with no source (INC, DEC, NEG, NOT).
template <typename T, AluKernel<T> Op, int32_t MemClocks, int32_t RegClocks>
inline void alu_form_unary(uint32_t m) {
    using O = Operand<T>;
    if (m >= 0xC0) {
        cpu_charge(RegClocks);
        typename O::Reg *dst = O::rm(m);
        *dst = Op(*dst, 0);
        return;
    }
    cpu_charge(MemClocks);
    const uint32_t off = cpu_ea(m);
    O::rmw(cpu_state.ea_seg, off, alu_rmw<T, Op>, 0);
}

// The value of the r/m operand for read-only members (TEST, MUL, DIV ...),
// after charging the cost of the form.
template <typename T, int32_t MemClocks, int32_t RegClocks> inline T alu_read_rm(uint32_t m) {
    using O = Operand<T>;
    if (m >= 0xC0) {
        cpu_charge(RegClocks);
        return *O::rm(m);
    }
    cpu_charge(MemClocks);
    const uint32_t off = cpu_ea(m);
    return O::read(cpu_state.ea_seg, off);
}

// ---- Installing a two-operand mnemonic ------------------------------------------------

// Its opcode block (base: Eb,Gb  Ev,Gv  Gb,Eb  Gv,Ev  AL,Ib  eAX,Iv) and its
// group-1 column. Byte forms go into both rows of the table.
struct TwoOperandRow {
    uint8_t base;
    uint8_t column;
    OpcodeHandler EbGb, EwGw, EdGd, GbEb, GwEw, GdEd, ALIb, AXIw, EAXId;
    GroupReg8Handler reg8;
    GroupMemHandler mem8;
    GroupReg16Handler reg16;
    GroupMemHandler mem16;
    GroupReg32Handler reg32;
    GroupMemHandler mem32;
};

inline void alu_install_two_operand(const TwoOperandRow &r) {
    for (int row = 0; row < 2; row++) {
        opcode_table[row][r.base + 0] = r.EbGb;
        opcode_table[row][r.base + 2] = r.GbEb;
        opcode_table[row][r.base + 4] = r.ALIb;
    }
    opcode_table[0][r.base + 1] = r.EwGw;
    opcode_table[1][r.base + 1] = r.EdGd;
    opcode_table[0][r.base + 3] = r.GwEw;
    opcode_table[1][r.base + 3] = r.GdEd;
    opcode_table[0][r.base + 5] = r.AXIw;
    opcode_table[1][r.base + 5] = r.EAXId;
    OperandGroupRows &g = opcode_group_table.operand[GROUP1];
    g.reg8[r.column] = r.reg8;
    g.mem8[r.column] = r.mem8;
    g.reg16[r.column] = r.reg16;
    g.mem16[r.column] = r.mem16;
    g.reg32[r.column] = r.reg32;
    g.mem32[r.column] = r.mem32;
}

// Bit test and bit scan: BT BTS BTR BTC (offset in a register or an
// immediate) and BSF BSR.
//
// BT and friends change only CF; BSF and BSR only ZF. Every other flag, the
// architecture's "undefined" ones included, keeps its value.
#include <bit>
#include <type_traits>

#include "cpu/alu.h"
#include "cpu/alu_forms.h"
#include "cpu/exec.h"

namespace {

enum class BitOp { Test, Set, Reset, Complement };

// CF := the selected bit; returns the operand as the operation leaves it.
template <typename T, BitOp Op> T apply_bit(T value, uint32_t bit) {
    const T mask = T(T(1) << bit);
    cpu_flags_byte() = uint8_t((cpu_flags_byte() & ~FLAG_CF) | ((value >> bit) & 1));
    switch (Op) {
    case BitOp::Test: return value;
    case BitOp::Set: return T(value | mask);
    case BitOp::Reset: return T(value & ~mask);
    case BitOp::Complement: return T(value ^ mask);
    }
    return value;
}

// BT reads; the others are one read-modify-write, checked as a write before
// anything is touched (a read-only page or segment faults with CF, the
// accessed bit and memory as they were), and written back even when the bit
// did not change.
template <typename T, BitOp Op> void apply_bit_in_memory(uint32_t off, uint32_t bit) {
    using O = Operand<T>;
    if constexpr (Op == BitOp::Test)
        apply_bit<T, Op>(O::read(cpu_state.ea_seg, off), bit);
    else
        O::rmw(cpu_state.ea_seg, off, apply_bit<T, Op>, bit);
}

template <typename T, BitOp Op> void apply_bit_in_register(typename Operand<T>::Reg *dst, uint32_t bit) {
    const T updated = apply_bit<T, Op>(*dst, bit);
    if constexpr (Op != BitOp::Test) *dst = updated;
}

// Offset in the reg-field register, taken as signed: with a memory operand
// its upper bits select the word or doubleword, below the addressed one for a
// negative offset. The sum is kept in 32 bits even under 16-bit addressing,
// so the segment checks see an offset past FFFFh rather than a wrapped one.
template <typename T, BitOp Op> void bit_offset_form() {
    using O = Operand<T>;
    constexpr uint32_t kBits = AluWidth<T>::bits;
    const uint32_t m = cpu_fetch_b();
    const int32_t offset = std::make_signed_t<T>(*O::reg(m));
    const uint32_t bit = uint32_t(offset) & (kBits - 1);
    if (m >= 0xC0) {
        cpu_charge(2);
        return apply_bit_in_register<T, Op>(O::rm(m), bit);
    }
    cpu_charge(7);
    const uint32_t base = cpu_ea(m);
    const uint32_t displacement = uint32_t(offset >> (kBits == 16 ? 4 : 5)) * sizeof(T);
    apply_bit_in_memory<T, Op>(base + displacement, bit);
}

// Offset in an immediate byte (group 8): the bit always lies in the addressed
// operand; the immediate follows the address bytes.
template <typename T, BitOp Op> void bit_immediate_form(uint32_t m) {
    constexpr uint32_t kBits = AluWidth<T>::bits;
    if (m >= 0xC0) {
        cpu_charge(2);
        const uint32_t bit = cpu_fetch_b() & (kBits - 1);
        return apply_bit_in_register<T, Op>(Operand<T>::rm(m), bit);
    }
    cpu_charge(6);
    const uint32_t off = cpu_ea(m);
    const uint32_t bit = cpu_fetch_b() & (kBits - 1);
    apply_bit_in_memory<T, Op>(off, bit);
}

constexpr OpcodeHandler BT_EwGw = bit_offset_form<uint16_t, BitOp::Test>;
constexpr OpcodeHandler BT_EdGd = bit_offset_form<uint32_t, BitOp::Test>;
constexpr OpcodeHandler BTS_EwGw = bit_offset_form<uint16_t, BitOp::Set>;
constexpr OpcodeHandler BTS_EdGd = bit_offset_form<uint32_t, BitOp::Set>;
constexpr OpcodeHandler BTR_EwGw = bit_offset_form<uint16_t, BitOp::Reset>;
constexpr OpcodeHandler BTR_EdGd = bit_offset_form<uint32_t, BitOp::Reset>;
constexpr OpcodeHandler BTC_EwGw = bit_offset_form<uint16_t, BitOp::Complement>;
constexpr OpcodeHandler BTC_EdGd = bit_offset_form<uint32_t, BitOp::Complement>;

constexpr GroupModrmHandler BT_EwIb = bit_immediate_form<uint16_t, BitOp::Test>;
constexpr GroupModrmHandler BT_EdIb = bit_immediate_form<uint32_t, BitOp::Test>;
constexpr GroupModrmHandler BTS_EwIb = bit_immediate_form<uint16_t, BitOp::Set>;
constexpr GroupModrmHandler BTS_EdIb = bit_immediate_form<uint32_t, BitOp::Set>;
constexpr GroupModrmHandler BTR_EwIb = bit_immediate_form<uint16_t, BitOp::Reset>;
constexpr GroupModrmHandler BTR_EdIb = bit_immediate_form<uint32_t, BitOp::Reset>;
constexpr GroupModrmHandler BTC_EwIb = bit_immediate_form<uint16_t, BitOp::Complement>;
constexpr GroupModrmHandler BTC_EdIb = bit_immediate_form<uint32_t, BitOp::Complement>;

// A zero source sets ZF and leaves the destination alone; otherwise ZF is
// cleared and the index of the lowest (BSF) or highest (BSR) set bit written.
template <typename T, bool Reverse> void bit_scan_form() {
    const uint32_t m = cpu_fetch_b();
    const T src = alu_read_rm<T, 7, 2>(m);
    if (src == 0) {
        cpu_flags_byte() |= FLAG_ZF;
        return;
    }
    cpu_flags_byte() &= uint8_t(~FLAG_ZF);
    const int index = Reverse ? int(AluWidth<T>::bits) - 1 - std::countl_zero(src) : std::countr_zero(src);
    *Operand<T>::reg(m) = T(index);
}

constexpr OpcodeHandler BSF_GwEw = bit_scan_form<uint16_t, false>;
constexpr OpcodeHandler BSF_GdEd = bit_scan_form<uint32_t, false>;
constexpr OpcodeHandler BSR_GwEw = bit_scan_form<uint16_t, true>;
constexpr OpcodeHandler BSR_GdEd = bit_scan_form<uint32_t, true>;

} // namespace

void install_bit() {
    static constexpr struct {
        uint8_t opcode;
        OpcodeHandler word, dword;
    } kForms[] = {
        {0xA3, BT_EwGw, BT_EdGd},   {0xAB, BTS_EwGw, BTS_EdGd}, {0xB3, BTR_EwGw, BTR_EdGd},
        {0xBB, BTC_EwGw, BTC_EdGd}, {0xBC, BSF_GwEw, BSF_GdEd}, {0xBD, BSR_GwEw, BSR_GdEd},
    };
    for (const auto &f : kForms) {
        opcode_table_0f[0][f.opcode] = f.word;
        opcode_table_0f[1][f.opcode] = f.dword;
    }
    // Group 8 columns 4-7; columns 0-3 stay #UD.
    static constexpr GroupModrmHandler kWord[4] = {BT_EwIb, BTS_EwIb, BTR_EwIb, BTC_EwIb};
    static constexpr GroupModrmHandler kDword[4] = {BT_EdIb, BTS_EdIb, BTR_EdIb, BTC_EdIb};
    for (int i = 0; i < 4; i++) {
        opcode_group_table.modrm[GROUP8_W][4 + i] = kWord[i];
        opcode_group_table.modrm[GROUP8_D][4 + i] = kDword[i];
    }
}

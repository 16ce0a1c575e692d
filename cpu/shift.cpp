// Shifts and rotates: the group-2 kernels (ROL ROR RCL RCR SHL SHR SAR by 1,
// by CL and by an immediate) and the double shifts SHLD and SHRD.
//
// Counts are masked to 5 bits; a masked count of 0 changes neither the operand
// nor a flag, although the memory forms still read and write the operand back
// (so a read-only page still faults). Where the architecture leaves a flag
// undefined (AF after shifts, OF after multi-bit shifts and rotates, every
// flag of a 16-bit SHLD/SHRD by 16 or more) the value is fixed below, because
// software can observe it.
//
// The dispatcher of cpu/exec.cpp decodes the operand, fetches the count and
// charges the clocks (2/7 by 1, 5+k/8+k by count); the kernels only compute.
#include <bit>
#include <type_traits>

#include "cpu/alu.h"
#include "cpu/alu_forms.h"
#include "cpu/exec.h"

namespace {

template <typename T> constexpr uint32_t kBits = AluWidth<T>::bits;
template <typename T> constexpr uint32_t kSign = AluWidth<T>::sign;

template <typename T> uint32_t msb(T v) {
    return (v >> (kBits<T> - 1)) & 1;
}

// Shifts write the whole flags byte: SF ZF PF from the result, CF, AF.
template <typename T> void shift_flags(T r, uint32_t cf, uint32_t af) {
    cpu_flags_byte() = uint8_t(alu_szp(r) | cf | af);
}
// Rotates write only CF (and OF).
void rotate_carry(uint32_t cf) {
    cpu_flags_byte() = uint8_t((cpu_flags_byte() & ~FLAG_CF) | cf);
}
template <typename T> void set_overflow(uint32_t of) {
    cpu_state.ovflag = of ? kSign<T> : 0;
}

// The count a kernel acts on: 1 for the by-one forms, else masked to 5 bits.
template <bool ByOne> uint32_t shift_count(uint32_t count) {
    return ByOne ? 1 : count & 0x1F;
}

// SHR and SAR by a count leave AF set for bytes only; by one it is always set.
template <typename T, bool ByOne> constexpr uint32_t kRightShiftAf = (ByOne || sizeof(T) == 1) ? FLAG_AF : 0;

// ---- Shifts -------------------------------------------------------------------------------

// CF is the last bit shifted out (0 once the count passes the width); OF
// only for a count of 1: MSB of the result XOR CF.
template <typename T, bool ByOne> T shl(T d, uint32_t count) {
    const uint32_t c = shift_count<ByOne>(count);
    if (c == 0) return d;
    const uint32_t cf = c > kBits<T> ? 0 : uint32_t(uint64_t(d) >> (kBits<T> - c)) & 1;
    const T r = T(uint64_t(d) << c);
    shift_flags<T>(r, cf, FLAG_AF);
    if (c == 1) set_overflow<T>(msb(r) ^ cf);
    return r;
}

// OF for a count of 1: the MSB of the operand before the shift.
template <typename T, bool ByOne> T shr(T d, uint32_t count) {
    const uint32_t c = shift_count<ByOne>(count);
    if (c == 0) return d;
    const uint32_t cf = c > kBits<T> ? 0 : uint32_t(uint64_t(d) >> (c - 1)) & 1;
    const T r = T(uint64_t(d) >> c);
    shift_flags<T>(r, cf, kRightShiftAf<T, ByOne>);
    if (c == 1) set_overflow<T>(msb(d));
    return r;
}

// Past the width every bit is the sign, CF included; OF is cleared for a
// count of 1.
template <typename T, bool ByOne> T sar(T d, uint32_t count) {
    const uint32_t c = shift_count<ByOne>(count);
    if (c == 0) return d;
    const int64_t sd = int64_t(std::make_signed_t<T>(d));
    const uint32_t shift = c < kBits<T> ? c : kBits<T>;
    const uint32_t cf = uint32_t(sd >> (shift - 1)) & 1;
    const T r = T(sd >> shift);
    shift_flags<T>(r, cf, kRightShiftAf<T, ByOne>);
    if (c == 1) set_overflow<T>(0);
    return r;
}

// ---- Rotates --------------------------------------------------------------------------------
// Byte rotates compute OF by the one-bit rule at every count; word and
// doubleword rotates clear it once the count is 2 or more.

template <typename T> constexpr bool kWideRotate = sizeof(T) > 1;

// A byte or word rotate by 8 or 16 is a full turn: the operand stays, CF is
// still set from it.
template <typename T, bool ByOne> T rol(T d, uint32_t count) {
    const uint32_t c = shift_count<ByOne>(count);
    if (c == 0) return d;
    const T r = std::rotl(d, int(c % kBits<T>));
    const uint32_t cf = r & 1;
    rotate_carry(cf);
    set_overflow<T>(c > 1 && kWideRotate<T> ? 0 : msb(r) ^ cf);
    return r;
}

template <typename T, bool ByOne> T ror(T d, uint32_t count) {
    const uint32_t c = shift_count<ByOne>(count);
    if (c == 0) return d;
    const T r = std::rotr(d, int(c % kBits<T>));
    rotate_carry(msb(r));
    set_overflow<T>(c > 1 && kWideRotate<T> ? 0 : msb(r) ^ ((r >> (kBits<T> - 2)) & 1));
    return r;
}

// Through CF: an n+1-bit rotation, so a count of 9, 17 or 33 changes nothing
// but OF.
template <typename T> constexpr uint64_t kCarryMask = (uint64_t(1) << (kBits<T> + 1)) - 1;

template <typename T, bool ByOne> T rcl(T d, uint32_t count) {
    const uint32_t c = shift_count<ByOne>(count);
    if (c == 0) return d;
    const uint32_t k = c % (kBits<T> + 1);
    uint64_t v = (uint64_t(cpu_carry()) << kBits<T>) | d;
    if (k) v = ((v << k) | (v >> (kBits<T> + 1 - k))) & kCarryMask<T>;
    const T r = T(v);
    const uint32_t cf = uint32_t(v >> kBits<T>) & 1;
    rotate_carry(cf);
    set_overflow<T>(c > 1 && kWideRotate<T> ? 0 : msb(r) ^ cf);
    return r;
}

template <typename T, bool ByOne> T rcr(T d, uint32_t count) {
    const uint32_t c = shift_count<ByOne>(count);
    if (c == 0) return d;
    const uint32_t k = c % (kBits<T> + 1);
    const uint32_t cf0 = cpu_carry();
    uint64_t v = (uint64_t(cf0) << kBits<T>) | d;
    if (k) v = ((v >> k) | (v << (kBits<T> + 1 - k))) & kCarryMask<T>;
    const T r = T(v);
    rotate_carry(uint32_t(v >> kBits<T>) & 1);
    if (c == 1)
        set_overflow<T>(msb(d) ^ cf0);
    else
        set_overflow<T>(kWideRotate<T> ? 0 : msb(r) ^ ((r >> 6) & 1));
    return r;
}

// ---- Group-2 rows -----------------------------------------------------------------------------

template <typename T> using ShiftKernel = T (*)(T, uint32_t);

// The register and memory members of one width; slot order ROL ROR RCL RCR
// SHL SHR SHL(SAL) SAR.
template <typename T, bool ByOne> struct Group2Row {
    using RegMember = void (*)(typename Operand<T>::Reg *, uint32_t);
    template <ShiftKernel<T> K> static void on_reg(typename Operand<T>::Reg *dst, uint32_t count) {
        *dst = K(*dst, count);
    }
    template <ShiftKernel<T> K> static void on_mem(uint32_t off, uint32_t count) {
        Operand<T>::rmw(cpu_state.ea_seg, off, K, count);
    }
    static constexpr RegMember reg[8] = {on_reg<rol<T, ByOne>>, on_reg<ror<T, ByOne>>, on_reg<rcl<T, ByOne>>,
                                         on_reg<rcr<T, ByOne>>, on_reg<shl<T, ByOne>>, on_reg<shr<T, ByOne>>,
                                         on_reg<shl<T, ByOne>>, on_reg<sar<T, ByOne>>};
    static constexpr GroupMemHandler mem[8] = {
        on_mem<rol<T, ByOne>>, on_mem<ror<T, ByOne>>, on_mem<rcl<T, ByOne>>, on_mem<rcr<T, ByOne>>,
        on_mem<shl<T, ByOne>>, on_mem<shr<T, ByOne>>, on_mem<shl<T, ByOne>>, on_mem<sar<T, ByOne>>};
};

template <bool ByOne> void install_group2(OperandGroupRows &g) {
    for (int i = 0; i < 8; i++) {
        g.reg8[i] = Group2Row<uint8_t, ByOne>::reg[i];
        g.mem8[i] = Group2Row<uint8_t, ByOne>::mem[i];
        g.reg16[i] = Group2Row<uint16_t, ByOne>::reg[i];
        g.mem16[i] = Group2Row<uint16_t, ByOne>::mem[i];
        g.reg32[i] = Group2Row<uint32_t, ByOne>::reg[i];
        g.mem32[i] = Group2Row<uint32_t, ByOne>::mem[i];
    }
}

// ---- SHLD SHRD ---------------------------------------------------------------------------------
// d is the r/m destination, s the reg-field source, k the masked count (not 0).

template <typename T> T double_shift_left(T d, T s, uint32_t k);
template <typename T> T double_shift_right(T d, T s, uint32_t k);

template <> uint32_t double_shift_left<uint32_t>(uint32_t d, uint32_t s, uint32_t k) {
    const uint32_t r = (d << k) | (s >> (32 - k));
    shift_flags<uint32_t>(r, (d >> (32 - k)) & 1, 0);
    set_overflow<uint32_t>(k == 1 ? ((d >> 31) ^ (d >> 30)) & 1 : 0);
    return r;
}
template <> uint32_t double_shift_right<uint32_t>(uint32_t d, uint32_t s, uint32_t k) {
    const uint32_t r = (s << (32 - k)) | (d >> k);
    shift_flags<uint32_t>(r, (d >> (k - 1)) & 1, 0);
    set_overflow<uint32_t>(k == 1 ? (s ^ (d >> 31)) & 1 : 0);
    return r;
}

// Word forms with counts of 16 or more keep shifting the 32-bit
// concatenation on into the source, where the architecture leaves the
// result undefined; AF is always set.
template <> uint16_t double_shift_left<uint16_t>(uint16_t d, uint16_t s, uint32_t k) {
    uint32_t r, cf, of;
    if (k < 16) {
        r = ((uint32_t(d) << 16 | s) << k) >> 16;
        cf = (d >> (16 - k)) & 1;
        of = k == 1 ? ((d >> 15) ^ (d >> 14)) & 1 : 0;
    } else {
        r = ((uint32_t(s) << 16 | d) << (k - 16)) >> 16;
        cf = k == 16 ? d & 1 : (s >> (32 - k)) & 1;
        of = k == 17 ? ((s >> 15) ^ (s >> 14)) & 1 : 0;
    }
    shift_flags<uint16_t>(uint16_t(r), cf, FLAG_AF);
    set_overflow<uint16_t>(of);
    return uint16_t(r);
}
template <> uint16_t double_shift_right<uint16_t>(uint16_t d, uint16_t s, uint32_t k) {
    uint32_t r, cf, of;
    if (k < 16) {
        r = (uint32_t(s) << 16 | d) >> k;
        cf = (d >> (k - 1)) & 1;
        of = k == 1 ? ((d >> 15) ^ s) & 1 : 0;
    } else {
        r = (uint32_t(d) << 16 | s) >> (k - 16);
        cf = k == 16 ? (d >> 15) & 1 : (s >> (k - 17)) & 1;
        of = k == 17 ? (s ^ (s >> 15)) & 1 : 0;
    }
    shift_flags<uint16_t>(uint16_t(r), cf, FLAG_AF);
    set_overflow<uint16_t>(of);
    return uint16_t(r);
}

template <typename T, bool Left> T double_shift(T d, T s, uint32_t k) {
    if (k == 0) return d;
    return Left ? double_shift_left<T>(d, s, k) : double_shift_right<T>(d, s, k);
}

// The read-modify-write callback gets the source; the count waits here.
uint32_t double_shift_pending_count;
template <typename T, bool Left> T double_shift_rmw(T d, uint32_t s) {
    return double_shift<T, Left>(d, T(s), double_shift_pending_count);
}

// 3 clocks with a register destination, 7 with memory. The immediate
// follows the address bytes.
template <typename T, bool Left, bool ByCL> void double_shift_form() {
    using O = Operand<T>;
    const uint32_t m = cpu_fetch_b();
    const T s = *O::reg(m);
    if (m >= 0xC0) {
        cpu_charge(3);
        const uint32_t k = (ByCL ? cpu_state.regs[REG_ECX] : cpu_fetch_b()) & 0x1F;
        typename O::Reg *dst = O::rm(m);
        *dst = double_shift<T, Left>(*dst, s, k);
        return;
    }
    cpu_charge(7);
    const uint32_t off = cpu_ea(m);
    double_shift_pending_count = (ByCL ? cpu_state.regs[REG_ECX] : cpu_fetch_b()) & 0x1F;
    O::rmw(cpu_state.ea_seg, off, double_shift_rmw<T, Left>, s);
}

constexpr OpcodeHandler SHLD_EwGwIb = double_shift_form<uint16_t, true, false>;
constexpr OpcodeHandler SHLD_EdGdIb = double_shift_form<uint32_t, true, false>;
constexpr OpcodeHandler SHLD_EwGwCL = double_shift_form<uint16_t, true, true>;
constexpr OpcodeHandler SHLD_EdGdCL = double_shift_form<uint32_t, true, true>;
constexpr OpcodeHandler SHRD_EwGwIb = double_shift_form<uint16_t, false, false>;
constexpr OpcodeHandler SHRD_EdGdIb = double_shift_form<uint32_t, false, false>;
constexpr OpcodeHandler SHRD_EwGwCL = double_shift_form<uint16_t, false, true>;
constexpr OpcodeHandler SHRD_EdGdCL = double_shift_form<uint32_t, false, true>;

} // namespace

void install_shift() {
    install_group2<true>(opcode_group_table.operand[GROUP2_BY_ONE]);
    install_group2<false>(opcode_group_table.operand[GROUP2_BY_COUNT]);

    opcode_table_0f[0][0xA4] = SHLD_EwGwIb;
    opcode_table_0f[1][0xA4] = SHLD_EdGdIb;
    opcode_table_0f[0][0xA5] = SHLD_EwGwCL;
    opcode_table_0f[1][0xA5] = SHLD_EdGdCL;
    opcode_table_0f[0][0xAC] = SHRD_EwGwIb;
    opcode_table_0f[1][0xAC] = SHRD_EdGdIb;
    opcode_table_0f[0][0xAD] = SHRD_EwGwCL;
    opcode_table_0f[1][0xAD] = SHRD_EdGdCL;
}

// The MMX instructions: eight 64-bit registers in the significands of the
// x87 slots R0-R7, packed byte/word/dword/qword arithmetic, logic, compares,
// packs, unpacks and shifts, and EMMS. No arithmetic exception exists here;
// the x87 flags and condition codes stay as they are.
//
// A 64-bit source of the arithmetic, logic, compare, pack, unpack and shift
// forms is read as two dwords (low first), also by the unpacks that use only
// one of them; MOVQ reads and writes one qword, MOVD one dword.
#include "cpu/exec.h"
#include "fpu_simd/simd.h"
#include "fpu_simd/simd_int.h"

using namespace simd;

namespace {

// ---- Lane kernels ---------------------------------------------------------------------
// The shared packed-integer kernels (simd_int.h) on one 64-bit register.

uint64_t op_and(uint64_t a, uint64_t b) {
    return a & b;
}
uint64_t op_andn(uint64_t a, uint64_t b) {
    // The complement falls on `a`, which `binary` fills with the destination: with a = F0h and b =
    // FFh the result is 0Fh. Swapping the arguments would complement the source instead.
    return ~a & b;
}
uint64_t op_or(uint64_t a, uint64_t b) {
    return a | b;
}
uint64_t op_xor(uint64_t a, uint64_t b) {
    return a ^ b;
}

// `a` is a by-value copy that the kernel shifts in place, which gives the in-place routine the
// value-returning shape `binary` and `shift_group` expect. T sets the lane width, and the 64-bit
// count is handed on untruncated.
template <typename T, Shift S> uint64_t shift_by_q(uint64_t a, uint64_t count) {
    shift<8, T, S>(&a, count);
    return a;
}

// ---- Handler shapes ---------------------------------------------------------------------

// P := P op Q, Q read as two dwords when in memory.
template <uint64_t (*Op)(uint64_t, uint64_t)> void binary() {
    // `enter` has to come first: it runs the gates, switches to MMX mode and only then fetches the
    // ModR/M byte that the operand decoding needs.
    const uint32_t modrm = enter<Gate::Mmx, Regs::Mmx>();
    // The source is copied before the destination is written, so a faulting load leaves the
    // register's value alone and both fields may name the same register.
    const uint64_t q = mmx_source64<Pattern::Sse>(modrm);
    uint64_t &p = mmx_reg(reg_field(modrm));
    p = Op(p, q);
}
template <typename T, T (*F)(T, T)> void lanes() {
    binary<lanewise64<T, F>>();
}

void MOVD_PqEd() {
    const uint32_t modrm = enter<Gate::Mmx, Regs::Mmx>();
    // The dword is zero-extended by the assignment, so bits 32-63 of the register are cleared:
    // 80000000h becomes 0000000080000000h.
    mmx_reg(reg_field(modrm)) = gpr_source32(modrm);
}
void MOVD_EdPq() {
    const uint32_t modrm = enter<Gate::Mmx, Regs::Mmx>();
    const uint32_t value = uint32_t(mmx_reg(reg_field(modrm)));
    // The general-register table is indexed by the whole ModR/M byte, not by the r/m field, unlike
    // the MMX registers.
    if (is_register(modrm)) {
        *cpu_reg32_rm[modrm] = value;
        return;
    }
    store32(cpu_ea(modrm), value);
}
void MOVQ_PqQq() {
    const uint32_t modrm = enter<Gate::Mmx, Regs::Mmx>();
    // The Later pattern makes a memory source one qword access, where `binary` makes two dword
    // accesses.
    mmx_reg(reg_field(modrm)) = mmx_source64<Pattern::Later>(modrm);
}
void MOVQ_QqPq() {
    const uint32_t modrm = enter<Gate::Mmx, Regs::Mmx>();
    const uint64_t value = mmx_reg(reg_field(modrm));
    if (is_register(modrm)) {
        // The r/m register is the destination here, the reverse of MOVQ_PqQq.
        mmx_reg(rm_field(modrm)) = value;
        return;
    }
    store64(cpu_ea(modrm), value);
}

// 0F 71-73: the register is the r/m field whatever the mod field says, and
// the count byte follows the ModR/M byte directly.
using ShiftKernel = uint64_t (*)(uint64_t, uint64_t);
// The reg field picks the operation: /2 runs R2, /4 runs R4 and /6 runs R6. UndefinedAt4 marks a
// group that has no /4 form.
template <ShiftKernel R2, ShiftKernel R4, ShiftKernel R6, bool UndefinedAt4> void shift_group() {
    const uint32_t modrm = enter<Gate::Mmx, Regs::Mmx>();
    // The count is a zero-extended byte, 0 to 255. It is fetched before the reg field is examined,
    // so EIP is past the whole instruction whichever case follows.
    const uint64_t count = cpu_fetch_b();
    uint64_t &n = mmx_reg(rm_field(modrm));
    switch (reg_field(modrm)) {
    case 2: n = R2(n, count); break;
    case 4:
        // The test must be `if constexpr`: Grp14 passes nullptr for R4, and the discarded branch
        // keeps that call from being instantiated. `invalid_form` does not return, so the register
        // stays unshifted.
        if constexpr (UndefinedAt4)
            invalid_form();
        else
            n = R4(n, count);
        break;
    case 6: n = R6(n, count); break;
    default: break;
    }
}
void Grp12_NqIb() {
    shift_group<shift_by_q<uint16_t, Shift::Right>, shift_by_q<int16_t, Shift::Arith>,
                shift_by_q<uint16_t, Shift::Left>, false>();
}
void Grp13_NqIb() {
    shift_group<shift_by_q<uint32_t, Shift::Right>, shift_by_q<int32_t, Shift::Arith>,
                shift_by_q<uint32_t, Shift::Left>, false>();
}
void Grp14_NqIb() {
    // MMX has no arithmetic right shift of a qword, hence the null kernel and the flag that turns
    // /4 into #UD.
    shift_group<shift_by_q<uint64_t, Shift::Right>, nullptr, shift_by_q<uint64_t, Shift::Left>, true>();
}

void EMMS() {
    // EMMS has no ModR/M byte, so it cannot use `enter`, which would swallow the first byte of the
    // next instruction. A closed gate raises its exception before any clock is charged.
    check_gate<Gate::Mmx>();
    cpu_state.remain_clock -= kClocks;
    fpu_leave_mmx();
}

// The handlers by mnemonic and operand form.
constexpr OpcodeHandler PUNPCKLBW_PqQd = binary<on64<unpack<8, uint8_t, false>>>;
// The low words interleave with the destination's first: D = 4444333322221111h and S =
// 8888777766665555h give 6666222255551111h. The `true` variants take the high halves.
constexpr OpcodeHandler PUNPCKLWD_PqQd = binary<on64<unpack<8, uint16_t, false>>>;
constexpr OpcodeHandler PUNPCKLDQ_PqQd = binary<on64<unpack<8, uint32_t, false>>>;
constexpr OpcodeHandler PACKSSWB_PqQq = binary<on64<pack<8, int16_t, int8_t>>>;
// The greater-than compares need signed lanes: FFh counts as -1 and is not greater than 0. For
// equality the signedness makes no difference.
constexpr OpcodeHandler PCMPGTB_PqQq = lanes<int8_t, cmp_gt<int8_t>>;
constexpr OpcodeHandler PCMPGTW_PqQq = lanes<int16_t, cmp_gt<int16_t>>;
constexpr OpcodeHandler PCMPGTD_PqQq = lanes<int32_t, cmp_gt<int32_t>>;
// The source words are signed even though the result bytes are unsigned, so -5 packs to 0 and 300
// to 255.
constexpr OpcodeHandler PACKUSWB_PqQq = binary<on64<pack<8, int16_t, uint8_t>>>;
constexpr OpcodeHandler PUNPCKHBW_PqQq = binary<on64<unpack<8, uint8_t, true>>>;
constexpr OpcodeHandler PUNPCKHWD_PqQq = binary<on64<unpack<8, uint16_t, true>>>;
constexpr OpcodeHandler PUNPCKHDQ_PqQq = binary<on64<unpack<8, uint32_t, true>>>;
constexpr OpcodeHandler PACKSSDW_PqQq = binary<on64<pack<8, int32_t, int16_t>>>;
constexpr OpcodeHandler PCMPEQB_PqQq = lanes<uint8_t, cmp_eq<uint8_t>>;
constexpr OpcodeHandler PCMPEQW_PqQq = lanes<uint16_t, cmp_eq<uint16_t>>;
constexpr OpcodeHandler PCMPEQD_PqQq = lanes<uint32_t, cmp_eq<uint32_t>>;
constexpr OpcodeHandler PSRLW_PqQq = binary<shift_by_q<uint16_t, Shift::Right>>;
constexpr OpcodeHandler PSRLD_PqQq = binary<shift_by_q<uint32_t, Shift::Right>>;
constexpr OpcodeHandler PSRLQ_PqQq = binary<shift_by_q<uint64_t, Shift::Right>>;
// PMULLW keeps the low word of each signed product and PMULHW the high word: 1000 * 1000 = F4240h
// gives 4240h and 000Fh.
constexpr OpcodeHandler PMULLW_PqQq = lanes<int16_t, mul_low>;
// The lane type sets the saturation limits: unsigned bytes give 10 - 20 = 0, while PSUBSB gives
// -100 - 100 = -128.
constexpr OpcodeHandler PSUBUSB_PqQq = lanes<uint8_t, sub_sat<uint8_t>>;
constexpr OpcodeHandler PSUBUSW_PqQq = lanes<uint16_t, sub_sat<uint16_t>>;
constexpr OpcodeHandler PAND_PqQq = binary<op_and>;
constexpr OpcodeHandler PADDUSB_PqQq = lanes<uint8_t, add_sat<uint8_t>>;
constexpr OpcodeHandler PADDUSW_PqQq = lanes<uint16_t, add_sat<uint16_t>>;
constexpr OpcodeHandler PANDN_PqQq = binary<op_andn>;
constexpr OpcodeHandler PSRAW_PqQq = binary<shift_by_q<int16_t, Shift::Arith>>;
constexpr OpcodeHandler PSRAD_PqQq = binary<shift_by_q<int32_t, Shift::Arith>>;
constexpr OpcodeHandler PMULHW_PqQq = lanes<int16_t, mul_high>;
constexpr OpcodeHandler PSUBSB_PqQq = lanes<int8_t, sub_sat<int8_t>>;
constexpr OpcodeHandler PSUBSW_PqQq = lanes<int16_t, sub_sat<int16_t>>;
constexpr OpcodeHandler POR_PqQq = binary<op_or>;
constexpr OpcodeHandler PADDSB_PqQq = lanes<int8_t, add_sat<int8_t>>;
constexpr OpcodeHandler PADDSW_PqQq = lanes<int16_t, add_sat<int16_t>>;
constexpr OpcodeHandler PXOR_PqQq = binary<op_xor>;
constexpr OpcodeHandler PSLLW_PqQq = binary<shift_by_q<uint16_t, Shift::Left>>;
constexpr OpcodeHandler PSLLD_PqQq = binary<shift_by_q<uint32_t, Shift::Left>>;
constexpr OpcodeHandler PSLLQ_PqQq = binary<shift_by_q<uint64_t, Shift::Left>>;
// Adjacent signed word products are summed into one dword: words 1, 2 times 3, 4 give 3 + 8 = 11.
constexpr OpcodeHandler PMADDWD_PqQq = binary<on64<madd_words<8>>>;
constexpr OpcodeHandler PSUBB_PqQq = lanes<uint8_t, sub_wrap<uint8_t>>;
constexpr OpcodeHandler PSUBW_PqQq = lanes<uint16_t, sub_wrap<uint16_t>>;
constexpr OpcodeHandler PSUBD_PqQq = lanes<uint32_t, sub_wrap<uint32_t>>;
constexpr OpcodeHandler PADDB_PqQq = lanes<uint8_t, add_wrap<uint8_t>>;
constexpr OpcodeHandler PADDW_PqQq = lanes<uint16_t, add_wrap<uint16_t>>;
constexpr OpcodeHandler PADDD_PqQq = lanes<uint32_t, add_wrap<uint32_t>>;

} // namespace

void install_mmx() {
    struct Slot {
        uint8_t opcode;
        OpcodeHandler handler;
    };
    // Each entry is keyed by the byte after 0F, so the order of the rows does not matter. Opcodes
    // not listed, such as 70h, keep the handler they had.
    static constexpr Slot kSlots[] = {
        {0x60, PUNPCKLBW_PqQd}, {0x61, PUNPCKLWD_PqQd}, {0x62, PUNPCKLDQ_PqQd}, {0x63, PACKSSWB_PqQq},
        {0x64, PCMPGTB_PqQq},   {0x65, PCMPGTW_PqQq},   {0x66, PCMPGTD_PqQq},   {0x67, PACKUSWB_PqQq},
        {0x68, PUNPCKHBW_PqQq}, {0x69, PUNPCKHWD_PqQq}, {0x6A, PUNPCKHDQ_PqQq}, {0x6B, PACKSSDW_PqQq},
        {0x6E, MOVD_PqEd},      {0x6F, MOVQ_PqQq},      {0x71, Grp12_NqIb},     {0x72, Grp13_NqIb},
        {0x73, Grp14_NqIb},     {0x74, PCMPEQB_PqQq},   {0x75, PCMPEQW_PqQq},   {0x76, PCMPEQD_PqQq},
        {0x77, EMMS},           {0x7E, MOVD_EdPq},      {0x7F, MOVQ_QqPq},      {0xD1, PSRLW_PqQq},
        {0xD2, PSRLD_PqQq},     {0xD3, PSRLQ_PqQq},     {0xD5, PMULLW_PqQq},    {0xD8, PSUBUSB_PqQq},
        {0xD9, PSUBUSW_PqQq},   {0xDB, PAND_PqQq},      {0xDC, PADDUSB_PqQq},   {0xDD, PADDUSW_PqQq},
        {0xDF, PANDN_PqQq},     {0xE1, PSRAW_PqQq},     {0xE2, PSRAD_PqQq},     {0xE5, PMULHW_PqQq},
        {0xE8, PSUBSB_PqQq},    {0xE9, PSUBSW_PqQq},    {0xEB, POR_PqQq},       {0xEC, PADDSB_PqQq},
        {0xED, PADDSW_PqQq},    {0xEF, PXOR_PqQq},      {0xF1, PSLLW_PqQq},     {0xF2, PSLLD_PqQq},
        {0xF3, PSLLQ_PqQq},     {0xF5, PMADDWD_PqQq},   {0xF8, PSUBB_PqQq},     {0xF9, PSUBW_PqQq},
        {0xFA, PSUBD_PqQq},     {0xFC, PADDB_PqQq},     {0xFD, PADDW_PqQq},     {0xFE, PADDD_PqQq},
    };
    // Both table rows get the same handlers whatever CPUID announces, because each handler tests
    // its gate when it runs.
    for (int row = 0; row < 2; row++)
        for (const Slot &s : kSlots)
            opcode_table_0f[row][s.opcode] = s.handler;
}

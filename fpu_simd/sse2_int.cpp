// The SSE2 integer instructions: the MMX operations widened to the 128-bit
// registers, PADDQ, PSUBQ and PMULUDQ (also on MMX registers), the dword and
// word shuffles, the whole-register byte shifts, PEXTRW, PINSRW, PMOVMSKB,
// MASKMOVDQU and MOVNTI. Integer arithmetic only: no flag, no MXCSR.
//
// A 128-bit source is two qword reads, except for PMULLW, PMULHW, PMULHUW and
// the packs, which read four dwords; the MMX forms read one qword.
#include "cpu/exec.h"
#include "fpu_simd/simd.h"
#include "fpu_simd/simd_int.h"

using namespace simd;

namespace {

using Kernel = void (*)(void *, const void *);

// D := D op S over the whole register.
template <Kernel K, Pattern P = Pattern::Later> void binary() {
    const uint32_t modrm = enter<Gate::Sse2>();
    const XmmRegister s = xmm_source128<P>(modrm);
    K(&xmm_reg(reg_field(modrm)), &s);
}
template <typename T, T (*F)(T, T), Pattern P = Pattern::Later> void lanes() {
    binary<lanewise<16, T, F>, P>();
}

uint64_t add_q(uint64_t a, uint64_t b) {
    return a + b;
}
uint64_t sub_q(uint64_t a, uint64_t b) {
    return a - b;
}
// Unsigned dword 0 of each qword, multiplied to 64 bits.
uint64_t mul_udq(uint64_t a, uint64_t b) {
    return uint64_t(uint32_t(a)) * uint32_t(b);
}

// The three SSE2 operations on MMX registers: one qword read.
template <uint64_t (*F)(uint64_t, uint64_t)> void mmx_qword() {
    const uint32_t modrm = enter<Gate::Sse2, Regs::Mmx>();
    const uint64_t s = mmx_source64<Pattern::Later>(modrm);
    uint64_t &d = mmx_reg(reg_field(modrm));
    d = F(d, s);
}

// ---- Shifts ---------------------------------------------------------------------------------

// The count of the register forms is the whole 128-bit source as one number.
template <typename T, Shift S> void shift_by_xmm() {
    const uint32_t modrm = enter<Gate::Sse2>();
    const XmmRegister s = xmm_source128<Pattern::Later>(modrm);
    const uint64_t count = s.q[1] ? ~0ull : s.q[0];
    shift<16, T, S>(&xmm_reg(reg_field(modrm)), count);
}

// PSRLDQ (Left = false) and PSLLDQ: whole-register byte shifts.
template <bool Left> void shift_bytes(XmmRegister &x, uint32_t count) {
    XmmRegister r{};
    for (uint32_t i = 0; i < 16; i++) {
        if (Left && i >= count) r.b[i] = x.b[i - count];
        if (!Left && i + count < 16) r.b[i] = x.b[i + count];
    }
    x = r;
}

using GroupMember = void (*)(XmmRegister &x, uint32_t count);
template <typename T, Shift S> void shift_member(XmmRegister &x, uint32_t count) {
    shift<16, T, S>(&x, count);
}
void keep(XmmRegister &, uint32_t) {}
// 66 0F 71-73: the register is the r/m field whatever the mod field says,
// and the count byte follows the ModR/M byte directly. Members without an
// instruction change nothing; /4 of group 14 is undefined.
template <GroupMember R2, GroupMember R3, GroupMember R4, GroupMember R6, GroupMember R7, bool UndefinedAt4>
void shift_group() {
    const uint32_t modrm = enter<Gate::Sse2>();
    const uint32_t count = cpu_fetch_b();
    XmmRegister &x = xmm_reg(rm_field(modrm));
    switch (reg_field(modrm)) {
    case 2: R2(x, count); break;
    case 3: R3(x, count); break;
    case 4:
        if constexpr (UndefinedAt4) invalid_form();
        R4(x, count);
        break;
    case 6: R6(x, count); break;
    case 7: R7(x, count); break;
    default: break;
    }
}
void Grp12_UdqIb() {
    shift_group<shift_member<uint16_t, Shift::Right>, keep, shift_member<int16_t, Shift::Arith>,
                shift_member<uint16_t, Shift::Left>, keep, false>();
}
void Grp13_UdqIb() {
    shift_group<shift_member<uint32_t, Shift::Right>, keep, shift_member<int32_t, Shift::Arith>,
                shift_member<uint32_t, Shift::Left>, keep, false>();
}
void Grp14_UdqIb() {
    shift_group<shift_member<uint64_t, Shift::Right>, shift_bytes<false>, keep,
                shift_member<uint64_t, Shift::Left>, shift_bytes<true>, true>();
}

// ---- Shuffles ---------------------------------------------------------------------------------

void PSHUFD_VdqWdqIb() {
    const uint32_t modrm = enter<Gate::Sse2>();
    const XmmRegister s = xmm_source128<Pattern::Later>(modrm);
    const uint32_t imm = cpu_fetch_b();
    XmmRegister &d = xmm_reg(reg_field(modrm));
    for (int i = 0; i < 4; i++)
        d.d[i] = s.d[(imm >> (2 * i)) & 3];
}
// PSHUFLW (Base 0) and PSHUFHW (Base 4): four words shuffled, the other four copied.
template <int Base> void shuffle_words() {
    const uint32_t modrm = enter<Gate::Sse2>();
    XmmRegister s = xmm_source128<Pattern::Later>(modrm);
    const uint32_t imm = cpu_fetch_b();
    const XmmRegister before = s;
    for (int i = 0; i < 4; i++)
        s.w[Base + i] = before.w[Base + ((imm >> (2 * i)) & 3)];
    xmm_reg(reg_field(modrm)) = s;
}

// ---- Transfers and stores ---------------------------------------------------------------------

void PEXTRW_GdUdqIb() {
    const uint32_t modrm = enter<Gate::Sse2>();
    if (!is_register(modrm)) invalid_form();
    const uint32_t imm = cpu_fetch_b();
    *cpu_reg32_reg[modrm] = xmm_reg(rm_field(modrm)).w[imm & 7];
}
void PINSRW_VdqEwIb() {
    const uint32_t modrm = enter<Gate::Sse2>();
    uint16_t v;
    if (is_register(modrm)) {
        v = uint16_t(*cpu_reg32_rm[modrm]);
    } else {
        const uint32_t offset = cpu_ea(modrm);
        v = cpu_virtual_memory_read_w(cpu_state.ea_seg, offset);
    }
    const uint32_t imm = cpu_fetch_b();
    xmm_reg(reg_field(modrm)).w[imm & 7] = v;
}
void PMOVMSKB_GdUdq() {
    const uint32_t modrm = enter<Gate::Sse2>();
    if (!is_register(modrm)) invalid_form();
    *cpu_reg32_reg[modrm] = byte_signs<16>(&xmm_reg(rm_field(modrm)));
}
// The bytes of D whose mask byte has bit 7 set go to DS:EDI + i (DI + i
// wrapped to 16 bits under 16-bit addressing), one byte write each, in
// ascending order; a segment override does not apply and EDI stays.
void MASKMOVDQU_VdqUdq() {
    const uint32_t modrm = enter<Gate::Sse2>();
    const XmmRegister mask = xmm_source128<Pattern::Later>(modrm);
    const XmmRegister d = xmm_reg(reg_field(modrm));
    const uint32_t edi = cpu_state.regs[REG_EDI];
    for (uint32_t i = 0; i < 16; i++) {
        if (!(mask.b[i] & 0x80)) continue;
        const uint32_t offset = cpu_state.addr32 ? edi + i : (edi + i) & 0xFFFF;
        cpu_virtual_memory_write_b(SEG_DS, offset, d.b[i]);
    }
}
// Tests the SSE2 bit only: no CR0 test, as the general-register store it is.
void MOVNTI_MdGd() {
    if (!gate_open<Gate::Sse2>()) exception(EXC_UD, 0);
    cpu_state.remain_clock -= kClocks;
    const uint32_t modrm = cpu_fetch_b();
    if (is_register(modrm)) invalid_form();
    store32(cpu_ea(modrm), *cpu_reg32_reg[modrm]);
}

// The handlers by mnemonic and operand form.
constexpr OpcodeHandler
    PADDB_VdqWdq = lanes<uint8_t, add_wrap<uint8_t>>,
    PADDW_VdqWdq = lanes<uint16_t, add_wrap<uint16_t>>, PADDD_VdqWdq = lanes<uint32_t, add_wrap<uint32_t>>,
    PADDQ_VdqWdq = lanes<uint64_t, add_q>, PADDQ_PqQq = mmx_qword<add_q>,
    PADDSB_VdqWdq = lanes<int8_t, add_sat<int8_t>>, PADDSW_VdqWdq = lanes<int16_t, add_sat<int16_t>>,
    PADDUSB_VdqWdq = lanes<uint8_t, add_sat<uint8_t>>, PADDUSW_VdqWdq = lanes<uint16_t, add_sat<uint16_t>>,
    PSUBB_VdqWdq = lanes<uint8_t, sub_wrap<uint8_t>>, PSUBW_VdqWdq = lanes<uint16_t, sub_wrap<uint16_t>>,
    PSUBD_VdqWdq = lanes<uint32_t, sub_wrap<uint32_t>>, PSUBQ_VdqWdq = lanes<uint64_t, sub_q>,
    PSUBQ_PqQq = mmx_qword<sub_q>, PSUBSB_VdqWdq = lanes<int8_t, sub_sat<int8_t>>,
    PSUBSW_VdqWdq = lanes<int16_t, sub_sat<int16_t>>, PSUBUSB_VdqWdq = lanes<uint8_t, sub_sat<uint8_t>>,
    PSUBUSW_VdqWdq = lanes<uint16_t, sub_sat<uint16_t>>, PAVGB_VdqWdq = lanes<uint8_t, average<uint8_t>>,
    PAVGW_VdqWdq = lanes<uint16_t, average<uint16_t>>, PMAXSW_VdqWdq = lanes<int16_t, max_of<int16_t>>,
    PMAXUB_VdqWdq = lanes<uint8_t, max_of<uint8_t>>, PMINSW_VdqWdq = lanes<int16_t, min_of<int16_t>>,
    PMINUB_VdqWdq = lanes<uint8_t, min_of<uint8_t>>, PCMPEQB_VdqWdq = lanes<uint8_t, cmp_eq<uint8_t>>,
    PCMPEQW_VdqWdq = lanes<uint16_t, cmp_eq<uint16_t>>, PCMPEQD_VdqWdq = lanes<uint32_t, cmp_eq<uint32_t>>,
    PCMPGTB_VdqWdq = lanes<int8_t, cmp_gt<int8_t>>, PCMPGTW_VdqWdq = lanes<int16_t, cmp_gt<int16_t>>,
    PCMPGTD_VdqWdq = lanes<int32_t, cmp_gt<int32_t>>, PMULLW_VdqWdq = lanes<int16_t, mul_low, Pattern::Sse>,
    PMULHW_VdqWdq = lanes<int16_t, mul_high, Pattern::Sse>,
    PMULHUW_VdqWdq = lanes<uint16_t, mul_high_unsigned, Pattern::Sse>,
    PMULUDQ_VdqWdq = lanes<uint64_t, mul_udq>, PMULUDQ_PqQq = mmx_qword<mul_udq>,
    PMADDWD_VdqWdq = binary<madd_words<16>>, PSADBW_VdqWdq = binary<sum_abs_diff<16>>,
    PACKSSWB_VdqWdq = binary<pack<16, int16_t, int8_t>, Pattern::Sse>,
    PACKSSDW_VdqWdq = binary<pack<16, int32_t, int16_t>, Pattern::Sse>,
    PACKUSWB_VdqWdq = binary<pack<16, int16_t, uint8_t>, Pattern::Sse>,
    PUNPCKLBW_VdqWdq = binary<unpack<16, uint8_t, false>>,
    PUNPCKLWD_VdqWdq = binary<unpack<16, uint16_t, false>>,
    PUNPCKLDQ_VdqWdq = binary<unpack<16, uint32_t, false>>,
    PUNPCKLQDQ_VdqWdq = binary<unpack<16, uint64_t, false>>,
    PUNPCKHBW_VdqWdq = binary<unpack<16, uint8_t, true>>,
    PUNPCKHWD_VdqWdq = binary<unpack<16, uint16_t, true>>,
    PUNPCKHDQ_VdqWdq = binary<unpack<16, uint32_t, true>>,
    PUNPCKHQDQ_VdqWdq = binary<unpack<16, uint64_t, true>>, PSHUFLW_VdqWdqIb = shuffle_words<0>,
    PSHUFHW_VdqWdqIb = shuffle_words<4>, PSLLW_VdqWdq = shift_by_xmm<uint16_t, Shift::Left>,
    PSLLD_VdqWdq = shift_by_xmm<uint32_t, Shift::Left>, PSLLQ_VdqWdq = shift_by_xmm<uint64_t, Shift::Left>,
    PSRLW_VdqWdq = shift_by_xmm<uint16_t, Shift::Right>, PSRLD_VdqWdq = shift_by_xmm<uint32_t, Shift::Right>,
    PSRLQ_VdqWdq = shift_by_xmm<uint64_t, Shift::Right>, PSRAW_VdqWdq = shift_by_xmm<int16_t, Shift::Arith>,
    PSRAD_VdqWdq = shift_by_xmm<int32_t, Shift::Arith>;

} // namespace

void install_sse2_int() {
    struct Slot {
        uint8_t opcode;
        OpcodeHandler handler;
    };
    static constexpr Slot k66[] = {
        {0x60, PUNPCKLBW_VdqWdq},  {0x61, PUNPCKLWD_VdqWdq},  {0x62, PUNPCKLDQ_VdqWdq},
        {0x63, PACKSSWB_VdqWdq},   {0x64, PCMPGTB_VdqWdq},    {0x65, PCMPGTW_VdqWdq},
        {0x66, PCMPGTD_VdqWdq},    {0x67, PACKUSWB_VdqWdq},   {0x68, PUNPCKHBW_VdqWdq},
        {0x69, PUNPCKHWD_VdqWdq},  {0x6A, PUNPCKHDQ_VdqWdq},  {0x6B, PACKSSDW_VdqWdq},
        {0x6C, PUNPCKLQDQ_VdqWdq}, {0x6D, PUNPCKHQDQ_VdqWdq}, {0x70, PSHUFD_VdqWdqIb},
        {0x71, Grp12_UdqIb},       {0x72, Grp13_UdqIb},       {0x73, Grp14_UdqIb},
        {0x74, PCMPEQB_VdqWdq},    {0x75, PCMPEQW_VdqWdq},    {0x76, PCMPEQD_VdqWdq},
        {0xC3, MOVNTI_MdGd},       {0xC4, PINSRW_VdqEwIb},    {0xC5, PEXTRW_GdUdqIb},
        {0xD1, PSRLW_VdqWdq},      {0xD2, PSRLD_VdqWdq},      {0xD3, PSRLQ_VdqWdq},
        {0xD4, PADDQ_VdqWdq},      {0xD5, PMULLW_VdqWdq},     {0xD7, PMOVMSKB_GdUdq},
        {0xD8, PSUBUSB_VdqWdq},    {0xD9, PSUBUSW_VdqWdq},    {0xDA, PMINUB_VdqWdq},
        {0xDC, PADDUSB_VdqWdq},    {0xDD, PADDUSW_VdqWdq},    {0xDE, PMAXUB_VdqWdq},
        {0xE0, PAVGB_VdqWdq},      {0xE1, PSRAW_VdqWdq},      {0xE2, PSRAD_VdqWdq},
        {0xE3, PAVGW_VdqWdq},      {0xE4, PMULHUW_VdqWdq},    {0xE5, PMULHW_VdqWdq},
        {0xE8, PSUBSB_VdqWdq},     {0xE9, PSUBSW_VdqWdq},     {0xEA, PMINSW_VdqWdq},
        {0xEC, PADDSB_VdqWdq},     {0xED, PADDSW_VdqWdq},     {0xEE, PMAXSW_VdqWdq},
        {0xF1, PSLLW_VdqWdq},      {0xF2, PSLLD_VdqWdq},      {0xF3, PSLLQ_VdqWdq},
        {0xF4, PMULUDQ_VdqWdq},    {0xF5, PMADDWD_VdqWdq},    {0xF6, PSADBW_VdqWdq},
        {0xF7, MASKMOVDQU_VdqUdq}, {0xF8, PSUBB_VdqWdq},      {0xF9, PSUBW_VdqWdq},
        {0xFA, PSUBD_VdqWdq},      {0xFB, PSUBQ_VdqWdq},      {0xFC, PADDB_VdqWdq},
        {0xFD, PADDW_VdqWdq},      {0xFE, PADDD_VdqWdq},
    };
    for (const Slot &s : k66)
        opcode_table_660f[s.opcode] = s.handler;
    opcode_table_f20f[0x70] = PSHUFLW_VdqWdqIb;
    opcode_table_f30f[0x70] = PSHUFHW_VdqWdqIb;
    // 0F C3 exists only in the 32-bit operand-size half; the 16-bit half
    // stays undefined (MOVNTI runs there only with a 66 prefix).
    opcode_table_0f[1][0xC3] = MOVNTI_MdGd;
    for (int row = 0; row < 2; row++) {
        opcode_table_0f[row][0xD4] = PADDQ_PqQq;
        opcode_table_0f[row][0xF4] = PMULUDQ_PqQq;
        opcode_table_0f[row][0xFB] = PSUBQ_PqQq;
    }
}

// The SSE2 double-precision instructions: packed and scalar arithmetic,
// square root, minimum and maximum, compares, COMISD, every conversion among
// double, single and int32 (with the forms that take or give an MMX
// register), and the moves of 32-, 64- and 128-bit values between XMM, MMX
// and general registers and memory, SHUFPD, the unpacks and MOVMSKPD.
//
// 128-bit memory operands are two qword reads; 64-bit doubles one qword,
// except the packed-dword and packed-single sources of CVTPI2PD, CVTPS2PD
// and CVTDQ2PD, which are two dwords as the SSE handlers read them. Only
// CVTPD2PI, CVTSD2SI, CVTPD2DQ and CVTPS2DQ read MXCSR (its RC field).
#include "cpu/exec.h"
#include "fpu_simd/simd.h"

using namespace simd;

namespace {

using Kernel = uint64_t (*)(uint64_t, uint64_t);

// Shared body of the packed double instructions. The source is copied out before the destination
// is bound, so a read that faults changes no XMM register, and an operation on one register with
// itself still sees the old values in both lanes. K gets the destination lane first, which fixes
// the order for subtraction and division.
template <Kernel K> void packed() {
    const uint32_t modrm = enter<Gate::Sse2>();
    const XmmRegister s = xmm_source128<Pattern::Later>(modrm);
    XmmRegister &d = xmm_reg(reg_field(modrm));
    for (int i = 0; i < 2; i++)
        d.q[i] = K(d.q[i], s.q[i]);
}
// Scalar counterpart of packed(): K runs once on the low qwords and the destination's high qword
// keeps its value.
template <Kernel K> void scalar() {
    const uint32_t modrm = enter<Gate::Sse2>();
    const uint64_t s = xmm_source64<Pattern::Later>(modrm);
    XmmRegister &d = xmm_reg(reg_field(modrm));
    d.q[0] = K(d.q[0], s);
}

// A true predicate yields a mask of 64 ones and a false one 0, so the result can drive the bitwise
// AND, ANDN and OR instructions as a lane select.
uint64_t compare_lane(uint64_t d, uint64_t s, uint32_t predicate) {
    return compare_predicate<double>(d, s, predicate) ? ~0ull : 0;
}
void CMPPD_VpdWpdIb() {
    const uint32_t modrm = enter<Gate::Sse2>();
    const XmmRegister s = xmm_source128<Pattern::Later>(modrm);
    // The immediate is the last byte of the instruction, behind any address bytes, so it is
    // fetched only once the source operand has been read.
    const uint32_t predicate = cpu_fetch_b();
    // With a predicate above 7 the destination stays unchanged, but by now the source has been
    // read and the immediate consumed.
    if (predicate > 7) return;
    XmmRegister &d = xmm_reg(reg_field(modrm));
    for (int i = 0; i < 2; i++)
        d.q[i] = compare_lane(d.q[i], s.q[i], predicate);
}
void CMPSD_VsdWsdIb() {
    const uint32_t modrm = enter<Gate::Sse2>();
    const uint64_t s = xmm_source64<Pattern::Later>(modrm);
    const uint32_t predicate = cpu_fetch_b();
    if (predicate > 7) return;
    XmmRegister &d = xmm_reg(reg_field(modrm));
    // Only the low qword becomes a mask; the high one is kept.
    d.q[0] = compare_lane(d.q[0], s, predicate);
}
// COMISD and UCOMISD alike: NaNs of either kind are only unordered.
void COMISD_VsdWsd() {
    // The register named by the reg field is the first operand of the comparison and the r/m
    // operand the second. The outcome goes to the flags; no XMM register is written.
    const uint32_t modrm = enter<Gate::Sse2>();
    const uint64_t s = xmm_source64<Pattern::Later>(modrm);
    set_comis_flags<double>(xmm_reg(reg_field(modrm)).q[0], s);
}

// ---- Conversions ----------------------------------------------------------------------------

uint64_t int_to_double(uint32_t v) {
    // The signed cast matters: 0xFFFFFFFF must become -1.0, not 4294967295.0. Every int32 fits a
    // double exactly, so nothing is rounded.
    return bits64(double(int32_t(v)));
}
// Nearest-even whatever RC says; a signalling NaN comes out quiet.
uint32_t double_to_single(uint64_t v) {
    return bits32(float(f64(v)));
}
uint64_t single_to_double(uint32_t v) {
    return bits64(double(f32(v)));
}
// The rounding form first turns the value into an integral double as RC directs, after which
// truncation has no fraction left to drop. For 3.5 the truncating form gives 3, while rounding to
// nearest gives 4.0 and then 4.
template <bool Truncate> uint32_t double_to_int32(uint64_t v) {
    return Truncate ? truncate_to_int32(f64(v)) : truncate_to_int32(sse_round_double_to_int(f64(v)));
}
// Truncation takes -1.5 to -1, whereas rounding to nearest-even takes it to -2.
template <bool Truncate> uint32_t single_to_int32(uint32_t v) {
    return Truncate ? truncate_to_int32(f32(v)) : round_to_int32(f32(v));
}

void CVTPI2PD_VpdQq() {
    const uint32_t modrm = enter<Gate::Sse2, Regs::Mmx>();
    const uint64_t s = mmx_source64<Pattern::Sse>(modrm);
    XmmRegister &d = xmm_reg(reg_field(modrm));
    // The low dword feeds the low lane: a source of 0x00000002FFFFFFFF gives -1.0 in q[0] and 2.0
    // in q[1].
    d.q[0] = int_to_double(uint32_t(s));
    d.q[1] = int_to_double(uint32_t(s >> 32));
}
// Both results are joined into one 64-bit value before the MMX register is written. The high lane
// is widened to 64 bits ahead of the shift, because shifting a 32-bit value by 32 is undefined.
template <bool Truncate> void cvt_pd2pi() {
    const uint32_t modrm = enter<Gate::Sse2, Regs::Mmx>();
    const XmmRegister s = xmm_source128<Pattern::Later>(modrm);
    mmx_reg(reg_field(modrm)) =
        uint64_t(double_to_int32<Truncate>(s.q[1])) << 32 | double_to_int32<Truncate>(s.q[0]);
}
void CVTSI2SD_VsdEd() {
    const uint32_t modrm = enter<Gate::Sse2>();
    const uint32_t e = gpr_source32(modrm);
    // Only the low qword is replaced; the high one survives the conversion.
    xmm_reg(reg_field(modrm)).q[0] = int_to_double(e);
}
// The result goes to the general register that the reg field selects; cpu_reg32_reg is indexed by
// the whole ModRM byte.
template <bool Truncate> void cvt_sd2si() {
    const uint32_t modrm = enter<Gate::Sse2>();
    const uint64_t s = xmm_source64<Pattern::Later>(modrm);
    *cpu_reg32_reg[modrm] = double_to_int32<Truncate>(s);
}
void CVTPD2PS_VpsWpd() {
    const uint32_t modrm = enter<Gate::Sse2>();
    const XmmRegister s = xmm_source128<Pattern::Later>(modrm);
    XmmRegister &d = xmm_reg(reg_field(modrm));
    d.d[0] = double_to_single(s.q[0]);
    d.d[1] = double_to_single(s.q[1]);
    // The two singles fill the low qword, and the high qword is cleared rather than kept.
    d.q[1] = 0;
}
void CVTPS2PD_VpdWq() {
    const uint32_t modrm = enter<Gate::Sse2>();
    // Both singles are held in a local copy because writing d.q[0] overwrites the pair when source
    // and destination are the same register.
    const uint64_t s = xmm_source64<Pattern::Sse>(modrm);
    XmmRegister &d = xmm_reg(reg_field(modrm));
    d.q[0] = single_to_double(uint32_t(s));
    d.q[1] = single_to_double(uint32_t(s >> 32));
}
void CVTSD2SS_VssWsd() {
    const uint32_t modrm = enter<Gate::Sse2>();
    const uint64_t s = xmm_source64<Pattern::Later>(modrm);
    // Just dword 0 changes, so dword 1 and the high qword keep their contents.
    xmm_reg(reg_field(modrm)).d[0] = double_to_single(s);
}
void CVTSS2SD_VsdWss() {
    const uint32_t modrm = enter<Gate::Sse2>();
    const uint32_t s = xmm_source32(modrm);
    // The widened value fills the whole low qword, so dword 1 is replaced here too, unlike in
    // CVTSD2SS.
    xmm_reg(reg_field(modrm)).q[0] = single_to_double(s);
}
// Two doubles shrink to two dwords in the low half. They are converted from the copy s, so the
// write to d.d[0] cannot disturb an operand that shares the register.
template <bool Truncate> void cvt_pd2dq() {
    const uint32_t modrm = enter<Gate::Sse2>();
    const XmmRegister s = xmm_source128<Pattern::Later>(modrm);
    XmmRegister &d = xmm_reg(reg_field(modrm));
    d.d[0] = double_to_int32<Truncate>(s.q[0]);
    d.d[1] = double_to_int32<Truncate>(s.q[1]);
    d.q[1] = 0;
}
void CVTDQ2PD_VpdWq() {
    const uint32_t modrm = enter<Gate::Sse2>();
    const uint64_t s = xmm_source64<Pattern::Sse>(modrm);
    XmmRegister &d = xmm_reg(reg_field(modrm));
    d.q[0] = int_to_double(uint32_t(s));
    d.q[1] = int_to_double(uint32_t(s >> 32));
}
template <bool Truncate> void cvt_ps2dq() {
    const uint32_t modrm = enter<Gate::Sse2>();
    const XmmRegister s = xmm_source128<Pattern::Later>(modrm);
    XmmRegister &d = xmm_reg(reg_field(modrm));
    for (int i = 0; i < 4; i++)
        d.d[i] = single_to_int32<Truncate>(s.d[i]);
}
// Unlike the conversion to double, this one can round, as a single holds 24 significant bits:
// 16777217 becomes 16777216.0 when rounding to nearest-even.
void CVTDQ2PS_VpsWdq() {
    const uint32_t modrm = enter<Gate::Sse2>();
    const XmmRegister s = xmm_source128<Pattern::Later>(modrm);
    XmmRegister &d = xmm_reg(reg_field(modrm));
    for (int i = 0; i < 4; i++)
        d.d[i] = bits32(float(int32_t(s.d[i])));
}

// ---- Moves, shuffles, sign masks --------------------------------------------------------------

// The register form keeps the high qword; a load clears it.
void MOVSD_VsdWsd() {
    const uint32_t modrm = enter<Gate::Sse2>();
    XmmRegister &d = xmm_reg(reg_field(modrm));
    if (is_register(modrm)) {
        d.q[0] = xmm_reg(rm_field(modrm)).q[0];
        return;
    }
    // The load completes before either half is written, so a fault leaves the register intact.
    const uint64_t v = load64(cpu_ea(modrm));
    d.q[0] = v;
    d.q[1] = 0;
}
// The register form merges into the target and keeps its high qword, where MOVQ_WqVq clears it.
void MOVSD_WsdVsd() {
    const uint32_t modrm = enter<Gate::Sse2>();
    const uint64_t v = xmm_reg(reg_field(modrm)).q[0];
    if (is_register(modrm)) {
        xmm_reg(rm_field(modrm)).q[0] = v;
        return;
    }
    store64(cpu_ea(modrm), v);
}
// MOVQ clears the high qword of its destination register in every form.
void MOVQ_VqWq() {
    const uint32_t modrm = enter<Gate::Sse2>();
    const uint64_t v = xmm_source64<Pattern::Later>(modrm);
    XmmRegister &d = xmm_reg(reg_field(modrm));
    d.q[0] = v;
    d.q[1] = 0;
}
// A store form, so the r/m field names the destination; in memory only 8 bytes are written.
void MOVQ_WqVq() {
    const uint32_t modrm = enter<Gate::Sse2>();
    const uint64_t v = xmm_reg(reg_field(modrm)).q[0];
    if (is_register(modrm)) {
        XmmRegister &d = xmm_reg(rm_field(modrm));
        d.q[0] = v;
        d.q[1] = 0;
        return;
    }
    store64(cpu_ea(modrm), v);
}
void MOVD_VdqEd() {
    const uint32_t modrm = enter<Gate::Sse2>();
    const uint32_t v = gpr_source32(modrm);
    XmmRegister &d = xmm_reg(reg_field(modrm));
    // Assigning the dword to the qword zero-extends it, so bits 32 to 127 all end up 0.
    d.q[0] = v;
    d.q[1] = 0;
}
void MOVD_EdVdq() {
    const uint32_t modrm = enter<Gate::Sse2>();
    const uint32_t v = xmm_reg(reg_field(modrm)).d[0];
    if (is_register(modrm)) {
        *cpu_reg32_rm[modrm] = v;
        return;
    }
    store32(cpu_ea(modrm), v);
}
void MOVQ2DQ_VdqNq() {
    const uint32_t modrm = enter<Gate::Sse2, Regs::Mmx>();
    // Only a register operand is valid; a memory form goes to invalid_form() ahead of the write to
    // the destination.
    if (!is_register(modrm)) invalid_form();
    XmmRegister &d = xmm_reg(reg_field(modrm));
    // The r/m field indexes the MMX registers and the reg field the XMM registers; MOVDQ2Q has
    // them the other way round.
    d.q[0] = mmx_reg(rm_field(modrm));
    d.q[1] = 0;
}
void MOVDQ2Q_PqUq() {
    const uint32_t modrm = enter<Gate::Sse2, Regs::Mmx>();
    if (!is_register(modrm)) invalid_form();
    mmx_reg(reg_field(modrm)) = xmm_reg(rm_field(modrm)).q[0];
}
void MOVMSKPD_GdUpd() {
    const uint32_t modrm = enter<Gate::Sse2>();
    if (!is_register(modrm)) invalid_form();
    // Bit 63 of each lane is its sign, and the rest of the result is 0. With -1.0 in the low lane
    // and 2.0 in the high lane the mask is 1; -0.0 also counts as set.
    const XmmRegister &s = xmm_reg(rm_field(modrm));
    *cpu_reg32_reg[modrm] = uint32_t(s.q[0] >> 63) | uint32_t(s.q[1] >> 63) << 1;
}
void SHUFPD_VpdWpdIb() {
    const uint32_t modrm = enter<Gate::Sse2>();
    const XmmRegister s = xmm_source128<Pattern::Later>(modrm);
    const uint32_t imm = cpu_fetch_b();
    XmmRegister &d = xmm_reg(reg_field(modrm));
    // Bit 0 of the immediate picks the low result from the old destination and bit 1 the high
    // result from the source; higher bits are ignored. An immediate of 1 gives the destination's
    // old high qword, then the source's low qword.
    const uint64_t low = d.q[imm & 1];
    d.q[0] = low;
    d.q[1] = s.q[(imm >> 1) & 1];
}
// The destination's low qword is already in its final place, so one write completes the
// interleave.
void UNPCKLPD_VpdWpd() {
    const uint32_t modrm = enter<Gate::Sse2>();
    const XmmRegister s = xmm_source128<Pattern::Later>(modrm);
    xmm_reg(reg_field(modrm)).q[1] = s.q[0];
}
void UNPCKHPD_VpdWpd() {
    const uint32_t modrm = enter<Gate::Sse2>();
    const XmmRegister s = xmm_source128<Pattern::Later>(modrm);
    XmmRegister &d = xmm_reg(reg_field(modrm));
    // The old high qword has to move down before the next line overwrites it.
    d.q[0] = d.q[1];
    d.q[1] = s.q[1];
}

// The handlers by mnemonic and operand form.
constexpr OpcodeHandler ADDPD_VpdWpd = packed<ieee_arith<double, fadd>>,
                        ADDSD_VsdWsd = scalar<ieee_arith<double, fadd>>,
                        SUBPD_VpdWpd = packed<ieee_arith<double, fsub>>,
                        SUBSD_VsdWsd = scalar<ieee_arith<double, fsub>>,
                        MULPD_VpdWpd = packed<ieee_arith<double, fmul>>,
                        MULSD_VsdWsd = scalar<ieee_arith<double, fmul>>,
                        DIVPD_VpdWpd = packed<ieee_arith<double, fdiv>>,
                        DIVSD_VsdWsd = scalar<ieee_arith<double, fdiv>>,
                        SQRTPD_VpdWpd = packed<ieee_sqrt<double>>, SQRTSD_VsdWsd = scalar<ieee_sqrt<double>>,
                        MAXPD_VpdWpd = packed<ieee_pick<double, true>>,
                        MAXSD_VsdWsd = scalar<ieee_pick<double, true>>,
                        MINPD_VpdWpd = packed<ieee_pick<double, false>>,
                        MINSD_VsdWsd = scalar<ieee_pick<double, false>>, CVTPD2PI_PqWpd = cvt_pd2pi<false>,
                        CVTTPD2PI_PqWpd = cvt_pd2pi<true>, CVTSD2SI_GdWsd = cvt_sd2si<false>,
                        CVTTSD2SI_GdWsd = cvt_sd2si<true>, CVTPD2DQ_VdqWpd = cvt_pd2dq<false>,
                        CVTTPD2DQ_VdqWpd = cvt_pd2dq<true>, CVTPS2DQ_VdqWps = cvt_ps2dq<false>,
                        CVTTPS2DQ_VdqWps = cvt_ps2dq<true>;

} // namespace

// Fills opcode slots that install_sse() leaves alone. The two write no slot in common, so they can
// run in either order; a slot added to both would make the later call win.
void install_sse2() {
    struct Slot {
        uint8_t opcode;
        OpcodeHandler handler;
    };
    for (int row = 0; row < 2; row++) {
        opcode_table_0f[row][0x5A] = CVTPS2PD_VpdWq;
        opcode_table_0f[row][0x5B] = CVTDQ2PS_VpsWdq;
    }
    // clang-format off
    static constexpr Slot k66[] = {
        {0x14, UNPCKLPD_VpdWpd},
        {0x15, UNPCKHPD_VpdWpd},
        {0x2A, CVTPI2PD_VpdQq},
        {0x2C, CVTTPD2PI_PqWpd},
        {0x2D, CVTPD2PI_PqWpd},
        {0x2E, COMISD_VsdWsd},   // UCOMISD
        {0x2F, COMISD_VsdWsd},
        {0x50, MOVMSKPD_GdUpd},
        {0x51, SQRTPD_VpdWpd},
        {0x58, ADDPD_VpdWpd},
        {0x59, MULPD_VpdWpd},
        {0x5A, CVTPD2PS_VpsWpd},
        {0x5B, CVTPS2DQ_VdqWps},
        {0x5C, SUBPD_VpdWpd},
        {0x5D, MINPD_VpdWpd},
        {0x5E, DIVPD_VpdWpd},
        {0x5F, MAXPD_VpdWpd},
        {0x6E, MOVD_VdqEd},
        {0x7E, MOVD_EdVdq},
        {0xC2, CMPPD_VpdWpdIb},
        {0xC6, SHUFPD_VpdWpdIb},
        {0xD6, MOVQ_WqVq},
        {0xE6, CVTTPD2DQ_VdqWpd},
    };
    static constexpr Slot kF2[] = {
        {0x10, MOVSD_VsdWsd},
        {0x11, MOVSD_WsdVsd},
        {0x2A, CVTSI2SD_VsdEd},
        {0x2C, CVTTSD2SI_GdWsd},
        {0x2D, CVTSD2SI_GdWsd},
        {0x51, SQRTSD_VsdWsd},
        {0x58, ADDSD_VsdWsd},
        {0x59, MULSD_VsdWsd},
        {0x5A, CVTSD2SS_VssWsd},
        {0x5C, SUBSD_VsdWsd},
        {0x5D, MINSD_VsdWsd},
        {0x5E, DIVSD_VsdWsd},
        {0x5F, MAXSD_VsdWsd},
        {0xC2, CMPSD_VsdWsdIb},
        {0xD6, MOVDQ2Q_PqUq},
        {0xE6, CVTPD2DQ_VdqWpd},
    };
    // The prefix that selects truncation differs by opcode: for 0x5B it is F3 and 66 rounds, while
    // for 0xE6 it is 66 and F2 rounds.
    static constexpr Slot kF3[] = {
        {0x5A, CVTSS2SD_VsdWss},
        {0x5B, CVTTPS2DQ_VdqWps},
        {0x7E, MOVQ_VqWq},
        {0xD6, MOVQ2DQ_VdqNq},
        {0xE6, CVTDQ2PD_VpdWq},
    };
    // clang-format on
    for (const Slot &s : k66)
        opcode_table_660f[s.opcode] = s.handler;
    for (const Slot &s : kF2)
        opcode_table_f20f[s.opcode] = s.handler;
    for (const Slot &s : kF3)
        opcode_table_f30f[s.opcode] = s.handler;
}

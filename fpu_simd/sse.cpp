// The SSE single-precision instructions: packed and scalar arithmetic,
// square root and reciprocals, minimum and maximum, logic, compares,
// conversions, moves, shuffles, MOVNTPS, and LDMXCSR/STMXCSR for the 0F AE
// group. Several of these handlers also serve the 66, F2 and F3 slots of
// later families that behave the same (moves and logic on whole registers);
// those slots keep the SSE gate and the dword access pattern.
//
// Every handler reads its whole source before it writes, so a faulting read
// leaves every register as it was; stores write in ascending address order.
#include "cpu/exec.h"
#include "fpu_simd/simd.h"

using namespace simd;

namespace {

// ---- Lane kernels (bit patterns in, bit pattern out) ------------------------------------

uint32_t and_lane(uint32_t d, uint32_t s) {
    return d & s;
}
uint32_t andn_lane(uint32_t d, uint32_t s) {
    return ~d & s;
}
uint32_t or_lane(uint32_t d, uint32_t s) {
    return d | s;
}
uint32_t xor_lane(uint32_t d, uint32_t s) {
    return d ^ s;
}

uint32_t compare_lane(uint32_t d, uint32_t s, uint32_t predicate) {
    return compare_predicate<float>(d, s, predicate) ? 0xFFFFFFFFu : 0;
}

// ---- Handler shapes -----------------------------------------------------------------------

using LaneKernel = uint32_t (*)(uint32_t, uint32_t);

template <LaneKernel K> void packed() {
    const uint32_t modrm = enter<Gate::Sse>();
    const XmmRegister s = xmm_source128<Pattern::Sse>(modrm);
    XmmRegister &d = xmm_reg(reg_field(modrm));
    for (int i = 0; i < 4; i++)
        d.d[i] = K(d.d[i], s.d[i]);
}
template <LaneKernel K> void scalar() {
    const uint32_t modrm = enter<Gate::Sse>();
    const uint32_t s = xmm_source32(modrm);
    XmmRegister &d = xmm_reg(reg_field(modrm));
    d.d[0] = K(d.d[0], s);
}

void CMPPS_VpsWpsIb() {
    const uint32_t modrm = enter<Gate::Sse>();
    const XmmRegister s = xmm_source128<Pattern::Sse>(modrm);
    const uint32_t predicate = cpu_fetch_b();
    if (predicate > 7) return;
    XmmRegister &d = xmm_reg(reg_field(modrm));
    for (int i = 0; i < 4; i++)
        d.d[i] = compare_lane(d.d[i], s.d[i], predicate);
}
void CMPSS_VssWssIb() {
    const uint32_t modrm = enter<Gate::Sse>();
    const uint32_t s = xmm_source32(modrm);
    const uint32_t predicate = cpu_fetch_b();
    if (predicate > 7) return;
    XmmRegister &d = xmm_reg(reg_field(modrm));
    d.d[0] = compare_lane(d.d[0], s, predicate);
}

void COMISS_VssWss() {
    const uint32_t modrm = enter<Gate::Sse>();
    const uint32_t s = xmm_source32(modrm);
    set_comis_flags<float>(xmm_reg(reg_field(modrm)).d[0], s);
}

// ---- Conversions ----------------------------------------------------------------------------

uint32_t int_to_single(uint32_t v) {
    return bits32(float(int32_t(v)));
}

void CVTPI2PS_VpsQq() {
    const uint32_t modrm = enter<Gate::Sse, Regs::Mmx>();
    const uint64_t s = mmx_source64<Pattern::Sse>(modrm);
    XmmRegister &d = xmm_reg(reg_field(modrm));
    d.d[0] = int_to_single(uint32_t(s));
    d.d[1] = int_to_single(uint32_t(s >> 32));
}
template <bool Truncate> void cvt_ps2pi() {
    const uint32_t modrm = enter<Gate::Sse, Regs::Mmx>();
    const uint64_t s = xmm_source64<Pattern::Sse>(modrm);
    uint32_t r[2];
    for (int i = 0; i < 2; i++) {
        const double x = f32(uint32_t(s >> (32 * i)));
        r[i] = Truncate ? truncate_to_int32(x) : round_to_int32(x);
    }
    mmx_reg(reg_field(modrm)) = uint64_t(r[1]) << 32 | r[0];
}
void CVTSI2SS_VssEd() {
    const uint32_t modrm = enter<Gate::Sse>();
    const uint32_t e = gpr_source32(modrm);
    xmm_reg(reg_field(modrm)).d[0] = int_to_single(e);
}
template <bool Truncate> void cvt_ss2si() {
    const uint32_t modrm = enter<Gate::Sse>();
    const double x = f32(xmm_source32(modrm));
    *cpu_reg32_reg[modrm] = Truncate ? truncate_to_int32(x) : round_to_int32(x);
}

// ---- Moves, shuffles, unpacks -----------------------------------------------------------------

void MOVAPS_VpsWps() {
    const uint32_t modrm = enter<Gate::Sse>();
    xmm_reg(reg_field(modrm)) = xmm_source128<Pattern::Sse>(modrm);
}
void MOVAPS_WpsVps() {
    const uint32_t modrm = enter<Gate::Sse>();
    const XmmRegister d = xmm_reg(reg_field(modrm));
    if (is_register(modrm)) {
        xmm_reg(rm_field(modrm)) = d;
        return;
    }
    sse_store128(cpu_ea(modrm), d);
}
void MOVNTPS_MpsVps() {
    const uint32_t modrm = enter<Gate::Sse>();
    if (is_register(modrm)) invalid_form();
    const XmmRegister d = xmm_reg(reg_field(modrm));
    sse_store128(cpu_ea(modrm), d);
}
void MOVSS_VssWss() {
    const uint32_t modrm = enter<Gate::Sse>();
    XmmRegister &d = xmm_reg(reg_field(modrm));
    if (is_register(modrm)) {
        d.d[0] = xmm_reg(rm_field(modrm)).d[0];
        return;
    }
    const uint32_t v = load32(cpu_ea(modrm));
    d.q[0] = v;
    d.q[1] = 0;
}
void MOVSS_WssVss() {
    const uint32_t modrm = enter<Gate::Sse>();
    const uint32_t v = xmm_reg(reg_field(modrm)).d[0];
    if (is_register(modrm)) {
        xmm_reg(rm_field(modrm)).d[0] = v;
        return;
    }
    store32(cpu_ea(modrm), v);
}
// 0F 12: MOVLPS load, or MOVHLPS with a register.
void MOVLPS_VpsMq() {
    const uint32_t modrm = enter<Gate::Sse>();
    const uint64_t s = is_register(modrm) ? xmm_reg(rm_field(modrm)).q[1] : sse_load64(cpu_ea(modrm));
    xmm_reg(reg_field(modrm)).q[0] = s;
}
// 0F 16: MOVHPS load, or MOVLHPS with a register.
void MOVHPS_VpsMq() {
    const uint32_t modrm = enter<Gate::Sse>();
    const uint64_t s = is_register(modrm) ? xmm_reg(rm_field(modrm)).q[0] : sse_load64(cpu_ea(modrm));
    xmm_reg(reg_field(modrm)).q[1] = s;
}
template <int Half> void store_half() {
    const uint32_t modrm = enter<Gate::Sse>();
    if (is_register(modrm)) invalid_form();
    const uint64_t v = xmm_reg(reg_field(modrm)).q[Half];
    sse_store64(cpu_ea(modrm), v);
}
void MOVMSKPS_GdUps() {
    const uint32_t modrm = enter<Gate::Sse>();
    if (!is_register(modrm)) invalid_form();
    const XmmRegister &s = xmm_reg(rm_field(modrm));
    uint32_t mask = 0;
    for (int i = 0; i < 4; i++)
        mask |= (s.d[i] >> 31) << i;
    *cpu_reg32_reg[modrm] = mask;
}
void SHUFPS_VpsWpsIb() {
    const uint32_t modrm = enter<Gate::Sse>();
    const XmmRegister s = xmm_source128<Pattern::Sse>(modrm);
    const uint32_t imm = cpu_fetch_b();
    XmmRegister &d = xmm_reg(reg_field(modrm));
    const XmmRegister before = d;
    d.d[0] = before.d[imm & 3];
    d.d[1] = before.d[(imm >> 2) & 3];
    d.d[2] = s.d[(imm >> 4) & 3];
    d.d[3] = s.d[(imm >> 6) & 3];
}
template <int First> void unpack() {
    const uint32_t modrm = enter<Gate::Sse>();
    const XmmRegister s = xmm_source128<Pattern::Sse>(modrm);
    XmmRegister &d = xmm_reg(reg_field(modrm));
    const XmmRegister before = d;
    d.d[0] = before.d[First];
    d.d[1] = s.d[First];
    d.d[2] = before.d[First + 1];
    d.d[3] = s.d[First + 1];
}

// The handlers by mnemonic and operand form.
constexpr OpcodeHandler ADDPS_VpsWps = packed<ieee_arith<float, fadd>>,
                        ADDSS_VssWss = scalar<ieee_arith<float, fadd>>,
                        SUBPS_VpsWps = packed<ieee_arith<float, fsub>>,
                        SUBSS_VssWss = scalar<ieee_arith<float, fsub>>,
                        MULPS_VpsWps = packed<ieee_arith<float, fmul>>,
                        MULSS_VssWss = scalar<ieee_arith<float, fmul>>,
                        DIVPS_VpsWps = packed<ieee_arith<float, fdiv>>,
                        DIVSS_VssWss = scalar<ieee_arith<float, fdiv>>,
                        SQRTPS_VpsWps = packed<ieee_sqrt<float>>, SQRTSS_VssWss = scalar<ieee_sqrt<float>>,
                        RCPPS_VpsWps = packed<rcp_lane>, RCPSS_VssWss = scalar<rcp_lane>,
                        RSQRTPS_VpsWps = packed<rsqrt_lane>, RSQRTSS_VssWss = scalar<rsqrt_lane>,
                        MAXPS_VpsWps = packed<ieee_pick<float, true>>,
                        MAXSS_VssWss = scalar<ieee_pick<float, true>>,
                        MINPS_VpsWps = packed<ieee_pick<float, false>>,
                        MINSS_VssWss = scalar<ieee_pick<float, false>>, ANDPS_VpsWps = packed<and_lane>,
                        ANDNPS_VpsWps = packed<andn_lane>, ORPS_VpsWps = packed<or_lane>,
                        XORPS_VpsWps = packed<xor_lane>, CVTPS2PI_PqWps = cvt_ps2pi<false>,
                        CVTTPS2PI_PqWps = cvt_ps2pi<true>, CVTSS2SI_GdWss = cvt_ss2si<false>,
                        CVTTSS2SI_GdWss = cvt_ss2si<true>, MOVLPS_MqVps = store_half<0>,
                        MOVHPS_MqVps = store_half<1>, UNPCKLPS_VpsWq = unpack<0>, UNPCKHPS_VpsWq = unpack<2>;

} // namespace

// Reached through the 0F AE group, which decoded the address and charges the
// clocks; no gate of their own, and MXCSR is stored as read (no reserved-bit
// check, no #GP).
void LDMXCSR(uint32_t offset) {
    cpu_state.mxcsr = load32(offset);
}
void STMXCSR(uint32_t offset) {
    store32(offset, cpu_state.mxcsr);
}

void install_sse() {
    struct Slot {
        uint8_t opcode;
        OpcodeHandler handler;
    };
    // clang-format off
    static constexpr Slot kPlain[] = {
        {0x10, MOVAPS_VpsWps},   // MOVUPS
        {0x11, MOVAPS_WpsVps},   // MOVUPS
        {0x12, MOVLPS_VpsMq},    // and MOVHLPS
        {0x13, MOVLPS_MqVps},
        {0x14, UNPCKLPS_VpsWq},
        {0x15, UNPCKHPS_VpsWq},
        {0x16, MOVHPS_VpsMq},    // and MOVLHPS
        {0x17, MOVHPS_MqVps},
        {0x28, MOVAPS_VpsWps},
        {0x29, MOVAPS_WpsVps},
        {0x2A, CVTPI2PS_VpsQq},
        {0x2B, MOVNTPS_MpsVps},
        {0x2C, CVTTPS2PI_PqWps},
        {0x2D, CVTPS2PI_PqWps},
        {0x2E, COMISS_VssWss},   // UCOMISS
        {0x2F, COMISS_VssWss},
        {0x50, MOVMSKPS_GdUps},
        {0x51, SQRTPS_VpsWps},
        {0x52, RSQRTPS_VpsWps},
        {0x53, RCPPS_VpsWps},
        {0x54, ANDPS_VpsWps},
        {0x55, ANDNPS_VpsWps},
        {0x56, ORPS_VpsWps},
        {0x57, XORPS_VpsWps},
        {0x58, ADDPS_VpsWps},
        {0x59, MULPS_VpsWps},
        {0x5C, SUBPS_VpsWps},
        {0x5D, MINPS_VpsWps},
        {0x5E, DIVPS_VpsWps},
        {0x5F, MAXPS_VpsWps},
        {0xC2, CMPPS_VpsWpsIb},
        {0xC6, SHUFPS_VpsWpsIb},
    };
    // clang-format on
    for (int row = 0; row < 2; row++)
        for (const Slot &s : kPlain)
            opcode_table_0f[row][s.opcode] = s.handler;

    static constexpr Slot kF3[] = {
        {0x10, MOVSS_VssWss},
        {0x11, MOVSS_WssVss},
        {0x2A, CVTSI2SS_VssEd},
        {0x2C, CVTTSS2SI_GdWss},
        {0x2D, CVTSS2SI_GdWss},
        {0x51, SQRTSS_VssWss},
        {0x52, RSQRTSS_VssWss},
        {0x53, RCPSS_VssWss},
        {0x58, ADDSS_VssWss},
        {0x59, MULSS_VssWss},
        {0x5C, SUBSS_VssWss},
        {0x5D, MINSS_VssWss},
        {0x5E, DIVSS_VssWss},
        {0x5F, MAXSS_VssWss},
        {0xC2, CMPSS_VssWssIb},
        // Later-family slots that behave as an SSE move (SSE gate).
        {0x6F, MOVAPS_VpsWps}, // MOVDQU load
        {0x7F, MOVAPS_WpsVps}, // MOVDQU store
    };
    for (const Slot &s : kF3)
        opcode_table_f30f[s.opcode] = s.handler;

    // Later-family slots that behave as an SSE handler, SSE gate included.
    static constexpr Slot k66[] = {
        {0x10, MOVAPS_VpsWps},  // MOVUPD
        {0x11, MOVAPS_WpsVps},  // MOVUPD
        {0x12, MOVLPS_VpsMq},   // MOVLPD
        {0x13, MOVLPS_MqVps},   // MOVLPD store
        {0x16, MOVHPS_VpsMq},   // MOVHPD
        {0x17, MOVHPS_MqVps},   // MOVHPD store
        {0x28, MOVAPS_VpsWps},  // MOVAPD
        {0x29, MOVAPS_WpsVps},  // MOVAPD
        {0x2B, MOVNTPS_MpsVps}, // MOVNTPD
        {0x54, ANDPS_VpsWps},   // ANDPD
        {0x55, ANDNPS_VpsWps},  // ANDNPD
        {0x56, ORPS_VpsWps},    // ORPD
        {0x57, XORPS_VpsWps},   // XORPD
        {0x6F, MOVAPS_VpsWps},  // MOVDQA load
        {0x7F, MOVAPS_WpsVps},  // MOVDQA store
        {0xDB, ANDPS_VpsWps},   // PAND xmm
        {0xDF, ANDNPS_VpsWps},  // PANDN xmm
        {0xE7, MOVNTPS_MpsVps}, // MOVNTDQ
        {0xEB, ORPS_VpsWps},    // POR xmm
        {0xEF, XORPS_VpsWps},   // PXOR xmm
    };
    for (const Slot &s : k66)
        opcode_table_660f[s.opcode] = s.handler;
    opcode_table_f20f[0xF0] = MOVAPS_VpsWps; // LDDQU
}

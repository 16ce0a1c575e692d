// The SSE3 instructions: alternating add-subtract, horizontal add and
// subtract on singles and doubles, and the duplicating moves. LDDQU's slot
// holds the SSE MOVAPS load (installed with SSE). MONITOR and MWAIT are
// undefined on every model, whatever CPUID says.
#include "cpu/exec.h"
#include "fpu_simd/simd.h"

using namespace simd;

namespace {

template <typename F> using Bits = typename Ieee<F>::Bits;
template <typename F> constexpr int kLanes = int(16 / sizeof(F));

template <typename F> Bits<F> lane(const XmmRegister &x, int i) {
    Bits<F> v;
    std::memcpy(&v, x.b + i * sizeof(F), sizeof(F));
    return v;
}
template <typename F> void set_lane(XmmRegister &x, int i, Bits<F> v) {
    std::memcpy(x.b + i * sizeof(F), &v, sizeof(F));
}

// Even lanes D - S, odd lanes D + S.
template <typename F> void addsub() {
    const uint32_t modrm = enter<Gate::Sse3>();
    const XmmRegister s = xmm_source128<Pattern::Later>(modrm);
    XmmRegister &d = xmm_reg(reg_field(modrm));
    for (int i = 0; i < kLanes<F>; i++)
        set_lane<F>(d, i,
                    i & 1 ? ieee_arith<F, fadd<F>>(lane<F>(d, i), lane<F>(s, i))
                          : ieee_arith<F, fsub<F>>(lane<F>(d, i), lane<F>(s, i)));
}
// The pairs of D, then the pairs of S, each combined in order.
template <typename F, F (*Op)(F, F)> void horizontal() {
    const uint32_t modrm = enter<Gate::Sse3>();
    const XmmRegister s = xmm_source128<Pattern::Later>(modrm);
    XmmRegister &d = xmm_reg(reg_field(modrm));
    const XmmRegister before = d;
    constexpr int half = kLanes<F> / 2;
    for (int i = 0; i < half; i++) {
        set_lane<F>(d, i, ieee_arith<F, Op>(lane<F>(before, 2 * i), lane<F>(before, 2 * i + 1)));
        set_lane<F>(d, half + i, ieee_arith<F, Op>(lane<F>(s, 2 * i), lane<F>(s, 2 * i + 1)));
    }
}

void MOVDDUP_VpdWsd() {
    const uint32_t modrm = enter<Gate::Sse3>();
    const uint64_t s = xmm_source64<Pattern::Later>(modrm);
    XmmRegister &d = xmm_reg(reg_field(modrm));
    d.q[0] = s;
    d.q[1] = s;
}
// MOVSLDUP (First 0) and MOVSHDUP (First 1).
template <int First> void duplicate_singles() {
    const uint32_t modrm = enter<Gate::Sse3>();
    const XmmRegister s = xmm_source128<Pattern::Later>(modrm);
    XmmRegister &d = xmm_reg(reg_field(modrm));
    for (int i = 0; i < 4; i++)
        d.d[i] = s.d[(i & ~1) + First];
}

void MONITOR() {
    exception(EXC_UD, 0);
}
void MWAIT() {
    exception(EXC_UD, 0);
}

// The handlers by mnemonic and operand form.
constexpr OpcodeHandler ADDSUBPD_VpdWpd = addsub<double>, ADDSUBPS_VpsWps = addsub<float>,
                        HADDPD_VpdWpd = horizontal<double, fadd<double>>,
                        HADDPS_VpsWps = horizontal<float, fadd<float>>,
                        HSUBPD_VpdWpd = horizontal<double, fsub<double>>,
                        HSUBPS_VpsWps = horizontal<float, fsub<float>>,
                        MOVSLDUP_VpsWps = duplicate_singles<0>, MOVSHDUP_VpsWps = duplicate_singles<1>;

} // namespace

void install_sse3() {
    opcode_table_660f[0xD0] = ADDSUBPD_VpdWpd;
    opcode_table_660f[0x7C] = HADDPD_VpdWpd;
    opcode_table_660f[0x7D] = HSUBPD_VpdWpd;
    opcode_table_f20f[0xD0] = ADDSUBPS_VpsWps;
    opcode_table_f20f[0x7C] = HADDPS_VpsWps;
    opcode_table_f20f[0x7D] = HSUBPS_VpsWps;
    opcode_table_f20f[0x12] = MOVDDUP_VpdWsd;
    opcode_table_f30f[0x12] = MOVSLDUP_VpsWps;
    opcode_table_f30f[0x16] = MOVSHDUP_VpsWps;
    opcode_monitor = MONITOR;
    opcode_mwait = MWAIT;
}

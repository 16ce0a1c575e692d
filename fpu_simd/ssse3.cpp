// The SSSE3 instructions: byte shuffle, horizontal add and subtract, the
// unsigned-by-signed multiply-add, sign transfer, rounded high multiply,
// absolute values and PALIGNR. Each exists on MMX registers (0F 38, 0F 3A)
// and on XMM registers (66 0F 38, 66 0F 3A); one kernel per operation serves
// both widths. Integer work only: no flag, no MXCSR.
//
// The MMX forms read a memory source as two dwords, the XMM forms as two
// qwords; the 0F 38 and 0F 3A escapes have already required the SSSE3 bit,
// each handler tests it again as part of the shared entry.
#include <cstdlib>
#include <type_traits>

#include "cpu/exec.h"
#include "fpu_simd/lanes.h"
#include "fpu_simd/simd.h"
#include "fpu_simd/simd_int.h"

using namespace simd;

namespace {

// ---- Kernels: R from D and S, both as they were before the instruction ------------------

struct Pshufb {
    template <int N> static Lanes<N> run(const Lanes<N> &d, const Lanes<N> &s) {
        Lanes<N> r;
        for (int i = 0; i < N; i++)
            r.b[i] = (s.b[i] & 0x80) ? 0 : d.b[s.b[i] & (N - 1)];
        return r;
    }
};

// Pairs of adjacent lanes of D fill the low half of R, those of S the high.
template <typename T, T (*Op)(T, T)> struct Horizontal {
    template <int N> static Lanes<N> run(const Lanes<N> &d, const Lanes<N> &s) {
        constexpr int h = Lanes<N>::template count<T> / 2;
        Lanes<N> r;
        for (int i = 0; i < h; i++) {
            r.template set<T>(i, Op(d.template get<T>(2 * i), d.template get<T>(2 * i + 1)));
            r.template set<T>(h + i, Op(s.template get<T>(2 * i), s.template get<T>(2 * i + 1)));
        }
        return r;
    }
};

// Unsigned bytes of D times signed bytes of S, adjacent products summed and
// saturated to a signed word.
struct Pmaddubsw {
    template <int N> static Lanes<N> run(const Lanes<N> &d, const Lanes<N> &s) {
        Lanes<N> r;
        for (int i = 0; i < N / 2; i++) {
            const int64_t sum =
                int64_t(d.b[2 * i]) * int8_t(s.b[2 * i]) + int64_t(d.b[2 * i + 1]) * int8_t(s.b[2 * i + 1]);
            r.template set<int16_t>(i, saturate_to<int16_t>(sum));
        }
        return r;
    }
};

// D negated, zeroed or kept by the sign of S; the most negative value
// negates to itself.
template <typename T> struct Psign {
    template <int N> static Lanes<N> run(const Lanes<N> &d, const Lanes<N> &s) {
        using U = std::make_unsigned_t<T>;
        Lanes<N> r;
        for (int i = 0; i < Lanes<N>::template count<T>; i++) {
            const T sv = s.template get<T>(i);
            const U dv = U(d.template get<T>(i));
            r.template set<U>(i, sv < 0 ? U(U(0) - dv) : sv == 0 ? U(0) : dv);
        }
        return r;
    }
};

// (D x S) / 32768 rounded half up, kept to 16 bits.
struct Pmulhrsw {
    template <int N> static Lanes<N> run(const Lanes<N> &d, const Lanes<N> &s) {
        Lanes<N> r;
        for (int i = 0; i < N / 2; i++) {
            const int32_t p = int32_t(d.template get<int16_t>(i)) * s.template get<int16_t>(i);
            r.template set<uint16_t>(i, uint16_t(uint32_t((p >> 14) + 1) >> 1));
        }
        return r;
    }
};

// |S|; D is not read. The most negative value gives itself (read unsigned).
template <typename T> struct Pabs {
    template <int N> static Lanes<N> run(const Lanes<N> &, const Lanes<N> &s) {
        using U = std::make_unsigned_t<T>;
        Lanes<N> r;
        for (int i = 0; i < Lanes<N>::template count<T>; i++) {
            const T v = s.template get<T>(i);
            r.template set<U>(i, v < 0 ? U(U(0) - U(v)) : U(v));
        }
        return r;
    }
};

// T = S below D; R is T from byte n on, bytes past the end of T reading 0.
template <int N> Lanes<N> align_right(const Lanes<N> &d, const Lanes<N> &s, uint32_t n) {
    Lanes<N> r;
    for (int i = 0; i < N; i++) {
        const uint32_t k = n + uint32_t(i);
        r.b[i] = k < uint32_t(N) ? s.b[k] : k < uint32_t(2 * N) ? d.b[k - N] : 0;
    }
    return r;
}

// ---- Handler shapes -------------------------------------------------------------------------

template <class K> void mmx_form() {
    const uint32_t modrm = enter<Gate::Ssse3, Regs::Mmx>();
    const Lanes8 s = lanes_of(mmx_source64<Pattern::Sse>(modrm));
    uint64_t &d = mmx_reg(reg_field(modrm));
    d = to_qword(K::run(lanes_of(d), s));
}
template <class K> void xmm_form() {
    const uint32_t modrm = enter<Gate::Ssse3>();
    const Lanes16 s = lanes_of(xmm_source128<Pattern::Later>(modrm));
    XmmRegister &d = xmm_reg(reg_field(modrm));
    d = to_xmm(K::run(lanes_of(d), s));
}

void PALIGNR_PqQqIb() {
    const uint32_t modrm = enter<Gate::Ssse3, Regs::Mmx>();
    const Lanes8 s = lanes_of(mmx_source64<Pattern::Sse>(modrm));
    const uint32_t n = cpu_fetch_b();
    uint64_t &d = mmx_reg(reg_field(modrm));
    d = to_qword(align_right(lanes_of(d), s, n));
}
void PALIGNR_VdqWdqIb() {
    const uint32_t modrm = enter<Gate::Ssse3>();
    const Lanes16 s = lanes_of(xmm_source128<Pattern::Later>(modrm));
    const uint32_t n = cpu_fetch_b();
    XmmRegister &d = xmm_reg(reg_field(modrm));
    d = to_xmm(align_right(lanes_of(d), s, n));
}

using Phaddw = Horizontal<int16_t, add_wrap<int16_t>>;
using Phaddd = Horizontal<int32_t, add_wrap<int32_t>>;
using Phaddsw = Horizontal<int16_t, add_sat<int16_t>>;
using Phsubw = Horizontal<int16_t, sub_wrap<int16_t>>;
using Phsubd = Horizontal<int32_t, sub_wrap<int32_t>>;
using Phsubsw = Horizontal<int16_t, sub_sat<int16_t>>;

// The handlers by mnemonic and operand form.
constexpr OpcodeHandler PSHUFB_PqQq = mmx_form<Pshufb>, PSHUFB_VdqWdq = xmm_form<Pshufb>;
constexpr OpcodeHandler PHADDW_PqQq = mmx_form<Phaddw>, PHADDW_VdqWdq = xmm_form<Phaddw>;
constexpr OpcodeHandler PHADDD_PqQq = mmx_form<Phaddd>, PHADDD_VdqWdq = xmm_form<Phaddd>;
constexpr OpcodeHandler PHADDSW_PqQq = mmx_form<Phaddsw>, PHADDSW_VdqWdq = xmm_form<Phaddsw>;
constexpr OpcodeHandler PMADDUBSW_PqQq = mmx_form<Pmaddubsw>, PMADDUBSW_VdqWdq = xmm_form<Pmaddubsw>;
constexpr OpcodeHandler PHSUBW_PqQq = mmx_form<Phsubw>, PHSUBW_VdqWdq = xmm_form<Phsubw>;
constexpr OpcodeHandler PHSUBD_PqQq = mmx_form<Phsubd>, PHSUBD_VdqWdq = xmm_form<Phsubd>;
constexpr OpcodeHandler PHSUBSW_PqQq = mmx_form<Phsubsw>, PHSUBSW_VdqWdq = xmm_form<Phsubsw>;
constexpr OpcodeHandler PSIGNB_PqQq = mmx_form<Psign<int8_t>>, PSIGNB_VdqWdq = xmm_form<Psign<int8_t>>;
constexpr OpcodeHandler PSIGNW_PqQq = mmx_form<Psign<int16_t>>, PSIGNW_VdqWdq = xmm_form<Psign<int16_t>>;
constexpr OpcodeHandler PSIGND_PqQq = mmx_form<Psign<int32_t>>, PSIGND_VdqWdq = xmm_form<Psign<int32_t>>;
constexpr OpcodeHandler PMULHRSW_PqQq = mmx_form<Pmulhrsw>, PMULHRSW_VdqWdq = xmm_form<Pmulhrsw>;
constexpr OpcodeHandler PABSB_PqQq = mmx_form<Pabs<int8_t>>, PABSB_VdqWdq = xmm_form<Pabs<int8_t>>;
constexpr OpcodeHandler PABSW_PqQq = mmx_form<Pabs<int16_t>>, PABSW_VdqWdq = xmm_form<Pabs<int16_t>>;
constexpr OpcodeHandler PABSD_PqQq = mmx_form<Pabs<int32_t>>, PABSD_VdqWdq = xmm_form<Pabs<int32_t>>;

} // namespace

void install_ssse3() {
    struct Slot {
        uint8_t opcode;
        OpcodeHandler mmx, xmm;
    };
    static constexpr Slot kSlots[] = {
        {0x00, PSHUFB_PqQq, PSHUFB_VdqWdq},       {0x01, PHADDW_PqQq, PHADDW_VdqWdq},
        {0x02, PHADDD_PqQq, PHADDD_VdqWdq},       {0x03, PHADDSW_PqQq, PHADDSW_VdqWdq},
        {0x04, PMADDUBSW_PqQq, PMADDUBSW_VdqWdq}, {0x05, PHSUBW_PqQq, PHSUBW_VdqWdq},
        {0x06, PHSUBD_PqQq, PHSUBD_VdqWdq},       {0x07, PHSUBSW_PqQq, PHSUBSW_VdqWdq},
        {0x08, PSIGNB_PqQq, PSIGNB_VdqWdq},       {0x09, PSIGNW_PqQq, PSIGNW_VdqWdq},
        {0x0A, PSIGND_PqQq, PSIGND_VdqWdq},       {0x0B, PMULHRSW_PqQq, PMULHRSW_VdqWdq},
        {0x1C, PABSB_PqQq, PABSB_VdqWdq},         {0x1D, PABSW_PqQq, PABSW_VdqWdq},
        {0x1E, PABSD_PqQq, PABSD_VdqWdq},
    };
    for (const Slot &s : kSlots) {
        opcode_table_0f38[s.opcode] = s.mmx;
        opcode_table_660f38[s.opcode] = s.xmm;
    }
    opcode_table_0f3a[0x0F] = PALIGNR_PqQqIb;
    opcode_table_660f3a[0x0F] = PALIGNR_VdqWdqIb;
}

// The SSE4.1 instructions, all on XMM registers behind a 66 prefix.
//
// 66 0F 38: the blends on XMM0's sign bits, PTEST, the sign and zero
// extensions, PMULDQ, PCMPEQQ, MOVNTDQA, PACKUSDW, the minimum and maximum
// operations, PMULLD and PHMINPOSUW.
// 66 0F 3A: ROUNDPS/PD/SS/SD, the immediate blends, the extracts and inserts,
// DPPS/DPPD and MPSADBW.
//
// A 128-bit memory source is two qword reads; the extensions, the scalar
// rounds and INSERTPS read only the bytes they use (2, 4 or 8), so no fault
// comes from bytes the instruction ignores. Immediates follow the memory
// read; the byte and dword inserts read memory after the immediate, and the
// extracts write it then.
#include <cmath>

#include "cpu/exec.h"
#include "fpu_simd/lanes.h"
#include "fpu_simd/simd.h"
#include "fpu_simd/simd_int.h"

using namespace simd;

namespace {

// ---- 66 0F 38 ------------------------------------------------------------------------------

// D := K(D, S), S in register or 16 bytes of memory.
template <Lanes16 (*K)(const Lanes16 &, const Lanes16 &)> void binary() {
    const uint32_t modrm = enter<Gate::Sse41>();
    const Lanes16 s = lanes_of(xmm_source128<Pattern::Later>(modrm));
    XmmRegister &d = xmm_reg(reg_field(modrm));
    d = to_xmm(K(lanes_of(d), s));
}

// Lanes of S where the top bit of XMM0's lane is set, else D. XMM0 is read
// here, before D (which may be XMM0) is written.
template <typename T> Lanes16 blend_variable(const Lanes16 &d, const Lanes16 &s) {
    const Lanes16 m = lanes_of(xmm_reg(0));
    constexpr T top = T(T(1) << (8 * sizeof(T) - 1));
    Lanes16 r = d;
    for (int i = 0; i < Lanes16::count<T>; i++)
        if (m.get<T>(i) & top) r.set<T>(i, s.get<T>(i));
    return r;
}

template <typename T, T (*F)(T, T)> Lanes16 lanewise(const Lanes16 &d, const Lanes16 &s) {
    Lanes16 r;
    for (int i = 0; i < Lanes16::count<T>; i++)
        r.set<T>(i, F(d.get<T>(i), s.get<T>(i)));
    return r;
}
uint64_t equal_q(uint64_t a, uint64_t b) {
    return a == b ? ~uint64_t(0) : 0;
}
uint32_t mul_low_d(uint32_t a, uint32_t b) {
    return a * b;
}

Lanes16 mul_dq(const Lanes16 &d, const Lanes16 &s) {
    Lanes16 r;
    for (int i = 0; i < 2; i++)
        r.set<int64_t>(i, int64_t(d.get<int32_t>(2 * i)) * s.get<int32_t>(2 * i));
    return r;
}
Lanes16 pack_usdw(const Lanes16 &d, const Lanes16 &s) {
    Lanes16 r;
    for (int i = 0; i < 4; i++) {
        r.set<uint16_t>(i, saturate_to<uint16_t>(d.get<int32_t>(i)));
        r.set<uint16_t>(4 + i, saturate_to<uint16_t>(s.get<int32_t>(i)));
    }
    return r;
}
// The smallest unsigned word of S and its index (the lowest among equals).
Lanes16 min_pos(const Lanes16 &, const Lanes16 &s) {
    int best = 0;
    for (int i = 1; i < 8; i++)
        if (s.get<uint16_t>(i) < s.get<uint16_t>(best)) best = i;
    Lanes16 r{};
    r.set<uint16_t>(0, s.get<uint16_t>(best));
    r.set<uint16_t>(1, uint16_t(best));
    return r;
}
Lanes16 copy_source(const Lanes16 &, const Lanes16 &s) {
    return s;
}

// ZF: D AND S is zero; CF: S AND NOT D is zero. Nothing else changes.
void PTEST_VdqWdq() {
    const uint32_t modrm = enter<Gate::Sse41>();
    const XmmRegister s = xmm_source128<Pattern::Later>(modrm);
    const XmmRegister &d = xmm_reg(reg_field(modrm));
    const bool zf = ((d.q[0] & s.q[0]) | (d.q[1] & s.q[1])) == 0;
    const bool cf = ((~d.q[0] & s.q[0]) | (~d.q[1] & s.q[1])) == 0;
    cpu_state.eflags =
        (cpu_state.eflags & ~uint32_t(FLAG_ZF | FLAG_CF)) | (zf ? FLAG_ZF : 0) | (cf ? FLAG_CF : 0);
}

// Lanes From of the low 16/Ratio bytes of S widened to To. A memory source is
// read at that width only.
template <typename From, typename To> void extend() {
    const uint32_t modrm = enter<Gate::Sse41>();
    constexpr int n = 16 / int(sizeof(To));
    constexpr int width = n * int(sizeof(From));
    uint64_t low;
    if (is_register(modrm)) {
        low = xmm_reg(rm_field(modrm)).q[0];
    } else {
        const uint32_t offset = cpu_ea(modrm);
        if constexpr (width == 8)
            low = load64(offset);
        else if constexpr (width == 4)
            low = load32(offset);
        else
            low = load16(offset);
    }
    const Lanes8 s = lanes_of(low);
    Lanes16 r;
    for (int i = 0; i < n; i++)
        r.set<To>(i, To(s.get<From>(i)));
    xmm_reg(reg_field(modrm)) = to_xmm(r);
}

// ---- 66 0F 3A ------------------------------------------------------------------------------

// An integral value in the element's own format, the direction from the
// immediate (bits 1-0) or MXCSR.RC (bit 2 set). A result of zero keeps the
// sign of the input; a NaN comes back quiet.
uint32_t imm_mode(uint32_t imm) {
    return (imm & 4) ? mxcsr_rc() : imm & 3;
}
uint32_t round32(uint32_t x, uint32_t mode) {
    if (is_nan32(x)) return x | 0x00400000u;
    const double r = round_integral(double(f32(x)), mode);
    return bits32(float(std::copysign(r, double(f32(x)))));
}
uint64_t round64(uint64_t x, uint32_t mode) {
    if (is_nan64(x)) return x | 0x0008000000000000ull;
    const double r = round_integral(f64(x), mode);
    return bits64(std::copysign(r, f64(x)));
}

void ROUNDPS_VpsWpsIb() {
    const uint32_t modrm = enter<Gate::Sse41>();
    const XmmRegister s = xmm_source128<Pattern::Later>(modrm);
    const uint32_t mode = imm_mode(cpu_fetch_b());
    XmmRegister &d = xmm_reg(reg_field(modrm));
    for (int i = 0; i < 4; i++)
        d.d[i] = round32(s.d[i], mode);
}
void ROUNDPD_VpdWpdIb() {
    const uint32_t modrm = enter<Gate::Sse41>();
    const XmmRegister s = xmm_source128<Pattern::Later>(modrm);
    const uint32_t mode = imm_mode(cpu_fetch_b());
    XmmRegister &d = xmm_reg(reg_field(modrm));
    for (int i = 0; i < 2; i++)
        d.q[i] = round64(s.q[i], mode);
}
void ROUNDSS_VssWssIb() {
    const uint32_t modrm = enter<Gate::Sse41>();
    const uint32_t s = xmm_source32(modrm);
    const uint32_t mode = imm_mode(cpu_fetch_b());
    xmm_reg(reg_field(modrm)).d[0] = round32(s, mode);
}
void ROUNDSD_VsdWsdIb() {
    const uint32_t modrm = enter<Gate::Sse41>();
    const uint64_t s = xmm_source64<Pattern::Later>(modrm);
    const uint32_t mode = imm_mode(cpu_fetch_b());
    xmm_reg(reg_field(modrm)).q[0] = round64(s, mode);
}

// Lanes of S where the immediate's bit is set, else D.
template <typename T> void blend_immediate() {
    const uint32_t modrm = enter<Gate::Sse41>();
    const Lanes16 s = lanes_of(xmm_source128<Pattern::Later>(modrm));
    const uint32_t imm = cpu_fetch_b();
    XmmRegister &dx = xmm_reg(reg_field(modrm));
    Lanes16 r = lanes_of(dx);
    for (int i = 0; i < Lanes16::count<T>; i++)
        if (imm >> i & 1) r.set<T>(i, s.get<T>(i));
    dx = to_xmm(r);
}

// Lane imm of D into a general register (zero-extended) or memory at its
// own width; the immediate is the last byte of the instruction.
template <typename T> void extract() {
    const uint32_t modrm = enter<Gate::Sse41>();
    const bool to_register = is_register(modrm);
    const uint32_t offset = to_register ? 0 : cpu_ea(modrm);
    const uint32_t imm = cpu_fetch_b();
    const uint32_t value = lanes_of(xmm_reg(reg_field(modrm))).get<T>(int(imm % Lanes16::count<T>));
    if (to_register) {
        *cpu_reg32_rm[modrm] = value;
        return;
    }
    if constexpr (sizeof(T) == 1)
        store8(offset, value);
    else if constexpr (sizeof(T) == 2)
        store16(offset, value);
    else
        store32(offset, value);
}

// The low byte or dword of a general register, or memory at that width read
// after the immediate, into lane imm of D.
template <typename T> void insert() {
    const uint32_t modrm = enter<Gate::Sse41>();
    const bool from_register = is_register(modrm);
    const uint32_t offset = from_register ? 0 : cpu_ea(modrm);
    const uint32_t imm = cpu_fetch_b();
    uint32_t value;
    if (from_register)
        value = *cpu_reg32_rm[modrm];
    else if constexpr (sizeof(T) == 1)
        value = load8(offset);
    else
        value = load32(offset);
    XmmRegister &dx = xmm_reg(reg_field(modrm));
    Lanes16 r = lanes_of(dx);
    r.set<T>(int(imm % Lanes16::count<T>), T(value));
    dx = to_xmm(r);
}

// Dword S[imm 7-6] (a register) or the dword at the address into D[imm 5-4],
// then the dwords named by imm 3-0 cleared.
void INSERTPS_VpsWpsIb() {
    const uint32_t modrm = enter<Gate::Sse41>();
    const bool from_register = is_register(modrm);
    const uint32_t memory = from_register ? 0 : load32(cpu_ea(modrm));
    const uint32_t imm = cpu_fetch_b();
    const uint32_t value = from_register ? xmm_reg(rm_field(modrm)).d[imm >> 6] : memory;
    XmmRegister &d = xmm_reg(reg_field(modrm));
    d.d[(imm >> 4) & 3] = value;
    for (int i = 0; i < 4; i++)
        if (imm >> i & 1) d.d[i] = 0;
}

// Products of the lanes enabled by imm bits 4 on, summed in lane order from
// +0.0, the sum written to the lanes enabled by imm bits 0 on, +0.0 to the
// others. NaNs follow the rule of the other arithmetic: the first operand's.
template <typename U> U product_or_sum(U a, U b, bool product) {
    U r;
    if constexpr (sizeof(U) == 4) {
        if (nan_operand32(a, b, &r)) return r;
        return bits32(product ? f32(a) * f32(b) : f32(a) + f32(b));
    } else {
        if (nan_operand64(a, b, &r)) return r;
        return bits64(product ? f64(a) * f64(b) : f64(a) + f64(b));
    }
}
template <typename U> void dot_product() {
    const uint32_t modrm = enter<Gate::Sse41>();
    const Lanes16 s = lanes_of(xmm_source128<Pattern::Later>(modrm));
    const uint32_t imm = cpu_fetch_b();
    XmmRegister &dx = xmm_reg(reg_field(modrm));
    const Lanes16 d = lanes_of(dx);
    constexpr int n = Lanes16::count<U>;
    U sum = 0;
    for (int i = 0; i < n; i++)
        if (imm >> (4 + i) & 1)
            sum = product_or_sum<U>(sum, product_or_sum<U>(d.get<U>(i), s.get<U>(i), true), false);
    Lanes16 r;
    for (int i = 0; i < n; i++)
        r.set<U>(i, (imm >> i & 1) ? sum : U(0));
    dx = to_xmm(r);
}

// Eight sums of absolute differences: D bytes o+k .. o+k+3 against the S
// block selected by imm bits 1-0, o = 4 when imm bit 2 is set.
void MPSADBW_VdqWdqIb() {
    const uint32_t modrm = enter<Gate::Sse41>();
    const Lanes16 s = lanes_of(xmm_source128<Pattern::Later>(modrm));
    const uint32_t imm = cpu_fetch_b();
    XmmRegister &dx = xmm_reg(reg_field(modrm));
    const Lanes16 d = lanes_of(dx);
    const int block = int(imm & 3) * 4, o = (imm & 4) ? 4 : 0;
    Lanes16 r;
    for (int k = 0; k < 8; k++) {
        int sum = 0;
        for (int m = 0; m < 4; m++)
            sum += std::abs(int(d.b[o + k + m]) - int(s.b[block + m]));
        r.set<uint16_t>(k, uint16_t(sum));
    }
    dx = to_xmm(r);
}

// The handlers by mnemonic and operand form.
constexpr OpcodeHandler PBLENDVB_VdqWdq = binary<blend_variable<uint8_t>>;
constexpr OpcodeHandler BLENDVPS_VpsWps = binary<blend_variable<uint32_t>>;
constexpr OpcodeHandler BLENDVPD_VpdWpd = binary<blend_variable<uint64_t>>;
constexpr OpcodeHandler PMOVSXBW_VdqWdq = extend<int8_t, int16_t>,
                        PMOVZXBW_VdqWdq = extend<uint8_t, uint16_t>;
constexpr OpcodeHandler PMOVSXBD_VdqWdq = extend<int8_t, int32_t>,
                        PMOVZXBD_VdqWdq = extend<uint8_t, uint32_t>;
constexpr OpcodeHandler PMOVSXBQ_VdqWdq = extend<int8_t, int64_t>,
                        PMOVZXBQ_VdqWdq = extend<uint8_t, uint64_t>;
constexpr OpcodeHandler PMOVSXWD_VdqWdq = extend<int16_t, int32_t>,
                        PMOVZXWD_VdqWdq = extend<uint16_t, uint32_t>;
constexpr OpcodeHandler PMOVSXWQ_VdqWdq = extend<int16_t, int64_t>,
                        PMOVZXWQ_VdqWdq = extend<uint16_t, uint64_t>;
constexpr OpcodeHandler PMOVSXDQ_VdqWdq = extend<int32_t, int64_t>,
                        PMOVZXDQ_VdqWdq = extend<uint32_t, uint64_t>;
constexpr OpcodeHandler PMULDQ_VdqWdq = binary<mul_dq>;
constexpr OpcodeHandler PCMPEQQ_VdqWdq = binary<lanewise<uint64_t, equal_q>>;
constexpr OpcodeHandler MOVNTDQA_VdqWdq = binary<copy_source>;
constexpr OpcodeHandler PACKUSDW_VdqWdq = binary<pack_usdw>;
constexpr OpcodeHandler PMINSB_VdqWdq = binary<lanewise<int8_t, min_of<int8_t>>>;
constexpr OpcodeHandler PMINSD_VdqWdq = binary<lanewise<int32_t, min_of<int32_t>>>;
constexpr OpcodeHandler PMINUW_VdqWdq = binary<lanewise<uint16_t, min_of<uint16_t>>>;
constexpr OpcodeHandler PMINUD_VdqWdq = binary<lanewise<uint32_t, min_of<uint32_t>>>;
constexpr OpcodeHandler PMAXSB_VdqWdq = binary<lanewise<int8_t, max_of<int8_t>>>;
constexpr OpcodeHandler PMAXSD_VdqWdq = binary<lanewise<int32_t, max_of<int32_t>>>;
constexpr OpcodeHandler PMAXUW_VdqWdq = binary<lanewise<uint16_t, max_of<uint16_t>>>;
constexpr OpcodeHandler PMAXUD_VdqWdq = binary<lanewise<uint32_t, max_of<uint32_t>>>;
constexpr OpcodeHandler PMULLD_VdqWdq = binary<lanewise<uint32_t, mul_low_d>>;
constexpr OpcodeHandler PHMINPOSUW_VdqWdq = binary<min_pos>;

constexpr OpcodeHandler BLENDPS_VpsWpsIb = blend_immediate<uint32_t>;
constexpr OpcodeHandler BLENDPD_VpdWpdIb = blend_immediate<uint64_t>;
constexpr OpcodeHandler PBLENDW_VdqWdqIb = blend_immediate<uint16_t>;
constexpr OpcodeHandler PEXTRB_EbVdqIb = extract<uint8_t>;
constexpr OpcodeHandler PEXTRW_EwVdqIb = extract<uint16_t>;
constexpr OpcodeHandler PEXTRD_EdVdqIb = extract<uint32_t>;
constexpr OpcodeHandler EXTRACTPS_EdVpsIb = extract<uint32_t>;
constexpr OpcodeHandler PINSRB_VdqEbIb = insert<uint8_t>;
constexpr OpcodeHandler PINSRD_VdqEdIb = insert<uint32_t>;
constexpr OpcodeHandler DPPS_VpsWpsIb = dot_product<uint32_t>;
constexpr OpcodeHandler DPPD_VpdWpdIb = dot_product<uint64_t>;

} // namespace

void install_sse41() {
    struct Slot {
        uint8_t opcode;
        OpcodeHandler handler;
    };
    static constexpr Slot k38[] = {
        {0x10, PBLENDVB_VdqWdq}, {0x14, BLENDVPS_VpsWps},   {0x15, BLENDVPD_VpdWpd}, {0x17, PTEST_VdqWdq},
        {0x20, PMOVSXBW_VdqWdq}, {0x21, PMOVSXBD_VdqWdq},   {0x22, PMOVSXBQ_VdqWdq}, {0x23, PMOVSXWD_VdqWdq},
        {0x24, PMOVSXWQ_VdqWdq}, {0x25, PMOVSXDQ_VdqWdq},   {0x28, PMULDQ_VdqWdq},   {0x29, PCMPEQQ_VdqWdq},
        {0x2A, MOVNTDQA_VdqWdq}, {0x2B, PACKUSDW_VdqWdq},   {0x30, PMOVZXBW_VdqWdq}, {0x31, PMOVZXBD_VdqWdq},
        {0x32, PMOVZXBQ_VdqWdq}, {0x33, PMOVZXWD_VdqWdq},   {0x34, PMOVZXWQ_VdqWdq}, {0x35, PMOVZXDQ_VdqWdq},
        {0x38, PMINSB_VdqWdq},   {0x39, PMINSD_VdqWdq},     {0x3A, PMINUW_VdqWdq},   {0x3B, PMINUD_VdqWdq},
        {0x3C, PMAXSB_VdqWdq},   {0x3D, PMAXSD_VdqWdq},     {0x3E, PMAXUW_VdqWdq},   {0x3F, PMAXUD_VdqWdq},
        {0x40, PMULLD_VdqWdq},   {0x41, PHMINPOSUW_VdqWdq},
    };
    for (const Slot &s : k38)
        opcode_table_660f38[s.opcode] = s.handler;

    static constexpr Slot k3A[] = {
        {0x08, ROUNDPS_VpsWpsIb},  {0x09, ROUNDPD_VpdWpdIb},  {0x0A, ROUNDSS_VssWssIb},
        {0x0B, ROUNDSD_VsdWsdIb},  {0x0C, BLENDPS_VpsWpsIb},  {0x0D, BLENDPD_VpdWpdIb},
        {0x0E, PBLENDW_VdqWdqIb},  {0x14, PEXTRB_EbVdqIb},    {0x15, PEXTRW_EwVdqIb},
        {0x16, PEXTRD_EdVdqIb},    {0x17, EXTRACTPS_EdVpsIb}, {0x20, PINSRB_VdqEbIb},
        {0x21, INSERTPS_VpsWpsIb}, {0x22, PINSRD_VdqEdIb},    {0x40, DPPS_VpsWpsIb},
        {0x41, DPPD_VpdWpdIb},     {0x42, MPSADBW_VdqWdqIb},
    };
    for (const Slot &s : k3A)
        opcode_table_660f3a[s.opcode] = s.handler;
}

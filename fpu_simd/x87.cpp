// The x87 unit: installation into the opcode tables, the machine without a
// coprocessor, the escape handlers D8h-DFh and the register-file steps they
// share. Arithmetic is the integer soft-float of float80.h, so every host
// computes the same bits; results are always rounded to 64 significand bits
// whatever the precision control says.
//
// Exceptions are recorded, never raised at once: the flags collect in the
// status word and an unmasked one is noticed by the #MF check at the start
// of the next x87 instruction or FWAIT (the divide-and-pop forms are the one
// exception, see arith_register).
#include "fpu_simd/x87.h"

#include "cpu/cpuid.h"
#include "cpu/ea.h"
#include "cpu/exception.h"
#include "cpu/exec.h"
#include "fpu_simd/fpu.h"

namespace x87 {

// TOP moves down before anything else, so the old ST(0) becomes ST(1); from TOP 0 it wraps, (0 -
// 1) & 7 = 7. A slot still tagged valid means stack overflow, reported as IE and SF with C1 set.
// Otherwise C1 is cleared, since callers do not clear it before a push.
void push(const Float80 &v) {
    CpuState &c = cpu_state;
    c.fpu_top = (c.fpu_top - 1) & 7;
    if (c.fpu_tag[c.fpu_top] == TAG_VALID)
        c.fpu_status |= SW_IE | SW_SF | SW_C1;
    else
        c.fpu_status &= uint16_t(~SW_C1);
    c.fpu_tag[c.fpu_top] = TAG_VALID;
    c.fpu_reg[c.fpu_top].significand = v.significand;
    c.fpu_reg[c.fpu_top].sign_exponent = v.sign_exponent;
}

// The same stack step as push for results that also settle C2: landing in a slot not tagged valid
// clears C2 together with C1.
void push_partial(const Float80 &v) {
    CpuState &c = cpu_state;
    c.fpu_top = (c.fpu_top - 1) & 7;
    if (c.fpu_tag[c.fpu_top] == TAG_VALID)
        c.fpu_status |= SW_SF | SW_C1;
    else
        c.fpu_status &= uint16_t(~(SW_C1 | SW_C2));
    c.fpu_tag[c.fpu_top] = TAG_VALID;
    c.fpu_reg[c.fpu_top].significand = v.significand;
    c.fpu_reg[c.fpu_top].sign_exponent = v.sign_exponent;
}

// An empty ST(0) is stack underflow: IE and SF with C1 clear, the opposite of the C1 a push
// overflow leaves. C1 ends up clear on every path, which is why the popping instructions below do
// not call clear_c1 themselves. The register keeps its bits; emptiness lives in the tag alone.
void pop() {
    CpuState &c = cpu_state;
    if (c.fpu_tag[c.fpu_top] == TAG_EMPTY) c.fpu_status |= SW_IE | SW_SF;
    c.fpu_status &= uint16_t(~SW_C1);
    c.fpu_tag[c.fpu_top] = TAG_EMPTY;
    c.mmx_mode = 0;
    c.fpu_top = (c.fpu_top + 1) & 7;
}

// Run before a soft-float operation whose flags will be folded back. It replaces the soft-float
// flags outright, so leftovers of an operation that was never folded, such as a compare, cannot
// leak into the status word. DE has no counterpart here, so whether it survives a fold depends on
// the mask alone.
void mirror_flags() {
    const uint16_t s = cpu_state.fpu_status;
    float80_exception_flags =
        uint8_t(((s & SW_IE) ? FLOAT80_INVALID : 0) | ((s & SW_ZE) ? FLOAT80_DIVIDE_BY_ZERO : 0) |
                ((s & SW_OE) ? FLOAT80_OVERFLOW : 0) | ((s & SW_UE) ? FLOAT80_UNDERFLOW : 0) |
                ((s & SW_PE) ? FLOAT80_INEXACT : 0));
}

uint16_t folded_flags() {
    const uint8_t f = float80_exception_flags;
    return uint16_t(((f & FLOAT80_INVALID) ? SW_IE : 0) | ((f & FLOAT80_DIVIDE_BY_ZERO) ? SW_ZE : 0) |
                    ((f & FLOAT80_OVERFLOW) ? SW_OE : 0) | ((f & FLOAT80_UNDERFLOW) ? SW_UE : 0) |
                    ((f & FLOAT80_INEXACT) ? SW_PE : 0));
}

// The mask chooses which status bits stay; the soft-float flags are then ORed in. After
// mirror_flags those include the exceptions recorded earlier, so they stay sticky even where the
// mask drops their bits. Folding without mirroring first would mix in flags of unrelated
// operations.
void fold_flags(uint16_t mask) {
    cpu_state.fpu_status = uint16_t((cpu_state.fpu_status & mask) | folded_flags());
}

namespace {

// 0 for greater, else the C3 C2 C0 pattern; compares never report a flag.
uint16_t compare_result(const Float80 &a, uint32_t tag_a, const Float80 &b, uint32_t tag_b) {
    // Tags above 1 are special and empty, and both make the result unordered whatever the register
    // holds. NaNs are sorted out here too, because the equal and less tests below would both fail
    // for them and the pair would pass for "greater".
    if (tag_a > 1 || tag_b > 1 || is_nan(a) || is_nan(b)) return SW_C3 | SW_C2 | SW_C0;
    if (float80_eq(a, b)) return SW_C3;
    if (float80_lt(a, b)) return SW_C0;
    return 0;
}

} // namespace

void compare(const Float80 &a, uint32_t tag_a, const Float80 &b, uint32_t tag_b) {
    const uint16_t r = compare_result(a, tag_a, b, tag_b);
    // BAFFh clears bits 14, 10 and 8, which are C3, C2 and C0. C1 and the exception flags pass
    // through, so a caller that wants C1 clear must do it or pop.
    cpu_state.fpu_status = uint16_t((cpu_state.fpu_status & 0xBAFF) | r);
}

} // namespace x87

using namespace x87;

namespace {

// RC 0 nearest, 1 down, 2 up, 3 chop -> the soft-float's numbering.
constexpr uint8_t kRoundMap[4] = {FLOAT80_ROUND_NEAREST, FLOAT80_ROUND_DOWN, FLOAT80_ROUND_UP,
                                  FLOAT80_ROUND_ZERO};

} // namespace

// The rounding control exists in three places: bits 11-10 of the control word, fpu_round and the
// soft-float mode. They must change together, so guest loads of the control word come through
// here. For example 0F7Fh >> 10 = 3 selects chop.
void x87::load_control(uint32_t value) {
    cpu_state.fpu_control = uint16_t(value & 0x7FFF);
    cpu_state.fpu_round = (value >> 10) & 3;
    float80_rounding_mode = kRoundMap[cpu_state.fpu_round];
}

// TOP lives in fpu_top and the B and ES bits are not kept current, so the status word must be
// merged before the guest may see it. 477Fh drops the old B, TOP and ES fields. With ZE (0004h)
// recorded, control 037Bh and TOP 7 the word becomes 0004h + 3800h + 8080h = B884h.
void x87::merge_status() {
    const uint16_t s = cpu_state.fpu_status;
    const uint16_t pending = (s & ~cpu_state.fpu_control & 0x3F) ? SW_B | SW_ES : 0;
    cpu_state.fpu_status = uint16_t((s & 0x477F) | ((cpu_state.fpu_top & 7) << 11) | pending);
}

// What a register holds, as the stored tag word says it: 01 zero; 10 a NaN,
// an infinity, a denormal or an encoding without the integer bit where it
// belongs; 00 any other value.
uint32_t x87::content_tag(const Float80 &v) {
    const uint32_t exponent = v.sign_exponent & 0x7FFF;
    // Exponent 0 with any significand bit set counts as special, even when the integer bit is set.
    if (exponent == 0) return v.significand == 0 ? TAG_ZERO : TAG_SPECIAL;
    if (exponent == 0x7FFF || !(v.significand >> 63)) return TAG_SPECIAL;
    return TAG_VALID;
}

namespace {

// FNINIT, and the end of FNSAVE: register contents stay.
void initial_state() {
    // The control word is written directly, not through load_control, so fpu_round and the
    // soft-float mode have to be set here as well. 037Fh masks all six exceptions and rounds to
    // nearest.
    CpuState &c = cpu_state;
    c.fpu_control = 0x037F;
    c.fpu_status = 0;
    float80_rounding_mode = FLOAT80_ROUND_NEAREST;
    c.fpu_top = 0;
    for (auto &t : c.fpu_tag)
        t = TAG_EMPTY;
    c.fpu_round = 0;
    c.mmx_mode = 0;
}

// Unlike FNINIT, a machine reset also zeroes the register contents.
void fpu_reset() {
    initial_state();
    for (auto &r : cpu_state.fpu_reg) {
        r.significand = 0;
        r.sign_exponent = 0;
    }
}

// Shared start of the escapes with an FPU: charge the clocks, fetch ModRM, then test CR0. Either
// EM or TS gives #NM, and this comes before any #MF check or memory access. exception does not
// return, so a handler goes on only with a usable unit.
uint32_t escape_entry() {
    cpu_state.remain_clock -= 6;
    const uint32_t modrm = cpu_fetch_b();
    if (cpu_state.cr0 & (CR0_EM | CR0_TS)) exception(EXC_NM, 0);
    return modrm;
}

void check_pending() {
    // The six mask bits of the control word line up with the six flag bits of the status word. ZE
    // (04h) against control 037Fh gives 0 and passes; against 037Bh it gives 04h and raises #MF.
    if (cpu_state.fpu_status & ~cpu_state.fpu_control & 0x3F) exception(EXC_MF, 0);
}

uint32_t decode(uint32_t modrm) {
    return cpu_ea(modrm);
}
// Valid only after decode, which sets the segment. Handlers therefore store the offset in a
// variable first instead of calling both inside one argument list, whose evaluation order C++ does
// not fix.
uint32_t seg() {
    return cpu_state.ea_seg;
}

Float80 value_of(const Float80 &v) {
    return float80_make(v.sign_exponent, v.significand);
}

// Writes the value and not the tag beside it. Code that fills an empty register has to set the tag
// too, as copy_reg does.
void set_value(Float80 &slot, const Float80 &v) {
    slot.significand = v.significand;
    slot.sign_exponent = v.sign_exponent;
}

// FADD FMUL FSUB FSUBR FDIV FDIVR by reg, a = ST(0), b = the other operand;
// `reversed` puts ST(i) first in the commutative forms (ST(i) destination).
Float80 arith(uint32_t reg, const Float80 &a, const Float80 &b, bool reversed) {
    // a is ST(0) whichever register receives the result, so subtraction and division need no
    // reversed case. D8 /4 gives ST(0) - ST(i) in ST(0); DC /5 gives ST(i) - ST(0) in ST(i).
    switch (reg) {
    case 0: return reversed ? float80_add(b, a) : float80_add(a, b);
    case 1: return reversed ? float80_mul(b, a) : float80_mul(a, b);
    case 4: return float80_sub(a, b);
    case 5: return float80_sub(b, a);
    case 6: return float80_div(a, b);
    default: return float80_div(b, a);
    }
}

void arith_memory(uint32_t modrm, const Float80 &operand) {
    const uint32_t reg = (modrm >> 3) & 7;
    const Float80 t = operand_slot(operand);
    // Reg 2 and 3 are the compares. The popping one leaves C1 to pop, and the compare must read
    // ST(0) before the pop renumbers the stack. A memory operand is never empty, hence the fixed
    // valid tag.
    if (reg == 2 || reg == 3) {
        if (reg == 2) clear_c1();
        compare(st(0), tag(0), t, TAG_VALID);
        if (reg == 3) pop();
        return;
    }
    clear_c1();
    mirror_flags();
    set_value(st(0), arith(reg, value_of(st(0)), t, false));
    fold_flags(FOLD);
}

// D8, DC and DE register forms.
void arith_register(uint32_t modrm, bool to_sti, bool pops) {
    const uint32_t reg = (modrm >> 3) & 7, i = modrm & 7;
    if (reg == 2 || reg == 3) {
        // Popping forms get C1 cleared by pop.
        if (!pops) clear_c1();
        if (pops && reg == 3) { // DE D9 FCOMPP only
            if (i != 1) return;
            compare(st(0), tag(0), st(1), tag(1));
            pop();
            pop();
            return;
        }
        compare(st(0), tag(0), st(i), tag(i));
        // DE with reg 2 compares and pops once, just like D8 and DC with reg 3.
        if (reg == 3 || pops) pop();
        return;
    }
    if (!pops) clear_c1();
    mirror_flags();
    // The result is complete before either register is written, so i = 0, where both operands and
    // the destination are the same register, works.
    const Float80 r = arith(reg, value_of(st(0)), value_of(st(i)), to_sti);
    set_value(to_sti ? st(i) : st(0), r);
    fold_flags(FOLD);
    // The callers have run check_pending, so no unmasked zero-divide can be left over from an
    // earlier instruction. ZE set with its mask bit clear therefore belongs to the divide just
    // done.
    if (!pops) return;
    // A divide that pops keeps the stack when it just hit an unmasked
    // zero-divide, so the handler finds its operands where they were.
    if (reg >= 6 && (cpu_state.fpu_status & SW_ZE) && !(cpu_state.fpu_control & SW_ZE)) return;
    pop();
}

// The tag travels with the value: storing into an empty register fills it, and copying an empty
// one leaves the target empty.
void copy_reg(uint32_t dst, uint32_t src) {
    set_value(st(dst), st(src));
    tag(dst) = tag(src);
}

// Tags swap along with the values, so an empty register stays empty under its new number. With i =
// 0 nothing changes.
void exchange(uint32_t i) {
    Float80 t = value_of(st(0));
    const uint32_t tg = tag(0);
    set_value(st(0), st(i));
    tag(0) = tag(i);
    set_value(st(i), t);
    tag(i) = tg;
}

// The EFLAGS counterpart of compare, with ZF = 40h, PF = 04h and CF = 01h: unordered sets all
// three, equal ZF, less CF, and greater leaves them clear. The other flags are kept.
void compare_eflags(uint32_t i) {
    uint16_t r = 0;
    const Float80 &a = st(0), &b = st(i);
    if (tag(0) > 1 || tag(i) > 1 || is_nan(a) || is_nan(b))
        r = 0x45;
    else if (float80_eq(a, b))
        r = 0x40;
    else if (float80_lt(a, b))
        r = 0x01;
    cpu_state.eflags = (cpu_state.eflags & ~0x45u) | r;
}

// FCMOVcc ST(0), ST(i): DA C0-DF by CF, ZF, CF or ZF, PF; DB the negations.
void fcmov(uint32_t modrm, bool negate) {
    // DB D1, for instance, has (D1h >> 3) & 3 = 2, so it looks at CF or ZF, and negated it moves
    // ST(1) to ST(0) when both are clear. C1 is cleared whether or not the move happens.
    const uint32_t f = cpu_state.eflags;
    bool cond;
    switch ((modrm >> 3) & 3) {
    case 0: cond = f & FLAG_CF; break;
    case 1: cond = f & FLAG_ZF; break;
    case 2: cond = f & (FLAG_CF | FLAG_ZF); break;
    default: cond = f & FLAG_PF; break;
    }
    clear_c1();
    if (cond != negate) copy_reg(0, modrm & 7);
}

// FIST, FISTP, FISTTP: `size` 16, 32 or 64.
void store_int(uint32_t off, int size, uint8_t mode, uint16_t mask, bool pops) {
    // The memory write comes before fold_flags and pop. If it faults, the status word and the
    // stack are still as they were and the instruction can run again.
    mirror_flags();
    const Float80 v = value_of(st(0));
    switch (size) {
    case 16: fpu_operand_write16(seg(), off, uint16_t(float80_to_int16(v, mode, true))); break;
    case 32: fpu_operand_write32(seg(), off, uint32_t(float80_to_int32(v, mode, true))); break;
    default: fpu_operand_write64(seg(), off, uint64_t(float80_to_int64(v, mode, true))); break;
    }
    fold_flags(mask);
    if (pops) pop();
}

// The environment is seven slots, 4 bytes each with 32-bit operand size and 2 bytes otherwise,
// which is why the offsets 4, 8 and 20 become 2, 4 and 10. The control word goes through
// load_control so that the rounding mode follows it.
void load_env(uint32_t off) {
    CpuState &c = cpu_state;
    const uint32_t s = seg();
    uint32_t control, status, tags, pointer;
    if (c.op32) {
        control = fpu_operand_read32(s, off);
        load_control(control);
        status = fpu_operand_read32(s, off + 4);
        c.fpu_status = uint16_t(status);
        tags = fpu_operand_read32(s, off + 8);
        pointer = fpu_operand_read32(s, off + 20);
    } else {
        control = fpu_operand_read16(s, off);
        load_control(control);
        status = fpu_operand_read16(s, off + 2);
        c.fpu_status = uint16_t(status);
        tags = fpu_operand_read16(s, off + 4);
        pointer = fpu_operand_read16(s, off + 10);
    }
    // A loaded tag word tells empty from full, nothing more: the zero and
    // special tags a store computed from the contents would otherwise make
    // a restored infinity compare unordered and a full register take a push.
    for (uint32_t i = 0; i < 8; i++)
        c.fpu_tag[i] = ((tags >> (2 * i)) & 3) == TAG_EMPTY ? TAG_EMPTY : TAG_VALID;
    c.fpu_env_offset = uint16_t(pointer);
    // TOP must be taken out of the loaded status word because the stack helpers use fpu_top.
    // Status 3800h gives TOP 7.
    c.fpu_top = (c.fpu_status >> 11) & 7;
}

void store_env(uint32_t off) {
    CpuState &c = cpu_state;
    const uint32_t s = seg();
    // Merging first puts the current TOP, B and ES into the stored status word.
    merge_status();
    // Only "empty" is taken from the tags kept; the rest is read from the
    // register, whatever tag a load left.
    uint32_t tags = 0;
    // Tags are stored by physical register, not by stack position. With 1.0 in register 7 and the
    // rest empty, registers 0-6 each contribute 3 and the word is 3FFFh.
    for (uint32_t i = 0; i < 8; i++)
        tags |= (c.fpu_tag[i] == TAG_EMPTY ? TAG_EMPTY : content_tag(c.fpu_reg[i])) << (2 * i);
    if (c.op32) {
        fpu_operand_write32(s, off, c.fpu_control);
        fpu_operand_write32(s, off + 4, c.fpu_status);
        fpu_operand_write32(s, off + 8, tags);
        fpu_operand_write32(s, off + 20, c.fpu_env_offset);
    } else {
        fpu_operand_write16(s, off, c.fpu_control);
        fpu_operand_write16(s, off + 2, c.fpu_status);
        fpu_operand_write16(s, off + 4, uint16_t(tags));
        fpu_operand_write16(s, off + 10, c.fpu_env_offset);
    }
}

// Seven slots of 4 or 2 bytes; FRSTOR and FNSAVE place the eight registers right behind them.
uint32_t env_size() {
    return cpu_state.op32 ? 28 : 14;
}

void fbld(uint32_t off) {
    const Float80 raw = fpu_operand_read80(seg(), off);
    uint8_t b[10];
    std::memcpy(b, &raw.significand, 8);
    b[8] = uint8_t(raw.sign_exponent);
    b[9] = uint8_t(raw.sign_exponent >> 8);
    // Bytes 8 down to 0 hold two decimal digits each, the high nibble first. With b[1] = 01h and
    // b[0] = 42h the value runs 1, then 1 * 100 + 4 * 10 + 2 = 142. Even nibbles above 9 cannot
    // overflow, since nine bytes worth at most 165 each stay below 2 to the 63rd.
    int64_t value = 0;
    for (int i = 8; i >= 0; i--)
        value = value * 100 + (b[i] >> 4) * 10 + (b[i] & 15);
    if (b[9] & 0x80) value = -value;
    push(int64_to_float80(value));
}

void fbstp(uint32_t off) {
    mirror_flags();
    const int64_t n = float80_to_int64(value_of(st(0)), float80_rounding_mode, true);
    // Negating as unsigned keeps the most negative int64 well defined.
    uint64_t mag = n < 0 ? 0 - uint64_t(n) : uint64_t(n);
    mag %= 1000000000000000000ull;
    uint8_t b[10];
    for (int i = 0; i < 9; i++) {
        // Digits leave from the low end, two to a byte. For -142 this gives b[0] = 42h and b[1] =
        // 01h, with the sign as 80h in b[9].
        const uint32_t lo = uint32_t(mag % 10);
        mag /= 10;
        const uint32_t hi = uint32_t(mag % 10);
        mag /= 10;
        b[i] = uint8_t(hi << 4 | lo);
    }
    b[9] = n < 0 ? 0x80 : 0;
    Float80 out{};
    std::memcpy(&out.significand, b, 8);
    out.sign_exponent = uint16_t(b[8] | b[9] << 8);
    // As in store_int, the write precedes the status and stack changes, so a fault leaves both
    // alone.
    fpu_operand_write80(seg(), off, out);
    fold_flags(FOLD);
    pop();
}

void ESC0() {
    const uint32_t modrm = escape_entry();
    check_pending();
    if (modrm < 0xC0) {
        const uint32_t off = decode(modrm);
        arith_memory(modrm, float32_to_float80(fpu_operand_read_f32(seg(), off)));
        return;
    }
    arith_register(modrm, false, false);
}

void ESC1() {
    const uint32_t modrm = escape_entry();
    const uint32_t reg = (modrm >> 3) & 7;
    if (modrm < 0xC0) {
        // Reg 4-7 move the control word and the environment and skip the check, so FNSTENV and
        // FNSTCW can run while an exception is pending.
        if (reg < 4) check_pending();
        const uint32_t off = decode(modrm);
        switch (reg) {
        case 0: push(float32_to_float80(fpu_operand_read_f32(seg(), off))); break;
        case 2:
        case 3:
            fpu_operand_write_f32(seg(), off, float80_to_float32(value_of(st(0))));
            clear_c1();
            if (reg == 3) pop();
            break;
        case 4: load_env(off); break;
        case 5: load_control(cpu_virtual_memory_read_w(seg(), off)); break;
        case 6: store_env(off); break;
        case 7: fpu_operand_write16(seg(), off, cpu_state.fpu_control); break;
        default: break;
        }
        return;
    }
    check_pending();
    const uint32_t i = modrm & 7;
    switch (reg) {
    case 0: {
        // Value and tag are read before the push, because afterwards the same i names a different
        // register. The tag is then copied over the valid one push has set.
        const Float80 v = value_of(st(i));
        const uint32_t t = tag(i);
        push(v);
        tag(0) = t;
        break;
    }
    case 1: exchange(i); break;
    case 2: break;
    case 3:
        // Copy first, pop second: i counts from the old TOP. With i = 0 this is a plain pop.
        copy_reg(i, 0);
        pop();
        break;
    default:
        if (modrm == 0xE0 || modrm == 0xE1) {
            clear_c1();
            // FCHS and FABS touch just the sign bit, so they work on NaNs, infinities and zeros
            // without raising a flag.
            st(0).sign_exponent =
                uint16_t(modrm == 0xE0 ? st(0).sign_exponent ^ 0x8000 : st(0).sign_exponent & 0x7FFF);
        } else if (modrm == 0xF6 || modrm == 0xF7) {
            clear_c1();
            // FDECSTP adds 7, which modulo 8 is -1, and FINCSTP adds 1. Neither changes a tag or a
            // register, so this is not a push or a pop.
            cpu_state.fpu_top = (cpu_state.fpu_top + (modrm == 0xF6 ? 7 : 1)) & 7;
        } else if (modrm >= 0xE4) {
            // Every operation but FXAM, the constants and FPREM, FPREM1 and
            // FYL2XP1 starts with C1 cleared.
            constexpr uint32_t kClearsC1 = 1u << 0x04 | 0xFu << 0x10 | 1u << 0x14 | 0xFCu << 0x18;
            // The low five bits of ModRM pick a bit of the set. FSQRT (FAh) gives 1Ah, inside the
            // range FCh << 18h covers, so C1 is cleared; FPREM (F8h) gives 18h, which is not in
            // the set.
            if (kClearsC1 >> (modrm & 0x1F) & 1) clear_c1();
            d9_math(modrm & 0x1F);
        }
        break;
    }
}

void ESC2() {
    const uint32_t modrm = escape_entry();
    check_pending();
    if (modrm < 0xC0) {
        const uint32_t off = decode(modrm);
        arith_memory(modrm, int32_to_float80(int32_t(fpu_operand_read32(seg(), off))));
        return;
    }
    if (modrm < 0xE0) {
        fcmov(modrm, false);
    } else if (modrm == 0xE9) { // FUCOMPP
        compare(st(0), tag(0), st(1), tag(1));
        // Both tags must be examined before they are overwritten below. The compare has already
        // reported unordered for an empty register; this adds the stack fault.
        if (tag(0) == TAG_EMPTY || tag(1) == TAG_EMPTY) cpu_state.fpu_status |= SW_IE | SW_SF;
        clear_c1();
        tag(0) = TAG_EMPTY;
        tag(1) = TAG_EMPTY;
        cpu_state.mmx_mode = 0;
        cpu_state.fpu_top = (cpu_state.fpu_top + 2) & 7;
    }
}

void ESC3() {
    const uint32_t modrm = escape_entry();
    // E0-E7 hold FNCLEX and FNINIT, which must run with an unmasked exception pending, since they
    // are how a program gets rid of it.
    if (modrm < 0xE0 || modrm > 0xE7) check_pending();
    if (modrm < 0xC0) {
        const uint32_t off = decode(modrm);
        switch ((modrm >> 3) & 7) {
        case 0: push(int32_to_float80(int32_t(fpu_operand_read32(seg(), off)))); break;
        // FISTTP truncates whatever the rounding control says: 2.7 stores 2 even when rounding up
        // is selected.
        case 1: store_int(off, 32, FLOAT80_ROUND_ZERO, FOLD, true); break;
        case 2: store_int(off, 32, float80_rounding_mode, FOLD_C1, false); break;
        case 3: store_int(off, 32, float80_rounding_mode, FOLD, true); break;
        case 5: push(fpu_operand_read80(seg(), off)); break;
        case 7:
            // The 80-bit store copies the register as it is, with no rounding and so no flags to
            // fold.
            fpu_operand_write80(seg(), off, value_of(st(0)));
            pop();
            break;
        default: break;
        }
        return;
    }
    switch ((modrm >> 3) & 7) {
    case 4:
        // FNCLEX: 7F00h removes the exception flags, SF, ES and B, and keeps the condition codes.
        if (modrm == 0xE2)
            cpu_state.fpu_status &= 0x7F00;
        else if (modrm == 0xE3)
            initial_state();
        break;
    case 5:
    case 6:
        clear_c1();
        compare_eflags(modrm & 7);
        break;
    case 7: break;
    default: fcmov(modrm, true); break;
    }
}

void ESC4() {
    const uint32_t modrm = escape_entry();
    check_pending();
    if (modrm < 0xC0) {
        const uint32_t off = decode(modrm);
        arith_memory(modrm, float64_to_float80(fpu_operand_read_f64(seg(), off)));
        return;
    }
    arith_register(modrm, true, false);
}

void ESC5() {
    const uint32_t modrm = escape_entry();
    const uint32_t reg = (modrm >> 3) & 7;
    if (modrm < 0xC0) {
        // FRSTOR, FNSAVE and FNSTSW skip the check, so the state can be saved, replaced or
        // examined while an exception is pending.
        if (reg != 4 && reg != 6 && reg != 7) check_pending();
        const uint32_t off = decode(modrm);
        switch (reg) {
        case 0: push(float64_to_float80(fpu_operand_read_f64(seg(), off))); break;
        case 1: store_int(off, 64, FLOAT80_ROUND_ZERO, FOLD, true); break;
        case 2:
        case 3:
            fpu_operand_write_f64(seg(), off, float80_to_float64(value_of(st(0))));
            clear_c1();
            if (reg == 3) pop();
            break;
        case 4: {
            // load_env has to come first because it sets TOP, and the register images are ordered
            // by stack position. With 32-bit operand size ST(1) is read from off + 28 + 10.
            load_env(off);
            const uint32_t base = off + env_size();
            for (uint32_t i = 0; i < 8; i++)
                set_value(st(i), fpu_operand_read80(seg(), base + 10 * i));
            break;
        }
        case 6: {
            store_env(off);
            const uint32_t base = off + env_size();
            for (uint32_t i = 0; i < 8; i++)
                fpu_operand_write80(seg(), base + 10 * i, value_of(st(i)));
            // Only after all eight registers are written, because the reset sets TOP to 0 and
            // st(i) would then name other registers.
            initial_state();
            break;
        }
        case 7:
            merge_status();
            cpu_virtual_memory_write_w(seg(), off, cpu_state.fpu_status);
            break;
        default: break;
        }
        return;
    }
    check_pending();
    const uint32_t i = modrm & 7;
    switch (reg) {
    case 0:
        // FFREE marks the register empty without moving TOP or clearing its contents.
        tag(i) = TAG_EMPTY;
        cpu_state.mmx_mode = 0;
        break;
    case 1: exchange(i); break;
    case 2:
        copy_reg(i, 0);
        clear_c1();
        break;
    case 3:
        copy_reg(i, 0);
        pop();
        break;
    case 4:
        clear_c1();
        compare(st(0), tag(0), st(i), tag(i));
        break;
    case 5:
        compare(st(0), tag(0), st(i), tag(i));
        pop();
        break;
    default: break;
    }
}

void ESC6() {
    const uint32_t modrm = escape_entry();
    check_pending();
    if (modrm < 0xC0) {
        const uint32_t off = decode(modrm);
        // The cast to int16_t makes the conversion sign-extend: FFFFh is -1, not 65535.
        arith_memory(modrm, int32_to_float80(int16_t(fpu_operand_read16(seg(), off))));
        return;
    }
    if (((modrm >> 3) & 7) == 3 && modrm != 0xD9) return;
    arith_register(modrm, true, true);
}

void ESC7() {
    const uint32_t modrm = escape_entry();
    // FNSTSW AX alone runs with an exception pending.
    if (modrm != 0xE0) check_pending();
    if (modrm < 0xC0) {
        const uint32_t off = decode(modrm);
        switch ((modrm >> 3) & 7) {
        case 0: push(int32_to_float80(int16_t(fpu_operand_read16(seg(), off)))); break;
        case 1: store_int(off, 16, FLOAT80_ROUND_ZERO, FOLD, true); break;
        case 2: store_int(off, 16, float80_rounding_mode, FOLD_C1, false); break;
        case 3: store_int(off, 16, float80_rounding_mode, FOLD, true); break;
        case 4: fbld(off); break;
        case 5: push(int64_to_float80(int64_t(fpu_operand_read64(seg(), off)))); break;
        case 6: fbstp(off); break;
        default: store_int(off, 64, float80_rounding_mode, FOLD, true); break;
        }
        return;
    }
    const uint32_t reg = (modrm >> 3) & 7, i = modrm & 7;
    switch (reg) {
    case 0:
        tag(i) = TAG_EMPTY;
        pop();
        break;
    case 1:
        clear_c1();
        exchange(i);
        break;
    case 2:
    case 3:
        copy_reg(i, 0);
        pop();
        break;
    case 4:
        if (modrm == 0xE0) {
            merge_status();
            // AX is replaced and the upper half of EAX kept.
            cpu_state.regs[REG_EAX] = (cpu_state.regs[REG_EAX] & 0xFFFF0000u) | cpu_state.fpu_status;
        }
        break;
    case 5:
    case 6:
        // The flags are set from ST(0) and ST(i) before the pop renumbers them; pop also clears
        // C1.
        compare_eflags(i);
        pop();
        break;
    default: break;
    }
}

// Without a coprocessor: no clocks, CR0 ignored; the probe forms answer
// FFFFh, everything else traps to #NM after its address is decoded.
uint32_t nofpu_entry() {
    return cpu_fetch_b();
}
[[noreturn]] void nofpu_trap(uint32_t modrm) {
    if (modrm < 0xC0) decode(modrm);
    exception(EXC_NM, 0);
}
void ESC_nofpu() {
    nofpu_trap(nofpu_entry());
}
void ESC1_nofpu() {
    const uint32_t modrm = nofpu_entry();
    const uint32_t reg = (modrm >> 3) & 7;
    if (modrm < 0xC0 && (reg == 5 || reg == 7)) {
        const uint32_t off = decode(modrm);
        // The word read for FLDCW is thrown away, but the access still happens and can fault.
        if (reg == 5)
            cpu_virtual_memory_read_w(seg(), off);
        else
            cpu_virtual_memory_write_w(seg(), off, 0xFFFF);
        return;
    }
    nofpu_trap(modrm);
}
void ESC3_nofpu() {
    const uint32_t modrm = nofpu_entry();
    // FNINIT is accepted and does nothing, so a detection sequence can go on to its status or
    // control word store.
    if (modrm != 0xE3) nofpu_trap(modrm);
}
void ESC5_nofpu() {
    const uint32_t modrm = nofpu_entry();
    if (modrm < 0xC0 && ((modrm >> 3) & 7) == 7) {
        // The address first: decoding picks the segment.
        const uint32_t off = decode(modrm);
        cpu_virtual_memory_write_w(seg(), off, 0xFFFF);
        return;
    }
    nofpu_trap(modrm);
}
void ESC7_nofpu() {
    const uint32_t modrm = nofpu_entry();
    // nofpu_trap does not return, so the line below runs for FNSTSW AX alone. FFFFh in AX, where a
    // real unit would show 0 after FNINIT, tells the program there is no coprocessor.
    if (modrm != 0xE0) nofpu_trap(modrm);
    cpu_state.regs[REG_EAX] |= 0xFFFF;
}

bool has_fpu() {
    return (cpuid_info.features & CPUID_EDX_FPU) != 0;
}

} // namespace

void fpu_initialize(uint32_t reset) {
    static constexpr OpcodeHandler kEscapes[8] = {ESC0, ESC1, ESC2, ESC3, ESC4, ESC5, ESC6, ESC7};
    static constexpr OpcodeHandler kNoFpu[8] = {ESC_nofpu, ESC1_nofpu, ESC_nofpu, ESC3_nofpu,
                                                ESC_nofpu, ESC5_nofpu, ESC_nofpu, ESC7_nofpu};
    // The handler set is chosen once, when the tables are filled. A later change of the CPUID
    // feature bit reaches the escapes only through another call, whereas FWAIT tests the bit each
    // time.
    const bool fpu = has_fpu();
    for (int row = 0; row < 2; row++) {
        for (int op = 0; op < 8; op++)
            opcode_table[row][0xD8 + op] = fpu ? kEscapes[op] : kNoFpu[op];
        // The 0F AE group (FXSAVE and friends) exists only beside an FPU.
        opcode_table_0f[row][0xAE] = fpu ? Grp15 : cpu_undefined_opcode;
    }
    float80_rounding_precision = 64;
    // Without a coprocessor the state is unreachable to the guest; it is
    // reset all the same so a saved machine never carries stale x87 bits.
    if (reset) fpu_reset();
}

void fpu_state_load_fixup() {
    CpuState &c = cpu_state;
    // The record comes from a file: keep every index in range.
    c.fpu_top &= 7;
    for (auto &t : c.fpu_tag)
        t &= 3;
    c.mmx_mode = c.mmx_mode ? 1 : 0;
    // Recomputed from the control word, so the two cannot disagree after a load and kRoundMap gets
    // an index of 0-3.
    c.fpu_round = (c.fpu_control >> 10) & 3;
    float80_rounding_precision = 64;
    uint8_t &format = cpuid_info.fpu_format;
    if (format == 1 || format == 2) {
        // Older states kept each register as an IEEE double.
        for (auto &r : c.fpu_reg)
            set_value(r, float64_to_float80(r.significand));
        // Marking the state as converted keeps a second call from reading the new significands as
        // doubles again.
        format = 0;
    } else if (format >= 3) {
        return;
    }
    // The soft-float flags and rounding mode are globals outside CpuState, so they are rebuilt
    // from the loaded status and control words.
    mirror_flags();
    float80_rounding_mode = kRoundMap[c.fpu_round];
}

void FWAIT() {
    if (!has_fpu()) return;
    // FWAIT needs MP and TS both set for #NM, while the escapes trap on TS alone or EM. EM does
    // not matter here.
    if ((cpu_state.cr0 & (CR0_MP | CR0_TS)) == (CR0_MP | CR0_TS)) exception(EXC_NM, 0);
    check_pending();
}

// The 48 address forms: 24 for 16-bit and 24 for 32-bit addressing, in the
// order mod 0 r/m 0-7, mod 1, mod 2.
#include "cpu/ea.h"

#include "cpu/access.h"
#include "cpu/exec.h"

// Computes the offset of a memory operand from its ModR/M byte. cpu_build_ea_tables has to run
// before the first cpu_ea call, because the entries are null until then. The form that cpu_ea
// picks reads any SIB byte and displacement from the instruction stream, so it must run once per
// operand and before an immediate is fetched. Besides returning the offset, a form settles the
// segment in cpu_state.ea_seg.
EaForm ea_table16[256];
EaForm ea_table32[256];

namespace {

const uint32_t *const r = cpu_state.regs;

// Returns 0 so that a form can set the segment inside its sum. With seg_override set, the prefix
// handler has already written ea_seg and the default must not replace it.
inline uint32_t seg(uint32_t default_seg) {
    if (!cpu_state.seg_override) cpu_state.ea_seg = default_seg;
    return 0;
}
// Sign-extended to 32 bits: BX=0010h with displacement FEh wraps to 000Eh.
inline uint32_t d8() {
    return cpu_fetch_sb();
}
inline uint32_t d16() {
    return cpu_fetch_w();
}
inline uint32_t d32() {
    return cpu_fetch_d();
}
inline uint32_t bx() {
    return r[REG_EBX] & 0xFFFF;
}
inline uint32_t bp() {
    return r[REG_EBP] & 0xFFFF;
}
inline uint32_t si() {
    return r[REG_ESI] & 0xFFFF;
}
inline uint32_t di() {
    return r[REG_EDI] & 0xFFFF;
}

// ---- 16-bit forms (the caller keeps the low 16 bits) ----
template <int Mod> uint32_t disp16() {
    return Mod == 0 ? 0 : Mod == 1 ? d8() : d16();
}

template <int Mod> uint32_t ea_bx_si() {
    return seg(SEG_DS) + bx() + si() + disp16<Mod>();
}
template <int Mod> uint32_t ea_bx_di() {
    return seg(SEG_DS) + bx() + di() + disp16<Mod>();
}
template <int Mod> uint32_t ea_bp_si() {
    return seg(SEG_SS) + bp() + si() + disp16<Mod>();
}
template <int Mod> uint32_t ea_bp_di() {
    return seg(SEG_SS) + bp() + di() + disp16<Mod>();
}
template <int Mod> uint32_t ea_si() {
    return seg(SEG_DS) + si() + disp16<Mod>();
}
template <int Mod> uint32_t ea_di() {
    return seg(SEG_DS) + di() + disp16<Mod>();
}
template <int Mod> uint32_t ea_bp() {
    if (Mod == 0) return seg(SEG_DS) + d16(); // [d16]
    return seg(SEG_SS) + bp() + disp16<Mod>();
}
template <int Mod> uint32_t ea_bx() {
    return seg(SEG_DS) + bx() + disp16<Mod>();
}

// ---- 32-bit forms ----
template <int Mod> uint32_t disp32() {
    return Mod == 0 ? 0 : Mod == 1 ? d8() : d32();
}

template <int Mod, int Reg> uint32_t ea32_reg() {
    return seg(SEG_DS) + r[Reg] + disp32<Mod>();
}
template <int Mod> uint32_t ea32_ebp() {
    if (Mod == 0) return seg(SEG_DS) + d32(); // [d32]
    return seg(SEG_SS) + r[REG_EBP] + disp32<Mod>();
}
template <int Mod> uint32_t ea32_sib() {
    const uint32_t s = cpu_fetch_b();
    const uint32_t index = (s >> 3) & 7;
    // Index 4 means no index, so ESP cannot be scaled. SIB 88h with mod 0 has base 0, index 1 and
    // shift 2, giving EAX + ECX*4.
    const uint32_t scaled = index == 4 ? 0 : r[index] << (s >> 6);
    const uint32_t base = s & 7;
    uint32_t offset;
    // Only mod 0 turns base 5 into a bare d32, and disp32<0> then adds nothing, so one
    // displacement is fetched. With mod 1 or 2 the same base is EBP in SS.
    if (Mod == 0 && base == 5) {
        seg(SEG_DS);
        offset = d32(); // no base register
    } else {
        seg((base == REG_ESP || base == REG_EBP) ? SEG_SS : SEG_DS);
        offset = r[base];
    }
    return offset + scaled + disp32<Mod>();
}

template <int Mod>
constexpr EaForm kForms16[8] = {ea_bx_si<Mod>, ea_bx_di<Mod>, ea_bp_si<Mod>, ea_bp_di<Mod>,
                                ea_si<Mod>,    ea_di<Mod>,    ea_bp<Mod>,    ea_bx<Mod>};
template <int Mod>
constexpr EaForm kForms32[8] = {ea32_reg<Mod, REG_EAX>, ea32_reg<Mod, REG_ECX>, ea32_reg<Mod, REG_EDX>,
                                ea32_reg<Mod, REG_EBX>, ea32_sib<Mod>,          ea32_ebp<Mod>,
                                ea32_reg<Mod, REG_ESI>, ea32_reg<Mod, REG_EDI>};

// The static list, in form-number order (mod x 8 + r/m).
constexpr const EaForm *kForms16ByMod[3] = {kForms16<0>, kForms16<1>, kForms16<2>};
constexpr const EaForm *kForms32ByMod[3] = {kForms32<0>, kForms32<1>, kForms32<2>};

} // namespace

uint32_t ea_nop() {
    cpu_panic("ea_nop");
}

void cpu_build_ea_tables() {
    for (uint32_t m = 0; m < 256; m++) {
        // Mod 3 would index past the end of the three-entry lists.
        if (m >= 0xC0) {
            ea_table16[m] = ea_nop;
            ea_table32[m] = ea_nop;
            continue;
        }
        // The reg bits (3-5) are ignored, so eight bytes share each form: 44h and 4Ch both give
        // mod 1, r/m 4, which is ea_si<1> and ea32_sib<1>.
        ea_table16[m] = kForms16ByMod[m >> 6][m & 7];
        ea_table32[m] = kForms32ByMod[m >> 6][m & 7];
    }
}

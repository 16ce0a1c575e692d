#pragma once
// Where the recorded 80286 and this core are meant to differ.
//
// The vectors hold whatever the chip left in flags the manuals call
// undefined. The core fixes its own value for each of them (the value later
// processors and the software written for them see), so those bits are left
// out of the comparison for the forms below, and only there. A rule names the
// forms it covers, the flag bits it leaves out and, for shifts and rotates,
// whether it applies only to a masked count of 2 or more; every other flag
// of every form is compared exactly. A test whose flags are left out is still
// compared on every register and byte, and the FLAGS image an interrupt
// pushes goes through the same mask.
//
// Tests whose whole outcome depends on a 286-only rule are not run (see
// vector_skip_reason).
#include <cstdint>
#include <string_view>
#include <vector>

namespace vector_masks {

inline constexpr uint16_t CF = 0x0001, PF = 0x0004, AF = 0x0010, ZF = 0x0040, SF = 0x0080, OF = 0x0800;
inline constexpr uint16_t IOPL = 0x3000, NT = 0x4000;

enum class When {
    Always,
    CountAbove1, // shift/rotate tests whose count, masked to 5 bits, is 2 or more
};

struct Rule {
    const char *forms; // form names separated by spaces
    uint16_t flags;    // bits not compared
    When when;
    const char *reason;
};

inline constexpr Rule kRules[] = {
    // DAA and DAS never write OF; the 286 leaves an undefined value in it.
    {"27 2F", OF, When::Always, "DAA/DAS keep OF"},
    // AAA and AAS change only AF and CF; the 286 also rewrites SF, ZF, PF and
    // OF with undefined values.
    {"37 3F", OF | SF | ZF | PF, When::Always, "AAA/AAS change only AF and CF"},
    // AAM and AAD clear AF and keep CF and OF; the 286 leaves undefined CF
    // and OF (AAM's AF already agrees with it, AAD's does not).
    {"D4", OF | CF, When::Always, "AAM keeps CF and OF"},
    {"D5", OF | AF | CF, When::Always, "AAD clears AF, keeps CF and OF"},
    // MUL and IMUL keep SF, ZF, AF and PF; the 286 recomputes them from its
    // internal state. CF and OF (the overflow report) are compared.
    {"69 6B F6.4 F6.5 F7.4 F7.5", SF | ZF | AF | PF, When::Always, "MUL/IMUL keep SF ZF AF PF"},
    // DIV and IDIV change no flag (an i486 model flips AF); the 286 leaves
    // undefined values in all six, also in the image a divide error pushes.
    {"F6.6 F6.7 F7.6 F7.7", OF | SF | ZF | AF | PF | CF, When::Always, "DIV/IDIV change no flag"},
    // SHL sets AF at every count; the 286 leaves the half carry of its
    // adder there (bit 4 of the result for a shift by one).
    {"C0.4 C0.6 C1.4 C1.6 D0.4 D0.6 D1.4 D1.6 D2.4 D2.6 D3.4 D3.6", AF, When::Always, "SHL sets AF"},
    // SHR and SAR of a word by a count clear AF (by one they set it, and so
    // does the 286; byte shifts set it, as the 286 does).
    {"C1.5 C1.7 D3.5 D3.7", AF, When::Always, "word SHR/SAR by count clear AF"},
    // Shifts by 2 or more leave OF unchanged; the 286 writes an undefined value.
    {"C0.4 C0.5 C0.6 C0.7 C1.4 C1.5 C1.6 C1.7 D2.4 D2.5 D2.6 D2.7 D3.4 D3.5 D3.6 D3.7", OF, When::CountAbove1,
     "shifts by 2+ keep OF"},
    // Word rotates by 2 or more clear OF; the 286 keeps applying its one-bit
    // rule. (Byte rotates follow the one-bit rule at every count, and match.)
    {"C1.0 C1.1 C1.2 C1.3 D3.0 D3.1 D3.2 D3.3", OF, When::CountAbove1, "word rotates by 2+ clear OF"},
    // POPF and IRET load IOPL and NT from the popped image in real mode, as
    // every processor from the 386 on does; the 286 keeps them 0 there.
    {"9D CF", IOPL | NT, When::Always, "POPF/IRET write IOPL and NT in real mode"},
};

inline bool names(const char *list, std::string_view form) {
    std::string_view rest = list;
    while (!rest.empty()) {
        const size_t space = rest.find(' ');
        if (rest.substr(0, space) == form) return true;
        if (space == std::string_view::npos) break;
        rest.remove_prefix(space + 1);
    }
    return false;
}

} // namespace vector_masks

// The count a shift or rotate form works with, masked to 5 bits: CL for D2
// and D3, the immediate for C0 and C1 (the last instruction byte, just before
// the HLT). -1 for any other form.
inline int vector_shift_count(std::string_view form, uint16_t cx, const std::vector<uint8_t> &bytes) {
    if (form.starts_with("D2.") || form.starts_with("D3.")) return cx & 0x1F;
    if ((form.starts_with("C0.") || form.starts_with("C1.")) && bytes.size() >= 2)
        return bytes[bytes.size() - 2] & 0x1F;
    return -1;
}

// The AND mask FLAGS are compared through for one test of `form`.
inline uint16_t vector_flag_mask(std::string_view form, int count) {
    uint16_t mask = 0xFFFF;
    for (const vector_masks::Rule &rule : vector_masks::kRules) {
        if (!vector_masks::names(rule.forms, form)) continue;
        if (rule.when == vector_masks::When::CountAbove1 && count < 2) continue;
        mask &= uint16_t(~rule.flags);
    }
    return mask;
}

// The ModR/M byte of a test's instruction (after its prefixes and the one
// opcode byte), or -1.
inline int vector_modrm(const std::vector<uint8_t> &bytes) {
    auto prefix = [](uint8_t b) { return (b & 0xE7) == 0x26 || b == 0xF0 || b == 0xF2 || b == 0xF3; };
    size_t i = 0;
    while (i < bytes.size() && prefix(bytes[i]))
        i++;
    return i + 1 < bytes.size() ? bytes[i + 1] : -1;
}

// Whether the instruction carries a LOCK prefix that a 386 or later refuses
// (#UD): LOCK is allowed there only before ADD ADC AND OR SBB SUB XOR, NOT,
// NEG, INC, DEC and XCHG with a memory destination. The 286 ignores it.
inline bool vector_lock_refused(std::string_view form, const std::vector<uint8_t> &bytes) {
    bool locked = false;
    for (uint8_t b : bytes) {
        if (b == 0xF0) locked = true;
        else if (!((b & 0xE7) == 0x26 || b == 0xF2 || b == 0xF3)) break;
    }
    if (!locked) return false;
    static constexpr std::string_view kLockable[] = {
        "00", "01", "08", "09", "10", "11", "18", "19", "20", "21", "28", "29", "30", "31",
        "80.0", "80.1", "80.2", "80.3", "80.4", "80.5", "80.6", "81.0", "81.1", "81.2", "81.3", "81.4", "81.5", "81.6",
        "82.0", "82.1", "82.2", "82.3", "82.4", "82.5", "82.6", "83.0", "83.1", "83.2", "83.3", "83.4", "83.5", "83.6",
        "86", "87", "F6.2", "F6.3", "F7.2", "F7.3", "FE.0", "FE.1", "FF.0", "FF.1"};
    for (std::string_view f : kLockable)
        if (f == form) return vector_modrm(bytes) >= 0xC0;
    return true;
}

// Why a test is not run, or null.
//
// Interrupt 13 in real mode on the 286 comes from two rules of that chip
// alone: a word operand at offset FFFFh (or a stack access running past it)
// is a segment overrun, and an instruction longer than 10 bytes is refused.
// The core's real mode does no limit checks (the word is read from base +
// FFFFh and base + 10000h) and has no 10-byte limit, so such a test cannot
// match by design.
//
// Interrupt 6 for encodings the core gives a meaning: MOV to and from
// segment registers 4 and 5 are FS and GS from the 386 on, and POP Ev and
// MOV Ev,imm (8F, C6, C7) do not examine their reg field.
inline const char *vector_skip_reason(std::string_view form, const std::vector<uint8_t> &bytes,
                                      bool has_exception, uint32_t vector, uint16_t dx) {
    if (has_exception && vector == 13) return "286 real-mode interrupt 13 (segment overrun, 10-byte limit)";
    // On a PC-98 a word read of ports 5Ch-5Fh is the ARTIC counter, wired in
    // the port dispatch itself; the 286 rig's bus answered FFFFh there. Every
    // instruction that reads a word there: IN AX,imm8, IN AX,DX and INSW.
    const bool artic = (form == "E5" && (vector_modrm(bytes) & 0xFC) == 0x5C) ||
                       ((form == "ED" || form == "6D") && (dx & 0xFFFC) == 0x5C);
    if (artic) return "word read of ports 5Ch-5Fh reaches the PC-98 ARTIC counter";
    if (vector_lock_refused(form, bytes) && !(has_exception && vector == 6))
        return "LOCK before an instruction a 386 does not lock (286 ignores it, 386 raises interrupt 6)";
    if (!has_exception || vector != 6) return nullptr;
    const int modrm = vector_modrm(bytes);
    const int reg = modrm < 0 ? -1 : (modrm >> 3) & 7;
    if ((form == "8C" || form == "8E") && (reg == 4 || reg == 5))
        return "286 interrupt 6 for MOV with FS or GS";
    if ((form == "8F" || form == "C6" || form == "C7") && reg > 0)
        return "286 interrupt 6 for POP Ev / MOV Ev,imm with reg field 1-7";
    return nullptr;
}

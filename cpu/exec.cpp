// The slice loop, the per-instruction fetch with its prefix loop, the REP
// driver, the escape and group dispatchers, the interrupt entry, the fatal
// error path and the small instructions that belong to no family.
#include "cpu/exec.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include <xmmintrin.h>

#include "cpu/access.h"
#include "cpu/cpuid.h"
#include "cpu/decoded.h"
#include "cpu/ea.h"
#include "cpu/exception.h"
#include "cpu/segments.h"
#include "fpu_simd/fpu.h"
#include "bus/memory.h"
#include "core/pccore.h"

OpcodeHandler opcode_table[2][256];
uint8_t opcode_info[256];
RepHandler opcode_rep_table[2][256];
OpcodeHandler opcode_table_0f[2][256];
OpcodeHandler opcode_table_660f[256];
OpcodeHandler opcode_table_f20f[256];
OpcodeHandler opcode_table_f30f[256];
OpcodeHandler opcode_table_0f38[256];
OpcodeHandler opcode_table_660f38[256];
OpcodeHandler opcode_table_f20f38[2][256];
OpcodeHandler opcode_table_0f3a[256];
OpcodeHandler opcode_table_660f3a[256];
OpcodeGroupTable opcode_group_table;
OpcodeHandler opcode_monitor;
OpcodeHandler opcode_mwait;

jmp_buf cpu_jmpbuf;

namespace {

// Transient execution state, outside the saved record.
bool jump_scope;         // cpu_jmpbuf is live
int pending_vector = -1; // interrupt queued by cpu_interrupt outside a slice
int pending_software;    // its kind
enum : uint8_t { SHADOW_NONE, SHADOW_OPEN, SHADOW_RUNNING };
uint8_t shadow; // interrupt shadow after STI / MOV SS / POP SS
char panic_text[2048];

constexpr uint32_t kMaxPrefixes = 7;
constexpr uint32_t kDr6SingleStep = 1u << 14; // BS
constexpr uint32_t kDefaultMxcsr = 0x1F80;    // nearest, every exception masked, no FTZ or DAZ

// ---- Instruction start ------------------------------------------------------------

inline uint32_t rep_count() {
    return cpu_state.addr32 ? cpu_state.regs[REG_ECX] : cpu_state.regs[REG_ECX] & 0xFFFF;
}

// Decrements the count register in its own width; returns the new count.
inline uint32_t rep_decrement() {
    if (cpu_state.addr32) return --cpu_state.regs[REG_ECX];
    return --cpu_reg16(REG_ECX);
}

// True when the ZF test of REPE/REPNE ends the repetition.
inline bool rep_zf_stops(uint32_t opcode) {
    if (!(opcode_info[opcode] & OPINFO_REP_ZF)) return false;
    const bool zf = cpu_state.eflags & FLAG_ZF;
    return cpu_state.rep_prefix == 0xF2 ? zf : !zf;
}

void rep_generic(uint32_t opcode) {
    const OpcodeHandler element = opcode_table[cpu_state.op32][opcode];
    for (;;) {
        element();
        if (rep_decrement() == 0 || rep_zf_stops(opcode)) return;
        if (cpu_state.remain_clock <= 0) {
            // Restart the whole instruction, prefixes and all, next slice.
            cpu_state.eip = cpu_state.prev_eip;
            return;
        }
    }
}

template <bool Fast> void rep_driver(uint32_t opcode) {
    cpu_state.remain_clock -= 5;
    const uint32_t count = rep_count();
    if (count == 0) return;
    if (Fast && count >= 2) {
        if (const RepHandler fast = opcode_rep_table[cpu_state.op32][opcode]) {
            uint32_t mode = REP_MODE_PLAIN;
            if (opcode_info[opcode] & OPINFO_REP_ZF)
                mode = cpu_state.rep_prefix == 0xF2 ? REP_MODE_REPNE : REP_MODE_REPE;
            fast(mode);
            return;
        }
    }
    rep_generic(opcode);
}

// LOCK is allowed only before the read-modify-write forms with a memory
// destination: ADD ADC AND OR SBB SUB XOR (00-31, Eb/Ev,G and 80-83 but
// /7), XCHG, NOT and NEG (F6/F7 /2 /3), INC and DEC (FE/FF /0 /1), BTS BTR
// BTC (0F AB B3 BB, 0F BA /5-/7), CMPXCHG (0F B0 B1), XADD (0F C0 C1) and
// CMPXCHG8B (0F C7 /1). The bytes after the opcode are looked at without
// moving EIP; the instruction then decodes them itself.
bool lock_allowed(uint32_t opcode) {
    uint32_t at = cpu_state.eip;
    auto peek = [&at] {
        const uint32_t b = cpu_code_fetch_b(at);
        at = (at + 1) & cpu_eip_mask();
        return b;
    };
    uint32_t modrm;
    if (opcode == 0x0F) {
        const uint32_t second = peek();
        modrm = peek();
        const uint32_t reg = (modrm >> 3) & 7;
        switch (second) {
        case 0xAB:
        case 0xB3:
        case 0xBB:
        case 0xB0:
        case 0xB1:
        case 0xC0:
        case 0xC1: break;
        case 0xBA:
            if (reg < 5) return false;
            break;
        case 0xC7:
            if (reg != 1) return false;
            break;
        default: return false;
        }
    } else if (opcode < 0x38 && (opcode & 7) < 2) {
        modrm = peek();
    } else {
        modrm = peek();
        const uint32_t reg = (modrm >> 3) & 7;
        switch (opcode) {
        case 0x80:
        case 0x81:
        case 0x82:
        case 0x83:
            if (reg == 7) return false;
            break;
        case 0x86:
        case 0x87: break;
        case 0xF6:
        case 0xF7:
            if (reg != 2 && reg != 3) return false;
            break;
        case 0xFE:
        case 0xFF:
            if (reg > 1) return false;
            break;
        default: return false;
        }
    }
    return modrm < 0xC0;
}

// Prefix bytes run through row 0. At most seven are accepted: an eighth
// runs and then raises #UD (EIP back at the first prefix). LOCK before an
// instruction that cannot be locked is #UD, as on every 386 and later.
// `seen` counts the prefixes already run before `opcode`.
template <bool Fast> [[gnu::noinline]] void exec_prefixed(uint32_t opcode, uint32_t seen = 0) {
    bool locked = false;
    for (;;) {
        locked |= opcode == 0xF0;
        opcode_table[0][opcode]();
        opcode = cpu_fetch_b();
        if (!(opcode_info[opcode] & OPINFO_PREFIX)) break;
        if (++seen == kMaxPrefixes) {
            opcode_table[0][opcode]();
            exception(EXC_UD, 0);
        }
    }
    if (locked && !lock_allowed(opcode)) exception(EXC_UD, 0);
    if (cpu_state.rep_prefix && (opcode_info[opcode] & OPINFO_REP))
        rep_driver<Fast>(opcode);
    else
        opcode_table[cpu_state.op32][opcode]();
}

template <bool Fast> inline void exec_one() {
    cpu_state.prev_eip = cpu_state.eip;
    // op32, addr32, rep_prefix, seg_override, ea_seg from their defaults.
    std::memcpy(&cpu_state.op32, &cpu_state.default_op32, 8);
    const uint32_t opcode = cpu_fetch_b();
    if (__builtin_expect(opcode_info[opcode] & OPINFO_PREFIX, 0)) {
        // A lone operand- or address-size prefix, the common case in 16-bit
        // code using 32-bit registers, goes straight to the other table.
        if (opcode == 0x66 || opcode == 0x67) {
            if (opcode == 0x66)
                cpu_state.op32 = !cpu_state.default_op32;
            else
                cpu_state.addr32 = !cpu_state.default_addr32;
            const uint32_t next = cpu_fetch_b();
            if (!(opcode_info[next] & OPINFO_PREFIX)) return opcode_table[cpu_state.op32][next]();
            return exec_prefixed<Fast>(next, 1);
        }
        return exec_prefixed<Fast>(opcode);
    }
    opcode_table[cpu_state.op32][opcode]();
}

// The instruction an open shadow protects runs now, before anything else can
// happen between the two.
template <bool Fast> inline void run_shadowed() {
    if (__builtin_expect(shadow == SHADOW_OPEN, 0)) {
        shadow = SHADOW_RUNNING;
        exec_one<Fast>();
        shadow = SHADOW_NONE;
    }
}

void dma_step() {
    if (cpu_hooks.dma_step) cpu_hooks.dma_step();
}
bool dma_active() {
    return cpu_hooks.dma_active && *cpu_hooks.dma_active;
}

// Single-stepping: the trap follows an instruction that started with TF armed
// and left it armed, so the instruction that sets TF (POPF, IRET) is not
// trapped itself, and an IRET back into a stepped program does not trap twice
// at the same address.
void run_trapped() {
    do {
        const uint8_t armed = cpu_state.trap;
        cpu_step();
        run_shadowed<false>();
        if (armed && cpu_state.trap) {
            cpu_state.dr[6] |= kDr6SingleStep;
            // The traced instruction has completed: a fault while the trap
            // is delivered restarts from the next one, as between
            // instructions.
            cpu_state.prev_eip = cpu_state.eip;
            interrupt(EXC_DB, INTR_EXCEPTION, 0, 0);
        }
        dma_step();
    } while (cpu_state.remain_clock > 0);
}

void run_dma() {
    do {
        cpu_step();
        run_shadowed<false>();
        dma_step();
    } while (cpu_state.remain_clock > 0);
}

void deliver(uint32_t vector, int software) {
    if (software && cpu_state.vm86 && ((cpu_state.eflags & FLAG_IOPL) >> 12) < 3) exception(EXC_GP, 0);
    interrupt(vector, software ? INTR_SOFTWARE : INTR_EXTERNAL, 0, 0);
}

// An interrupt taken between instructions: a fault raised while delivering it
// restarts from here, not from the previous instruction.
void deliver_between_instructions(uint32_t vector, int software) {
    cpu_state.prev_eip = cpu_state.eip;
    cpu_state.prev_esp = cpu_state.regs[REG_ESP];
    deliver(vector, software);
}

void deliver_pending() {
    if (pending_vector < 0) return;
    const uint32_t vector = uint32_t(pending_vector);
    pending_vector = -1;
    deliver_between_instructions(vector, pending_software);
}

// ---- Prefixes -----------------------------------------------------------------------

// 26 2E 36 3E 64 65: the memory operand's segment.
template <uint32_t Seg> void PREFIX_SEG() {
    cpu_state.seg_override = 1;
    cpu_state.ea_seg = Seg;
}
void PREFIX_OPSIZE() {
    cpu_state.op32 = !cpu_state.default_op32;
}
void PREFIX_ADDRSIZE() {
    cpu_state.addr32 = !cpu_state.default_addr32;
}
void PREFIX_REPNE() {
    cpu_state.rep_prefix = 0xF2;
}
void PREFIX_REPE() {
    cpu_state.rep_prefix = 0xF3;
}
void PREFIX_LOCK() {} // checked once the opcode is known (exec_prefixed)

// ---- Escapes ------------------------------------------------------------------------

inline bool opsize_prefixed() {
    return cpu_state.op32 != cpu_state.default_op32;
}

void cpu_escape_0f() {
    const uint32_t b = cpu_fetch_b();
    OpcodeHandler h;
    if (opsize_prefixed() && (h = opcode_table_660f[b])) return h();
    if (cpu_state.rep_prefix == 0xF2 && (h = opcode_table_f20f[b])) return h();
    if (cpu_state.rep_prefix == 0xF3 && (h = opcode_table_f30f[b])) return h();
    opcode_table_0f[cpu_state.op32][b]();
}

// The three-byte spaces exist only where CPUID announces SSSE3; the check
// comes before the third byte is fetched. A 66 map wins, then the F2 map
// (0F 38 only), then the plain map; an empty slot is #UD.
void escape_three_byte(const OpcodeHandler *map_66, const OpcodeHandler *map_f2, const OpcodeHandler *map) {
    if (!(cpuid_info.features_ecx & CPUID_ECX_SSSE3)) exception(EXC_UD, 0);
    const uint32_t b = cpu_fetch_b();
    OpcodeHandler h;
    if (opsize_prefixed() && (h = map_66[b])) return h();
    if (map_f2 && cpu_state.rep_prefix == 0xF2 && (h = map_f2[b])) return h();
    if ((h = map[b])) return h();
    exception(EXC_UD, 0);
}

void cpu_escape_0f38() {
    escape_three_byte(opcode_table_660f38, opcode_table_f20f38[cpu_state.op32], opcode_table_0f38);
}
void cpu_escape_0f3a() {
    escape_three_byte(opcode_table_660f3a, nullptr, opcode_table_0f3a);
}

// ---- Group dispatchers ------------------------------------------------------------------

enum class Imm { One, Count, Byte, SignedByte, Full };

// Operand-decoding groups (Grp1, Grp2): register or memory row by ModR/M,
// then the immediate or count, the clocks, and the member.
template <uint32_t Width, OperandGroup Group, Imm Kind> void group_operand() {
    const uint32_t m = cpu_fetch_b();
    const uint32_t col = (m >> 3) & 7;
    const OperandGroupRows &row = opcode_group_table.operand[Group];
    const bool reg = m >= 0xC0;
    const uint32_t offset = reg ? 0 : cpu_ea(m);
    uint32_t src = 0;
    switch (Kind) {
    case Imm::One: src = 1; break;
    case Imm::Count: src = cpu_state.regs[REG_ECX] & 0x1F; break;
    case Imm::Byte: src = cpu_fetch_b(); break;
    case Imm::SignedByte: src = cpu_fetch_sb() & (Width == 16 ? 0xFFFF : 0xFFFFFFFF); break;
    case Imm::Full: src = Width == 8 ? cpu_fetch_b() : Width == 16 ? cpu_fetch_w() : cpu_fetch_d(); break;
    }
    int32_t clocks;
    if (Group == GROUP2_BY_COUNT) {
        clocks = (reg ? 5 : 8) + int32_t(src & 0x1F);
    } else {
        clocks = reg ? 2 : 7;
    }
    cpu_state.remain_clock -= clocks;
    if (Width == 8) {
        if (reg) return row.reg8[col](cpu_reg8_rm[m], src);
        return row.mem8[col](offset, src);
    }
    if (Width == 16) {
        if (reg) return row.reg16[col](cpu_reg16_rm[m], src);
        return row.mem16[col](offset, src);
    }
    if (reg) return row.reg32[col](cpu_reg32_rm[m], src);
    row.mem32[col](offset, src);
}

template <ModrmGroup Group> void group_modrm() {
    const uint32_t m = cpu_fetch_b();
    opcode_group_table.modrm[Group][(m >> 3) & 7](m);
}
template <ModrmGroup Group16, ModrmGroup Group32> void group_modrm_sized() {
    const uint32_t m = cpu_fetch_b();
    opcode_group_table.modrm[cpu_state.op32 ? Group32 : Group16][(m >> 3) & 7](m);
}
void group7_dispatch() {
    const uint32_t m = cpu_fetch_b();
    if (m == 0xC8) return opcode_monitor();
    if (m == 0xC9) return opcode_mwait();
    opcode_group_table.modrm[GROUP7][(m >> 3) & 7](m);
}

// The #UD twins that fill the group rows.
void ud_reg8(uint8_t *, uint32_t) {
    exception(EXC_UD, 0);
}
void ud_reg16(Reg16 *, uint32_t) {
    exception(EXC_UD, 0);
}
void ud_reg32(uint32_t *, uint32_t) {
    exception(EXC_UD, 0);
}
void ud_mem(uint32_t, uint32_t) {
    exception(EXC_UD, 0);
}
void ud_modrm(uint32_t) {
    exception(EXC_UD, 0);
}

// ---- Small instructions ---------------------------------------------------------------

void LEA_GwM() {
    cpu_state.remain_clock -= 2;
    const uint32_t m = cpu_fetch_b();
    if (m >= 0xC0) exception(EXC_UD, 0);
    *cpu_reg16_reg[m] = uint16_t(cpu_ea(m));
}
void LEA_GdM() {
    cpu_state.remain_clock -= 2;
    const uint32_t m = cpu_fetch_b();
    if (m >= 0xC0) exception(EXC_UD, 0);
    *cpu_reg32_reg[m] = cpu_ea(m);
}

// NOP costs one clock: were it free, a code segment full of NOPs (EIP
// wrapping at FFFFh) would never use up its slice and would hold the host.
void NOP() {
    cpu_state.remain_clock -= 1;
    cpu_bios_trap();
}

void SALC() {
    cpu_state.remain_clock -= 2;
    cpu_reg8(0) = (cpu_state.eflags & FLAG_CF) ? 0xFF : 0x00;
}

void XLAT() {
    cpu_state.remain_clock -= 5;
    const uint32_t seg = cpu_state.seg_override ? cpu_state.ea_seg : SEG_DS;
    const uint32_t al = cpu_state.regs[REG_EAX] & 0xFF;
    const uint32_t offset =
        cpu_state.addr32 ? cpu_state.regs[REG_EBX] + al : (cpu_state.regs[REG_EBX] + al) & 0xFFFF;
    cpu_reg8(0) = cpu_virtual_memory_read_b(seg, offset);
}

void UD2() {
    exception(EXC_UD, 0);
}

// LOADALL286 never existed past the 80286; every model here answers #UD.
void LOADALL286() {
    exception(EXC_UD, 0);
}
// 0F 07 is the undocumented 80386 LOADALL, which is not emulated: a guest
// gets #UD, as on every later processor, and never stops the machine.
void LOADALL() {
    exception(EXC_UD, 0);
}

} // namespace

// ---- Table building ---------------------------------------------------------------------

void cpu_undefined_opcode() {
    exception(EXC_UD, 0);
}

void install_core() {
    static constexpr struct {
        uint8_t opcode;
        OpcodeHandler handler;
    } kPrefixes[] = {
        {0x26, PREFIX_SEG<SEG_ES>}, {0x2E, PREFIX_SEG<SEG_CS>}, {0x36, PREFIX_SEG<SEG_SS>},
        {0x3E, PREFIX_SEG<SEG_DS>}, {0x64, PREFIX_SEG<SEG_FS>}, {0x65, PREFIX_SEG<SEG_GS>},
        {0x66, PREFIX_OPSIZE},      {0x67, PREFIX_ADDRSIZE},    {0x9B, FWAIT},
        {0xF0, PREFIX_LOCK},        {0xF2, PREFIX_REPNE},       {0xF3, PREFIX_REPE},
    };
    for (const auto &p : kPrefixes) {
        opcode_info[p.opcode] |= OPINFO_PREFIX;
        opcode_table[0][p.opcode] = p.handler;
    }
    opcode_table[1][0xF0] = PREFIX_LOCK;
    for (uint32_t op : {0x6C, 0x6D, 0x6E, 0x6F, 0xA4, 0xA5, 0xA6, 0xA7, 0xAA, 0xAB, 0xAC, 0xAD, 0xAE, 0xAF})
        opcode_info[op] |= OPINFO_REP;
    for (uint32_t op : {0xA6, 0xA7, 0xAE, 0xAF})
        opcode_info[op] |= OPINFO_REP_ZF;

    for (int row = 0; row < 2; row++) {
        opcode_table[row][0x0F] = cpu_escape_0f;
        opcode_table[row][0x90] = NOP;
        opcode_table[row][0xD6] = SALC;
        opcode_table[row][0xD7] = XLAT;
        opcode_table[row][0xF6] = group_modrm<GROUP3_B>;
        opcode_table[row][0xF7] = group_modrm_sized<GROUP3_W, GROUP3_D>;
        opcode_table[row][0xFE] = group_modrm<GROUP4>;
        opcode_table[row][0xFF] = group_modrm_sized<GROUP5_W, GROUP5_D>;
        opcode_table[row][0x80] = group_operand<8, GROUP1, Imm::Byte>;
        opcode_table[row][0x82] = group_operand<8, GROUP1, Imm::Byte>;
        opcode_table[row][0xD0] = group_operand<8, GROUP2_BY_ONE, Imm::One>;
        opcode_table[row][0xD2] = group_operand<8, GROUP2_BY_COUNT, Imm::Count>;
        opcode_table[row][0xC0] = group_operand<8, GROUP2_BY_COUNT, Imm::Byte>;

        opcode_table_0f[row][0x00] = group_modrm<GROUP6>;
        opcode_table_0f[row][0x01] = group7_dispatch;
        opcode_table_0f[row][0xBA] = group_modrm_sized<GROUP8_W, GROUP8_D>;
        opcode_table_0f[row][0xC7] = group_modrm<GROUP9>;
        opcode_table_0f[row][0x38] = cpu_escape_0f38;
        opcode_table_0f[row][0x3A] = cpu_escape_0f3a;
        opcode_table_0f[row][0x05] = LOADALL286;
        opcode_table_0f[row][0x07] = LOADALL;
        opcode_table_0f[row][0x0B] = UD2;
        opcode_table_0f[row][0xB9] = UD2;
    }
    opcode_table[0][0x81] = group_operand<16, GROUP1, Imm::Full>;
    opcode_table[1][0x81] = group_operand<32, GROUP1, Imm::Full>;
    opcode_table[0][0x83] = group_operand<16, GROUP1, Imm::SignedByte>;
    opcode_table[1][0x83] = group_operand<32, GROUP1, Imm::SignedByte>;
    opcode_table[0][0xD1] = group_operand<16, GROUP2_BY_ONE, Imm::One>;
    opcode_table[1][0xD1] = group_operand<32, GROUP2_BY_ONE, Imm::One>;
    opcode_table[0][0xD3] = group_operand<16, GROUP2_BY_COUNT, Imm::Count>;
    opcode_table[1][0xD3] = group_operand<32, GROUP2_BY_COUNT, Imm::Count>;
    opcode_table[0][0xC1] = group_operand<16, GROUP2_BY_COUNT, Imm::Byte>;
    opcode_table[1][0xC1] = group_operand<32, GROUP2_BY_COUNT, Imm::Byte>;
    opcode_table[0][0x8D] = LEA_GwM;
    opcode_table[1][0x8D] = LEA_GdM;
}

void cpu_clear_opcode_tables() {
    for (int row = 0; row < 2; row++) {
        for (int op = 0; op < 256; op++) {
            opcode_table[row][op] = cpu_undefined_opcode;
            opcode_table_0f[row][op] = cpu_undefined_opcode;
            opcode_rep_table[row][op] = nullptr;
            opcode_table_f20f38[row][op] = nullptr;
        }
    }
    std::memset(opcode_info, 0, sizeof opcode_info);
    for (int op = 0; op < 256; op++) {
        opcode_table_660f[op] = nullptr;
        opcode_table_f20f[op] = nullptr;
        opcode_table_f30f[op] = nullptr;
        opcode_table_0f38[op] = nullptr;
        opcode_table_660f38[op] = nullptr;
        opcode_table_0f3a[op] = nullptr;
        opcode_table_660f3a[op] = nullptr;
    }
    for (auto &rows : opcode_group_table.operand) {
        for (int col = 0; col < 8; col++) {
            rows.reg8[col] = ud_reg8;
            rows.reg16[col] = ud_reg16;
            rows.reg32[col] = ud_reg32;
            rows.mem8[col] = rows.mem16[col] = rows.mem32[col] = ud_mem;
        }
    }
    for (auto &row : opcode_group_table.modrm)
        for (auto &handler : row)
            handler = ud_modrm;
    opcode_monitor = cpu_undefined_opcode;
    opcode_mwait = cpu_undefined_opcode;
}

// ---- Running ------------------------------------------------------------------------------

void cpu_step() {
    exec_one<false>();
}

namespace {

// After a far transfer the code window is gone, and the blocks need it:
// the fetch of the next instruction's first byte opens it again, as the
// interpreter's would (a fault comes from the same fetch, before any clock),
// when that byte is plain RAM without paging, where a fetch has no side
// effect of its own. With paging the window moves there only on a TLB hit.
// True when it was opened.
bool open_code_window() {
    const uint32_t eip = cpu_state.eip;
    if (uint64_t(eip - cpu_code_window.start) < cpu_code_window.size) return false;
    if (cpu_state.paging) return cpu_code_window_move(eip);
    const uint32_t linear = cpu_state.sreg_cache[SEG_CS].base + eip;
    if (!memory_host_page(linear & ~0xFFFu, 0)) return false;
    cpu_state.prev_eip = eip;
    std::memcpy(&cpu_state.op32, &cpu_state.default_op32, 8);
    cpu_code_fetch_b(eip);
    return true;
}

} // namespace

void cpu_run() {
    if (cpu_decode_cache) {
        do {
            if (!cpu_decoded_run() && !(open_code_window() && cpu_decoded_run())) exec_one<true>();
        } while (cpu_state.remain_clock > 0);
    } else {
        do {
            exec_one<true>();
        } while (cpu_state.remain_clock > 0);
    }
    run_shadowed<true>();
}

// The decoded records' ways back into the interpreter. prev_eip is already
// set; the prefix state comes from the record; EIP moves past the prefixes
// and the opcode (the record's disp), and the handler fetches the rest. A
// record that knows the whole length lets the block go on after it.
void cpu_decoded_generic(const DecodedInsn &d) {
    std::memcpy(&cpu_state.op32, d.state, 8);
    cpu_decoded_detail::stored = nullptr; // where it stores is not known
    cpu_state.eip = cpu_state.prev_eip + d.disp;
    opcode_table[cpu_state.op32][d.imm]();
}
void cpu_decoded_rep(const DecodedInsn &d) {
    std::memcpy(&cpu_state.op32, d.state, 8);
    cpu_state.eip = cpu_state.prev_eip + d.len;
    rep_driver<true>(d.imm);
}
// The straight-line records before it left EIP to the block loop, which set
// only prev_eip: the interpreter starts from there.
void cpu_decoded_interpret(const DecodedInsn &) {
    cpu_state.eip = cpu_state.prev_eip;
    exec_one<true>();
}

void cpu_open_shadow() {
    if (shadow != SHADOW_NONE) return;
    shadow = SHADOW_OPEN;
    cpu_end_slice();
}

namespace {

void execute_slice() {
    cpu_flat_pages_drop();
    const int jump = _setjmp(cpu_jmpbuf);
    jump_scope = true;
    if (jump == CPU_JUMP_PANIC) {
        jump_scope = false;
        return;
    }
    // A fault inside a shadowed instruction ends the shadow.
    shadow = SHADOW_NONE;
    // A fault that used up the slice ends it here: the loops below always run
    // one instruction first, so code that faults on every instruction (a
    // handler vector pointing at undefined opcodes) would never give the
    // slice back.
    if (jump != 0 && cpu_state.remain_clock <= 0) {
        jump_scope = false;
        return;
    }
    if (jump == 0) {
        deliver_pending();
        if (cpu_hooks.deliver_irq) cpu_hooks.deliver_irq();
    }
    if (cpu_state.trap) {
        run_trapped();
    } else if (dma_active()) {
        run_dma();
    } else {
        cpu_run();
    }
    jump_scope = false;
}

} // namespace

// The SIMD handlers use the host's float arithmetic and the x87
// transcendentals its libm, both of which follow the thread's MXCSR: a host
// that runs its frames with flush-to-zero, denormals-are-zero or another
// rounding mode must not change guest results, so the slice runs under the
// default MXCSR and the caller's value comes back afterwards.
void cpu_execute() {
    const uint32_t host_mxcsr = _mm_getcsr();
    _mm_setcsr(kDefaultMxcsr);
    execute_slice();
    _mm_setcsr(host_mxcsr);
}

void cpu_interrupt(uint32_t vector, int software) {
    vector &= 0xFF;
    if (jump_scope) {
        deliver_between_instructions(vector, software);
        return;
    }
    // A second event before the slice ran: the first one goes in now, inside
    // a jump scope of its own.
    if (pending_vector >= 0) cpu_run_guarded(deliver_pending);
    pending_vector = int(vector);
    pending_software = software;
}

void cpu_exec_reset() {
    pending_vector = -1;
    shadow = SHADOW_NONE;
}

int cpu_run_guarded(void (*fn)()) {
    cpu_flat_pages_drop();
    jmp_buf saved;
    const bool saved_scope = jump_scope;
    std::memcpy(saved, cpu_jmpbuf, sizeof saved);
    jump_scope = true;
    int result = _setjmp(cpu_jmpbuf);
    if (result == 0) fn();
    std::memcpy(cpu_jmpbuf, saved, sizeof saved);
    jump_scope = saved_scope;
    return result;
}

void cpu_panic(const char *format, ...) {
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(panic_text, sizeof panic_text, format, args);
    va_end(args);
    if (n < 0) n = 0;
    if (size_t(n) < sizeof panic_text)
        std::snprintf(panic_text + n, sizeof panic_text - size_t(n), "\n%s", cpu_register_dump());
    // The delivery chain that led here is over, whatever the reset does.
    cpu_state.exception_nesting = 0;
    if (cpu_hooks.machine_reset) cpu_hooks.machine_reset();
    frame_control.frame_running = 0;
    if (!jump_scope) {
        // Every caller that can fault runs inside cpu_execute or
        // cpu_run_guarded; getting here is an engine bug.
        std::fprintf(stderr, "cpu_panic outside a jump scope: %s\n", panic_text);
        std::abort();
    }
    _longjmp(cpu_jmpbuf, CPU_JUMP_PANIC);
}

const char *cpu_panic_text() {
    return panic_text;
}

void cpu_trace(const char *format, ...) {
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
}

void cpu_bios_trap() {
    if (cpu_state.protected_mode && !cpu_state.vm86) {
        if (cpu_hooks.bios_trap_pm) cpu_hooks.bios_trap_pm(cpu_state.eip);
        return;
    }
    const uint32_t address = (uint32_t(cpu_state.sreg[SEG_CS]) << 4) + cpu_state.prev_eip;
    if ((address & 0xFFFF8000u) != 0xF8000) return;
    if (cpu_hooks.bios_trap) cpu_hooks.bios_trap(address);
    // A BIOS service may change anything the code window rests on.
    cpu_code_window_drop();
    // The BIOS may have changed selectors in the saved registers.
    for (uint32_t seg : {SEG_ES, SEG_CS, SEG_SS, SEG_DS})
        load_segreg(seg, cpu_state.sreg[seg], 13);
}

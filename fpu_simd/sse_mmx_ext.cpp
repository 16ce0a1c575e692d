// The integer instructions SSE added on the MMX registers (averages, word
// insert and extract, minimum and maximum, byte mask, unsigned high multiply,
// sum of absolute differences, word shuffle), the two stores whose
// non-temporal hint means nothing here (MASKMOVQ, MOVNTQ), and the
// instructions without architectural effect: the prefetch hints of 0F 18,
// the hint NOPs 0F 19-1F and the fences and CLFLUSH of the 0F AE group.
//
// The first group has the SSE gate and the MMX-mode entry; a 64-bit memory
// source is read as two dwords. The hints have no gate and touch no memory:
// a memory form only decodes its address, so its SIB and displacement bytes
// are consumed and an unmapped address cannot fault.
#include "cpu/exec.h"
#include "fpu_simd/simd.h"
#include "fpu_simd/simd_int.h"

using namespace simd;

namespace {

// ---- Handler shapes ---------------------------------------------------------------------

// D := D op S, S an MMX register or a qword read as two dwords.
template <uint64_t (*Op)(uint64_t, uint64_t)> void binary() {
    const uint32_t modrm = enter<Gate::Sse, Regs::Mmx>();
    const uint64_t s = mmx_source64<Pattern::Sse>(modrm);
    uint64_t &d = mmx_reg(reg_field(modrm));
    d = Op(d, s);
}
template <typename T, T (*F)(T, T)> void lanes() {
    binary<lanewise64<T, F>>();
}

// The register forms that write a general register from the MMX register of
// the r/m field; their memory forms are #UD.
uint64_t register_only_source(uint32_t modrm) {
    if (!is_register(modrm)) invalid_form();
    return mmx_reg(rm_field(modrm));
}

void PEXTRW_GdNqIb() {
    const uint32_t modrm = enter<Gate::Sse, Regs::Mmx>();
    const uint64_t s = register_only_source(modrm);
    const uint32_t word = cpu_fetch_b() & 3;
    *cpu_reg32_reg[modrm] = uint16_t(s >> (16 * word));
}

void PINSRW_PqEwIb() {
    const uint32_t modrm = enter<Gate::Sse, Regs::Mmx>();
    const uint16_t value = is_register(modrm) ? uint16_t(*cpu_reg32_rm[modrm]) : load16(cpu_ea(modrm));
    const uint32_t shift = 16 * (cpu_fetch_b() & 3);
    uint64_t &d = mmx_reg(reg_field(modrm));
    d = (d & ~(0xFFFFull << shift)) | uint64_t(value) << shift;
}

void PMOVMSKB_GdNq() {
    const uint32_t modrm = enter<Gate::Sse, Regs::Mmx>();
    const uint64_t s = register_only_source(modrm);
    *cpu_reg32_reg[modrm] = byte_signs<8>(&s);
}

void PSHUFW_PqQqIb() {
    const uint32_t modrm = enter<Gate::Sse, Regs::Mmx>();
    const uint64_t s = mmx_source64<Pattern::Sse>(modrm);
    const uint32_t order = cpu_fetch_b();
    uint64_t r = 0;
    for (uint32_t i = 0; i < 4; i++)
        r |= (s >> (16 * (order >> (2 * i) & 3)) & 0xFFFF) << (16 * i);
    mmx_reg(reg_field(modrm)) = r;
}

// The byte-masked store goes to DS:EDI (DS whatever prefix the instruction
// carries), one byte write per set mask bit in ascending order. Under 16-bit
// addressing each offset wraps within the segment. EDI itself never moves.
void MASKMOVQ_PqNq() {
    const uint32_t modrm = enter<Gate::Sse, Regs::Mmx>();
    const uint64_t mask = mmx_source64<Pattern::Sse>(modrm);
    const uint64_t data = mmx_reg(reg_field(modrm));
    const uint32_t base = cpu_state.regs[REG_EDI];
    for (uint32_t i = 0; i < 8; i++) {
        if (!(mask >> (8 * i + 7) & 1)) continue;
        const uint32_t offset = cpu_state.addr32 ? base + i : (base + i) & 0xFFFF;
        cpu_virtual_memory_write_b(SEG_DS, offset, uint8_t(data >> (8 * i)));
    }
}

void MOVNTQ_MqPq() {
    const uint32_t modrm = enter<Gate::Sse, Regs::Mmx>();
    if (is_register(modrm)) invalid_form();
    sse_store64(cpu_ea(modrm), mmx_reg(reg_field(modrm)));
}

// 0F 18 (any reg field) and 0F 19-1F: no gate, no CR0 test, 2 clocks.
void PREFETCHh_Mb() {
    cpu_state.remain_clock -= kClocks;
    const uint32_t modrm = cpu_fetch_b();
    if (!is_register(modrm)) cpu_ea(modrm);
}

constexpr OpcodeHandler HINT_NOP_Ev = PREFETCHh_Mb;
constexpr OpcodeHandler PAVGB_PqQq = lanes<uint8_t, average<uint8_t>>;
constexpr OpcodeHandler PAVGW_PqQq = lanes<uint16_t, average<uint16_t>>;
constexpr OpcodeHandler PMAXSW_PqQq = lanes<int16_t, max_of<int16_t>>;
constexpr OpcodeHandler PMAXUB_PqQq = lanes<uint8_t, max_of<uint8_t>>;
constexpr OpcodeHandler PMINSW_PqQq = lanes<int16_t, min_of<int16_t>>;
constexpr OpcodeHandler PMINUB_PqQq = lanes<uint8_t, min_of<uint8_t>>;
constexpr OpcodeHandler PMULHUW_PqQq = lanes<uint16_t, mul_high_unsigned>;
constexpr OpcodeHandler PSADBW_PqQq = binary<on64<sum_abs_diff<8>>>;

} // namespace

// The fences order nothing in an emulator that performs every access at once.
void Grp15_nop4() {}
void LFENCE() {}
void MFENCE() {}
// SFENCE (register form) does nothing; CLFLUSH (memory form) decodes its
// address and flushes nothing: no cache is modelled.
void SFENCE_CLFLUSH(uint32_t modrm) {
    if (!is_register(modrm)) cpu_ea(modrm);
}

void install_sse_mmx_ext() {
    struct Slot {
        uint8_t opcode;
        OpcodeHandler handler;
    };
    static constexpr Slot kSlots[] = {
        {0x18, PREFETCHh_Mb},  {0x19, HINT_NOP_Ev},   {0x1A, HINT_NOP_Ev},   {0x1B, HINT_NOP_Ev},
        {0x1C, HINT_NOP_Ev},   {0x1D, HINT_NOP_Ev},   {0x1E, HINT_NOP_Ev},   {0x1F, HINT_NOP_Ev},
        {0x70, PSHUFW_PqQqIb}, {0xC4, PINSRW_PqEwIb}, {0xC5, PEXTRW_GdNqIb}, {0xD7, PMOVMSKB_GdNq},
        {0xDA, PMINUB_PqQq},   {0xDE, PMAXUB_PqQq},   {0xE0, PAVGB_PqQq},    {0xE3, PAVGW_PqQq},
        {0xE4, PMULHUW_PqQq},  {0xE7, MOVNTQ_MqPq},   {0xEA, PMINSW_PqQq},   {0xEE, PMAXSW_PqQq},
        {0xF6, PSADBW_PqQq},   {0xF7, MASKMOVQ_PqNq},
    };
    for (int row = 0; row < 2; row++)
        for (const Slot &s : kSlots)
            opcode_table_0f[row][s.opcode] = s.handler;
}

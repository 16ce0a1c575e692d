// CRC32 and POPCNT: two general-register instructions outside the SSE entry
// sequence (no CR0 test). CRC32 folds 1, 2 or 4 source bytes, low byte
// first, into the bit-reflected CRC-32C accumulator of the reg field (all 32
// bits of it, whatever the operand size), with no initial or final inversion:
// the guest does those. It has no gate of its own beyond the 0F 38 escape's.
// POPCNT counts the set bits of a word or dword.
#include "cpu/exec.h"
#include "fpu_simd/simd.h"

using namespace simd;

namespace {

constexpr int32_t kCrcClocksRegister = 21, kCrcClocksMemory = 24;
constexpr int32_t kPopcntClocksRegister = 23, kPopcntClocksBeforeRead = 24, kPopcntClocksAfterCount = 2;
constexpr uint32_t kCastagnoliReflected = 0x82F63B78u;

uint32_t crc32c(uint32_t crc, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; i++) {
        crc ^= (value >> (8 * i)) & 0xFF;
        for (int bit = 0; bit < 8; bit++)
            crc = crc & 1 ? (crc >> 1) ^ kCastagnoliReflected : crc >> 1;
    }
    return crc;
}

// The r/m source of 1, 2 or 4 bytes: a general register or one read.
template <int Bytes> uint32_t gpr_source(uint32_t modrm) {
    if (is_register(modrm)) {
        if constexpr (Bytes == 1) return *cpu_reg8_rm[modrm];
        if constexpr (Bytes == 2) return *cpu_reg16_rm[modrm];
        return *cpu_reg32_rm[modrm];
    }
    const uint32_t offset = cpu_ea(modrm);
    if constexpr (Bytes == 1) return cpu_virtual_memory_read_b(cpu_state.ea_seg, offset);
    if constexpr (Bytes == 2) return cpu_virtual_memory_read_w(cpu_state.ea_seg, offset);
    return cpu_virtual_memory_read_d(cpu_state.ea_seg, offset);
}

// The clocks are charged after the ModR/M fetch, before the source is read.
template <int Bytes> void crc32() {
    const uint32_t modrm = cpu_fetch_b();
    cpu_state.remain_clock -= is_register(modrm) ? kCrcClocksRegister : kCrcClocksMemory;
    const uint32_t value = gpr_source<Bytes>(modrm);
    uint32_t &crc = *cpu_reg32_reg[modrm];
    crc = crc32c(crc, value, Bytes);
}

// CF PF AF SF OF cleared, ZF for a zero source.
template <int Bytes> void popcnt() {
    if (!(cpuid_info.features_ecx & CPUID_ECX_POPCNT)) exception(EXC_UD, 0);
    const uint32_t modrm = cpu_fetch_b();
    const bool memory = !is_register(modrm);
    cpu_state.remain_clock -= memory ? kPopcntClocksBeforeRead : kPopcntClocksRegister;
    const uint32_t value = gpr_source<Bytes>(modrm);
    const uint32_t count = uint32_t(__builtin_popcount(value));
    if (memory) cpu_state.remain_clock -= kPopcntClocksAfterCount;
    if constexpr (Bytes == 2)
        *cpu_reg16_reg[modrm] = uint16_t(count);
    else
        *cpu_reg32_reg[modrm] = count;
    cpu_state.eflags =
        (cpu_state.eflags & ~(FLAG_CF | FLAG_PF | FLAG_AF | FLAG_ZF | FLAG_SF)) | (value == 0 ? FLAG_ZF : 0);
    cpu_state.ovflag = 0;
}

constexpr OpcodeHandler CRC32_GdEb = crc32<1>, CRC32_GdEb_os16 = crc32<1>, CRC32_GdEw = crc32<2>,
                        CRC32_GdEd = crc32<4>, POPCNT_GwEw = popcnt<2>, POPCNT_GdEd = popcnt<4>;

// F3 0F B8 is one slot for both operand sizes.
void POPCNT_GvEv() {
    if (cpu_state.op32)
        POPCNT_GdEd();
    else
        POPCNT_GwEw();
}

} // namespace

void install_crc_popcnt() {
    opcode_table_f20f38[0][0xF0] = CRC32_GdEb_os16;
    opcode_table_f20f38[1][0xF0] = CRC32_GdEb;
    opcode_table_f20f38[0][0xF1] = CRC32_GdEw;
    opcode_table_f20f38[1][0xF1] = CRC32_GdEd;
    opcode_table_f30f[0xB8] = POPCNT_GvEv;
}

#pragma once
// MMX and SSE instructions on the CPU test bus (insn_fixture.h): a Pentium III
// (MMX and SSE), real-mode code at 1000:0000, memory operands at DS:[BX] with
// BX = kOperand, and a recording row over C0000h-C7FFFh that logs the width
// and order of every data access made through it.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "cpu/cpu_state.h"
#include "cpu/cpuid.h"
#include "tests/cpu/insn_fixture.h"

namespace simdtest {

using Bytes = std::vector<uint8_t>;

inline constexpr uint16_t kOperand = 0x100; // BX: the memory operand's offset

// A ModR/M byte: register form (mod 3) or [BX] (mod 0, r/m 7).
inline uint8_t rr(uint32_t reg, uint32_t rm) {
    return uint8_t(0xC0 | reg << 3 | rm);
}
inline uint8_t mbx(uint32_t reg) {
    return uint8_t(reg << 3 | 7);
}
inline Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes &p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

inline void setup(testbus::Model model = testbus::Model::IntelP6) {
    insn::setup(model);
    cpu_state.regs[REG_EBX] = kOperand;
}

// The Pentium III with the later families' CPUID bits added: SSE2, SSE3,
// SSSE3, SSE4.1, SSE4.2, POPCNT and SSE4a.
inline void setup_later_families() {
    setup();
    cpuid_info.features |= CPUID_EDX_SSE2;
    cpuid_info.features_ecx |=
        CPUID_ECX_SSE3 | CPUID_ECX_SSSE3 | CPUID_ECX_SSE41 | CPUID_ECX_SSE42 | CPUID_ECX_POPCNT;
    cpuid_info.features_ext_ecx |= CPUID_EXT_ECX_SSE4A;
}

inline XmmRegister xmm_of(uint32_t d0, uint32_t d1, uint32_t d2, uint32_t d3) {
    XmmRegister x;
    x.d[0] = d0, x.d[1] = d1, x.d[2] = d2, x.d[3] = d3;
    return x;
}
inline XmmRegister xmm_q(uint64_t q0, uint64_t q1) {
    XmmRegister x;
    x.q[0] = q0, x.q[1] = q1;
    return x;
}
inline uint64_t dbits(double d) {
    uint64_t b;
    std::memcpy(&b, &d, 8);
    return b;
}
inline XmmRegister xmm_d(double a, double b) {
    return xmm_q(dbits(a), dbits(b));
}
inline XmmRegister xmm_floats(float a, float b, float c, float d) {
    XmmRegister x;
    std::memcpy(&x.d[0], &a, 4);
    std::memcpy(&x.d[1], &b, 4);
    std::memcpy(&x.d[2], &c, 4);
    std::memcpy(&x.d[3], &d, 4);
    return x;
}
inline bool same(const XmmRegister &a, const XmmRegister &b) {
    return std::memcmp(&a, &b, 16) == 0;
}
inline uint32_t fbits(float f) {
    uint32_t b;
    std::memcpy(&b, &f, 4);
    return b;
}
inline uint64_t &mm(uint32_t i) {
    return cpu_state.fpu_reg[i].significand;
}

// Guest data at DS:offset.
inline void put32(uint32_t offset, uint32_t v) {
    memory_write32(cpu_state.sreg_cache[SEG_DS].base + offset, v);
}
inline uint32_t get32(uint32_t offset) {
    return memory_read32(cpu_state.sreg_cache[SEG_DS].base + offset);
}
inline void put_xmm(uint32_t offset, const XmmRegister &x) {
    for (int i = 0; i < 4; i++)
        put32(offset + 4 * i, x.d[i]);
}

// One instruction from CS:0; see insn::exec.
inline insn::Outcome exec(const Bytes &code) {
    return insn::exec(code);
}

// One instruction from CS:0 after insn::enter_protected: the vector of the
// first fault it raised, or -1. (With no descriptor tables the delivery ends
// in a panic; the fault that opened it is what counts.)
inline int64_t exec_protected(const Bytes &code) {
    testbus::poke(insn::kCode, code);
    cpu_state.eip = 0;
    cpu_state.remain_clock = 1000;
    cpu_first_fault = {0xFFFFFFFF, 0};
    testbus::step();
    return cpu_first_fault.vector == 0xFFFFFFFF ? -1 : int64_t(cpu_first_fault.vector);
}

// What delivering a real-mode fault costs by itself: the clocks of 0F 04,
// an empty slot whose #UD charges nothing of its own.
inline int32_t delivery_clocks() {
    setup();
    return exec({0x0F, 0x04}).clocks;
}

// ---- Case tables shared by the SSE families ------------------------------------------------------

// The instruction at CS:0 runs without a fault in 2 clocks and moves EIP
// past itself.
inline void expect_plain_run(const Bytes &code) {
    const insn::Outcome out = exec(code);
    EXPECT_FALSE(out.faulted);
    EXPECT_EQ(out.clocks, 2);
    EXPECT_EQ(cpu_state.eip, code.size());
}

// D = XMM0, S = XMM1: the instruction runs without a fault in 2 clocks,
// moves EIP past itself and leaves `want` in XMM0, every lane compared.
struct XmmCase {
    const char *name;
    Bytes code;
    XmmRegister d, s, want;
};

template <typename Cases, typename Model> void run_xmm_cases(const Cases &cases, Model model) {
    for (const XmmCase &c : cases) {
        SCOPED_TRACE(c.name);
        model();
        cpu_state.xmm[0] = c.d;
        cpu_state.xmm[1] = c.s;
        expect_plain_run(c.code);
        for (int i = 0; i < 4; i++)
            EXPECT_EQ(cpu_state.xmm[0].d[i], c.want.d[i])
                << "lane " << i << std::hex << ": " << cpu_state.xmm[0].d[i];
    }
}

// CR0.EM gives #UD, TS set or not, before TS gives #NM; the fault costs no
// clock of the instruction's own, XMM0 keeps `d` and an MMX form does not
// enter MMX mode.
template <typename Model>
void expect_cr0_gate(std::initializer_list<Bytes> forms, const XmmRegister &d, Model model) {
    const struct {
        const char *name;
        uint32_t cr0_bits;
        uint32_t vector;
    } cases[] = {{"EM and TS", CR0_EM | CR0_TS, EXC_UD}, {"EM", CR0_EM, EXC_UD}, {"TS", CR0_TS, EXC_NM}};
    const int32_t delivery = delivery_clocks();
    for (const auto &c : cases) {
        for (const Bytes &code : forms) {
            SCOPED_TRACE(testing::Message() << c.name << " " << std::hex << int(code[code.size() - 2]));
            model();
            cpu_state.cr0 |= c.cr0_bits;
            cpu_state.xmm[0] = d;
            const insn::Outcome out = exec(code);
            EXPECT_TRUE(insn::delivered(c.vector));
            EXPECT_EQ(out.clocks, delivery);
            EXPECT_TRUE(same(cpu_state.xmm[0], d));
            EXPECT_EQ(cpu_state.mmx_mode, 0);
        }
    }
}

// COMIS/UCOMIS of XMM0 with XMM1 sets ZF, PF and CF to `want` (they start
// opposite to it) and leaves OF, SF and AF.
inline void expect_comis_flags(const Bytes &code, uint32_t want) {
    cpu_state.eflags =
        (cpu_state.eflags & ~0xFFu) | FLAG_SF | FLAG_AF | ((FLAG_ZF | FLAG_PF | FLAG_CF) & ~want);
    cpu_state.ovflag = 1;
    exec(code);
    EXPECT_EQ(cpu_state.eflags & 0xFF, want | FLAG_SF | FLAG_AF);
    EXPECT_EQ(cpu_state.ovflag, 1u);
}

// A 16-byte operand at DS:[BX] whose last dword lies past DS's limit: #GP,
// and XMM0 keeps what it had.
template <typename Model>
void expect_limit_fault_keeps_xmm0(std::initializer_list<Bytes> forms, Model model) {
    int form = 0;
    for (const Bytes &code : forms) {
        SCOPED_TRACE(testing::Message() << "form " << form++);
        model();
        put_xmm(kOperand, xmm_of(1, 2, 3, 4));
        insn::enter_protected(0);
        cpu_state.sreg_cache[SEG_DS] = insn::data_segment(insn::kData, kOperand + 14);
        cpu_state.xmm[0] = xmm_of(9, 9, 9, 9);
        EXPECT_EQ(exec_protected(code), EXC_GP);
        EXPECT_TRUE(same(cpu_state.xmm[0], xmm_of(9, 9, 9, 9)));
    }
}

// ---- The recording row --------------------------------------------------------------

struct Access {
    char kind; // 'r' or 'w'
    int width; // bytes
    uint32_t address;
    bool operator==(const Access &) const = default;
};
inline std::vector<Access> accesses;

inline constexpr uint32_t kRecordSlot = 24; // C0000h-C7FFFh
inline constexpr uint16_t kRecordSeg = 0xC000;

namespace detail {
inline const MemoryHandlerSet &ram() {
    return memory_plain_ram_handlers;
}
inline uint8_t r8(uint32_t a) {
    accesses.push_back({'r', 1, a});
    return ram().read8(a);
}
inline uint16_t r16(uint32_t a) {
    accesses.push_back({'r', 2, a});
    return ram().read16(a);
}
inline uint32_t r32(uint32_t a) {
    accesses.push_back({'r', 4, a});
    return ram().read32(a);
}
inline void w8(uint32_t a, uint8_t v) {
    accesses.push_back({'w', 1, a});
    ram().write8(a, v);
}
inline void w16(uint32_t a, uint16_t v) {
    accesses.push_back({'w', 2, a});
    ram().write16(a, v);
}
inline void w32(uint32_t a, uint32_t v) {
    accesses.push_back({'w', 4, a});
    ram().write32(a, v);
}
} // namespace detail

// DS moves onto the recording row; the log starts empty.
inline void record_ds() {
    memory_set_slot(kRecordSlot,
                    {detail::r8, detail::w8, detail::r16, detail::w16, detail::r32, detail::w32});
    testbus::set_segment(SEG_DS, kRecordSeg);
    accesses.clear();
}

// The operand at DS:[BX] on the recording row, and a read or write of
// `bytes` of it as the row sees it: dwords in address order.
inline constexpr uint32_t kRecordedOperand = uint32_t(kRecordSeg) * 16 + kOperand;
inline std::vector<Access> dwords(char kind, uint32_t bytes) {
    std::vector<Access> out;
    for (uint32_t at = 0; at < bytes; at += 4)
        out.push_back({kind, 4, kRecordedOperand + at});
    return out;
}

// Each instruction runs on the recording row without a fault and makes
// exactly the accesses given, in that order.
struct AccessCase {
    const char *name;
    Bytes code;
    std::vector<Access> want;
};
template <typename Model> void expect_accesses(std::initializer_list<AccessCase> cases, Model model) {
    for (const AccessCase &c : cases) {
        SCOPED_TRACE(c.name);
        model();
        record_ds();
        EXPECT_FALSE(exec(c.code).faulted);
        EXPECT_EQ(accesses, c.want);
    }
}

} // namespace simdtest

// Model-specific registers, the time-stamp counter in both "const_tsc"
// modes, RDPMC, and the SYSENTER/SYSEXIT round trip with its faults.
#include <gtest/gtest.h>

#include <vector>

#include "cpu/msr.h"
#include "core/machine_config.h"
#include "tests/cpu/insn_fixture.h"
#include "tests/cpu/segment_tables.h"

namespace {

constexpr uint32_t kCode = 0x500;

int run(const std::vector<uint8_t> &code) {
    testbus::poke(kCode, code);
    cpu_state.eip = kCode;
    return testbus::step();
}
bool pm_faulted(uint32_t vector) {
    return cpu_first_fault.vector == vector && cpu_first_fault.error_code == 0 &&
           cpu_state.eip == pm::handler(vector);
}
uint64_t edx_eax() {
    return uint64_t(cpu_state.regs[REG_EDX]) << 32 | cpu_state.regs[REG_EAX];
}

const std::vector<uint8_t> kRdmsr = {0x0F, 0x32}, kWrmsr = {0x0F, 0x30}, kRdtsc = {0x0F, 0x31},
                           kRdpmc = {0x0F, 0x33}, kSysenter = {0x0F, 0x34}, kSysexit = {0x0F, 0x35};

uint64_t rdmsr(uint32_t msr) {
    cpu_state.regs[REG_ECX] = msr;
    EXPECT_EQ(run(kRdmsr), 0);
    return edx_eax();
}
void wrmsr(uint32_t msr, uint64_t value) {
    cpu_state.regs[REG_ECX] = msr;
    cpu_state.regs[REG_EDX] = uint32_t(value >> 32);
    cpu_state.regs[REG_EAX] = uint32_t(value);
    EXPECT_EQ(run(kWrmsr), 0);
}

// Keeps the option the tests change from leaking into other tests.
struct TscMode {
    explicit TscMode(bool constant) : saved(machine_config.const_tsc) {
        machine_config.const_tsc = constant;
        cpu_tsc_state = {};
    }
    ~TscMode() { machine_config.const_tsc = saved; }
    uint8_t saved;
};

TEST(Msr, ReadAndWriteTable) {
    pm::setup();
    const struct {
        uint32_t msr;
        uint64_t write, read;
    } rows[] = {
        {0x174, 0x0000000000000008, 0x0000000000000008}, // SYSENTER_CS
        {0x175, 0x123456789ABCDEF0, 0x123456789ABCDEF0}, // SYSENTER_ESP keeps all 64 bits
        {0x176, 0x00000000C0001000, 0x00000000C0001000}, // SYSENTER_EIP
        {0x02C, 0x1111111111111111, 0x00000000FEE00800}, // APIC base: fixed
        {0x01B, 0x2222222222222222, 0},                  // unknown: ignored, reads 0
        {0x177, 0x3333333333333333, 0},                  // next to the stored ones
    };
    for (const auto &r : rows)
        wrmsr(r.msr, r.write);
    for (const auto &r : rows)
        EXPECT_EQ(rdmsr(r.msr), r.read) << std::hex << r.msr;
    for (uint32_t slot = 3; slot < MSR_SLOTS; slot++)
        EXPECT_EQ(cpu_msr.slots[slot], 0u);
    EXPECT_EQ(cpu_first_fault.vector, 0xFFFFFFFFu); // no MSR number faults

    // Ring 0 only, and virtual-8086 mode is not ring 0.
    pm::enter_ring(3);
    EXPECT_EQ(run(kRdmsr), CPU_JUMP_EXCEPTION);
    EXPECT_TRUE(pm_faulted(EXC_GP));
    pm::setup();
    pm::enter_ring(3);
    EXPECT_EQ(run(kWrmsr), CPU_JUMP_EXCEPTION);
    EXPECT_TRUE(pm_faulted(EXC_GP));
}

TEST(Msr, RdpmcNeedsRing0OrPce) {
    pm::setup();
    pm::enter_ring(3);
    cpu_state.regs[REG_EAX] = cpu_state.regs[REG_EDX] = 0xFFFFFFFF;
    cpu_state.cr4 = CR4_PCE;
    ASSERT_EQ(run(kRdpmc), 0);
    EXPECT_EQ(edx_eax(), 0u);
    cpu_state.cr4 = 0;
    EXPECT_EQ(run(kRdpmc), CPU_JUMP_EXCEPTION);
    EXPECT_TRUE(pm_faulted(EXC_GP));
}

// The counter at the current instruction: tsc_clock holds the whole running
// slice, remain_clock what is not yet spent, both in their own units.
TEST(Tsc, ConstantRateCountsClocksAtTheMaximumMultiplier) {
    TscMode mode(true);
    pm::setup();
    pccore.multiplier = 2;
    pccore.max_multiplier = 4;
    const struct {
        int32_t remain;
        uint64_t expected;
    } rows[] = {
        {300, 100000 - 600},                            // 300 clocks at x2 still to run: 600 counter ticks
        {250, 100000 - 500}, {0, 100000}, {-1, 100000}, // HLT's "slice over" counts as nothing pending
        {-10, 100000 + 20},                             // an overrun is ahead of the slice, not 2^32 behind
    };
    for (const auto &r : rows) {
        cpu_state.tsc_clock = 100000;
        cpu_state.remain_clock = r.remain;
        ASSERT_EQ(run(kRdtsc), 0);
        EXPECT_EQ(edx_eax(), r.expected) << r.remain;
    }
    // The upper half comes through EDX.
    cpu_state.tsc_clock = 0x123456789ULL;
    cpu_state.remain_clock = 0;
    ASSERT_EQ(run(kRdtsc), 0);
    EXPECT_EQ(cpu_state.regs[REG_EDX], 1u);
    EXPECT_EQ(cpu_state.regs[REG_EAX], 0x23456789u);
    // RDMSR 10h is the same counter; WRMSR 10h does nothing.
    wrmsr(0x10, 0);
    EXPECT_EQ(rdmsr(0x10), 0x123456789ULL);
    EXPECT_EQ(cpu_tsc_state.read_count, 7u);
}

TEST(Tsc, FollowingTheMultiplierNeverJumps) {
    TscMode mode(false);
    pm::setup();
    pccore.multiplier = 4;
    pccore.max_multiplier = 4;
    cpu_state.tsc_clock = 5000;
    cpu_state.remain_clock = 1000;
    ASSERT_EQ(run(kRdtsc), 0);
    const uint64_t first = edx_eax();
    cpu_state.remain_clock -= 100; // at the maximum multiplier: as with const_tsc
    ASSERT_EQ(run(kRdtsc), 0);
    EXPECT_EQ(edx_eax() - first, 100u);
    // At half the maximum multiplier the counter advances at half the rate.
    pccore.multiplier = 2;
    const uint64_t before = cpu_tsc_read();
    cpu_state.tsc_clock += 400;
    EXPECT_EQ(cpu_tsc_read() - before, 200u);

    // A CPU reset and a state load put tsc_clock elsewhere; the counter
    // carries on from the last value it gave.
    pccore.multiplier = 4;
    const uint64_t last = cpu_tsc_read();
    cpu_reset_keep_clocks();
    cpu_state.remain_clock = 0;
    EXPECT_EQ(cpu_tsc_read(), last);
    cpu_state.tsc_clock += 10;
    EXPECT_EQ(cpu_tsc_read(), last + 10);
    cpu_state.tsc_clock = 0xFFFF000000000000ULL; // a loaded state
    cpu_tsc_rebase();
    EXPECT_EQ(cpu_tsc_read(), last + 10);
}

TEST(Tsc, ReadableEverywhereAndCountedUpToALimit) {
    TscMode mode(true);
    pm::setup();
    pm::enter_ring(3);
    cpu_state.cr4 = 1u << 2; // TSD is not consulted
    cpu_tsc_state.read_count = 0x7FFFFFFE;
    EXPECT_EQ(run(kRdtsc), 0);
    EXPECT_EQ(run(kRdtsc), 0);
    EXPECT_EQ(cpu_tsc_state.read_count, 0x7FFFFFFFu);
}

void enable_sep() {
    cpuid_info.features |= CPUID_EDX_SEP;
    cpu_msr.slots[MSR_SLOT_SYSENTER_CS] = pm::kCode0;
    cpu_msr.slots[MSR_SLOT_SYSENTER_ESP] = pm::kRing0Stack;
    cpu_msr.slots[MSR_SLOT_SYSENTER_EIP] = 0x600;
}
void expect_flat(uint32_t seg, uint16_t selector, uint8_t dpl) {
    const SegmentDescriptor &c = cpu_state.sreg_cache[seg];
    EXPECT_EQ(cpu_state.sreg[seg], selector) << seg;
    EXPECT_EQ(c.base, 0u) << seg;
    EXPECT_EQ(c.limit, 0xFFFFFFFFu) << seg;
    EXPECT_EQ(c.big, 1) << seg;
    EXPECT_EQ(c.dpl, dpl) << seg;
    EXPECT_EQ(c.code, seg == SEG_CS) << seg;
}

TEST(FastSystemCall, RoundTrip) {
    pm::setup();
    enable_sep();
    pm::enter_ring(3);
    cpu_set_eflags(cpu_get_eflags() | FLAG_IF, FLAG_IF);
    ASSERT_EQ(run(kSysenter), 0);
    expect_flat(SEG_CS, pm::kCode0, 0);
    expect_flat(SEG_SS, pm::kData0, 0);
    EXPECT_EQ(cpu_cpl(), 0);
    EXPECT_EQ(cpu_state.user_mode, 0);
    EXPECT_EQ(cpu_state.eip, 0x600u);
    EXPECT_EQ(cpu_state.regs[REG_ESP], pm::kRing0Stack);
    EXPECT_FALSE(cpu_state.eflags & FLAG_IF);

    // SYSEXIT from 0x600 back to the caller's EIP in EDX, stack in ECX.
    testbus::poke(0x600, kSysexit);
    cpu_state.regs[REG_ECX] = pm::kRing3Stack;
    cpu_state.regs[REG_EDX] = kCode + 2;
    ASSERT_EQ(testbus::step(), 0);
    expect_flat(SEG_CS, pm::kCode3, 3);
    expect_flat(SEG_SS, pm::kData3, 3);
    EXPECT_EQ(cpu_cpl(), 3);
    EXPECT_EQ(cpu_state.user_mode, 8);
    EXPECT_EQ(cpu_state.eip, kCode + 2);
    EXPECT_EQ(cpu_state.regs[REG_ESP], pm::kRing3Stack);
    // The new ring-3 stack works.
    testbus::poke(kCode + 2, {0x50}); // PUSH EAX
    cpu_state.regs[REG_EAX] = 0xCAFEF00D;
    ASSERT_EQ(testbus::step(), 0);
    EXPECT_EQ(memory_read32(pm::kRing3Stack - 4), 0xCAFEF00Du);
}

TEST(FastSystemCall, LeavesVirtual8086Mode) {
    pm::setup();
    enable_sep();
    cpu_state.sreg[SEG_CS] = 0; // the V86 code segment at linear 0
    cpu_set_eflags(cpu_get_eflags() | FLAG_VM, FLAG_VM);
    ASSERT_EQ(cpu_state.vm86, 1);
    ASSERT_EQ(run(kSysenter), 0);
    EXPECT_EQ(cpu_state.vm86, 0);
    EXPECT_FALSE(cpu_get_eflags() & FLAG_VM);
    expect_flat(SEG_CS, pm::kCode0, 0);
    EXPECT_EQ(cpu_state.eip, 0x600u);
}

TEST(FastSystemCall, Faults) {
    struct Row {
        const char *what;
        void (*prepare)();
        const std::vector<uint8_t> *code;
        uint32_t vector;
    } rows[] = {
        {"no SEP", [] { cpuid_info.features &= ~CPUID_EDX_SEP; }, &kSysenter, EXC_UD},
        {"no SEP, SYSEXIT", [] { cpuid_info.features &= ~CPUID_EDX_SEP; }, &kSysexit, EXC_UD},
        {"null SYSENTER_CS", [] { cpu_msr.slots[MSR_SLOT_SYSENTER_CS] = 0; }, &kSysenter, EXC_GP},
        {"SYSENTER_CS with only RPL bits", [] { cpu_msr.slots[MSR_SLOT_SYSENTER_CS] = 3; }, &kSysexit,
         EXC_GP},
        {"SYSEXIT at ring 3", [] { pm::enter_ring(3); }, &kSysexit, EXC_GP},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        pm::setup();
        enable_sep();
        r.prepare();
        EXPECT_EQ(run(*r.code), CPU_JUMP_EXCEPTION);
        EXPECT_TRUE(pm_faulted(r.vector));
    }
    // Real mode: #GP(0) through the vector table.
    insn::setup();
    enable_sep();
    EXPECT_EQ(insn::step(kSysenter), CPU_JUMP_EXCEPTION);
    EXPECT_TRUE(insn::delivered(EXC_GP));
}

} // namespace

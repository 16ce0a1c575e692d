// Far JMP, CALL, RET and IRET in protected mode on the tables of
// segment_tables.h: the call gate with parameter copy and its exact frame,
// the return to an outer ring and its segment invalidation, the IRETD round
// trip through virtual-8086 mode, and a table of the faults with their error
// codes.
#include <gtest/gtest.h>

#include <vector>

#include "cpu/far_transfer.h"
#include "cpu/task.h"
#include "tests/cpu/segment_tables.h"

namespace {

constexpr uint32_t kCode = 0x500;

// More GDT entries, past the ones every protected-mode test shares.
enum : uint16_t {
    kGate32 = 0x78,      // 32-bit call gate, 2 parameters, DPL 3 -> kCode0:1000h
    kGate16 = 0x80,      // 16-bit call gate, 1 parameter, DPL 3 -> kCode16:2000h
    kCode16 = 0x88,      // 16-bit code, DPL 0
    kGateRing0 = 0x90,   // 32-bit call gate, DPL 0 -> kCode0:1000h
    kGateAbsent = 0x98,  // 32-bit call gate, DPL 3, not present
    kGateRpl3 = 0xA0,    // 32-bit call gate, DPL 0 -> (kCode0 | 3):1000h
    kCodeAbsent = 0xA8,  // 32-bit code, DPL 0, not present
    kCodeRing3Ro = 0xB0, // 32-bit code, DPL 3, exec-only
    kTssFree = 0xB8,     // available 32-bit TSS (a task to switch to)
    kTaskGate = 0xC0,    // task gate DPL 3 -> kTssFree
    kTaskGateBad = 0xC8, // task gate -> kData0
    kCode1 = 0xD0,       // 32-bit code, DPL 1
    kGateTo1 = 0xD8,     // 32-bit call gate, DPL 3 -> kCode1:1000h (its stack: TSS SS1:ESP1)
    kStackTiny1 = 0xE0,  // writable data, DPL 1, limit 7
    kAbsent1 = 0xE8,     // writable data, DPL 1, not present
    kStackTiny3 = 0xF0,  // writable data, DPL 3, limit 7
    kData1 = 0xF8,       // flat writable data, DPL 1
    kGdtLimit = 0xFF,
    kGateConforming = 0x120, // 32-bit call gate, 3 parameters, DPL 3 -> kConforming:3000h (set by its test)
};
constexpr uint32_t kTssFreeBase = 0x10000;
// Ring-1 stack slots of the current TSS.
constexpr uint32_t kTssEsp1 = pm::kTss + 12;
constexpr uint32_t kTssSs1 = pm::kTss + 16;

void setup(uint8_t cpl = 0) {
    pm::setup();
    pm::set_gdt(kGate32, pm::gate(pm::kCode0, 0x1000, 12, 3) | uint64_t(2) << 32);
    pm::set_gdt(kGate16, pm::gate(kCode16, 0x2000, 4, 3) | uint64_t(1) << 32);
    pm::set_gdt(kCode16, pm::descriptor(0, 0xFFFF, 0x9A, 0));
    pm::set_gdt(kGateRing0, pm::gate(pm::kCode0, 0x1000, 12, 0));
    pm::set_gdt(kGateAbsent, pm::gate(pm::kCode0, 0x1000, 12, 3) & ~(uint64_t(0x80) << 40));
    pm::set_gdt(kGateRpl3, pm::gate(pm::kCode0 | 3, 0x1000, 12, 0));
    pm::set_gdt(kCodeAbsent, pm::descriptor(0, 0xFFFFF, 0x1A, 0xC));
    pm::set_gdt(kCodeRing3Ro, pm::descriptor(0, 0xFFFFF, 0xF8, 0xC));
    pm::set_gdt(kTssFree, pm::descriptor(kTssFreeBase, 0x67, 0x89, 0));
    pm::set_gdt(kTaskGate, pm::gate(kTssFree, 0, 5, 3));
    pm::set_gdt(kTaskGateBad, pm::gate(pm::kData0, 0, 5, 3));
    pm::set_gdt(kCode1, pm::descriptor(0, 0xFFFFF, 0xBA, 0xC));
    pm::set_gdt(kGateTo1, pm::gate(kCode1, 0x1000, 12, 3));
    pm::set_gdt(kStackTiny1, pm::descriptor(0, 7, 0xB2, 0x4));
    pm::set_gdt(kAbsent1, pm::descriptor(0, 0xFFFF, 0x32, 0x4));
    pm::set_gdt(kStackTiny3, pm::descriptor(0, 7, 0xF2, 0x4));
    pm::set_gdt(kData1, pm::descriptor(0, 0xFFFFF, 0xB2, 0xC));
    cpu_state.gdtr_limit = kGdtLimit;
    if (cpl) pm::enter_ring(cpl);
    cpu_state.eip = kCode;
}

// One instruction at kCode.
int run(std::initializer_list<uint8_t> code) {
    testbus::poke(kCode, code);
    cpu_state.eip = kCode;
    return testbus::step();
}

void put_stack(uint32_t at, std::initializer_list<uint32_t> dwords) {
    for (uint32_t d : dwords) {
        memory_write32(at, d);
        at += 4;
    }
}

TEST(FarTransfer, CallGateFromRing3CopiesTwoParametersAndReturns) {
    setup(3);
    cpu_state.regs[REG_ESP] = pm::kRing3Stack - 8;
    put_stack(pm::kRing3Stack - 8, {0x11111111, 0x22222222}); // parameter 0, parameter 1
    ASSERT_EQ(run({0x9A, 0, 0, 0, 0, kGate32 | 3, 0}), 0);
    EXPECT_EQ(cpu_state.sreg[SEG_CS], pm::kCode0);
    EXPECT_EQ(cpu_cpl(), 0);
    EXPECT_EQ(cpu_state.eip, 0x1000u);
    EXPECT_EQ(cpu_state.sreg[SEG_SS], pm::kData0);
    ASSERT_EQ(cpu_state.regs[REG_ESP], pm::kRing0Stack - 24);
    const uint32_t frame[] = {kCode + 7, pm::kCode3, 0x11111111, 0x22222222, pm::kRing3Stack - 8, pm::kData3};
    for (uint32_t i = 0; i < 6; i++)
        EXPECT_EQ(pm::stack_dword(4 * i), frame[i]) << i;

    // RETF 8 drops the copied parameters from both stacks.
    ASSERT_EQ(run({0xCA, 8, 0}), 0);
    EXPECT_EQ(cpu_state.sreg[SEG_CS], pm::kCode3);
    EXPECT_EQ(cpu_cpl(), 3);
    EXPECT_EQ(cpu_state.eip, kCode + 7);
    EXPECT_EQ(cpu_state.sreg[SEG_SS], pm::kData3);
    EXPECT_EQ(cpu_state.regs[REG_ESP], pm::kRing3Stack);
}

TEST(FarTransfer, MissingPageOnTheInnerStackFaultsBeforeTheSwitch) {
    setup(3);
    pm::enable_paging();
    pm::map(0, 0, 0); // 400000h-400FFFh not present
    memory_write16(kTssSs1, kData1 | 1);
    memory_write32(kTssEsp1, pm::linear_page(1));
    // Called directly: ring-3 code cannot be fetched from the supervisor-only
    // identity map.
    cpu_state.prev_eip = kCode;
    cpu_state.eip = kCode + 7;
    ASSERT_EQ(pm::guarded([] { cpu_far_call_pm(kGateTo1 | 3, 0); }), CPU_JUMP_EXCEPTION);
    EXPECT_TRUE(cpu_first_fault.vector == EXC_PF);
    EXPECT_EQ(cpu_state.cr2, pm::linear_page(1) - 16);
    // The #PF frame on the ring-0 stack shows the caller untouched.
    const uint32_t frame[] = {kCode, pm::kCode3, pm::stack_dword(12), pm::kRing3Stack, pm::kData3};
    for (uint32_t i = 0; i < 5; i++)
        EXPECT_EQ(pm::stack_dword(4 + 4 * i), frame[i]) << i;
}

TEST(FarTransfer, SixteenBitCallGatePushesWords) {
    setup(3);
    cpu_state.regs[REG_ESP] = pm::kRing3Stack - 2;
    memory_write16(pm::kRing3Stack - 2, 0xABCD);
    ASSERT_EQ(run({0x9A, 0, 0, 0, 0, kGate16 | 3, 0}), 0);
    EXPECT_EQ(cpu_state.sreg[SEG_CS], kCode16);
    EXPECT_EQ(cpu_state.eip, 0x2000u);
    EXPECT_FALSE(cpu_state.default_op32);
    ASSERT_EQ(cpu_state.regs[REG_ESP], pm::kRing0Stack - 10);
    const uint16_t frame[] = {kCode + 7, pm::kCode3, 0xABCD, uint16_t(pm::kRing3Stack - 2), pm::kData3};
    for (uint32_t i = 0; i < 5; i++)
        EXPECT_EQ(memory_read16(pm::kRing0Stack - 10 + 2 * i), frame[i]) << i;
}

// A 286 call gate has a 16-bit offset: bytes 6-7 of the gate are ignored,
// inward and at the same level alike.
TEST(FarTransfer, SixteenBitCallGateIgnoresTheHighOffsetWord) {
    for (uint8_t cpl : {3, 0}) {
        SCOPED_TRACE(int(cpl));
        setup(cpl);
        memory_write16(pm::kGdt + kGate16 + 6, 0xBEEF);
        ASSERT_EQ(run({0x9A, 0, 0, 0, 0, kGate16 | 3, 0}), 0);
        EXPECT_EQ(cpu_state.sreg[SEG_CS], kCode16);
        EXPECT_EQ(cpu_state.eip, 0x2000u);
        EXPECT_EQ(memory_read16(cpu_state.regs[REG_ESP]), kCode + 7);
    }
}

// The room an inward call gate asks for on the new stack: the parameters
// in the gate's size and the frame in the target's operand size, never
// less than the frame pushed. One parameter, ring 3 to ring 1, on a ring-1
// stack of offsets 0-1Fh whose top (ESP1) decides the room.
TEST(FarTransfer, CallGateRoomFollowsTheTargetOperandSize) {
    enum : uint16_t {
        kGate16To32 = 0x100,  // 16-bit call gate, 1 parameter, DPL 3 -> kCode1:1000h (32-bit)
        kStack1 = 0x108,      // writable data, DPL 1, limit 1Fh, B = 1
        kCode16Ring1 = 0x110, // 16-bit code, DPL 1
        kGate32To16 = 0x118,  // 32-bit call gate, 1 parameter, DPL 3 -> kCode16Ring1:1000h
    };
    struct {
        const char *name;
        uint16_t gate;
        uint32_t esp1;
        bool faults;
        uint32_t pushed;
    } cases[] = {
        {"16-bit gate to 32-bit code: 2 + 16 bytes asked", kGate16To32, 0x11, true, 0},
        {"16-bit gate to 32-bit code: room for 18", kGate16To32, 0x12, false, 10},
        {"32-bit gate to 16-bit code: 4 + 16 pushed", kGate32To16, 0x13, true, 0},
        {"32-bit gate to 16-bit code: room for 20", kGate32To16, 0x14, false, 20},
    };
    for (const auto &c : cases) {
        setup(3);
        pm::set_gdt(kGate16To32, pm::gate(kCode1, 0x1000, 4, 3) | uint64_t(1) << 32);
        pm::set_gdt(kStack1, pm::descriptor(0x70000, 0x1F, 0xB2, 0x4));
        pm::set_gdt(kCode16Ring1, pm::descriptor(0, 0xFFFF, 0xBA, 0));
        pm::set_gdt(kGate32To16, pm::gate(kCode16Ring1, 0x1000, 12, 3) | uint64_t(1) << 32);
        cpu_state.gdtr_limit = 0x11F;
        memory_write16(kTssSs1, kStack1 | 1);
        memory_write32(kTssEsp1, c.esp1);
        const int result = run({0x9A, 0, 0, 0, 0, uint8_t(c.gate | 3), uint8_t(c.gate >> 8)});
        if (c.faults) {
            EXPECT_EQ(result, CPU_JUMP_EXCEPTION) << c.name;
            EXPECT_EQ(cpu_first_fault.vector, uint32_t(EXC_SS)) << c.name;
            EXPECT_EQ(cpu_first_fault.error_code, uint32_t(kStack1)) << c.name;
            EXPECT_EQ(cpu_state.eip, pm::handler(EXC_SS)) << c.name;
            EXPECT_EQ(pm::stack_dword(8), pm::kCode3) << c.name; // the caller's CS in the #SS frame
            continue;
        }
        ASSERT_EQ(result, 0) << c.name;
        EXPECT_EQ(cpu_cpl(), 1) << c.name;
        EXPECT_EQ(cpu_state.eip, 0x1000u) << c.name;
        EXPECT_EQ(cpu_state.regs[REG_ESP], c.esp1 - c.pushed) << c.name;
    }
}

// A far RET that stays at the CPL: CS:EIP popped in the operand size, the
// immediate released above them, SS and the data segments untouched.
TEST(FarTransfer, SameLevelFarReturn) {
    struct {
        const char *name;
        uint8_t cpl;
        std::vector<uint8_t> code;
        std::vector<uint32_t> stack; // dwords at ESP
        uint32_t eip;
        uint16_t cs;
        uint32_t released; // bytes ESP moves
    } cases[] = {
        // clang-format off
        {"RETF", 0, {0xCB}, {0x1234, pm::kCode0}, 0x1234, pm::kCode0, 8},
        {"RETF 8", 0, {0xCA, 0x08, 0x00}, {0x1234, pm::kCode0}, 0x1234, pm::kCode0, 16},
        {"16-bit RETF", 0, {0x66, 0xCB}, {0x00085678}, 0x5678, pm::kCode0, 4},
        {"16-bit RETF 2 to a 16-bit segment", 0, {0x66, 0xCA, 0x02, 0x00}, {uint32_t(kCode16) << 16 | 0x9ABC},
         0x9ABC, kCode16, 6},
        {"RETF at CPL 3", 3, {0xCB}, {0x4321, pm::kCode3}, 0x4321, pm::kCode3, 8},
        {"RETF to a conforming segment keeps CPL 3", 3, {0xCB}, {0x4321, pm::kConforming | 3}, 0x4321,
         pm::kConforming | 3, 8},
        // clang-format on
    };
    for (const auto &c : cases) {
        setup(c.cpl);
        const uint32_t esp = cpu_state.regs[REG_ESP] - 0x40;
        cpu_state.regs[REG_ESP] = esp;
        for (size_t i = 0; i < c.stack.size(); i++)
            memory_write32(esp + 4 * uint32_t(i), c.stack[i]);
        const uint16_t ss = cpu_state.sreg[SEG_SS], ds = cpu_state.sreg[SEG_DS];
        testbus::poke(kCode, c.code);
        cpu_state.eip = kCode;
        ASSERT_EQ(testbus::step(), 0) << c.name;
        EXPECT_EQ(cpu_state.eip, c.eip) << c.name;
        EXPECT_EQ(cpu_state.sreg[SEG_CS], c.cs) << c.name;
        EXPECT_EQ(cpu_cpl(), c.cpl) << c.name;
        EXPECT_EQ(cpu_state.regs[REG_ESP], esp + c.released) << c.name;
        EXPECT_EQ(cpu_state.sreg[SEG_SS], ss) << c.name;
        EXPECT_EQ(cpu_state.sreg[SEG_DS], ds) << c.name;
    }
}

// A call gate to a segment at the caller's level (or a conforming one):
// no stack switch, CS:EIP pushed in the gate's size on the current stack,
// the parameter count ignored.
TEST(FarTransfer, CallGateToTheSameLevel) {
    struct {
        const char *name;
        uint8_t cpl;
        uint16_t gate;
        uint16_t cs;
        uint32_t eip;
        uint32_t pushed;
    } cases[] = {
        {"32-bit gate, ring 0 to ring 0", 0, kGateRing0, pm::kCode0, 0x1000, 8},
        {"16-bit gate with a parameter, ring 0 to ring 0", 0, kGate16 | 3, kCode16, 0x2000, 4},
        {"32-bit gate to a conforming segment from ring 3", 3, kGateConforming | 3, pm::kConforming | 3, 0x3000,
         8},
    };
    for (const auto &c : cases) {
        setup(c.cpl);
        pm::set_gdt(kGateConforming, pm::gate(pm::kConforming, 0x3000, 12, 3) | uint64_t(3) << 32);
        cpu_state.gdtr_limit = kGateConforming | 7;
        const uint32_t esp = cpu_state.regs[REG_ESP];
        const uint16_t ss = cpu_state.sreg[SEG_SS], caller = cpu_state.sreg[SEG_CS];
        ASSERT_EQ(run({0x9A, 0, 0, 0, 0, uint8_t(c.gate), uint8_t(c.gate >> 8)}), 0) << c.name;
        EXPECT_EQ(cpu_state.sreg[SEG_CS], c.cs) << c.name;
        EXPECT_EQ(cpu_state.eip, c.eip) << c.name;
        EXPECT_EQ(cpu_cpl(), c.cpl) << c.name;
        EXPECT_EQ(cpu_state.sreg[SEG_SS], ss) << c.name;
        ASSERT_EQ(cpu_state.regs[REG_ESP], esp - c.pushed) << c.name;
        if (c.pushed == 8) {
            EXPECT_EQ(pm::stack_dword(0), kCode + 7) << c.name;
            EXPECT_EQ(pm::stack_dword(4), caller) << c.name;
        } else {
            EXPECT_EQ(memory_read16(cpu_state.regs[REG_ESP]), kCode + 7) << c.name;
            EXPECT_EQ(memory_read16(cpu_state.regs[REG_ESP] + 2), caller) << c.name;
        }
    }
}

// A 16-bit TSS holds SP and SS of each inner level as words (SP0 at 2, SS0
// at 4, SP1 at 6, SS1 at 8); an inward call gate takes its stack there.
TEST(FarTransfer, SixteenBitTssStacksOnAnInnerCall) {
    constexpr uint32_t kTss16 = 0x3800;
    struct {
        const char *name;
        uint16_t gate;
        uint16_t ss;
        uint16_t sp;
        uint8_t cpl;
    } cases[] = {
        {"ring 3 to ring 0", kGate32 | 3, pm::kData0, 0x6800, 0},
        {"ring 3 to ring 1", kGateTo1 | 3, kData1 | 1, 0x6400, 1},
    };
    for (const auto &c : cases) {
        setup(3);
        pm::set_gdt(pm::kTssSel, pm::descriptor(kTss16, 0x2B, 0x83, 0)); // busy 16-bit TSS
        cpu_state.tr_cache = pm::parsed(pm::kTssSel);
        memory_write16(kTss16 + 2, 0x6800);
        memory_write16(kTss16 + 4, pm::kData0);
        memory_write16(kTss16 + 6, 0x6400);
        memory_write16(kTss16 + 8, kData1 | 1);
        ASSERT_EQ(run({0x9A, 0, 0, 0, 0, uint8_t(c.gate), uint8_t(c.gate >> 8)}), 0) << c.name;
        EXPECT_EQ(cpu_cpl(), c.cpl) << c.name;
        EXPECT_EQ(cpu_state.sreg[SEG_SS], c.ss) << c.name;
        EXPECT_EQ(pm::stack_dword(0), kCode + 7) << c.name;
        EXPECT_EQ(pm::stack_dword(4), pm::kCode3) << c.name;
        const uint32_t params = c.gate == (kGate32 | 3) ? 2 : 0;
        EXPECT_EQ(cpu_state.regs[REG_ESP], c.sp - 16u - 4 * params) << c.name;
        EXPECT_EQ(pm::stack_dword(8 + 4 * params), pm::kRing3Stack) << c.name;
        EXPECT_EQ(pm::stack_dword(12 + 4 * params), pm::kData3) << c.name;
    }
}

TEST(FarTransfer, SameLevelCallAndJumpKeepTheStack) {
    setup(3);
    // A conforming ring-0 segment runs at the caller's CPL.
    ASSERT_EQ(run({0x9A, 0x34, 0x12, 0, 0, pm::kConforming, 0}), 0);
    EXPECT_EQ(cpu_state.sreg[SEG_CS], pm::kConforming | 3);
    EXPECT_EQ(cpu_cpl(), 3);
    EXPECT_EQ(cpu_state.eip, 0x1234u);
    EXPECT_EQ(cpu_state.regs[REG_ESP], pm::kRing3Stack - 8);
    EXPECT_EQ(pm::stack_dword(0), kCode + 7);
    EXPECT_EQ(pm::stack_dword(4), pm::kCode3);
    // JMP with a selector RPL below the CPL: CS shows the CPL.
    setup(3);
    ASSERT_EQ(run({0xEA, 0x78, 0x56, 0, 0, kCodeRing3Ro & 0xFC, 0}), 0);
    EXPECT_EQ(cpu_state.sreg[SEG_CS], kCodeRing3Ro | 3);
    EXPECT_EQ(cpu_state.eip, 0x5678u);
}

TEST(FarTransfer, RetfToAnOuterRingDropsMorePrivilegedDataSegments) {
    setup(0);
    load_segreg(SEG_DS, pm::kData0, EXC_GP);     // DPL 0 data: cleared
    load_segreg(SEG_ES, pm::kConforming, EXC_GP); // conforming code: kept
    load_segreg(SEG_FS, pm::kData3, EXC_GP);     // DPL 3 data: kept
    load_segreg(SEG_GS, pm::kReadOnly, EXC_GP);  // DPL 0 data: cleared
    cpu_state.regs[REG_ESP] = 0x6FF0;
    put_stack(0x6FF0, {0x600, pm::kCode3, 0x7F00, pm::kData3});
    ASSERT_EQ(run({0xCB}), 0);
    EXPECT_EQ(cpu_state.sreg[SEG_CS], pm::kCode3);
    EXPECT_EQ(cpu_cpl(), 3);
    EXPECT_EQ(cpu_state.eip, 0x600u);
    EXPECT_EQ(cpu_state.sreg[SEG_SS], pm::kData3);
    EXPECT_EQ(cpu_state.regs[REG_ESP], 0x7F00u);
    EXPECT_EQ(cpu_state.sreg[SEG_DS], 0);
    EXPECT_FALSE(cpu_state.sreg_cache[SEG_DS].valid);
    EXPECT_EQ(cpu_state.sreg[SEG_GS], 0);
    EXPECT_EQ(cpu_state.sreg[SEG_ES], pm::kConforming);
    EXPECT_TRUE(cpu_state.sreg_cache[SEG_ES].valid);
    EXPECT_EQ(cpu_state.sreg[SEG_FS], pm::kData3);
}

TEST(FarTransfer, IretdToVirtual8086AndBackThroughAnInterrupt) {
    setup(0);
    pm::set_idt(0x82, pm::gate(pm::kCode0, pm::handler(0x82), 14, 3));
    const uint32_t vm_flags = FLAG_VM | FLAG_IF | FLAG_IOPL | 2;
    cpu_state.regs[REG_ESP] = 0x6FD0;
    put_stack(0x6FD0, {0x0042, 0x1000, vm_flags, 0x0100, 0x0800, 0x2345, 0x1234, 0x3456, 0x4567});
    ASSERT_EQ(run({0xCF}), 0);
    ASSERT_TRUE(cpu_state.vm86);
    EXPECT_EQ(cpu_cpl(), 3);
    EXPECT_EQ(cpu_state.eip, 0x42u);
    EXPECT_EQ(cpu_state.regs[REG_ESP], 0x100u);
    const uint16_t sregs[] = {0x2345, 0x1000, 0x0800, 0x1234, 0x3456, 0x4567};
    for (uint32_t i = 0; i < 6; i++) {
        EXPECT_EQ(cpu_state.sreg[i], sregs[i]) << i;
        EXPECT_EQ(cpu_state.sreg_cache[i].base, uint32_t(sregs[i]) << 4) << i;
        EXPECT_EQ(cpu_state.sreg_cache[i].dpl, 3) << i;
    }
    EXPECT_FALSE(cpu_state.default_op32);

    // INT 82h in the virtual-8086 task goes back to ring 0 with the nine-dword frame.
    testbus::poke(0x10042, {0xCD, 0x82});
    ASSERT_EQ(testbus::step(), 0);
    EXPECT_FALSE(cpu_state.vm86);
    EXPECT_EQ(cpu_state.eip, pm::handler(0x82));
    ASSERT_EQ(cpu_state.regs[REG_ESP], pm::kRing0Stack - 36);
    EXPECT_EQ(pm::stack_dword(0), 0x44u);
    EXPECT_EQ(pm::stack_dword(8), vm_flags);

    // And its IRETD resumes after the INT.
    testbus::poke(pm::handler(0x82), {0xCF});
    ASSERT_EQ(testbus::step(), 0);
    ASSERT_TRUE(cpu_state.vm86);
    EXPECT_EQ(cpu_state.eip, 0x44u);
    EXPECT_EQ(cpu_state.regs[REG_ESP], 0x100u);
    for (uint32_t i = 0; i < 6; i++)
        EXPECT_EQ(cpu_state.sreg[i], sregs[i]) << i;
}

TEST(FarTransfer, IretToAnOuterRingAndItsFlagMask) {
    // From ring 0, IRETD writes IOPL; a ring-3 IRET at IOPL 0 keeps IF.
    setup(0);
    load_segreg(SEG_DS, pm::kData0, EXC_GP);
    cpu_state.regs[REG_ESP] = 0x6FF0;
    put_stack(0x6FF0, {0x600, pm::kCode3, FLAG_IF | FLAG_IOPL | FLAG_CF | 2, 0x7F00, pm::kData3});
    ASSERT_EQ(run({0xCF}), 0);
    EXPECT_EQ(cpu_cpl(), 3);
    EXPECT_EQ(cpu_state.eip, 0x600u);
    EXPECT_EQ(cpu_state.regs[REG_ESP], 0x7F00u);
    EXPECT_EQ(cpu_state.sreg[SEG_SS], pm::kData3);
    EXPECT_EQ(cpu_state.sreg[SEG_DS], 0);
    EXPECT_EQ(cpu_get_eflags() & (FLAG_IF | FLAG_IOPL | FLAG_CF), FLAG_IF | FLAG_IOPL | FLAG_CF);

    setup(3);
    cpu_set_eflags(FLAG_IF, FLAG_IF | FLAG_IOPL);
    cpu_state.regs[REG_ESP] = 0x7F00;
    put_stack(0x7F00, {0x700, pm::kCode3, FLAG_IOPL | 2});
    ASSERT_EQ(run({0xCF}), 0);
    EXPECT_EQ(cpu_state.eip, 0x700u);
    EXPECT_EQ(cpu_get_eflags() & (FLAG_IF | FLAG_IOPL), FLAG_IF); // neither IF nor IOPL moves
}

// ---- Faults ----------------------------------------------------------------------------

enum Op { kJmp, kCall, kRetf, kIret };

struct FaultRow {
    const char *what;
    uint8_t cpl;
    Op op;
    uint16_t selector;              // JMP/CALL target, RETF/IRET popped CS
    uint32_t offset;                // JMP/CALL offset
    std::vector<uint32_t> frame;    // RETF/IRET: dwords after EIP, CS (flags, ESP, SS...)
    void (*prepare)();              // extra state, or null
    uint32_t vector;
    uint32_t error_code;
};

const FaultRow *g_row;

void run_row() {
    const FaultRow &r = *g_row;
    switch (r.op) {
    case kJmp: return cpu_far_jmp_pm(r.selector, r.offset);
    case kCall: return cpu_far_call_pm(r.selector, r.offset);
    case kRetf:
    case kIret: return r.op == kRetf ? cpu_far_ret_pm(0) : IRET_pm();
    }
}

TEST(FarTransfer, FaultTable) {
    const FaultRow rows[] = {
        {"jmp null", 0, kJmp, 0, 0, {}, nullptr, EXC_GP, 0},
        {"jmp data", 0, kJmp, pm::kData0, 0, {}, nullptr, EXC_GP, pm::kData0},
        {"jmp beyond the GDT", 0, kJmp, 0x1F8, 0, {}, nullptr, EXC_GP, 0x1F8},
        {"jmp ring 0 from ring 3", 3, kJmp, pm::kCode0, 0, {}, nullptr, EXC_GP, pm::kCode0},
        {"jmp RPL above CPL", 0, kJmp, pm::kCode0 | 3, 0, {}, nullptr, EXC_GP, pm::kCode0},
        {"jmp not present", 0, kJmp, kCodeAbsent, 0, {}, nullptr, EXC_NP, kCodeAbsent},
        {"jmp past the limit", 0, kJmp, pm::kExecOnly, 0x10000, {}, nullptr, EXC_GP, 0},
        {"jmp gate to RPL-3 target", 0, kJmp, kGateRpl3, 0, {}, nullptr, EXC_GP, pm::kCode0},
        {"jmp busy TSS", 0, kJmp, pm::kTssSel, 0, {}, nullptr, EXC_GP, pm::kTssSel},
        {"jmp LDT", 0, kJmp, pm::kLdtSel, 0, {}, nullptr, EXC_GP, pm::kLdtSel},
        {"jmp task gate to data", 0, kJmp, kTaskGateBad, 0, {}, nullptr, EXC_GP, pm::kData0},
        {"call gate DPL 0 from ring 3", 3, kCall, kGateRing0, 0, {}, nullptr, EXC_GP, kGateRing0},
        {"call gate not present", 3, kCall, kGateAbsent | 3, 0, {}, nullptr, EXC_NP, kGateAbsent},
        // The ring-1 stack comes from the TSS; ring 0 stays sound for the fault.
        {"call gate, inner SS is code", 3, kCall, kGateTo1 | 3, 0, {},
         [] { memory_write16(kTssSs1, pm::kCode0); }, EXC_TS, pm::kCode0},
        {"call gate, inner SS absent", 3, kCall, kGateTo1 | 3, 0, {},
         [] { memory_write16(kTssSs1, kAbsent1 | 1); }, EXC_SS, kAbsent1},
        {"call gate, inner stack too small", 3, kCall, kGateTo1 | 3, 0, {},
         [] {
             memory_write16(kTssSs1, kStackTiny1 | 1);
             memory_write32(kTssEsp1, 8);
         },
         EXC_SS, kStackTiny1},
        {"call gate, TSS too short for ring 1", 3, kCall, kGateTo1 | 3, 0, {},
         [] { cpu_state.tr_cache.limit = 12; }, EXC_TS, pm::kTssSel},
        {"call, no room on the stack", 3, kCall, pm::kCode3, 0, {},
         [] {
             load_segreg(SEG_SS, kStackTiny3 | 3, EXC_GP);
             cpu_state.regs[REG_ESP] = 4;
         },
         EXC_SS, 0},
        {"retf RPL below CPL", 3, kRetf, pm::kCode0, 0, {}, nullptr, EXC_GP, pm::kCode0},
        {"retf to data", 0, kRetf, pm::kData0, 0, {}, nullptr, EXC_GP, pm::kData0},
        {"retf not present", 0, kRetf, kCodeAbsent, 0, {}, nullptr, EXC_NP, kCodeAbsent},
        {"retf outer, SS is code", 0, kRetf, pm::kCode3, 0, {0x7F00, pm::kCode3}, nullptr, EXC_GP, pm::kCode3 & 0xFFFC},
        {"retf outer, null SS", 0, kRetf, pm::kCode3, 0, {0x7F00, 0}, nullptr, EXC_GP, 0},
        {"retf outer, SS DPL 0", 0, kRetf, pm::kCode3, 0, {0x7F00, pm::kData0 | 3}, nullptr, EXC_GP,
         pm::kCode3 & 0xFFFC},
        {"iretd nested, available back link", 0, kIret, 0, 0, {},
         [] {
             memory_write16(pm::kTss, kTssFree);
             cpu_state.eflags |= FLAG_NT;
         },
         EXC_GP, kTssFree},
        {"iret to absent code", 0, kIret, kCodeAbsent, 0, {2}, nullptr, EXC_NP, kCodeAbsent},
        {"iretd outer, SS RPL differs", 0, kIret, pm::kCode3, 0, {2, 0x7F00, pm::kData0}, nullptr, EXC_GP,
         pm::kData0},
        {"iretd outer, SS not present", 0, kIret, pm::kCode3, 0, {2, 0x7F00, pm::kNotPresent | 3}, nullptr,
         EXC_SS, pm::kNotPresent},
    };
    for (const FaultRow &r : rows) {
        SCOPED_TRACE(r.what);
        setup(r.cpl);
        if (r.op == kRetf || r.op == kIret) {
            cpu_state.regs[REG_ESP] = 0x6000;
            memory_write32(0x6000, 0x100);
            memory_write32(0x6004, r.selector);
            for (size_t i = 0; i < r.frame.size(); i++)
                memory_write32(0x6008 + 4 * uint32_t(i), r.frame[i]);
        }
        if (r.prepare) r.prepare();
        cpu_state.op32 = 1;
        cpu_state.prev_eip = kCode;
        cpu_state.prev_esp = cpu_state.regs[REG_ESP];
        const uint16_t cs = cpu_state.sreg[SEG_CS];
        g_row = &r;
        ASSERT_EQ(pm::guarded(run_row), CPU_JUMP_EXCEPTION);
        EXPECT_EQ(cpu_first_fault.vector, r.vector);
        EXPECT_EQ(cpu_first_fault.error_code, r.error_code);
        // Nothing was committed: the fault frame holds the faulting CS:EIP.
        EXPECT_EQ(cpu_state.eip, pm::handler(r.vector));
        EXPECT_EQ(pm::stack_dword(4), kCode);
        EXPECT_EQ(pm::stack_dword(8), cs);
    }
}

} // namespace

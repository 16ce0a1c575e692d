// The trap dispatcher: trap address to service, with its clock charge.
#include <gtest/gtest.h>

#include <cstring>

#include "bios/bios.h"
#include "cpu/cpu.h"
#include "core/machine_config.h"
#include "bus/memory.h"
#include "machine/pccore.h"
#include "board/pci.h"
#include "storage/fdc.h"

namespace {

class TrapTest : public ::testing::Test {
  protected:
    void SetUp() override {
        machine_config = MachineConfig{};
        pccore.model = kPcModelVX;
        bios_initialize();
        cpu_state.protected_mode = 0;
        cpu_state.vm86 = 0;
        cpu_state.itf_bank = 0;
        cpu_state.eflags = 0;
    }
    // Runs the trap as the CPU does: IP already past the NOP.
    void trap(uint32_t address) {
        cpu_state.sreg[SEG_CS] = 0xF000;
        cpu_state.eip = (address - 0xF0000 + 1) & 0xFFFF;
        cpu_state.remain_clock = 10000;
        bios_trap(address);
    }
};

// The keyboard, CRT and LIO BIOS are the real ones: each trap shows by what
// its service leaves in the work area or the registers.
constexpr uint32_t kShiftState = 0x053A; // bit 0: SHIFT held
constexpr uint32_t kCrtMode = 0x053C;

TEST_F(TrapTest, KeyboardAndCrtTrapsReachTheRealServicesWithTheirClocks) {
    struct Case {
        uint32_t address;
        uint16_t ax;
        uint16_t ax_after;
        uint8_t shift_after;
        int32_t clocks;
    } cases[] = {
        {0xFD898, 0x0B00, 0x0B5A, 0x00, 200}, // INT 18h AH = 0Bh: the CRT mode byte
        {0xFD888, 0x0070, 0x0070, 0x01, 500}, // INT 09h: SHIFT pressed
        {0xFD898, 0x0200, 0x0201, 0x01, 200}, // INT 18h AH = 02h: the shift state
        {0xF9974, 0x3344, 0x0044, 0x01, 500}, // LIO service 9 (INT A9h): AH = 0
        {0xF9990, 0x3344, 0x0044, 0x01, 500}, // LIO service 16 (INT CEh): AH = 0
        {0xFD8A8, 0x0040, 0x4040, 0x01, 200}, // INT 1Bh, class 4 (no such device): AH = 40h
    };
    main_memory[kCrtMode] = 0x5A;
    main_memory[kShiftState] = 0;
    for (const Case &c : cases) {
        cpu_reg16(REG_EAX) = c.ax;
        trap(c.address);
        EXPECT_EQ(cpu_reg16(REG_EAX), c.ax_after) << std::hex << c.address << " " << c.ax;
        EXPECT_EQ(main_memory[kShiftState], c.shift_after) << std::hex << c.address << " " << c.ax;
        EXPECT_EQ(cpu_state.remain_clock, 10000 - c.clocks) << std::hex << c.address << " " << c.ax;
    }
}

// The RS-232C, printer, timer, INT 1Fh and PCI BIOS are real too; these
// calls touch no port, so each trap's charge shows exactly.
TEST_F(TrapTest, OtherServiceTrapsReachTheRealServicesWithTheirClocks) {
    MachineConfig config{};
    config.pci_enable = 1;
    pci_reset(config);
    constexpr uint32_t kStack = 0x0400 + 0x0100; // SS:SP = 0040:0100
    memory_store32(&main_memory[0x4F1], 0x8A923456);
    struct Case {
        uint32_t address;
        uint16_t ax;
        uint16_t ax_after, bx_after, cx_after, dx_after;
        uint16_t frame_flags; // where the service cleared the caller's carry, 0: nowhere
    } cases[] = {
        {0xFD89C, 0x0700, 0x0000, 0x1111, 0x2222, 0x3333, 0},  // INT 19h beyond 06h: AH = 0
        {0xFD8A0, 0x0400, 0x0200, 0x1111, 0x2222, 0x3333, 0},  // printer status
        {0xFD8A4, 0x1300, 0x0000, 0x1111, 0x2222, 0x3333, 0},  // printer function 3: AH = 0
        {0xFD8A4, 0xB101, 0x0001, 0x0200, 0x2200, 0x4350, 10}, // PCI installation check: "PC" in DX
        {0xFD8A4, 0xB400, 0x0000, 0x0208, 0x0002, 0x4341, 10}, // PC-98 extension: "AC" in DX
        {0xFD8AC, 0x8000, 0x8001, 0x1111, 0x0012, 0x3456, 0},  // INT 1Ch: the 32 Hz ticks
        {0xFD8B0, 0x8000, 0x8000, 0x1111, 0x2222, 0x3333, 4},  // INT 1Fh: carry cleared
    };
    for (const Case &c : cases) {
        cpu_state.sreg[SEG_SS] = 0x0040;
        cpu_reg16(REG_ESP) = 0x0100;
        memory_store16(&main_memory[kStack + 2], 0x3333);  // the INT 1Ah stub's saved DX
        memory_store16(&main_memory[kStack + 4], 0x0001);  // INT 1Bh-1Fh frames: FLAGS with carry
        memory_store16(&main_memory[kStack + 10], 0x0001); // INT 1Ah frame: FLAGS with carry
        cpu_reg16(REG_EAX) = c.ax;
        cpu_reg16(REG_EBX) = 0x1111;
        cpu_reg16(REG_ECX) = 0x2222;
        cpu_reg16(REG_EDX) = 0x3333;
        trap(c.address);
        EXPECT_EQ(cpu_reg16(REG_EAX), c.ax_after) << std::hex << c.address << " " << c.ax;
        EXPECT_EQ(cpu_reg16(REG_EBX), c.bx_after) << std::hex << c.address << " " << c.ax;
        EXPECT_EQ(cpu_reg16(REG_ECX), c.cx_after) << std::hex << c.address << " " << c.ax;
        EXPECT_EQ(cpu_reg16(REG_EDX), c.dx_after) << std::hex << c.address << " " << c.ax;
        EXPECT_EQ(cpu_state.remain_clock, 10000 - 200) << std::hex << c.address << " " << c.ax;
        if (c.frame_flags) {
            EXPECT_EQ(memory_load16(&main_memory[kStack + c.frame_flags]), 0) << std::hex << c.ax;
        }
        if (c.frame_flags == 10) { // the PCI BIOS hands DX back through the stub's POP DX
            EXPECT_EQ(memory_load16(&main_memory[kStack + 2]), c.dx_after);
        }
    }
}

TEST_F(TrapTest, UnknownAddressesAndTheItfStepWithoutTheBankDoNothing) {
    for (uint32_t address : {0xF8000u, 0xFD881u, 0xF9994u + 4, 0xF9724u, 0xFFFF0u}) {
        const uint32_t ip_before = (address + 1) & 0xFFFF;
        const uint16_t before = memory_load16(&main_memory[0x1F96FE]);
        trap(address);
        EXPECT_EQ(cpu_state.eip, ip_before) << std::hex << address;
        EXPECT_EQ(cpu_state.remain_clock, 10000) << std::hex << address;
        EXPECT_EQ(memory_load16(&main_memory[0x1F96FE]), before);
    }
}

// Nothing to boot (memory switch 5 asks for no device): both bootstrap
// traps charge their clocks, arm the countdown and leave CS:IP alone. The
// boots themselves are in the storage tests, with generated disks.
TEST_F(TrapTest, BootstrapWithNothingBootableStaysPut) {
    main_memory[0xA3FF2] = 0xD0;
    for (uint32_t address : {0xFFFECu, 0xFFFE8u}) {
        bios_boot_countdown = 0;
        trap(address);
        EXPECT_EQ(cpu_state.sreg[SEG_CS], 0xF000) << std::hex << address;
        EXPECT_EQ(cpu_state.eip, (address + 1) & 0xFFFF) << std::hex << address;
        EXPECT_EQ(cpu_state.remain_clock, 10000 - 2000) << std::hex << address;
        EXPECT_EQ(bios_boot_countdown, 150);
        EXPECT_FALSE(cpu_state.eflags & FLAG_IF);
    }
}

// The floppy wait: it holds the caller on its NOP (1000 clocks a try) until
// the drive's interrupt has been serviced, then lets it go on and clears the
// mark. The 640 KB interrupt service counts 05D7h down only on its own
// interface.
TEST_F(TrapTest, FloppyWaitAndInterruptTrapsReachTheRealServices) {
    fdc.mode = 0x03;
    fdc.us = 1;
    main_memory[0x055E] = 0;
    trap(0xFD8B4);
    EXPECT_EQ(cpu_state.eip, 0xD8B4u);
    EXPECT_EQ(cpu_state.remain_clock, 10000 - 1000);
    EXPECT_TRUE(cpu_state.eflags & FLAG_IF);
    main_memory[0x055E] = 0x02;
    trap(0xFD8B4);
    EXPECT_EQ(cpu_state.eip, 0xD8B5u);
    EXPECT_EQ(cpu_state.remain_clock, 10000);
    EXPECT_EQ(main_memory[0x055E], 0);

    main_memory[0x05D7] = 3;
    trap(0xFD890);
    EXPECT_LE(cpu_state.remain_clock, 10000 - 500); // and the I/O waits of its EOI
    EXPECT_EQ(main_memory[0x05D7], 3);
}

TEST_F(TrapTest, ItfMemoryCountStepsByThePatchedWord) {
    cpu_state.itf_bank = 1;
    memory_store16(&main_memory[0x1F96FE], 8 * 128);
    cpu_state.sreg[SEG_SS] = 0x0030;
    cpu_reg16(REG_EBP) = 0x0080;
    struct Case {
        uint16_t count, left;
        bool zero;
    } cases[] = {{20, 12, false}, {8, 0, true}, {5, 0, true}};
    for (const Case &c : cases) {
        memory_store16(&main_memory[0x300 + 0x86], c.count);
        trap(0xF9724);
        EXPECT_EQ(memory_load16(&main_memory[0x386]), c.left);
        EXPECT_EQ((cpu_state.eflags & FLAG_ZF) != 0, c.zero);
        EXPECT_EQ(cpu_state.eip, 0x9727u);
    }
    // Everything else is the ITF's own code while the bank is in: INT 18h
    // AH = 0Bh leaves AL alone, INT 1Fh is not called.
    main_memory[kCrtMode] = 0x5A;
    cpu_reg16(REG_EAX) = 0x0B00;
    trap(0xFD898);
    EXPECT_EQ(cpu_reg16(REG_EAX), 0x0B00);
    trap(0xFD8B0);
    EXPECT_EQ(cpu_state.remain_clock, 10000);
}

TEST_F(TrapTest, ResetTrapSetsMemorySwitchesAndCarry) {
    trap(0xFD880);
    const uint8_t expected[8] = {0x48, 0x05, 0x04, 0x00, 0x01, 0x00, 0x00, 0x6E};
    for (uint32_t i = 0; i < 8; i++) EXPECT_EQ(main_memory[0xA3FE2 + 4 * i], expected[i]) << i;
    EXPECT_TRUE(cpu_state.eflags & FLAG_CF);
    EXPECT_EQ(memory_load16(&main_memory[4 * 0x1E + 2]), 0xE800);
    EXPECT_EQ(memory_load16(&main_memory[4 * 0x08]), 0x01FC);
    EXPECT_EQ(memory_load16(&main_memory[4 * 0x08 + 2]), 0xFD80);

    machine_config.itf_work = 1;
    trap(0xFD880);
    EXPECT_FALSE(cpu_state.eflags & FLAG_CF);
    EXPECT_EQ(cpu_reg16(REG_EDX), 0x043D);
    EXPECT_EQ(cpu_reg8(REG_EAX), 0x10);
    const uint8_t enter_itf[6] = {0xEE, 0xEA, 0x00, 0x00, 0xFF, 0xFF};
    EXPECT_EQ(std::memcmp(&main_memory[0x4F8], enter_itf, 6), 0);
}

TEST_F(TrapTest, ProtectedEntryRunsOnlyThePciBios32Entry) {
    // The BIOS32 service query answers only at the recorded entry point.
    const uint32_t kQuery = 0x49435024; // "$PCI"
    pci_state.bios32_entry = 0;
    cpu_state.regs[REG_EAX] = kQuery;
    cpu_state.remain_clock = 1000;
    bios_trap_protected(0);
    EXPECT_EQ(cpu_state.regs[REG_EAX], kQuery);
    pci_state.bios32_entry = 0xFD8F0;
    bios_trap_protected(0xFD8F4);
    EXPECT_EQ(cpu_state.regs[REG_EAX], kQuery);
    EXPECT_EQ(cpu_state.remain_clock, 1000);
    cpu_state.eflags = FLAG_CF;
    bios_trap_protected(0xFD8F0);
    EXPECT_EQ(cpu_reg16(REG_EAX), 0);
    EXPECT_EQ(cpu_state.regs[REG_EBX], 0xFD000u);
    EXPECT_EQ(cpu_state.regs[REG_ECX], 1u);
    EXPECT_EQ(cpu_state.regs[REG_EDX], 0x8F0u);
    EXPECT_FALSE(cpu_state.eflags & FLAG_CF);
    EXPECT_EQ(cpu_state.remain_clock, 800);
    pci_state.bios32_entry = 0;
}

} // namespace

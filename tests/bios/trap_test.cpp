// The trap dispatcher: trap address to service, with its clock charge.
#include <gtest/gtest.h>

#include <cstring>

#include "bios/bios.h"
#include "cpu/cpu.h"
#include "machine/machine_config.h"
#include "machine/memory.h"
#include "machine/pccore.h"
#include "machine/pci.h"
#include "storage/fdc.h"
#include "tests/bios/service_recorder.h"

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
        service_calls.clear();
    }
    // Runs the trap as the CPU does: IP already past the NOP.
    void trap(uint32_t address) {
        cpu_state.sreg[SEG_CS] = 0xF000;
        cpu_state.eip = (address - 0xF0000 + 1) & 0xFFFF;
        cpu_state.remain_clock = 10000;
        bios_trap(address);
    }
};

TEST_F(TrapTest, EachAddressReachesItsServiceWithItsClocks) {
    struct Case {
        uint32_t address;
        uint16_t ax;
        const char *service;
        int32_t clocks;
    } cases[] = {
        {0xFD88C, 0, "bios_rs232c_interrupt", 500},
        {0xFD89C, 0, "bios_rs232c_call", 200},
        {0xFD8A0, 0, "bios_printer_status", 200},  {0xFD8A4, 0x1000, "bios_printer_call", 200},
        {0xFD8A4, 0xB100, "pci_bios_call_real", 200}, {0xFD8A4, 0xB400, "pci_bios_call_b4", 200},
        {0xFD8AC, 0, "bios_timer_call", 200},
        {0xFD8B0, 0, "bios_int1f", 200},
    };
    for (const Case &c : cases) {
        service_calls.clear();
        cpu_reg16(REG_EAX) = c.ax;
        trap(c.address);
        ASSERT_EQ(service_calls.size(), 1u) << std::hex << c.address;
        EXPECT_EQ(service_calls[0].name, c.service) << std::hex << c.address;
        EXPECT_EQ(service_calls[0].remain_clock, 10000 - c.clocks) << std::hex << c.address;
    }
}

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
    EXPECT_TRUE(service_calls.empty());
}

TEST_F(TrapTest, UnknownAddressesAndTheItfStepWithoutTheBankDoNothing) {
    for (uint32_t address : {0xF8000u, 0xFD881u, 0xF9994u + 4, 0xF9724u, 0xFFFF0u}) {
        const uint32_t ip_before = (address + 1) & 0xFFFF;
        const uint16_t before = memory_load16(&main_memory[0x1F96FE]);
        trap(address);
        EXPECT_TRUE(service_calls.empty()) << std::hex << address;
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
    EXPECT_TRUE(service_calls.empty());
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
    EXPECT_TRUE(service_calls.empty());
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
    pci_state.bios32_entry = 0;
    bios_trap_protected(0);
    EXPECT_TRUE(service_calls.empty());
    pci_state.bios32_entry = 0xFD8F0;
    cpu_state.remain_clock = 1000;
    bios_trap_protected(0xFD8F4);
    EXPECT_TRUE(service_calls.empty());
    bios_trap_protected(0xFD8F0);
    ASSERT_EQ(service_calls.size(), 1u);
    EXPECT_EQ(service_calls[0].name, "pci_bios_call");
    EXPECT_EQ(service_calls[0].remain_clock, 800);
    pci_state.bios32_entry = 0;
}

} // namespace

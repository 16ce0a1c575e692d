// INT 1Bh's dispatch: the class of the DA/UA picks the service, an
// expansion ROM that claimed a class takes the call over, and the status
// reaches the caller in AH and in the carry of its saved FLAGS.
#include <gtest/gtest.h>

#include "bios/bios.h"
#include "cpu/cpu.h"
#include "core/machine_config.h"
#include "bus/memory.h"
#include "machine/pccore.h"

namespace {

constexpr uint16_t kStackSegment = 0x0030;
constexpr uint16_t kStackPointer = 0x0100;
constexpr uint32_t kFrameFlags = (kStackSegment << 4) + kStackPointer + 4;

class DiskCallTest : public ::testing::Test {
  protected:
    void SetUp() override {
        machine_config = MachineConfig{};
        pccore.model = kPcModelVX;
        bios_initialize();
        cpu_state.protected_mode = 0;
        cpu_state.vm86 = 0;
        cpu_state.eflags = 0;
        for (uint32_t a = 0x04B0; a < 0x04C0; a++) main_memory[a] = 0;
        cpu_state.sreg[SEG_SS] = kStackSegment;
        cpu_reg16(REG_ESP) = kStackPointer;
        cpu_state.sreg[SEG_DS] = 0x1111;
        cpu_state.sreg[SEG_ES] = 0x2222;
        cpu_reg16(REG_ESI) = 0x3333;
        cpu_reg16(REG_EDI) = 0x4444;
        cpu_reg16(REG_EBP) = 0x5555;
        cpu_reg16(REG_EDX) = 0x6666;
        cpu_reg16(REG_ECX) = 0x7777;
        cpu_reg16(REG_EBX) = 0x8888;
    }
    // INT 1Bh as the stub runs it: the caller's IP, CS and FLAGS on the stack.
    void call(uint16_t ax, uint16_t caller_flags) {
        memory_store16(&main_memory[kFrameFlags], caller_flags);
        cpu_reg16(REG_EAX) = ax;
        cpu_state.sreg[SEG_CS] = 0xF000;
        cpu_state.eip = 0xD8A9;
        cpu_state.remain_clock = 10000;
        bios_trap(0xFD8A8);
    }
};

TEST_F(DiskCallTest, ClassesWithoutADeviceAnswer40hWithCarry) {
    for (uint8_t al : {0x40, 0x60, 0xD0, 0xE3}) {
        call(uint16_t(0x0600 | al), 0x0002);
        EXPECT_EQ(cpu_reg8(REG_EAX + 4), 0x40) << std::hex << int(al);
        EXPECT_EQ(memory_load16(&main_memory[kFrameFlags]), 0x0003) << std::hex << int(al);
    }
}

TEST_F(DiskCallTest, AClaimingRomTakesTheCallWithTheRegistersOnTheStack) {
    main_memory[0x04B0 + 0x9] = 0xD8;
    call(0x5690, 0x0202);
    EXPECT_EQ(cpu_state.sreg[SEG_CS], 0xD800);
    EXPECT_EQ(cpu_state.eip, 0x0018u);
    EXPECT_EQ(cpu_reg16(REG_EAX), 0xD800);
    EXPECT_EQ(cpu_reg16(REG_EBX), 0x04B0);
    EXPECT_EQ(cpu_state.sreg[SEG_DS], 0);
    const uint16_t sp = kStackPointer - 18;
    EXPECT_EQ(cpu_reg16(REG_ESP), sp);
    EXPECT_EQ(cpu_reg16(REG_EBP), sp);
    // Pushed DS first, AX last: AX sits at the new SP.
    const uint16_t expected[9] = {0x5690, 0x8888, 0x7777, 0x6666, 0x5555, 0x2222, 0x4444, 0x3333, 0x1111};
    for (int i = 0; i < 9; i++)
        EXPECT_EQ(memory_load16(&main_memory[(kStackSegment << 4) + sp + 2 * i]), expected[i]) << i;
    EXPECT_EQ(memory_load16(&main_memory[kFrameFlags]), 0x0202); // no status, no carry
}

TEST_F(DiskCallTest, ScsiClassesAreNeverHandedOff) {
    main_memory[0x04B0 + 0x2] = 0xD8;
    main_memory[0x04B0 + 0xA] = 0xD8;
    for (uint8_t al : {0x20, 0xA0}) {
        call(uint16_t(0x0100 | al), 0x0000);
        EXPECT_EQ(cpu_state.sreg[SEG_CS], 0xF000) << std::hex << int(al);
        EXPECT_EQ(cpu_reg16(REG_ESP), kStackPointer) << std::hex << int(al);
    }
}

} // namespace

// INT 18h for a virtual-8086 guest: the functions that program ports leave
// them on the BIOS I/O replay queue, in the order a real BIOS issues them.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "bios/bios.h"
#include "bios/bios_services.h"
#include "cpu/cpu.h"
#include "crt_rig.h"
#include "display/gdc.h"
#include "board/keyboard.h"
#include "bus/memory.h"

namespace {

using Writes = std::vector<std::pair<uint16_t, uint8_t>>;

// Runs INT 18h bodies on a booted machine and compares the port writes they leave in biosioemu.
// The machine boots once for the whole suite, so main memory and device state carry over between
// tests, and some tests set work area bytes before they call. The CPU mode and EFLAGS are saved
// before each test and put back after it. call() sets mode and registers, runs the body and turns
// the queue into a list that is compared whole.
class Vm86Test : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { crt_rig_boot(); }
    static void TearDownTestSuite() { crt_rig_shutdown(); }
    void SetUp() override {
        saved_protected_ = cpu_state.protected_mode;
        saved_eflags_ = cpu_state.eflags;
        biosioemu.enable = 1;
        biosioemu.count = 0;
    }
    void TearDown() override {
        cpu_state.protected_mode = saved_protected_;
        cpu_state.eflags = saved_eflags_;
        biosioemu.count = 0;
    }
    // One INT 18h body as the trap runs it, in virtual-8086 mode or not;
    // the queued writes in the order the replay executes them.
    Writes call(uint16_t ax, uint16_t bx = 0, uint16_t cx = 0, bool vm86 = true) {
        cpu_state.protected_mode = vm86 ? 1 : 0;
        cpu_state.eflags = vm86 ? (cpu_state.eflags | FLAG_VM) : (cpu_state.eflags & ~FLAG_VM);
        cpu_reg16(REG_EAX) = ax;
        cpu_reg16(REG_EBX) = bx;
        cpu_reg16(REG_ECX) = cx;
        biosioemu.count = 0;
        bios_int18();
        Writes writes;
        // The highest entry is replayed first, so the walk goes down: for keyboard initialise, 3Ah
        // sits in entry 2 and 16h in entry 0.
        for (int i = biosioemu.count - 1; i >= 0; i--) {
            EXPECT_EQ(biosioemu.entries[i].kind, 0);
            writes.push_back({biosioemu.entries[i].port, uint8_t(biosioemu.entries[i].data)});
        }
        return writes;
    }
    uint8_t saved_protected_ = 0;
    uint32_t saved_eflags_ = 0;
};

TEST_F(Vm86Test, KeyboardInitialiseQueuesThe8251SetUp) {
    const uint8_t command = keyboard.command;
    // A value other than 0, so that the check for 0 below shows the call cleared it.
    main_memory[0x0528] = 3;
    EXPECT_EQ(call(0x0300), (Writes{{0x43, 0x3A}, {0x43, 0x32}, {0x43, 0x16}}));
    EXPECT_EQ(keyboard.command, command); // nothing written directly
    EXPECT_EQ(main_memory[0x0528], 0);
    EXPECT_EQ(memory_load16(&main_memory[0x0524]), 0x0502);
}

TEST_F(Vm86Test, DisplayOnAndOffQueueStartAndStop) {
    EXPECT_EQ(call(0x0C00), (Writes{{0x62, 0x0D}}));
    EXPECT_EQ(call(0x0D00), (Writes{{0x62, 0x0C}}));
    EXPECT_EQ(call(0x4000), (Writes{{0xA2, 0x0D}}));
    EXPECT_EQ(main_memory[0x054C] & 0x80, 0x80);
    EXPECT_EQ(call(0x4100), (Writes{{0xA2, 0x0C}}));
    EXPECT_EQ(main_memory[0x054C] & 0x80, 0);
}

TEST_F(Vm86Test, GraphicsAreaQueuesModeFlipFlopsAndCsrform) {
    main_memory[0x054C] |= 0x40; // 400-line machine: line doubling for half screens
    main_memory[0x054D] = 0x18;
    main_memory[0x0597] = 0x80;
    EXPECT_EQ(call(0x4200, 0, 0xC000),
              (Writes{{0x68, 0x08}, {0xA2, 0x4B}, {0xA0, 0x40}, {0xA0, 0x00}, {0xA0, 0x00}, {0x68, 0x02}}));
    // Against CH = C0h above, CH = 60h raises three of the six bytes by one: 08h to 09h, 40h to
    // 41h and 02h to 03h.
    EXPECT_EQ(call(0x4200, 0, 0x6000),
              (Writes{{0x68, 0x09}, {0xA2, 0x4B}, {0xA0, 0x41}, {0xA0, 0x00}, {0xA0, 0x00}, {0x68, 0x03}}));
}

TEST_F(Vm86Test, DisplayModeQueuesPitchModesAndTextStop) {
    main_memory[0x0597] = 0x84;
    main_memory[0x054C] |= 0x40;
    main_memory[0x054D] = 0x18;
    const Writes writes = call(0x3008, 0x1100);
    EXPECT_EQ(cpu_reg8(REG_EAX | 4), 5);
    // Both 6Ah bytes carry bits of the GDC state, read here after the call; extended is 82h or
    // 83h, depending on bit 0 of ext_mode.
    const uint8_t monitor = uint8_t((gdc.monitor_flags & kGdcMonitorMode) | 0x40);
    const uint8_t extended = uint8_t((gdc.ext_mode & 1) | 0x82);
    EXPECT_EQ(writes, (Writes{{0x6A, 0x68}, {0xA2, 0x47}, {0xA0, 40}, {0x6A, monitor}, {0x6A, extended}, {0x62, 0x0C}}));
}

TEST_F(Vm86Test, OutsideVirtual8086ModeNothingIsQueued) {
    EXPECT_TRUE(call(0x0C00, 0, 0, false).empty());
    EXPECT_TRUE(gdc_screen.text_update & kGdcUpdateDisplayOn);
    EXPECT_TRUE(call(0x0300, 0, 0, false).empty());
    // The writes went straight to the device: 16h is the last of the three bytes that virtual-8086
    // mode queues for port 43h.
    EXPECT_EQ(keyboard.command, 0x16);
}

} // namespace

// BIOS I/O replay: queue order, limits, the IN/OUT written at CS:IP and the
// saved registers.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "bios/bios.h"
#include "cpu/cpu.h"
#include "bus/memory.h"

namespace {

// Steps the BIOS I/O replay by hand, with no CPU running, and checks what it leaves in memory and
// registers. SetUp points CS:IP at FD80:0099, linear FD899h, and gives EAX and EDX marker values
// that the replay has to restore. `replay` calls `biosioemu_start` for the first entry and
// `bios_trap` after each one, reading port and value from DX and AL. The queue and the registers
// are globals, so SetUp sets them afresh for each test.
class ReplayTest : public ::testing::Test {
  protected:
    void SetUp() override {
        biosioemu = BiosIoEmuState{};
        biosioemu.enable = 1;
        cpu_state.sreg[SEG_CS] = 0xFD80;
        cpu_state.eip = 0x0099; // past the INT 18h trap NOP, on the placeholder
        cpu_state.regs[REG_EAX] = 0x11112222;
        cpu_state.regs[REG_EDX] = 0x33334444;
    }
    // Runs the replay the way the stub does, returning {port, AL} per OUT.
    std::vector<std::pair<uint16_t, uint8_t>> replay() {
        std::vector<std::pair<uint16_t, uint8_t>> done;
        biosioemu_start();
        // The trap puts EIP back to 0099h while entries remain and leaves it at 009Bh after the
        // last, which ends the loop. The guard of 30 lies above the 20-entry limit, so it only
        // stops a replay that never finishes.
        for (int guard = 0; guard < 30 && cpu_state.eip == 0x0099; guard++) {
            EXPECT_EQ(main_memory[0xFD899], 0xEE);
            done.push_back({cpu_reg16(REG_EDX), cpu_reg8(REG_EAX)});
            cpu_state.eip = 0x009B; // the OUT ran, then the replay NOP at 009Ah
            bios_trap(0xFD89A);
        }
        return done;
    }
};

using Writes = std::vector<std::pair<uint16_t, uint8_t>>;

TEST_F(ReplayTest, QueueOutPushesOnTopQueueOutFirstAtTheBottom) {
    biosioemu_queue_out(0x0A0, 0xA);
    biosioemu_queue_out(0x0B0, 0xB);
    EXPECT_EQ(replay(), (Writes{{0x0B0, 0xB}, {0x0A0, 0xA}}));
    EXPECT_EQ(cpu_state.regs[REG_EAX], 0x11112222u);
    EXPECT_EQ(cpu_state.regs[REG_EDX], 0x33334444u);
    EXPECT_EQ(cpu_state.eip, 0x009Bu); // on to the IRET

    cpu_state.eip = 0x0099;
    // Each call goes in below the earlier ones, so A0h stays on top and is written first.
    biosioemu_queue_out_first(0x0A0, 0xA);
    biosioemu_queue_out_first(0x0B0, 0xB);
    EXPECT_EQ(replay(), (Writes{{0x0A0, 0xA}, {0x0B0, 0xB}}));
}

TEST_F(ReplayTest, EmptyQueueSkipsToTheIretAndInEntriesBecomeIn) {
    biosioemu_start();
    EXPECT_EQ(cpu_state.eip, 0x009Bu);
    cpu_state.eip = 0x0099;
    biosioemu_queue_in(0x430);
    biosioemu_start();
    EXPECT_EQ(main_memory[0xFD899], 0xEC);
    EXPECT_EQ(cpu_reg16(REG_EDX), 0x430);
    // `main_memory` outlives the test, so the OUT opcode goes back in place of the IN.
    main_memory[0xFD899] = 0xEE;
}

TEST_F(ReplayTest, TwentyFirstEntryIsDroppedAndOffMeansNothing) {
    for (int i = 0; i < 21; i++) biosioemu_queue_out(uint16_t(i), uint8_t(i));
    EXPECT_EQ(biosioemu.count, 20);
    // A full queue refuses an entry at the bottom too: port 0 from the first pass is still there.
    biosioemu_queue_out_first(0x99, 0x99);
    EXPECT_EQ(biosioemu.entries[0].port, 0);
    biosioemu = BiosIoEmuState{};
    biosioemu_queue_out(1, 1);
    EXPECT_EQ(biosioemu.count, 0);
    biosioemu_start();
    EXPECT_EQ(cpu_state.eip, 0x0099u);
}

TEST_F(ReplayTest, StateRecordRoundTripsAndBadRecordsAreRefused) {
    biosioemu_queue_out(0x1234, 0x56);
    biosioemu.saved_eax = 0xCAFE;
    const BiosIoEmuState saved = biosioemu;
    biosioemu = BiosIoEmuState{};
    ASSERT_EQ(biosioemu_load(&saved, sizeof saved), 0);
    EXPECT_EQ(std::memcmp(&biosioemu, &saved, sizeof saved), 0);
    EXPECT_EQ(biosioemu_load(&saved, sizeof saved - 1), -1);
    BiosIoEmuState bad = saved;
    bad.count = 21;
    EXPECT_EQ(biosioemu_load(&bad, sizeof bad), -1);
    // The good load left one entry; after the refusals the queue is empty.
    EXPECT_EQ(biosioemu.count, 0);
}

} // namespace

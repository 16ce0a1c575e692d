// Interrupt controllers through their ports: ICW sequences, priorities,
// cascade, special mask mode, end of interrupt and the PC-98 timer habit.
#include "pic_test_support.h"

namespace {

class PicTest : public ChipsetTest {
  protected:
    void SetUp() override {
        ChipsetTest::SetUp();
        cpu_state.eflags |= FLAG_IF;
        iocore_out8(0x02, 0x00); // master: everything unmasked
        iocore_out8(0x0A, 0x00); // slave too
    }
};

TEST_F(ChipsetTest, PicResetProgramsVectorsAndMasks) {
    EXPECT_EQ(iocore_inp8(0x02), 0x7D);
    EXPECT_EQ(iocore_inp8(0x0A), 0x71);
    cpu_state.eflags |= FLAG_IF;
    pic_raise_irq(1); // keyboard: unmasked at power-on
    EXPECT_EQ(deliver(), 0x09);
    pic_raise_irq(8); // slave level 0 masked at power-on
    EXPECT_EQ(deliver(), -1);
}

TEST_F(PicTest, IcwSequenceWithoutIcw4EndsAfterIcw3) {
    iocore_out8(0x00, 0x10); // ICW1, no ICW4
    iocore_out8(0x02, 0x20); // ICW2: vectors 20h-27h
    iocore_out8(0x02, 0x80); // ICW3
    iocore_out8(0x02, 0xFE); // OCW1: only IRQ 0 open
    EXPECT_EQ(pic.unit[kPicMaster].icw[1], 0x20);
    EXPECT_EQ(iocore_inp8(0x02), 0xFE);
    pic_raise_irq(0);
    pic_raise_irq(3);
    EXPECT_EQ(deliver(), 0x20);
}

TEST_F(PicTest, PriorityEoiAndReadRegisters) {
    pic_raise_irq(5);
    pic_raise_irq(3);
    EXPECT_EQ(iocore_inp8(0x00), 0x28); // IRR
    EXPECT_EQ(deliver(), 0x0B);         // level 3 first
    EXPECT_EQ(deliver(), -1);           // 5 waits behind 3 in service
    iocore_out8(0x00, 0x0B);            // OCW3: read ISR
    EXPECT_EQ(iocore_inp8(0x00), 0x08);
    iocore_out8(0x00, 0x20); // non-specific EOI
    EXPECT_EQ(deliver(), 0x0D);
    iocore_out8(0x00, 0x65); // specific EOI for level 5
    EXPECT_EQ(iocore_inp8(0x00), 0x00);
}

TEST_F(PicTest, EoiWithNothingInServiceKeepsTheSlice) {
    cpu_state.slice_clock = 1000;
    cpu_state.remain_clock = 600;
    iocore_out8(0x00, 0x20);
    EXPECT_EQ(cpu_state.remain_clock, 600);
    pic_raise_irq(4);
    deliver();
    iocore_out8(0x00, 0x20);
    EXPECT_EQ(cpu_state.remain_clock, 0); // now the slice ends for the next request
}

TEST_F(PicTest, SlaveLevelInServiceBlocksItselfButNotAHigherOne) {
    pic_raise_irq(12);
    EXPECT_EQ(deliver(), 0x14);
    EXPECT_EQ(pic.unit[kPicMaster].isr, 0x80); // the cascade input
    pic_raise_irq(9);
    EXPECT_EQ(deliver(), 0x11); // higher slave level nests
    pic_raise_irq(12);
    iocore_out8(0x08, 0x61);  // slave: specific EOI for level 1
    EXPECT_EQ(deliver(), -1); // level 4 still in service
    EXPECT_EQ(pic.unit[kPicSlave].irr & 0x10, 0x10);
    EXPECT_EQ(pic.unit[kPicMaster].isr, 0x80);
}

TEST_F(PicTest, SpecialMaskModeAdmitsALowerLevel) {
    pic_raise_irq(3);
    EXPECT_EQ(deliver(), 0x0B);
    pic_raise_irq(5);
    EXPECT_EQ(deliver(), -1);
    iocore_out8(0x00, 0x6A); // OCW3: set special mask mode (with a read command)
    EXPECT_EQ(deliver(), 0x0D);
    iocore_out8(0x00, 0x4A); // OCW3: reset special mask mode
    pic_raise_irq(6);
    EXPECT_EQ(deliver(), -1);
}

TEST_F(PicTest, UnmaskingAPendingRequestEndsTheSlice) {
    iocore_out8(0x02, 0x10);
    pic_raise_irq(4);
    cpu_state.slice_clock = 1000;
    cpu_state.remain_clock = 700;
    iocore_out8(0x02, 0x10); // unchanged mask: slice goes on
    EXPECT_EQ(cpu_state.remain_clock, 700);
    iocore_out8(0x02, 0x00);
    EXPECT_EQ(cpu_state.remain_clock, 0);
}

TEST_F(PicTest, NoDeliveryWithInterruptsDisabled) {
    cpu_state.eflags &= ~FLAG_IF;
    pic_raise_irq(1);
    EXPECT_EQ(deliver(), -1);
    cpu_state.eflags |= FLAG_IF;
    EXPECT_EQ(deliver(), 0x09);
}

TEST_F(PicTest, RetraceRequestDuringItsServiceIsLeftForTheNextRetrace) {
    pic_raise_irq(2);
    EXPECT_EQ(deliver(), 0x0A);
    pic_raise_irq(2);
    EXPECT_EQ(pic.unit[kPicMaster].irr & 0x04, 0);
}

TEST_F(PicTest, MaskedTimerRequestLivesOnlyAShortWhile) {
    iocore_out8(0x02, 0x01); // IRQ 0 masked; channel 0 runs in mode 3 from reset
    run_for(uint64_t(kMultiplier) << 16, [](int) {});
    EXPECT_EQ(pic.unit[kPicMaster].irr & 0x01, 0x01); // the first expiry raised it
    run_for(uint64_t(kMultiplier) << 14, [](int) {});
    EXPECT_EQ(pic.unit[kPicMaster].irr & 0x01, 0x00); // and it has gone again
}

} // namespace

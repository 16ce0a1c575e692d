// The frame loop: frames cut into display period and retrace on exact
// clocks, the draw moment, the retrace interrupt and its deferral, the
// processor-only reset through port F0h and the hard reset at frame end.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "display/display.h"
#include "bus/event.h"
#include "bus/iocore.h"
#include "bus/pic.h"
#include "machine_test_support.h"

namespace {

class FrameLoopTest : public MachineTest {
  protected:
    void SetUp() override {
        MachineTest::SetUp();
        display = gdc_display_clocks();
        frame = display + gdc_vblank_clocks();
        ASSERT_GT(display, 0u);
        ASSERT_GT(frame, display);
        pccore_trace_hook = record_step;
    }

    uint32_t display = 0;
    uint32_t frame = 0;
};

TEST_F(FrameLoopTest, HundredFramesTakeExactlyHundredFrameLengths) {
    const uint32_t start = cpu_state.clock_total;
    for (uint32_t n = 1; n <= 100; ++n) {
        pccore_exec_frame(0);
        ASSERT_EQ(cpu_state.clock_total - start, n * frame) << "frame " << n;
    }
    // The time-stamp clock ran with the emulated clock (the multiplier never moved).
    EXPECT_EQ(cpu_state.tsc_clock, uint64_t{100} * frame);
    EXPECT_EQ(gdc_vsync_status(), 0);
    EXPECT_EQ(frame_control.frame_running, 0);
    // The screen event alternated: retrace start after the display period, end after the retrace.
    const std::vector<uint32_t> status = traced_clocks("gdc_set_vsync_status");
    ASSERT_EQ(status.size(), 300u); // frame start, retrace start, retrace end
    EXPECT_EQ(status[1] - start, display);
    EXPECT_EQ(status[2] - start, frame);
}

TEST_F(FrameLoopTest, FrameEndWorkRunsOncePerFrameInOrder) {
    pccore_exec_frame(0);
    std::vector<std::string> tail;
    for (const TraceEntry &e : machine_trace) {
        if (e.step == "artic_frame_step" || !tail.empty()) tail.push_back(e.step);
    }
    const std::vector<std::string> expected = {"artic_frame_step", "mpu98ii_poll_midi_in", "smpu98_poll_midi_in",
                                               "mount_frame_tick", "calendar_tick", "sound_frame_noop", "sound_sync", "fdc_frame_tick"};
    EXPECT_EQ(tail, expected);
}

TEST_F(FrameLoopTest, ScreenIsDrawnAtRetraceStartOrEnd) {
    for (uint8_t sync : {1, 0}) {
        machine_config.disp_sync = sync;
        machine_trace.clear();
        const uint32_t start = cpu_state.clock_total;
        const uint32_t drawn = pccore_frames_drawn;
        for (int n = 0; n < 3; ++n) {
            frame_control.screen_update = kScreenUpdateLines; // something changed on screen
            pccore_exec_frame(1);
        }
        const std::vector<uint32_t> draws = traced_clocks("screen_draw_frame");
        ASSERT_EQ(draws.size(), 3u) << int(sync);
        for (uint32_t n = 0; n < 3; ++n) {
            EXPECT_EQ(draws[n] - start, n * frame + (sync ? display : frame)) << int(sync) << " frame " << n;
        }
        EXPECT_EQ(pccore_frames_drawn - drawn, 3u);
        // The screen step itself runs every frame, drawn or not.
        EXPECT_EQ(traced_clocks("pccore_draw_screen").size(), 3u);
    }
}

TEST_F(FrameLoopTest, FrameNotToBeDrawnOnlyRunsTheBlinkClock) {
    frame_control.screen_update = kScreenUpdateLines;
    text_render_state = TextRenderState{};
    pccore_exec_frame(0);
    EXPECT_TRUE(traced_clocks("screen_draw_frame").empty());
    EXPECT_EQ(frame_control.screen_update, kScreenUpdateLines); // still pending for a drawn frame
    EXPECT_EQ(text_render_state.blink_counter, 1);
}

TEST_F(FrameLoopTest, BlinkClockStepsEverySixtyFourFrames) {
    text_render_state = TextRenderState{};
    // A blink rate of 0 in the master's CSRFORM means a 64-frame period.
    gdc.unit[kGdcMaster].para[kGdcParaCsrform + 1] = 0;
    gdc.unit[kGdcMaster].para[kGdcParaCsrform + 2] = 0;
    for (int n = 0; n < 63; ++n) pccore_exec_frame(0);
    EXPECT_EQ(text_render_state.blink_update, 0);
    pccore_exec_frame(0);
    EXPECT_EQ(text_render_state.blink_counter, 0);
    EXPECT_EQ(text_render_state.blink_phase, 1);
    EXPECT_EQ(text_render_state.blink_update, 3); // phase 0: cursor and blinking attributes
    text_render_state.blink_update = 0;
    for (int n = 0; n < 64; ++n) pccore_exec_frame(0);
    EXPECT_EQ(text_render_state.blink_update, 1); // phase 1: the cursor only
}

TEST_F(FrameLoopTest, RetraceInterruptOnlyWhenRequested) {
    pccore_exec_frame(0);
    EXPECT_TRUE(traced_clocks("pic_raise_irq").empty());

    gdc_set_vsync_latch(); // the guest wrote port 64h
    machine_trace.clear();
    const uint32_t start = cpu_state.clock_total;
    pccore_exec_frame(0);
    const std::vector<uint32_t> raised = traced_clocks("pic_raise_irq");
    ASSERT_EQ(raised.size(), 1u);
    EXPECT_EQ(raised[0] - start, display);
}

TEST_F(FrameLoopTest, RetraceInterruptNotTakenWaitsForTheNextRetrace) {
    // IRQ 2 is masked after reset and interrupts are off: nobody takes it.
    gdc_set_vsync_latch();
    const uint32_t start = cpu_state.clock_total;
    pccore_exec_frame(0);
    EXPECT_FALSE(pic.unit[kPicMaster].irr & 0x04); // withdrawn at the retrace end ...
    EXPECT_EQ(traced_clocks("gdc_set_vsync_latch").size(), 1u);

    pccore_exec_frame(0); // ... and raised again at the next retrace start
    const std::vector<uint32_t> raised = traced_clocks("pic_raise_irq");
    ASSERT_EQ(raised.size(), 2u);
    EXPECT_EQ(raised[0] - start, display);
    EXPECT_EQ(raised[1] - start, frame + display);
}

TEST_F(FrameLoopTest, RetraceInterruptTakenIsNotRepeated) {
    // A handler that idles: IVT entry 0Ah (IRQ 2) -> 0000:0500, HLT there.
    memory_store16(&main_memory[0x0A * 4], 0x0500);
    memory_store16(&main_memory[0x0A * 4 + 2], 0x0000);
    main_memory[0x0500] = 0xF4;
    iocore_out8(0x02, 0x7D & ~0x04); // OCW1: unmask IRQ 2
    cpu_state.eflags |= FLAG_IF;
    cpu_state.regs[REG_ESP] = 0x7000;

    gdc_set_vsync_latch();
    pccore_exec_frame(0);
    EXPECT_EQ(pic.unit[kPicMaster].isr & 0x04, 0x04); // in service: the CPU took it
    EXPECT_EQ(cpu_state.sreg[SEG_CS], 0x0000);
    EXPECT_EQ(cpu_state.eip, 0x0500u);
    EXPECT_TRUE(traced_clocks("gdc_set_vsync_latch").empty());

    machine_trace.clear();
    pccore_exec_frame(0);
    EXPECT_TRUE(traced_clocks("pic_raise_irq").empty());
}

// What the CPU port does on a write to F0h (the real port arrives with the
// system ports): ask for a processor reset and end the slice.
void cpu_port_f0_write(uint16_t, uint8_t) {
    cpu_state.reset_request = 1;
    event_force_exit();
}

void write_port_f0(EventItem *) { iocore_out8(0xF0, 0x00); }

TEST_F(FrameLoopTest, PortF0ResetsOnlyTheCpuAtTheSliceBoundary) {
    // The guest writes port F0h a third into the display period.
    event_set(EVENT_KEYBOARD, static_cast<int32_t>(display / 3), write_port_f0, EVENT_FROM_NOW);
    iocore_attach_out(0xF0, cpu_port_f0_write);
    iocore_out8(0x02, 0x55); // a device state that must survive: the master IMR
    main_memory[0x1234] = 0xA5;
    cpu_state.regs[REG_EAX] = 0x12345678;
    cpu_state.eflags |= FLAG_CF;
    const PcCoreState core = pccore;

    const uint32_t start = cpu_state.clock_total;
    pccore_exec_frame(0);

    const std::vector<uint32_t> resets = traced_clocks("cpu_reset_keep_clocks");
    ASSERT_EQ(resets.size(), 1u);
    EXPECT_EQ(resets[0] - start, display / 3); // at once, before the CPU runs again
    EXPECT_EQ(cpu_state.reset_request, 0);
    EXPECT_EQ(cpu_state.regs[REG_EAX], 0u);
    EXPECT_EQ(cpu_state.regs[REG_EDX], 0x672u);
    EXPECT_FALSE(cpu_state.eflags & FLAG_CF);
    EXPECT_EQ(cpu_state.sreg[SEG_CS], 0xF000);
    EXPECT_EQ(cpu_state.eip, 0xFFF0u); // idling at the reset vector again
    // Memory, devices and the frame's timing are untouched.
    EXPECT_EQ(main_memory[0x1234], 0xA5);
    EXPECT_EQ(pic.unit[kPicMaster].imr, 0x55);
    EXPECT_EQ(std::memcmp(&core, &pccore, sizeof core), 0);
    EXPECT_EQ(cpu_state.clock_total - start, frame);
    for (const char *step : {"event_reset_all", "cpu_reset", "iocore_reset"}) {
        EXPECT_TRUE(traced_clocks(step).empty()) << step;
    }
}

void panicking_opcode() { cpu_panic("test: unrecoverable state"); }

TEST_F(FrameLoopTest, CpuPanicResetsTheMachineAndEndsTheFrame) {
    opcode_table[0][0xF4] = panicking_opcode;
    main_memory[0x1234] = 0xA5;
    pccore_exec_frame(0);
    EXPECT_EQ(frame_control.frame_running, 0);
    EXPECT_EQ(main_memory[0x1234], 0x00); // the power-on ran
    EXPECT_EQ(traced_clocks("event_reset_all").size(), 1u);
    // The frame ended at once: no retrace started.
    EXPECT_EQ(traced_clocks("gdc_set_vsync_status").size(), 1u);
    EXPECT_EQ(cpu_state.eip, 0xFFF0u);
}

uint32_t cd_change_calls;
void count_cd_change(EventItem *) { ++cd_change_calls; }
void request_hard_reset(EventItem *) { frame_control.reset_request = 1; }

TEST_F(FrameLoopTest, HardResetRequestIsCarriedOutAtFrameEnd) {
    main_memory[0x1234] = 0xA5;
    main_memory[kMemorySwitchBase + 4 * 5] = 0x77; // the guest changed memory switch 5
    cd_change_calls = 0;
    event_set(EVENT_CD_CHANGE, 0x7FFFFFF, count_cd_change, EVENT_FROM_NOW); // a CD insert still waiting
    // The guest asks for a reset (system port command) a quarter into the frame.
    event_set(EVENT_KEYBOARD, static_cast<int32_t>(frame / 4), request_hard_reset, EVENT_FROM_NOW);

    pccore_exec_frame(0);

    EXPECT_EQ(frame_control.reset_request, 0);
    EXPECT_EQ(cd_change_calls, 1u); // completed before the machine started over
    EXPECT_FALSE(event_is_queued(EVENT_CD_CHANGE));
    EXPECT_EQ(main_memory[0x1234], 0x00); // memory cleared by the power-on
    EXPECT_EQ(machine_config.mem_sw[5], 0x77);
    EXPECT_EQ(main_memory[kMemorySwitchBase + 4 * 5], 0x77); // and the switch written back
    EXPECT_EQ(cpu_state.clock_total, 0u);

    const std::vector<std::string> steps = traced_steps();
    const auto at = [&steps](const char *name) { return std::find(steps.begin(), steps.end(), name) - steps.begin(); };
    EXPECT_LT(at("fdc_frame_tick"), at("pccore_sync_switches"));
    EXPECT_LT(at("pccore_sync_switches"), at("host_status_set"));
    EXPECT_LT(at("host_status_set"), at("event_fire_now"));
    EXPECT_LT(at("event_fire_now"), at("pccore_reset"));
    EXPECT_LT(at("pccore_reset"), at("cpu_reset"));
}

} // namespace

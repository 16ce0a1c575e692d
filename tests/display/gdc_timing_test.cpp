// Display timing from the master GDC's SYNC parameters, and the retrace
// edges on the scheduler's screen slot.
#include <array>
#include <cstdint>
#include <optional>

#include <gtest/gtest.h>

#include "cpu/cpu_state.h"
#include "display/gdc.h"
#include "gdc_test_support.h"
#include "bus/event.h"
#include "bus/iocore.h"
#include "machine/pccore.h"
#include "core/timing.h"

namespace {

struct TimingCase {
    const char *name;
    uint8_t sw1;                                // DIP switch 1 at power-on
    bool crt_31khz;                             // the session's 31 kHz switch
    std::optional<std::array<uint8_t, 8>> sync; // master SYNC sent through the ports, else the preset's
    GdcSyncGeometry raw;                        // aw, ht, al, vt, blank as asked for
    GdcSyncGeometry fitted;                     // after the monitor's limits
    uint32_t line_frequency;
    uint32_t frame_rate;
};

constexpr std::array<uint8_t, 8> kHt90 = {0x10, 0x4E, 0x07, 0x00, 0x00, 0x07, 0x90, 0x65};

// clang-format off
const TimingCase kTimingCases[] = {
    //  name                         SW1   31k    SYNC          raw geometry               fitted geometry           Hz     0.1 Hz
    {"400-line preset",           0x3E, false, std::nullopt, {80, 106, 400, 440, 40},   {80, 106, 400, 440, 40},  24826, 564},
    {"200-line preset",           0x3F, false, std::nullopt, {80, 112, 200, 260, 60},   {80, 112, 200, 260, 60},  15980, 614},
    {"400-line preset at 31 kHz", 0x3E, true,  std::nullopt, {80, 106, 400, 440, 40},   {80, 106, 400, 440, 40},  29787, 676},
    {"HT 90 on the 24 kHz table", 0x3E, false, kHt90,        {80, 90, 400, 432, 32},    {88, 100, 400, 432, 32},  26315, 609},
    {"all-zero SYNC",             0x3E, false, std::array<uint8_t, 8>{},
                                                             {2, 5, 1024, 1025, 1},     {40, 100, 574, 575, 1},   26315, 457},
};
// clang-format on

// Test output names a case by its name, not its bytes.
void PrintTo(const TimingCase &c, std::ostream *os) {
    *os << c.name;
}

class GdcTiming : public ::testing::TestWithParam<TimingCase> {};

TEST_P(GdcTiming, FromSync) {
    const TimingCase &c = GetParam();
    constexpr uint32_t kMultiplier = 8;
    gdc_test_power_on(c.sw1, kMultiplier);
    if (c.crt_31khz) gdc_set_crt_31khz(true);
    if (c.sync) {
        iocore_out8(0x62, 0x0F);
        for (uint8_t b : *c.sync)
            iocore_out8(0x60, b);
        iocore_inp8(0x60);
    }
    gdc_update_timing();

    // aw, ht, al, vt, blank as one row.
    const auto row = [](const GdcSyncGeometry &g) {
        return std::array<uint32_t, 5>{g.aw, g.ht, g.al, g.vt, g.blank};
    };
    const GdcSyncGeometry raw = gdc_decode_sync(gdc.unit[kGdcMaster].para);
    EXPECT_EQ(row(raw), row(c.raw));
    EXPECT_EQ(row(gdc_fit_geometry(raw, gdc_monitor_limits[gdc_current_monitor()])), row(c.fitted));

    EXPECT_EQ(gdc.line_frequency, c.line_frequency);
    EXPECT_EQ(gdc.frame_rate, c.frame_rate);

    // Frame clocks = base clock x VT / line frequency x multiplier, then per line.
    const uint32_t frame = kBaseClock8MHzLine * c.fitted.vt / c.line_frequency * kMultiplier;
    const uint32_t line = frame / c.fitted.vt;
    EXPECT_EQ(gdc.line_clocks, line);
    EXPECT_EQ(gdc.line_display_clocks, c.fitted.aw * line / c.fitted.ht);
    EXPECT_EQ(gdc.display_clocks, c.fitted.al * line);
    EXPECT_EQ(gdc.vblank_clocks, frame - c.fitted.al * line);

    // The frame-timing counter runs at the same frame rate.
    EXPECT_EQ(frame_timing.step, uint64_t{c.line_frequency} * 8192 / c.fitted.vt / 125);
    gdc_test_power_off();
}

INSTANTIATE_TEST_SUITE_P(Table, GdcTiming, ::testing::ValuesIn(kTimingCases),
                         [](const auto &info) { return gdc_test_case_name(info.param.name); });

TEST(GdcTiming, DefaultsGive24kHz400Lines) {
    // Default DIP switch 1 (3Eh) and no 31 kHz switch.
    gdc_test_power_on();
    EXPECT_EQ(gdc_current_monitor(), GDC_MONITOR_24KHZ);
    EXPECT_EQ(gdc.frame_rate, 564u);
    gdc_set_crt_31khz(true);
    EXPECT_EQ(gdc_current_monitor(), GDC_MONITOR_31KHZ);
    EXPECT_TRUE(gdc_screen.text_update & kGdcUpdateTiming);
    gdc_test_power_off();
}

// A frame as the frame loop runs it on the screen slot: display period,
// retrace start, retrace, retrace end.
void retrace_end(EventItem *item) {
    if (!(item->flags & kEventFired)) return;
    gdc_vsync_end();
    frame_control.frame_running = 0;
}

void retrace_start(EventItem *item) {
    if (!(item->flags & kEventFired)) return;
    gdc_vsync_begin();
    event_set(EVENT_SCREEN, static_cast<int32_t>(gdc.vblank_clocks), retrace_end, EVENT_FROM_LAST);
}

void start_frame() {
    gdc.vsync_status = 0;
    frame_control.frame_running = 1;
    event_set(EVENT_SCREEN, static_cast<int32_t>(gdc.display_clocks), retrace_start, EVENT_FROM_NOW);
}

// The CPU uses up its slice, then the due events fire.
void run_slice() {
    cpu_state.remain_clock = 0;
    event_progress();
}

TEST(GdcFrame, HundredFramesAdvanceByHundredFrameLengths) {
    gdc_test_power_on();
    const uint32_t frame = gdc.display_clocks + gdc.vblank_clocks;
    for (int i = 0; i < 100; ++i) {
        start_frame();
        while (frame_control.frame_running)
            run_slice();
    }
    EXPECT_EQ(cpu_state.clock_total, 100 * frame);
    gdc_test_power_off();
}

TEST(GdcFrame, PortWriteRaisesIrq2AtTheNextRetraceStart) {
    gdc_test_power_on();
    start_frame();
    iocore_out8(0x64, 0);
    EXPECT_EQ(iocore_inp8(0x60) & kGdcStatusRetrace, 0);
    EXPECT_TRUE(gdc_test_irqs.empty());

    run_slice(); // end of the display period
    EXPECT_EQ(gdc_test_irqs, std::vector<uint32_t>{2});
    EXPECT_EQ(gdc_test_irq_clocks, std::vector<uint32_t>{gdc.display_clocks});
    EXPECT_EQ(iocore_inp8(0x60) & kGdcStatusRetrace, kGdcStatusRetrace);

    run_slice(); // end of the retrace
    EXPECT_EQ(iocore_inp8(0x60) & kGdcStatusRetrace, 0);
    EXPECT_EQ(frame_control.frame_running, 0);

    // No new request: the next retrace raises nothing.
    start_frame();
    while (frame_control.frame_running)
        run_slice();
    EXPECT_EQ(gdc_test_irqs.size(), 1u);
    gdc_test_power_off();
}

} // namespace

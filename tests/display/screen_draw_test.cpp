// The screen draw and the scanline renderers: renderer groups, shown and
// pending layers, raster palette bands and surfaces larger than the layers.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cpu/cpu_state.h"
#include "display/gdc_palette.h"
#include "bus/event.h"
#include "screen_test_rig.h"

namespace {

class ScreenDraw : public testing::Test {
  protected:
    void SetUp() override {
        screen_test_default_options();
        screen_test_power_on();
    }
    void TearDown() override { gdc_test_power_off(); }
};

// ---- Renderer groups -------------------------------------------------------------

// 200-line graphics without skip lines: odd lines show entry 0 (text colour
// 0) except where the odd text line has lit dots.
TEST_F(ScreenDraw, OddLinesAreBlackExceptLitText) {
    for (bool text_shown : {true, false}) {
        SCOPED_TRACE(text_shown ? "text over graphics" : "graphics alone");
        gdc.mode1 |= kMode1Graph200;
        gdc_screen.text_update = text_shown ? kGdcUpdateDisplayOn : 0;
        screen_test_build_tables();
        fill_layer(screen_graph_page0, 0, kLayerLines, 7);
        fill_layer(screen_text_layer, 0, kLayerLines, 0);
        layer_line(screen_text_layer, 1)[10] = 0x30;
        screen_mark_all_lines();

        TestSurface screen(640, 400);
        EXPECT_EQ(screen.draw(), 0);
        EXPECT_EQ(screen.at(0, 0), 0xFFFFFFu);
        EXPECT_EQ(screen.at(0, 1), 0x000000u);
        EXPECT_EQ(screen.at(10, 1), text_shown ? 0xFF0000u : 0x000000u);
        EXPECT_EQ(screen.at(639, 399), 0x000000u);
        EXPECT_EQ(screen.at(639, 398), 0xFFFFFFu);
    }
}

// Dimmed skip lines copy the even line above, so a changed even line redraws
// the odd line below it even when the odd line itself did not change.
TEST_F(ScreenDraw, ChangedEvenLineRedrawsTheDimmedOddLine) {
    for (bool text_shown : {true, false}) {
        SCOPED_TRACE(text_shown ? "text over graphics" : "graphics alone");
        machine_config.skipline = 1;
        machine_config.skipline_ratio = 128;
        gdc.mode1 |= kMode1Graph200;
        gdc_screen.text_update = text_shown ? kGdcUpdateDisplayOn : 0;
        screen_test_build_tables();
        fill_layer(screen_graph_page0, 0, kLayerLines, 7);
        screen_mark_all_lines();
        TestSurface screen(640, 400);
        screen.draw();

        layer_line(screen_graph_page0, 2)[0] = 1;
        screen_renewal_map[2] = kRenewGraph0;
        screen.fill_line(3, kUntouched);
        screen.fill_line(5, kUntouched);
        EXPECT_EQ(screen.draw(), 0);
        EXPECT_EQ(screen.at(0, 2), 0x0000FFu);
        EXPECT_EQ(screen.at(0, 3), 0x000080u);
        EXPECT_EQ(screen.at(1, 3), 0x808080u);
        EXPECT_EQ(screen.at(0, 5), kUntouched);
    }
}

// 15 kHz: a 200-line layer fills 400 host lines, each layer line twice.
TEST_F(ScreenDraw, FifteenKilohertzDoublesEveryLine) {
    gdc.display_flags |= kGdcDisplay15kHz;
    screen_test_build_tables();
    for (int32_t y = 0; y < 200; ++y)
        fill_layer(screen_graph_page0, y, y + 1, static_cast<uint8_t>(y % 8));
    layer_line(screen_text_layer, 100)[5] = 0x30;
    screen_mark_all_lines();

    TestSurface screen(640, 400);
    EXPECT_EQ(screen.draw(), 0);
    static constexpr uint32_t kDefault[8] = {0x000000, 0x0000FF, 0xFF0000, 0xFF00FF,
                                             0x00FF00, 0x00FFFF, 0xFFFF00, 0xFFFFFF};
    for (int32_t h = 0; h < 400; ++h)
        ASSERT_EQ(screen.at(639, h), kDefault[(h / 2) % 8]) << "host line " << h;
    EXPECT_EQ(screen.at(5, 200), 0xFF0000u);
    EXPECT_EQ(screen.at(5, 201), 0xFF0000u);
}

// ---- Shown and pending layers ----------------------------------------------------

// Display off: only forced lines are painted, blank; the text and graphics
// changes wait for the display to come back.
TEST_F(ScreenDraw, DisplayOffPaintsOnlyForcedLinesBlank) {
    screen_test_build_tables();
    fill_layer(screen_graph_page0, 0, kLayerLines, 7);
    std::memset(screen_renewal_map, 0, sizeof(screen_renewal_map));
    screen_renewal_map[0] = kRenewForced;
    screen_renewal_map[1] = kRenewText;
    screen_renewal_map[2] = kRenewGraph0;
    gdc.mode1 &= static_cast<uint8_t>(~kMode1DisplayOn);

    TestSurface screen(640, 400);
    EXPECT_EQ(screen.draw(), 0);
    EXPECT_EQ(screen.at(0, 0), 0x000000u);
    EXPECT_EQ(screen.at(0, 1), kUntouched);
    EXPECT_EQ(screen.at(0, 2), kUntouched);
    EXPECT_EQ(screen_renewal_map[0], 0);
    EXPECT_EQ(screen_renewal_map[1], kRenewText);
    EXPECT_EQ(screen_renewal_map[2], kRenewGraph0);

    gdc.mode1 |= kMode1DisplayOn;
    EXPECT_EQ(screen.draw(), 0);
    EXPECT_EQ(screen.at(0, 1), 0xFFFFFFu);
    EXPECT_EQ(screen.at(0, 2), 0xFFFFFFu);
    EXPECT_EQ(screen_renewal_map[1], 0);
    EXPECT_EQ(screen_renewal_map[2], 0);
}

// At 15 kHz too, a display-off frame blanks both host lines of a layer line.
TEST_F(ScreenDraw, DisplayOffAtFifteenKilohertzBlanksBothLines) {
    gdc.display_flags |= kGdcDisplay15kHz;
    gdc.mode1 &= static_cast<uint8_t>(~kMode1DisplayOn);
    screen_test_build_tables();
    TestSurface screen(640, 400);
    EXPECT_EQ(screen.draw(), 0);
    EXPECT_EQ(screen.at(0, 398), 0x000000u);
    EXPECT_EQ(screen.at(639, 399), 0x000000u);
}

// A page-1 change stays pending while page 0 is shown.
TEST_F(ScreenDraw, PageOneChangeWaitsUntilPageOneIsShown) {
    screen_test_build_tables();
    gdc_screen.text_update = 0;
    std::memset(screen_renewal_map, 0, sizeof(screen_renewal_map));
    fill_layer(screen_graph_page1, 5, 6, 4);
    screen_renewal_map[5] = kRenewGraph1;

    TestSurface screen(640, 400);
    EXPECT_EQ(screen.draw(), 0);
    EXPECT_EQ(screen.at(0, 5), kUntouched);
    EXPECT_EQ(screen_renewal_map[5], kRenewGraph1);

    gdc_screen.display_page = 1;
    EXPECT_EQ(screen.draw(), 0);
    EXPECT_EQ(screen.at(0, 5), 0x00FF00u);
    EXPECT_EQ(screen_renewal_map[5], 0);
}

// Without a host surface nothing is drawn and every line keeps its marks; a
// forced redraw marks them all first.
TEST_F(ScreenDraw, NoSurfaceKeepsTheLinesPending) {
    screen_test_build_tables();
    std::memset(screen_renewal_map, 0, sizeof(screen_renewal_map));
    screen_renewal_map[7] = kRenewGraph0;
    EXPECT_EQ(screen_draw_frame(kScreenUpdateFull), 0);
    EXPECT_EQ(screen_renewal_map[0], kRenewForced);
    EXPECT_EQ(screen_renewal_map[7], kRenewForced | kRenewGraph0);

    std::memset(screen_renewal_map, 0, sizeof(screen_renewal_map));
    frame_control.screen_update = 0;
    screen_force_redraw();
    EXPECT_EQ(screen_redraw_pending, 1);
    EXPECT_EQ(frame_control.screen_update, kScreenUpdateLines);
    EXPECT_EQ(screen_draw_frame(0), 0);
    EXPECT_EQ(screen_redraw_pending, 0);
    EXPECT_EQ(screen_renewal_map[799], kRenewForced);
}

// A surface of another pixel format gets no renderer and is left alone.
TEST_F(ScreenDraw, OtherPixelFormatsAreNotDrawn) {
    screen_test_build_tables();
    TestSurface screen(640, 400);
    screen.surface.bits_per_pixel = 16;
    EXPECT_EQ(screen.draw(), 0);
    EXPECT_EQ(screen.at(0, 0), kUntouched);
    EXPECT_EQ(screen_renewal_map[0], kRenewForced);
}

// The largest host surface with every line dirty, in every renderer group
// and layer mix, with layer bytes at their maximum: nothing is read or
// written past the layers (ASan watches the reads), and the surface beyond
// 1024 x 800 stays untouched.
TEST_F(ScreenDraw, LargestSurfaceStaysInsideTheLayers) {
    struct Mode {
        const char *name;
        uint8_t mode1;
        uint8_t display_flags;
        uint32_t colour_mode;
        uint8_t skipline;
    };
    static constexpr Mode kModes[] = {
        {"normal", kMode1DisplayOn, 0, 0, 0},
        {"200 lines", kMode1DisplayOn | kMode1Graph200, 0, 0, 0},
        {"200 lines dimmed", kMode1DisplayOn | kMode1Graph200, 0, 0, 1},
        {"15 kHz", kMode1DisplayOn, kGdcDisplay15kHz, 0, 0},
        {"256 colours", kMode1DisplayOn, 0, kGdcColour256, 0},
        {"display off", 0, 0, 0, 0},
    };
    static constexpr uint8_t kShown[][2] = {{0x80, 0x80}, {0x80, 0}, {0, 0x80}};
    for (const Mode &mode : kModes) {
        for (const auto &shown : kShown) {
            SCOPED_TRACE(std::string(mode.name) + " text " + std::to_string(shown[0]) + " graphics " +
                         std::to_string(shown[1]));
            gdc.mode1 = mode.mode1;
            gdc.display_flags = mode.display_flags;
            gdc.colour_mode = mode.colour_mode;
            machine_config.skipline = mode.skipline;
            gdc_screen.text_update = shown[0];
            gdc_screen.graph_update = shown[1];
            screen_test_build_tables();
            fill_layer(screen_text_layer, 0, kLayerLines, 0xFF);
            fill_layer(screen_graph_page0, 0, kLayerLines, 0xFF);
            std::memset(screen_renewal_map, 0xFF, sizeof(screen_renewal_map));

            TestSurface screen(1640, 1200);
            EXPECT_EQ(screen.draw(), 0);
            EXPECT_NE(screen.at(0, 0), kUntouched);
            EXPECT_NE(screen.at(1023, 799), kUntouched);
            EXPECT_EQ(screen.at(1024, 0), kUntouched);
            EXPECT_EQ(screen.at(0, 800), kUntouched);
            EXPECT_EQ(screen.at(1639, 1199), kUntouched);
        }
    }
}

// ---- Raster palette bands ---------------------------------------------------------

constexpr int32_t kLineClocks = 1000;
constexpr int32_t kDisplayLines = 400;

class RasterBands : public ScreenDraw {
  protected:
    // Analog 16 colours with raster palettes on; graphics colour 5 everywhere,
    // its red component 3 when the frame starts.
    void start_frame(uint8_t timing) {
        machine_config.real_palettes = 1;
        machine_config.real_palette_timing = timing;
        gdc.colour_mode = kGdcColourAnalog;
        gdc.line_clocks = kLineClocks;
        gdc.unit[kGdcMaster].para[kGdcParaSync + 5] = 0; // no vertical front porch
        gdc.analog_palette[5][kAnalogRed] = 3;
        gdc.analog_palette[5][kAnalogGreen] = 0;
        gdc.analog_palette[5][kAnalogBlue] = 0;
        screen_test_build_tables();
        fill_layer(screen_graph_page0, 0, kLayerLines, 5);
        palette_event_frame_start();
        ASSERT_EQ(palette_event_log.count, 0);
    }
    // A red write to colour 5 while the beam is on a display line.
    static void write_red_at(int32_t beam_line, uint8_t value) {
        event_queue.items[EVENT_SCREEN].clocks = (kDisplayLines - beam_line) * kLineClocks;
        gdc_set_analog_palette(5, kAnalogRed, value);
    }
    // The frame step's palette rebuild, then the draw.
    static uint8_t draw(TestSurface &screen) {
        palette_update(0);
        return screen.draw();
    }
    static uint32_t red(int level) { return rgb(level * 17, 0, 0); }
};

// 40 writes spread over the display period: each takes effect from the first
// even line past its beam line + 2 (timing 30, no front porch), and the lines
// above the last split are drawn again next frame.
TEST_F(RasterBands, WritesSpreadOverTheFrameMakeBands) {
    start_frame(30);
    for (int i = 0; i < 40; ++i)
        write_red_at(10 * i + 5, static_cast<uint8_t>(i % 15 + 1));
    ASSERT_EQ(palette_event_log.count, 40);
    TestSurface screen(640, 400);
    EXPECT_EQ(draw(screen), 1);
    for (int32_t y = 0; y < kDisplayLines; ++y) {
        int level = 3;
        for (int i = 0; i < 40; ++i)
            if (10 * i + 8 <= y) level = i % 15 + 1;
        ASSERT_EQ(screen.at(0, y), red(level)) << "line " << y;
    }
    EXPECT_EQ(screen_renewal_map[0], kRenewForced);
    EXPECT_EQ(screen_renewal_map[397], kRenewForced);
    EXPECT_EQ(screen_renewal_map[398], 0);
}

TEST_F(RasterBands, NoWritesDrawOnePiece) {
    start_frame(30);
    TestSurface screen(640, 400);
    EXPECT_EQ(draw(screen), 0);
    EXPECT_EQ(screen.at(0, 0), red(3));
    EXPECT_EQ(screen.at(0, 399), red(3));
    EXPECT_EQ(screen_renewal_map[0], 0);
}

TEST_F(RasterBands, WriteDuringTheRetraceRedrawsEverything) {
    start_frame(30);
    gdc.vsync_status = kGdcStatusRetrace;
    write_red_at(0, 9);
    EXPECT_EQ(palette_event_log.count, 0);
    EXPECT_EQ(palette_event_log.vblank_write, 1);
    TestSurface screen(640, 400);
    EXPECT_EQ(draw(screen), 2);
}

// The timing option moves the band thresholds: 64 more lines of clocks move
// a write's first line 64 lines down.
TEST_F(RasterBands, TimingMovesTheThresholds) {
    struct Case {
        uint8_t timing;
        int32_t first_new_line;
    };
    for (const Case &c : {Case{0, 74}, Case{30, 104}, Case{64, 138}}) {
        SCOPED_TRACE("timing " + std::to_string(c.timing));
        start_frame(c.timing);
        write_red_at(100, 9);
        TestSurface screen(640, 400);
        EXPECT_EQ(draw(screen), 1);
        EXPECT_EQ(screen.at(0, c.first_new_line - 1), red(3));
        EXPECT_EQ(screen.at(0, c.first_new_line), red(9));
        std::memset(screen_renewal_map, 0, sizeof(screen_renewal_map));
    }
}

// The 1025th change in a frame is not logged; the frame then goes in one
// pass with the palette as it stands.
TEST_F(RasterBands, OverflowDrawsOnePass) {
    start_frame(30);
    for (int i = 0; i <= kPaletteEventMax; ++i)
        write_red_at(i % 400, static_cast<uint8_t>(i % 2 + 1));
    EXPECT_EQ(palette_event_log.count, kPaletteEventMax);
    EXPECT_EQ(gdc.analog_palette[5][kAnalogRed], 1);
    TestSurface screen(640, 400);
    EXPECT_EQ(draw(screen), 0);
    EXPECT_EQ(screen.at(0, 0), red(1));
    EXPECT_EQ(screen.at(0, 399), red(1));
}

// Raster bands on the largest surface stay inside the layers as well.
TEST_F(RasterBands, BandsOnTheLargestSurface) {
    start_frame(64);
    for (int i = 0; i < 200; ++i)
        write_red_at(2 * i, static_cast<uint8_t>(i % 15 + 1));
    TestSurface screen(1640, 1200);
    EXPECT_EQ(draw(screen), 1);
    EXPECT_EQ(screen.at(0, 800), kUntouched);
    EXPECT_EQ(screen.at(1024, 0), kUntouched);
}

} // namespace

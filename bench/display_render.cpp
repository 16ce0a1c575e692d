// Frames per second of the screen draw into a 640 x 400 host surface: a full
// text-over-graphics redraw, a 200-line frame with dimmed skip lines, and a
// frame in which 5 % of the lines changed.
#include <cstdint>
#include <cstring>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench_surface.h"
#include "display/gdc.h"
#include "display/palette.h"
#include "display/screen_draw.h"
#include "core/machine_config.h"

namespace {

constexpr int32_t kHeight = kBenchHeight;
using Screen = BenchScreen;

// Digital colours, text and graphics shown, every graphics dot a different
// colour from its neighbour and a text dot in every fourth place.
void set_up(uint8_t mode1, uint8_t skipline) {
    static constexpr uint8_t kDigital[4] = {0x04, 0x15, 0x26, 0x37};
    std::memcpy(gdc.digital_palette, kDigital, sizeof(kDigital));
    gdc.colour_mode = 0;
    gdc.display_flags = 0;
    gdc.mode1 = mode1;
    gdc_screen.text_update = kGdcUpdateDisplayOn;
    gdc_screen.graph_update = kGdcUpdateDisplayOn;
    gdc_screen.display_page = 0;
    machine_config.skipline = skipline;
    machine_config.skipline_ratio = 128;
    machine_config.lcd_mode = 0;
    palette_event_log.count = -1;
    palette_build_lcd_tone_table();
    palette_setup_lcd();
    palette_build_skipline_levels();
    palette_update(1);
    for (int32_t i = 0; i < kLayerBytes; ++i) {
        screen_graph_page0[i] = static_cast<uint8_t>((i + i / kLayerPitch) & 15);
        screen_text_layer[i] = (i & 3) ? 0 : static_cast<uint8_t>(((i >> 2) & 7) + 1) << 4;
    }
}

void report(benchmark::State &state) {
    state.counters["frames/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// Every line drawn, every frame.
void draw_whole_frames(benchmark::State &state, uint8_t mode1, uint8_t skipline) {
    set_up(mode1, skipline);
    Screen screen;
    for (auto _ : state) {
        screen_mark_all_lines();
        benchmark::DoNotOptimize(screen_draw_surface(screen.surface));
        benchmark::ClobberMemory();
    }
    report(state);
}

void BM_FullRedrawTextOverGraphics(benchmark::State &state) {
    draw_whole_frames(state, kMode1DisplayOn, 0);
}
BENCHMARK(BM_FullRedrawTextOverGraphics);

void BM_DimmedTwoHundredLineFrame(benchmark::State &state) {
    draw_whole_frames(state, kMode1DisplayOn | kMode1Graph200, 1);
}
BENCHMARK(BM_DimmedTwoHundredLineFrame);

void BM_FivePercentDirtyLines(benchmark::State &state) {
    set_up(kMode1DisplayOn, 0);
    Screen screen;
    screen_draw_surface(screen.surface);
    for (auto _ : state) {
        for (int32_t y = 0; y < kHeight; y += 20)
            screen_renewal_map[y] |= kRenewGraph0;
        benchmark::DoNotOptimize(screen_draw_surface(screen.surface));
        benchmark::ClobberMemory();
    }
    report(state);
}
BENCHMARK(BM_FivePercentDirtyLines);

} // namespace

BENCHMARK_MAIN();

// The text layer maker: a full redraw of an 80 x 25 screen (ANK, kanji and
// attributes in every row), the same in 40 columns, and a whole frame of the
// screen pipeline in which one text row changed (the maker, then the screen
// draw of its 16 lines into a 640 x 400 surface).
#include <cstdint>
#include <cstring>

#include <benchmark/benchmark.h>

#include "bench_surface.h"
#include "display/crtc.h"
#include "display/font.h"
#include "display/gdc.h"
#include "display/geometry.h"
#include "display/memory_handlers.h"
#include "display/palette.h"
#include "display/screen_draw.h"
#include "display/text_layer.h"
#include "core/machine_config.h"
#include "bus/memory.h"

namespace {

// 400-line text: 16-line rows from address 0, pitch 80, cursor off; every
// glyph line of the font area holds ink; the screen full of characters.
void set_up(uint8_t mode1) {
    uint8_t *para = gdc.unit[kGdcMaster].para;
    std::memset(para, 0, 256);
    para[kGdcParaCsrform] = 0x0F;
    para[kGdcParaCsrform + 2] = 0x78;
    para[kGdcParaPitch] = 80;
    gdc.mode1 = mode1;
    gdc.display_flags = 0;
    gdc.colour_mode = 0;
    gdc.code_access_mask = 0xFF;
    gdc_screen.text_update = kGdcUpdateDisplayOn;
    gdc_screen.graph_update = 0;
    static constexpr uint8_t kCrtc[kCrtcRegisterCount] = {0, 15, 16, 0, 0, 0};
    std::memcpy(crtc_regs.reg, kCrtc, sizeof(kCrtc));
    machine_config.skipline = 0;
    machine_config.lcd_mode = 0;
    palette_event_log.count = -1;
    palette_build_lcd_tone_table();
    palette_setup_lcd();
    palette_build_skipline_levels();
    display_geometry_reset();
    palette_update(1);
    text_layer_init();
    for (uint32_t i = 0; i < kFontRomSize; ++i)
        font_rom[i] = static_cast<uint8_t>(i * 37 + (i >> 4));
    for (uint32_t n = 0; n < 0x1000; ++n) {
        const uint32_t column = n % 80;
        const bool kanji = column % 10 == 8; // a kanji every ten cells, with its right half
        main_memory[0xA0000 + 2 * n] = kanji ? 0x10 : static_cast<uint8_t>('!' + n % 90);
        main_memory[0xA0000 + 2 * n + 1] = kanji ? 0x21 : 0;
        main_memory[0xA2000 + 2 * n] = static_cast<uint8_t>((n % 8) << 5 | ((n % 13 == 0) ? 0x0D : 0x01));
    }
}

void report(benchmark::State &state, const char *what) {
    state.counters[what] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// Every row fetched and drawn, every frame.
void full_redraws(benchmark::State &state, uint8_t mode1, void (*draw)(int all)) {
    set_up(mode1);
    for (auto _ : state) {
        draw(1);
        benchmark::ClobberMemory();
    }
    report(state, "redraws/s");
}

void BM_TextFullRedraw80x25(benchmark::State &state) {
    full_redraws(state, kMode1DisplayOn | 0x08, text_layer_draw80);
}
BENCHMARK(BM_TextFullRedraw80x25);

void BM_TextFullRedraw40x25(benchmark::State &state) {
    full_redraws(state, kMode1DisplayOn | kMode1Text40 | 0x08, text_layer_draw40);
}
BENCHMARK(BM_TextFullRedraw40x25);

// One cell of row 12 (column 60, which only row 12's fetch looks at)
// changes every frame: the maker scans all 25 rows and rebuilds one, the
// screen draw renders its 16 lines.
void BM_TextFrameOneChangedRow(benchmark::State &state) {
    set_up(kMode1DisplayOn | 0x08);
    BenchScreen screen;
    text_layer_draw80(1);
    screen_draw_surface(screen.surface);
    const uint32_t cell = 12 * 80 + 60;
    uint8_t code = 'A';
    for (auto _ : state) {
        main_memory[0xA0000 + 2 * cell] = code = static_cast<uint8_t>(code == 'Z' ? 'A' : code + 1);
        tram_dirty_map[cell] |= kTramDirtyCell;
        text_layer_draw80(0);
        benchmark::DoNotOptimize(screen_draw_surface(screen.surface));
        benchmark::ClobberMemory();
    }
    report(state, "frames/s");
}
BENCHMARK(BM_TextFrameOneChangedRow);

} // namespace

BENCHMARK_MAIN();

// Pages per second of the graphics layer makers on a 640 x 400 screen: a
// full plane-builder page, a plane page with one changed byte in every
// twentieth line, and a full 256-colour page.
#include <cstdint>
#include <cstring>

#include <benchmark/benchmark.h>

#include "display/gdc.h"
#include "display/geometry.h"
#include "display/graph_layer.h"
#include "display/memory_handlers.h"
#include "display/pegc.h"
#include "display/screen_draw.h"
#include "core/machine_config.h"
#include "bus/memory.h"

namespace {

constexpr uint32_t kPlaneAddress[4] = {0xA8000, 0xB0000, 0xB8000, 0xE0000};

// 400 lines from one slave partition, 80 bytes a line, pseudo-random VRAM.
void set_up() {
    graph_layer_init();
    display_geometry_reset();
    machine_config.gdc = 0;
    gdc.mode1 = kMode1DisplayOn;
    gdc.colour_mode = 0;
    gdc.ext_mode = 0;
    uint8_t *slave = gdc.unit[kGdcSlave].para;
    std::memset(slave + kGdcParaPram, 0, 16);
    slave[kGdcParaPram + 3] = 0x19; // LEN 400
    slave[kGdcParaCsrform] = 0;
    slave[kGdcParaPitch] = 0x28;
    uint32_t seed = 12345;
    for (uint32_t address : kPlaneAddress)
        for (uint32_t o = 0; o < 0x8000; ++o) {
            seed = seed * 1103515245 + 12345;
            main_memory[address + o] = static_cast<uint8_t>(seed >> 16);
        }
    for (uint32_t n = 0; n < kPegcVramSize; ++n)
        pegc_vram[n] = static_cast<uint8_t>(n * 131 + (n >> 9));
}

void report(benchmark::State &state) {
    state.counters["pages/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_FullPlanePage(benchmark::State &state) {
    set_up();
    for (auto _ : state) {
        graph_layer_draw(0, 1);
        benchmark::ClobberMemory();
    }
    report(state);
}
BENCHMARK(BM_FullPlanePage);

void BM_PlanePageFivePercentChanged(benchmark::State &state) {
    set_up();
    for (auto _ : state) {
        for (uint32_t line = 0; line < 400; line += 20)
            vram_dirty_map[line * 80 + 60] |= kVramDirtyPage0;
        graph_layer_draw(0, 0);
        benchmark::ClobberMemory();
    }
    report(state);
}
BENCHMARK(BM_PlanePageFivePercentChanged);

void BM_Full256ColourPage(benchmark::State &state) {
    set_up();
    gdc.colour_mode = kGdcColour256;
    for (auto _ : state) {
        makescreen_256colour(0, 1);
        benchmark::ClobberMemory();
    }
    report(state);
}
BENCHMARK(BM_Full256ColourPage);

} // namespace

BENCHMARK_MAIN();

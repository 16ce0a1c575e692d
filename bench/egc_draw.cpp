// EGC 16-bit writes through the memory dispatch with the shifter and a raster
// operation active, and GDC line dots. Rates: "items_per_second" is writes
// (or dots) per second.
#include <benchmark/benchmark.h>

#include "cpu/cpu_state.h"
#include "display/crtc.h"
#include "display/display.h"
#include "display/egc.h"
#include "display/gdc.h"
#include "display/gdc_draw.h"
#include "display/vramctrl.h"
#include "bus/event.h"
#include "core/machine_config.h"
#include "bus/memory.h"
#include "machine/pccore.h"

namespace {

constexpr int kBatch = 256;

void BM_EgcWrite16(benchmark::State &state) {
    cpu_state.a20_mask = 0xFFFFFFFF;
    memory_reset_handlers();
    crtc_reset(machine_config);
    vramctrl_reset();
    egc_reset(machine_config);
    vram_control.mode = kVramEgc | kVramGrcg | kVramAnalog;
    memory_select_vram_handlers(vram_control.mode);
    egc.ope = 0x0CAC; // raster operation ACh, shifter fed by the CPU
    egc.sft = 0x0035; // source bit 5, destination bit 3: a left shift
    egc.leng = 0x027F; // 640-bit lines
    egc_shift_init();
    uint32_t offset = 0;
    uint16_t value = 0;
    for (auto _ : state) {
        for (int i = 0; i < kBatch; ++i) {
            memory_write16(0xA8000 + offset, value++);
            offset = (offset + 2) & 0x7FFE;
        }
        cpu_state.remain_clock = 0;
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_EgcWrite16);

void BM_GdcLineDots(benchmark::State &state) {
    pccore.multiplier = 8;
    event_reset_all();
    gdc_draw_init();
    vram_control.mode = 0;
    uint8_t figs[11] = {};
    gdc_vector_setup(figs, 0, 0, 639, 399);
    for (auto _ : state) {
        gdc_draw_line(0x4000, figs, 0xF0F0, 1);
        event_cancel(EVENT_GDC_DRAW);
    }
    state.SetItemsProcessed(state.iterations() * 640);
}
BENCHMARK(BM_GdcLineDots);

} // namespace

BENCHMARK_MAIN();

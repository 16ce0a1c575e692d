// Graphics VRAM writes through the physical dispatch, per handler family:
// plain planes, GRCG tile write and read-modify-write, and PEGC plane-mode
// writes (16 pixels per word). Reports the time of one access
// ("per_access") besides the usual per-iteration figures.
#include <benchmark/benchmark.h>

#include "cpu/cpu_state.h"
#include "display/crtc.h"
#include "display/display.h"
#include "display/pegc.h"
#include "display/vramctrl.h"
#include "core/machine_config.h"
#include "bus/memory.h"

namespace {

// Accesses walk the A8000h window upwards, one after the other, as a guest
// filling the screen does; an aligned walk never crosses the slot end.
constexpr int kBatch = 256;
constexpr uint32_t kWindowMask = 0x7FFF;

enum Family { Plain, GrcgTdw, GrcgRmw, PegcPlane };

void prepare(Family family) {
    cpu_state.a20_mask = 0xFFFFFFFF;
    memory_reset_handlers();
    machine_config.pegc = 1;
    crtc_reset(machine_config);
    pegc_reset(machine_config);
    vramctrl_reset();
    switch (family) {
    case Plain: memory_select_vram_handlers(0); break;
    case GrcgTdw:
    case GrcgRmw:
        crtc_state.mode = family == GrcgTdw ? 0x80 : 0xC0;
        crtc_state.tile[0] = 0xFFFF;
        crtc_state.tile[2] = 0x5555;
        memory_select_vram_handlers(family == GrcgTdw ? 0x08 : 0x0C);
        break;
    case PegcPlane:
        memory_select_vram_handlers(kVram256);
        memory_write32(0xE010C, 0xFFFFFFFF); // every pixel written
        memory_write16(0xE0110, 0x27F);      // 640-pixel lines
        memory_write8(0xE0109, 0x01);        // CPU data as source
        memory_write8(0xE0100, 0x01);        // plane mode
        break;
    }
}

template <typename T> void write(uint32_t a, T v) {
    memory_by_width<T>(memory_write8, memory_write16, memory_write32)(a, v);
}

template <typename T, Family F> void BM_VramWrite(benchmark::State &state) {
    prepare(F);
    uint32_t offset = 0;
    T value = 0;
    for (auto _ : state) {
        for (int i = 0; i < kBatch; ++i) {
            write<T>(0xA8000 + offset, value++);
            offset = (offset + sizeof(T)) & kWindowMask;
        }
        benchmark::ClobberMemory();
        cpu_state.remain_clock = 0;
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
    state.counters["per_access"] = benchmark::Counter(kBatch, benchmark::Counter::kIsIterationInvariantRate |
                                                                  benchmark::Counter::kInvert);
}

} // namespace

BENCHMARK_TEMPLATE(BM_VramWrite, uint8_t, Plain);
BENCHMARK_TEMPLATE(BM_VramWrite, uint16_t, Plain);
BENCHMARK_TEMPLATE(BM_VramWrite, uint32_t, Plain);
BENCHMARK_TEMPLATE(BM_VramWrite, uint8_t, GrcgTdw);
BENCHMARK_TEMPLATE(BM_VramWrite, uint16_t, GrcgTdw);
BENCHMARK_TEMPLATE(BM_VramWrite, uint32_t, GrcgTdw);
BENCHMARK_TEMPLATE(BM_VramWrite, uint8_t, GrcgRmw);
BENCHMARK_TEMPLATE(BM_VramWrite, uint16_t, GrcgRmw);
BENCHMARK_TEMPLATE(BM_VramWrite, uint32_t, GrcgRmw);
// Plane mode works on words only: 16 pixels per access.
BENCHMARK_TEMPLATE(BM_VramWrite, uint16_t, PegcPlane);

BENCHMARK_MAIN();

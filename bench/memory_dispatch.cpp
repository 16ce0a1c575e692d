// Plain-RAM accesses through the physical dispatch: conventional memory (the
// inline fast range), the 64 KB above 1 MB (a table slot that is plain RAM)
// and extended memory, each without a window accelerator board (second
// argument 0) and with one enabled and its windows open (1). Reports accesses
// per second; the inverse is the cost of one access.
#include <benchmark/benchmark.h>

#include "bus/memory.h"
#include "wab/clvga.h"

namespace {

// Addresses walk a 64 KB window (two slots) with a stride, aligned to the
// access width so that no access is split.
constexpr uint32_t kWindow = 0xFFFF;
constexpr uint32_t kStride = 0x1237;
constexpr int kBatch = 256;

// Region bases: conventional memory (the inline fast range), the 64 KB above
// 1 MB (a plain-RAM table slot) and extended memory.
constexpr int64_t kConventional = 0x10000;
constexpr int64_t kHighMemory = 0x100000;
constexpr int64_t kExtended = 0x400000;

// An Xe10 with its bank window at F60000h, its 64 KiB window at F00000h and
// its 4 MiB window at 1000000h, all open; none of them covers the RAM walked.
void open_accelerator() {
    clvga_create();
    clvga_board.enable = 1;
    clvga_board.model = clvga_board.configured_model = 0x5B;
    clvga_update_windows();
    clvga_board.window_base = 0x1000000;
    clvga->sr[0x07] = 0xF1;
    wab_board_regs.reg_46e8 = 0x18;
    clvga_update_memory_map();
}

void close_accelerator() {
    clvga_board.enable = 0;
    clvga_destroy();
}

void prepare(bool accelerator) {
    cpu_state.a20_mask = 0xFFFFFFFF;
    memory_reset_handlers();
    cpu_set_extended_memory(0x800000);
    if (accelerator) open_accelerator();
}

void finish(bool accelerator) {
    cpu_set_extended_memory(0);
    if (accelerator) close_accelerator();
}

uint32_t next(uint32_t offset, uint32_t width) {
    return (offset + kStride) & (kWindow - (width - 1));
}

template <typename T> T read(uint32_t a) {
    return memory_by_width<T>(memory_read8, memory_read16, memory_read32)(a);
}

template <typename T> void write(uint32_t a, T v) {
    memory_by_width<T>(memory_write8, memory_write16, memory_write32)(a, v);
}

template <typename T> void BM_Read(benchmark::State &state) {
    const uint32_t base = uint32_t(state.range(0));
    const bool accelerator = state.range(1) != 0;
    prepare(accelerator);
    uint32_t offset = 0;
    uint32_t sum = 0;
    for (auto _ : state) {
        for (int i = 0; i < kBatch; i++) {
            sum += read<T>(base + offset);
            offset = next(offset, sizeof(T));
        }
    }
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(state.iterations() * kBatch);
    finish(accelerator);
}

template <typename T> void BM_Write(benchmark::State &state) {
    const uint32_t base = uint32_t(state.range(0));
    const bool accelerator = state.range(1) != 0;
    prepare(accelerator);
    uint32_t offset = 0;
    T value = 0;
    for (auto _ : state) {
        for (int i = 0; i < kBatch; i++) {
            write<T>(base + offset, value++);
            offset = next(offset, sizeof(T));
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
    finish(accelerator);
}

} // namespace

#define MEMORY_BENCH(kind, type)                                                                             \
    BENCHMARK_TEMPLATE(kind, type)->ArgsProduct({{kConventional, kHighMemory, kExtended}, {0, 1}})

MEMORY_BENCH(BM_Read, uint8_t);
MEMORY_BENCH(BM_Read, uint16_t);
MEMORY_BENCH(BM_Read, uint32_t);
MEMORY_BENCH(BM_Write, uint8_t);
MEMORY_BENCH(BM_Write, uint16_t);
MEMORY_BENCH(BM_Write, uint32_t);

BENCHMARK_MAIN();

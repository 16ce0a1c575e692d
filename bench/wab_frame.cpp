// Accelerator frame conversion on a WSN-A4F: a 1280 x 1024 picture at 32 bpp
// converted in full (what every frame costs while the guest draws), and a
// frame in which nothing changed (an idle desktop: one test). Reports frames
// per second and, for the full conversion, the video memory bytes read.
#include <benchmark/benchmark.h>

#include "wab/clvga.h"

namespace {

constexpr int32_t kWidth = 1280;
constexpr int32_t kHeight = 1024;

void open_board() {
    wab_alloc_frame_buffer();
    clvga_create();
    clvga_board.enable = 1;
    clvga_board.model = clvga_board.configured_model = 0x102;
    clvga_set_vram_size();
    clvga_frame_bind();
    ClvgaState &s = *clvga;
    s.sr[0x07] = 0x09; // 32 bpp
    s.cr[0x01] = 0x9F; // 1280 wide (1024 rows on this board)
    s.cr[0x13] = 0x40; // 800h + 200h bytes, doubled at 32 bpp: 5120
    s.cr[0x1B] = 0x10;
    for (uint32_t i = 0; i < (4u << 20); ++i)
        clvga_vram[i] = uint8_t(i * 7 + (i >> 12));
}

void close_board() {
    clvga_board.enable = 0;
    clvga_destroy();
    wab_free_frame_buffer();
}

void BM_ConvertFrame32(benchmark::State &state) {
    open_board();
    for (auto _ : state) {
        clvga_frame_unchanged = 0; // as after any picture write
        benchmark::DoNotOptimize(clvga_render_frame());
    }
    if (wab.request_width != kWidth || wab.request_height != kHeight) state.SkipWithError("not 1280 x 1024");
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * int64_t(kWidth) * kHeight * 4);
    close_board();
}
BENCHMARK(BM_ConvertFrame32)->Unit(benchmark::kMillisecond);

void BM_UnchangedFrame(benchmark::State &state) {
    open_board();
    clvga_render_frame();
    for (auto _ : state)
        benchmark::DoNotOptimize(clvga_render_frame());
    state.SetItemsProcessed(state.iterations());
    close_board();
}
BENCHMARK(BM_UnchangedFrame);

} // namespace

BENCHMARK_MAIN();

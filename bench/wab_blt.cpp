// The BitBLT engine on a GD5446: 1024 x 768 forward copies and solid fills at
// 8 and 32 bits per pixel, each started by one GR31h write as a driver does
// (reported in bytes of the rectangle per second), and the largest operation
// one guest write can start: 8192 x 8192 bytes with a pitch of 1 (its time
// per run is the figure that matters).
#include <benchmark/benchmark.h>

#include "wab/clvga.h"

namespace {

void open_board() {
    clvga_create();
    clvga_board.enable = 1;
    clvga_board.model = clvga_board.configured_model = 0x102;
    clvga_set_vram_size();
    ClvgaState &s = *clvga;
    s.chip_id = kClvgaChipGd5446; // solid fills are the GD5446's
    s.sr[0x07] = 0x01;            // an extended mode: copies run
    for (uint32_t i = 0; i < (4u << 20); ++i)
        clvga_vram[i] = uint8_t(i * 7 + (i >> 12));
}

void close_board() {
    clvga_board.enable = 0;
    clvga_destroy();
}

void gr16(uint8_t index, uint32_t v) {
    clvga->gr[index] = uint8_t(v);
    clvga->gr[index + 1] = uint8_t(v >> 8);
}

void gr24(uint8_t index, uint32_t v) {
    gr16(index, v);
    clvga->gr[index + 2] = uint8_t(v >> 16);
}

// Registers of one operation; `mode` is GR30h, `ext` GR33h.
void program(uint32_t width, uint32_t height, uint32_t pitch, uint32_t dst, uint32_t src, uint8_t mode,
             uint8_t rop, uint8_t ext) {
    gr16(0x20, width - 1);
    gr16(0x22, height - 1);
    gr16(0x24, pitch);
    gr16(0x26, pitch);
    gr24(0x28, dst);
    gr24(0x2C, src);
    clvga->gr[0x30] = mode;
    clvga->gr[0x32] = rop;
    clvga->gr[0x33] = ext;
    clvga->shadow_gr01 = 0x5A;
}

void run(benchmark::State &state, uint32_t width, uint32_t height, uint32_t pitch, uint8_t mode, uint8_t rop,
         uint8_t ext) {
    open_board();
    // 1024 x 768 at 32 bpp ends right at the 4 MiB limit.
    program(width, height, pitch, 0x100000, 0, mode, rop, ext);
    // A refused operation would end at once without drawing.
    clvga_vram[0] = 0x11;
    clvga_vram[0x100000] = 0xEE;
    clvga_blt_write_gr31(clvga, 0x02);
    if (clvga_vram[0x100000] == 0xEE) state.SkipWithError("nothing drawn");
    for (auto _ : state) {
        clvga_blt_write_gr31(clvga, 0x02);
        benchmark::ClobberMemory();
    }
    if (clvga->gr[0x31] & 0x03) state.SkipWithError("the operation did not end");
    state.SetBytesProcessed(state.iterations() * int64_t(width) * height);
    close_board();
}

void BM_ForwardCopy8(benchmark::State &state) {
    run(state, 1024, 768, 1024, 0x00, 0x0D, 0x00);
}
void BM_ForwardCopy32(benchmark::State &state) {
    run(state, 4096, 768, 4096, 0x30, 0x0D, 0x00);
}
void BM_SolidFill8(benchmark::State &state) {
    run(state, 1024, 768, 1024, 0xC0, 0x0D, 0x04);
}
void BM_SolidFill32(benchmark::State &state) {
    run(state, 4096, 768, 4096, 0xF0, 0x0D, 0x04);
}
// The largest: a plain copy and one whose operation needs the destination (XOR).
void BM_Largest8192x8192Copy(benchmark::State &state) {
    run(state, 8192, 8192, 1, 0x00, 0x0D, 0x00);
}
void BM_Largest8192x8192Xor(benchmark::State &state) {
    run(state, 8192, 8192, 1, 0x00, 0x59, 0x00);
}
void BM_Largest8192x8192Fill32(benchmark::State &state) {
    run(state, 8192, 8192, 1, 0xF0, 0x59, 0x04);
}

BENCHMARK(BM_ForwardCopy8)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ForwardCopy32)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SolidFill8)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SolidFill32)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Largest8192x8192Copy)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Largest8192x8192Xor)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Largest8192x8192Fill32)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();

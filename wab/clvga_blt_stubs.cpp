// Weak stand-ins for the BitBLT engine until it lands: nothing starts, GR31h
// keeps its writable bits, the register block reads all ones, and the
// transfer buffer behaves as an idle engine's (reads 0, writes dropped).
#include "wab/clvga.h"

__attribute__((weak)) void clvga_bitblt_start(ClvgaState *) {}
__attribute__((weak)) void clvga_blt_write_gr31(ClvgaState *state, uint8_t value) {
    state->gr[0x31] = value & 0xEE;
}
__attribute__((weak)) uint8_t clvga_mmio_read(ClvgaState *, uint32_t) {
    return 0xFF;
}
__attribute__((weak)) void clvga_mmio_write(ClvgaState *, uint32_t, uint8_t) {}
__attribute__((weak)) void clvga_blt_run_video(ClvgaState *) {}
__attribute__((weak)) void clvga_blt_refill(ClvgaState *) {}

__attribute__((weak)) uint8_t clvga_blt_fifo_read_b(uint32_t) {
    return 0;
}
__attribute__((weak)) uint16_t clvga_blt_fifo_read_w(uint32_t) {
    return 0;
}
__attribute__((weak)) uint32_t clvga_blt_fifo_read_d(uint32_t) {
    return 0;
}
__attribute__((weak)) void clvga_blt_fifo_write_b(uint32_t, uint8_t) {}
__attribute__((weak)) void clvga_blt_fifo_write_w(uint32_t, uint16_t) {}
__attribute__((weak)) void clvga_blt_fifo_write_d(uint32_t, uint32_t) {}

// Stand-ins for the chip's memory paths until they exist: the chip operations
// read all ones and drop writes should anything reach them.
#include "machine/memory_seams.h"

// The all-ones value matches the access width, so one 32-bit read agrees with four byte reads. The
// address plays no part in the result.
uint8_t clvga_linear_read_b(uint32_t) {
    return 0xFF;
}
uint16_t clvga_linear_read_w(uint32_t) {
    return 0xFFFF;
}
uint32_t clvga_linear_read_d(uint32_t) {
    return 0xFFFFFFFF;
}
void clvga_linear_write_b(uint32_t, uint8_t) {}
void clvga_linear_write_w(uint32_t, uint16_t) {}
void clvga_linear_write_d(uint32_t, uint32_t) {}
// The FIFO accessors keep no state: a write queues nothing and a later read still gives all ones.
uint8_t clvga_blt_fifo_read_b(uint32_t) {
    return 0xFF;
}
uint16_t clvga_blt_fifo_read_w(uint32_t) {
    return 0xFFFF;
}
uint32_t clvga_blt_fifo_read_d(uint32_t) {
    return 0xFFFFFFFF;
}
void clvga_blt_fifo_write_b(uint32_t, uint8_t) {}
void clvga_blt_fifo_write_w(uint32_t, uint16_t) {}
void clvga_blt_fifo_write_d(uint32_t, uint32_t) {}
uint8_t clvga_highbank_read_b(uint32_t) {
    return 0xFF;
}
uint16_t clvga_highbank_read_w(uint32_t) {
    return 0xFFFF;
}
uint32_t clvga_highbank_read_d(uint32_t) {
    return 0xFFFFFFFF;
}
void clvga_highbank_write_b(uint32_t, uint8_t) {}
void clvga_highbank_write_w(uint32_t, uint16_t) {}
void clvga_highbank_write_d(uint32_t, uint32_t) {}
uint8_t clvga_bank_read_b(uint32_t) {
    return 0xFF;
}
uint16_t clvga_bank_read_w(uint32_t) {
    return 0xFFFF;
}
uint32_t clvga_bank_read_d(uint32_t) {
    return 0xFFFFFFFF;
}
void clvga_bank_write_b(uint32_t, uint8_t) {}
void clvga_bank_write_w(uint32_t, uint16_t) {}
void clvga_bank_write_d(uint32_t, uint32_t) {}
// This path has write functions only, at three widths.
void clvga_vram_write_b(uint32_t, uint8_t) {}
void clvga_vram_write_w(uint32_t, uint16_t) {}
void clvga_vram_write_d(uint32_t, uint32_t) {}

// Holds its own non-const copy of the open-bus set, made during static initialization. The source
// must already be initialized by then, which a constant initializer guarantees but a dynamic one
// in another translation unit does not.
MemoryHandlerSet clvga_mmio_handlers = memory_open_bus_handlers;

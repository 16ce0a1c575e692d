// Weak stand-ins for the devices' DMA procedures; the devices' own
// definitions take these places once they exist. They behave like the dummy
// set: nothing to send, nothing taken, starts refused.
#include "machine/dmac_seams.h"

__attribute__((weak)) void fdc_dma_out(uint8_t) {}
__attribute__((weak)) uint8_t fdc_dma_in() {
    return 0xFF;
}
__attribute__((weak)) uint8_t fdc_dma_ext(uint8_t) {
    return 0;
}
__attribute__((weak)) uint8_t cs4231_dma_proc(uint8_t) {
    return 0;
}
__attribute__((weak)) uint8_t ct1741_dma_proc(uint8_t) {
    return 0;
}

#pragma once
// The DMA procedures of the devices the controller serves: the floppy
// controller's in storage/fdc.cpp, the CS4231's in sound/cs4231.cpp, the
// Sound Blaster 16's in sound/ct1741.cpp.
#include <cstdint>

// Floppy controller ("dofd", "difd", "defd").
void fdc_dma_out(uint8_t value);
uint8_t fdc_dma_in();
uint8_t fdc_dma_ext(uint8_t what);
// End procedures of the CS4231 ("decs") and the Sound Blaster 16 ("dect");
// their data procedures are the dummy ones.
uint8_t cs4231_dma_proc(uint8_t what);
uint8_t ct1741_dma_proc(uint8_t what);

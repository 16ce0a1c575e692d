#pragma once
// The DMA procedures of the devices the controller serves (the floppy
// controller's in storage/fdc.cpp). Until the sound devices exist,
// machine/dmac_seams_stub.cpp holds weak stand-ins for theirs (the Sound
// Blaster 16's), the CS4231's is sound/cs4231.cpp.
#include <cstdint>

// Floppy controller ("dofd", "difd", "defd").
void fdc_dma_out(uint8_t value);
uint8_t fdc_dma_in();
uint8_t fdc_dma_ext(uint8_t what);
// End procedures of the CS4231 ("decs") and the Sound Blaster 16 ("dect");
// their data procedures are the dummy ones.
uint8_t cs4231_dma_proc(uint8_t what);
uint8_t ct1741_dma_proc(uint8_t what);

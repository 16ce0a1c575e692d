// Weak stand-ins for the DMA procedures of the sound devices not built yet;
// the devices' own definitions take these places once they exist. They
// behave like the dummy set: nothing to send, nothing taken, starts refused.
#include "machine/dmac_seams.h"

__attribute__((weak)) uint8_t cs4231_dma_proc(uint8_t) {
    return 0;
}

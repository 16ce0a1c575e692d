// Weak stand-ins for the PCM86 side of the shared timer line: no PCM86, no
// line. The PCM86 module's own definitions replace them.
#include "sound/pcm86_seams.h"

__attribute__((weak)) uint8_t pcm86_irq_line() {
    return 0xFF;
}
__attribute__((weak)) bool pcm86_irq_requested() {
    return false;
}
__attribute__((weak)) bool pcm86_check_fifo() {
    return false;
}

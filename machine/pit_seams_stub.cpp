// Weak stand-ins for the beeper; the sound subsystem's own definitions take
// these places once they exist.
#include "machine/pit_seams.h"

__attribute__((weak)) void beep_set_frequency(uint16_t) {}
__attribute__((weak)) void beep_set_mode(uint8_t) {}
__attribute__((weak)) void beep_pit_output(int) {}
__attribute__((weak)) void beep_pcm_log_write(uint8_t) {}
__attribute__((weak)) void beep_pcm_log_restart() {}

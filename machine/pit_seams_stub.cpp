// Weak stand-ins for the beeper and the RS-232C interface; their own
// definitions take these places once they exist.
#include "machine/pit_seams.h"

__attribute__((weak)) void beep_set_frequency(uint16_t) {}
__attribute__((weak)) void beep_set_mode(uint8_t) {}
__attribute__((weak)) void beep_pit_output(int) {}
__attribute__((weak)) void beep_pcm_log_write(uint8_t) {}
__attribute__((weak)) void beep_pcm_log_restart() {}

__attribute__((weak)) void rs232c_tick() {}
__attribute__((weak)) void rs232c_open_port() {}
__attribute__((weak)) uint8_t rs232c_mode_byte() {
    return 0;
}
__attribute__((weak)) uint8_t rs232c_fifo_speed() {
    return 0;
}
__attribute__((weak)) uint32_t rs232c_char_clocks() {
    return 0xA0;
} // the 8251's reset value
__attribute__((weak)) void rs232c_host_speed(uint32_t, uint8_t) {}

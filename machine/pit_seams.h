#pragma once
// What the interval timer needs from the beeper (sound) and from the RS-232C
// interface. Until those exist, machine/pit_seams_stub.cpp holds weak
// stand-ins that their real definitions replace.
#include <cstdint>

// Beeper, driven by channel 1.
void beep_set_frequency(uint16_t count); // pitch from the channel 1 count
void beep_set_mode(uint8_t ctrl);        // the new control word of channel 1
void beep_pit_output(int on);            // channel 1 output on or off
// The beeper's sample log: every channel 1 write (value and CPU clock), and
// a restart on every channel 1 control word.
void beep_pcm_log_write(uint8_t value);
void beep_pcm_log_restart();

// RS-232C, clocked by channel 2.
void rs232c_tick();      // one character time of the line
void rs232c_open_port(); // creates the host serial port on first use
// The 8251 mode byte, the FIFO board's speed register, and the character
// time in baud-clock periods (from the mode byte).
uint8_t rs232c_mode_byte();
uint8_t rs232c_fifo_speed();
uint32_t rs232c_char_clocks();
// Sends a baud rate (0: none to send) and the mode byte to the host serial
// port when one exists.
void rs232c_host_speed(uint32_t rate, uint8_t mode);

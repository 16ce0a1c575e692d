#pragma once
// What the interval timer needs from the beeper (sound). Until the sound
// subsystem defines these, machine/pit_seams_stub.cpp holds weak stand-ins
// that its definitions replace. Channel 2's partner, the RS-232C interface,
// is declared in machine/rs232c.h.
#include <cstdint>

// Beeper, driven by channel 1.
void beep_set_frequency(uint16_t count); // pitch from the channel 1 count
void beep_set_mode(uint8_t ctrl);        // the new control word of channel 1
void beep_pit_output(int on);            // channel 1 output on or off
// The beeper's sample log: every channel 1 write (value and CPU clock), and
// a restart on every channel 1 control word.
void beep_pcm_log_write(uint8_t value);
void beep_pcm_log_restart();

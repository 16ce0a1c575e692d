#pragma once
// What the OPN timers need of the PCM86 unit, which shares their interrupt
// line on the PC-9801-86. pcm86_seams_stub.cpp holds weak stand-ins (a unit
// without a line) until the PCM86 is built.
#include <cstdint>

// The PCM86's interrupt line, FFh for none.
uint8_t pcm86_irq_line();
// True while the PCM86 holds an interrupt request.
bool pcm86_irq_requested();
// True when a FIFO interrupt is due now (and marks it requested).
bool pcm86_check_fifo();

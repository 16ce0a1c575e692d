#pragma once
// The AMD-98 sound board (board id 80h): three SSGs (AY-3-8910 class) on
// the classic generator, an 8253-style counter that interrupts on IRQ 13,
// two joystick inputs and four drums, synthesised once and played by a
// sample mixer.
//
// Ports (single ports, not mirrored):
//   D8h  SSG A address latch                 write
//   D9h  SSG B address latch                 write
//   DAh  SSG A data (14: first joystick)     read/write
//   DBh  SSG B data (14: second joystick)    read/write
//   DCh  counter count                       write
//   DEh  counter control word                write
//
// SSG C and the drums hang off the I/O ports of A and B: A's register 15
// carries a byte and B's register 15 drives the strobe that hands it on.
// B's register 15:
//   bit 0    strobe: its falling edge acts
//   bit 1    1 = address (the byte selects SSG C's register), 0 = data
//   bits 6-7 01 = the byte is for SSG C (or, at register 15, the drums)
// Drum trigger byte (SSG C "register 15"): bits 0-3 start drums 0-3.
#include <cstdint>

#include "sound/classic_ssg.h"
#include "sound/pcmsample.h"

struct EventItem;
struct MachineConfig;
struct StatsaveHandle;

inline constexpr uint32_t kAmd98Drums = 4;

struct Amd98State {
    uint8_t latch[4];                 // address latches of SSG A, B, C; one reserved byte
    ClassicSsg psg[3];                // A, B, C; their register files are saved
    PcmSampleMixer drums;             // voice i plays drum i; end_bit 15 once synthesised
    PcmSample drum[kAmd98Drums];      // 16-bit mono at the output rate
    uint32_t rate;                    // output rate
    uint8_t rapid;                    // joystick rapid-fire phase, F0h toggled by every read
};

extern Amd98State amd98;

// amd98_init (rate) at machine start clears the drum mixer (freeing drums
// of an earlier rate) and keeps the output rate for the drums; amd98_release
// frees them, and the next bind synthesises them again. Both are declared
// with the other generators' set-up in sound/sound.h.
// Every board reset: latches and the three SSGs.
void amd98_reset(const MachineConfig &config);
// Synthesises the drums the first time, sets the SSG pans, replays their
// registers, registers the SSGs and the drum mixer, attaches the ports.
void amd98_bind();
void amd98_unbind();
// Its part of "FMBOARD": the four latch bytes, then the register files of
// SSG A, B and C (52 bytes). 0, or nonzero when a read or write failed.
// Without `apply` the load passes over the part.
int amd98_save_state(StatsaveHandle *handle);
int amd98_load_state(StatsaveHandle *handle, bool apply = true);
// Starts the drums of bits 0-3 of `mask` from their beginning.
void amd98_trigger_rhythm(uint8_t mask);

// Event slot 4 ("eamd"): the counter ran out; IRQ 13.
void amd98_timer_event(EventItem *item);

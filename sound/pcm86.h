#pragma once
// The PCM unit of the PC-9801-86: a 32 KB guest FIFO played at one of eight
// rates, sharing its interrupt line with the OPN timers of the board. The
// record is part of "FMBOARD" (raw, so its layout is the file format). The
// unit itself is not built yet: its operations are empty bodies in
// sound_stubs.cpp, and the ports A460h-A46Eh stay unattached.
#include <cstddef>
#include <cstdint>

struct Pcm86State {
    int32_t position;        // resampler: part of the current input sample still to play, 1/1024
    int32_t step;            // PCM rate x 1024 / output rate
    int32_t inverse_step;    // output rate x 1024 / PCM rate
    int32_t mono[2];         // current, previous sample
    int32_t left[2];
    int32_t right[2];
    int32_t read_pos;        // 0-FFFFh into the ring
    int32_t write_pos;
    int32_t real_count;      // bytes not yet rendered
    int32_t virtual_count;   // bytes the guest sees (0-8000h)
    int32_t slack;
    int32_t threshold;       // interrupt threshold in bytes
    int32_t gain;            // volume register x PCM volume
    int32_t volume_reg;      // 15 - attenuation
    uint8_t reserved0[4];
    uint64_t holdoff_clock;  // no FIFO interrupt before this clock plus the hold-off time
    int32_t frame_mask;      // bytes per frame - 1
    uint8_t control;         // port A468h
    uint8_t board;           // port A460h: bits 4-6 identity, bit 0 the OPNA extension switch
    uint8_t format;          // port A46Ah
    uint8_t reserved1;
    uint8_t frame_shift;
    uint8_t irq;             // FFh = none
    uint8_t irq_scheduled;
    uint8_t irq_request;
    uint8_t ring[65536];
    int32_t rate8;           // PCM rate x 8
    uint64_t clock_base;     // CPU clock x 64 at the start of the current sample period
    uint64_t clock_step;     // CPU clocks per sample x 64
};
static_assert(sizeof(Pcm86State) == 65648);
static_assert(offsetof(Pcm86State, board) == 85);
static_assert(offsetof(Pcm86State, ring) == 92);
static_assert(offsetof(Pcm86State, rate8) == 65628);

extern Pcm86State pcm86;

void pcm86_reset();
// The board's jumper byte (snd86_opt): identity bits and interrupt line.
void pcm86_set_jumper(uint8_t jumper);
void pcm86_bind();
void pcm86_unbind();
// Derived fields again after a state load.
void pcm86_update_volume();

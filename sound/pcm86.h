#pragma once
// The PCM unit of the PC-9801-86: a 32 KB guest FIFO (a 64 KB ring behind
// it) played at one of eight rates, 8- or 16-bit, mono or stereo, with a
// FIFO-level interrupt on the line it shares with the board's OPN timers.
// The record is part of "FMBOARD" (raw, so its layout is the file format).
//
// Two counts: the virtual count is what the guest sees; it drains with the
// CPU clock at the programmed rate and drives the interrupt. The real count
// is what the renderer has not played yet; it drains as the stream renders.
// A drift correction after every render keeps the two close.
//
// Ports:
//   A460h  w: bit 0 the OPNA's second bank   r: board byte
//   A466h  w: A0h-BFh volume (15 - low bits)  r: FIFO status
//            status bit 7 full (virtual count 8000h), bit 6 empty (at most
//            one frame short of a frame), bit 0 second half of a sample period
//   A468h  FIFO control:
//            bits 0-2 rate index  bit 3 FIFO reset  bit 4 interrupt flag
//            (0 clears it; reads give the interrupt check)  bit 5 interrupt
//            enable (A46Ah then sets the threshold)  bit 7 play
//   A46Ah  data format (bit 4 right, bit 5 left, bit 6 8-bit), or with
//          control bit 5 the threshold: value x 128 + 128 bytes (FFh: 7FFCh)
//   A46Ch  w: FIFO data (16-bit samples big-endian, stereo left first)
//   A46Eh  r: 0
#include <cstddef>
#include <cstdint>

struct EventItem;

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
    int32_t slack;           // the rate's slack in samples << frame shift
    int32_t threshold;       // interrupt threshold in bytes
    int32_t gain;            // volume register x PCM volume (15 x 128: a sample at its own level)
    int32_t volume_reg;      // 15 - attenuation
    // Where the current sample period started, past `clock_base`: in
    // 1/rate8 of a 1/64 clock (0 to rate8 - 1). The period is rarely a whole
    // number of 1/64 clocks; carried here, the count the guest sees drains
    // at exactly the PCM rate. 0 in records of older builds.
    uint32_t clock_fraction;
    uint64_t holdoff_clock;  // no FIFO interrupt before this clock plus the hold-off time
    int32_t frame_mask;      // bytes per frame - 1
    uint8_t control;         // port A468h
    uint8_t board;           // port A460h: bits 4-6 identity, bit 0 the OPNA extension switch
    uint8_t format;          // port A46Ah
    uint8_t reserved1;
    uint8_t frame_shift;     // log2 of the bytes per frame
    uint8_t irq;             // FFh = none
    uint8_t irq_scheduled;   // interrupt scheduling active
    uint8_t irq_request;
    uint8_t ring[65536];
    int32_t rate8;           // PCM rate x 8
    uint64_t clock_base;     // CPU clock x 64 at the start of the current sample period
    uint64_t clock_step;     // CPU clocks per sample x 64, the whole part
};
static_assert(sizeof(Pcm86State) == 65648);
static_assert(offsetof(Pcm86State, clock_fraction) == 68);
static_assert(offsetof(Pcm86State, holdoff_clock) == 72);
static_assert(offsetof(Pcm86State, board) == 85);
static_assert(offsetof(Pcm86State, irq_request) == 91);
static_assert(offsetof(Pcm86State, ring) == 92);
static_assert(offsetof(Pcm86State, rate8) == 65628);
static_assert(offsetof(Pcm86State, clock_step) == 65640);

extern Pcm86State pcm86;

inline constexpr uint8_t kPcm86NoIrq = 0xFF;

// Zeros the record and sets the power-on values: 16-bit stereo, no line,
// threshold 80h, rate index 0, volume register 0 (silent until A466h).
void pcm86_reset();
// Output rate of the stream (0: no stream, nothing renders).
void pcm86_set_rate(uint32_t rate);
// The PCM volume (vol_pcm, 0-128): gain = volume register x volume.
void pcm86_set_volume(uint32_t volume);
// After a state load: the record is outside input, so ring positions,
// counts, samples, line and frame shift are brought into range, then the
// derived fields (rate, gain, clock step) are computed again.
void pcm86_update_volume();
// Rate index 0-7: PCM rate, clock step, resampler steps and hold-off time.
void pcm86_set_rate_index(uint32_t index);
// After a multiplier change (the new one is in pccore): the position inside
// the current sample period is kept in proportion.
void pcm86_change_clock(uint32_t old_multiplier);
// The board's jumper byte (snd86_opt): identity bits 4-6 of the board byte
// from bits 5-7, the line from bits 2-4 (0-3 none, then IRQ 3, 10, 13, 12).
void pcm86_set_jumper(uint8_t jumper);
// Ports A460h-A46Eh and the renderer.
void pcm86_bind();
void pcm86_unbind();
// The ports alone (the WaveStar gives them back after its codec mode).
void pcm86_attach_ports();
// Renderer on the stream (user: &pcm86).
void pcm86_render(void *user, int32_t *pcm, uint32_t frames);

// The shared interrupt line with the OPN timers.
// The PCM86's interrupt line, FFh for none.
uint8_t pcm86_irq_line();
// True while the PCM86 holds an enabled interrupt request (its line is
// raised for it).
bool pcm86_irq_requested();
// True when a FIFO interrupt is due now (and marks it requested).
bool pcm86_check_fifo();

// Event slot 25 ("ep86"): the FIFO interrupt.
void pcm86_irq_event(EventItem *item);
void pcm86_schedule_irq();

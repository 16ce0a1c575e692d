#pragma once
// One OPL3 (YMF262) as the sound boards see it: four ports, the two OPL
// timers, block generation at the output rate, and the chip's state image.
//
// The engine (sound/opl3_engine.h) runs at its native rate; the wrapper
// renders as many native frames as a block needs, carrying the fraction to
// the next call, and makes each output frame from the twelve native frames
// around it with a band-limited (windowed-sinc) filter, so that the images
// of a high tone stay below -60 dB where straight-line interpolation left
// them at -16 dB. It runs six native frames ahead of the output, so the
// last twelve are held from call to call (and in the state image). The timers
// are not run by anything: at each status read the wrapper compares the CPU
// clock with the timer's start, so a guest polling the status sees them
// expire on time, and no interrupt line is raised.
#include <cstddef>
#include <cstdint>

class Opl3Interface;

inline constexpr uint32_t kOpl3ChipSlots = 8; // 0: PC-9801-118, 1: Sound Blaster 16
inline constexpr uint32_t kOpl3BoardClock = 14'400'000;
inline constexpr uint32_t kOpl3BufferFrames = 4096;
inline constexpr size_t kOpl3ChipStateSize = 172;
// Native frames under one output frame's filter, and the filter's phases
// between two native frames (the coefficients in between interpolated).
inline constexpr uint32_t kOpl3Taps = 12;
inline constexpr uint32_t kOpl3Phases = 64;

// The wrapper's part of the state image, saved raw after the engine's blob.
#pragma pack(push, 1)
struct Opl3ChipState {
    uint32_t clock;          // chip clock in Hz
    uint32_t native_rate;    // clock / 288: 50,000 for 14.4 MHz
    uint32_t host_rate;      // output rate
    double fraction;         // native frame fraction carried between calls
    int16_t last_frame[4];   // outputs 0-3 of the last native frame rendered
    uint8_t address;         // bank-0 address latch
    uint8_t timer1;          // 02h
    uint8_t timer2;          // 03h
    uint8_t control;         // 04h without bit 7
    uint8_t timer1_running;
    uint8_t timer2_running;
    uint8_t timer1_expired;
    uint8_t timer2_expired;
    uint32_t timer1_start;   // CPU clock count at the start
    uint32_t timer2_start;
    // 2 once `history` holds rendered frames; 0 after a reset (the next call
    // renders them). Images of older builds hold 0 (no frames: the load
    // takes `last_frame` for all) or 1: the first two frames of `history`
    // were the frames below and above the next output frame, the rest 0.
    uint8_t held;
    uint8_t pad[3];
    // The last kOpl3Taps native frames: the next output frame lies
    // `fraction` past frame kOpl3Taps / 2 - 1.
    int16_t history[kOpl3Taps][4];
    uint8_t reserved[28];
};
#pragma pack(pop)
static_assert(sizeof(Opl3ChipState) == kOpl3ChipStateSize);
static_assert(offsetof(Opl3ChipState, last_frame) == 20);
static_assert(offsetof(Opl3ChipState, address) == 28);
static_assert(offsetof(Opl3ChipState, timer1_start) == 36);
static_assert(offsetof(Opl3ChipState, held) == 44);
static_assert(offsetof(Opl3ChipState, history) == 48);
static_assert(offsetof(Opl3ChipState, reserved) == 144);

struct Opl3Chip {
    Opl3Interface *engine;
    // kOpl3BufferFrames native frames of four values (outputs 0-3), the
    // held ones first; a call renders in pieces that fit.
    int32_t *buffer;
    Opl3ChipState state;
};

// The boards' chips; null where none is built.
extern Opl3Chip *opl3_chips[kOpl3ChipSlots];

// A reset chip, or null when memory runs out.
Opl3Chip *opl3_create(uint32_t clock, uint32_t host_rate);
void opl3_destroy(Opl3Chip *chip);
// Resets the engine and the timers and takes a new output rate.
void opl3_reset(Opl3Chip *chip, uint32_t host_rate);
// Port 0/1: address/data of bank 0, 2/3: of bank 1. Returns the engine's IRQ
// bit (0 or 1).
uint8_t opl3_write(Opl3Chip *chip, uint32_t port, uint8_t value);
// The status byte: timer bits (C0h timer 1, A0h timer 2) with the engine's
// low bits (0 on port 0, 1Fh on the others).
uint8_t opl3_read(Opl3Chip *chip, uint32_t port);
// Writes the state image (engine blob, then Opl3ChipState) when `buffer` is
// not null; returns its size, 1,174 bytes.
uint32_t opl3_save_state(Opl3Chip *chip, uint8_t *buffer);
// Reads an image of exactly the saved size and takes the stream's output
// rate; any other size only resets the engine. Non-zero unless a pointer is
// null.
uint32_t opl3_load_state(Opl3Chip *chip, const uint8_t *data, uint32_t size);
// `frames` output frames of the four lines (each value halved from the
// engine's). Boards call it with at most 4096 frames.
void opl3_generate(Opl3Chip *chip, int16_t *const outputs[4], uint32_t frames);

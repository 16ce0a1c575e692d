#pragma once
// Frame-timing counter: turns host milliseconds into display frames for BIOS
// services that run a long time in one go (the floppy format calls read it
// before and set it back after). Not saved.
#include <cstdint>

struct FrameTiming {
    uint32_t last_ms;  // host time of the last count step
    uint32_t count;    // frames counted
    uint16_t fraction; // 16-bit fraction of a frame
    uint32_t step;     // frames per millisecond, 16.16 fixed point
    uint32_t speed;    // speed factor in 1/128 units (128 = 100 %)
};

extern FrameTiming frame_timing;

// Every power-on: counting restarts from now.
void timing_reset();
// Frame rate from the display timing: lines per frame and lines per second.
// A zero line count leaves the rate as it was.
void timing_set_rate(uint32_t lines_per_frame, uint32_t lines_per_second);
// Speed factor in 1/128 units; the power-on reset passes emu_speed x 128 / 100.
void timing_set_speed(uint32_t factor);
void timing_set_count(uint32_t count);
// Frames counted so far, advanced by the host time passed since the last step;
// at most one second of host time counts per call.
uint32_t timing_get_count();

// The devices that keep host time along with the count (the floppy drives'
// seek sound), told at every count step. The composition root defines it.
void timing_wiring_tick(uint32_t now_ms);

// The same two steps with the host time given, for callers that already read it.
void timing_reset_at(uint32_t now_ms);
uint32_t timing_get_count_at(uint32_t now_ms);

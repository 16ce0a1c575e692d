/*
 * Turns elapsed host milliseconds into a frame count kept in frame_timing. The rate and speed
 * setters fix how far a millisecond moves the count, and reading the count applies the time passed
 * since the last step, carrying the fraction over. A reset clears count and fraction but keeps
 * rate and speed.
 */
#include "core/timing.h"

#include <ctime>


FrameTiming frame_timing;

namespace {

// The host's monotonic clock in milliseconds, wrapping at 32 bits.
uint32_t monotonic_ms() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint32_t>(static_cast<uint64_t>(ts.tv_sec) * 1000 + static_cast<uint64_t>(ts.tv_nsec) / 1000000);
}

} // namespace

void timing_reset_at(uint32_t now_ms) {
    frame_timing.last_ms = now_ms;
    frame_timing.count = 0;
    frame_timing.fraction = 0;
}

void timing_reset() { timing_reset_at(monotonic_ms()); }

void timing_set_rate(uint32_t lines_per_frame, uint32_t lines_per_second) {
    if (lines_per_frame == 0) return;
    // frames per second x 65536 / 1000, with 65536 / 1000 = 8192 / 125
    frame_timing.step = static_cast<uint32_t>(uint64_t{lines_per_second} * 8192 / lines_per_frame / 125);
}

void timing_set_speed(uint32_t factor) { frame_timing.speed = factor; }

void timing_set_count(uint32_t count) { frame_timing.count = count; }

uint32_t timing_get_count_at(uint32_t now_ms) {
    // Unsigned subtraction gives the right interval even when the millisecond clock has wrapped.
    const uint64_t scaled = uint64_t{now_ms - frame_timing.last_ms} * frame_timing.speed;
    // Under one scaled millisecond last_ms stays put, so frequent calls add up instead of losing
    // time.
    if (scaled < 128) return frame_timing.count;
    frame_timing.last_ms = now_ms;
    timing_wiring_tick(now_ms);
    const uint64_t ms = scaled < 128000 ? scaled >> 7 : 1000;
    const uint64_t t = ms * frame_timing.step + frame_timing.fraction;
    frame_timing.count += static_cast<uint32_t>(t >> 16);
    frame_timing.fraction = static_cast<uint16_t>(t & 0xFFFF);
    return frame_timing.count;
}

uint32_t timing_get_count() { return timing_get_count_at(monotonic_ms()); }

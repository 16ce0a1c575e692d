#pragma once
// Calendar clock (uPD4990 at port 20h, timer port 128h) and the ARTIC counter.
#include <cstdint>

struct MachineConfig;

void upd4990_reset(const MachineConfig &config);
void upd4990_bind();
void artic_reset(const MachineConfig &config);
void artic_bind();
// The ARTIC counter read as one word at 5Ch-5Fh.
uint16_t artic_read16(uint16_t port);
// Once per frame: the counter absorbs the ticks elapsed so far.
void artic_frame_step();
// Power-on from host local time; once per frame.
void calendar_reset();
void calendar_tick();

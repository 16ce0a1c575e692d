#pragma once
// The PC-9801-14 music board (board id 01h): a TMS3631 tone generator whose
// key bytes go through a parallel interface at 088h-08Eh, its channel enable
// register at 188h/18Ah, an 8253-style counter at 18Ch/18Eh that interrupts
// on IRQ 12, and a 16 KB ROM at CC000h. Its 20-byte record is part of
// "FMBOARD" (raw: the layout is the file format).
//
// Ports (each repeated every 1000h):
//   088h  port A                 read/write
//   08Ah  port B                 read/write
//   08Ch  port C: key interface  write; reads port C
//   08Eh  board identity         reads 08h
//   188h  channel enable mask    read/write (also at 18Ah)
//   18Ch  counter count          read/write
//   18Eh  counter control word   write; reads 80h
//
// Key interface on port C: raising bit 7 starts a key sequence at channel
// 0; the next byte written with bit 7 still set is that channel's key
// byte; with bit 7 held, dropping bit 6 steps to the next channel, whose
// key byte follows the same way.
#include <cstdint>

#include "sound/tms3631.h"

struct EventItem;
struct MachineConfig;

struct Tms3631State {
    uint8_t port_a;          // 088h
    uint8_t port_b;          // 08Ah
    uint8_t port_c;          // 08Ch
    uint8_t enable;          // 188h: channel enable mask
    uint8_t key[8];          // key bytes of channels 0-7
    uint32_t key_armed;      // 0/1: the next byte with bit 7 set is a key byte
    uint32_t key_index;      // 0-7: the channel it goes to
};
static_assert(sizeof(Tms3631State) == 20);

extern Tms3631State board14;
// The board's tone generator.
extern Tms3631 board14_tone;

// Every board reset: the record and the generator cleared; `load_rom` for
// the PC-9801-14 itself (id 01h) loads "sound14.rom" (or "sound.rom").
void board14_reset(const MachineConfig &config, bool load_rom);
void board14_bind();
void board14_unbind();
// After a state load: the stored key bytes and enable mask applied to the
// tone generator again.
void board14_restore_keys();

// Event slot 4 ("emgn"): the counter ran out; IRQ 12.
void board14_timer_event(EventItem *item);

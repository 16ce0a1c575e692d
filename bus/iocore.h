#pragma once
// I/O port dispatch over the 64K port space.
//
// Every IN and OUT of the CPU (and every port access of the BIOS) goes
// through here. Devices attach byte handlers to ports in their bind step;
// unattached ports answer with the default handlers. The PC-98 decodes its
// system ports incompletely: the main-board block repeats on every page the
// decode mask leaves out, and most of its chips sit on every other port, so a
// table of page blocks, some shared and some private, models the bus. Word
// and dword accesses become the right sequence of byte accesses, with the
// few ports whose word access behaves differently routed on their own.
//
// Port numbers handed to the entry points are taken modulo 10000h, so a word
// access at FFFFh reaches FFFFh and 0000h, like the 16-bit address bus does.
#include <cstdint>

#include "util/listarray.h"

struct MachineConfig;

using IoOutHandler = void (*)(uint16_t port, uint8_t value);
using IoInHandler = uint8_t (*)(uint16_t port);

// IoPageBlock.flags
inline constexpr uint32_t kIoBlockSystem = 0x01;   // the main-board block or a copy of it
inline constexpr uint32_t kIoBlockMirrored = 0x02; // copy made for a 1000h-mirrored attachment
inline constexpr uint32_t kIoBlockPrivate = 0x04;  // copy owned by one page

// The handlers of one 256-port page.
struct IoPageBlock {
    IoOutHandler out[256]; // by port low byte
    IoInHandler in[256];   // by port low byte
    uint32_t flags;        // kIoBlock*
    uint32_t base;         // port with the low byte cleared (mirrored copies: bits 8-11 only)
};
static_assert(sizeof(IoPageBlock) == 4104);

// Word-access behaviour of a port, by its low byte.
enum IoPortClass : uint8_t {
    IO_CLASS_SPLIT = 0,     // two byte accesses
    IO_CLASS_IGNORED = 1,   // writes dropped, reads 2588h
    IO_CLASS_HIGH_AH = 2,   // low byte from the port, high byte is AH
    IO_CLASS_HIGH_FF = 3,   // low byte from the port, high byte FFh
    IO_CLASS_HIGH_00 = 4,   // low byte from the port, high byte 00h
    IO_CLASS_HIGH_08 = 5,   // low byte from the port, high byte 08h
};

struct IoPortTable {
    IoPageBlock *page[256];  // by port high byte; never null after iocore_create
    ListArray blocks;        // every allocated block, freed by iocore_build/destroy
    uint32_t wait;           // clocks charged per access (pccore.multiplier)
    uint8_t port_class[256]; // IoPortClass by port low byte
};

extern IoPortTable iocore;

// Default handlers of ports nobody attached: the CS4231 windows while the
// codec is configured, the software DIP switches at 8n1Eh, else writes are
// dropped and reads give FFh. Defined by the composition root, which knows
// those devices (machine/wiring.cpp).
void iocore_default_out(uint16_t port, uint8_t value);
uint8_t iocore_default_in(uint16_t port);

// Machine init: page pointers to the inert default block, class table filled.
void iocore_create();
// Machine term: frees every block.
void iocore_destroy();
// Every power-on, after the device resets and before the binds: discards all
// attachments and builds the default and system blocks. 0, or 1 when out of
// memory (every page then answers with the default handlers and attaching fails).
int iocore_build();
// The main-board device resets and binds in their fixed orders
// (iocore_reset, iocore_bind) belong to the composition root: machine/orders.h.

// Attach a handler to one port (the page gets a private block first). A null
// handler only makes the private copy. 0, or 1 when no block could be had.
int iocore_attach_out(uint32_t port, IoOutHandler handler);
int iocore_attach_in(uint32_t port, IoInHandler handler);
// Put the default handler back at one port (0 or 1 as above).
int iocore_detach_out(uint32_t port);
int iocore_detach_in(uint32_t port);

// In every system block, every low byte j with (j AND mask) equal to the low
// byte of `base` takes the next entry of `table` (n entries, n a power of
// two, taken in rotation); null entries leave the port alone. With mask CF1h
// one call covers base, base+2, ... base+14.
void iocore_attach_out_masked(uint32_t base, uint32_t mask, const IoOutHandler *table, uint32_t n);
void iocore_attach_in_masked(uint32_t base, uint32_t mask, const IoInHandler *table, uint32_t n);
// The same in every block, system or not.
void iocore_attach_out_masked_all(uint32_t base, uint32_t mask, const IoOutHandler *table, uint32_t n);
void iocore_attach_in_masked_all(uint32_t base, uint32_t mask, const IoInHandler *table, uint32_t n);

// Attach at `port` and every 1000h above and below it (the 16 pages whose
// high byte has the same low nibble). 0, or 1 when no block could be had.
int iocore_attach_out_mirrored(uint32_t port, IoOutHandler handler);
int iocore_attach_in_mirrored(uint32_t port, IoInHandler handler);
int iocore_detach_out_mirrored(uint32_t port);
int iocore_detach_in_mirrored(uint32_t port);

// Port access with the I/O wait charged to the CPU.
void iocore_out8(uint32_t port, uint8_t value);
uint8_t iocore_inp8(uint32_t port);
void iocore_out16(uint32_t port, uint16_t value);
uint16_t iocore_inp16(uint32_t port);
void iocore_out32(uint32_t port, uint32_t value);
uint32_t iocore_inp32(uint32_t port);

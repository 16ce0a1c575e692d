#pragma once
// The EGC (enhanced graphics charger). With it enabled (VRAM access mode bit
// 1, port 6Ah 05h) and the GRCG on, every CPU access to the four plane
// windows goes through a bit shifter, a pattern register, foreground and
// background colours and 256 raster operations, on all four planes at once.
// The memory handlers of its family are in display/memory_handlers.h; reset,
// bind and the word port write in display/display.h.
//
// Ports 4A0h-4AFh (write only; byte writes set one half of a register, word
// writes at even ports the whole register):
//   4A0h  access  bits 0-3 set: plane 0-3 not written
//   4A2h  fgbg    bits 8-9 plane reads return; bits 13-14 colour source
//                 (01 background, 10 foreground, 00/11 pattern)
//   4A4h  ope     bits 0-7 raster operation; bits 8-9 pattern latch (01 on
//                 reads, 10 on writes); bit 10 shifter input from the CPU;
//                 bits 11-12 write source (01 raster operation, 10 colour or
//                 pattern, 00/11 CPU data); bit 13 reads return VRAM as is
//   4A6h  fg      foreground colour, bits 0-3
//   4A8h  mask    write mask (ignored while fgbg bits 13-14 are non-zero)
//   4AAh  bg      background colour, bits 0-3
//   4ACh  sft     bits 0-3 source bit, bits 4-7 destination bit, bit 12 descending
//   4AEh  leng    bits 0-11: bit length - 1
#include <cstddef>
#include <cstdint>

inline constexpr uint32_t kEgcBufferSize = 544;
// Where transfers start in the work buffer.
inline constexpr uint32_t kEgcStartAscending = 0;
inline constexpr uint32_t kEgcStartDescending = 515;

// EgcState.func, the shifter kind
inline constexpr uint32_t kEgcShiftDescending = 0x01;
inline constexpr uint32_t kEgcShiftRight = 0x02;
inline constexpr uint32_t kEgcShiftLeft = 0x04;

// Saved as chunk "EGC" (648 bytes). The two work-buffer positions are kept as
// indexes into `buf`, which is also their saved form (offsets from the
// buffer's start).
struct EgcState {
    uint16_t access;      // 00 bits 0-3 set: plane not written
    uint16_t fgbg;        // 02
    uint16_t ope;         // 04
    uint16_t fg;          // 06 foreground colour
    uint16_t mask;        // 08 write mask
    uint16_t bg;          // 0A background colour
    uint16_t sft;         // 0C
    uint16_t leng;        // 0E
    uint16_t lastvram[4]; // 10 last VRAM data read, planes 0-3
    uint16_t patreg[4];   // 18 pattern register, planes 0-3
    uint64_t fgc;         // 20 foreground: 16-bit lane p all ones when colour bit p is set
    uint64_t bgc;         // 28 background, the same way
    uint32_t func;        // 30 kEgcShift*
    uint32_t remain;      // 34 bits left in the current transfer
    uint32_t stack;       // 38 bits stacked in the work buffer
    uint8_t reserved0[4]; // 3C
    uint64_t inptr;       // 40 input position in `buf`
    uint64_t outptr;      // 48 output position in `buf`
    uint16_t mask2;       // 50 effective mask of the write in progress
    uint16_t srcmask;     // 52 low byte for the even byte, high byte for the odd byte
    uint8_t srcbit;       // 54 current source bit offset
    uint8_t dstbit;       // 55 current destination bit offset
    uint8_t sft8bitl;     // 56 left shift amount
    uint8_t sft8bitr;     // 57 right shift amount
    uint8_t reserved1[16];          // 58
    uint8_t buf[kEgcBufferSize];    // 68 plane p, position i at i + 4p
};
static_assert(sizeof(EgcState) == 648);
static_assert(offsetof(EgcState, lastvram) == 0x10);
static_assert(offsetof(EgcState, patreg) == 0x18);
static_assert(offsetof(EgcState, fgc) == 0x20);
static_assert(offsetof(EgcState, bgc) == 0x28);
static_assert(offsetof(EgcState, func) == 0x30);
static_assert(offsetof(EgcState, remain) == 0x34);
static_assert(offsetof(EgcState, stack) == 0x38);
static_assert(offsetof(EgcState, inptr) == 0x40);
static_assert(offsetof(EgcState, outptr) == 0x48);
static_assert(offsetof(EgcState, mask2) == 0x50);
static_assert(offsetof(EgcState, srcmask) == 0x52);
static_assert(offsetof(EgcState, srcbit) == 0x54);
static_assert(offsetof(EgcState, sft8bitr) == 0x57);
static_assert(offsetof(EgcState, buf) == 0x68);

extern EgcState egc;

// Shifter output of the last step, plane p in bits 16p-16p+15 (not saved).
extern uint64_t egc_shifter_output;

// Shifter set-up from sft and leng: positions to the start, bit offsets and
// shift amounts, nothing stacked.
void egc_shift_init();
// Byte register write (ports 4A0h-4AFh); ignored while the EGC is off.
void egc_write8(uint16_t port, uint8_t value);

// One EGC access at a plane window address (A8000h, B0000h, B8000h or
// E0000h + offset) of the access page, without the wait. Word accesses take
// an even address.
uint8_t egc_vram_read8(uint32_t address);
uint16_t egc_vram_read16(uint32_t address);
void egc_vram_write8(uint32_t address, uint8_t value);
void egc_vram_write16(uint32_t address, uint16_t value);

// Chunk "EGC": the raw record. A load that is not 648 bytes returns false and
// leaves the EGC as it was; a loaded shifter whose positions or counters could
// leave the work buffer is set up afresh.
void egc_save_chunk(uint8_t *out);
bool egc_load_chunk(const uint8_t *data, size_t size);

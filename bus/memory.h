#pragma once
// Physical memory of the emulated PC-98 and its dispatch.
//
// Every guest memory access ends here: the CPU after segmentation and paging,
// DMA, and the BIOS and devices through the fault-free helpers below. The
// first megabyte plus 64 KB is cut into 34 slots of 32 KB, each served by one
// row of six handlers in `memory_function_table`; the display, the ROM area and
// the EMS frames swap rows as the machine changes mode. Above that lie extended
// memory, a window at F00000h-FFFFFFh that mirrors A0000h-FFFFFh and holds the
// 256-colour linear VRAM, and the same linear VRAM again at FFF00000h. An
// active window accelerator board sees every access first.
//
// Layout of `main_memory` (2 MB):
//   000000h-10FFFFh  guest addresses 0-10FFFFh one to one (text VRAM, graphics
//                    page 0, ROM area and the 64 KB above 1 MB included)
//   110000h-193FFFh  CG font area (`kFontRomOffset`)
//   1A8000h-1BFFFFh  graphics VRAM page 1, planes A8000h-BFFFFh + 100000h
//   1C0000h-1C7FFFh  EPSON: spare bank
//   1C8000h-1DFFFFh  EPSON: RAM behind the ROM area (shadow writes land here)
//   1E0000h-1E7FFFh  graphics VRAM page 1, plane E0000h + 100000h
//   1E8000h-1FFFFFh  ITF ROM bank, read instead of E8000h-FFFFFh by slot 31
//                    (slots 29-31 on EPSON machines) while `itf_bank` is set
//
// Tests and tools: the rows are plain function pointers. A test may install
// its own row with `memory_set_slot` (to count hits or to fake a device), or
// turn the whole table into flat RAM with `memory_install_plain_ram`, so that
// 0-10FFFFh is `main_memory` and, with `cpu_set_extended_memory`, everything
// up to the extended limit below F00000h is plain RAM as well. Addresses below
// A0000h never consult the table.
#include <cstdint>
#include <cstring>

#include "bus/cpu_link.h"

// ---------------------------------------------------------------------------
// Memory image

inline constexpr uint32_t kMainMemorySize = 0x200000;
inline constexpr uint32_t kFontRomOffset = 0x110000;    // CG font area
inline constexpr uint32_t kVramPage1Offset = 0x100000;  // graphics page 1 = page 0 + this
inline constexpr uint32_t kItfBankOffset = 0x100000;    // ROM bank = E8000h-FFFFFh + this
inline constexpr uint32_t kEpsonShadowOffset = 0xE0000; // EPSON RAM behind the ROM = address + this

alignas(64) extern uint8_t main_memory[kMainMemorySize];

// ---------------------------------------------------------------------------
// Handler rows

using MemoryRead8 = uint8_t (*)(uint32_t address);
using MemoryWrite8 = void (*)(uint32_t address, uint8_t value);
using MemoryRead16 = uint16_t (*)(uint32_t address);
using MemoryWrite16 = void (*)(uint32_t address, uint16_t value);
using MemoryRead32 = uint32_t (*)(uint32_t address);
using MemoryWrite32 = void (*)(uint32_t address, uint32_t value);

// One row: the six handlers of a 32 KB slot. Every handler receives the full
// physical address (for the F00000h mirror: the address minus F00000h) and is
// only ever asked for an access that stays inside its slot.
struct MemoryHandlerSet {
    MemoryRead8 read8;
    MemoryWrite8 write8;
    MemoryRead16 read16;
    MemoryWrite16 write16;
    MemoryRead32 read32;
    MemoryWrite32 write32;
};

inline constexpr uint32_t kMemorySlots = 34; // 0-10FFFFh in 32 KB slots
inline constexpr uint32_t kMemorySlotShift = 15;

// Slots with a fixed role.
inline constexpr uint32_t kSlotText = 20;         // A0000h text VRAM and CG window
inline constexpr uint32_t kSlotPlaneA8 = 21;      // A8000h graphics plane 0
inline constexpr uint32_t kSlotPlaneB0 = 22;      // B0000h graphics plane 1
inline constexpr uint32_t kSlotPlaneB8 = 23;      // B8000h graphics plane 2
inline constexpr uint32_t kSlotEmsFirst = 24;     // C0000h-CFFFFh paged window
inline constexpr uint32_t kSlotGuardedFirst = 26; // D0000h-DFFFFh write-guarded RAM
inline constexpr uint32_t kSlotPlaneE0 = 28;      // E0000h graphics plane 3
inline constexpr uint32_t kSlotRomFirst = 29;     // E8000h-FFFFFh ROM area
inline constexpr uint32_t kSlotRomLast = 31;

// Six access kinds by 34 slots; slot n serves n x 8000h .. n x 8000h + 7FFFh.
struct MemoryFunctionTable {
    MemoryRead8 read8[kMemorySlots];
    MemoryWrite8 write8[kMemorySlots];
    MemoryRead16 read16[kMemorySlots];
    MemoryWrite16 write16[kMemorySlots];
    MemoryRead32 read32[kMemorySlots];
    MemoryWrite32 write32[kMemorySlots];
};

extern MemoryFunctionTable memory_function_table;

// The handler families of the memory map itself, for tests and for devices
// that put a slot back to one of them.
extern const MemoryHandlerSet memory_plain_ram_handlers; // main_memory at the address
extern const MemoryHandlerSet memory_open_bus_handlers;  // reads all ones, writes ignored
extern const MemoryHandlerSet memory_guarded_handlers;   // D0000h-DFFFFh, writes per ram_write_mask
extern const MemoryHandlerSet memory_ems_handlers;       // C0000h-CFFFFh through the EMS pages

void memory_set_slot(uint32_t slot, const MemoryHandlerSet &set);
MemoryHandlerSet memory_get_slot(uint32_t slot);

// Puts every row back to its power-on family (the ROM rows NEC, the VRAM rows
// for access mode 0).
void memory_reset_handlers();

// ROM area rows: bit 0 of `epson` selects the EPSON rows (banked reads and
// shadow writes in slots 29-31) over the NEC rows (slots 29-30 plain reads,
// slot 31 banked reads, writes ignored).
void memory_select_rom_handlers(uint32_t epson);

// Graphics VRAM rows for the display's VRAM access mode word: bit 5 the
// 256-colour bank windows and registers, otherwise the family of bits 0-3,
// with E0000h open when bit 4 (analog) is clear.
void memory_select_vram_handlers(uint32_t mode);

// Every row is plain RAM (tests that want a flat bus).
void memory_install_plain_ram();

// ---------------------------------------------------------------------------
// Extended memory and the EMS page frames (live beside the CPU record)

struct ExtendedMemory {
    uint8_t *buffer; // size + 16 bytes, so a dword at the very end stays inside
    uint32_t size;   // bytes above 100000h
    uint32_t limit;  // min(size + 100000h, F00000h); 0 without extended memory
    uint32_t end;    // size + 100000h; 0 without extended memory
};

extern ExtendedMemory extended_memory;

// Host pointers of the four 16 KB frames at C0000h, C4000h, C8000h, CC000h.
extern uint8_t *ems_pages[4];

// Reallocates extended memory when the size changes (zeroed; 0 frees it; an
// allocation failure leaves none) and puts the EMS frames back to their
// default addresses.
void cpu_set_extended_memory(uint32_t size);

// Maps EMS frame (page AND 3) to a physical address: main memory below
// 110000h, a 16 KB page of extended memory, or else the frame's default.
void cpu_map_ems_page(uint32_t page, uint32_t address);

// ---------------------------------------------------------------------------
// Window accelerator

// Write routines of the accelerator's 4 MiB window. The chip switches them
// between its direct and its full write path; they start on the full path.
struct MemoryWindowHooks {
    MemoryWrite8 write8;
    MemoryWrite16 write16;
    MemoryWrite32 write32;
};

extern MemoryWindowHooks memory_window_hooks;

// ---------------------------------------------------------------------------
// Physical accessors

// The ordinary paths behind the fast ranges. Callers use the inline forms.
uint8_t memory_read8_slow(uint32_t address);
uint16_t memory_read16_slow(uint32_t address);
uint32_t memory_read32_slow(uint32_t address);
uint8_t memory_fetch8_slow(uint32_t address);
uint16_t memory_fetch16_slow(uint32_t address);
uint32_t memory_fetch32_slow(uint32_t address);
void memory_write8_slow(uint32_t address, uint8_t value);
void memory_write16_slow(uint32_t address, uint16_t value);
void memory_write32_slow(uint32_t address, uint32_t value);
void memory_write_table16(uint32_t address, uint16_t value);
void memory_write_table32(uint32_t address, uint32_t value);

// Conventional memory below A0000h is read straight from the image and
// written straight into it (the byte at 457h excepted: the BIOS keeps it
// read-only). Text VRAM goes through its handlers even for reads: every
// access costs the text VRAM wait, and a word read hands a pending CG
// character to the text hook.
inline constexpr uint32_t kMemoryDirectReadEnd = 0xA0000;
inline constexpr uint32_t kMemoryDirectWriteEnd = 0xA0000;
inline constexpr uint32_t kMemoryProtectedByte = 0x457;

// Width-generic helpers: the image is little-endian like the host.
template <typename T> inline T memory_load(const uint8_t *p) {
    T v;
    std::memcpy(&v, p, sizeof(T));
    return v;
}
template <typename T> inline void memory_store(uint8_t *p, T v) {
    std::memcpy(p, &v, sizeof(T));
}
inline uint16_t memory_load16(const uint8_t *p) {
    return memory_load<uint16_t>(p);
}
inline uint32_t memory_load32(const uint8_t *p) {
    return memory_load<uint32_t>(p);
}
inline void memory_store16(uint8_t *p, uint16_t v) {
    memory_store<uint16_t>(p, v);
}
inline void memory_store32(uint8_t *p, uint32_t v) {
    memory_store<uint32_t>(p, v);
}

// Of three things for 8, 16 and 32 bits, the one for T.
template <typename T, typename B, typename W, typename D> constexpr auto memory_by_width(B b, W w, D d) {
    if constexpr (sizeof(T) == 1)
        return b;
    else if constexpr (sizeof(T) == 2)
        return w;
    else
        return d;
}

// The image's address of a T-sized access at `address` when the inline
// accessors reach it directly, else null (the ordinary path).
template <typename T, bool Write> inline uint8_t *memory_direct_host(uint32_t address) {
    if constexpr (Write) {
        if (address <= kMemoryDirectWriteEnd - sizeof(T) && (sizeof(T) > 1 || address != kMemoryProtectedByte))
            return main_memory + address;
    } else {
        if (address <= kMemoryDirectReadEnd - sizeof(T)) return main_memory + address;
    }
    return nullptr;
}

// The fast range test shared by the inline accessors: the image, or the
// ordinary path.
template <typename T, T (*Slow)(uint32_t)> inline T memory_read_direct_or(uint32_t address) {
    if (const uint8_t *host = memory_direct_host<T, false>(address)) return memory_load<T>(host);
    return Slow(address);
}

// Reads, with the accelerator windows.
inline uint8_t memory_read8(uint32_t a) {
    return memory_read_direct_or<uint8_t, memory_read8_slow>(a);
}
inline uint16_t memory_read16(uint32_t a) {
    return memory_read_direct_or<uint16_t, memory_read16_slow>(a);
}
inline uint32_t memory_read32(uint32_t a) {
    return memory_read_direct_or<uint32_t, memory_read32_slow>(a);
}

// Instruction fetch: the same without the accelerator windows.
inline uint8_t memory_fetch8(uint32_t a) {
    return memory_read_direct_or<uint8_t, memory_fetch8_slow>(a);
}
inline uint16_t memory_fetch16(uint32_t a) {
    return memory_read_direct_or<uint16_t, memory_fetch16_slow>(a);
}
inline uint32_t memory_fetch32(uint32_t a) {
    return memory_read_direct_or<uint32_t, memory_fetch32_slow>(a);
}

// Page-table reads by the paging unit.
inline uint32_t memory_read_table32(uint32_t address) {
    return memory_fetch32(address);
}

// Writes, with the accelerator windows.
template <typename T, void (*Slow)(uint32_t, T)>
inline void memory_write_direct_or(uint32_t address, T value) {
    if (uint8_t *host = memory_direct_host<T, true>(address)) return memory_store<T>(host, value);
    Slow(address, value);
}
inline void memory_write8(uint32_t a, uint8_t v) {
    memory_write_direct_or<uint8_t, memory_write8_slow>(a, v);
}
inline void memory_write16(uint32_t a, uint16_t v) {
    memory_write_direct_or<uint16_t, memory_write16_slow>(a, v);
}
inline void memory_write32(uint32_t a, uint32_t v) {
    memory_write_direct_or<uint32_t, memory_write32_slow>(a, v);
}

// Wide operands of the paging layer: two dwords, low half first; an 80-bit
// value is two dwords and a word.
inline uint64_t memory_read64(uint32_t address) {
    uint64_t low = memory_read32(address);
    return low | uint64_t(memory_read32(address + 4)) << 32;
}
inline void memory_write64(uint32_t address, uint64_t value) {
    memory_write32(address, uint32_t(value));
    memory_write32(address + 4, uint32_t(value >> 32));
}
inline void memory_read80(uint32_t address, uint64_t *low, uint16_t *high) {
    *low = memory_read64(address);
    *high = memory_read16(address + 8);
}
inline void memory_write80(uint32_t address, uint64_t low, uint16_t high) {
    memory_write64(address, low);
    memory_write16(address + 8, high);
}

// The host address of the 4 KB physical page at `page` when every access of
// the ordinary path to it (writes when `write` is non-zero) is a plain load
// or store of that host memory now, else null. Used by the CPU's TLB and code
// window; the answer holds until a slot's row changes or extended memory is
// reallocated (either drops the host addresses the CPU keeps) or the A20
// gate folds the page (which the TLB checks on every hit).
uint8_t *memory_host_page(uint32_t page, int write);

// The slot whose row alone serves every data access (reads, or writes when
// `write` is non-zero) to [first, last] on the ordinary path now, with
// nothing else on that path: the range lies at or above A0000h inside one
// slot of the table, no accelerator board may claim it, the A20 gate does
// not fold it and, for writes, it misses the text VRAM shadow. Else -1. The
// caller reads the slot's handler from `memory_function_table` at each
// access, since a handler may change rows.
int memory_row_slot(uint32_t first, uint32_t last, int write);

// Opens or masks the twenty-first address line (`a20_mask` FFFFFFFFh or
// FFFFFh); the CPU's code window, which may rest on a folded page, is dropped.
void memory_set_a20_mask(uint32_t mask);

// Physical block copies. Plain memory is copied directly, everything else
// byte by byte through the dispatch.
void memory_read_block(uint32_t address, void *destination, uint32_t length);
void memory_write_block(uint32_t address, const void *source, uint32_t length);

// ---------------------------------------------------------------------------
// Fault-free linear and segment:offset helpers (BIOS, host drive, devices)
//
// With paging on they walk the guest's page tables, setting accessed bits
// (and dirty bits for writes) as the processor would, but never fault and
// never fill the TLB. A linear address whose directory or table entry is not
// present is "not mapped": reads from it give FFh, writes to it are dropped,
// and the block forms return how many bytes they moved before the first such
// byte, so that the caller can report a short transfer.

// A result outside the 32-bit physical space.
inline constexpr uint64_t kMemoryNotMapped = uint64_t(1) << 32;

// The physical address of a linear one, or kMemoryNotMapped. `write` non-zero
// also sets the page's dirty bit.
uint64_t memory_linear_translate(uint32_t linear, uint32_t write);

// Return `length` when every byte was mapped, else the offset of the first
// byte that was not (reads fill the rest of unmapped pages with FFh).
uint32_t memory_linear_read_block(uint32_t linear, void *destination, uint32_t length);
uint32_t memory_linear_write_block(uint32_t linear, const void *source, uint32_t length);

// segment x 16 + offset; the offset wraps inside the 64 KB segment.
uint8_t memory_segoff_read8(uint16_t segment, uint16_t offset);
uint16_t memory_segoff_read16(uint16_t segment, uint16_t offset);
void memory_segoff_write8(uint16_t segment, uint16_t offset, uint8_t value);
void memory_segoff_write16(uint16_t segment, uint16_t offset, uint16_t value);
uint32_t memory_segoff_read_block(uint16_t segment, uint16_t offset, void *destination, uint32_t length);
uint32_t memory_segoff_write_block(uint16_t segment, uint16_t offset, const void *source, uint32_t length);

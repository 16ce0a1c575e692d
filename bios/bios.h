#pragma once
// The high-level BIOS: the ROM image at E8000h-FFFFFh, the trap dispatcher
// behind its NOP trap points, the reset and boot set-up, the work area and
// the BIOS I/O replay. Service bodies sit behind bios/bios_services.h.
#include <cstddef>
#include <cstdint>

#include "bios/sysport.h"

struct MachineConfig;

// Fills every text VRAM character cell (A0000h-A1FFFh) with `character` and
// every attribute byte from A2000h up to, not including, A3FE0h with
// `attribute` (the memory switches behind them survive); marks the text
// layer for redraw.
void bios_clear_text_vram(uint16_t character, uint8_t attribute);
// Builds the BIOS ROM area E8000h-FFFFFh at every power-on, after the binds.
void bios_initialize();
// A NOP executed in F8000h-FFFFFh in real or virtual-8086 mode, with its
// linear address; and a NOP in protected mode, with EIP after it.
void bios_trap(uint32_t address);
void bios_trap_protected(uint32_t eip);
// Fills the BIOS work area 0000:0400h-05FFh (and the ROM's machine bytes)
// from the configuration; run by the reset and boot set-up traps.
void bios_setup_work_area();

// A reset or a state load: a whole-unit hard-disk format under way is
// forgotten, so the next request for one starts from its first track.
void bios_hdd_forget_format();

// Set to 150 by the bootstrap; the SASI/IDE disk BIOS counts it down.
extern int32_t bios_boot_countdown;
// The SxSI unit behind each BIOS IDE unit number 0-3.
extern int32_t bios_ide_unit_map[4];
// SxSI device types as the storage layer reports them.
inline constexpr int kSxsiNone = 0;
inline constexpr int kSxsiHardDisk = 1;
inline constexpr int kSxsiCdRom = 2;
// Builds the unit map from the device types of SxSI units 0-3: hard disks
// first, then CD-ROM drives, each in unit order; the rest take the last
// empty unit (0 when none is empty).
void bios_build_ide_unit_map(const int (&device_type)[4], int32_t (&map)[4]);

// ---- BIOS I/O replay ------------------------------------------------------
// A service running for a virtual-8086 guest queues the port traffic a real
// BIOS would have made; the stub then executes it one IN/OUT at a time in
// guest context, so the guest's I/O permission map sees every access.
inline constexpr uint32_t kBiosIoEmuEntries = 20;
inline constexpr uint8_t kBiosIoEmuIn = 0x02;   // kind: IN (else OUT)
inline constexpr uint8_t kBiosIoEmuWide = 0x01; // kind: 16/32-bit access

struct BiosIoEmuEntry {
    uint8_t kind;  // kBiosIoEmu* bits
    uint8_t spare; // 0
    uint16_t port; // I/O port
    uint32_t data; // OUT data
};

// The "BIOSIOEMU" state chunk, saved raw.
struct BiosIoEmuState {
    uint8_t enable;                            // 00 replay on
    uint8_t count;                             // 01 queued entries 0-20
    uint8_t reserved[2];                       // 02
    uint32_t saved_eax;                        // 04 EAX when a replay started
    uint32_t saved_edx;                        // 08 EDX when a replay started
    BiosIoEmuEntry entries[kBiosIoEmuEntries]; // 0C the top of the queue is entries[count - 1]
};
static_assert(sizeof(BiosIoEmuEntry) == 8);
static_assert(sizeof(BiosIoEmuState) == 172);
static_assert(offsetof(BiosIoEmuState, entries) == 12);

extern BiosIoEmuState biosioemu;

// Pushes an entry on top of the queue: it replays before everything queued.
void biosioemu_queue_out(uint16_t port, uint8_t value);
void biosioemu_queue_in(uint16_t port);
// Inserts an OUT at the bottom: it replays after everything queued.
void biosioemu_queue_out_first(uint16_t port, uint8_t value);
// After a service trap that left IP unchanged: starts the replay at CS:IP.
void biosioemu_start();
// True when services must queue their port traffic instead of doing it.
bool biosioemu_active();
// State file: the raw record; a load of the wrong size or with a count
// above 20 returns -1 and leaves the replay empty.
int biosioemu_load(const void *data, size_t length);

// Host-folder sharing: create at init, close at term, recreate at power-on and CPU reset.
void hostdrv_initialize();
void hostdrv_reset();
void hostdrv_reinitialize();

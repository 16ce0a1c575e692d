#pragma once
// What the memory map needs from the display and the window accelerator.
// These belong to those subsystems: the display declares its handlers in
// display/memory_handlers.h, the accelerator's bodies live in wab/.
#include <cstddef>
#include <cstdint>

#include "bus/memory.h"

// ---------------------------------------------------------------------------
// Display: memory handlers placed into the memory function table.
#include "display/memory_handlers.h"

// ---------------------------------------------------------------------------
// Window accelerator: the board record read by the window decode and the
// chip's window operations, each taking the physical address.

struct ClvgaBoardState {
    uint8_t enable;            // copy of "wab_enable" taken at reset
    uint8_t reserved0[3];      //
    uint32_t window_base;      // 4 MiB window; 0 = off
    uint32_t bank_base;        // bank window (B0000h, E0000h, F00000h..F60000h); 0 = off
    uint32_t highbank_base;    // 64 KiB window; 0 = off
    uint32_t pci_base;         // PCI linear aperture; 0 = off
    uint32_t pci_mask;         // its address mask
    uint32_t mmio_base;        // memory-mapped register window; 0 = off
    uint32_t mmio_mask;        // its address mask
    uint8_t reg3_bit0;         // board register 3 bit 0 (stored only)
    uint8_t reserved1[3];      //
    uint32_t model;            // active model code
    uint32_t configured_model; // model code from "wab_type"
    uint8_t vga_mode_flag;     // set by the BIOS display service
    uint8_t reserved2[3];      //
};
static_assert(sizeof(ClvgaBoardState) == 48);
static_assert(offsetof(ClvgaBoardState, window_base) == 4);
static_assert(offsetof(ClvgaBoardState, mmio_mask) == 28);
static_assert(offsetof(ClvgaBoardState, model) == 36);
static_assert(offsetof(ClvgaBoardState, vga_mode_flag) == 44);

extern ClvgaBoardState clvga_board;

// True while the chip state exists and bit 3 of the relay state (port 46E8h)
// opens the windows.
bool clvga_windows_open();

// The dispatch keeps the open state and the bounds of every window cached;
// the accelerator calls this after any change to the board record, the chip
// state's existence or port 46E8h.
void memory_wab_windows_changed();

uint8_t clvga_linear_read_b(uint32_t address);
uint16_t clvga_linear_read_w(uint32_t address);
uint32_t clvga_linear_read_d(uint32_t address);
void clvga_linear_write_b(uint32_t address, uint8_t value);
void clvga_linear_write_w(uint32_t address, uint16_t value);
void clvga_linear_write_d(uint32_t address, uint32_t value);
uint8_t clvga_blt_fifo_read_b(uint32_t address);
uint16_t clvga_blt_fifo_read_w(uint32_t address);
uint32_t clvga_blt_fifo_read_d(uint32_t address);
void clvga_blt_fifo_write_b(uint32_t address, uint8_t value);
void clvga_blt_fifo_write_w(uint32_t address, uint16_t value);
void clvga_blt_fifo_write_d(uint32_t address, uint32_t value);
uint8_t clvga_highbank_read_b(uint32_t address);
uint16_t clvga_highbank_read_w(uint32_t address);
uint32_t clvga_highbank_read_d(uint32_t address);
void clvga_highbank_write_b(uint32_t address, uint8_t value);
void clvga_highbank_write_w(uint32_t address, uint16_t value);
void clvga_highbank_write_d(uint32_t address, uint32_t value);
uint8_t clvga_bank_read_b(uint32_t address);
uint16_t clvga_bank_read_w(uint32_t address);
uint32_t clvga_bank_read_d(uint32_t address);
void clvga_bank_write_b(uint32_t address, uint8_t value);
void clvga_bank_write_w(uint32_t address, uint16_t value);
void clvga_bank_write_d(uint32_t address, uint32_t value);
void clvga_vram_write_b(uint32_t address, uint8_t value);
void clvga_vram_write_w(uint32_t address, uint16_t value);
void clvga_vram_write_d(uint32_t address, uint32_t value);

// The register window's routines: the chip installs its built-in or external
// set here (same row shape as a memory slot).
extern MemoryHandlerSet clvga_mmio_handlers;

#pragma once
// The GDC board's palette registers in their three forms (8-colour digital,
// 16-colour analog, 256-colour) and the routines the BIOS uses on them. The
// registers live in `gdc` (display/gdc.h).
//
// Digital palette: four bytes of two 3-bit colours each (bit 0 blue, bit 1
// red, bit 2 green). Colour e lives in byte e AND 3: in bits 4-6 for e below
// 4, in bits 0-2 for e from 4. 04h 15h 26h 37h map every colour to itself.
#include <cstdint>

// Colour e (0-7) takes value AND 0Fh in its nibble.
void gdc_set_digital_palette(int entry, uint8_t value);
// One analog component (kAnalogBlue/Green/Red) of entry 0-15, logged as a
// raster event when its low 4 bits change. The read-back copy is left alone.
void gdc_set_analog_palette(int entry, int component, uint8_t value);
// All 16 analog entries from 12-bit words (green bits 8-11, red 4-7, blue
// 0-3), read-back copy included; changes are logged at one position.
void gdc_load_analog_palette(const uint16_t words[16]);
// Default digital and analog palettes; nothing is logged.
void gdc_palette_reset();

// Ports A8h (index, or digital byte 3), AAh (green), ACh (red), AEh (blue).
void gdc_palette_a8_write(uint16_t port, uint8_t value);
void gdc_palette_aa_write(uint16_t port, uint8_t value);
void gdc_palette_ac_write(uint16_t port, uint8_t value);
void gdc_palette_ae_write(uint16_t port, uint8_t value);
uint8_t gdc_palette_a8_read(uint16_t port);
uint8_t gdc_palette_aa_read(uint16_t port);
uint8_t gdc_palette_ac_read(uint16_t port);
uint8_t gdc_palette_ae_read(uint16_t port);

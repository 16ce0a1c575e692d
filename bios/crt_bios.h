#pragma once
// The CRT and keyboard BIOS (INT 18h) and the keyboard interrupt body
// (INT 09h), beyond the entry points in bios/bios_services.h. The LIO
// graphics BIOS shares the graphics screen helpers.
#include <cstdint>

// Recomputes the current key-code table (0000:0522h) from the shift state and
// mirrors SHIFT, CAPS and KANA into memory switch 6 bits 5-7.
void bios_keyboard_select_table();
// Key buffer, count, key-state bitmap and shift state cleared, table
// pointers set; no port traffic.
void bios_keyboard_reset_work_area();

// Display mode (24/31 kHz, 400/480 lines): AL 8-15, BH the mode bits.
// Returns 5, or 0 when the combination is refused.
uint8_t bios_crt_set_display_mode(uint8_t al, uint8_t bh);
// Graphics area and page (INT 18h AH = 42h, CH).
void bios_graph_set_area(uint8_t ch);
// Stores the size word and the glyph of character `code` (INT 18h AH = 14h
// DX) at segment:offset; returns the size word.
uint16_t bios_crt_load_font_pattern(uint16_t segment, uint16_t offset, uint16_t code);
// Graphics display on / off (slave GDC), with the work-area bit 054Ch bit 7.
void bios_graph_display_on();
void bios_graph_display_off();

// Entry bit-reversed: i with its 8 bits in the opposite order.
extern const uint8_t bios_bit_reverse[256];

// INT 18h AH = 00h-05h (keyboard_bios.cpp); false for other functions.
bool bios_int18_keyboard(uint8_t function);

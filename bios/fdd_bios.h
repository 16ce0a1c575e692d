#pragma once
// Floppy parts of the BIOS that the bootstrap and the tests reach beside the
// INT 1Bh entry (bios/bios_internal.h) and the trap services
// (bios/bios_services.h).
#include <cstdint>

// The sectors-per-track (low byte) and gap length (high byte) word of the
// parameter table for the current drive and the N in CH: `format` picks the
// format pair, AH bit 6 the MFM or FM half.
uint16_t bios_fdd_get_parameter(uint8_t kind_bits, bool is_144, bool format);

// Loads the IPL of the controller's current drive: 1024 bytes at 1FC00h
// (segment 1FC0h), or 512 bytes at 1FE00h for 1.44 MB media, FM track 0 or
// 128-byte sectors (segment 1FE0h). 0 when the drive cannot give it.
uint16_t bios_fdd_load_ipl(uint8_t kind_bits, bool is_144);

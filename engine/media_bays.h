#pragma once
// The 13 drives the host can put images into: four floppy drives, four
// IDE/SASI hard-disk units, the IDE CD-ROM drive (it shares IDE unit 2 with
// hdd2) and four SCSI hard-disk units 20h-23h.
#include <cstdint>

#include "engine/core_abi.h"

inline constexpr uint64_t MEDIA_BAY_TABLE_ROWS = 13;

// Accepted file extensions, lower-case and "|"-separated. Content inspection
// sorts images by the same lists.
inline constexpr char media_ext_floppy[] =
    "fdi|d88|88d|d98|98d|hdm|xdf|dup|2hd|nfd|fdd|tfd|dcp|dcu|dip|hd4|hd5|"
    "hd9|h01|hdb|ddb|dd6|dd9|flp|fim|dim|125|dsk|img|ima|bin";
inline constexpr char media_ext_ide[] = "hdi|nhd|thd|vhd|slh|sln";
inline constexpr char media_ext_cd[] = "cue|ccd|iso|mds|nrg|cdm";
inline constexpr char media_ext_scsi[] = "hdd|hdn|hds|hdi|nhd|vhd";

// Rows in bay-list order: fdd0-fdd3, hdd0-hdd3, cd0, scsi0-scsi3. Filled by
// media_bay_table_init when the library is loaded; read-only afterwards.
extern MediaBayDef media_bay_table[MEDIA_BAY_TABLE_ROWS];

// Library start-up: fills the bay table and registers the clean-up of
// session_mutex for process exit. Runs once; later calls do nothing.
void media_bay_table_init();

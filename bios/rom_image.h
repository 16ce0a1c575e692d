#pragma once
// Pieces of the built-in ROM image and the guest addresses they go to.
#include <cstddef>
#include <cstdint>

// Assembled from bios/rom/*.asm at build time.
extern const uint8_t bios_trap_stub_code[];
extern const size_t bios_trap_stub_code_size;
extern const uint8_t bios_message_code[];
extern const size_t bios_message_code_size;
extern const uint8_t bios_itf_code[]; // the initial test firmware, at most kItfSize bytes
extern const size_t bios_itf_code_size;

inline constexpr uint32_t kBiosRomBase = 0xE8000;        // start of the ROM area
inline constexpr uint32_t kBiosRomSize = 0x18000;        // E8000h-FFFFFh
inline constexpr uint32_t kBiosMessageAddress = 0xE8000; // INT 1Eh: E800:0000
inline constexpr uint32_t kBiosMessageSize = 147;
inline constexpr uint32_t kBiosNoticeAddress = 0xE8DD8;
inline constexpr uint32_t kBiosLowChecksum = 0xF31F0; // even, odd byte of E8000h-F7FFFh
inline constexpr uint32_t kBiosFragmentAddress = 0xF538E;
inline constexpr uint32_t kBiosMachineIdAddress = 0xF8E80;
inline constexpr uint32_t kBiosUnitsAddress = 0xF8E90;
inline constexpr uint32_t kBiosMachineFlagsAddress = 0xF8E91;
inline constexpr uint32_t kBiosModelByteAddress = 0xF8EBF; // first letter of the model name
inline constexpr uint32_t kBiosStubSegment = 0xFD80;
inline constexpr uint32_t kBiosStubAddress = 0xFD800;
inline constexpr uint32_t kBiosStubSize = 948;
inline constexpr uint32_t kBiosKeyTableAddress = 0xFE600;
inline constexpr uint32_t kBiosHighChecksum = 0xFFFFE; // even, odd byte of F8000h-FFFFFh
inline constexpr uint32_t kItfBankBase = 0x1F8000;     // ITF bank, shown at F8000h by port 43Dh
inline constexpr uint32_t kItfSize = 0x2430;
// Places in the ITF that the ROM builder patches (offsets in the bank).
inline constexpr uint32_t kItfCountStep = 0x16FE;      // word: 128 x blocks per pass
inline constexpr uint32_t kItfCountDecrement = 0x1724; // DEC WORD [BP+6]
inline constexpr uint32_t kItfExtendedCap = 0x17A7;    // 14 bytes: the 128 MB cap

// Byte pieces of the ROM, in rom_tables.cpp.
extern const uint8_t bios_code_fragment[39];      // F538Eh, NEC models
extern const uint8_t bios_machine_id[6];          // F8E80h
extern const char bios_notice_line[38];           // E8DD8h, NEC models, with its zero
extern const uint8_t bios_fdd_table_18[32];       // FF180h
extern const uint8_t bios_fdd_table_1m[32];       // FF2B7h
extern const uint8_t bios_fdd_table_640k[32];     // FF2DFh
extern const uint8_t bios_key_tables[768];        // FE600h
extern const uint8_t bios_itf_memcheck_patch[14]; // 1F97A7h with 256 MB or more

// The bytes the I/O replay writes at each replaying stub: placeholder (OUT
// DX,AL until an entry is prepared), the replay-step NOP, IRET.
inline constexpr uint32_t kBiosReplayStubs[3] = {0xFD899, 0xFD8A9, 0xFD8AD};

#pragma once
// The C-bus SCSI host adapter: a register file behind the index port CC0h
// and the data port CC2h, a 32 KB data ring at CC6h, an 8 KB BIOS ROM window
// at D2000h (two banks of a 16 KB image) and an interrupt line chosen by a
// board register. Its targets are the SxSI slots 20h-27h. The board carries
// out what the SCSI BIOS uses: selection, TEST UNIT READY and INQUIRY; disk
// sectors go through the disk BIOS and the SxSI layer. It exists only when
// machine reset finds a SCSI slot in use.
#include <cstddef>
#include <cstdint>

struct EventItem;

inline constexpr uint32_t kScsiRegisters = 0x1A;     // controller registers 00h-19h
inline constexpr uint32_t kScsiBufferSize = 0x14000; // data ring, then the ROM image
inline constexpr uint32_t kScsiRingMask = 0x7FFF;    // the data ring's 32 KB
inline constexpr uint32_t kScsiRomImage = 0x10000;   // offset of the 16 KB ROM image
inline constexpr uint32_t kScsiRomImageSize = 0x4000;
inline constexpr uint32_t kScsiRomBank = 0x2000; // bytes shown at D2000h

// Saved whole as state chunk "SCSI".
struct ScsiState {
    uint32_t index;                  // 00000 selected register
    uint32_t phase;                  // 00004 low-level BIOS call phase: 0, 19h, 1Ah, 1Bh, 1Fh
    uint8_t regs[kScsiRegisters];    // 00008 03h-0Eh CDB, 0Fh LUN, 15h target, 17h status, 18h command
    uint8_t aux_status;              // 00022 80h after a completion interrupt; cleared by reading
    uint8_t scsi_status;             // 00023 returned for register 17h
    uint8_t reg30;                   // 00024 bit 2 interrupt enable, bit 6 ROM bank
    uint8_t reg31;                   // 00025
    uint8_t reg33;                   // 00026 bits 3-5 interrupt select
    uint8_t reg3f;                   // 00027 mask bits
    uint8_t cdb[12];                 // 00028 command block copied by the BIOS call
    uint32_t write_count;            // 00034 data ring positions
    uint32_t read_count;             // 00038
    uint8_t buffer[kScsiBufferSize]; // 0003C data ring; the ROM image from 10000h
    uint8_t reserved[28];            // 1403C zero
};
static_assert(offsetof(ScsiState, regs) == 0x08);
static_assert(offsetof(ScsiState, aux_status) == 0x22);
static_assert(offsetof(ScsiState, reg30) == 0x24);
static_assert(offsetof(ScsiState, cdb) == 0x28);
static_assert(offsetof(ScsiState, write_count) == 0x34);
static_assert(offsetof(ScsiState, buffer) == 0x3C);
static_assert(offsetof(ScsiState, reserved) == 0x1403C);
static_assert(sizeof(ScsiState) == 82008);

extern ScsiState scsi_state;

// Event 27 ("escs"): the command's completion interrupt.
void scsi_irq_event(EventItem *item);
// State load: the index and the ring positions masked as the ports mask them.
void scsi_sanitize_loaded();
// The low-level SCSI BIOS call (INT 1Bh device addresses C0h-CFh, and the
// system port's "scsi_dev"), on the CPU registers: AH function, AL bits 0-2
// target. AH returns the translated answer, the caller's FLAGS at SS:SP+4
// its carry and zero bits.
void scsi_bios_call();

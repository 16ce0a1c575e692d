#pragma once
// The built-in IDE interface: two channels (banks) of two devices, one bank
// visible at a time through the bank registers at 430h/432h, the ATA task
// file at 640h-64Eh (16-bit data at 640h), device control and drive address
// at 74Ch/74Eh, IRQ 9. The four devices are the SxSI units 00h-03h: a hard
// disk of 512-byte sectors answers ATA commands, a CD-ROM the ATAPI packet
// protocol. Images of other sector sizes stay with the disk BIOS: the
// controller shows no device on their units, so a sector transfer can never
// cover half of a differently sized sector.
//
// The controller also loads an optional 8 KB IDE BIOS ROM and hands the disk
// BIOS a completion flag in bit 0 of guest byte 0055Fh while no ROM is loaded.
#include <cstddef>
#include <cstdint>

struct MachineConfig;
struct EventItem;

// Bytes of a device's data buffer: what the fixed size of the "IDE" chunk
// leaves once every other field has its place (a sector, the IDENTIFY
// block, a raw CD sector and the packet answers all fit).
inline constexpr uint32_t kIdeBufferSize = 4104;
inline constexpr uint32_t kIdeAudioSectorSize = 2352;
inline constexpr uint32_t kIdeSectorSize = 512;

// IdeDevice.type
inline constexpr uint8_t kIdeNone = 0;
inline constexpr uint8_t kIdeHardDisk = 1;
inline constexpr uint8_t kIdeCdrom = 2;

// IdeDevice.status bits
inline constexpr uint8_t kIdeBsy = 0x80;
inline constexpr uint8_t kIdeDrdy = 0x40;
inline constexpr uint8_t kIdeDsc = 0x10;
inline constexpr uint8_t kIdeDrq = 0x08;
inline constexpr uint8_t kIdeErr = 0x01;
// IdeDevice.error
inline constexpr uint8_t kIdeAbrt = 0x04;
// IdeDevice.control (device control register)
inline constexpr uint8_t kIdeNien = 0x02; // no interrupt
inline constexpr uint8_t kIdeSrst = 0x04; // software reset
inline constexpr uint8_t kIdeHob = 0x80;  // high-order bytes of a 48-bit address
// IdeDevice.direction
inline constexpr uint8_t kIdeToDevice = 1;
inline constexpr uint8_t kIdeToHost = 2;

// One device; part of the "IDE" chunk, so the layout is a file format.
struct IdeDevice {
    uint8_t drive;        // 0000 SxSI drive number 00h-03h
    uint8_t features;     // 0001 features register
    uint8_t dev_high;     // 0002 device/head AND F0h (bit 6 = LBA)
    uint8_t head;         // 0003 device/head AND 0Fh
    uint8_t count;        // 0004 sector count; ATAPI: interrupt reason (bit 0 C/D, bit 1 I/O)
    uint8_t sector;       // 0005 sector number
    uint16_t cylinder;    // 0006 cylinder low/high; ATAPI: byte count
    uint8_t command;      // 0008 last command
    uint8_t status;       // 0009 kIde* status bits
    uint8_t error;        // 000A kIdeAbrt; ATAPI: sense key in bits 4-7
    uint8_t control;      // 000B kIdeNien, kIdeSrst, kIdeHob
    uint8_t type;         // 000C kIdeNone, kIdeHardDisk, kIdeCdrom
    uint8_t log_heads;    // 000D translation geometry of CHS addresses
    uint8_t log_sectors;  // 000E
    uint8_t direction;    // 000F data phase: kIdeToDevice, kIdeToHost, 0 none
    uint8_t block_pos;    // 0010 sectors offered of the current DRQ block
    uint8_t block;        // 0011 sectors per DRQ block of the running command
    uint8_t multiple;     // 0012 SET MULTIPLE count
    uint8_t media;        // 0013 CD-ROM: 80h, bit 0 disc, bit 1 not yet reported, bit 2 data, bit 3 audio
    uint8_t sense_key;    // 0014 ATAPI sense
    uint8_t asc;          // 0015
    uint8_t ascq;         // 0016
    uint8_t packet_more;  // 0017 ATAPI READ: more sectors to come
    uint32_t packet_lba;  // 0018 ATAPI READ: next sector
    uint32_t packet_left; // 001C ATAPI READ: sectors left
    uint32_t buf_pos;     // 0020 data buffer position in bytes
    uint32_t buf_size;    // 0024 data buffer size in bytes
    uint8_t buffer[kIdeBufferSize];            // 0028 sector, IDENTIFY or packet data
    uint32_t audio_status;                     // 1030 11h playing .. 15h none
    uint32_t audio_lba;                        // 1034 audio play position
    uint32_t audio_left;                       // 1038 audio sectors left
    uint32_t audio_frames;                     // 103C 44.1 kHz frames left in audio_buffer
    uint8_t audio_buffer[kIdeAudioSectorSize]; // 1040 the audio sector being played
    uint8_t nec_mode;                          // 1970 vendor addressing flag
    uint8_t lba48;                             // 1971 a 48-bit command is running
    uint8_t hob[6];      // 1972 sector, cylinder low, cylinder high as last written, then as before
    uint16_t count48;    // 1978 48-bit sector count: previous write x 256 + last write
    uint8_t reserved[2]; // 197A zero
};
static_assert(offsetof(IdeDevice, cylinder) == 0x06);
static_assert(offsetof(IdeDevice, packet_lba) == 0x18);
static_assert(offsetof(IdeDevice, buf_pos) == 0x20);
static_assert(offsetof(IdeDevice, buffer) == 0x28);
static_assert(offsetof(IdeDevice, audio_status) == 0x1030);
static_assert(offsetof(IdeDevice, audio_buffer) == 0x1040);
static_assert(offsetof(IdeDevice, nec_mode) == 0x1970);
static_assert(offsetof(IdeDevice, hob) == 0x1972);
static_assert(offsetof(IdeDevice, count48) == 0x1978);
static_assert(sizeof(IdeDevice) == 6524);

struct IdeChannel {
    IdeDevice device[2]; // 0000 master, slave
    uint32_t selected;   // 32F8 0 or 1 (device/head bit 4)
};
static_assert(offsetof(IdeChannel, selected) == 13048);
static_assert(sizeof(IdeChannel) == 13052);

// Saved whole as state chunk "IDE".
struct IdeState {
    uint8_t bank[2];       // 0000 [0] last bank to interrupt OR 80h; [1] selected bank
    uint8_t cdda_playing;  // 0002 bit n: the CD-ROM of unit n plays audio
    uint8_t rom_loaded;    // 0003 1 when the IDE BIOS ROM was loaded at reset
    char rom_name[16];     // 0004 its file name
    uint32_t read_delay;   // 0014 completion delays in clocks, 0 = at once
    uint32_t write_delay;  // 0018
    IdeChannel channel[2]; // 001C
    uint8_t reserved[8];   // 661C zero
};
static_assert(offsetof(IdeState, rom_name) == 4);
static_assert(offsetof(IdeState, read_delay) == 20);
static_assert(offsetof(IdeState, channel) == 28);
static_assert(offsetof(IdeState, reserved) == 26132);
static_assert(sizeof(IdeState) == 26140);

extern IdeState ide_state;

// The device record of SxSI unit 0-3.
IdeDevice &ide_unit(uint32_t unit);

// Event 26: a delayed completion. Offers the data block (a data phase is
// waiting) or only ends the busy state, then raises the interrupt.
void ide_irq_event(EventItem *item);
// Raises IRQ 9 for the device, unless its nIEN bit masks it.
void ide_raise_interrupt(IdeDevice &device);
// State load: any device whose buffer, selection or block fields are out of
// range is set up afresh; the ROM name is terminated.
void ide_sanitize_loaded();

// IDE interrupt delays in clocks (0 read, 1 write), which the emulator's
// system port reads and sets.
uint32_t ide_interrupt_delay(int write);
void ide_set_interrupt_delay(int write, uint32_t clocks);

// ---- The CD-ROM's packet commands and CD audio (storage/atapi.cpp) ------------------

// The twelfth packet byte arrived: run the command block.
void atapi_packet_command(IdeDevice &device, const uint8_t (&cdb)[12]);
// The host read the last word of a READ's sector while packet_more is set.
void atapi_read_next(IdeDevice &device);
// Sound stream renderer of the CD audio of unit 2's CD-ROM: adds `frames`
// stereo frames at the configured output rate into `pcm` (left, right
// 32-bit pairs) while that unit plays audio. `user` is unused.
void ide_cdda_mix(void *user, int32_t *pcm, uint32_t frames);

// INT 1Bh for hard disks: the SASI/IDE side (device classes 0h and 8h) and
// the SCSI side (classes 2h and Ah) run their function tables against the
// SxSI slots. Both answer PC-98 disk status bytes; the caller of each entry
// puts the status in AH and the carry.
#include <algorithm>

#include "bios/bios.h"
#include "bios/bios_internal.h"
#include "bios/bios_services.h"
#include "bios/sysport.h"

#include "cpu/cpu.h"
#include "cpu/cpu_state.h"
#include "board/keystat.h"
#include "bus/memory.h"
#include "core/pccore.h"
#include "core/timing.h"
#include "storage/sxsi.h"

namespace {

// Disk status bytes.
constexpr uint8_t kOk = 0x00;
constexpr uint8_t kFormatDl = 0x30; // format asked for a non-zero DL
constexpr uint8_t kBadFunction = 0x40;
constexpr uint8_t kNotReady = 0x60;
constexpr uint8_t kBadAddress = 0xD0; // also a sector size the BIOS cannot buffer

// Work area.
constexpr uint16_t kDiskEquipment = 0x055C; // bits 8-11: IDE units 0-3 hold a hard disk
constexpr uint16_t kIdeDevices = 0x05BA;
constexpr uint16_t kIdeDevicesPending = 0x05BB;
constexpr uint16_t kScsiTable = 0x0460;   // 8 entries of 4 bytes, by SCSI id
constexpr uint16_t kScsiPresent = 0x0482; // bit n: SCSI id n present

// SCSI disk table entry, byte 3:
//   bits 0-3  cylinder bits 8-11
//   bit 4     512-byte sectors
//   bit 5     1024-byte sectors (neither: 256)
//   bit 6     4096 cylinders or more (byte 1 bits 4-7 hold cylinder bits 12-15)
//   bit 7     filled by initialise
constexpr uint8_t kEntry512 = 0x10;
constexpr uint8_t kEntry1024 = 0x20;
constexpr uint8_t kEntryBigCylinders = 0x40;
constexpr uint8_t kEntryInitialised = 0x80;

// Past this many sectors a device takes the fixed 255 x 255 geometry.
constexpr int64_t kLargeDevice = 267382800; // 4112 x 65025
constexpr int64_t kLargeCylinder = 255 * 255;
// Devices of this size or more take DX (not just DL) as the high sector bits.
constexpr int64_t kWideSectorNumbers = 0x1000000;
constexpr uint32_t kMaxSectorSize = 4096;

// Keys that stop the boot countdown: RETURN and TAB.
constexpr uint8_t kKeyReturn = 0x1C;
constexpr uint8_t kKeyTab = 0x0F;

// The two function tables share their entries; `flag` tells them apart.
constexpr int kFlagSasi = 1;
constexpr int kFlagScsi = 2;

uint8_t ah() {
    return cpu_reg8(REG_EAX + 4);
}
uint8_t al() {
    return cpu_reg8(REG_EAX);
}

bool is_large(const SxsiDevice &d) {
    return d.total_sectors > kLargeDevice;
}

// The drive number a function works on: the mapped SxSI unit on the SASI/IDE
// side, AL itself on the SCSI side.
uint32_t drive_of(int flag) {
    return flag == kFlagSasi ? uint32_t(bios_ide_unit_map[al() & 3]) : al();
}

// The first sector of a transfer from the caller's registers, or false for
// an address outside the device.
bool transfer_sector(const SxsiDevice &d, int64_t &sector) {
    const uint32_t cx = cpu_reg16(REG_ECX);
    const uint32_t dh = cpu_reg8(REG_EDX + 4);
    const uint32_t dl = cpu_reg8(REG_EDX);
    if (al() & 0x80) {
        if (is_large(d)) {
            sector = int64_t(cx) * kLargeCylinder + dh * 255 + dl;
            return cx < d.total_sectors / kLargeCylinder;
        }
        if (dl >= d.sectors || dh >= d.heads || cx >= d.cylinders) return false;
        sector = (int64_t(dh) + int64_t(d.heads) * cx) * d.sectors + dl;
        return true;
    }
    const uint32_t high = d.total_sectors < kWideSectorNumbers ? dl : cpu_reg16(REG_EDX);
    sector = int64_t(high) * 0x10000 + cx;
    return sector < d.total_sectors;
}

bool unbufferable(const SxsiDevice &d) {
    return d.sector_size == 0 || d.sector_size > kMaxSectorSize;
}

uint32_t buffer_address() {
    return (uint32_t(cpu_state.sreg[SEG_ES]) << 4) + cpu_reg16(REG_EBP);
}

uint32_t byte_count() {
    const uint32_t bx = cpu_reg16(REG_EBX);
    return bx ? bx : 0x10000;
}

// Moves BX bytes sector by sector between ES:BP and the drive, stopping at
// the first failing sector; `last` is the sector moved last (-1 when the
// address was refused before any).
uint8_t transfer(int flag, SxsiDevice &d, bool write, int64_t &last) {
    if (unbufferable(d)) return kBadAddress;
    int64_t sector;
    if (!transfer_sector(d, sector)) return kBadAddress;
    static uint8_t buffer[kMaxSectorSize];
    const uint32_t drive = drive_of(flag);
    uint32_t bytes = byte_count();
    uint32_t address = buffer_address();
    uint8_t status = kOk;
    for (;;) {
        const uint32_t n = std::min<uint32_t>(bytes, d.sector_size);
        last = sector;
        if (write) {
            memory_read_block(address, buffer, n);
            status = sxsi_write(drive, sector, buffer, n);
        } else {
            status = sxsi_read(drive, sector, buffer, n);
            if (status < 0x20) memory_write_block(address, buffer, n);
        }
        if (status >= 0x20 || n == bytes) break;
        bytes -= n;
        sector++;
        address += n;
    }
    return status;
}

// The IDE register traffic a real controller would have shown for the read
// ending at `position`, for a virtual-8086 guest whose driver watches it.
// Pushed on top one after another, so it replays from the last push back.
void queue_ide_read_registers(const SxsiDevice &d, int64_t position) {
    uint32_t sector, head, cylinder;
    if (d.total_sectors < kWideSectorNumbers && d.sectors && d.heads) {
        sector = uint32_t(position % d.sectors);
        head = uint32_t((position / d.sectors) % d.heads);
        cylinder = uint32_t(position / d.sectors / d.heads);
    } else {
        cylinder = uint32_t(position / kLargeCylinder);
        head = uint32_t((position / 255) % 255);
        sector = uint32_t(position % 255);
    }
    const uint32_t drive = uint32_t(bios_ide_unit_map[al() & 3]);
    biosioemu_queue_out(0x644, uint8_t(cpu_reg16(REG_EBX) >> 9));                      // sector count
    biosioemu_queue_out(0x646, uint8_t(sector + 1));                                   // sector number
    biosioemu_queue_out(0x64A, uint8_t(cylinder >> 8));                                // cylinder high
    biosioemu_queue_out(0x648, uint8_t(cylinder));                                     // cylinder low
    biosioemu_queue_in(0x64E);                                                         // status
    biosioemu_queue_out(0x64C, uint8_t((head & 0x0F) | ((drive << 4) & 0x10) | 0xA0)); // device/head
    biosioemu_queue_in(0x432);                                                         // bank
    biosioemu_queue_out(0x432, (drive & 0x0E) ? 1 : 0);
    biosioemu_queue_in(0x430);
}

// ---- Table entries ----------------------------------------------------------

using Entry = uint8_t (*)(int flag, SxsiDevice &d);

uint8_t bad_function(int, SxsiDevice &) {
    return kBadFunction;
}

uint8_t ok(int, SxsiDevice &) {
    return kOk;
}

uint8_t disk_write(int flag, SxsiDevice &d) {
    int64_t last = -1;
    return transfer(flag, d, true, last);
}

uint8_t disk_read(int flag, SxsiDevice &d) {
    int64_t last = -1;
    const uint8_t status = transfer(flag, d, false, last);
    if (flag == kFlagSasi && (al() & 0xF0) == 0x80 && last >= 0 && biosioemu_active()) {
        queue_ide_read_registers(d, last);
        const uint8_t pending = memory_segoff_read8(0, kIdeDevicesPending);
        if (pending) {
            memory_segoff_write8(0, kIdeDevices, pending);
            memory_segoff_write8(0, kIdeDevicesPending, 0);
        }
    }
    return status;
}

// A whole-unit format runs in steps of about this many bytes of tracks, one
// step per call, as a real controller takes its time over a big unit: the
// frame and the session are never held for the whole unit.
constexpr int64_t kFormatStepBytes = int64_t{4} << 20;

// The request a whole-unit format serves: the unit, AX and the caller's
// stack, which the call made again to take the next step keeps as it was.
struct FormatRequest {
    uint32_t drive;
    uint16_t ax;
    uint16_t ss;
    uint16_t sp;
    bool operator==(const FormatRequest &) const = default;
};

// The whole-unit format under way and its next track; any other request
// starts over from track 0. Not in the state files: after a state load (or
// a reset) the guest's pending INT 1Bh simply formats the unit again from its
// first track, which is harmless.
struct FormatProgress {
    bool active;
    FormatRequest request;
    int64_t next_track;
};
FormatProgress format_progress;

// Set by a call that has more to do and must be made again with the same
// registers.
bool call_unfinished;

// One step of a whole-unit format: up to kFormatStepBytes of tracks from
// where the last step of the same request stopped.
uint8_t format_unit_step(uint32_t drive, const SxsiDevice &d) {
    const FormatRequest request{drive, cpu_reg16(REG_EAX), cpu_state.sreg[SEG_SS], cpu_reg16(REG_ESP)};
    if (!format_progress.active || !(format_progress.request == request)) format_progress = {true, request, 0};
    const int64_t tracks = int64_t(d.cylinders) * d.heads;
    const int64_t track_bytes = std::max<int64_t>(1, int64_t(d.sectors) * d.sector_size);
    const int64_t end =
        std::min(tracks, format_progress.next_track + std::max<int64_t>(1, kFormatStepBytes / track_bytes));
    // The host time a step takes must not count as frames.
    const uint32_t frames = timing_get_count();
    uint8_t status = kOk;
    int64_t track = format_progress.next_track;
    for (; track < end && status == kOk; track++)
        status = sxsi_format(drive, track * d.sectors);
    timing_set_count(frames);
    if (status != kOk || track >= tracks) {
        format_progress = {};
        return status;
    }
    format_progress.next_track = track;
    call_unfinished = true;
    return kOk;
}

// Format one track, or with AH bit 7 on the SCSI side the whole unit.
uint8_t disk_format(int flag, SxsiDevice &d) {
    const uint32_t drive = drive_of(flag);
    if (ah() & 0x80) return flag == kFlagScsi ? format_unit_step(drive, d) : kBadAddress;
    if (cpu_reg8(REG_EDX) != 0) return kFormatDl;
    const uint32_t cx = cpu_reg16(REG_ECX);
    const uint32_t dh = cpu_reg8(REG_EDX + 4);
    int64_t track;
    if (al() & 0x80) {
        if (is_large(d)) {
            if (cx >= d.total_sectors / kLargeCylinder) return kBadAddress;
            track = (int64_t(cx) * 255 + dh) * 255;
        } else {
            if (dh >= d.heads || cx >= d.cylinders || d.sectors == 0) return kBadAddress;
            track = (int64_t(dh) + int64_t(d.heads) * cx) * d.sectors;
        }
    } else {
        track = d.total_sectors < kWideSectorNumbers ? cx : int64_t(cpu_reg16(REG_EDX)) * 0x10000 + cx;
        if (track >= d.total_sectors) return kBadAddress;
    }
    if (unbufferable(d)) return kBadAddress;
    return sxsi_format(drive, track);
}

bool present_hard_disk(uint32_t drive) {
    const SxsiDevice *d = sxsi_get_device(drive);
    return d && (d->flags & kSxsiAttached) && d->device_type == SXSI_DEVICE_HDD;
}

uint8_t sasi_initialize(int, SxsiDevice &) {
    return bios_sasi_initialize();
}

// Drive-type codes of the classic 33-sector SASI disks by capacity.
uint8_t sasi_drive_type(const SxsiDevice &d) {
    if (d.sectors != 33 || d.heads > 8) return 0x0F;
    const uint32_t bytes = uint32_t(d.heads) * d.cylinders * d.sector_size * 33;
    if (bytes < 10475520) return 0x00;
    if (bytes < 15713280) return 0x01;
    if (bytes < 20275200) return 0x02;
    if (bytes < 41564160) return 0x03;
    if (bytes == 41564160) return 0x04;
    return 0x0F;
}

uint8_t sasi_sense(int, SxsiDevice &d) {
    if (ah() == 0x84) {
        cpu_reg16(REG_EBX) = d.sector_size;
        if (is_large(d)) {
            cpu_reg16(REG_ECX) = uint16_t(std::min<int64_t>(d.total_sectors / kLargeCylinder, 0xFFFF));
            cpu_reg8(REG_EDX + 4) = 255;
            cpu_reg8(REG_EDX) = 255;
        } else {
            cpu_reg16(REG_ECX) = d.cylinders;
            cpu_reg8(REG_EDX + 4) = d.heads;
            cpu_reg8(REG_EDX) = d.sectors;
        }
    }
    return sasi_drive_type(d);
}

uint16_t scsi_entry_address(uint32_t id) {
    return uint16_t(kScsiTable + 4 * (id & 7));
}

// Fills a SCSI disk table entry the way AH = 24h stores one, from a
// geometry and sector size.
void put_scsi_entry(uint32_t id, uint8_t sectors, uint8_t heads, uint16_t cylinders, uint16_t sector_size,
                    uint8_t extra) {
    const bool big = cylinders >= 4096;
    uint8_t byte3 = uint8_t(((cylinders >> 8) & 0x0F) | extra);
    if (big) byte3 |= kEntryBigCylinders;
    if (sector_size == 1024)
        byte3 |= kEntry1024;
    else if (sector_size == 512)
        byte3 |= kEntry512;
    const uint16_t at = scsi_entry_address(id);
    memory_segoff_write8(0, at, sectors);
    memory_segoff_write8(0, uint16_t(at + 1), uint8_t(heads | (big ? (cylinders >> 8) & 0xF0 : 0)));
    memory_segoff_write8(0, uint16_t(at + 2), uint8_t(cylinders));
    memory_segoff_write8(0, uint16_t(at + 3), byte3);
}

uint8_t scsi_initialize(int, SxsiDevice &) {
    for (uint16_t a = kScsiTable; a < kScsiTable + 32; a++)
        memory_segoff_write8(0, a, 0);
    uint8_t present = 0;
    for (uint32_t id = 0; id < 4; id++) {
        const SxsiDevice *d = sxsi_get_device(0x20 + id);
        if (!d || !(d->flags & kSxsiAttached)) continue;
        present |= uint8_t(1u << id);
        put_scsi_entry(id, d->sectors, d->heads, d->cylinders, d->sector_size, kEntryInitialised);
    }
    memory_segoff_write8(0, kScsiPresent, present);
    return kOk;
}

uint8_t scsi_sense(int, SxsiDevice &) {
    const uint16_t at = scsi_entry_address(al());
    const uint8_t b0 = memory_segoff_read8(0, at);
    const uint8_t b1 = memory_segoff_read8(0, uint16_t(at + 1));
    const uint8_t b2 = memory_segoff_read8(0, uint16_t(at + 2));
    const uint8_t b3 = memory_segoff_read8(0, uint16_t(at + 3));
    switch (ah()) {
    case 0x84: {
        const uint8_t high = uint8_t(((b3 & kEntryBigCylinders) ? (b1 & 0xF0) : 0) | (b3 & 0x0F));
        cpu_reg8(REG_EDX) = b0;
        cpu_reg8(REG_EDX + 4) = b1 & 0x0F;
        cpu_reg16(REG_ECX) = uint16_t(high << 8 | b2);
        cpu_reg16(REG_EBX) = uint16_t(256 << ((b3 >> 4) & 3));
        break;
    }
    case 0x44: cpu_reg16(REG_EBX) = (b3 & kEntryInitialised) ? 2 : 1; break;
    case 0x24:
        // DH goes in whole: the heads nibble and whatever the caller put above it.
        put_scsi_entry(al(), cpu_reg8(REG_EDX), cpu_reg8(REG_EDX + 4), cpu_reg16(REG_ECX), cpu_reg16(REG_EBX),
                       0);
        break;
    default: break;
    }
    return kOk;
}

uint8_t scsi_check_sector_length(int, SxsiDevice &d) {
    return (128u << (cpu_reg8(REG_EBX + 4) & 3)) == d.sector_size ? kOk : kBadFunction;
}

uint8_t scsi_function_0c(int, SxsiDevice &) {
    cpu_reg16(REG_ECX) = 0;
    return kOk;
}

// The two function tables, indexed by AH AND 0Fh.
struct TableRow {
    Entry sasi;
    Entry scsi;
};
constexpr TableRow kTables[16] = {
    {bad_function, bad_function},             // 0h
    {ok, ok},                                 // 1h
    {bad_function, bad_function},             // 2h
    {sasi_initialize, scsi_initialize},       // 3h
    {sasi_sense, scsi_sense},                 // 4h
    {disk_write, disk_write},                 // 5h
    {disk_read, disk_read},                   // 6h
    {ok, ok},                                 // 7h
    {bad_function, bad_function},             // 8h
    {bad_function, bad_function},             // 9h
    {bad_function, scsi_check_sector_length}, // Ah
    {bad_function, bad_function},             // Bh
    {bad_function, scsi_function_0c},         // Ch
    {disk_format, disk_format},               // Dh
    {bad_function, bad_function},             // Eh
    {ok, ok},                                 // Fh
};

} // namespace

uint8_t bios_sasi_initialize() {
    uint16_t equipment = memory_segoff_read16(0, kDiskEquipment) & 0xF0FF;
    for (uint32_t n = 0; n < 4; n++)
        if (present_hard_disk(uint32_t(bios_ide_unit_map[n]))) equipment |= uint16_t(0x100 << n);
    memory_segoff_write16(0, kDiskEquipment, equipment);
    return kOk;
}

uint8_t bios_sasi_disk_call() {
    if (!(pccore.disk_if & kDiskIfIde)) return kNotReady;
    SxsiDevice *d = sxsi_get_device(uint32_t(bios_ide_unit_map[al() & 3]));
    // An empty slot of either kind is no device to the BIOS.
    if (!d || d->device_type == SXSI_DEVICE_NONE || !(d->flags & kSxsiAttached)) return kNotReady;
    if (bios_boot_countdown >= 1) {
        bios_boot_countdown--;
        // RETURN or TAB held while the boot loader polls: give the keyboard
        // the rest of the slice; a sense call takes the key as answered.
        if (keystat_key_state(kKeyReturn) != kKeyUp || keystat_key_state(kKeyTab) != kKeyUp) {
            cpu_state.remain_clock = -1;
            if ((ah() & 0x0F) == 4) {
                keystat_forget_key(kKeyReturn);
                bios_boot_countdown = 0;
            }
        }
    }
    return kTables[ah() & 0x0F].sasi(kFlagSasi, *d);
}

uint8_t bios_scsi_disk_call() {
    call_unfinished = false;
    if (!(pccore.disk_if & kDiskIfScsi)) return kNotReady;
    SxsiDevice *d = sxsi_get_device(al());
    if (!d || d->device_type == SXSI_DEVICE_NONE || !(d->flags & kSxsiAttached)) return kNotReady;
    return kTables[ah() & 0x0F].scsi(kFlagScsi, *d);
}

void bios_sasi_sysport_call() {
    cpu_reg8(REG_EAX + 4) = bios_sasi_disk_call();
}

bool bios_scsi_call_unfinished() {
    return call_unfinished;
}

void bios_hdd_forget_format() {
    format_progress = {};
    call_unfinished = false;
}

bool bios_scsi_sysport_call() {
    const uint8_t status = bios_scsi_disk_call();
    if (call_unfinished) return false;
    cpu_reg8(REG_EAX + 4) = status;
    return true;
}

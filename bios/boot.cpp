// The bootstrap: finds the first bootable device in the order memory switch 5
// asks for and loads its initial program loader (IPL) at 1FC0:0000 (a
// 512-byte floppy IPL at 1FE0:0000).
#include <algorithm>
#include <initializer_list>

#include "bios/bios.h"
#include "bios/bios_services.h"
#include "bios/fdd_bios.h"
#include "bus/memory.h"
#include "core/pccore.h"
#include "storage/fdc.h"
#include "storage/fdd.h"
#include "storage/sxsi.h"

namespace {

constexpr uint32_t kMemorySwitch5 = 0xA3FF2;
constexpr uint32_t kBootDevice = 0x0584;
constexpr uint32_t kEquipment = 0x055C;
constexpr uint32_t kBootBuffer = 0x1FC00;
constexpr uint16_t kBootSegment = 0x1FC0;
constexpr uint32_t kSector0Length = 1024;
// The disk interface byte's SASI bit: SASI units 80h and 81h without IDE.
constexpr uint8_t kDiskIfSasi = 0x01;

// The floppy kinds a bootstrap tries, with the boot device base of each.
struct FloppyTry {
    uint8_t kind;
    bool is_144;
    uint8_t device;
};
constexpr FloppyTry kTry1M = {3, false, 0x90};
constexpr FloppyTry kTry144 = {3, true, 0x30};
constexpr FloppyTry kTry640 = {0, false, 0x70};

uint16_t boot_floppy(int drive, const FloppyTry &t) {
    fdc.us = uint8_t(drive);
    if (t.kind & 1)
        fdc.mode |= 1;
    else
        fdc.mode &= uint8_t(~1u);
    const uint16_t segment = bios_fdd_load_ipl(t.kind, t.is_144);
    if (!segment) {
        fdc.mode |= 1;
        return 0;
    }
    main_memory[kBootDevice] = uint8_t(t.device + drive);
    bios_set_fdd_equipment(t.kind & 1, true);
    return segment;
}

// Drives 0-3 holding an image, each with the kinds in order.
uint16_t boot_floppies(std::initializer_list<FloppyTry> tries) {
    for (int drive = 0; drive < FDD_DRIVES; ++drive) {
        if (!fdd_is_ready(drive)) continue;
        for (const FloppyTry &t : tries)
            if (const uint16_t segment = boot_floppy(drive, t)) return segment;
    }
    return 0;
}

// Sector 0 of an SxSI drive (at least 1024 bytes of it) into `sector`.
bool read_sector0(uint32_t drive, uint8_t (&sector)[4096]) {
    const SxsiDevice *device = sxsi_get_device(drive);
    if (!device || !(device->flags & kSxsiAttached)) return false;
    const uint32_t length = std::clamp<uint32_t>(device->sector_size, kSector0Length, sizeof sector);
    return sxsi_read(drive, 0, sector, length) < 0x20;
}

uint16_t boot_sxsi(uint32_t drive, uint8_t device) {
    uint8_t sector[4096];
    if (!read_sector0(drive, sector)) return 0;
    memory_write_block(kBootBuffer, sector, kSector0Length);
    main_memory[kBootDevice] = device;
    return kBootSegment;
}

uint32_t ide_drive(int unit) {
    return uint32_t(bios_ide_unit_map[unit] & 3) | 0x80;
}

uint16_t boot_scsi() {
    for (uint8_t n = 0; n < 4; ++n)
        if (const uint16_t segment = boot_sxsi(0xA0u + n, uint8_t(0xA0 + n))) return segment;
    return 0;
}

// After the floppies: IDE CD-ROM drives with a boot record, IDE hard disks,
// the two SASI disks of a machine without IDE, and the SCSI disks.
uint16_t boot_disks() {
    if (pccore.disk_if & kDiskIfIde) {
        for (int unit = 0; unit < 4; ++unit) {
            const uint32_t drive = ide_drive(unit);
            if (sxsi_get_device_type(drive) != SXSI_DEVICE_CDROM) continue;
            uint8_t sector[4096];
            if (!read_sector0(drive, sector) || sector[1022] != 0x55 || sector[1023] != 0xAA) continue;
            memory_write_block(kBootBuffer, sector, kSector0Length);
            main_memory[kBootDevice] = uint8_t(0x80 + unit);
            main_memory[kEquipment + 1] |= uint8_t(1u << unit);
            return kBootSegment;
        }
        for (int unit = 0; unit < 4; ++unit) {
            const uint32_t drive = ide_drive(unit);
            if (sxsi_get_device_type(drive) != SXSI_DEVICE_HDD) continue;
            if (const uint16_t segment = boot_sxsi(drive, uint8_t(0x80 + unit))) return segment;
        }
    } else if (pccore.disk_if & kDiskIfSasi) {
        for (uint8_t unit = 0; unit < 2; ++unit)
            if (const uint16_t segment = boot_sxsi(0x80u + unit, uint8_t(0x80 + unit))) return segment;
    }
    return boot_scsi();
}

uint16_t boot_automatic() {
    if (const uint16_t segment = boot_floppies({kTry1M, kTry144, kTry640})) return segment;
    return boot_disks();
}

uint16_t boot_hard_disk(int unit) {
    const uint32_t drive = (pccore.disk_if & kDiskIfIde) ? ide_drive(unit) : 0x80u + uint32_t(unit);
    return boot_sxsi(drive, uint8_t(0x80 + unit));
}

} // namespace

uint16_t bios_boot() {
    const uint8_t selection = main_memory[kMemorySwitch5];
    if (selection >= 0xD0) return 0;
    uint16_t segment = 0;
    switch (selection >> 4) {
    case 0x0:
    case 0x6: break;
    case 0x2: segment = boot_floppies({kTry640}); break;
    case 0x4: segment = boot_floppies({kTry1M, kTry144}); break;
    case 0xA: segment = boot_hard_disk(0); break;
    case 0xB: segment = boot_hard_disk(1); break;
    case 0xC: segment = boot_scsi(); break;
    default: return 0;
    }
    return segment ? segment : boot_automatic();
}

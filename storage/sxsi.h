#pragma once
// The SxSI device layer: the twelve hard-disk and CD-ROM slots that the IDE
// controller, the SCSI board and the disk BIOS reach by drive number.
//
// Drive number: bit 20h set names SCSI unit (low nibble) 0-7, clear names
// SASI/IDE unit 0-3; bits 10h, 40h and 80h are ignored. Every other number
// names no slot. Slots hold an image through a table of callbacks that the
// image opener (hard disks here, CD-ROMs in the CD layer) installs.
//
// Transfers answer PC-98 disk status bytes: 00h done, 40h sector out of
// range, 60h no slot / no image / file cannot be reopened / image replaced
// on the host (the disk then leaves its slot: host_media_replaced), 70h
// short write, D0h seek or read failure.
#include <cstdint>

#include "util/file.h"
#include "storage/storage.h"

struct StatsaveHandle;

inline constexpr int kSxsiSlots = 12;
inline constexpr uint32_t kSxsiPathSize = 4096;

enum SxsiDeviceType : uint8_t {
    SXSI_DEVICE_NONE = 0,
    SXSI_DEVICE_HDD = 1,
    SXSI_DEVICE_CDROM = 2,
};

// SxsiDevice.flags
inline constexpr uint8_t kSxsiAttached = 0x01; // an image belongs to the slot
inline constexpr uint8_t kSxsiOpen = 0x02;     // its host file is open

// Status bytes of read, write and format.
inline constexpr uint8_t kSxsiOk = 0x00;
inline constexpr uint8_t kSxsiOutOfRange = 0x40;
inline constexpr uint8_t kSxsiNotReady = 0x60;
inline constexpr uint8_t kSxsiWriteFault = 0x70;
inline constexpr uint8_t kSxsiDataError = 0xD0;

struct SxsiDevice {
    uint8_t drive_number; // 00h-03h or 20h-27h, fixed
    uint8_t device_type;  // SxsiDeviceType
    uint8_t flags;        // kSxsiAttached, kSxsiOpen
    int (*reopen)(SxsiDevice *slot);                                               // 0 success
    uint8_t (*read)(SxsiDevice *slot, int64_t sector, uint8_t *buffer, uint32_t bytes);
    uint8_t (*write)(SxsiDevice *slot, int64_t sector, const uint8_t *buffer, uint32_t bytes);
    uint8_t (*format)(SxsiDevice *slot, int64_t sector); // one track
    void (*close)(SxsiDevice *slot);                     // closes the host file, keeps the image
    void (*destroy)(SxsiDevice *slot);                   // frees what the opener allocated
    void *image;                                         // host file (hard disk) or CD image object
    int64_t total_sectors;
    uint16_t cylinders;
    uint16_t sector_size; // bytes
    uint8_t sectors;      // per track
    uint8_t heads;
    uint8_t media_type;   // hard disk: SASI drive-type code; CD-ROM: 10h data, 20h audio
    uint32_t header_size; // file offset of sector 0
    uint8_t media_status; // CD-ROM: 2 after a sector with a bad EDC
    // Hard disk: the image file as the slot last left it (a file that took
    // its name since, or that another program wrote into, is the user's).
    FileIdentity identity;
    char path[kSxsiPathSize]; // attached image, empty when none
};

// ---- Slots ------------------------------------------------------------------

void sxsi_initialize();
SxsiDevice *sxsi_get_device(uint32_t drive);
int sxsi_get_device_type(uint32_t drive);
// 0, or 1 for no such slot. A change of type detaches the slot first.
int sxsi_set_device_type(uint32_t drive, int type);
// The attached image's path, or null when none is attached.
const char *sxsi_get_image_path(uint32_t drive);
// 0 when the image is attached now, 1 otherwise. A CD-ROM slot: an empty path
// ejects; a new image in an occupied drive ejects at once and goes in 6000 ms
// of machine time later (event 28).
int sxsi_open(uint32_t drive, const char *path);
// Detaches the image; the slot keeps its type and its last path text.
void sxsi_close(uint32_t drive);
void sxsi_trash_all();
// Closes every open host file; the images stay attached and the next
// transfer reopens them.
void sxsi_release_handles();
uint8_t sxsi_read(uint32_t drive, int64_t sector, uint8_t *buffer, uint32_t bytes);
uint8_t sxsi_write(uint32_t drive, int64_t sector, const uint8_t *buffer, uint32_t bytes);
uint8_t sxsi_format(uint32_t drive, int64_t sector);
// Every transferring callback calls this first: 0 when the slot's file is
// open (reopening it after a release), 1 when it cannot be.
int sxsi_ensure_open(SxsiDevice *slot);
// True when any SCSI slot is a CD-ROM or holds a hard-disk image.
bool sxsi_scsi_attached();
// True while a changed CD waits to go into that drive (sxsi_open answered 1
// because the new disc arrives later, not because it was refused).
bool sxsi_cd_change_pending(uint32_t drive);
// Event 28: inserts the pending CD image.
struct EventItem;
void sxsi_cd_reinsert_event(EventItem *item);

// Callbacks of a slot without image.
void sxsi_set_no_image(SxsiDevice *slot);
// Charges a transfer to the running CPU slice, one clock per byte.
void sxsi_charge_clocks(uint32_t bytes);

// Wall-clock milliseconds, wrapping at 32 bits; 0 when the clock cannot be read.
uint32_t sxsi_now_ms();
// Replaces the wall clock (tests); null restores the host's.
using SxsiClock = uint32_t (*)();
void sxsi_set_clock(SxsiClock clock);

// ---- State file ("SXSI") -------------------------------------------------------

int sxsi_state_save(StatsaveHandle *handle);
// 0, 80h when a saved image was not reattached (it is not the image mounted
// now in that bay, or the type is not one the slot can have), -1 for a
// short chunk.
int sxsi_state_load(StatsaveHandle *handle);
// What load refuses, found without touching the slots: 0 or -1.
int sxsi_state_check(StatsaveHandle *handle);

// ---- CD-ROM images (storage/cd_image.h) -------------------------------------------

// Attaches a CD-ROM image by its extension: "cue" CUE sheet, "ccd" or "cdm"
// CloneCD, "mds" Alcohol, "nrg" Nero, anything else a plain file of 2048,
// 2352 or 2448-byte sectors. 0, or 1 with the slot untouched.
int sxsi_cd_open(SxsiDevice *slot, const char *path);

// ---- Hard-disk images -------------------------------------------------------------

// Attaches a hard-disk image by its extension: SASI/IDE units "thd", "nhd",
// "hdi", "slh", "vhd" and none; SCSI units "nhd", "hdi", "hdd", "hdn", "hds",
// "vhd" and none. 0, or 1 with the slot untouched and the file closed.
int sxsi_hdd_open(SxsiDevice *slot, const char *path);
// Whether the image would attach to the unit of that drive number: null, or
// why not ("read-only file", "format not recognised", "geometry larger than
// the file", ...). Nothing stays open.
const char *sxsi_hdd_probe(uint32_t drive, const char *path);
// Whether the CD-ROM drive would take the image, as it reads it: a sheet
// (cue, ccd, mds, nrg) that parses and names data that exist, or a file of
// whole 2,048- or 2,352-byte sectors at least 16 sectors long. Null, or why not.
const char *sxsi_cd_probe(const char *path);
// SASI drive-type code 0-6 for the seven classic geometries of 256-byte,
// 33-sector disks, else 15.
uint8_t sxsi_hdd_sasi_type(const SxsiDevice *slot);
// Sector transfers of images that keep sector n at header_size + n x
// sector_size of a plain file (also used by the plain CD reader).
uint8_t sxsi_hdd_read(SxsiDevice *slot, int64_t sector, uint8_t *buffer, uint32_t bytes);
void sxsi_hdd_close(SxsiDevice *slot);

// ---- What the IDE controller provides (storage/ide.cpp) ---------------------------

// Tells the IDE device of that drive whether its CD-ROM has a medium.
void ide_set_cd_media(uint32_t drive, int present);
// The IDE layer's hook after a CD insert attempt.
void ide_cd_drive_changed(uint32_t drive);


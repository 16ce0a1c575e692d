#pragma once
// Services of the storage subsystem that the machine core calls.
#include <cstdint>

#include "storage/fdd.h"

struct MachineConfig;
struct EventItem;

// Device resets (with the configuration) and port binds.
void fdc_reset(const MachineConfig &config);
void fdc_bind();
void ide_reset(const MachineConfig &config); // C-bus list
void ide_bind();
// The CD audio renderer on the stream again (after a sound board change
// emptied the stream's list).
void ide_register_cdda();
void scsi_reset(const MachineConfig &config); // C-bus list
void scsi_bind();

// The 16-bit IDE data register at 640h, reached by word port accesses.
void ide_write_data(uint16_t port, uint16_t value);
uint16_t ide_read_data(uint16_t port);

// Floppy seek sounds: ends a sound whose end time (host ms) has passed.
void fdd_seek_tick(uint32_t now_ms);

// Floppy and mount life cycle (init, term, power-on, end of frame).
void fdd_seek_reset();
void fdc_frame_tick();
void mount_frame_tick();
void mount_remount_all();
// Where the journals of images written over in place go (the session's
// cache folder); null or empty: the system's temporary folder.
void storage_set_journal_folder(const char *folder);

// A floppy insert at session creation: signals the change to the controller.
void mount_insert_floppy(int drive, const char *path, int flags, int read_only);

// SxSI device tables.
void sxsi_initialize();
void sxsi_trash_all();
// 0 for a valid slot, 1 for a slot number out of range.
int sxsi_set_device_type(uint32_t slot, int type);
// True when any SCSI unit holds an image.
bool sxsi_scsi_attached();
void ide_setup_devices();
// Event slot 28: inserts the pending CD image.
void sxsi_cd_reinsert_event(EventItem *item);

// Media changes from the host.
// Ejects the drive's floppy now; with a path (not null) the new image goes in
// 20 frames later. flags is 0.
void mount_change_floppy(int drive, const char *path, int flags, int read_only);
// A floppy image on its way into another drive (inserted, due in a few
// frames) that would share `path` with `drive` where one of them writes:
// why not ("already in drive fdd1"), or null.
const char *mount_floppy_pending_elsewhere(int drive, const char *path, bool would_write);
// Records a hard-disk path (null: none) for IDE/SASI units 0-3 or SCSI units
// 20h-23h, or opens it at once in a CD-ROM slot. Non-zero when that open fails.
int mount_set_sxsi_image(uint32_t unit, const char *path);
// Attaches an image to a slot (a CD-ROM slot: empty ejects, a new path ejects
// and inserts 6000 ms later). 0, or non-zero when the image is refused.
int sxsi_open(uint32_t slot, const char *path);
// Detaches the image of one slot.
void sxsi_close(uint32_t slot);
// 0 none, 1 hard disk, 2 CD-ROM; slots 00h-03h and 20h-27h, others 0.
int sxsi_get_device_type(uint32_t slot);
// Marks floppy drive 0-3 as installed in the controller.
void fdc_equip_drive(int drive);

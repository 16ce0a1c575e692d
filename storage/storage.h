#pragma once
// Services of the storage subsystem that the machine core calls.
#include <cstdint>

struct MachineConfig;
struct EventItem;

// Device resets (with the configuration) and port binds.
void fdc_reset(const MachineConfig &config);
void fdc_bind();
void ide_reset(const MachineConfig &config); // C-bus list
void ide_bind();
void scsi_reset(const MachineConfig &config); // C-bus list
void scsi_bind();

// The 16-bit IDE data register at 640h, reached by word port accesses.
void ide_write_data(uint16_t port, uint16_t value);
uint16_t ide_read_data(uint16_t port);

// Floppy seek sounds: ends a sound whose end time (host ms) has passed.
void fdd_seek_tick(uint32_t now_ms);

// Floppy and mount life cycle (init, term, power-on, end of frame).
void fdd_initialize();
void fdd_eject(int drive);
void fdd_reset_hook();
void fdd_seek_reset();
void fdc_frame_tick();
void mount_frame_tick();
void mount_remount_all();

// Media changes from the host. A floppy insert signals the change to the
// controller; a change ejects now and inserts `path` 20 frames later (null:
// eject only). mount_set_sxsi_image records a hard-disk or CD path for IDE
// units 0-3 or SCSI units 20h-23h (null: none).
void mount_insert_floppy(int drive, const char *path, int flags, int read_only);
void mount_change_floppy(int drive, const char *path, int flags, int read_only);
void mount_set_sxsi_image(uint32_t unit, const char *path);
// Attaches an image path to a storage slot: 0, or non-zero when refused.
int sxsi_open(uint32_t slot, const char *path);
// Detaches the image of one slot.
void sxsi_close(uint32_t slot);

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

// Temporary bodies until the storage module lands; the real module replaces this file.
#include "storage/storage.h"

void fdc_reset(const MachineConfig &) {}
void fdc_bind() {}
void ide_reset(const MachineConfig &) {}
void ide_bind() {}
void scsi_reset(const MachineConfig &) {}
void scsi_bind() {}
void ide_write_data(uint16_t, uint16_t) {}
uint16_t ide_read_data(uint16_t) { return 0xFFFF; }
void fdd_seek_tick(uint32_t) {}
void fdd_seek_reset() {}
void fdc_frame_tick() {}
void mount_frame_tick() {}
void mount_remount_all() {}
void mount_insert_floppy(int, const char *, int, int) {}
void sxsi_initialize() {}
void sxsi_trash_all() {}
int sxsi_set_device_type(uint32_t slot, int) { return (slot <= 3 || (slot >= 0x20 && slot <= 0x27)) ? 0 : 1; }
bool sxsi_scsi_attached() { return false; }
void ide_setup_devices() {}
void sxsi_cd_reinsert_event(EventItem *) {}
void mount_change_floppy(int, const char *, int, int) {}
int mount_set_sxsi_image(uint32_t, const char *) { return 0; }
int sxsi_open(uint32_t, const char *) { return 0; }
void sxsi_close(uint32_t) {}
int sxsi_get_device_type(uint32_t) { return 0; }
void fdc_equip_drive(int) {}

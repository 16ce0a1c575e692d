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
void mount_insert_floppy(int, const char *, int, int) {}
void ide_setup_devices() {}
void mount_change_floppy(int, const char *, int, int) {}
void fdc_equip_drive(int) {}

// Temporary bodies until the hard-disk controllers land; the real module replaces this file.
#include "storage/storage.h"

void ide_reset(const MachineConfig &) {}
void ide_bind() {}
void scsi_reset(const MachineConfig &) {}
void scsi_bind() {}
void ide_write_data(uint16_t, uint16_t) {}
uint16_t ide_read_data(uint16_t) { return 0xFFFF; }
void ide_setup_devices() {}

// Stand-ins for the CD-ROM's packet commands until the ATAPI layer is
// built; its definitions replace these weak bodies. Every packet ends as a
// check condition with the sense of a command the drive does not know.
#include "storage/ide.h"

__attribute__((weak)) void atapi_packet_command(IdeDevice &device, const uint8_t (&)[12]) {
    device.sense_key = 0x0B;
    device.asc = 0;
    device.ascq = 0;
    device.error = kIdeAbrt;
    device.count = 3; // status phase
    device.status = uint8_t((device.status & 0x46) | kIdeDsc | kIdeErr);
    ide_raise_interrupt(device);
}

__attribute__((weak)) void atapi_read_next(IdeDevice &device) {
    device.packet_more = 0;
    device.direction = 0;
    device.count = 3;
    device.status = uint8_t((device.status & 0x26) | kIdeDrdy | kIdeDsc);
    device.error = 0;
    ide_raise_interrupt(device);
}

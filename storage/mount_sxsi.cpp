// The mount manager's hard-disk and CD-ROM half: host requests for the SxSI
// units, and the re-attach of every configured image at machine reset.
#include <cstring>

#include "core/host_platform.h"
#include "core/machine_config.h"
#include "core/pccore.h"
#include "storage/storage.h"
#include "storage/sxsi.h"

namespace {

constexpr uint32_t kStatusDiskPath = 0x101; // a hard-disk or CD path changed
constexpr uint32_t kScsiUnits = 8;
constexpr uint32_t kConfigScsiUnits = sizeof(MachineConfig::scsi_path) / sizeof(MachineConfig::scsi_path[0]);

// The configured hard-disk path of a drive number, or null when the
// configuration has no place for it.
char *configured_hdd_path(uint32_t drive) {
    const uint32_t unit = drive & 0x0F;
    if (drive & 0x20) return unit < kConfigScsiUnits ? machine_config.scsi_path[unit] : nullptr;
    return unit < 4 ? machine_config.ide_path[unit] : nullptr;
}

bool fits(const char *path) { return !path || strnlen(path, kConfigPathSize) < kConfigPathSize; }

// Byte for byte: a name that is not valid UTF-8 must still name the same file.
void set_path(char *field, const char *path) {
    const size_t length = path ? std::strlen(path) : 0;
    if (length) std::memcpy(field, path, length);
    field[length] = '\0';
}

} // namespace

int mount_set_sxsi_image(uint32_t drive, const char *path) {
    drive &= 0xFF;
    const uint32_t unit = drive & 0x0F;
    const bool scsi = drive & 0x20;
    int result = 0;
    if ((scsi && unit >= kScsiUnits) || (!scsi && unit > 3) ||
        (!scsi && sxsi_get_device_type(drive) == SXSI_DEVICE_CDROM)) {
        result = sxsi_open(drive, path);
    } else if (char *field = configured_hdd_path(drive); field && fits(path)) {
        // Takes effect at the next machine reset, as on a machine whose disks
        // are fixed while it runs.
        set_path(field, path);
    } else {
        result = 1;
    }
    host_status_set(kStatusDiskPath);
    return result;
}

void mount_remount_all() {
    const MachineConfig &c = machine_config;
    sxsi_trash_all();
    // A SASI interface has no units 2 and 3.
    const uint32_t ide_units = (pccore.disk_if & kDiskIfIde) ? 4 : 2;
    for (uint32_t unit = 0; unit < ide_units; ++unit) {
        const int type = c.ide_type[unit] <= SXSI_DEVICE_CDROM ? int{c.ide_type[unit]} : int{SXSI_DEVICE_NONE};
        sxsi_set_device_type(unit, type);
        SxsiDevice *slot = sxsi_get_device(unit);
        if (type == SXSI_DEVICE_CDROM) {
            // At power-on the disc is simply there: no delayed re-insert.
            if (c.cd_path[unit][0] && sxsi_cd_open(slot, c.cd_path[unit]) == 0) {
                set_path(slot->path, c.cd_path[unit]);
                slot->flags = kSxsiAttached | kSxsiOpen;
            }
        } else if (type == SXSI_DEVICE_HDD && sxsi_open(unit, c.ide_path[unit]) != 0) {
            sxsi_set_device_type(unit, SXSI_DEVICE_NONE);
        }
    }
    for (uint32_t unit = 0; unit < kScsiUnits; ++unit) {
        const uint32_t drive = 0x20 + unit;
        sxsi_set_device_type(drive, SXSI_DEVICE_HDD);
        const char *path = unit < kConfigScsiUnits ? c.scsi_path[unit] : nullptr;
        if (sxsi_open(drive, path) != 0) sxsi_set_device_type(drive, SXSI_DEVICE_NONE);
    }
}

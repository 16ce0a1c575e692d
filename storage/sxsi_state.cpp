// The "SXSI" state chunk: the slot types, then the image path of every slot
// that has a type. A state file is outside input: a path it names is
// attached only when it is the image the user has mounted now in that bay,
// so a file can never make the machine open (and write) another file.
#include <cstring>

#include "core/machine_config.h"
#include "core/statsave.h"
#include "storage/sxsi.h"

namespace {

constexpr uint8_t kSlotOrder[kSxsiSlots] = {0x00, 0x01, 0x02, 0x03, 0x20, 0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x27};

// The image the user has mounted in the bay behind a slot of that type, or
// null when no bay holds one (SCSI units 4-7).
const char *mounted_image(uint32_t drive, int type) {
    const MachineConfig &c = machine_config;
    const uint32_t unit = drive & 0x0F;
    if (drive & 0x20) {
        if (type != SXSI_DEVICE_HDD || unit >= sizeof(c.scsi_path) / sizeof(c.scsi_path[0])) return nullptr;
        return c.scsi_path[unit];
    }
    return type == SXSI_DEVICE_CDROM ? c.cd_path[unit] : c.ide_path[unit];
}

// SCSI units are hard disks only; IDE units may also be CD-ROM drives.
bool type_allowed(uint32_t drive, uint8_t type) {
    return type <= ((drive & 0x20) ? SXSI_DEVICE_HDD : SXSI_DEVICE_CDROM);
}

} // namespace

int sxsi_state_save(StatsaveHandle *h) {
    sxsi_release_handles();
    uint8_t types[kSxsiSlots];
    for (int i = 0; i < kSxsiSlots; ++i) types[i] = uint8_t(sxsi_get_device_type(kSlotOrder[i]));
    int result = statsave_write(h, types, sizeof(types));
    for (int i = 0; i < kSxsiSlots; ++i)
        if (types[i] != SXSI_DEVICE_NONE) result |= statsave_write_disk_path(h, sxsi_get_image_path(kSlotOrder[i]), 0, 0);
    return result;
}

int sxsi_state_check(StatsaveHandle *h) {
    uint8_t types[kSxsiSlots];
    if (statsave_read(h, types, sizeof(types))) return -1;
    for (uint8_t type : types) {
        StatsaveDiskPath record;
        if (type != SXSI_DEVICE_NONE && statsave_read_disk_path(h, &record)) return -1;
    }
    return 0;
}

int sxsi_state_load(StatsaveHandle *h) {
    uint8_t types[kSxsiSlots];
    if (statsave_read(h, types, sizeof(types))) return -1;
    int result = 0;
    sxsi_trash_all();
    for (int i = 0; i < kSxsiSlots; ++i) {
        const uint32_t drive = kSlotOrder[i];
        // A type the slot cannot have leaves it empty; its record still
        // follows in the file.
        const bool allowed = type_allowed(drive, types[i]);
        const uint8_t type = allowed ? types[i] : uint8_t(SXSI_DEVICE_NONE);
        sxsi_set_device_type(drive, type);
        if (types[i] == SXSI_DEVICE_NONE) continue;
        StatsaveDiskPath record;
        if (statsave_read_disk_path(h, &record)) {
            result = -1;
            continue;
        }
        if (!allowed) result |= kStatsaveWarning;
        if (!allowed || !record.path[0]) continue;
        const char *mounted = mounted_image(drive, type);
        if (mounted && std::strcmp(mounted, record.path) == 0) {
            if (sxsi_open(drive, record.path) != 0) result |= kStatsaveWarning;
        } else {
            result |= kStatsaveWarning;
        }
    }
    return result;
}

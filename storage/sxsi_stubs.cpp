// Stand-in for the CD-ROM image layer until it is built. The CD opener takes
// any file of whole 2048-byte sectors as one data track, read-only.
#include "machine/file.h"
#include "storage/sxsi.h"

namespace {

constexpr uint32_t kCdSector = 2048;

int cd_reopen(SxsiDevice *slot) {
    FileHandle *file = file_open_read(slot->path);
    if (!file) return 1;
    slot->image = file;
    return 0;
}

} // namespace

int sxsi_cd_open(SxsiDevice *slot, const char *path) {
    if (!slot || !path || !*path) return 1;
    FileHandle *file = file_open_read(path);
    if (!file) return 1;
    const uint64_t size = file_get_size(file);
    if (size == 0 || size % kCdSector != 0) {
        file_close(file);
        return 1;
    }
    const int64_t total = int64_t(size / kCdSector);
    slot->reopen = cd_reopen;
    slot->read = sxsi_hdd_read;
    slot->close = sxsi_hdd_close;
    slot->image = file;
    slot->total_sectors = total;
    slot->sector_size = kCdSector;
    slot->sectors = 8;
    slot->heads = 17;
    slot->cylinders = uint16_t((total + 135) / 136);
    slot->header_size = 0;
    slot->media_type = 0x10;
    return 0;
}

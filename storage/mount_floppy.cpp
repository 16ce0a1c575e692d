// The floppy half of the mount manager: a changed disk leaves at once and
// the new one arrives 20 frames later, each step announced to the
// controller as a ready change.
#include <cstdio>
#include <cstring>

#include "core/host_platform.h"
#include "util/file.h"
#include "core/machine_config.h"
#include "storage/fdc.h"
#include "storage/fdd.h"
#include "storage/storage.h"

namespace {

constexpr uint8_t kInsertDelayFrames = 20;

struct MountDelayTable {
    uint8_t countdown[FDD_DRIVES];           // frames until the insert; 0 = none pending
    char path[FDD_DRIVES][FILE_PATH_CAPACITY]; // pending path
    uint32_t type_code[FDD_DRIVES];
    int read_only[FDD_DRIVES];
};
MountDelayTable delays;

bool installed(int drive) {
    return drive >= 0 && drive < FDD_DRIVES && (fdc.equip & (1u << drive));
}

int read_only_of(const char *path, int requested) {
    return requested || (file_get_attribute(path) & FILE_ATTRIBUTE_READ_ONLY) ? 1 : 0;
}

void copy_path(char *dst, size_t size, const char *src) {
    std::strncpy(dst, src ? src : "", size - 1);
    dst[size - 1] = 0;
}

// The controller hears of the change: the drive's status word, the current
// drive, and the interrupt.
void post_change(int drive, uint8_t st0) {
    fdc.status[drive] = st0;
    fdc.us = uint8_t(drive);
    fdc_queue_interrupt();
}

void insert_now(int drive, const char *path, uint32_t type_code, int read_only) {
    fdd_set_image(drive, path, type_code, read_only_of(path, read_only));
    if (!fdd_is_ready(drive)) {
        // The file changed since the host chose it: the drive stays empty
        // and the host hears why its bay is.
        host_floppy_insert_failed(drive);
        return;
    }
    if (!((fdc.mode & 0x04) && !(fdc.control & 0x08))) post_change(drive, uint8_t(0xC0 | drive));
    host_status_set(0x80);
}

} // namespace

void mount_insert_floppy(int drive, const char *path, int flags, int read_only) {
    if (!installed(drive) || !path || !*path) return;
    insert_now(drive, path, uint32_t(flags), read_only);
}

void mount_change_floppy(int drive, const char *path, int flags, int read_only) {
    if (!installed(drive)) return;
    fdd_eject(drive);
    delays.countdown[drive] = 0;
    delays.path[drive][0] = 0;
    machine_config.fdd_path[drive][0] = 0;
    post_change(drive, uint8_t(0xC8 | drive));
    if (path && *path) {
        delays.countdown[drive] = kInsertDelayFrames;
        delays.type_code[drive] = uint32_t(flags);
        delays.read_only[drive] = read_only_of(path, read_only);
        copy_path(delays.path[drive], sizeof(delays.path[drive]), path);
        copy_path(machine_config.fdd_path[drive], sizeof(machine_config.fdd_path[drive]), path);
    }
    host_status_set(0x80);
}

const char *mount_floppy_pending_elsewhere(int drive, const char *path, bool would_write) {
    static char why[64];
    for (int other = 0; other < FDD_DRIVES; ++other) {
        if (other == drive || !delays.countdown[other] || !delays.path[other][0]) continue;
        if (!would_write && delays.read_only[other]) continue;
        FileHandle *file = file_open_read(delays.path[other]);
        const bool same = file && file_is_named(file, path);
        if (file) file_close(file);
        if (!same) continue;
        std::snprintf(why, sizeof why, "already in drive fdd%d", other);
        return why;
    }
    return nullptr;
}

void mount_frame_tick() {
    for (int d = 0; d < FDD_DRIVES; ++d) {
        if (!delays.countdown[d] || --delays.countdown[d]) continue;
        if (installed(d) && delays.path[d][0]) insert_now(d, delays.path[d], delays.type_code[d], delays.read_only[d]);
        delays.path[d][0] = 0;
    }
}

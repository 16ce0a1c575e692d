// The SxSI slots: attach and detach, transfers by drive number, the delayed
// re-insert of a changed CD-ROM, and the release of host files around a
// state save.
#include "storage/sxsi.h"

#include <sys/time.h>

#include <algorithm>
#include <climits>
#include <cstring>

#include "cpu/cpu_state.h"
#include "core/host_platform.h"
#include "bus/event.h"
#include "core/machine_config.h"
#include "util/text.h"
#include "storage/storage.h"

namespace {

SxsiDevice slots[kSxsiSlots];

// A CD change in an occupied drive: the new image waits here until event 28
// (or an open request after five seconds of wall clock) puts it in.
struct CdPendingInsert {
    uint8_t pending;
    uint32_t insert_ms;
    uint8_t drive;
    char path[kSxsiPathSize];
};
CdPendingInsert cd_pending;

constexpr int32_t kCdAbsentMs = 6000;       // machine time a changed CD stays out
constexpr uint32_t kCdWallEscapeMs = 5000;  // wall clock after which a request forces it in

uint32_t host_wall_ms() {
    timeval tv{};
    if (gettimeofday(&tv, nullptr) != 0) return 0;
    return static_cast<uint32_t>(static_cast<uint64_t>(tv.tv_sec) * 1000 + static_cast<uint64_t>(tv.tv_usec) / 1000);
}
SxsiClock wall_clock = host_wall_ms;

int no_reopen(SxsiDevice *) { return 1; }
uint8_t no_read(SxsiDevice *, int64_t, uint8_t *, uint32_t) { return kSxsiNotReady; }
uint8_t no_write(SxsiDevice *, int64_t, const uint8_t *, uint32_t) { return kSxsiNotReady; }
uint8_t no_format(SxsiDevice *, int64_t) { return kSxsiNotReady; }
void no_close(SxsiDevice *) {}

// Slot index of a drive number, or -1.
int slot_index(uint32_t drive) {
    drive &= 0xFF;
    const uint32_t unit = drive & 0x0F;
    if (drive & 0x20) return unit < 8 ? 4 + int(unit) : -1;
    return unit < 4 ? int(unit) : -1;
}

bool is_host_device(const char *path) {
    static constexpr char kPrefix[] = "\\\\.\\";
    for (size_t i = 0; i < sizeof(kPrefix) - 1; ++i)
        if (!path || path[i] != kPrefix[i]) return false;
    return true;
}

bool empty(const char *path) { return !path || !*path; }

// Byte for byte: a name that is not valid UTF-8 must still name the same file.
// Callers have refused paths that do not fit.
void set_path(char (&field)[kSxsiPathSize], const char *path) {
    const size_t length = path ? strnlen(path, kSxsiPathSize - 1) : 0;
    std::memcpy(field, path, length);
    field[length] = '\0';
}

bool fits(const char *path) { return strnlen(path, kSxsiPathSize) < kSxsiPathSize; }

char *config_cd_path(uint32_t drive) { return machine_config.cd_path[drive & 3]; }

void detach(SxsiDevice &slot) {
    if (slot.flags & kSxsiOpen) {
        ide_set_cd_media(slot.drive_number, 0);
        slot.close(&slot);
    }
    if (slot.flags & kSxsiAttached) slot.destroy(&slot);
    slot.flags = 0;
    slot.identity = FileIdentity{};
    sxsi_set_no_image(&slot);
}

void attached(SxsiDevice &slot, const char *path) {
    set_path(slot.path, path);
    slot.flags = kSxsiAttached | kSxsiOpen;
    ide_set_cd_media(slot.drive_number, 1);
}

// A CD image goes in at once (the drive is empty, or holds a host device).
int cd_insert(SxsiDevice &slot, const char *path) {
    if (fits(path) && sxsi_cd_open(&slot, path) == 0) {
        set_path(machine_config.cd_path[slot.drive_number & 3], path);
        host_cdrom_notify(slot.drive_number);
        ide_cd_drive_changed(slot.drive_number);
        attached(slot, path);
        return 0;
    }
    if (is_host_device(path) && fits(path)) {
        set_path(machine_config.cd_path[slot.drive_number & 3], path);
        ide_set_cd_media(slot.drive_number, 0);
    } else {
        config_cd_path(slot.drive_number)[0] = '\0';
    }
    host_cdrom_notify(slot.drive_number);
    ide_cd_drive_changed(slot.drive_number);
    return 1;
}

int cd_open(SxsiDevice &slot, const char *path) {
    const uint32_t drive = slot.drive_number;
    if (cd_pending.pending) {
        if (wall_clock() - cd_pending.insert_ms > kCdWallEscapeMs) {
            cd_pending.pending = 0;
            sxsi_open(cd_pending.drive, cd_pending.path);
            ide_cd_drive_changed(cd_pending.drive);
        }
        return 1;
    }
    if (empty(path)) {
        detach(slot);
        slot.path[0] = '\0';
        config_cd_path(drive)[0] = '\0';
        host_cdrom_notify(drive);
        return 0;
    }
    if (!(slot.flags & kSxsiAttached)) return cd_insert(slot, path);
    if (is_host_device(slot.path) && text_compare_nocase(slot.path, config_cd_path(drive)) != 0)
        return cd_insert(slot, path);
    if (!fits(path)) return 1;
    // Media change: the old disc leaves now, the new one arrives later so the
    // guest sees the drive empty in between.
    detach(slot);
    slot.path[0] = '\0';
    config_cd_path(drive)[0] = '\0';
    cd_pending.drive = uint8_t(drive);
    set_path(cd_pending.path, path);
    cd_pending.pending = 1;
    event_set_ms(EVENT_CD_CHANGE, kCdAbsentMs, sxsi_cd_reinsert_event, EVENT_FROM_NOW);
    cd_pending.insert_ms = wall_clock();
    host_cdrom_notify(drive);
    return 1;
}

} // namespace

void sxsi_set_no_image(SxsiDevice *slot) {
    slot->reopen = no_reopen;
    slot->read = no_read;
    slot->write = no_write;
    slot->format = no_format;
    slot->close = no_close;
    slot->destroy = no_close;
}

void sxsi_charge_clocks(uint32_t bytes) {
    // Charges pile up within one call (a step of a whole-unit format charges
    // megabytes): the counter stops at a floor instead of wrapping.
    constexpr int64_t kFloor = INT32_MIN / 2;
    const int64_t left = int64_t{cpu_state.remain_clock} - bytes;
    const int64_t floor = std::min<int64_t>(kFloor, cpu_state.remain_clock);
    cpu_state.remain_clock = static_cast<int32_t>(std::max(left, floor));
}

void sxsi_initialize() {
    for (int i = 0; i < kSxsiSlots; ++i) {
        SxsiDevice &slot = slots[i];
        slot = SxsiDevice{};
        slot.drive_number = uint8_t(i < 4 ? i : 0x20 + (i - 4));
        sxsi_set_no_image(&slot);
    }
    cd_pending = CdPendingInsert{};
}

SxsiDevice *sxsi_get_device(uint32_t drive) {
    const int index = slot_index(drive);
    return index < 0 ? nullptr : &slots[index];
}

int sxsi_get_device_type(uint32_t drive) {
    const SxsiDevice *slot = sxsi_get_device(drive);
    return slot ? int{slot->device_type} : int{SXSI_DEVICE_NONE};
}

int sxsi_set_device_type(uint32_t drive, int type) {
    SxsiDevice *slot = sxsi_get_device(drive);
    if (!slot) return 1;
    if (slot->device_type != type) {
        detach(*slot);
        slot->device_type = uint8_t(type);
    }
    return 0;
}

const char *sxsi_get_image_path(uint32_t drive) {
    const SxsiDevice *slot = sxsi_get_device(drive);
    return slot && (slot->flags & kSxsiAttached) ? slot->path : nullptr;
}

int sxsi_open(uint32_t drive, const char *path) {
    SxsiDevice *slot = sxsi_get_device(drive);
    if (!slot) return 1;
    switch (slot->device_type) {
    case SXSI_DEVICE_HDD:
        // Callers detach first (an attached disk keeps its file); a path that
        // does not fit would name another file.
        if ((slot->flags & kSxsiAttached) || empty(path) || !fits(path) || sxsi_hdd_open(slot, path) != 0) return 1;
        attached(*slot, path);
        return 0;
    case SXSI_DEVICE_CDROM:
        return cd_open(*slot, path);
    default:
        return 1;
    }
}

void sxsi_close(uint32_t drive) {
    if (SxsiDevice *slot = sxsi_get_device(drive)) detach(*slot);
}

void sxsi_trash_all() {
    for (SxsiDevice &slot : slots) detach(slot);
    // Power-off and state loads also empty the event queue: a waiting CD
    // would otherwise block its drive until the wall-clock escape.
    cd_pending.pending = 0;
}

void sxsi_release_handles() {
    for (SxsiDevice &slot : slots) {
        if (!(slot.flags & kSxsiOpen)) continue;
        slot.flags &= uint8_t(~kSxsiOpen);
        slot.close(&slot);
    }
}

uint8_t sxsi_read(uint32_t drive, int64_t sector, uint8_t *buffer, uint32_t bytes) {
    SxsiDevice *slot = sxsi_get_device(drive);
    return slot ? slot->read(slot, sector, buffer, bytes) : kSxsiNotReady;
}

uint8_t sxsi_write(uint32_t drive, int64_t sector, const uint8_t *buffer, uint32_t bytes) {
    SxsiDevice *slot = sxsi_get_device(drive);
    return slot ? slot->write(slot, sector, buffer, bytes) : kSxsiNotReady;
}

uint8_t sxsi_format(uint32_t drive, int64_t sector) {
    SxsiDevice *slot = sxsi_get_device(drive);
    return slot ? slot->format(slot, sector) : kSxsiNotReady;
}

int sxsi_ensure_open(SxsiDevice *slot) {
    if (!slot || !(slot->flags & kSxsiAttached)) return 1;
    if (!(slot->flags & kSxsiOpen)) {
        if (slot->reopen(slot) != 0) return 1;
        slot->flags |= kSxsiOpen;
    }
    host_led_sxsi(slot->drive_number);
    return 0;
}

bool sxsi_scsi_attached() {
    for (int i = 4; i < kSxsiSlots; ++i) {
        const SxsiDevice &slot = slots[i];
        if (slot.device_type == SXSI_DEVICE_CDROM) return true;
        if (slot.device_type == SXSI_DEVICE_HDD && (slot.flags & kSxsiAttached)) return true;
    }
    return false;
}

bool sxsi_cd_change_pending(uint32_t drive) {
    const SxsiDevice *slot = sxsi_get_device(drive);
    return slot && cd_pending.pending && cd_pending.drive == slot->drive_number;
}

void sxsi_cd_reinsert_event(EventItem *item) {
    if (!(item->flags & kEventFired) || !cd_pending.pending) return;
    cd_pending.pending = 0;
    sxsi_open(cd_pending.drive, cd_pending.path);
    ide_cd_drive_changed(cd_pending.drive);
}

uint32_t sxsi_now_ms() { return wall_clock(); }

void sxsi_set_clock(SxsiClock clock) { wall_clock = clock ? clock : host_wall_ms; }

// The floppy image layer: drive records, format choice, the checks the
// formats share, READ ID rotation and the "FDD" state chunk.
#include "storage/fdd.h"

#include <cstring>

#include "engine/host_platform.h"
#include "machine/machine_config.h"
#include "machine/statsave.h"
#include "util/text.h"
#include "storage/fdc.h"
#include "storage/fdd_formats.h"
#include "storage/storage.h"

FddDrive fdd_drives[FDD_DRIVES];
FddImageStatus fdd_image_status;

namespace {

int answer_ok(FddDrive &) {
    return 0;
}
int answer_fail(FddDrive &) {
    return 1;
}

constexpr FddOps kNoImageOps = {
    answer_ok,   answer_fail, answer_fail, answer_fail,         answer_fail,          answer_fail,
    answer_fail, answer_fail, answer_fail, fdd_no_format_track, fdd_never_formatting, 0,
};

// Empty drives from the start: a power-off may eject before any initialisation.
FddOps drive_ops[FDD_DRIVES] = {kNoImageOps, kNoImageOps, kNoImageOps, kNoImageOps};

// Host attribute bit that marks a file the layer must not use.
constexpr uint32_t kAttributeRefused = 0x08;

// The opener tried first, and whether the headerless formats follow when it
// refuses the file. No opener: the insert fails.
struct FormatChoice {
    bool (*opener)(FddDrive &, FddOps &, const FddOpenRequest &);
    bool headerless_fallback;
};

constexpr FormatChoice kHeaderless = {fdd_open_headerless, false};
constexpr FormatChoice kFdi = {fdd_open_fdi, true};
constexpr FormatChoice kDcp = {fdd_open_dcp, false};
constexpr FormatChoice kD88 = {fdd_open_d88, false};
constexpr FormatChoice kVfdd = {fdd_open_vfdd, false};
constexpr FormatChoice kNfd = {fdd_open_nfd, false};

FormatChoice choose_format(uint32_t type_code, const char *extension) {
    if (type_code) {
        switch (type_code) {
        case FDD_TYPE_D88: return kD88;
        case FDD_TYPE_VFDD: return kVfdd;
        case FDD_TYPE_NFD: return kNfd;
        case FDD_TYPE_DCP: return kDcp;
        case FDD_TYPE_FDI: return kFdi;
        default: return kHeaderless; // "BETA" and every other code
        }
    }
    auto is = [extension](const char *name) { return text_compare_nocase(extension, name) == 0; };
    if (is("d88") || is("88d") || is("d98") || is("98d")) return kD88;
    if (is("nfd")) return kNfd;
    if (is("fdd")) return kVfdd;
    if (is("fdi")) return kFdi;
    if (is("dcp") || is("dcu")) return kDcp;
    return kHeaderless;
}

bool try_open(FddDrive &drive, FddOps &ops, const FormatChoice &choice, const FddOpenRequest &request) {
    if (choice.opener(drive, ops, request)) return true;
    if (!choice.headerless_fallback) return false;
    drive = FddDrive{};
    ops = fdd_no_image_ops;
    return fdd_open_headerless(drive, ops, request);
}

// Opens the image into a fresh record; the drive's own record is untouched
// until the open has succeeded.
bool open_image(FddDrive &drive, FddOps &ops, const char *path, uint32_t type_code, int read_only) {
    const uint32_t attribute = file_get_attribute(path);
    if (attribute & (FILE_ATTRIBUTE_DIRECTORY | kAttributeRefused)) return false;
    bool protect = read_only || (attribute & FILE_ATTRIBUTE_READ_ONLY);
    FileHandle *file = protect ? file_open_read(path) : file_open(path);
    if (!file && !protect) {
        // Readable but not writable for us: the disk goes in write-protected.
        file = file_open_read(path);
        protect = true;
    }
    if (!file) return false;
    const FddOpenRequest request{file, file_get_size(file), file_get_extension(path)};
    const bool opened = try_open(drive, ops, choose_format(type_code, request.extension), request);
    file_close(file);
    if (!opened) return false;
    text_copy(drive.path, path, sizeof drive.path);
    drive.type_code = type_code;
    drive.read_only_request = read_only ? 1 : 0;
    drive.protect = protect || drive.image_protect ? 1 : 0;
    return true;
}

bool valid_drive(int drive) {
    return drive >= 0 && drive < FDD_DRIVES;
}

// The controller's current drive; a loaded controller record may hold anything.
int current() {
    return fdc.us & 3;
}

} // namespace

int fdd_never_formatting(FddDrive &) {
    return 0;
}
int fdd_eject_nothing(FddDrive &) {
    return 0;
}
int fdd_no_format_track(FddDrive &, const uint8_t *) {
    return 1;
}
int fdd_no_write_id(FddDrive &) {
    return 1;
}

const FddOps fdd_no_image_ops = kNoImageOps;

void fdd_initialize() {
    for (int d = 0; d < FDD_DRIVES; ++d) {
        fdd_drives[d] = FddDrive{};
        drive_ops[d] = fdd_no_image_ops;
    }
    fdd_image_status = {};
    fdc_equipment_initialize();
}

void fdd_reset_hook() {}

void fdd_set_image(int drive, const char *path, uint32_t type_code, int read_only) {
    if (!valid_drive(drive)) return;
    drive_ops[drive].eject(fdd_drives[drive]);
    if (!path || !*path || std::strlen(path) >= FILE_PATH_CAPACITY) return;
    // Large record: built off the stack, then installed whole.
    static FddDrive fresh;
    fresh = FddDrive{};
    FddOps ops = fdd_no_image_ops;
    if (!open_image(fresh, ops, path, type_code, read_only)) return;
    fdd_drives[drive] = fresh;
    drive_ops[drive] = ops;
    text_copy(machine_config.fdd_path[drive], path, sizeof machine_config.fdd_path[drive]);
}

int fdd_eject(int drive) {
    if (!valid_drive(drive)) return 1;
    const int result = drive_ops[drive].eject(fdd_drives[drive]);
    fdd_drives[drive] = FddDrive{};
    drive_ops[drive] = fdd_no_image_ops;
    return result;
}

bool fdd_is_ready(int drive) {
    return valid_drive(drive) && fdd_drives[drive].path[0] != '\0';
}

bool fdd_is_write_protected(int drive) {
    return valid_drive(drive) && fdd_drives[drive].protect;
}

void fdd_set_write_protect(int drive, int read_only) {
    if (!fdd_is_ready(drive)) return;
    FddDrive &d = fdd_drives[drive];
    d.read_only_request = read_only ? 1 : 0;
    d.protect =
        read_only || d.image_protect || (file_get_attribute(d.path) & FILE_ATTRIBUTE_READ_ONLY) ? 1 : 0;
}

FddImageInfo fdd_get_image_info(int drive) {
    if (!valid_drive(drive)) return {"", 0, 0};
    const FddDrive &d = fdd_drives[drive];
    return {d.path, d.type_code, d.read_only_request};
}

// ---- Requests for the current drive ------------------------------------------

int fdd_seek() {
    const int d = current();
    const int result = drive_ops[d].seek(fdd_drives[d]);
    fdc.pcn[d] = fdc.ncn;
    return result;
}

int fdd_seek_sector() {
    const int d = current();
    return drive_ops[d].seek_sector(fdd_drives[d]);
}

int fdd_read_data() {
    const int d = current();
    host_led_fdd(uint32_t(d));
    const int result = drive_ops[d].read(fdd_drives[d]);
    ++fdd_image_status.read_count;
    return result;
}

int fdd_write_data() {
    const int d = current();
    host_led_fdd(uint32_t(d));
    return drive_ops[d].write(fdd_drives[d]);
}

int fdd_read_id() {
    const int d = current();
    host_led_fdd(uint32_t(d));
    return drive_ops[d].read_id(fdd_drives[d]);
}

int fdd_format_start() {
    const int d = current();
    return drive_ops[d].format_start(fdd_drives[d]);
}

int fdd_format_track(const uint8_t id[4]) {
    const int d = current();
    host_led_fdd(uint32_t(d));
    return drive_ops[d].format_track(fdd_drives[d], id);
}

int fdd_is_formatting() {
    const int d = current();
    return drive_ops[d].is_formatting(fdd_drives[d]);
}

int fdd_has_result() {
    return drive_ops[current()].has_result;
}

// ---- Shared checks ------------------------------------------------------------------

unsigned fdd_track_index() {
    return unsigned(fdc.pcn[current()]) * 2 + (fdc.hd & 1);
}

int fdd_check_media(FddDrive &drive) {
    return fdc.density != drive.density ? 1 : 0;
}

int fdd_check_seek(FddDrive &drive) {
    if (fdc.density != drive.density || fdc.drive144[current()] != drive.mode144) return 1;
    return fdc.ncn >= drive.tracks / 2 ? 1 : 0;
}

int fdd_check_sector(FddDrive &drive) {
    if (fdc.density != drive.density || fdc.drive144[current()] != drive.mode144 ||
        fdc.pcn[current()] >= drive.tracks / 2) {
        fdd_image_status.last_status = FDD_STATUS_NO_TRACK;
        return 1;
    }
    if (fdc.r == 0 || fdc.r > drive.sectors || (fdc.mf != 0x40 && fdc.mf != 0xFF)) {
        fdd_image_status.last_status = FDD_STATUS_NOT_FOUND;
        return 1;
    }
    return 0;
}

int fdd_next_sector_id(FddDrive &drive) {
    fdd_image_status.last_status = FDD_STATUS_OK;
    const int d = current();
    if (fdc.id_counter >= drive.sectors) {
        fdc.id_counter = 0;
        if (fdc.mt) {
            fdc.hd = (fdc.hd & 1) ^ 1;
            if (fdc.hd == 0) ++fdc.pcn[d];
        } else {
            ++fdc.pcn[d];
        }
    }
    if (fdc.mf == 0 || fdc.drive144[d] != drive.mode144 || fdc.density != drive.density) {
        fdd_image_status.last_status = FDD_STATUS_NO_TRACK;
        return 1;
    }
    fdc.c = fdc.pcn[d];
    fdc.h = fdc.hd & 1;
    fdc.r = uint8_t(fdc.id_counter + 1);
    ++fdc.id_counter;
    fdc.n = drive.sector_n;
    return 0;
}

// ---- Image file access ----------------------------------------------------------------

bool fdd_file_read(const FddDrive &drive, uint64_t offset, void *buffer, size_t length) {
    FileHandle *file = file_open_read(drive.path);
    if (!file) return false;
    const bool ok = offset + length <= file_get_size(file) &&
                    file_seek(file, int64_t(offset), FILE_SEEK_SET) == int64_t(offset) &&
                    file_read(file, buffer, length) == length;
    file_close(file);
    return ok;
}

bool fdd_file_write(const FddDrive &drive, uint64_t offset, const void *data, size_t length) {
    FileHandle *file = file_open(drive.path);
    if (!file) return false;
    const bool ok = offset + length <= file_get_size(file) &&
                    file_seek(file, int64_t(offset), FILE_SEEK_SET) == int64_t(offset) &&
                    file_write(file, data, length) == length;
    return file_close(file) == 0 && ok;
}

bool fdd_file_append(const FddDrive &drive, uint64_t offset, const void *data, size_t length) {
    FileHandle *file = file_open(drive.path);
    if (!file) return false;
    const bool ok = offset <= file_get_size(file) &&
                    file_seek(file, int64_t(offset), FILE_SEEK_SET) == int64_t(offset) &&
                    file_write(file, data, length) == length;
    return file_close(file) == 0 && ok;
}

bool fdd_read_at(FileHandle *file, uint64_t offset, void *buffer, size_t length) {
    return offset + length <= file_get_size(file) &&
           file_seek(file, int64_t(offset), FILE_SEEK_SET) == int64_t(offset) &&
           file_read(file, buffer, length) == length;
}

int fdd_fail(uint8_t status) {
    fdd_image_status.last_status = status;
    return 1;
}

int fdd_succeed() {
    fdd_image_status.last_status = FDD_STATUS_OK;
    return 0;
}

// ---- State chunk ------------------------------------------------------------------------

int fdd_state_save(StatsaveHandle *handle) {
    int result = 0;
    for (int d = 0; d < FDD_DRIVES; ++d) {
        const FddImageInfo info = fdd_get_image_info(d);
        result |=
            statsave_write_disk_path(handle, info.path, int32_t(info.type_code), int32_t(info.read_only));
    }
    return result;
}

int fdd_state_load(StatsaveHandle *handle) {
    int result = 0;
    for (int d = 0; d < FDD_DRIVES; ++d) {
        StatsaveDiskPath record;
        if (statsave_read_disk_path(handle, &record) != 0) {
            result = -1;
            continue;
        }
        // Only the image the host has in this bay now; a state file cannot
        // make the machine open a file the user did not mount.
        if (!record.path[0] || std::strcmp(record.path, machine_config.fdd_path[d]) != 0) continue;
        const FddDrive &now = fdd_drives[d];
        const bool user_read_only = std::strcmp(now.path, record.path) == 0 && now.read_only_request;
        fdd_set_image(d, record.path, uint32_t(record.type), record.read_only || user_read_only);
    }
    return result;
}

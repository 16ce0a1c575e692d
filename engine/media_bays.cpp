// The media bay table, library start-up, and the mount callbacks.
#include "engine/media_bays.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "engine/core_descriptor.h"
#include "engine/json.h"
#include "engine/session.h"
#include "core/machine_config.h"
#include "util/text.h"
#include "storage/storage.h"
#include "storage/sxsi.h"

MediaBayDef media_bay_table[MEDIA_BAY_TABLE_ROWS];

MediaStorageOps media_storage_ops = {
    .fdc_equip_drive = fdc_equip_drive,
    .mount_change_floppy = mount_change_floppy,
    .fdd_set_write_protect = fdd_set_write_protect,
    .mount_set_sxsi_image = mount_set_sxsi_image,
    .sxsi_open = sxsi_open,
    .sxsi_close = sxsi_close,
    .sxsi_get_device_type = sxsi_get_device_type,
    .fdd_probe_image = fdd_probe_image,
    .fdd_insert_refusal = fdd_insert_refusal,
    .sxsi_hdd_probe = sxsi_hdd_probe,
    .sxsi_cd_probe = sxsi_cd_probe,
};

namespace {

struct BayRow {
    const char *id;
    const char *label;
    uint32_t kind;
    const char *extensions;
};

constexpr BayRow bay_rows[MEDIA_BAY_TABLE_ROWS] = {
    {"fdd0", "Floppy Drive 1 (FDD1)", MEDIA_FLOPPY, media_ext_floppy},
    {"fdd1", "Floppy Drive 2 (FDD2)", MEDIA_FLOPPY, media_ext_floppy},
    {"fdd2", "Floppy Drive 3 (FDD3)", MEDIA_FLOPPY, media_ext_floppy},
    {"fdd3", "Floppy Drive 4 (FDD4)", MEDIA_FLOPPY, media_ext_floppy},
    {"hdd0", "IDE/SASI HDD 1", MEDIA_HDD, media_ext_ide},
    {"hdd1", "IDE/SASI HDD 2", MEDIA_HDD, media_ext_ide},
    {"hdd2", "IDE/SASI HDD 3", MEDIA_HDD, media_ext_ide},
    {"hdd3", "IDE/SASI HDD 4", MEDIA_HDD, media_ext_ide},
    {"cd0", "IDE CD-ROM Drive", MEDIA_CDROM, media_ext_cd},
    {"scsi0", "SCSI HDD 0", MEDIA_SCSI_HDD, media_ext_scsi},
    {"scsi1", "SCSI HDD 1", MEDIA_SCSI_HDD, media_ext_scsi},
    {"scsi2", "SCSI HDD 2", MEDIA_SCSI_HDD, media_ext_scsi},
    {"scsi3", "SCSI HDD 3", MEDIA_SCSI_HDD, media_ext_scsi},
};

// Destroys session_mutex when the process exits or the library is unloaded.
// A static object's destructor is registered against this library, so it
// runs before an unload and never calls into unmapped code afterwards.
struct SessionMutexCleanup {
    ~SessionMutexCleanup() { session_mutex.destroy(); }
};

bool bay_table_ready = false;

} // namespace

void media_bay_table_init() {
    if (bay_table_ready) return;
    bay_table_ready = true;
    for (uint64_t i = 0; i < MEDIA_BAY_TABLE_ROWS; ++i) {
        const BayRow &row = bay_rows[i];
        // Floppies and the CD-ROM take media changes; only floppies have a write-protect tab.
        const bool floppy = row.kind == MEDIA_FLOPPY;
        media_bay_table[i] = {.id = row.id,
                              .label = row.label,
                              .kind = row.kind,
                              .removable = floppy || row.kind == MEDIA_CDROM,
                              .write_protect = floppy,
                              .extensions = row.extensions};
    }
    static SessionMutexCleanup cleanup;
}

namespace {
// The loader runs this before dlopen returns, so no host can see the
// descriptor before its bay table is filled.
[[gnu::constructor]] void media_bays_on_load() {
    media_bay_table_init();
}
} // namespace

namespace {

// Where each bay-list row lives: its record in the session, its unit, and
// its drive-activity bit (cd0 lights the LED of IDE unit 2, which it shares).
struct BayPlace {
    int record;
    int unit;
    int led_bit;
};

constexpr BayPlace bay_places[MEDIA_BAY_TABLE_ROWS] = {
    {SESSION_BAY_FDD0 + 0, 0, 0},   {SESSION_BAY_FDD0 + 1, 1, 1},  {SESSION_BAY_FDD0 + 2, 2, 2},
    {SESSION_BAY_FDD0 + 3, 3, 3},   {SESSION_BAY_HDD0 + 0, 0, 4},  {SESSION_BAY_HDD0 + 1, 1, 5},
    {SESSION_BAY_HDD0 + 2, 2, 6},   {SESSION_BAY_HDD0 + 3, 3, 7},  {SESSION_BAY_CD0, 2, 6},
    {SESSION_BAY_SCSI0 + 0, 0, 8},  {SESSION_BAY_SCSI0 + 1, 1, 9}, {SESSION_BAY_SCSI0 + 2, 2, 10},
    {SESSION_BAY_SCSI0 + 3, 3, 11},
};

constexpr uint32_t kSharedIdeUnit = 2; // hdd2 and cd0
constexpr uint32_t kScsiUnitBase = 0x20;
constexpr uint8_t kIdeTypeNone = 0;
constexpr uint8_t kIdeTypeHdd = 1;
constexpr uint8_t kIdeTypeCdrom = 2;

// The bay-list row of an id, matched exactly, or -1.
int bay_row(const char *id) {
    for (uint64_t i = 0; i < MEDIA_BAY_TABLE_ROWS; ++i)
        if (std::strcmp(bay_rows[i].id, id) == 0) return static_cast<int>(i);
    return -1;
}

const char *kind_word(uint32_t kind) {
    switch (kind) {
    case MEDIA_FLOPPY: return "floppy";
    case MEDIA_HDD: return "hdd";
    case MEDIA_CDROM: return "cdrom";
    default: return "scsi_hdd";
    }
}

bool bay_led(const Pc98Session &session, int row) {
    return (session.drive_bits >> bay_places[row].led_bit) & 1;
}

// Only an image that can be read is accepted: a regular file (links
// followed) that opens for reading. FIFOs and devices are refused before the
// open, so it never blocks. Empty when it is; else why not.
std::string image_refusal(const std::string &path) {
    struct stat st {};
    if (path.size() >= kConfigPathSize) return "path too long";
    if (::stat(path.c_str(), &st) != 0) return std::strerror(errno);
    if (!S_ISREG(st.st_mode)) return "not a regular file";
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::strerror(errno);
    const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    ::close(fd);
    return regular ? "" : "not a regular file";
}

// What the drive would make of the image: empty when it takes it, else why
// not. Hard disks take effect only at the next reset, so they are tried now,
// while the user can still be told. A floppy the drive would hold
// write-protected sets `write_protected`.
std::string drive_refusal(int row, const std::string &path, bool read_only, bool &write_protected) {
    const MediaStorageOps &ops = media_storage_ops;
    const uint32_t unit = static_cast<uint32_t>(bay_places[row].unit);
    const char *why = nullptr;
    switch (bay_rows[row].kind) {
    case MEDIA_FLOPPY:
        why = ops.fdd_probe_image(path.c_str(), 0, static_cast<int>(unit), read_only ? 1 : 0, &write_protected);
        break;
    case MEDIA_HDD: why = ops.sxsi_hdd_probe(unit, path.c_str()); break;
    case MEDIA_SCSI_HDD: why = ops.sxsi_hdd_probe(kScsiUnitBase + unit, path.c_str()); break;
    default: why = ops.sxsi_cd_probe(path.c_str()); break; // as the drive will read it
    }
    return why ? why : "";
}

// Byte for byte: the length was checked, and a name that is not valid UTF-8
// must still name the same file.
void set_path(char (&field)[kConfigPathSize], const std::string &path) {
    const size_t length = std::min(path.size(), sizeof field - 1);
    std::memcpy(field, path.data(), length);
    field[length] = '\0';
}

enum class MountResult { refused, mounted, storage_failed };

// The bay records: the bay itself and, for an image in hdd2 or cd0, the
// other bay of the shared unit emptied.
void record_mount(Pc98Session &session, int row, const std::string &path, bool read_only) {
    const uint32_t kind = bay_rows[row].kind;
    std::lock_guard lock(session.records_mutex);
    MediaBayRecord &bay = session.bays[bay_places[row].record];
    bay.path = path;
    bay.mounted = !path.empty();
    // Only floppies have a write-protect tab; a CD-ROM is always read-only.
    bay.read_only = kind == MEDIA_FLOPPY ? read_only : kind == MEDIA_CDROM;
    if (path.empty()) return;
    if (kind == MEDIA_CDROM) session.bays[SESSION_BAY_HDD0 + kSharedIdeUnit] = MediaBayRecord{};
    if (kind == MEDIA_HDD && bay_places[row].unit == kSharedIdeUnit)
        session.bays[SESSION_BAY_CD0] = MediaBayRecord{};
}

// The configuration the next power-on reset builds the drives from.
void configure_mount(int row, const std::string &path) {
    MachineConfig &config = machine_config;
    const int unit = bay_places[row].unit;
    const bool has_image = !path.empty();
    switch (bay_rows[row].kind) {
    case MEDIA_FLOPPY: set_path(config.fdd_path[unit], path); break;
    case MEDIA_HDD:
        set_path(config.ide_path[unit], path);
        if (has_image) {
            config.ide_type[unit] = kIdeTypeHdd;
            if (unit == kSharedIdeUnit) config.cd_path[unit][0] = '\0';
        } else if (unit != kSharedIdeUnit || config.ide_type[unit] != kIdeTypeCdrom) {
            config.ide_type[unit] = kIdeTypeNone; // an empty hdd2 leaves the CD-ROM its unit
        }
        break;
    case MEDIA_CDROM:
        set_path(config.cd_path[kSharedIdeUnit], path);
        if (has_image) config.ide_path[kSharedIdeUnit][0] = '\0';
        // An empty CD-ROM bay leaves hdd2 its unit.
        if (has_image || config.ide_type[kSharedIdeUnit] != kIdeTypeHdd)
            config.ide_type[kSharedIdeUnit] = kIdeTypeCdrom;
        break;
    default: set_path(config.scsi_path[unit], path); break;
    }
}

// The running drive changes at once; false when the storage layer refuses
// the image. Unit 2 is changed only by the bay of its running kind, so that
// a hard disk never goes into the CD-ROM drive or the reverse; the other
// bay's image takes over at the next power-on reset.
bool change_drive(int row, const std::string &path, bool read_only) {
    const MediaStorageOps &ops = media_storage_ops;
    const int unit = bay_places[row].unit;
    const char *image = path.empty() ? nullptr : path.c_str();
    auto unit_is_cdrom = [&] { return ops.sxsi_get_device_type(kSharedIdeUnit) == kIdeTypeCdrom; };
    switch (bay_rows[row].kind) {
    case MEDIA_FLOPPY:
        // Drives 2 and 3 are external: one gets installed with its first disk.
        if (unit >= 2 && image) ops.fdc_equip_drive(unit);
        ops.mount_change_floppy(unit, image, 0, read_only);
        if (image) ops.fdd_set_write_protect(unit, read_only);
        return true;
    case MEDIA_HDD:
        if (unit == kSharedIdeUnit && unit_is_cdrom()) return true;
        return ops.mount_set_sxsi_image(static_cast<uint32_t>(unit), image) == 0;
    case MEDIA_CDROM:
        if (!unit_is_cdrom()) return true;
        if (!image) {
            ops.sxsi_close(kSharedIdeUnit);
            return true;
        }
        // A disc changed in a full drive goes in a few seconds later: the
        // bay holds it already.
        return ops.sxsi_open(kSharedIdeUnit, image) == 0 || sxsi_cd_change_pending(kSharedIdeUnit);
    default: return ops.mount_set_sxsi_image(kScsiUnitBase + static_cast<uint32_t>(unit), image) == 0;
    }
}

MountResult mount(Pc98Session &session, int row, const std::string &path, bool read_only, bool now,
                  std::string &why) {
    bool write_protected = false;
    if (!path.empty()) {
        why = image_refusal(path);
        if (why.empty()) why = drive_refusal(row, path, read_only, write_protected);
        if (!why.empty()) return MountResult::refused;
    }
    // The bay reports what the drive does: a file we may not write is
    // write-protected whatever the host asked.
    record_mount(session, row, path, read_only || write_protected);
    // Only the owner's bays reach the machine.
    if (&session != active_session) return MountResult::mounted;
    configure_mount(row, path);
    if (!now || change_drive(row, path, read_only)) return MountResult::mounted;
    why = "refused by the drive";
    // The drive holds nothing now: the bay and the configuration say so.
    record_mount(session, row, "", read_only);
    configure_mount(row, "");
    return MountResult::storage_failed;
}

} // namespace

int32_t media_mount(Pc98Session *session, const char *bay, const char *path, int32_t read_only, bool now,
                    std::string *why) {
    if (!session || !bay) return -1;
    const int row = bay_row(bay);
    std::string reason = "unknown bay";
    const bool mounted =
        row >= 0 && mount(*session, row, path ? path : "", read_only != 0, now, reason) == MountResult::mounted;
    if (!mounted && why) *why = reason;
    return mounted ? 0 : -1;
}

void media_refused(Pc98Session *session, const std::string &bay, const std::string &path, const std::string &why) {
    // The host's last error carries the reason, as the log line does.
    session_fail(session, "Media not mounted in bay \"" + bay + "\": " + path + ": " + why, "");
}

void media_bay_json(std::string &out, const MediaBayDef &def, const MediaBayRecord &bay, bool led) {
    out += "{\"bay\":";
    json_append_string(out, def.id);
    out += ",\"kind\":";
    json_append_string(out, kind_word(def.kind));
    out += ",\"mounted\":";
    json_append_bool(out, bay.mounted != 0);
    out += ",\"read_only\":";
    json_append_bool(out, bay.read_only != 0);
    out += ",\"led\":";
    json_append_bool(out, led);
    out += ",\"path\":";
    json_append_string(out, bay.path);
    out += '}';
}

std::string media_state_json(Pc98Session *session) {
    std::string out = "{\"bays\":[";
    std::lock_guard lock(session->records_mutex);
    for (uint64_t row = 0; row < MEDIA_BAY_TABLE_ROWS; ++row) {
        if (row) out += ',';
        const int r = static_cast<int>(row);
        media_bay_json(out, media_bay_table[row], session->bays[bay_places[r].record], bay_led(*session, r));
    }
    out += "]}";
    return out;
}

void media_send_state(Pc98Session *session) {
    if (!session->host.event) return;
    const std::string json = media_state_json(session); // built before the call: no lock is held across it
    session_send_event(session, "emu_media_state", json);
}

void media_floppy_insert_failed(int drive) {
    Pc98Session *session = active_session;
    if (!session || drive < 0 || drive > 3) return;
    std::string path;
    {
        std::lock_guard lock(session->records_mutex);
        path = session->bays[SESSION_BAY_FDD0 + drive].path;
        session->bays[SESSION_BAY_FDD0 + drive] = MediaBayRecord{};
        machine_config.fdd_path[drive][0] = '\0';
    }
    const char *why = media_storage_ops.fdd_insert_refusal(drive);
    media_refused(session, bay_rows[drive].id, path, why ? why : "refused by the drive");
    media_send_state(session);
}

void media_image_replaced(bool floppy, uint32_t drive) {
    Pc98Session *session = active_session;
    if (!session) return;
    const uint32_t unit = drive & 0x0F;
    int row = -1;
    if (floppy && drive < 4) row = int(drive);
    if (!floppy && !(drive & 0x20) && unit < 4) row = bay_row(("hdd" + std::to_string(unit)).c_str());
    if (!floppy && (drive & 0x20) && unit < 4) row = bay_row(("scsi" + std::to_string(unit)).c_str());
    if (row < 0) return;
    record_mount(*session, row, "", false);
    // Not attached again at the next reset either: the user's file is not
    // the disk the guest was using.
    configure_mount(row, "");
    media_send_state(session);
}

int32_t session_insert_media(Pc98Session *session, const char *bay, const char *path, int32_t read_only) {
    if (!session || !bay) return -1;
    const SessionLock lock(session, "session_insert_media");
    const int row = bay_row(bay);
    if (!lock || !session_owns_machine(session) || row < 0) return -1;
    std::string why;
    const MountResult result = mount(*session, row, path ? path : "", read_only != 0, true, why);
    // The floppy that left the drive could not keep what the guest wrote:
    // the host hears of it in the result too, not only in the log.
    const char *lost = fdd_take_lost_changes();
    if (lost) session_fail(session, lost, "");
    if (result != MountResult::mounted) media_refused(session, bay, path ? path : "", why);
    if (result == MountResult::refused) return -1;
    media_send_state(session); // a refused image by the storage layer still emptied the bay
    return result == MountResult::mounted && !lost ? 0 : -1;
}

int32_t session_eject_media(Pc98Session *session, const char *bay) {
    return session_insert_media(session, bay, "", 0);
}

int32_t session_set_write_protect(Pc98Session *session, const char *bay, int32_t flag) {
    if (!session || !bay) return -1;
    const SessionLock lock(session, "session_set_write_protect");
    const int row = bay_row(bay);
    if (!lock || !session_owns_machine(session) || row < 0 || bay_rows[row].kind != MEDIA_FLOPPY) return -1;
    const int drive = bay_places[row].unit;
    bool mounted = false;
    {
        std::lock_guard state(session->records_mutex);
        MediaBayRecord &record = session->bays[bay_places[row].record];
        mounted = record.mounted != 0;
        // A file we may not write stays protected, and the bay says so.
        bool write_protected = false;
        if (mounted) drive_refusal(row, record.path, flag != 0, write_protected);
        record.read_only = flag != 0 || write_protected;
    }
    if (mounted) media_storage_ops.fdd_set_write_protect(drive, flag != 0);
    media_send_state(session);
    return 0;
}

uint32_t session_list_bays(Pc98Session *session, MediaBayInfo *rows, uint32_t capacity) {
    if (!session || !rows || static_cast<int32_t>(capacity) <= 0) return 0;
    const uint32_t count = std::min<uint32_t>(capacity, MEDIA_BAY_TABLE_ROWS);
    std::lock_guard lock(session->records_mutex);
    for (uint32_t i = 0; i < count; ++i) {
        const int row = static_cast<int>(i);
        const MediaBayRecord &bay = session->bays[bay_places[row].record];
        MediaBayInfo &info = rows[i];
        info = MediaBayInfo{};
        text_copy(info.id, bay_rows[row].id, sizeof info.id);
        text_copy(info.path, bay.path.c_str(), sizeof info.path);
        info.mounted = bay.mounted != 0;
        info.read_only = bay.read_only != 0;
        info.led = bay_led(*session, row);
        info.kind = static_cast<int32_t>(bay_rows[row].kind);
    }
    return count;
}

uint32_t session_media_state_json(Pc98Session *session, char *buffer, uint32_t size) {
    if (!session) return CORE_FAILED;
    return text_result_copy(media_state_json(session), buffer, size);
}

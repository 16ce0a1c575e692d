// The media bay table, library start-up, and the mount callbacks.
#include "engine/media_bays.h"

#include <cstdlib>

#include "engine/core_descriptor.h"
#include "engine/session.h"

MediaBayDef media_bay_table[MEDIA_BAY_TABLE_ROWS];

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

void session_mutex_cleanup() {
    session_mutex.destroy();
}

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
    std::atexit(session_mutex_cleanup);
}

namespace {
// The loader runs this before dlopen returns, so no host can see the
// descriptor before its bay table is filled.
[[gnu::constructor]] void media_bays_on_load() {
    media_bay_table_init();
}
} // namespace

// Provisional until mounting lands: every mount request answers -1 after
// the documented checks.
int32_t session_insert_media(Pc98Session *session, const char *bay, const char *path, int32_t read_only) {
    if (!session_owns_machine(session)) return -1;
    (void)bay, (void)path, (void)read_only;
    return -1;
}

int32_t session_eject_media(Pc98Session *session, const char *bay) {
    return session_insert_media(session, bay, "", 0);
}

int32_t session_set_write_protect(Pc98Session *session, const char *bay, int32_t flag) {
    if (!session_owns_machine(session) || !bay) return -1;
    (void)flag;
    return -1; // provisional: write protection arrives with mounting
}

uint32_t session_list_bays(Pc98Session *session, MediaBayInfo *rows, uint32_t capacity) {
    if (!session || !rows || static_cast<int32_t>(capacity) <= 0) return 0;
    return 0; // provisional: the bay list arrives with mounting
}

uint32_t session_media_state_json(Pc98Session *session, char *buffer, uint32_t size) {
    if (!session) return CORE_FAILED;
    (void)buffer, (void)size;
    return CORE_FAILED; // provisional: the media-state JSON arrives with mounting
}

// The media bay table, library start-up, and the mount callbacks.
#include "engine/media_bays.h"

#include <cstdlib>

#include "engine/core_descriptor.h"
#include "engine/session.h"

MediaBayDef media_bay_table[MEDIA_BAY_TABLE_ROWS];

namespace {

void session_mutex_cleanup() {
    session_mutex.destroy();
}

void set_bay(int row, const char *id, const char *label, uint32_t kind, const char *extensions) {
    const bool floppy = kind == MEDIA_FLOPPY;
    media_bay_table[row] = {id, label, kind, floppy || kind == MEDIA_CDROM, floppy, extensions};
}

bool bay_table_ready = false;

} // namespace

void media_bay_table_init() {
    if (bay_table_ready) return;
    bay_table_ready = true;
    set_bay(0, "fdd0", "Floppy Drive 1 (FDD1)", MEDIA_FLOPPY, media_ext_floppy);
    set_bay(1, "fdd1", "Floppy Drive 2 (FDD2)", MEDIA_FLOPPY, media_ext_floppy);
    set_bay(2, "fdd2", "Floppy Drive 3 (FDD3)", MEDIA_FLOPPY, media_ext_floppy);
    set_bay(3, "fdd3", "Floppy Drive 4 (FDD4)", MEDIA_FLOPPY, media_ext_floppy);
    set_bay(4, "hdd0", "IDE/SASI HDD 1", MEDIA_HDD, media_ext_ide);
    set_bay(5, "hdd1", "IDE/SASI HDD 2", MEDIA_HDD, media_ext_ide);
    set_bay(6, "hdd2", "IDE/SASI HDD 3", MEDIA_HDD, media_ext_ide);
    set_bay(7, "hdd3", "IDE/SASI HDD 4", MEDIA_HDD, media_ext_ide);
    set_bay(8, "cd0", "IDE CD-ROM Drive", MEDIA_CDROM, media_ext_cd);
    set_bay(9, "scsi0", "SCSI HDD 0", MEDIA_SCSI_HDD, media_ext_scsi);
    set_bay(10, "scsi1", "SCSI HDD 1", MEDIA_SCSI_HDD, media_ext_scsi);
    set_bay(11, "scsi2", "SCSI HDD 2", MEDIA_SCSI_HDD, media_ext_scsi);
    set_bay(12, "scsi3", "SCSI HDD 3", MEDIA_SCSI_HDD, media_ext_scsi);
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

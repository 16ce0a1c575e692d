#pragma once
// The 13 drives the host can put images into: four floppy drives, four
// IDE/SASI hard-disk units, the IDE CD-ROM drive (it shares IDE unit 2 with
// hdd2) and four SCSI hard-disk units 20h-23h.
#include <cstdint>
#include <string>

#include "engine/core_abi.h"

struct Pc98Session;
struct MediaBayRecord;

inline constexpr uint64_t MEDIA_BAY_TABLE_ROWS = 13;

// Accepted file extensions, lower-case and "|"-separated. Content inspection
// sorts images by the same lists.
inline constexpr char media_ext_floppy[] =
    "fdi|d88|88d|d98|98d|hdm|xdf|dup|2hd|nfd|fdd|tfd|dcp|dcu|dip|hd4|hd5|"
    "hd9|h01|hdb|ddb|dd6|dd9|flp|fim|dim|125|dsk|img|ima|bin";
inline constexpr char media_ext_ide[] = "hdi|nhd|thd|vhd|slh";
inline constexpr char media_ext_cd[] = "cue|ccd|iso|mds|nrg|cdm";
inline constexpr char media_ext_scsi[] = "hdd|hdn|hds|hdi|nhd|vhd";

// Rows in bay-list order: fdd0-fdd3, hdd0-hdd3, cd0, scsi0-scsi3. Filled by
// media_bay_table_init when the library is loaded; read-only afterwards.
extern MediaBayDef media_bay_table[MEDIA_BAY_TABLE_ROWS];

// Library start-up: fills the bay table and registers the clean-up of
// session_mutex for process exit. Runs once; later calls do nothing.
void media_bay_table_init();

// Puts an image (null or empty: none) into a bay of the session: the bay
// record and, for the session that owns the machine, the configuration path;
// with now, the drive changes at once through the storage layer. Bay ids
// match exactly ("fdd0"-"fdd3", "hdd0"-"hdd3", "cd0", "scsi0"-"scsi3").
// hdd2 and cd0 share IDE unit 2: an image in one empties the other, and the
// running unit is changed only while it is of that bay's kind. Returns 0, or
// -1 for a null session or id, an unknown id, a path that is not a readable
// regular file or is 4096 bytes or longer (nothing changes), or an image the
// storage layer refuses (the bay is then empty). Takes the session's
// records_mutex; the caller holds session_mutex when now is set.
// A refusal's reason goes to `why` when given.
int32_t media_mount(Pc98Session *session, const char *bay, const char *path, int32_t read_only, bool now,
                    std::string *why = nullptr);
// A refused image: the session's last error and one log line name the bay,
// the file and the reason.
void media_refused(Pc98Session *session, const std::string &bay, const std::string &path, const std::string &why);

// The media-state JSON: {"bays":[...]} with one media_bay_json object per
// bay in bay-list order. Never cut.
std::string media_state_json(Pc98Session *session);
// {"bay":...,"kind":...,"mounted":...,"read_only":...,"led":...,"path":...}
void media_bay_json(std::string &out, const MediaBayDef &def, const MediaBayRecord &bay, bool led);

// Sends "emu_media_state" with the media-state JSON through the session's
// event callback (when there is one).
void media_send_state(Pc98Session *session);

// The storage layer's report that a deferred floppy insert into drive 0-3
// failed: the owning session's bay and configuration path are emptied and
// "emu_media_state" is sent. Runs inside a frame, under session_mutex.
void media_floppy_insert_failed(int drive);
// The storage layer's report that an image in use was replaced on the host
// and has left its drive (floppy drive 0-3, or hard-disk drive number): the
// owning session's bay and configuration path are emptied and
// "emu_media_state" is sent. Runs inside a frame, under session_mutex.
void media_image_replaced(bool floppy, uint32_t drive);

// The storage operations a mount reaches. They point at the storage module;
// tests put recorders in their place.
struct MediaStorageOps {
    void (*fdc_equip_drive)(int drive);
    void (*mount_change_floppy)(int drive, const char *path, int flags, int read_only);
    void (*fdd_set_write_protect)(int drive, int read_only);
    int (*mount_set_sxsi_image)(uint32_t unit, const char *path);
    int (*sxsi_open)(uint32_t slot, const char *path);
    void (*sxsi_close)(uint32_t slot);
    int (*sxsi_get_device_type)(uint32_t slot);
    const char *(*fdd_probe_image)(const char *path, uint32_t type_code, int drive, int read_only,
                                   bool *write_protected);
    const char *(*fdd_insert_refusal)(int drive);
    const char *(*sxsi_hdd_probe)(uint32_t drive, const char *path);
    const char *(*sxsi_cd_probe)(const char *path);
};
extern MediaStorageOps media_storage_ops;

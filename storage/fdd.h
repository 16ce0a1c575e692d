#pragma once
// The floppy image layer: the image in each of the four drives and the
// operations the controller and the floppy BIOS ask of it for the current
// drive (`fdc.us`). Each image format fills a drive's operation table when
// the image goes in; the layer dispatches, picks the format and keeps the
// status byte of the last operation.
#include <cstdint>

#include "util/file.h"

struct StatsaveHandle;

// Four-character type codes ('.D88', 'BETA'...) as 32-bit numbers, the first
// character in the highest byte.
constexpr uint32_t fdd_type_code(const char (&text)[5]) {
    return uint32_t(uint8_t(text[0])) << 24 | uint32_t(uint8_t(text[1])) << 16 |
           uint32_t(uint8_t(text[2])) << 8 | uint32_t(uint8_t(text[3]));
}
inline constexpr uint32_t FDD_TYPE_D88 = fdd_type_code(".D88");
inline constexpr uint32_t FDD_TYPE_DCP = fdd_type_code(".DCP");
inline constexpr uint32_t FDD_TYPE_VFDD = fdd_type_code(".FDD");
inline constexpr uint32_t FDD_TYPE_NFD = fdd_type_code(".NFD");
inline constexpr uint32_t FDD_TYPE_FDI = fdd_type_code(".FDI");
inline constexpr uint32_t FDD_TYPE_BETA = fdd_type_code("BETA"); // headerless

// Sector-table formats (D88, VFDD, NFD): sizes of their headers and tables.
inline constexpr uint32_t FDD_D88_HEADER_SIZE = 688;
inline constexpr uint32_t FDD_D88_TRACKS = 164;
inline constexpr uint32_t FDD_VFDD_HEADER_SIZE = 50172;
inline constexpr uint32_t FDD_VFDD_TRACKS = 160;
inline constexpr uint32_t FDD_NFD0_HEADER_SIZE = 68112;
inline constexpr uint32_t FDD_NFD0_TRACKS = 163;
inline constexpr uint32_t FDD_NFD1_HEADER_SIZE = 960;
inline constexpr uint32_t FDD_NFD1_TRACKS = 164;
inline constexpr uint32_t FDD_TABLE_SLOTS = 26; // sector entries per track (VFDD, NFD r0)
inline constexpr uint32_t FDD_D88_TRACK_CACHE = 24576;

// FddDrive::format_kind
inline constexpr uint8_t FDD_KIND_NONE = 0;
inline constexpr uint8_t FDD_KIND_FIXED = 1; // headerless, FDI, 77-cylinder layout
inline constexpr uint8_t FDD_KIND_D88 = 2;
inline constexpr uint8_t FDD_KIND_DCP = 3;
inline constexpr uint8_t FDD_KIND_NFD = 5;
inline constexpr uint8_t FDD_KIND_VFDD = 6;

// last_status values (the floppy BIOS hands them to the guest).
inline constexpr uint8_t FDD_STATUS_OK = 0x00;
inline constexpr uint8_t FDD_STATUS_WRITE_PROTECTED = 0x70;
inline constexpr uint8_t FDD_STATUS_NOT_FOUND = 0xC0; // sector or ID not found; also a refused FORMAT
inline constexpr uint8_t FDD_STATUS_NO_TRACK = 0xE0;  // no such track, wrong density or media

inline constexpr int FDD_DRIVES = 4;
inline constexpr uint32_t FDD_DCP_HEADER_SIZE = 162;
inline constexpr uint32_t FDD_DCP_TRACKS = 160;

// DCP/DCU layout; the 77-cylinder layout uses it too, with every track stored.
struct FddDcpLayout {
    uint8_t header[FDD_DCP_HEADER_SIZE];   // format code, a flag per track, all-tracks flag
    uint32_t track_offset[FDD_DCP_TRACKS]; // file offset of each stored track, 0 when absent
    uint8_t half_track0;                   // track index 0 holds 128-byte sectors (code 11h)
    uint8_t write_header;                  // a DCP file: inserted tracks update its header
};

// D88, VFDD and NFD: the header as read (rewritten with the changes, so the
// bytes this layer does not interpret survive) and what the opener derived.
struct FddTableLayout {
    uint8_t header[FDD_NFD0_HEADER_SIZE];  // the first header_length bytes of the file
    uint32_t header_length;                // bytes of `header` in use
    uint32_t track_offset[FDD_D88_TRACKS]; // D88: each track (0 absent); NFD r1: each track's table
    uint32_t disk_size;                    // D88: end of the last track
    uint8_t media_kind;                    // D88: 0 2D, 1 2DD, 2 2HD, 3+ unusable
    uint8_t mode_nibble;                   // D88: non-zero, sectors carry their 1.44 MB mode marker
    uint8_t nfd_revision;                  // NFD: 0 or 1
    uint32_t data_offset[FDD_NFD0_TRACKS * FDD_TABLE_SLOTS]; // NFD r0: each slot's data
    uint16_t nfd1_sectors[FDD_NFD1_TRACKS];                  // NFD r1: sector headers of each track
    uint16_t nfd1_extras[FDD_NFD1_TRACKS];                   // NFD r1: extra-data blocks of each track
    uint32_t nfd1_data[FDD_NFD1_TRACKS];                     // NFD r1: where each track's data begin
    uint32_t nfd1_data_length[FDD_NFD1_TRACKS];              // NFD r1: bytes of each track's data
    uint8_t format_next; // NFD r0: next track of a whole-disk format pass (0: none running)
    uint32_t format_end; // NFD r0: where that track's data go
};

struct FddDrive {
    char path[FILE_PATH_CAPACITY]; // image path; empty: no disk
    uint32_t type_code;            // type code the image went in with (0: chosen by extension)
    uint32_t read_only_request;    // read-only flag it went in with
    uint8_t format_kind;           // FDD_KIND_*
    uint8_t protect;               // non-zero: writes are refused with 70h
    uint8_t image_protect;         // the image's own header marks it write-protected
    uint32_t header_size;          // bytes before track 0
    uint8_t tracks;                // cylinders x 2
    uint8_t sectors;               // sectors per track
    uint8_t sector_n;              // sector size = 128 << N
    uint8_t density;               // 1 = 640 KB interface media, 2 = 1 MB interface media
    uint8_t mode144;               // 1: the disk needs the drive's 1.44 MB mode
    uint8_t fdi_header;            // an FDI header describes the geometry
    FddDcpLayout dcp;              // DCP/DCU and the 77-cylinder layout
    FddTableLayout table;          // D88, VFDD, NFD
};

// One drive's operations; each works on the controller's current drive and
// its registers and answers 0 for success, 1 for failure.
struct FddOps {
    int (*eject)(FddDrive &drive);
    int (*check_media)(FddDrive &drive);
    int (*seek)(FddDrive &drive);
    int (*seek_sector)(FddDrive &drive);
    int (*read)(FddDrive &drive);
    int (*write)(FddDrive &drive);
    int (*read_id)(FddDrive &drive);
    int (*write_id)(FddDrive &drive);
    int (*format_start)(FddDrive &drive);
    int (*format_track)(FddDrive &drive, const uint8_t id[4]);
    int (*is_formatting)(FddDrive &drive);
    // The highest sector number of the track under the head; 0 when the
    // track holds none the request could reach.
    int (*last_sector)(FddDrive &drive);
    uint8_t has_result; // the image supplies the controller's result bytes
};

// The D88 track under the head: read whole, changed in place by writes and
// written back when another track is needed or the disk comes out.
struct FddTrackCache {
    const FddDrive *drive; // the drive it was loaded for; null: empty
    uint32_t track;        // track index in the image
    uint8_t density;       // interface density it was loaded with
    uint8_t dirty;         // written since it was loaded
    uint32_t offset;       // file offset of the track
    uint32_t length;       // bytes loaded
    uint8_t data[FDD_D88_TRACK_CACHE];
};

// A D88 FORMAT in progress: the track is built in the cache.
struct FddFormatBuild {
    const FddDrive *drive; // the drive taking IDs; null: none
    uint32_t track;        // track index being formatted
    uint32_t ids;          // IDs received
    uint32_t bytes;        // bytes of track built
    uint32_t sectors;      // sectors built
};

struct FddImageStatus {
    uint8_t last_status; // FDD_STATUS_* of the last operation
    uint32_t read_count; // reads asked of the layer (picks NFD retry copies)
    FddTrackCache cache;
    FddFormatBuild build;
};

extern FddDrive fdd_drives[FDD_DRIVES];
extern FddImageStatus fdd_image_status;

// Machine initialisation: every drive empty. The machine reset leaves the
// images in.
void fdd_initialize();
void fdd_reset_hook();

// Inserts an image (drives above 3 are ignored). The current image's eject
// runs first; when the new one cannot be opened the drive keeps what it had.
// type_code 0 chooses the format by the path's extension. fdd_is_ready tells
// the outcome. The image the drive holds, inserted again (a machine reset, a
// state load) while its held changes cannot be written, stays in with them:
// it is not opened anew.
void fdd_set_image(int drive, const char *path, uint32_t type_code, int read_only);
// Whether an image would go into `drive` (-1: any), with the host's
// read-only flag, without touching any drive: null, or why not ("not a
// regular file", "format not recognised", "already in drive fdd0", ...).
// When it would, *write_protected (if given) tells whether the drive would
// hold it write-protected (a file we may not write, or an image marked
// protected). An image another drive holds, or one on its way into another
// drive, goes into a second one only when neither would write it.
const char *fdd_probe_image(const char *path, uint32_t type_code, int drive, int read_only, bool *write_protected);
// Why the last insert into the drive failed; null when it did not.
const char *fdd_insert_refusal(int drive);
// Empties the drive: the image's eject result (1 for drives above 3, and 1
// when changes the drive held could not be written: fdd_take_lost_changes
// says why).
int fdd_eject(int drive);
// An image file replaced on the host while in the drive (another file moved
// into its place, or deleted; other bytes copied into it) is found here and
// at each frame's end: the disk leaves the drive unwritten, with a log line
// and host_media_replaced, and the drive answers as an empty one.
bool fdd_is_ready(int drive);
bool fdd_is_write_protected(int drive);
// The host's write-protect tab: both the request and the protection; a file
// the host will not let us write stays protected.
void fdd_set_write_protect(int drive, int read_only);

struct FddImageInfo {
    const char *path; // empty for no disk and for drives above 3
    uint32_t type_code;
    uint32_t read_only;
};
FddImageInfo fdd_get_image_info(int drive);

// Requests for the controller's current drive.
int fdd_seek(); // then the new cylinder becomes the drive's present cylinder
int fdd_seek_sector();
int fdd_read_data();  // sector into fdc.buffer, fdc.buf_left = its size
int fdd_write_data(); // 128 << N bytes of fdc.buffer
int fdd_read_id();    // C, H, R, N of the next ID under the head
int fdd_format_start();
int fdd_format_track(const uint8_t id[4]);
int fdd_is_formatting();
int fdd_has_result();
// The highest sector number of the track under the head (0: none or no
// track); last_status is left as it was.
int fdd_last_sector();

// Checks shared by the formats (1 = mismatch or failure).
int fdd_check_media(FddDrive &drive);
int fdd_check_seek(FddDrive &drive);
int fdd_check_sector(FddDrive &drive);
// READ ID for formats without stored IDs: the next sector of the rotation.
int fdd_next_sector_id(FddDrive &drive);

// Sector writes held back (the D88 track cache) and layout changes held in
// memory go to their image files (before a state save, at a host's pause or stop).
void fdd_write_back();
// The end of a frame: held sector writes go to their files, and layout
// changes do once a quarter second of frames passed without one (and the
// image's last write-out is a second old), or they have been held for a
// second of frames or of host time (a whole-disk format rewrites the image
// about once a second, not once per track). A process killed in that
// window loses them; the image file stays whole, old or new.
void fdd_frame_write_back();
// The machine runs no frames (the session is paused or stopped): what is
// held goes out now.
void fdd_idle_write_back();
// Everything held written out: null, or why some image's changes could not
// be (a full disk...). The text stays valid until the next call. A held
// image that cannot be written refuses the guest's writes and FORMATs with
// 70h until a later try succeeds; it is tried again once a second.
const char *fdd_unwritten_changes();
// Why the last image to leave a drive (eject, swap, power-off) lost changes
// the guest had been told of, because they could not be written; null when
// none did. Taking it clears it; the text stays valid until the next call.
const char *fdd_take_lost_changes();

// State chunk "FDD": a disk path record per drive. A saved path is opened
// again only when it is the image the host has in that drive's bay now, and
// a read-only flag set there stays set.
// The check reads the chunk's layout as the load would, changing nothing: -1
// where the load would be -1.
int fdd_state_save(StatsaveHandle *handle);
int fdd_state_check(StatsaveHandle *handle);
int fdd_state_load(StatsaveHandle *handle);

#pragma once
// What the floppy image formats share with the image layer: the openers the
// format choice calls, and whole-transfer access to an image file.
#include <cstddef>
#include <cstdint>

#include "storage/fdd.h"

// The image file being inserted, open for the opener to read.
struct FddOpenRequest {
    FileHandle *file;
    uint64_t size;         // bytes in the file
    const char *extension; // of the path, without the dot
};

// Each fills the drive record and the operation table and answers true, or
// answers false and the insert tries the next format or fails.
bool fdd_open_headerless(FddDrive &drive, FddOps &ops, const FddOpenRequest &request);
bool fdd_open_fdi(FddDrive &drive, FddOps &ops, const FddOpenRequest &request);
bool fdd_open_dcp(FddDrive &drive, FddOps &ops, const FddOpenRequest &request);
bool fdd_open_d88(FddDrive &drive, FddOps &ops, const FddOpenRequest &request);
bool fdd_open_vfdd(FddDrive &drive, FddOps &ops, const FddOpenRequest &request);
bool fdd_open_nfd(FddDrive &drive, FddOps &ops, const FddOpenRequest &request); // revision 0 or 1

// Writes the D88 track cache's changes to its image and keeps the track.
void fdd_d88_write_back();

// The operations of an empty drive.
extern const FddOps fdd_no_image_ops;
int fdd_never_formatting(FddDrive &drive);
int fdd_eject_nothing(FddDrive &drive); // formats that hold nothing back: 0
int fdd_no_format_track(FddDrive &drive, const uint8_t id[4]);
int fdd_no_write_id(FddDrive &drive);
// Formats whose every track holds `sectors` sectors numbered from 1.
int fdd_uniform_last_sector(FddDrive &drive);

// Track index under the head of the controller's current drive.
unsigned fdd_track_index();
// The drive's image file, open from insert to eject (null for none); the
// second only when it was opened for writing.
FileHandle *fdd_file_of(const FddDrive &drive);
FileHandle *fdd_writable_file_of(const FddDrive &drive);
// Whole transfers to the drive's image file, through its open handle; writes
// reach the file before they answer. A transfer that would reach past the
// end of the file fails, so nothing outside the image is ever written.
bool fdd_file_read(const FddDrive &drive, uint64_t offset, void *buffer, size_t length);
bool fdd_file_write(const FddDrive &drive, uint64_t offset, const void *data, size_t length);
// As fdd_file_write, but the bytes may also start at the end of the file and
// make it longer.
bool fdd_file_append(const FddDrive &drive, uint64_t offset, const void *data, size_t length);
// A change of the image's layout (tracks that move): the bytes [at, end)
// of the image become `length` bytes of `data` (of `fill` when data is
// null), the image ends `image_end - end` bytes behind them, and its first
// `header_length` bytes become `header`. The image is held in memory from
// then on and written out whole once the changes settle (see
// fdd_frame_write_back), when the session pauses or stops, at eject and
// before a state save, renamed over the old file, which a crash therefore
// leaves old or new, never a mix (an image with other hard links, an owner
// a new file cannot take, or a folder where no new file can be made, is
// written over in place, once room and the file-size limit for the whole
// rewrite are secured). False, with the image as it was and a log line
// (one per run of refusals) that says why, when the new layout could not
// be written: no room on the disk or under the file-size limit for the
// whole new image, or the image's earlier changes still not written.
struct FddRelayout {
    const uint8_t *header;
    size_t header_length;
    uint64_t at, end, image_end;
    const uint8_t *data;
    size_t length;
    uint8_t fill;
};
bool fdd_relayout(const FddDrive &drive, const FddRelayout &change);
// Bytes in the drive's image (held in memory or in the file).
uint64_t fdd_image_size(const FddDrive &drive);
// Reads at `offset` of an open file; false when the bytes are not all there.
bool fdd_read_at(FileHandle *file, uint64_t offset, void *buffer, size_t length);

// Little-endian fields of image headers.
inline uint32_t fdd_le16(const uint8_t *p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8;
}
inline uint32_t fdd_le32(const uint8_t *p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline void fdd_put_le16(uint8_t *p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
inline void fdd_put_le32(uint8_t *p, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = uint8_t(v >> (8 * i));
}
// 1 with last_status set.
int fdd_fail(uint8_t status);
int fdd_succeed();

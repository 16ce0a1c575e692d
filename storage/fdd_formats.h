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

// The operations of an empty drive.
extern const FddOps fdd_no_image_ops;
int fdd_never_formatting(FddDrive &drive);
int fdd_no_format_track(FddDrive &drive, const uint8_t id[4]);
int fdd_no_write_id(FddDrive &drive);

// Track index under the head of the controller's current drive.
unsigned fdd_track_index();
// Whole transfers to the drive's image file: the file is opened, the bytes
// moved and the file closed again. A transfer that would reach past the end
// of the file fails, so nothing outside the image is ever written.
bool fdd_file_read(const FddDrive &drive, uint64_t offset, void *buffer, size_t length);
bool fdd_file_write(const FddDrive &drive, uint64_t offset, const void *data, size_t length);

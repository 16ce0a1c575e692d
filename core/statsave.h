#pragma once
// The state file as a device sees it: the open handle its chunk coder reads
// and writes, the chunk calls, the disk path records and the procedure
// names. The file as a whole (its chunk table, save and load) is the
// composition root's: machine/statsave.h.
//
// A chunk is a 16-byte header (10-byte NUL-padded name, 16-bit version,
// 32-bit data size) followed by the data and zero padding to a 16-byte
// boundary. Most chunks are raw images of a device's state record; code
// addresses travel as four-letter names, never as host addresses.
#include <cstddef>
#include <cstdint>
#include <vector>

struct FileHandle;

inline constexpr size_t kStatsaveChunkHeaderSize = 16;

// statsave_load result bit: loaded, but something was left out: a chunk or
// part unknown to this build was skipped (a chunk, an event tag or callback,
// a DMA procedure), a raw record was cut short, or a device the file has no
// chunk for started from power-on.
inline constexpr int kStatsaveWarning = 0x80;

// StatsaveHandle.state
inline constexpr uint32_t kStatsaveWriting = 0x01;
inline constexpr uint32_t kStatsaveChunkOpen = 0x02;
inline constexpr uint32_t kStatsaveFailed = 0x04;

struct StatsaveChunkHeader {
    char name[10];    // NUL-padded; a 10-character name has no terminator
    uint16_t version; // 0 as written, ignored on load
    uint32_t size;    // data bytes, padding not counted
};
static_assert(sizeof(StatsaveChunkHeader) == kStatsaveChunkHeaderSize);

// The bytes a chunk's data take in the file, padding included.
constexpr uint64_t statsave_padded_size(uint32_t size) { return (uint64_t{size} + 15) & ~uint64_t{15}; }

// An open state file, alive for one save or one load.
struct StatsaveHandle {
    StatsaveChunkHeader header; // current chunk
    uint32_t position;          // within the current chunk's data
    uint32_t state;             // kStatsave* bits; 0 = reading between chunks
    FileHandle *file;
    uint64_t chunk_start; // file offset of the current chunk's header
    uint64_t file_size;   // reading: size of the file
    const uint8_t *memory; // reading: the current chunk's data already in memory, or null
    std::vector<uint8_t> *image; // writing: the file's bytes gathered here instead of in `file`
};

// ---- Chunk input and output for chunk coders --------------------------------

// Opens the chunk (writing its header) on first use; 0 or -1 (sticky). A
// writing handle without a file or an image only counts: it tells whether, and how much,
// a device has to save.
int statsave_write(StatsaveHandle *handle, const void *data, size_t len);
// -1 without reading when the chunk has fewer than `len` bytes left.
int statsave_read(StatsaveHandle *handle, void *buffer, size_t len);
// Passes over `len` bytes as statsave_read would take them (a coder that only
// checks a record's layout).
int statsave_skip(StatsaveHandle *handle, size_t len);
// Pads and finishes the open chunk (writing) or moves to the next chunk
// start (reading). 0 or -1.
int statsave_close_chunk(StatsaveHandle *handle);

// ---- Disk path records ------------------------------------------------------------

// One image path as the floppy and hard-disk chunks carry it (4,112 bytes):
// the path cut to 4,096 bytes, two 32-bit values, and the image file's date
// and time at save time (zero when unknown; never compared on load).
inline constexpr size_t kStatsaveDiskPathSize = 4112;
inline constexpr size_t kStatsaveDiskPathCapacity = 4096;

struct StatsaveDiskPath {
    char path[kStatsaveDiskPathCapacity]; // always terminated after a read
    int32_t type;
    int32_t read_only;
};

// An empty path writes an all-zero record. 0 or -1.
int statsave_write_disk_path(StatsaveHandle *handle, const char *path, int32_t type, int32_t read_only);
// -1 without taking any of its bytes as a path when the chunk holds less
// than a whole record.
int statsave_read_disk_path(StatsaveHandle *handle, StatsaveDiskPath *record);

// ---- Procedure names ------------------------------------------------------------

// Code addresses carried by a state file become the 32-bit value of their
// four ASCII letters (first letter in the lowest byte).
constexpr uint32_t statsave_name(const char (&text)[5]) {
    return uint32_t(uint8_t(text[0])) | uint32_t(uint8_t(text[1])) << 8 | uint32_t(uint8_t(text[2])) << 16 |
           uint32_t(uint8_t(text[3])) << 24;
}

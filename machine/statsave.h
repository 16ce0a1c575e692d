#pragma once
// The state file: the whole running machine frozen into one host file.
//
// Layout: a 48-byte file header, then chunks back to back, each starting on a
// 16-byte boundary: a 16-byte chunk header (10-byte NUL-padded name, 16-bit
// version, 32-bit data size) followed by the data and zero padding. The last
// chunk is "TERMINATE" with no data; before it "CHUNKLIST" names every chunk
// the save wrote, and "TERMINATE" then has version 1, so that a load can
// name any chunk the file lost, whatever the saved machine had attached
// (files of older builds have neither). Most chunks are raw images of a device's
// state record; code addresses travel as four-letter names, never as host
// addresses.
//
// A state file is outside input. The load walks and checks the whole file
// and reads every record it knows into memory before it touches the
// machine, so a bad file leaves the running machine as it was.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/statsave.h"

struct PcCoreState;

inline constexpr size_t kStatsaveFileHeaderSize = 48;
inline constexpr uint32_t kStatsaveVersion = 0x2A62;

// Chunk coders.
enum StatsaveChunkType : uint8_t {
    STATSAVE_PLAIN = 0,
    STATSAVE_END = 1,
    STATSAVE_COMM = 2,
    STATSAVE_DMAC = 3,
    STATSAVE_EGC = 4,
    STATSAVE_EPSON = 5,
    STATSAVE_EVENTS = 6,
    STATSAVE_EXTMEM = 7,
    STATSAVE_FDD = 8,
    STATSAVE_FMBOARD = 9,
    STATSAVE_GAIJI = 10,
    STATSAVE_HOSTDRV = 11,
    STATSAVE_MEMORY = 12,
    STATSAVE_SXSI = 13,
    STATSAVE_CLVGA = 14, // the accelerator chip's image, as long as the chip needs
    STATSAVE_SOUND_CLOCK = 15, // where the sound stream has rendered to
    STATSAVE_BEEP_PCM = 16,    // the PIT-DAC count playing and the ones not yet played
    STATSAVE_CHUNK_LIST = 17,  // the names of the chunks written before it
};

// One row of the chunk table.
struct StatsaveChunkEntry {
    char name[12];
    uint16_t version;
    StatsaveChunkType type;
    void *data;    // the record (plain rows)
    uint32_t size; // record size in bytes (plain rows)
};

// The chunk table in file order; the first row is "PCCORE", the last
// "TERMINATE".
const StatsaveChunkEntry *statsave_chunk_table(size_t *count);

// Writes the whole machine to `path` atomically: the data go to a new file
// of a unique name beside it (never through a link found there), are
// flushed to the disk, and replace `path` only after every chunk was
// written. 0, or -1 with `path` untouched, no temporary file left behind and
// *error (when given) saying why. A target that exists and is not a regular
// file, or a path too long for its temporary name, is refused.
int statsave_save(const char *path, const char **error = nullptr);

// statsave_save in two steps, so that the machine is needed only for the
// first: statsave_capture checks the path as the save does and freezes the
// machine into memory; statsave_write_image then writes that file as the
// save does, without the machine. A machine too large to be held twice is
// not copied (in_memory false): its write-out still reads the machine.
struct StatsaveImage {
    std::string target; // the file replaced (links followed)
    std::vector<uint8_t> bytes;
    bool in_memory = false;
};
int statsave_capture(const char *path, StatsaveImage &image, const char **error = nullptr);
int statsave_write_image(const StatsaveImage &image, const char **error = nullptr);
// Restores the machine from `path`: 0, kStatsaveWarning, or -1. A refused
// file leaves the machine running as it was: every record is read and
// checked before the machine changes. Should a record that passed every
// check still be refused while the machine is rebuilt, the machine is
// powered on afresh rather than run half restored, and *powered_on (when
// given) says so: the caller then owes it the steps of any power-on. On -1,
// *error (when given) says what is wrong with the file. kStatsaveWarning
// whenever the load left something out: a device the file has no chunk for
// (it starts from power-on), a raw record cut short, a chunk or part this
// build does not know; each goes to the log, and *warnings (when given)
// names them all in one text, valid until the next load.
int statsave_load(const char *path, bool *powered_on = nullptr, const char **error = nullptr,
                  const char **warnings = nullptr);

// ---- Repairs after raw records were read ------------------------------------------

// Core state from a file: base clock one of the two oscillators, multiplier
// within the option range, real clock recomputed, extended memory within the
// option maximum, model one of the three.
void pccore_sanitize_loaded(PcCoreState &core);
// Records whose fields index, shift or map memory, and the slice counters
// (at most the scheduler's longest slice).
void cpu_sanitize_loaded();
void pic_sanitize_loaded();
void pit_sanitize_loaded();
void dmac_sanitize_loaded();
void mouse_sanitize_loaded();
void calendar_sanitize_loaded();
void emsio_sanitize_loaded();
// The BIOS I/O replay queue: a count beyond its entries empties it.
void biosioemu_sanitize_loaded();

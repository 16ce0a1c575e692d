#pragma once
// Between the CD image's openers and its common attach.
#include <cstdint>
#include <string>
#include <vector>

#include "storage/cd_image.h"

struct SxsiDevice;
struct FileHandle;

// What an opener hands to the attach: the data file and the tracks, in
// order, without the lead-out.
struct CdLayout {
    std::string data_path;
    std::vector<CdImageTrack> tracks;
};

// Fills first, last and sectors of every track from the data size: each
// track but the last ends where the next one starts, the last takes whole
// sectors of what remains. With one track of size 0 the size is found from
// the data size as for a plain file. Sets `total`. False when the layout
// cannot hold (starts out of order, a sector size that is not 2048, 2352
// or 2448, a remainder that is not whole sectors, an empty last track).
bool cd_compute_layout(std::vector<CdImageTrack> &tracks, uint64_t data_size, int64_t &total);
// Opens the data file read-only, builds the image object and sets the
// slot's fields and callbacks: 0, or 1 with the slot untouched.
int cd_attach(SxsiDevice *slot, CdLayout &layout, int64_t total);

// The openers: 0 with `layout` and `total` filled, or 1.
int cd_parse_cue(const char *path, CdLayout &layout, int64_t &total);
int cd_parse_ccd(const char *path, CdLayout &layout, int64_t &total);
int cd_parse_mds(const char *path, CdLayout &layout, int64_t &total);
int cd_parse_nrg(const char *path, CdLayout &layout, int64_t &total);

// The size of a file by path, or -1 when it cannot be opened.
int64_t cd_file_size(const std::string &path);
// `path` with its extension replaced by `extension` (".img", ".mdf").
std::string cd_sibling(const char *path, const char *extension);

#pragma once
// Loading a SoundFont file: the reference-counted handle the session and
// every synthesiser hold, the bank behind it, the strict layout scan shared
// with the compressed route, and the plain route that plays 16-bit samples
// in place from a read-only mapping of the user's file.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include "midi/soundfont.h"
#include "midi/soundfont_parse.h"

struct SampleCache;

inline constexpr int32_t kSoundFontPlain = 2;
inline constexpr int32_t kSoundFontCompressed = 3;

struct SoundFontBank {
    int32_t kind;           // kSoundFontPlain or kSoundFontCompressed
    SynthEngine *engine;    // the parse result every synthesiser copies
    SampleCache *cache;     // compressed files only
    const uint8_t *mapping; // read-only mapping of the whole file (plain files)
    size_t mapping_length;
    bool owns_mapping;
    size_t smpl_offset; // "smpl" data inside the mapping; 0 and 0 when not located
    uint32_t smpl_size;
};

struct SoundFontFile {
    std::atomic<int32_t> references; // 1 after opening, one more per synthesiser
    SoundFontBank *bank;
};

// Takes one more reference of an open file (a synthesiser made on it).
void soundfont_add_reference(SoundFontFile *font);
// Frees a bank: its engine template, sample cache and own mapping. Null is ignored.
void soundfont_free_font(SoundFontBank *bank);

// The strict layout scan of a mapped file. Offsets count from `base`.
struct SoundFontScan {
    const uint8_t *base; // in: the mapping
    size_t length;
    const uint8_t *smpl; // out: "smpl" data and its size in bytes
    uint32_t smpl_size;
    size_t pdta_offset; // out: the "pdta" list, its 12-byte header included
    uint64_t pdta_size;
    size_t shdr_offset;    // out: the "shdr" data
    uint32_t sample_count; // out: sample headers without the terminal one
};
// 0 when the file is a RIFF "sfbk" made only of lists that nest properly,
// with one "pdta" holding one "shdr" of whole sample headers (the terminal
// one and at least one more) and an "sdta" holding "smpl" and no "smpo";
// else 2.
SoundFontStatus soundfont_scan_riff(SoundFontScan *scan);

// What is wrong with the layout of a file that would not open as a
// SoundFont ("unsupported"), as a sentence: where a cut-short file ends,
// which chunk claims more bytes than its list or the file holds, which
// hydra chunk is not a whole number of records or is missing. Empty when
// the layout is sound (the fault then lies in what the chunks hold) or the
// file cannot be read.
std::string soundfont_layout_problem(const char *path);
std::string soundfont_layout_problem(const uint8_t *base, size_t length);

// The plain route over the bank's own mapping: 0, or 2 when the file holds
// compressed samples, cannot be parsed or has no preset.
SoundFontStatus soundfont_load_plain(SoundFontBank *bank);

// Stream callbacks over the bank's mapping; `user` is a SoundFontMappingStream.
struct SoundFontMappingStream {
    const SoundFontBank *bank;
    size_t position;
};
bool soundfont_mapping_read(void *user, void *dest, uint32_t n);
bool soundfont_mapping_skip(void *user, uint32_t n);
const int16_t *soundfont_mapping_map_samples(void *user, uint32_t n);

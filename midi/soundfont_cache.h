#pragma once
// The sample cache of a compressed SoundFont: every sample of the file gets
// a page-aligned slot in one large anonymous area, the sample headers are
// rewritten to point into it, and each Ogg Vorbis stream is decoded into its
// slot only when a synthesiser first plays it. Decoded samples stay within a
// byte budget; a sample no sounding voice holds is evicted, least recently
// used first, by mapping fresh pages over its slot. A synthesiser's pins are
// brought up to date with its sounding voices when room is needed.
#include <cstddef>
#include <atomic>
#include <cstdint>
#include <mutex>

#include "midi/soundfont.h"
#include "midi/soundfont_parse.h"
#include "midi/soundfont_vorbis.h"

inline constexpr uint8_t kCacheEntryEmpty = 0;
inline constexpr uint8_t kCacheEntryVorbis = 1;
inline constexpr uint8_t kCacheEntryPcm = 2;

// Zero samples after every decoded sample: interpolation and the loop wrap
// read silence past the end.
inline constexpr uint32_t kCacheGuardSamples = 46;
// The decoded area must stay below this many samples.
inline constexpr uint64_t kCacheAreaLimit = 0x7FFFF800;
// Enough for the largest single preset of the common General MIDI fonts (the
// MuseScore General grand piano decodes to about 96 MiB).
inline constexpr uint64_t kCacheDefaultBudget = 0x8000000; // 128 MiB

// One Ogg stream in memory, for libvorbisfile.
struct SoundFontOggSource {
    const uint8_t *data;
    size_t size;
    size_t position;
};
// A first fetch of an Ogg Vorbis sample only opens its stream, so that a
// chord of many new samples still starts within its frame; each render then
// decodes what the voices read in it, and kCacheStreamAhead samples more per
// frame rendered, shared by the streams (32 at 44.1 kHz finishes a 10 s
// sample in about 0.3 s). There are streams for twice a synthesiser's
// voices: a new sample takes a free stream, or the stream of a sample no
// voice holds any more (its partly decoded slot is given up, to be decoded
// again from its start when played again), so that a note-on never has to
// decode the rest of a sample to free one.
inline constexpr uint32_t kCacheStreamAhead = 32;
inline constexpr uint32_t kCacheStreams = 512;

struct SampleCacheEntry {
    uint32_t slot_offset;   // samples from the start of the decoded area
    uint32_t length;        // decoded samples
    uint32_t slot_size;     // samples, a whole number of pages
    uint32_t source_offset; // bytes into the "smpl" data
    uint32_t source_length; // bytes
    uint32_t pins;          // synthesisers holding it
    uint64_t stamp;         // LRU clock at its last pin
    uint8_t state;          // kCacheEntryEmpty, kCacheEntryVorbis or kCacheEntryPcm
    uint8_t loaded;
    int16_t stream;         // the stream still decoding it, or -1
    uint32_t decoded;       // samples in its slot so far (length once complete)
};
static_assert(sizeof(SampleCacheEntry) == 40);

// One sample being decoded as it plays: its Ogg stream's decoder.
struct SampleCacheStream {
    int32_t entry; // -1: free
    VorbisDecoder *decoder;
};

struct SampleCache {
    std::mutex mutex;
    int fd; // the SoundFont, open while the cache lives
    const uint8_t *mapping;
    size_t mapping_length;
    const uint8_t *smpl; // from the strict scan
    uint32_t smpl_size;
    size_t pdta_offset;
    uint64_t pdta_size; // its list header included
    size_t shdr_offset;
    uint32_t sample_count;
    uint32_t compressed_count;
    SampleCacheEntry *entries; // one per sample header, in header order
    uint32_t page_samples;
    uint64_t area_samples;
    int16_t *area; // anonymous read-write mapping
    size_t area_length;
    SynthEngine *engine; // the bank's engine template (the bank frees it)
    uint64_t budget;     // bytes
    uint64_t resident;   // page-rounded bytes of the loaded samples
    uint64_t clock;
    SampleCacheStream streams[kCacheStreams];
    VorbisSetupTable setups; // the streams' shared decoder set-ups
    std::atomic<uint32_t> streaming; // streams in use: read without the mutex
};

// What one synthesiser has pinned: one bit per cache sample.
struct SamplePinSet {
    SampleCache *cache;
    SynthEngine *engine;
    uint64_t *bits; // (sample count + 63) / 64 + 1 words
};

// The fetch hook a synthesiser on a compressed file calls at every note-on
// for every matching region; 0 means the region is skipped.
using SampleFetchHook = int (*)(SamplePinSet *pins, const SoundFontRegion *region);

// Sizes every sample and lays out the slots (the cache's scan fields, file
// descriptor and mapping are set): 0, 2 (no compressed sample, too large),
// 3 (no memory).
SoundFontStatus soundfont_build_sample_cache(SampleCache *cache);
// Maps the decoded area, sets the budget (0: the 128 MiB default), parses
// the rewritten header into `*engine` (also kept by the cache): 0, 2 or 3.
SoundFontStatus soundfont_cache_finish(SampleCache *cache, uint64_t budget, SynthEngine **engine);

// 1 when the region's sample is resident (and now pinned by `pins`) or needs
// nothing, 0 when it cannot be made resident within the budget or every
// stream decodes a sample still pinned (the synthesiser then repins and
// tries again).
int soundfont_cache_fetch(SamplePinSet *pins, const SoundFontRegion *region);
// Decodes, for each of `count` sounding voices, its sample (at `offsets[i]`)
// at least up to area sample `needed[i]`, then every sample still streaming
// a further step bounded by `frames` (those about to be rendered). Called
// before each render while `streaming` is not 0.
void soundfont_cache_stream(SamplePinSet *pins, const uint32_t *offsets, const uint32_t *needed, uint32_t count,
                            uint32_t frames);
// Releases every pin of `pins`.
void soundfont_cache_unpin(SamplePinSet *pins);
// Makes `pins` hold exactly the loaded samples at the `count` sample
// `offsets` (those of the voices still sounding), releasing the samples of
// voices that have ended so that they can be evicted.
void soundfont_cache_repin(SamplePinSet *pins, const uint32_t *offsets, uint32_t count);
// A pin set with no pins, or null when memory runs out; freeing unpins it.
SamplePinSet *soundfont_pin_set_create(SampleCache *cache, SynthEngine *engine);
void soundfont_pin_set_free(SamplePinSet *pins);
// Unmaps the area and the file, closes the descriptor and frees the cache
// (not the engine). Null is ignored.
void soundfont_cache_free(SampleCache *cache);

// The rewritten header as a stream for soundfont_parse.
struct SoundFontHeaderStream {
    SampleCache *cache;
    uint8_t header[32];
    uint32_t header_length;
    uint8_t *list; // the rewritten "pdta" list
    uint64_t list_length;
    uint64_t position;
};
bool soundfont_header_read(void *user, void *dest, uint32_t n);
bool soundfont_header_skip(void *user, uint32_t n);
const int16_t *soundfont_header_map_samples(void *user, uint32_t n);

size_t soundfont_ogg_read(void *dest, size_t size, size_t count, void *user);
int soundfont_ogg_seek(void *user, int64_t offset, int whence);
long soundfont_ogg_tell(void *user);

/*
 * Plays a font with compressed samples as if it held plain 16-bit ones. Each sample gets a fixed,
 * page-aligned slot in one large reserved memory area, and the font's headers are rewritten to
 * point there, so the engine needs no knowledge of the cache. soundfont_build_sample_cache sizes
 * the slots, and soundfont_cache_finish then maps the area and parses the rewritten font. During
 * play, a fetch loads a sample and pins it for one synthesiser, the stream call decodes Vorbis
 * ahead of the voices, and a repin drops what is no longer heard. Unpinned samples lose their
 * pages when the budget runs short. The cache's mutex guards pins, residency and streams.
 */
#include "midi/soundfont_cache.h"

#include <algorithm>
#include <cassert>
#include <cstdlib>
#include <cstring>
#include <new>
#include <sys/mman.h>
#include <unistd.h>
#include <vorbis/vorbisfile.h>

namespace {

constexpr uint32_t kHeaderSize = 46;
// Samples with this type bit live in a sound card's ROM, not in the file, so they get an empty
// entry.
constexpr uint16_t kRomSample = 0x8000;
constexpr uint16_t kCompressedSample = 0x10;
// Twice this count, the size in bytes, still lies below 2^31.
constexpr uint32_t kLargestFrameCount = 0x3FFFFFFE;
constexpr uint32_t kDecodeStep = 0x8000; // samples

uint32_t le32(const uint8_t *p) {
    // The top byte is widened before its shift: as a plain int, 80h or more shifted by 24 would
    // run into the sign bit.
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}

void put_le32(uint8_t *p, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// A page size that keeps slots aligned for remapping.
uint32_t host_page_bytes() {
    const long page = sysconf(_SC_PAGESIZE);
    // A failed sysconf returns -1 and lands here too. Slot sizes and remapping both count in this
    // unit, so an odd value is replaced by 4096.
    if (page < 64 || (page & (page - 1)) != 0 || page > (1 << 24)) return 4096;
    return static_cast<uint32_t>(page);
}

uint64_t round_up(uint64_t value, uint64_t unit) {
    // Rounds up to a whole multiple of a non-zero unit: 10000 with unit 4096 gives 3 x 4096 =
    // 12288, while 8192 stays 8192.
    return (value + unit - 1) / unit * unit;
}

// No close callback: the bytes belong to the font's mapping, so ov_clear leaves them alone. The
// seek callback is what lets ov_pcm_total find the length without decoding.
const ov_callbacks kOggCallbacks = {soundfont_ogg_read, soundfont_ogg_seek, nullptr, soundfont_ogg_tell};

// Opens one stream that must be a mono Ogg Vorbis stream, to size it; false
// (and nothing left open) otherwise.
bool open_mono(OggVorbis_File &vf, SoundFontOggSource &source) {
    if (source.size < 4 || std::memcmp(source.data, "OggS", 4) != 0) return false;
    // vorbisfile keeps the pointer to the source, so the source must live until ov_clear.
    if (ov_open_callbacks(&source, &vf, nullptr, 0, kOggCallbacks) != 0) return false;
    const vorbis_info *info = ov_info(&vf, -1);
    if (!info || info->channels != 1) {
        ov_clear(&vf);
        return false;
    }
    return true;
}

// Frames of a compressed sample, or 0 when it cannot be played.
uint32_t frame_count(const uint8_t *data, size_t size) {
    SoundFontOggSource source{data, size, 0};
    OggVorbis_File vf;
    if (!open_mono(vf, source)) return 0;
    const ogg_int64_t total = ov_pcm_total(&vf, -1);
    ov_clear(&vf);
    // A failed ov_pcm_total is negative and so ends as 0 too, which leaves the sample without
    // frames.
    return total >= 1 && total <= kLargestFrameCount ? static_cast<uint32_t>(total) : 0;
}

// Ends a sample's stream: what was not decoded stays zero.
void close_stream(SampleCache &cache, SampleCacheEntry &entry) {
    if (entry.stream < 0) return;
    SampleCacheStream &st = cache.streams[entry.stream];
    soundfont_vorbis_close(st.decoder);
    st.entry = -1;
    entry.stream = -1;
    // Marking the whole length as decoded stops further decoding. The undecoded part reads as
    // silence because slot pages are zero before a load.
    entry.decoded = entry.length;
    cache.streaming.fetch_sub(1, std::memory_order_relaxed);
}

// Decodes an entry's stream on to at least `upto` samples (or its end).
void decode_to(SampleCache &cache, SampleCacheEntry &entry, uint32_t upto) {
    if (entry.stream < 0) return;
    VorbisDecoder *decoder = cache.streams[entry.stream].decoder;
    int16_t *slot = cache.area + entry.slot_offset;
    upto = std::min(upto, entry.length);
    while (entry.decoded < upto) {
        const uint32_t want = std::min(upto - entry.decoded, kDecodeStep);
        const uint32_t got = soundfont_vorbis_read(decoder, slot + entry.decoded, want);
        entry.decoded += got;
        if (got < want) break; // the end, or damage
    }
    // Reaching the target short of the sample's end keeps the stream open for the next call. With
    // length 100000 and a target of 40000, the loop reads 32768 and then 7232 samples and returns
    // here; at the end, or after a short read, the stream is closed instead.
    if (entry.decoded >= upto && entry.decoded < entry.length) return;
    close_stream(cache, entry);
}

void evict(SampleCache &cache, SampleCacheEntry &entry);

// A stream for a new sample: a free one, or else that of a sample no
// synthesiser holds, whose slot is given up (it decodes again from its start
// when played again). Null when every stream decodes a held sample.
SampleCacheStream *free_stream(SampleCache &cache) {
    for (SampleCacheStream &st : cache.streams)
        if (st.entry < 0) return &st;
    for (SampleCacheStream &st : cache.streams)
        if (cache.entries[st.entry].pins == 0) {
            // Evicting closes the sample's stream, which sets st.entry to -1, so the stream is
            // free when it is returned.
            evict(cache, cache.entries[st.entry]);
            return &st;
        }
    return nullptr;
}

// Starts decoding a compressed sample into its slot as it plays: only its
// stream is opened now, on a shared decoder set-up where one fits. False
// when no stream can be had.
bool decode_vorbis(SampleCache &cache, SampleCacheEntry &entry) {
    SampleCacheStream *st = free_stream(cache);
    if (!st) return false;
    entry.decoded = 0;
    if (!soundfont_vorbis_open(st->decoder, &cache.setups, cache.smpl + entry.source_offset, entry.source_length)) {
        // The stream was not claimed, so it stays free for another sample. The entry still counts
        // as loaded and keeps its share of the budget until it is evicted.
        entry.decoded = entry.length; // damaged: it plays as silence
        return true;
    }
    st->entry = static_cast<int32_t>(&entry - cache.entries);
    entry.stream = static_cast<int16_t>(st - cache.streams);
    cache.streaming.fetch_add(1, std::memory_order_relaxed);
    return true;
}

// Returns an evicted sample's pages to the system; zeros them when fresh
// pages cannot be mapped.
void evict(SampleCache &cache, SampleCacheEntry &entry) {
    const uint64_t page_bytes = uint64_t{cache.page_samples} * 2;
    // The same rounding as in load, so exactly what was added to the resident total is taken off
    // again. The slot is at least this large, so no neighbour's page is touched.
    const uint64_t bytes = round_up(uint64_t{entry.length} * 2, page_bytes);
    uint8_t *at = reinterpret_cast<uint8_t *>(cache.area) + uint64_t{entry.slot_offset} * 2;
    assert(reinterpret_cast<uintptr_t>(at) % page_bytes == 0);
    assert(at >= reinterpret_cast<uint8_t *>(cache.area) &&
           at + bytes <= reinterpret_cast<uint8_t *>(cache.area) + cache.area_length);
    // MAP_FIXED swaps the pages in place, so the slot's address, which the engine's headers refer
    // to, stays valid. The fresh pages read as zero, which the next decode into this slot relies
    // on.
    void *fresh = mmap(at, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED | MAP_NORESERVE,
                       -1, 0);
    if (fresh == MAP_FAILED) std::memset(at, 0, bytes);
    close_stream(cache, entry);
    entry.loaded = 0;
    cache.resident -= bytes;
}

// The loaded, unpinned sample used longest ago (first in order on a tie).
SampleCacheEntry *eviction_victim(SampleCache &cache) {
    SampleCacheEntry *best = nullptr;
    for (uint32_t i = 0; i < cache.sample_count; ++i) {
        SampleCacheEntry &e = cache.entries[i];
        // Pinned samples are passed over, since a synthesiser may be reading them. Empty entries
        // own no pages, so evicting them would gain nothing.
        if (e.loaded && e.pins == 0 && e.length && (!best || e.stamp < best->stamp)) best = &e;
    }
    return best;
}

// Makes an entry resident; false when it cannot fit within the budget.
bool load(SampleCache &cache, SampleCacheEntry &entry) {
    // Whole pages are charged, not samples: with 4096-byte pages, 5000 samples are 10000 bytes and
    // cost 12288.
    const uint64_t need = round_up(uint64_t{entry.length} * 2, uint64_t{cache.page_samples} * 2);
    if (need > cache.budget) return false;
    // Evicts one sample at a time until the new one fits. If all that is left is pinned, the load
    // fails, but the samples already evicted stay evicted.
    while (cache.budget < cache.resident + need) {
        SampleCacheEntry *victim = eviction_victim(cache);
        if (!victim) return false;
        evict(cache, *victim);
    }
    if (entry.state == kCacheEntryVorbis) {
        // May evict one more sample to obtain a stream. A failure returns before the entry is
        // marked loaded or charged to the budget.
        if (!decode_vorbis(cache, entry)) return false;
    } else {
        std::memcpy(cache.area + entry.slot_offset, cache.smpl + entry.source_offset, entry.source_length);
        entry.decoded = entry.length;
    }
    entry.loaded = 1;
    cache.resident += need;
    return true;
}

} // namespace

size_t soundfont_ogg_read(void *dest, size_t size, size_t count, void *user) {
    auto *s = static_cast<SoundFontOggSource *>(user);
    if (size == 0) return 0;
    // Like fread, this delivers whole elements only: with 10 bytes left and a size of 4, two
    // elements are copied and the position moves by 8.
    const size_t left = (s->size - s->position) / size;
    const size_t elements = std::min(count, left);
    std::memcpy(dest, s->data + s->position, elements * size);
    s->position += elements * size;
    return elements;
}

int soundfont_ogg_seek(void *user, int64_t offset, int whence) {
    auto *s = static_cast<SoundFontOggSource *>(user);
    int64_t from;
    switch (whence) {
    case SEEK_SET: from = 0; break;
    case SEEK_CUR: from = static_cast<int64_t>(s->position); break;
    case SEEK_END: from = static_cast<int64_t>(s->size); break;
    default: return -1;
    }
    // Compares against the room on either side before adding, so a huge offset cannot overflow the
    // sum. The end itself is a valid target; a refused seek leaves the position as it was.
    if (offset < -from || offset > static_cast<int64_t>(s->size) - from) return -1;
    s->position = static_cast<size_t>(from + offset);
    return 0;
}

long soundfont_ogg_tell(void *user) {
    return static_cast<long>(static_cast<SoundFontOggSource *>(user)->position);
}

// Gives each sample header an entry and a slot, without reserving any sample memory yet. An early
// return frees nothing: what was made so far stays in the cache.
SoundFontStatus soundfont_build_sample_cache(SampleCache *cache) {
    cache->page_samples = host_page_bytes() / 2;
    for (SampleCacheStream &st : cache->streams) {
        st.entry = -1;
        st.decoder = soundfont_vorbis_create();
        if (!st.decoder) return kSoundFontNoMemory;
    }
    const uint32_t count = cache->sample_count;
    // At least one entry is requested, because calloc of zero bytes may return null, which would
    // look like a lack of memory. The zeroed entries have length 0, which is what a skipped sample
    // keeps.
    cache->entries = static_cast<SampleCacheEntry *>(std::calloc(std::max<uint32_t>(count, 1), sizeof(SampleCacheEntry)));
    if (!cache->entries) return kSoundFontNoMemory;
    cache->compressed_count = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t *h = cache->mapping + cache->shdr_offset + uint64_t{i} * kHeaderSize;
        const uint32_t s = le32(h + 20), e = le32(h + 24);
        const uint16_t type = static_cast<uint16_t>(h[44] | h[45] << 8);
        SampleCacheEntry &entry = cache->entries[i];
        entry.stream = -1;
        if (type & kRomSample) continue;
        if (type & kCompressedSample) {
            ++cache->compressed_count;
            // A compressed sample's start and end are byte offsets into the sample chunk, whereas
            // those of a plain sample count 16-bit samples and are doubled below.
            if (s >= e || e > cache->smpl_size) continue;
            const uint32_t frames = frame_count(cache->smpl + s, e - s);
            if (!frames) continue;
            entry.state = kCacheEntryVorbis;
            entry.length = frames;
            entry.source_offset = s;
            entry.source_length = e - s;
        } else if (s < e && e <= cache->smpl_size / 2) {
            entry.state = kCacheEntryPcm;
            entry.length = e - s;
            entry.source_offset = 2 * s;
            entry.source_length = 2 * (e - s);
        }
    }
    uint64_t total = 0;
    for (uint32_t i = 0; i < count; ++i) {
        SampleCacheEntry &entry = cache->entries[i];
        // Slots start and end on page boundaries, so one sample can be evicted without harming the
        // next. Entry i keeps the slot of header i even if it is unplayable, and the offsets rise
        // with the index, as the binary search in sample_at requires.
        const uint64_t slot = round_up(uint64_t{entry.length} + kCacheGuardSamples, cache->page_samples);
        if (total + slot >= kCacheAreaLimit) return kSoundFontUnsupported;
        entry.slot_offset = static_cast<uint32_t>(total);
        entry.slot_size = static_cast<uint32_t>(slot);
        total += slot;
    }
    // Only a font with at least one sample flagged as compressed goes through the cache, though
    // samples that failed to open count here as well.
    if (cache->compressed_count == 0) return kSoundFontUnsupported;
    cache->area_samples = total;
    return kSoundFontOk;
}

// Serves the parser a font that exists only in pieces: the built header, then the sample area,
// then the rewritten list. A read must lie wholly inside the header or the list; one that touches
// the sample area fails and does not move the position.
bool soundfont_header_read(void *user, void *dest, uint32_t n) {
    auto *s = static_cast<SoundFontHeaderStream *>(user);
    const uint64_t area = s->cache->area_samples * 2, list_at = s->header_length + area;
    if (s->position + n <= s->header_length) {
        std::memcpy(dest, s->header + s->position, n);
    } else if (s->position >= list_at && s->position + n <= list_at + s->list_length) {
        std::memcpy(dest, s->list + (s->position - list_at), n);
    } else {
        return false;
    }
    s->position += n;
    return true;
}

bool soundfont_header_skip(void *user, uint32_t n) {
    auto *s = static_cast<SoundFontHeaderStream *>(user);
    // The position moves even when the skip runs past the end and false is returned.
    s->position += n;
    return s->position <= s->header_length + s->cache->area_samples * 2 + s->list_length;
}

const int16_t *soundfont_header_map_samples(void *user, uint32_t n) {
    auto *s = static_cast<SoundFontHeaderStream *>(user);
    // Hands out the live area itself instead of a copy, and only when the parser stands right
    // behind the header and asks for the whole of it. Samples loaded later thus appear to the
    // engine without another step.
    if (s->position != s->header_length || n != s->cache->area_samples * 2) return nullptr;
    s->position += n;
    return s->cache->area;
}

SoundFontStatus soundfont_cache_finish(SampleCache *cache, uint64_t budget, SynthEngine **engine) {
    const uint64_t area_bytes = cache->area_samples * 2;
    // One zero page past the last slot: a region ending at the last sample
    // still has a readable sample after it.
    const size_t length = static_cast<size_t>(area_bytes + uint64_t{cache->page_samples} * 2);
    // Reserves address space for every slot at once. Pages take up memory only when written, so
    // the area may be far larger than the budget.
    void *area = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (area == MAP_FAILED) return kSoundFontNoMemory;
    cache->area = static_cast<int16_t *>(area);
    cache->area_length = length;
    cache->budget = budget ? budget : kCacheDefaultBudget;

    const uint64_t list_length = cache->pdta_size;
    // The RIFF size field has 32 bits. The 24 is the 32-byte header less the 8 bytes that a RIFF
    // size does not count.
    if (area_bytes + list_length + 24 > 0xFFFFFFFFu) return kSoundFontUnsupported;
    auto *list = static_cast<uint8_t *>(std::malloc(static_cast<size_t>(list_length)));
    if (!list) return kSoundFontNoMemory;
    // The mapping stays untouched; the headers are rewritten in this copy.
    std::memcpy(list, cache->mapping + cache->pdta_offset, static_cast<size_t>(list_length));
    uint8_t *headers = list + (cache->shdr_offset - cache->pdta_offset);
    for (uint32_t i = 0; i < cache->sample_count; ++i) {
        uint8_t *h = headers + uint64_t{i} * kHeaderSize;
        const SampleCacheEntry &e = cache->entries[i];
        uint64_t loop_start = le32(h + 28), loop_end = le32(h + 32);
        if (e.state == kCacheEntryPcm) {
            const uint64_t s = le32(h + 20);
            // Loop points of plain samples count from the start of the chunk and are made relative
            // here; those of compressed samples are taken as relative already. For a plain sample
            // at 1000 with a loop start of 1200 and its slot at 4096, the result is 200 and then
            // 4296.
            loop_start = loop_start > s ? loop_start - s : 0;
            loop_end = loop_end > s ? loop_end - s : 0;
        }
        put_le32(h + 20, e.slot_offset);
        put_le32(h + 24, e.slot_offset + e.length);
        // Loop points past the sample's end are pulled back to it, so a loop cannot run into the
        // next slot. For an empty entry all four offsets become the slot's start.
        put_le32(h + 28, static_cast<uint32_t>(std::min<uint64_t>(loop_start, e.length) + e.slot_offset));
        put_le32(h + 32, static_cast<uint32_t>(std::min<uint64_t>(loop_end, e.length) + e.slot_offset));
        h[44] &= 0xCF; // no longer compressed (nor of the 20h kind)
    }
    // Clears the four offsets of the closing record behind the last sample, so the header list
    // must hold sample_count + 1 records.
    std::memset(headers + uint64_t{cache->sample_count} * kHeaderSize + 20, 0, 16);

    SoundFontHeaderStream stream{cache, {}, 32, list, list_length, 0};
    std::memcpy(stream.header, "RIFF", 4);
    put_le32(stream.header + 4, static_cast<uint32_t>(area_bytes + list_length + 24));
    std::memcpy(stream.header + 8, "sfbkLIST", 8);
    put_le32(stream.header + 16, static_cast<uint32_t>(area_bytes + 12));
    std::memcpy(stream.header + 20, "sdtasmpl", 8);
    put_le32(stream.header + 28, static_cast<uint32_t>(area_bytes));
    SynthEngine *parsed = soundfont_parse(
        {&stream, soundfont_header_read, soundfont_header_skip, soundfont_header_map_samples});
    // The list and the stream end with this call, so the parsed engine must not point into either
    // of them.
    std::free(list);
    if (!parsed) return kSoundFontUnsupported;
    // The engine must play straight from the cache's area. Had the parser made its own copy,
    // samples loaded later would never reach it.
    if (parsed->samples != cache->area || parsed->owned_samples || parsed->preset_count == 0) {
        soundfont_free_parse(parsed);
        return kSoundFontUnsupported;
    }
    cache->engine = parsed;
    *engine = parsed;
    return kSoundFontOk;
}

namespace {

// The cache sample whose slot holds `offset`, or -1 before the first slot.
int64_t sample_at(const SampleCache &cache, uint32_t offset) {
    const SampleCacheEntry *first = cache.entries, *last = cache.entries + cache.sample_count;
    const SampleCacheEntry *after = std::upper_bound(
        first, last, offset, [](uint32_t o, const SampleCacheEntry &e) { return o < e.slot_offset; });
    // upper_bound finds the first slot that starts after the offset, and the one before it is the
    // match. With slots at 0, 4096 and 6144, offset 5000 finds index 2 and gives 1. An offset
    // beyond the last slot gives the last sample.
    return after == first ? -1 : after - first - 1;
}

// Drops every pin of `pins`; the caller holds the cache's mutex.
void unpin_locked(SampleCache &cache, SamplePinSet *pins) {
    // Must match the word count allocated in soundfont_pin_set_create.
    const uint32_t words = (cache.sample_count + 63) / 64 + 1;
    for (uint32_t w = 0; w < words; ++w) {
        // Clears the lowest set bit each round, so only pinned samples are visited: bit 3 of word
        // 1 is sample 67.
        for (uint64_t bits = pins->bits[w]; bits; bits &= bits - 1) {
            const uint32_t index = w * 64 + static_cast<uint32_t>(__builtin_ctzll(bits));
            if (index < cache.sample_count && cache.entries[index].pins) --cache.entries[index].pins;
        }
        pins->bits[w] = 0;
    }
}

// Whether `pins` holds a pin of sample `index`.
bool holds(const SamplePinSet *pins, uint32_t index) { return (pins->bits[index / 64] >> (index % 64)) & 1; }

// `pins` takes a pin of sample `index`; the caller holds the cache's mutex.
void pin_locked(SampleCache &cache, SamplePinSet *pins, uint32_t index) {
    ++cache.entries[index].pins;
    pins->bits[index / 64] |= uint64_t{1} << (index % 64);
}

} // namespace

// Returns 0 only when the sample cannot be made resident; an offset without a sample, or an empty
// sample, returns 1.
int soundfont_cache_fetch(SamplePinSet *pins, const SoundFontRegion *region) {
    SampleCache &cache = *pins->cache;
    if (cache.sample_count == 0) return 1;
    const int64_t at = sample_at(cache, region->offset);
    if (at < 0) return 1;
    const auto index = static_cast<uint32_t>(at);
    // Needs no lock: a sample this set has pinned cannot be evicted, and slot offsets do not
    // change after the build. It does require that no other thread changes the same set meanwhile.
    if (holds(pins, index)) return 1;
    std::lock_guard<std::mutex> lock(cache.mutex);
    SampleCacheEntry &entry = cache.entries[index];
    if (!entry.loaded && entry.length && !load(cache, entry)) return 0;
    pin_locked(cache, pins, index);
    // The stamp is set only when a set takes a new pin here, so the eviction order follows these
    // fetches, not how long a sample went on sounding.
    entry.stamp = ++cache.clock;
    return 1;
}

void soundfont_cache_unpin(SamplePinSet *pins) {
    SampleCache &cache = *pins->cache;
    std::lock_guard<std::mutex> lock(cache.mutex);
    unpin_locked(cache, pins);
}

void soundfont_cache_stream(SamplePinSet *pins, const uint32_t *offsets, const uint32_t *needed, uint32_t count,
                            uint32_t frames) {
    SampleCache &cache = *pins->cache;
    std::lock_guard<std::mutex> lock(cache.mutex);
    // What the voices read now, then a bounded step further shared by the
    // streams in turn, so that every sample is complete in the end even if
    // its voices read it slowly. The voices' own reads count against that
    // step: the frame a chord of new samples starts in does no more.
    uint64_t step = uint64_t{frames} * kCacheStreamAhead;
    for (uint32_t i = 0; i < count; ++i) {
        const int64_t at = sample_at(cache, offsets[i]);
        if (at < 0) continue;
        SampleCacheEntry &entry = cache.entries[at];
        // The needed position is an offset into the area, so the slot's start is subtracted: 6000
        // with a slot at 4096 asks for 1904 samples. A sample without an open stream has nothing
        // left to decode.
        if (entry.stream < 0 || needed[i] <= entry.slot_offset) continue;
        const uint32_t from = entry.decoded;
        decode_to(cache, entry, needed[i] - entry.slot_offset);
        // Taking the smaller value keeps the unsigned step from wrapping: 3000 samples decoded
        // against a step of 2000 leave 0.
        step -= std::min<uint64_t>(step, entry.decoded - from);
    }
    for (SampleCacheStream &st : cache.streams) {
        if (step == 0) break;
        if (st.entry < 0) continue;
        SampleCacheEntry &entry = cache.entries[st.entry];
        const uint32_t from = entry.decoded;
        decode_to(cache, entry, static_cast<uint32_t>(std::min<uint64_t>(from + step, entry.length)));
        step -= std::min<uint64_t>(step, entry.decoded - from);
    }
}

void soundfont_cache_repin(SamplePinSet *pins, const uint32_t *offsets, uint32_t count) {
    SampleCache &cache = *pins->cache;
    std::lock_guard<std::mutex> lock(cache.mutex);
    // Dropping and retaking the pins happens under one lock, so no other synthesiser can evict a
    // sample that is still in use in between.
    unpin_locked(cache, pins);
    for (uint32_t i = 0; i < count; ++i) {
        const int64_t at = sample_at(cache, offsets[i]);
        if (at < 0) continue;
        const auto index = static_cast<uint32_t>(at);
        // Several voices may play one sample, but a set holds at most one pin of it; a second pin
        // would never be released, as the set has one bit per sample.
        if (!holds(pins, index) && cache.entries[index].loaded) pin_locked(cache, pins, index);
    }
}

SamplePinSet *soundfont_pin_set_create(SampleCache *cache, SynthEngine *engine) {
    auto *pins = new (std::nothrow) SamplePinSet{cache, engine, nullptr};
    if (!pins) return nullptr;
    // The extra word keeps the request above zero bytes even for a font without samples.
    pins->bits = static_cast<uint64_t *>(std::calloc((cache->sample_count + 63) / 64 + 1, sizeof(uint64_t)));
    if (!pins->bits) {
        delete pins;
        return nullptr;
    }
    return pins;
}

void soundfont_pin_set_free(SamplePinSet *pins) {
    if (!pins) return;
    // Gives the pins back through the cache, so a set must be freed before its cache.
    soundfont_cache_unpin(pins);
    std::free(pins->bits);
    delete pins;
}

void soundfont_cache_free(SampleCache *cache) {
    if (!cache) return;
    // Decoders go first, since their open streams were given the shared set-ups and the mapped
    // file data released below.
    for (SampleCacheStream &st : cache->streams)
        soundfont_vorbis_free(st.decoder);
    soundfont_vorbis_free_setups(&cache->setups);
    // The engine is not freed here, and its samples are this area, so it must not render any more.
    if (cache->area) munmap(cache->area, cache->area_length);
    if (cache->mapping) munmap(const_cast<uint8_t *>(cache->mapping), cache->mapping_length);
    if (cache->fd >= 0) ::close(cache->fd);
    std::free(cache->entries);
    delete cache;
}

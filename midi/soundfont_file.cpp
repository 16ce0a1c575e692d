/*
 * Opens a SoundFont by mapping it and trying two routes in turn: the compressed one, which builds
 * a sample cache from a strictly scanned file, then the plain one, which parses the mapping and
 * uses its samples where they lie. open_bank chooses by the status the first route returns, and
 * soundfont_open wraps the resulting bank in a counted handle whose last release frees it. Mapping
 * and descriptor pass from the opening function to the cache or bank, and each failure path frees
 * what exists by then. A second, more talkative walk over the same chunks words a bad layout as a
 * sentence.
 */
#include "midi/soundfont_file.h"

#include "midi/soundfont_cache.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <iterator>
#include <new>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// No bounds check here: the caller must know that four bytes lie at `offset`.
bool id_at(const uint8_t *base, uint64_t offset, const char *name) {
    return std::memcmp(base + offset, name, 4) == 0;
}

// Assembled byte by byte because a chunk can start at an odd address. The top byte is widened to
// unsigned first, since 0x80 or more shifted by 24 would not fit a signed int.
uint32_t le32_at(const uint8_t *base, uint64_t offset) {
    const uint8_t *p = base + offset;
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// Where a chunk at `offset` ends, its pad byte included; in 64 bits so that
// no size can wrap it.
uint64_t chunk_end(const uint8_t *base, uint64_t offset) {
    // A 5-byte chunk at offset 100 ends at 100 + 8 + 5 + 1 = 114; a 6-byte one also ends at 114,
    // with no pad.
    const uint32_t size = le32_at(base, offset + 4);
    return offset + 8 + size + (size & 1);
}

// The end of the RIFF "sfbk" data, or 0 when the mapping does not start with one.
uint64_t riff_end(const uint8_t *base, size_t length) {
    // The length test comes first so that neither identifier is read past a tiny mapping.
    if (length < 12 || !id_at(base, 0, "RIFF") || !id_at(base, 8, "sfbk")) return 0;
    // The RIFF size leaves out its own 8-byte header. The result may exceed `length`, so callers
    // must compare or clamp it.
    return uint64_t{le32_at(base, 4)} + 8;
}

constexpr uint32_t kSampleHeaderSize = 46;
// A bit of the 16-bit type at bytes 44 and 45 of a sample header.
constexpr uint16_t kCompressedSample = 0x10;
// Status 2 from the compressed route after its cache was built: final.
constexpr SoundFontStatus kSoundFontCompressedRefused = -2;

} // namespace

// The output fields are filled in as chunks are met, so after a refusal they may be half set;
// callers read them only when the status is ok.
SoundFontStatus soundfont_scan_riff(SoundFontScan *scan) {
    const uint8_t *base = scan->base;
    const uint64_t end = riff_end(base, scan->length);
    // 24 bytes are the RIFF header plus one list header. Bytes after the RIFF end are ignored, but
    // a RIFF end past the mapping is refused, which keeps the reads below inside it.
    if (end < 24 || end > scan->length) return kSoundFontUnsupported;
    bool pdta = false, shdr = false, smpl = false;
    uint64_t pdta_end = 0;
    for (uint64_t at = 12; at + 12 <= end;) {
        const uint64_t list_end = chunk_end(base, at);
        // A list needs 4 bytes for its type, and its end, pad included, must lie within the RIFF
        // data.
        if (!id_at(base, at, "LIST") || le32_at(base, at + 4) < 4 || list_end > end)
            return kSoundFontUnsupported;
        const bool is_pdta = id_at(base, at + 8, "pdta"), is_sdta = id_at(base, at + 8, "sdta");
        // Unlike `list_end`, this leaves out the pad byte, so sub-chunks cannot claim it.
        const uint64_t data_end = at + 8 + le32_at(base, at + 4);
        if (is_pdta) {
            if (pdta) return kSoundFontUnsupported;
            pdta = true;
            scan->pdta_offset = at;
            scan->pdta_size = data_end - at;
            pdta_end = data_end;
        }
        // Starts after the list's 8-byte header and 4-byte type. Every sub-chunk advances by at
        // least 8, so even zero-sized ones cannot stall the walk.
        for (uint64_t sub = at + 12; sub + 8 <= data_end;) {
            const uint64_t sub_end = chunk_end(base, sub);
            const uint32_t size = le32_at(base, sub + 4);
            // SF3 writers may leave out the pad byte of an odd-sized "smpl"
            // that ends its "sdta" list (and the list's own, see below).
            const bool unpadded_end = is_sdta && sub + 8 + size == data_end;
            // With an odd "smpl" of 5 bytes at 100 and the list ending at 113, `sub_end` is 114,
            // yet the chunk is accepted because its data end exactly at 113.
            if (sub_end > data_end && !unpadded_end) return kSoundFontUnsupported;
            if (is_pdta && id_at(base, sub, "shdr")) {
                if (shdr || size < 2 * kSampleHeaderSize || size % kSampleHeaderSize)
                    return kSoundFontUnsupported;
                shdr = true;
                scan->shdr_offset = sub + 8;
                // The terminal record is not a sample: 138 bytes are three records and give a
                // count of 2.
                scan->sample_count = size / kSampleHeaderSize - 1;
            } else if (is_sdta && id_at(base, sub, "smpo")) {
                return kSoundFontUnsupported; // 24-bit sample extensions are not played
            } else if (is_sdta && id_at(base, sub, "smpl") && !smpl) {
                smpl = true;
                scan->smpl = base + sub + 8;
                scan->smpl_size = size;
            }
            sub = sub_end;
        }
        at = list_end;
        // The next list then starts one byte early.
        if (is_sdta && data_end & 1 && at + 12 <= end && !id_at(base, at, "LIST") && id_at(base, at - 1, "LIST")) --at;
    }
    if (!pdta || !shdr || !smpl) return kSoundFontUnsupported;
    // One is added to the count to bring the terminal record back into the range checked.
    if (scan->shdr_offset < scan->pdta_offset ||
        scan->shdr_offset + uint64_t{scan->sample_count + 1} * kSampleHeaderSize > pdta_end)
        return kSoundFontUnsupported;
    return kSoundFontOk;
}

namespace {

// The "smpl" data for in-place use: the first one inside an "sdta" list,
// found by a walk that stops at the first chunk that does not fit.
void locate_samples(SoundFontBank &bank) {
    // Zeros mean not located. That is no error: soundfont_mapping_map_samples then offers nothing
    // and the parser copies the samples instead.
    bank.smpl_offset = 0;
    bank.smpl_size = 0;
    const uint8_t *base = bank.mapping;
    // The strict scan may have refused this file, so its RIFF size can run past the mapping; the
    // smaller bound keeps the walk inside. Without a RIFF header the bound is 0 and the loop does
    // not run.
    const uint64_t end = std::min<uint64_t>(bank.mapping_length, riff_end(base, bank.mapping_length));
    for (uint64_t at = 12; at + 12 <= end;) {
        const uint64_t list_end = chunk_end(base, at);
        if (le32_at(base, at + 4) < 4 || list_end > end) return;
        if (id_at(base, at, "LIST") && id_at(base, at + 8, "sdta")) {
            const uint64_t data_end = at + 8 + le32_at(base, at + 4);
            for (uint64_t sub = at + 12; sub + 8 <= data_end;) {
                const uint64_t sub_end = chunk_end(base, sub);
                if (sub_end > data_end) return;
                if (id_at(base, sub, "smpl")) {
                    bank.smpl_offset = sub + 8;
                    bank.smpl_size = le32_at(base, sub + 4);
                    return;
                }
                sub = sub_end;
            }
        }
        at = list_end;
    }
}

// A compressed file that the compressed route refused is not played.
bool has_compressed_samples(const SoundFontBank &bank) {
    // The compressed route also gives up on files it could not lay out, so a plain attempt has to
    // look at the sample types itself. A file the strict scan refuses counts as uncompressed here
    // and is left to the parser.
    SoundFontScan scan{};
    scan.base = bank.mapping;
    scan.length = bank.mapping_length;
    if (soundfont_scan_riff(&scan) != kSoundFontOk) return false;
    for (uint32_t i = 0; i < scan.sample_count; ++i) {
        const uint8_t *header = bank.mapping + scan.shdr_offset + uint64_t{i} * kSampleHeaderSize;
        if ((header[44] | header[45] << 8) & kCompressedSample) return true;
    }
    return false;
}

int open_read_only(const char *path) {
    int fd;
    // Non-blocking, so that opening a named pipe does not wait for a writer; a call interrupted by
    // a signal is repeated.
    do
        fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    while (fd < 0 && errno == EINTR);
    return fd;
}

// Opens and maps the whole file read-only; the descriptor stays open in
// `*fd` on success.
SoundFontStatus map_file(const char *path, int *fd, void **mapping, size_t *length) {
    *fd = open_read_only(path);
    // Any failure to open is reported as missing, whatever the cause.
    if (*fd < 0) return kSoundFontMissing;
    struct stat st;
    SoundFontStatus status = kSoundFontOk;
    if (fstat(*fd, &st) != 0)
        status = kSoundFontIoError;
    else if (!S_ISREG(st.st_mode) || st.st_size < 12) // a pipe or a device must not make opening wait
        status = kSoundFontUnsupported;
    if (status == kSoundFontOk) {
        *length = static_cast<size_t>(st.st_size);
        *mapping = mmap(nullptr, *length, PROT_READ, MAP_PRIVATE, *fd, 0);
        if (*mapping == MAP_FAILED) status = kSoundFontIoError;
    }
    // On failure the descriptor is already closed, so callers must not close it again.
    if (status != kSoundFontOk) ::close(*fd);
    return status;
}

// The compressed route: the file stays mapped and open for the sample
// cache. Status 2 before the cache is built sends the file to the plain
// route; after it, every status is final.
SoundFontStatus open_compressed(const char *path, uint64_t budget, SoundFontBank **out) {
    int fd;
    void *mapping;
    size_t length;
    const SoundFontStatus opened = map_file(path, &fd, &mapping, &length);
    if (opened != kSoundFontOk) return opened;
    SoundFontScan scan{};
    scan.base = static_cast<const uint8_t *>(mapping);
    scan.length = length;
    SoundFontStatus status = soundfont_scan_riff(&scan);
    auto *cache = status == kSoundFontOk ? new (std::nothrow) SampleCache{} : nullptr;
    // Until a cache exists, nothing else owns the mapping and descriptor, so both are released
    // here. An ok status at this point means the allocation failed.
    if (!cache) {
        munmap(mapping, length);
        ::close(fd);
        return status == kSoundFontOk ? kSoundFontNoMemory : status;
    }
    // From here the cache owns the descriptor and the mapping, and soundfont_cache_free releases
    // both.
    cache->fd = fd;
    cache->mapping = scan.base;
    cache->mapping_length = length;
    cache->smpl = scan.smpl;
    cache->smpl_size = scan.smpl_size;
    cache->pdta_offset = scan.pdta_offset;
    cache->pdta_size = scan.pdta_size;
    cache->shdr_offset = scan.shdr_offset;
    cache->sample_count = scan.sample_count;
    status = soundfont_build_sample_cache(cache);
    if (status != kSoundFontOk) {
        soundfont_cache_free(cache);
        return status;
    }
    auto *bank = new (std::nothrow) SoundFontBank{};
    if (!bank) {
        soundfont_cache_free(cache);
        return kSoundFontNoMemory;
    }
    // Attached before the next step, so that soundfont_free_font releases the cache along with the
    // bank if that step fails. The bank's own mapping stays null and unowned, since the cache
    // unmaps the file.
    bank->cache = cache;
    status = soundfont_cache_finish(cache, budget, &bank->engine);
    if (status != kSoundFontOk) {
        soundfont_free_font(bank);
        // Never retried as a plain file once its cache was built.
        return status == kSoundFontUnsupported ? kSoundFontCompressedRefused : status;
    }
    bank->kind = kSoundFontCompressed;
    *out = bank;
    return kSoundFontOk;
}

// The plain route: the whole file mapped read-only, its samples used in place.
SoundFontStatus open_plain(const char *path, SoundFontBank **out) {
    int fd;
    void *mapping;
    size_t length;
    const SoundFontStatus opened = map_file(path, &fd, &mapping, &length);
    if (opened != kSoundFontOk) return opened;
    ::close(fd);
    // The descriptor can be closed by now because a mapping outlives it.
    auto *bank = new (std::nothrow) SoundFontBank{};
    if (!bank) {
        munmap(mapping, length);
        return kSoundFontNoMemory;
    }
    bank->mapping = static_cast<const uint8_t *>(mapping);
    bank->mapping_length = length;
    // Set before loading, so that freeing the bank on failure also unmaps the file.
    bank->owns_mapping = true;
    const SoundFontStatus status = soundfont_load_plain(bank);
    if (status != kSoundFontOk) {
        soundfont_free_font(bank);
        return status;
    }
    *out = bank;
    return kSoundFontOk;
}

SoundFontStatus open_bank(const char *path, uint64_t budget, SoundFontBank **bank) {
    if (!path || !*path) return kSoundFontInvalidArgument;
    const SoundFontStatus status = open_compressed(path, budget, bank);
    // The internal status ends here and reaches callers as plain unsupported, without a second
    // attempt.
    if (status == kSoundFontCompressedRefused) return kSoundFontUnsupported;
    // Success, a missing file, an I/O error and lack of memory are all final; only unsupported
    // leads on to the plain route. An ordinary 16-bit font takes that path, because building the
    // cache reports that no sample is compressed.
    if (status != kSoundFontUnsupported) return status;
    return open_plain(path, bank);
}

} // namespace

bool soundfont_mapping_read(void *user, void *dest, uint32_t n) {
    auto *s = static_cast<SoundFontMappingStream *>(user);
    // Compared by subtraction, which cannot wrap because the position never passes the mapping's
    // length. On failure the position stays put.
    if (n > s->bank->mapping_length - s->position) return false;
    std::memcpy(dest, s->bank->mapping + s->position, n);
    s->position += n;
    return true;
}

bool soundfont_mapping_skip(void *user, uint32_t n) {
    auto *s = static_cast<SoundFontMappingStream *>(user);
    if (n > s->bank->mapping_length - s->position) return false;
    s->position += n;
    return true;
}

// In place only at the located "smpl" data, at an even address, and with
// room for the one sample past the end that interpolation reads.
const int16_t *soundfont_mapping_map_samples(void *user, uint32_t n) {
    auto *s = static_cast<SoundFontMappingStream *>(user);
    const SoundFontBank &bank = *s->bank;
    const uint8_t *at = bank.mapping + s->position;
    // With "smpl" at 1000 and 200 bytes long, the mapping must reach at least byte 1202. Failing
    // any test only costs a copy.
    if (!bank.smpl_offset || s->position != bank.smpl_offset || n != bank.smpl_size ||
        reinterpret_cast<uintptr_t>(at) % 2 != 0 || uint64_t{n} + 2 > bank.mapping_length - s->position)
        return nullptr;
    // Moved only when the samples are offered; after a null the parser reads the same bytes from
    // here into its own buffer.
    s->position += n;
    return reinterpret_cast<const int16_t *>(at);
}

SoundFontStatus soundfont_load_plain(SoundFontBank *bank) {
    // Checked first, since the parser does not look at the compressed flag and would take encoded
    // bytes for 16-bit samples.
    if (has_compressed_samples(*bank)) return kSoundFontUnsupported;
    locate_samples(*bank);
    // A local is enough because the parser uses the stream only during the call. The engine may
    // keep pointing at samples in the mapping, though, so the mapping must outlive it.
    SoundFontMappingStream position{bank, 0};
    const SoundFontStream stream{&position, soundfont_mapping_read, soundfont_mapping_skip,
                                 soundfont_mapping_map_samples};
    SynthEngine *engine = soundfont_parse(stream);
    if (!engine) return kSoundFontUnsupported;
    // The terminal preset record is not counted, so a file holding just that one ends up here.
    if (engine->preset_count == 0) {
        soundfont_free_parse(engine);
        return kSoundFontUnsupported;
    }
    bank->engine = engine;
    bank->kind = kSoundFontPlain;
    return kSoundFontOk;
}

// Also serves half-built banks: a null engine or cache is ignored, and the mapping is released
// only if the bank owns it.
void soundfont_free_font(SoundFontBank *bank) {
    if (!bank) return;
    soundfont_free_parse(bank->engine);
    soundfont_cache_free(bank->cache);
    if (bank->owns_mapping) munmap(const_cast<uint8_t *>(bank->mapping), bank->mapping_length);
    delete bank;
}

// Returns a handle exactly when the result is ok; `status` may be null.
SoundFontFile *soundfont_open(const char *path, uint64_t cache_budget, SoundFontStatus *status) {
    SoundFontBank *bank = nullptr;
    SoundFontStatus result = open_bank(path, cache_budget, &bank);
    SoundFontFile *font = nullptr;
    if (result == kSoundFontOk) {
        font = new (std::nothrow) SoundFontFile{};
        if (font) {
            font->references.store(1);
            font->bank = bank;
        } else {
            // The bank has no owner yet, so it is freed here when no handle can be made for it.
            soundfont_free_font(bank);
            result = kSoundFontNoMemory;
        }
    }
    if (status) *status = result;
    return font;
}

// The caller must already hold a reference, or the font could be freed during the call.
void soundfont_add_reference(SoundFontFile *font) {
    if (font) font->references.fetch_add(1);
}

void soundfont_release(SoundFontFile *font) {
    // fetch_sub gives the count before the decrement. With the opener and one synthesiser the
    // count is 2: the first release sees 2 and returns, the second sees 1 and frees, in whatever
    // order they come.
    if (!font || font->references.fetch_sub(1) != 1) return;
    soundfont_free_font(font->bank);
    delete font;
}

namespace {

// A chunk identifier as text: its four bytes, any that is not printable as "?".
std::string chunk_name(const uint8_t *base, uint64_t offset) {
    std::string name = "\"";
    for (int i = 0; i < 4; ++i) {
        // Unsigned, so that bytes from 0x80 up compare as large values and become "?" in the
        // message.
        const uint8_t c = base[offset + i];
        name += c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?';
    }
    return name + "\"";
}

std::string number(uint64_t n) {
    return std::to_string(n);
}

// The chunks of the "pdta" list and their record sizes.
constexpr struct {
    const char *id;
    // Bytes per record; a chunk's size must be a multiple of it.
    uint32_t record;
} kHydraChunks[] = {{"phdr", 38}, {"pbag", 4}, {"pmod", 10}, {"pgen", 4}, {"inst", 22},
                    {"ibag", 4},  {"imod", 10}, {"igen", 4},  {"shdr", 46}};
constexpr int kHydraCount = static_cast<int>(std::size(kHydraChunks));

// Which of kHydraChunks the chunk at `offset` is, or -1.
int hydra_index(const uint8_t *base, uint64_t offset) {
    for (int i = 0; i < kHydraCount; ++i)
        if (id_at(base, offset, kHydraChunks[i].id)) return i;
    return -1;
}

std::string too_short(uint64_t length) {
    return "the file is " + number(length) + " bytes long, too short for the 12-byte RIFF header";
}

} // namespace

// Reports the first problem met in file order. It is looser than the scan: chunks other than lists
// are stepped over, and a missing pad byte is not reported.
std::string soundfont_layout_problem(const uint8_t *base, size_t length) {
    if (length < 12) return too_short(length);
    if (!id_at(base, 0, "RIFF") || !id_at(base, 8, "sfbk")) return "the file does not begin with RIFF and sfbk";
    const uint64_t end = riff_end(base, length);
    if (end > length)
        return "the file ends at byte " + number(length) + ", but its RIFF header says it runs to byte " +
               number(end) + ": it is cut short";
    bool pdta = false, sdta = false, smpl = false;
    for (uint64_t at = 12; at + 8 <= end;) {
        const uint32_t size = le32_at(base, at + 4);
        const uint64_t data_end = at + 8 + size;
        // A chunk at 12 claiming 100 bytes ends at 120; with the RIFF data ending at 60, it is
        // reported.
        if (data_end > end)
            return "the " + chunk_name(base, at) + " chunk at byte " + number(at) + " claims " + number(size) +
                   " bytes, past the end of the RIFF data at byte " + number(end);
        // The size test ensures that the list type read on the next line belongs to this chunk.
        const bool is_list = id_at(base, at, "LIST") && size >= 4;
        const bool is_pdta = is_list && id_at(base, at + 8, "pdta"), is_sdta = is_list && id_at(base, at + 8, "sdta");
        pdta |= is_pdta;
        sdta |= is_sdta;
        // Declared inside the loop, so each "pdta" list must hold the whole set by itself.
        bool present[kHydraCount] = {};
        for (uint64_t sub = at + 12; is_list && sub + 8 <= data_end;) {
            const uint32_t sub_size = le32_at(base, sub + 4);
            if (sub + 8 + sub_size > data_end)
                return "the " + chunk_name(base, sub) + " chunk at byte " + number(sub) + " claims " +
                       number(sub_size) + " bytes, past the end of its " + chunk_name(base, at + 8) +
                       " list at byte " + number(data_end);
            const int h = is_pdta ? hydra_index(base, sub) : -1;
            // A "phdr" of 77 bytes is two 38-byte records and one byte over, so it is reported.
            if (h >= 0 && sub_size % kHydraChunks[h].record != 0)
                return "the " + chunk_name(base, sub) + " chunk at byte " + number(sub) + " holds " +
                       number(sub_size) + " bytes, not a whole number of " + number(kHydraChunks[h].record) +
                       "-byte records";
            if (h >= 0) present[h] = true;
            smpl |= is_sdta && id_at(base, sub, "smpl");
            sub += 8 + uint64_t{sub_size} + (sub_size & 1);
        }
        // Runs after the sub-chunks are walked; the first one missing in table order is named.
        for (int h = 0; is_pdta && h < kHydraCount; ++h)
            if (!present[h])
                return "the \"pdta\" list at byte " + number(at) + " has no \"" + kHydraChunks[h].id + "\" chunk";
        at = data_end + (size & 1);
        // As in the scan: the next list may start one byte early after an odd "sdta".
        if (is_sdta && data_end & 1 && at + 12 <= end && !id_at(base, at, "LIST") && id_at(base, at - 1, "LIST")) --at;
    }
    // Looked at last, so that a damaged chunk is named in preference to the absence it may have
    // caused.
    if (!pdta) return "the file has no \"pdta\" list of presets and instruments";
    if (!sdta || !smpl) return "the file has no \"smpl\" chunk of sample data";
    return {};
}

std::string soundfont_layout_problem(const char *path) {
    int fd;
    void *mapping;
    size_t length;
    if (!path || !*path) return {};
    // Opened separately because map_file gives the same status for a short file and for one that
    // is not regular, while only the short one deserves a sentence here.
    const int probe = open_read_only(path);
    if (probe < 0) return {};
    struct stat st;
    const bool regular = fstat(probe, &st) == 0 && S_ISREG(st.st_mode);
    ::close(probe);
    if (!regular) return {};
    // `st` is filled in by now, because `regular` requires fstat to have succeeded.
    if (st.st_size < 12) return too_short(static_cast<uint64_t>(st.st_size));
    if (map_file(path, &fd, &mapping, &length) != kSoundFontOk) return {};
    ::close(fd);
    // The sentence holds its own copy of any chunk names, so the mapping can go before it is
    // returned.
    std::string problem = soundfont_layout_problem(static_cast<const uint8_t *>(mapping), length);
    munmap(mapping, length);
    return problem;
}

const char *soundfont_status_name(SoundFontStatus status) {
    static const char *const kNames[] = {"ok",        "missing",   "unsupported",
                                         "no memory", "i/o error", "invalid argument"};
    // The status is the index, so the names must stay in the order of the status values. Negative
    // ones, such as the internal refusal, give "unknown".
    return status >= 0 && status < 6 ? kNames[status] : "unknown";
}

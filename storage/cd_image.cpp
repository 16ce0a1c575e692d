// The CD image object behind a slot: the data file, the track list with its
// lead-out, the sector readers, the track layout every opener shares, and
// the plain sector file.
#include <algorithm>
#include <array>
#include <cstring>
#include <new>

#include "util/file.h"
#include "util/text.h"
#include "storage/cd_image_internal.h"
#include "storage/sxsi.h"

namespace {

// Turns an image path into a track list and serves sectors from it. Opening and probing share
// parse_image, which picks a parser by extension; the parser has cd_compute_layout settle how many
// sectors each track stores, and cd_attach turns those counts into running sector and byte bases.
// Both readers find their file position from these bases through sector_offset. The slot owns the
// CdImage through its untyped image pointer, and the file handle inside can be closed and reopened
// while the tracks stay in memory.
constexpr uint32_t kUserData = 2048;
constexpr uint32_t kSyncAndHeader = 16;
constexpr uint32_t kEdcCovered = 2064; // sync, header and user data of a mode 1 sector

// Entry i is what byte i leaves after eight right shifts with the reflected polynomial, so cd_edc
// can take a whole byte per lookup. For i = 80h seven shifts give 1, and the eighth shifts that
// bit out and leaves D8018001h.
constexpr std::array<uint32_t, 256> make_edc_table() {
    std::array<uint32_t, 256> table{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t r = i;
        for (int bit = 0; bit < 8; ++bit)
            r = (r & 1) ? (r >> 1) ^ 0xD8018001u : r >> 1;
        table[i] = r;
    }
    return table;
}
constexpr std::array<uint32_t, 256> kEdcTable = make_edc_table();

// Sector and byte bases are kept apart because tracks may differ in sector size: 100 sectors of
// 2352 bytes put the next track at sector 100 and byte 235200. The path is kept for cd_reopen.
struct CdImage {
    FileHandle *file = nullptr;
    int count = 0;
    CdImageTrack tracks[kCdMaxTracks + 1] = {}; // the lead-out behind the last
    int64_t base_sector[kCdMaxTracks] = {};     // stored sectors before each track
    uint64_t base_byte[kCdMaxTracks] = {};      // their bytes
    bool check_edc = false;                     // every track has 2352-byte sectors
    char path[kSxsiPathSize] = {};
};

// The device type must be checked before the cast, since slot->image carries no type of its own.
// The public accessors rely on the null result for a slot without an attached CD.
CdImage *image_of(const SxsiDevice *slot) {
    return slot && slot->device_type == SXSI_DEVICE_CDROM && (slot->flags & kSxsiAttached)
               ? static_cast<CdImage *>(slot->image)
               : nullptr;
}

bool valid_size(uint32_t size) {
    return size == 2048 || size == 2352 || size == 2448;
}

// The track that stores sector `lba` (0 <= lba < total).
int track_of(const CdImage &img, int64_t lba) {
    // upper_bound finds the first track that starts after lba, and the track before it holds the
    // sector. With bases 0, 100 and 250, sector 99 gives track 0 and sector 100 gives track 1. A
    // negative lba would give -1, so callers check the range first.
    const int64_t *end = img.base_sector + img.count;
    return int(std::upper_bound(img.base_sector, end, lba) - img.base_sector) - 1;
}

// File offset of the first stored byte of sector `lba`.
uint64_t sector_offset(const CdImage &img, int64_t lba, const CdImageTrack *&track) {
    const int t = track_of(img, lba);
    track = &img.tracks[t];
    // With a data_offset of 0, 100 sectors of 2352 bytes and then a 2048-byte track, sector 103
    // lies at 235200 + 3 * 2048 = 241344.
    return img.tracks[0].data_offset + img.base_byte[t] + uint64_t(lba - img.base_sector[t]) * track->sector_size;
}

bool read_at(FileHandle *file, uint64_t offset, uint8_t *buffer, uint32_t bytes) {
    return file_seek(file, int64_t(offset), FILE_SEEK_SET) == int64_t(offset) &&
           file_read(file, buffer, bytes) == bytes;
}

uint8_t cd_read(SxsiDevice *slot, int64_t sector, uint8_t *buffer, uint32_t bytes) {
    // cd_close leaves the handle null, so the slot has to be open again before the loop reads
    // through it.
    if (sxsi_ensure_open(slot) != 0) return kSxsiNotReady;
    CdImage &img = *static_cast<CdImage *>(slot->image);
    uint8_t raw[kCdRawSector];
    while (bytes > 0) {
        // Checked for each sector, so a request that runs past the end has already filled the
        // buffer with the sectors before it when it fails.
        if (sector < 0 || sector >= slot->total_sectors) return kSxsiOutOfRange;
        // The last piece may be part of a sector: 5000 bytes are read as 2048, 2048 and 904.
        const uint32_t n = std::min(bytes, kUserData);
        const CdImageTrack *track;
        const uint64_t at = sector_offset(img, sector, track);
        if (img.check_edc) {
            if (!read_at(img.file, at, raw, kCdRawSector)) return kSxsiDataError;
            uint32_t stored;
            std::memcpy(&stored, raw + kEdcCovered, 4);
            // A mismatch only marks the slot. The data is still copied, the loop goes on, and the
            // return value does not show it.
            if (cd_edc(raw, kEdcCovered) != stored) slot->media_status = 2;
            std::memcpy(buffer, raw + kSyncAndHeader, n);
        } else {
            // Sectors of 2048 bytes start with the user data; in the larger sizes the sync and
            // header come first and are skipped.
            const uint64_t skip = track->sector_size == kUserData ? 0 : kSyncAndHeader;
            if (!read_at(img.file, at + skip, buffer, n)) return kSxsiDataError;
        }
        sxsi_charge_clocks(n);
        buffer += n;
        bytes -= n;
        ++sector;
    }
    return kSxsiOk;
}

int cd_reopen(SxsiDevice *slot) {
    CdImage &img = *static_cast<CdImage *>(slot->image);
    // Only the handle is renewed. The bases computed by cd_attach stay in use, so the file must
    // still have the same layout.
    img.file = file_open_read(img.path);
    return img.file ? 0 : 1;
}

void cd_close(SxsiDevice *slot) {
    CdImage &img = *static_cast<CdImage *>(slot->image);
    file_close(img.file);
    // The null tells cd_destroy that there is no handle left to close.
    img.file = nullptr;
}

void cd_destroy(SxsiDevice *slot) {
    CdImage *img = static_cast<CdImage *>(slot->image);
    if (img) {
        if (img->file) file_close(img->file);
        delete img;
    }
    slot->image = nullptr;
}

// A plain sector file: one data track of the first sector size that
// divides the file.
int parse_plain(const char *path, CdLayout &layout, int64_t &total) {
    const int64_t size = cd_file_size(path);
    if (size <= 0) return 1;
    // The sector size stays 0, which asks cd_compute_layout to find it from the file size.
    CdImageTrack track{};
    track.adr_control = kCdTrackData;
    track.number = 1;
    layout.data_path = path;
    layout.tracks.assign(1, track);
    return cd_compute_layout(layout.tracks, uint64_t(size), total) ? 0 : 1;
}

} // namespace

uint32_t cd_edc(const uint8_t *data, uint32_t length) {
    uint32_t edc = 0;
    for (uint32_t i = 0; i < length; ++i)
        edc = (edc >> 8) ^ kEdcTable[(edc ^ data[i]) & 0xFF];
    return edc;
}

// An empty file gives 0, not -1. The parsers refuse both, but sxsi_cd_probe uses the difference to
// tell a file that cannot be opened from one that was refused.
int64_t cd_file_size(const std::string &path) {
    FileHandle *file = file_open_read(path.c_str());
    if (!file) return -1;
    const uint64_t size = file_get_size(file);
    file_close(file);
    return int64_t(size);
}

std::string cd_sibling(const char *path, const char *extension) {
    std::string out(path);
    const char *ext = file_get_extension(path);
    // The extension pointer must point into path itself, as the difference is the length to keep.
    // "disc.cue" is cut to "disc.", loses its dot and becomes "disc.img".
    out.resize(size_t(ext - path));
    if (!out.empty() && out.back() == '.') out.pop_back();
    return out + extension;
}

// The tracks are changed in place even when the result is false, so a caller must then drop the
// layout. Tracks past the 99th are cut off.
bool cd_compute_layout(std::vector<CdImageTrack> &tracks, uint64_t data_size, int64_t &total) {
    if (tracks.empty()) return false;
    if (tracks.size() > size_t(kCdMaxTracks)) tracks.resize(kCdMaxTracks);
    if (tracks.size() == 1) {
        // A sheet that names the sector size is believed; only an unknown one
        // is guessed from the file (2352 x 128 n bytes divide by 2048 too).
        CdImageTrack &t = tracks[0];
        // The first size that divides wins: 4704000 bytes are no multiple of 2048, so they become
        // 2000 sectors of 2352.
        if (t.sector_size == 0)
            for (uint32_t size : {2048u, 2352u, 2448u})
                if (data_size % size == 0) {
                    t.sector_size = uint16_t(size);
                    break;
                }
        if (!valid_size(t.sector_size) || data_size % t.sector_size != 0) return false;
        const uint64_t count = data_size / t.sector_size;
        if (count == 0 || count > 0x7FFFFFFFu) return false;
        t.first = 0;
        t.last = uint32_t(count - 1);
        t.sectors = uint32_t(count);
        total = int64_t(count);
        return true;
    }
    uint64_t rest = data_size;
    int64_t sum = 0;
    for (CdImageTrack &t : tracks) {
        if (!valid_size(t.sector_size)) return false;
        // An index0 of 0 means no pregap, so the track then starts at index1.
        t.first = t.index0 ? t.index0 : t.index1;
    }
    // With 2352-byte tracks starting at 0 and 100 and 352800 bytes of data, the first takes 100
    // sectors and leaves 117600 bytes, which makes 50 sectors for the last. Equal starts are
    // refused, as the earlier track would be empty.
    for (size_t i = 0; i + 1 < tracks.size(); ++i) {
        CdImageTrack &t = tracks[i];
        const uint32_t next = tracks[i + 1].first;
        if (next <= t.first) return false;
        t.last = next - 1;
        t.sectors = next - t.first;
        const uint64_t bytes = uint64_t(t.sectors) * t.sector_size;
        // Must come before the subtraction, because rest is unsigned and would wrap.
        if (bytes > rest) return false;
        rest -= bytes;
        sum += t.sectors;
    }
    CdImageTrack &last = tracks.back();
    if (rest % last.sector_size != 0) return false;
    const uint64_t q = rest / last.sector_size;
    if (q == 0 || q > 0x7FFFFFFFu - last.first) return false;
    last.last = uint32_t(last.first + q - 1);
    last.sectors = uint32_t(q);
    // This counts stored sectors, not disc addresses: tracks from 150 to 999 give 850.
    total = sum + int64_t(q);
    return true;
}

int cd_attach(SxsiDevice *slot, CdLayout &layout, int64_t total) {
    // The length test leaves room for the terminating zero, which the memcpy of the path takes
    // along.
    if (layout.tracks.empty() || total <= 0 || layout.data_path.size() >= kSxsiPathSize) return 1;
    CdImage *img = new (std::nothrow) CdImage;
    if (!img) return 1;
    img->file = file_open_read(layout.data_path.c_str());
    if (!img->file) {
        delete img;
        return 1;
    }
    std::memcpy(img->path, layout.data_path.c_str(), layout.data_path.size() + 1);
    img->count = int(std::min<size_t>(layout.tracks.size(), kCdMaxTracks));
    bool audio = false, data = false, all_raw = true;
    int64_t sectors = 0;
    uint64_t bytes = 0;
    // The bases are stored before the track's own size is added, so each entry holds what lies in
    // front of that track.
    for (int i = 0; i < img->count; ++i) {
        const CdImageTrack &t = layout.tracks[size_t(i)];
        img->tracks[i] = t;
        img->base_sector[i] = sectors;
        img->base_byte[i] = bytes;
        sectors += t.sectors;
        bytes += uint64_t(t.sectors) * t.sector_size;
        (t.adr_control & 0x04 ? data : audio) = true;
        all_raw = all_raw && t.sector_size == kCdRawSector;
    }
    // count is at most kCdMaxTracks and the array has one entry more, so the lead-out always fits.
    CdImageTrack &lead_out = img->tracks[img->count];
    lead_out = CdImageTrack{};
    lead_out.adr_control = kCdTrackAudio;
    lead_out.number = kCdLeadOut;
    lead_out.index1 = uint32_t(total);
    img->check_edc = all_raw;

    slot->image = img;
    slot->reopen = cd_reopen;
    slot->read = cd_read;
    slot->close = cd_close;
    slot->destroy = cd_destroy;
    slot->total_sectors = total;
    slot->sector_size = kUserData;
    slot->sectors = 8;
    slot->heads = 17;
    // 8 sectors by 17 heads make 136 per cylinder, rounded up: 1000 sectors give 8 cylinders. The
    // cap keeps the value within 16 bits.
    slot->cylinders = uint16_t(std::min<int64_t>((total + 135) / 136, 0xFFFF));
    slot->header_size = 0;
    slot->media_type = uint8_t((audio ? 0x20 : 0) | (data ? 0x10 : 0));
    slot->media_status = 0;
    return 0;
}

namespace {

// The track list of the image as its extension says to read it: 0, or 1
// when it is refused.
int parse_image(const char *path, CdLayout &layout, int64_t &total) {
    // The extension alone decides, and an unknown one is read as a plain sector file. A refusal
    // can leave the layout partly filled, which sxsi_cd_probe uses to name a data file it cannot
    // open.
    const char *ext = file_get_extension(path);
    if (text_compare_nocase(ext, "cue") == 0) return cd_parse_cue(path, layout, total);
    if (text_compare_nocase(ext, "ccd") == 0 || text_compare_nocase(ext, "cdm") == 0)
        return cd_parse_ccd(path, layout, total);
    if (text_compare_nocase(ext, "mds") == 0) return cd_parse_mds(path, layout, total);
    if (text_compare_nocase(ext, "nrg") == 0) return cd_parse_nrg(path, layout, total);
    return parse_plain(path, layout, total);
}

// The volume descriptors of a data disc start at sector 16: anything
// shorter is no disc.
constexpr int64_t kMinimumSectors = 16;

} // namespace

int sxsi_cd_open(SxsiDevice *slot, const char *path) {
    if (!slot || !path || !*path) return 1;
    CdLayout layout;
    int64_t total = 0;
    return parse_image(path, layout, total) ? 1 : cd_attach(slot, layout, total);
}

const char *sxsi_cd_probe(const char *path) {
    if (!path || !*path) return "no usable path";
    CdLayout layout;
    int64_t total = 0;
    const bool refused = parse_image(path, layout, total) != 0;
    // A sheet whose tracks read well but whose data file is not there (or
    // cannot be opened) names that file: the user has a file to find.
    if (refused && !layout.tracks.empty() && !layout.data_path.empty() && cd_file_size(layout.data_path) < 0) {
        // Static so that the returned pointer outlives the call; the next probe that gets here
        // overwrites the text.
        static std::string why;
        why = "not a CD image: its data file " + layout.data_path + " cannot be opened";
        return why.c_str();
    }
    // The path length is tested as in cd_attach, so a path too long to attach is turned down here
    // already.
    if (refused || layout.tracks.empty() || layout.data_path.size() >= kSxsiPathSize) return "not a CD image";
    if (total < kMinimumSectors) return "not a CD image (fewer than 16 sectors)";
    FileHandle *data = file_open_read(layout.data_path.c_str());
    if (!data) return "the image's data file cannot be opened";
    file_close(data);
    return nullptr;
}

// The pointer leads into the CdImage itself and is valid only until the slot's image is destroyed.
const CdImageTrack *sxsi_cd_get_tracks(const SxsiDevice *slot, int *count) {
    const CdImage *img = image_of(slot);
    if (count) *count = img ? img->count : 0;
    return img ? img->tracks : nullptr;
}

const CdImageTrack *sxsi_cd_lead_out(const SxsiDevice *slot) {
    const CdImage *img = image_of(slot);
    return img ? &img->tracks[img->count] : nullptr;
}

int sxsi_cd_read_raw(SxsiDevice *slot, int64_t lba, uint8_t *buffer) {
    CdImage *img = image_of(slot);
    if (!img || lba < 0 || lba >= slot->total_sectors) return 1;
    const CdImageTrack *track;
    const uint64_t at = sector_offset(*img, lba, track);
    // Larger sectors are read from their first byte, so a 2448-byte sector yields its first 2352
    // bytes.
    if (track->sector_size == kUserData) return 1;
    if (sxsi_ensure_open(slot) != 0) return 1;
    if (!read_at(img->file, at, buffer, kCdRawSector)) return 1;
    sxsi_charge_clocks(kCdRawSector);
    return 0;
}

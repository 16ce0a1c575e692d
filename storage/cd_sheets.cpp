// The text descriptors of CD images: CUE sheets and CloneCD control files.
// A sheet is outside input: the data file it names must be a plain name in
// the sheet's own folder, so a sheet can never show the guest another file.
#include <cstring>

#include "util/file.h"
#include "util/text.h"
#include "util/textfile.h"
#include "storage/cd_image_internal.h"

namespace {

// Reads a sheet line by line into a CdLayout, with the current track's properties held in local
// variables. A track line sets the number, index 0 is held over, and index 1 adds the track and
// clears what was held, so index 0 has to come before index 1. When the sheet is closed, finish
// measures the data file and lets cd_compute_layout work out the sector ranges.
constexpr uint32_t kLineSize = 512; // lines of up to 511 characters
constexpr int kMaxWords = 8;

// mm:ss:ff as frames; anything but three colon-separated numbers is 0.
uint32_t parse_time(const char *text) {
    uint32_t part[3] = {};
    int n = 0;
    const char *p = text;
    while (n < 3) {
        if (*p < '0' || *p > '9') return 0;
        uint32_t v = 0;
        // Once the value is past 100000 further digits are consumed but no longer added, so a long
        // run of digits cannot overflow it.
        for (; *p >= '0' && *p <= '9'; ++p)
            v = v > 100000 ? v : v * 10 + uint32_t(*p - '0');
        part[n++] = v;
        if (n < 3) {
            if (*p != ':') return 0;
            ++p;
        }
    }
    if (*p != 0) return 0;
    return (part[0] * 60 + part[1]) * 75 + part[2];
}

bool plain_file_name(const char *name) {
    return name[0] && !std::strchr(name, '/') && !std::strchr(name, '\\') && std::strcmp(name, ".") != 0 &&
           std::strcmp(name, "..") != 0;
}

std::string folder_of(const char *path) {
    std::string folder(path);
    // The cut is at the start of the file name, so the separator stays and a name can be appended
    // directly.
    folder.resize(size_t(file_get_name(path) - path));
    return folder;
}

uint8_t track_number(int64_t n) {
    // Clamped before the cast: 300 becomes 99, where a bare cast would give 44.
    return uint8_t(n < 0 ? 0 : n > 99 ? 99 : n);
}

// Completes the layout from the data file: 0, or 1.
int finish(CdLayout &layout, int64_t &total) {
    if (layout.tracks.empty() || layout.data_path.empty()) return 1;
    const int64_t size = cd_file_size(layout.data_path);
    if (size <= 0) return 1;
    return cd_compute_layout(layout.tracks, uint64_t(size), total) ? 0 : 1;
}

} // namespace

int cd_parse_cue(const char *path, CdLayout &layout, int64_t &total) {
    TextFile *sheet = textfile_open(path, 4096);
    if (!sheet) return 1;
    char line[kLineSize];
    uint8_t type = kCdTrackData;
    uint16_t size = 0;
    uint8_t number = 0;
    uint32_t index0 = 0, pregap = 0;
    bool have_file = false, refused = false;
    while (!refused && textfile_read_line(sheet, line, sizeof line) == 0) {
        char *w[kMaxWords];
        const int n = text_split_words(line, w, kMaxWords);
        if (n == 0) continue;
        if (text_compare_nocase(w[0], "FILE") == 0) {
            // A CdLayout has room for one data path, so the first BINARY file is taken and other
            // FILE lines are passed over.
            if (have_file || n < 3 || text_compare_nocase(w[2], "BINARY") != 0) continue;
            have_file = true;
            // The flag ends the loop instead of a return, so that the sheet is still closed.
            if (!plain_file_name(w[1]))
                refused = true;
            else
                layout.data_path = folder_of(path) + w[1];
        } else if (text_compare_nocase(w[0], "TRACK") == 0 && n >= 3) {
            number = track_number(text_parse_int(w[1]));
            if (std::strncmp(w[2], "MODE1", 5) == 0 || std::strncmp(w[2], "MODE2", 5) == 0) {
                type = kCdTrackData;
                // In "MODE1/2352" the size starts at character 6. A bare "MODE1" gives 0, which
                // cd_compute_layout can resolve only when the sheet has a single track.
                size = std::strlen(w[2]) > 6 ? uint16_t(text_parse_int(w[2] + 6) & 0xFFFF) : 0;
            } else if (std::strcmp(w[2], "AUDIO") == 0) {
                type = kCdTrackAudio;
                size = kCdRawSector;
            }
        } else if (text_compare_nocase(w[0], "INDEX") == 0 && n >= 3) {
            const int64_t index = text_parse_int(w[1]);
            const uint32_t at = parse_time(w[2]);
            if (index == 0) {
                index0 = at;
            } else if (index == 1) {
                if (layout.tracks.size() >= size_t(kCdMaxTracks)) continue;
                CdImageTrack t{};
                t.adr_control = type;
                t.number = number;
                t.index1 = at;
                t.index0 = index0;
                t.sector_size = size;
                // Kept for information: cd_compute_layout places tracks by index0 and index1
                // alone.
                t.pregap = pregap;
                layout.tracks.push_back(t);
                // Without this the next track would inherit the pregap of this one.
                index0 = pregap = 0;
            }
        } else if (text_compare_nocase(w[0], "PREGAP") == 0 && n >= 2) {
            pregap = parse_time(w[1]);
        }
    }
    textfile_close(sheet);
    return refused ? 1 : finish(layout, total);
}

int cd_parse_ccd(const char *path, CdLayout &layout, int64_t &total) {
    TextFile *sheet = textfile_open(path, 4096);
    if (!sheet) return 1;
    // The data file is not read from the sheet; it is taken to lie beside it under the same name.
    layout.data_path = cd_sibling(path, ".img");
    char line[kLineSize];
    uint8_t type = kCdTrackData;
    uint8_t number = 0;
    uint32_t index0 = 0;
    while (textfile_read_line(sheet, line, sizeof line) == 0) {
        char *w[kMaxWords];
        const int n = text_split_words(line, w, kMaxWords);
        if (n == 0) continue;
        // The whole word is compared, so a MODE line with another value leaves the type as it was.
        if (text_compare_nocase(w[0], "MODE=1") == 0) {
            type = kCdTrackData;
        } else if (text_compare_nocase(w[0], "MODE=0") == 0) {
            type = kCdTrackAudio;
        } else if (w[0][0] && text_compare_nocase(w[0] + 1, "TRACK") == 0 && n >= 2) {
            // A heading such as "[TRACK 2]" splits into "[TRACK" and "2]", hence the comparison
            // from the second character.
            number = track_number(text_parse_int(w[1]));
        } else if (text_compare_nocase(w[0], "INDEX") == 0 && n >= 2) {
            const char *eq = std::strchr(w[1], '=');
            if (!eq) continue;
            // In "INDEX 1=1500" the word is "1=1500": the index is parsed from its start and the
            // value from behind the equals sign.
            const int64_t index = text_parse_int(w[1]);
            const int64_t value = text_parse_int(eq + 1);
            // Checked while still 64 bits wide, so the casts below lose nothing.
            if (value < 0 || value > 0x7FFFFFFF) continue;
            if (index == 0) {
                index0 = uint32_t(value);
            } else if (index == 1 && layout.tracks.size() < size_t(kCdMaxTracks)) {
                CdImageTrack t{};
                t.adr_control = type;
                t.number = number;
                t.index1 = uint32_t(value);
                t.index0 = index0;
                // The track's mode does not matter here: data and audio are both taken as
                // 2352-byte sectors.
                t.sector_size = kCdRawSector;
                layout.tracks.push_back(t);
                index0 = 0;
            }
        }
    }
    textfile_close(sheet);
    return finish(layout, total);
}

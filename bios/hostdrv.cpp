// The host drive: sharing state, the DOS structures in guest memory, the
// mapping between host names and 8.3 names, the confined host paths, the
// open files and searches, and the redirector requests.
#include "bios/hostdrv.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "bios/bios.h"
#include "bios/sysport.h"
#include "cpu/cpu.h"
#include "cpu/cpu_state.h"
#include "util/codecnv.h"
#include "machine/machine_config.h"
#include "bus/memory.h"
#include "machine/statsave.h"

namespace {

// ---- DOS error codes ----------------------------------------------------------------
constexpr uint16_t kErrNotFound = 2, kErrNoPath = 3, kErrTooMany = 4, kErrDenied = 5, kErrBadAccess = 12,
                   kErrNoMore = 18, kErrWriteFault = 29, kErrReadFault = 30, kErrExists = 80;

// Attribute bits.
constexpr uint8_t kAttrReadOnly = 0x01, kAttrVolume = 0x08, kAttrDirectory = 0x10, kAttrArchive = 0x20;
// Permission byte bits.
constexpr uint8_t kPermWrite = 0x02, kPermDelete = 0x04;

constexpr size_t kNameBufferSize = 128; // FN1, FN2
constexpr size_t kCdsPathSize = 67;
constexpr size_t kPathCapacity = 4096; // host path field of the state records
constexpr uint32_t kSearchSlots = 256;
// The longest listing kept for one search; a folder with more names shows
// only the first ones (a DOS directory of a share this size is unusual).
constexpr size_t kSearchEntriesMax = 16384;
// Entries all searches together may hold: a guest that starts searches and
// never finishes them costs at most this much, the oldest being dropped.
constexpr size_t kSearchTotalMax = 65536;

struct Layout {
    uint32_t sda_size, fn1, fn2, sdb, fcb_name, search_attr, cds_pointer, cds_size;
};
constexpr Layout kDos3{749, 0x92, 0x112, 0x192, 0x218, 0x23A, 0x26C, 81};
constexpr Layout kDos4{821, 0x9E, 0x11E, 0x19E, 0x22B, 0x24D, 0x282, 88};
constexpr uint32_t kSdaDta = 0x0C, kSdaExtAction = 0x2DD, kSdaExtMode = 0x2E1, kSdaMax = 821;
constexpr uint32_t kCdsRootLength = 0x4F, kCdsMax = 88;

// Request block words at SS:BP.
enum Reg { R_ES, R_DS, R_DI, R_SI, R_BP, R_SP, R_BX, R_DX, R_CX, R_AX, R_IP, R_CS, R_FLAGS, R_COUNT };

// SFT fields (43 bytes).
constexpr uint32_t kSftSize = 43;
constexpr uint32_t SFT_COUNT = 0x00, SFT_MODE = 0x02, SFT_ATTR = 0x04, SFT_DEVINFO = 0x05, SFT_CLUSTER = 0x0B,
                   SFT_TIME = 0x0D, SFT_DATE = 0x0F, SFT_SIZE = 0x11, SFT_POS = 0x15, SFT_RELCLUSTER = 0x19,
                   SFT_DIRSECTOR = 0x1B, SFT_DIRENTRY = 0x1F, SFT_NAME = 0x20;

struct FileInfo {
    std::string path; // host path, always under the root
    uint8_t attr = 0;
    uint32_t size = 0;
    uint16_t time = 0, date = 0;
    bool exists = false;
};

struct Found {
    uint8_t entry[32]; // DOS directory entry
    std::string host_name;
};
using SearchList = std::vector<Found>;

struct SearchSlot {
    std::shared_ptr<SearchList> list;
    uint32_t position = 0;
    uint16_t id = 0;
};

struct OpenFile {
    int fd = -1;
    uint32_t access = 0; // 1 read, 2 write, 3 both, 0 free
    std::string path;
};

struct HostDrive {
    HostDriveHeader header{};
    std::vector<OpenFile> files;
    SearchSlot searches[kSearchSlots];
    uint32_t searches_used = 0, next_reuse = 0;
    int current = -1; // search slot in use, -1 none
    uint16_t id_counter = 0;
    char device_name[11] = {};
    std::string root; // canonical share root while attached
};
HostDrive hd;

// ---- Small helpers -------------------------------------------------------------------

uint16_t get16(const uint8_t *p) {
    return uint16_t(p[0] | p[1] << 8);
}
uint32_t get32(const uint8_t *p) {
    return uint32_t(p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24);
}
void put16(uint8_t *p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
void put32(uint8_t *p, uint32_t v) {
    put16(p, v);
    put16(p + 2, v >> 16);
}

uint8_t permission() {
    return (machine_config.hostdrv_write & kPermWrite) ? 7 : 1;
}

const Layout &layout() {
    return hd.header.dos_version == 3 ? kDos3 : kDos4;
}

bool attached() {
    return (hd.header.flags & 0x3F) != 0;
}

void set_default_name() {
    std::memcpy(hd.device_name, "\\\\HOSTDRV\\", 11);
}

void set_letter_name() {
    hd.device_name[0] = char('A' + (hd.header.drive & 0x1F));
    hd.device_name[1] = ':';
    hd.device_name[2] = '\\';
    hd.device_name[3] = '\0';
}

// ---- Confinement ---------------------------------------------------------------------

// The canonical form of `path`, or "" when it does not resolve.
std::string canonical(const std::string &path) {
    char buffer[PATH_MAX];
    return realpath(path.c_str(), buffer) ? std::string(buffer) : std::string();
}

bool inside_root(const std::string &root, const std::string &canonical_path) {
    if (root.empty() || canonical_path.empty()) return false;
    if (canonical_path == root) return true;
    return canonical_path.size() > root.size() && canonical_path.compare(0, root.size(), root) == 0 &&
           canonical_path[root.size()] == '/';
}

bool under_root(const std::string &canonical_path) {
    return inside_root(hd.root, canonical_path);
}

// An existing path (links followed) that stays in the share.
bool existing_inside(const std::string &path) {
    return under_root(canonical(path));
}

// A path whose last component may be absent: its folder must stay in the
// share and the component must be one plain name.
bool new_name_inside(const std::string &path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return false;
    const std::string name = path.substr(slash + 1);
    if (name.empty() || name == "." || name == ".." || name.size() > NAME_MAX) return false;
    return under_root(canonical(path.substr(0, slash)));
}

// Renames without replacing anything: a host name the guest cannot see (a
// link leaving the share, a name without an 8.3 form) is never overwritten.
bool rename_no_replace(const std::string &from, const std::string &to) {
    struct stat st {};
    if (lstat(to.c_str(), &st) == 0) return false;
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    // Folders whose file system lacks the flag: the check above stands.
    return errno == EINVAL && rename(from.c_str(), to.c_str()) == 0;
}

// ---- Host file information -------------------------------------------------------------

void dos_time(time_t t, uint16_t &time, uint16_t &date) {
    struct tm tm {};
    if (!localtime_r(&t, &tm) || tm.tm_year < 80) {
        time = date = 0;
        return;
    }
    time = uint16_t(tm.tm_hour * 2048 + tm.tm_min * 32 + tm.tm_sec / 2);
    date = uint16_t((tm.tm_year - 80) * 512 + (tm.tm_mon + 1) * 32 + tm.tm_mday);
}

// Status of a path already known to stay in the share.
bool host_stat(FileInfo &info) {
    struct stat st {};
    if (stat(info.path.c_str(), &st) != 0) return false;
    info.attr = S_ISDIR(st.st_mode) ? kAttrDirectory : kAttrArchive;
    if (!(st.st_mode & S_IWUSR)) info.attr |= kAttrReadOnly;
    info.size = st.st_size > 0xFFFFFFFFll ? 0xFFFFFFFFu : uint32_t(st.st_size);
    dos_time(st.st_mtime, info.time, info.date);
    info.exists = true;
    return true;
}

// Opens a file of the share; links are resolved first and the resolved
// path must stay inside, then opened without following any further link.
int host_open(const std::string &path, int flags) {
    const std::string real = canonical(path);
    if (!under_root(real)) return -1;
    return open(real.c_str(), flags | O_NOFOLLOW | O_CLOEXEC);
}

// ---- Names -----------------------------------------------------------------------------

bool sjis_lead(uint8_t b) {
    return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
}

void fcb_field(uint8_t *out, size_t room, const std::string &utf8) {
    char sjis[1024];
    codecnv_utf8_to_sjis(sjis, sizeof sjis, utf8.c_str(), -1);
    size_t n = 0;
    for (const uint8_t *p = reinterpret_cast<const uint8_t *>(sjis); *p && n < room; p++) {
        const uint8_t c = *p;
        if (sjis_lead(c)) {
            if (!p[1] || n + 2 > room) break;
            out[n++] = c;
            out[n++] = *++p;
        } else if (c >= 0x20 && c <= 0x7F) {
            const uint8_t u = (c >= 'a' && c <= 'z') ? uint8_t(c - 32) : c;
            if ((u >= '0' && u <= '9') || (u >= 'A' && u <= 'Z') || std::strchr("!#$%&'()-[]^_`~@", u))
                out[n++] = u;
        } else if (c >= 0xA0 && c <= 0xDF) {
            out[n++] = c;
        }
    }
}

// Host name to 11-byte FCB name.
void host_to_fcb_name(uint8_t fcb[11], const std::string &host) {
    std::memset(fcb, ' ', 11);
    const size_t dot = host.rfind('.');
    std::string base = host, ext;
    if (dot != std::string::npos) {
        base = host.substr(0, dot);
        ext = host.substr(dot + 1);
    }
    if (base.find('\0') != std::string::npos) return;
    fcb_field(fcb + 8, 3, ext);
    fcb_field(fcb, 8, base);
}

// A byte a DOS name may carry (the separator is handled by the caller).
bool legal_name_byte(uint8_t c) {
    return c >= 0x20 && c != 0x7F && c != '/' && c != '\\' && c != ':';
}

// FCB name to a host name component; "" when it is not a plain name.
std::string fcb_to_host_name(const uint8_t fcb[11]) {
    std::string sjis;
    size_t base_end = 8, ext_end = 11;
    while (base_end > 0 && fcb[base_end - 1] == ' ')
        base_end--;
    while (ext_end > 8 && fcb[ext_end - 1] == ' ')
        ext_end--;
    sjis.assign(reinterpret_cast<const char *>(fcb), base_end);
    if (ext_end > 8) {
        sjis += '.';
        sjis.append(reinterpret_cast<const char *>(fcb + 8), ext_end - 8);
    }
    for (size_t i = 0; i < 11; i++)
        if (!legal_name_byte(fcb[i]) || fcb[i] == '.' || fcb[i] == '*') return {};
    if (sjis.empty()) return {};
    char utf8[256];
    codecnv_sjis_to_utf8(utf8, sizeof utf8, sjis.c_str(), -1);
    std::string name(utf8);
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) return {};
    return name;
}

bool has_wildcard(const uint8_t fcb[11]) {
    return std::memchr(fcb, '?', 11) != nullptr;
}

// ---- Listing ---------------------------------------------------------------------------

bool match_pattern(const uint8_t entry[32], const uint8_t *pattern, uint8_t mask) {
    if (entry[11] & 0x16 & ~mask) return false;
    if (!pattern) return true;
    for (int i = 0; i < 11; i++)
        if (pattern[i] != '?' && pattern[i] != entry[i]) return false;
    return true;
}

void fill_dir_entry(uint8_t entry[32], const uint8_t fcb[11], const FileInfo &info) {
    std::memset(entry, 0, 32);
    std::memcpy(entry, fcb, 11);
    entry[11] = (permission() & kPermWrite) ? (info.attr & 0x3F) : ((info.attr & 0x3E) | kAttrReadOnly);
    put16(entry + 0x16, info.time);
    put16(entry + 0x18, info.date);
    put16(entry + 0x1A, 0xFFFF);
    put32(entry + 0x1C, info.size);
}

// Lists a folder of the share; names whose link leaves the share are left
// out, as are 8.3 names already taken by an earlier host name.
SearchList list_directory(const FileInfo &dir, const uint8_t *pattern, uint8_t mask) {
    SearchList result;
    if (!existing_inside(dir.path)) return result;
    if (canonical(dir.path) != hd.root) {
        for (const char *dots : {".", ".."}) {
            Found f;
            uint8_t fcb[11];
            std::memset(fcb, ' ', 11);
            std::memcpy(fcb, dots, std::strlen(dots));
            fill_dir_entry(f.entry, fcb, dir);
            if (match_pattern(f.entry, pattern, mask)) {
                f.host_name = dots;
                result.push_back(f);
            }
        }
    }
    DIR *d = opendir(dir.path.c_str());
    if (!d) return result;
    std::vector<std::string> names;
    while (const dirent *e = readdir(d)) {
        if (!std::strcmp(e->d_name, ".") || !std::strcmp(e->d_name, "..")) continue;
        names.emplace_back(e->d_name);
    }
    closedir(d);
    // Directory order differs between hosts; a sorted listing makes the
    // choice between colliding names the same everywhere.
    std::sort(names.begin(), names.end());
    std::vector<std::array<uint8_t, 11>> seen;
    for (const std::string &name : names) {
        if (result.size() >= kSearchEntriesMax) break;
        std::array<uint8_t, 11> fcb;
        host_to_fcb_name(fcb.data(), name);
        if (fcb[0] == ' ') continue;
        if (std::find(seen.begin(), seen.end(), fcb) != seen.end()) continue;
        FileInfo info;
        info.path = dir.path + "/" + name;
        if (!existing_inside(info.path) || !host_stat(info)) continue;
        seen.push_back(fcb);
        Found f;
        fill_dir_entry(f.entry, fcb.data(), info);
        if (match_pattern(f.entry, pattern, mask)) {
            f.host_name = name;
            result.push_back(std::move(f));
        }
    }
    return result;
}

// ---- Path resolution -------------------------------------------------------------------

// Finds `fcb` in the folder `info.path`: 0 found (info becomes the entry),
// 2 absent (info.path names the entry to create), 3 unusable name.
int resolve_component(FileInfo &info, const uint8_t fcb[11]) {
    if (fcb[0] == ' ') return kErrNoPath;
    const SearchList list = list_directory(info, fcb, 0x37);
    for (const Found &f : list) {
        if (f.host_name == "." || f.host_name == "..") continue; // never a path step
        info.path += "/" + f.host_name;
        info.exists = false;
        host_stat(info);
        return 0;
    }
    const std::string name = fcb_to_host_name(fcb);
    if (name.empty()) return kErrNoPath;
    info.path += "/" + name;
    info.exists = false;
    info.attr = 0;
    info.size = 0;
    return kErrNotFound;
}

// Parses the guest path (text after the device prefix) down to its last
// component: `dir` becomes the folder, `last` its FCB-form name. 0, 1 (a
// folder on the way is missing) or 3.
int resolve_path(FileInfo &dir, uint8_t last[11], const char *path) {
    dir = FileInfo{};
    dir.path = hd.root;
    host_stat(dir);
    std::memset(last, ' ', 11);
    const uint8_t *p = reinterpret_cast<const uint8_t *>(path);
    if (!*p) return 0;
    if (*p != '\\') return kErrNoPath;
    p++;
    for (;;) {
        std::memset(last, ' ', 11);
        size_t n = 0, limit = 8;
        bool in_ext = false;
        if (*p == '.') return kErrNoPath; // "." and ".." never name a host path
        while (*p && *p != '\\') {
            const uint8_t c = *p++;
            if (c == '.') {
                if (in_ext) return kErrNoPath;
                in_ext = true;
                n = 8;
                limit = 11;
                continue;
            }
            if (!legal_name_byte(c)) return kErrNoPath;
            if (c == '*') {
                while (n < limit)
                    last[n++] = '?';
                continue;
            }
            if (sjis_lead(c) && *p) {
                const uint8_t trail = *p++;
                if (n + 2 <= limit) {
                    last[n++] = c;
                    last[n++] = trail;
                } else {
                    n = limit;
                }
                continue;
            }
            if (n < limit) last[n++] = c;
        }
        if (!*p) return 0;
        p++; // a backslash: the component is a folder on the way
        if (has_wildcard(last)) return kErrNoPath;
        const int r = resolve_component(dir, last);
        if (r != 0 || !(dir.attr & kAttrDirectory)) return 1;
        if (!*p) return kErrNoPath;
    }
}

// An empty path or "\" is the share itself.
int resolve_file(FileInfo &info, uint8_t last[11], const char *path) {
    if (!path[0] || (path[0] == '\\' && !path[1])) {
        info = FileInfo{};
        info.path = hd.root;
        host_stat(info);
        std::memset(last, ' ', 11);
        return 0;
    }
    const int r = resolve_path(info, last, path);
    if (r) return r;
    return resolve_component(info, last);
}

// ---- Open files and searches -----------------------------------------------------------

void close_all_files() {
    for (OpenFile &f : hd.files)
        if (f.fd >= 0) close(f.fd);
    hd.files.clear();
}

// A free slot, or -1 when all are taken.
int alloc_file_slot() {
    for (size_t i = 0; i < hd.files.size(); i++)
        if (hd.files[i].access == 0) return int(i);
    if (hd.files.size() >= kHostDriveMaxFiles) return -1;
    hd.files.emplace_back();
    return int(hd.files.size() - 1);
}

OpenFile *file_slot(uint32_t slot) {
    if (slot >= hd.files.size() || hd.files[slot].access == 0) return nullptr;
    return &hd.files[slot];
}

void free_searches() {
    for (SearchSlot &s : hd.searches)
        s = SearchSlot{};
    hd.searches_used = hd.next_reuse = 0;
    hd.current = -1;
    hd.id_counter = 0;
}

SearchList *current_list() {
    return hd.current >= 0 ? hd.searches[hd.current].list.get() : nullptr;
}

// ---- The request ----------------------------------------------------------------------

struct Request {
    uint16_t reg[R_COUNT];
    bool ours = false;
    uint8_t sda[kSdaMax];
    uint8_t cds[kCdsMax];
    uint16_t cds_segment = 0, cds_offset = 0;
    const char *fn1 = "", *fn2 = "";
    char fn1_path[kNameBufferSize], fn2_path[kNameBufferSize];
    uint8_t sft[kSftSize];
    bool entry_carry_clear = false;

    void ok(uint16_t ax = 0) {
        reg[R_FLAGS] &= ~FLAG_CF;
        reg[R_AX] = ax;
    }
    void fail(uint16_t code) {
        reg[R_FLAGS] |= FLAG_CF;
        reg[R_AX] = code;
    }
    uint16_t ss() const { return cpu_state.sreg[SEG_SS]; }
};

void pass_on(Request &rq) {
    rq.ours = false;
    cpu_state.eflags &= ~FLAG_ZF;
}

// The text of a name buffer after the device prefix, kept inside the buffer.
void strip_prefix(char *out, const uint8_t *buffer) {
    char text[kNameBufferSize];
    std::memcpy(text, buffer, kNameBufferSize);
    text[kNameBufferSize - 1] = '\0';
    const size_t skip = (hd.header.flags & kHostDriveLetterNaming) ? 2 : 9; // "H:" or "\\\\HOSTDRV"
    const size_t len = std::strlen(text);
    std::strcpy(out, len > skip ? text + skip : "");
}

// Reads the SDA and the current CDS. false: not this drive's request or it
// was refused (the outcome is already set).
bool read_sda(Request &rq, bool check_owner = true) {
    const Layout &l = layout();
    std::memset(rq.sda, 0, sizeof rq.sda);
    memory_segoff_read_block(hd.header.sda_segment, hd.header.sda_offset, rq.sda, l.sda_size);
    rq.cds_offset = get16(rq.sda + l.cds_pointer);
    rq.cds_segment = get16(rq.sda + l.cds_pointer + 2);
    std::memset(rq.cds, 0, sizeof rq.cds);
    memory_segoff_read_block(rq.cds_segment, rq.cds_offset, rq.cds, l.cds_size);
    strip_prefix(rq.fn1_path, rq.sda + l.fn1);
    strip_prefix(rq.fn2_path, rq.sda + l.fn2);
    if (!check_owner) return true;
    const size_t compare = (hd.header.flags & kHostDriveLetterNaming) ? 3 : 10;
    if (std::memcmp(rq.cds, hd.device_name, compare) != 0) {
        pass_on(rq);
        return false;
    }
    if (rq.entry_carry_clear) {
        rq.fail(kErrDenied);
        return false;
    }
    return true;
}

void write_sda(const Request &rq) {
    const Layout &l = layout();
    memory_segoff_write_block(hd.header.sda_segment, hd.header.sda_offset, rq.sda, l.sda_size);
    memory_segoff_write_block(rq.cds_segment, rq.cds_offset, rq.cds, l.cds_size);
}

// Handle requests: the SFT at ES:DI names this drive.
bool read_sft(Request &rq) {
    memory_segoff_read_block(rq.reg[R_ES], rq.reg[R_DI], rq.sft, kSftSize);
    if ((rq.sft[SFT_DEVINFO] & 0x3F) != hd.header.drive) {
        pass_on(rq);
        return false;
    }
    return true;
}

void write_sft(const Request &rq) {
    memory_segoff_write_block(rq.reg[R_ES], rq.reg[R_DI], rq.sft, kSftSize);
}

void fill_sft(Request &rq, uint32_t slot, const FileInfo &info) {
    uint8_t *sft = rq.sft;
    sft[SFT_ATTR] = (permission() & kPermWrite) ? info.attr : uint8_t(info.attr | kAttrReadOnly);
    put16(sft + SFT_CLUSTER, slot);
    put16(sft + SFT_TIME, info.time);
    put16(sft + SFT_DATE, info.date);
    put32(sft + SFT_SIZE, info.size);
    put16(sft + SFT_DIRSECTOR + 2, 0xFFFF);
    sft[SFT_DIRENTRY] = 0xFF;
    std::memcpy(sft + SFT_NAME, rq.sda + layout().fcb_name, 11);
}

// The common end of every open: the slot, the SFT, the structures back.
void finish_open(Request &rq, int fd, uint32_t access, const FileInfo &info) {
    const int slot = alloc_file_slot();
    if (slot < 0) {
        close(fd);
        rq.fail(kErrTooMany);
        return;
    }
    hd.files[slot] = OpenFile{fd, access, info.path};
    fill_sft(rq, uint32_t(slot), info);
    uint16_t mode = get16(rq.sft + SFT_MODE);
    uint16_t low = mode & 0x0F;
    if (mode & 0x8000) {
        low |= 0xF0;
        cpu_state.eflags |= FLAG_CF;
    }
    put16(rq.sft + SFT_MODE, (mode & 0xFF00) | low);
    rq.sft[SFT_DEVINFO] = uint8_t(hd.header.drive | 0x40);
    rq.sft[SFT_DEVINFO + 1] = 0x80;
    put32(rq.sft + SFT_POS, 0);
    put16(rq.sft + SFT_RELCLUSTER, 0);
    put16(rq.sft + SFT_DIRSECTOR, 0);
    write_sft(rq);
    write_sda(rq);
    rq.ok();
}

// ---- Searches ---------------------------------------------------------------------------

void fill_sdb(Request &rq, const uint8_t pattern[11], uint8_t attr, uint16_t id) {
    uint8_t *sdb = rq.sda + layout().sdb;
    sdb[0] = uint8_t(hd.header.drive | 0xC0);
    std::memcpy(sdb + 1, pattern, 11);
    sdb[12] = attr;
    put16(sdb + 13, 0xFFFF);
    put16(sdb + 15, id);
}

// The next entry of the current search: 0, or 18 when none is left.
uint16_t find_resume(Request &rq, const uint8_t pattern[11], uint8_t attr) {
    SearchList *list = current_list();
    if (!list) return kErrNoMore;
    SearchSlot &slot = hd.searches[hd.current];
    hd.header.find_index = slot.position;
    if (slot.position >= list->size()) {
        slot = SearchSlot{};
        if (hd.searches_used) hd.searches_used--;
        hd.current = -1;
        return kErrNoMore;
    }
    fill_sdb(rq, pattern, attr, slot.id);
    std::memcpy(rq.sda + layout().sdb + 21, (*list)[slot.position].entry, 32);
    slot.position++;
    hd.header.find_index = slot.position;
    return 0;
}

size_t search_entries() {
    size_t total = 0;
    for (const SearchSlot &s : hd.searches)
        if (s.list) total += s.list->size();
    return total;
}

void store_search(SearchList &&list) {
    for (size_t total = search_entries(), turns = 0;
         total + list.size() > kSearchTotalMax && turns < kSearchSlots; turns++) {
        SearchSlot &old = hd.searches[hd.next_reuse];
        if (old.list) {
            total -= old.list->size();
            old = SearchSlot{};
            hd.searches_used--;
            if (hd.current == int(hd.next_reuse)) hd.current = -1;
        }
        hd.next_reuse = (hd.next_reuse + 1) % kSearchSlots;
    }
    int slot = -1;
    for (uint32_t i = 0; i < kSearchSlots; i++)
        if (!hd.searches[i].list) {
            slot = int(i);
            break;
        }
    if (slot < 0) {
        slot = int(hd.next_reuse);
        hd.next_reuse = (hd.next_reuse + 1) % kSearchSlots;
    } else {
        hd.searches_used++;
    }
    hd.id_counter = uint16_t(hd.id_counter + 1);
    hd.searches[slot] = SearchSlot{std::make_shared<SearchList>(std::move(list)), 0, hd.id_counter};
    hd.current = slot;
    hd.header.find_index = 0;
}

// ---- Subfunctions ----------------------------------------------------------------------

// The start of a path request: SDA read, folder part of FN1 resolved. A
// non-zero `wildcard_error` refuses a "?" in the last name with that code.
// false when the request is finished (passed on or failed).
bool path_request(Request &rq, FileInfo &dir, uint8_t last[11], uint16_t wildcard_error) {
    if (!read_sda(rq)) return false;
    const int r = resolve_path(dir, last, rq.fn1_path);
    if (r) {
        rq.fail(uint16_t(r));
        return false;
    }
    if (wildcard_error && has_wildcard(last)) {
        rq.fail(wildcard_error);
        return false;
    }
    return true;
}

void req_remove_dir(Request &rq) {
    if (!read_sda(rq)) return;
    FileInfo info;
    uint8_t last[11];
    if (resolve_path(info, last, rq.fn1_path) || has_wildcard(last)) return rq.fail(kErrNoPath);
    if (resolve_component(info, last) != 0) return rq.fail(kErrNoPath);
    if (!(info.attr & kAttrDirectory) || !(permission() & kPermDelete) || !existing_inside(info.path) ||
        canonical(info.path) == hd.root || rmdir(info.path.c_str()) != 0)
        return rq.fail(kErrDenied);
    rq.ok();
}

void req_make_dir(Request &rq) {
    FileInfo info;
    uint8_t last[11];
    if (!path_request(rq, info, last, kErrNoPath)) return;
    const int r = resolve_component(info, last);
    if (r != kErrNotFound) return rq.fail(r ? uint16_t(r) : kErrDenied);
    if (!(permission() & kPermWrite) || !new_name_inside(info.path) || mkdir(info.path.c_str(), 0777) != 0)
        return rq.fail(kErrDenied);
    rq.ok();
}

void req_change_dir(Request &rq) {
    if (!read_sda(rq)) return;
    const char *path = rq.fn1_path;
    const size_t root_length = get16(rq.cds + kCdsRootLength);
    const size_t len = std::strlen(path);
    const bool top = !path[0] || (path[0] == '\\' && !path[1]);
    const char *text = top ? "\\" : path;
    if (root_length + std::strlen(text) + 1 > kCdsPathSize) return rq.fail(kErrNoPath);
    if (!top) {
        const size_t limit = (hd.header.flags & kHostDriveLetterNaming) ? 64 : 57;
        if (len >= limit) return rq.fail(kErrNoPath);
        FileInfo info;
        uint8_t last[11];
        if (resolve_path(info, last, path) || has_wildcard(last) || resolve_component(info, last) != 0 ||
            !(info.attr & kAttrDirectory) || last[0] == ' ')
            return rq.fail(kErrNoPath);
    }
    std::memcpy(rq.cds + root_length, text, std::strlen(text) + 1);
    write_sda(rq);
    rq.ok();
}

void req_close(Request &rq) {
    if (!read_sft(rq)) return;
    const uint16_t count = get16(rq.sft + SFT_COUNT);
    if (count < 2) {
        const uint32_t slot = get16(rq.sft + SFT_CLUSTER);
        if (OpenFile *f = file_slot(slot)) {
            if (f->fd >= 0) close(f->fd);
            *f = OpenFile{};
        }
    }
    put16(rq.sft + SFT_COUNT, count ? count - 1 : 0);
    write_sft(rq);
    rq.ok();
}

void req_commit(Request &rq) {
    if (!read_sft(rq)) return;
    rq.ok();
}

// Moves n bytes between the host file at `pos` and the guest's DTA (the
// SDA's far pointer), in pieces of 1 KB; false on a short transfer.
bool dta_transfer(int fd, uint32_t pos, uint32_t n, bool to_guest) {
    const uint16_t dta_off =
        memory_segoff_read16(hd.header.sda_segment, uint16_t(hd.header.sda_offset + kSdaDta));
    const uint16_t dta_seg =
        memory_segoff_read16(hd.header.sda_segment, uint16_t(hd.header.sda_offset + kSdaDta + 2));
    uint8_t buffer[1024];
    for (uint32_t done = 0; done < n;) {
        const uint32_t piece = std::min<uint32_t>(n - done, sizeof buffer);
        const off_t at = off_t(pos) + done;
        if (to_guest) {
            if (pread(fd, buffer, piece, at) != ssize_t(piece)) return false;
            memory_segoff_write_block(dta_seg, uint16_t(dta_off + done), buffer, piece);
        } else {
            memory_segoff_read_block(dta_seg, uint16_t(dta_off + done), buffer, piece);
            if (pwrite(fd, buffer, piece, at) != ssize_t(piece)) return false;
        }
        done += piece;
    }
    return true;
}

void req_read(Request &rq) {
    if (!read_sft(rq)) return;
    if ((get16(rq.sft + SFT_MODE) & 7) == 1) return rq.fail(kErrDenied);
    OpenFile *f = file_slot(get16(rq.sft + SFT_CLUSTER));
    const uint32_t size = get32(rq.sft + SFT_SIZE), pos = get32(rq.sft + SFT_POS);
    const uint32_t n = pos >= size ? 0 : std::min<uint32_t>(rq.reg[R_CX], size - pos);
    if (!f || f->fd < 0) return rq.fail(kErrReadFault);
    if (!dta_transfer(f->fd, pos, n, true)) return rq.fail(kErrReadFault);
    rq.reg[R_CX] = uint16_t(n);
    put32(rq.sft + SFT_POS, pos + n);
    write_sft(rq);
    rq.ok();
}

void req_write(Request &rq) {
    if (!read_sft(rq)) return;
    const uint32_t access = get16(rq.sft + SFT_MODE) & 7;
    OpenFile *f = file_slot(get16(rq.sft + SFT_CLUSTER));
    if (!(permission() & kPermWrite) || (access != 1 && access != 2)) return rq.fail(kErrDenied);
    if (!f || f->fd < 0 || !(f->access & 2)) return rq.fail(f && f->fd >= 0 ? kErrDenied : kErrWriteFault);
    const uint32_t pos = get32(rq.sft + SFT_POS), n = rq.reg[R_CX];
    uint32_t size = get32(rq.sft + SFT_SIZE);
    if (n == 0) {
        // DOS truncates a file at the position on a write of nothing.
        if (ftruncate(f->fd, off_t(pos)) != 0) return rq.fail(kErrWriteFault);
        size = pos;
    } else {
        if (!dta_transfer(f->fd, pos, n, false)) return rq.fail(kErrWriteFault);
        size = std::max(size, pos + n);
    }
    put32(rq.sft + SFT_POS, pos + n);
    put32(rq.sft + SFT_SIZE, size);
    write_sft(rq);
    rq.ok();
}

void req_handle_nothing(Request &rq) {
    read_sft(rq);
}

void req_disk_info(Request &rq) {
    if (!read_sda(rq)) return;
    rq.reg[R_AX] = 0xF840;
    rq.reg[R_BX] = 0x8000;
    rq.reg[R_CX] = 0x0200;
    rq.reg[R_DX] = 0x8000;
    rq.reg[R_FLAGS] &= ~FLAG_CF;
}

void req_set_attr(Request &rq) {
    if (!read_sda(rq)) return;
    FileInfo info;
    uint8_t last[11];
    if (resolve_file(info, last, rq.fn1_path) != 0 || has_wildcard(last)) return rq.fail(kErrNotFound);
    if (!(permission() & kPermWrite)) return rq.fail(kErrDenied);
    rq.ok();
}

void req_get_attr(Request &rq) {
    if (!read_sda(rq)) return;
    FileInfo info;
    uint8_t last[11];
    if (resolve_file(info, last, rq.fn1_path) != 0 || has_wildcard(last)) return rq.fail(kErrNotFound);
    rq.ok((permission() & kPermWrite) ? (info.attr & 0x37) : ((info.attr & 0x36) | 1));
    rq.reg[R_BX] = uint16_t(info.size >> 16);
    rq.reg[R_DI] = uint16_t(info.size);
    rq.reg[R_CX] = info.time;
    rq.reg[R_DX] = info.date;
}

void req_rename(Request &rq) {
    FileInfo src_dir, dst_dir;
    uint8_t src_name[11], dst_name[11];
    if (!path_request(rq, src_dir, src_name, 0)) return;
    if (resolve_path(dst_dir, dst_name, rq.fn2_path) != 0) return rq.fail(kErrDenied);
    const SearchList matches = list_directory(src_dir, src_name, 0x37);
    size_t real = 0;
    for (const Found &f : matches)
        real += f.host_name != "." && f.host_name != "..";
    if (!real) return rq.fail(kErrNotFound);
    if (!(permission() & kPermDelete)) return rq.fail(kErrDenied);
    for (const Found &f : matches) {
        if (f.host_name == "." || f.host_name == "..") return rq.fail(kErrDenied);
        uint8_t target[11];
        for (int i = 0; i < 11; i++)
            target[i] = dst_name[i] == '?' ? f.entry[i] : dst_name[i];
        FileInfo t = dst_dir;
        if (resolve_component(t, target) != kErrNotFound) return rq.fail(kErrDenied);
        const std::string from = src_dir.path + "/" + f.host_name;
        if (!existing_inside(from) || !new_name_inside(t.path) || !new_name_inside(from) ||
            !rename_no_replace(from, t.path))
            return rq.fail(kErrDenied);
    }
    rq.ok();
}

void req_delete(Request &rq) {
    FileInfo dir;
    uint8_t name[11];
    if (!path_request(rq, dir, name, 0)) return;
    if (has_wildcard(name)) {
        const SearchList matches = list_directory(dir, name, 0x27);
        if (matches.empty()) return rq.fail(kErrNotFound);
        if (!(permission() & kPermDelete)) return rq.fail(kErrDenied);
        for (const Found &f : matches) {
            const std::string path = dir.path + "/" + f.host_name;
            if (f.entry[11] & kAttrDirectory || !new_name_inside(path) || unlink(path.c_str()) != 0)
                return rq.fail(kErrDenied);
        }
        return rq.ok();
    }
    const int r = resolve_component(dir, name);
    if (r) return rq.fail(uint16_t(r));
    if ((dir.attr & kAttrDirectory) || !(permission() & kPermDelete) || !new_name_inside(dir.path) ||
        unlink(dir.path.c_str()) != 0)
        return rq.fail(kErrDenied);
    rq.ok();
}

// Open of an existing file (16h) and create or truncate (17h).
void req_open(Request &rq, bool create) {
    FileInfo info;
    uint8_t last[11];
    if (!path_request(rq, info, last, kErrNotFound)) return;
    memory_segoff_read_block(rq.reg[R_ES], rq.reg[R_DI], rq.sft, kSftSize);
    const int r = resolve_component(info, last);
    if (!create) {
        if (r) return rq.fail(uint16_t(r));
        if (info.attr & kAttrDirectory) return rq.fail(kErrDenied);
        const uint32_t access = get16(rq.sft + SFT_MODE) & 7;
        if (access > 2) return rq.fail(kErrBadAccess);
        if (access && !(permission() & kPermWrite)) return rq.fail(kErrDenied);
        const int fd = host_open(info.path, access ? O_RDWR : O_RDONLY);
        if (fd < 0) return rq.fail(kErrNotFound);
        return finish_open(rq, fd, access == 0 ? 1 : access == 1 ? 2 : 3, info);
    }
    if (r == 0 && (info.attr & kAttrDirectory)) return rq.fail(kErrDenied);
    if (r != 0 && r != kErrNotFound) return rq.fail(uint16_t(r));
    if (!(permission() & kPermWrite)) return rq.fail(kErrDenied);
    int fd = -1;
    if (r == 0)
        fd = host_open(info.path, O_RDWR | O_TRUNC);
    else if (new_name_inside(info.path))
        fd = open(info.path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) return rq.fail(kErrDenied);
    host_stat(info);
    finish_open(rq, fd, 3, info);
    if (rq.reg[R_FLAGS] & FLAG_CF) rq.reg[R_AX] = kErrDenied;
}

void req_find_first(Request &rq) {
    if (!read_sda(rq)) return;
    const Layout &l = layout();
    const uint8_t attr = rq.sda[l.search_attr];
    FileInfo dir;
    uint8_t pattern[11];
    const int r = resolve_path(dir, pattern, rq.fn1_path);
    if (attr == kAttrVolume) {
        fill_sdb(rq, pattern, attr, hd.current >= 0 ? hd.searches[hd.current].id : 0xFFFF);
        FileInfo label;
        uint8_t *entry = rq.sda + l.sdb + 21;
        fill_dir_entry(entry, reinterpret_cast<const uint8_t *>("_HOSTDRIVE_"), label);
        entry[11] = kAttrVolume;
        write_sda(rq);
        return rq.ok();
    }
    if (r) return rq.fail(kErrNoPath);
    SearchList list = list_directory(dir, pattern, attr);
    if (list.empty()) return rq.fail(kErrNotFound);
    store_search(std::move(list));
    if (find_resume(rq, pattern, attr)) return rq.fail(kErrNotFound);
    write_sda(rq);
    rq.ok();
}

void req_find_next(Request &rq) {
    read_sda(rq, false);
    const Layout &l = layout();
    const uint16_t dta_off = get16(rq.sda + kSdaDta), dta_seg = get16(rq.sda + kSdaDta + 2);
    const uint16_t id = memory_segoff_read16(dta_seg, uint16_t(dta_off + 15));
    const uint8_t *sdb = rq.sda + l.sdb;
    if (!(sdb[0] & 0x40) || (sdb[0] & 0x1F) != hd.header.drive) return pass_on(rq);
    if (hd.current < 0 || hd.searches[hd.current].id != id) {
        for (uint32_t i = 0; i < kSearchSlots; i++)
            if (hd.searches[i].list && hd.searches[i].id == id) hd.current = int(i);
    }
    uint8_t pattern[11];
    std::memcpy(pattern, sdb + 1, 11);
    const uint8_t attr = sdb[12];
    if (hd.current < 0 || hd.searches[hd.current].id != id) return rq.fail(kErrNoMore);
    if (find_resume(rq, pattern, attr)) return rq.fail(kErrNoMore);
    write_sda(rq);
    rq.ok();
}

void req_redirection(Request &rq) {
    const uint16_t ss = rq.ss(), bp = cpu_reg16(REG_EBP);
    if (memory_segoff_read16(ss, uint16_t(bp + 26)) != 0x5F02) return pass_on(rq);
    if (rq.reg[R_BX] != 0) return rq.fail(kErrNoMore);
    const uint16_t ds = cpu_state.sreg[SEG_DS], bx = cpu_reg16(REG_EBX);
    memory_segoff_write16(ds, uint16_t(bx + 2), 0x0004);
    memory_segoff_write16(ds, uint16_t(bx + 4), 0x0001);
    const char local[3] = {char('A' + (hd.header.drive & 0x1F)), ':', 0};
    memory_segoff_write_block(rq.reg[R_DS], rq.reg[R_SI], local, 3);
    const uint32_t len = (hd.header.flags & kHostDriveLetterNaming) ? 4 : 11;
    memory_segoff_write_block(rq.reg[R_ES], rq.reg[R_DI], hd.device_name, len);
    rq.ok();
}

void req_seek_end(Request &rq) {
    if (!read_sft(rq)) return;
    const int64_t size = get32(rq.sft + SFT_SIZE);
    const int32_t offset = int32_t(uint32_t(rq.reg[R_CX]) << 16 | rq.reg[R_DX]);
    const int64_t pos = std::clamp<int64_t>(size + offset, 0, size);
    put32(rq.sft + SFT_POS, uint32_t(pos));
    write_sft(rq);
    rq.reg[R_DX] = uint16_t(pos >> 16);
    rq.ok(uint16_t(pos));
}

void req_extended_open(Request &rq) {
    FileInfo info;
    uint8_t last[11];
    if (!path_request(rq, info, last, kErrNotFound)) return;
    memory_segoff_read_block(rq.reg[R_ES], rq.reg[R_DI], rq.sft, kSftSize);
    const uint16_t action = get16(rq.sda + kSdaExtAction), ext_mode = get16(rq.sda + kSdaExtMode);
    put16(rq.sft + SFT_MODE, (get16(rq.sft + SFT_MODE) & ~0x7F) | (ext_mode & 0x7F));
    const int r = resolve_component(info, last);
    const uint32_t access = ext_mode & 7;
    const bool can_write = permission() & kPermWrite;
    int fd = -1;
    uint16_t result = 1;
    if (r == 0) {
        if (info.attr & kAttrDirectory) return rq.fail(kErrDenied);
        switch (action & 3) {
        case 1:
            if (access > 2) return rq.fail(kErrBadAccess);
            if (access && !can_write) return rq.fail(kErrDenied);
            fd = host_open(info.path, access ? O_RDWR : O_RDONLY);
            break;
        case 2:
            if (!can_write) return rq.fail(kErrDenied);
            fd = host_open(info.path, O_RDWR | O_TRUNC);
            result = 3;
            break;
        default: return rq.fail(kErrExists);
        }
    } else if (r == kErrNotFound) {
        if (!(action & 0x10)) return rq.fail(kErrNotFound);
        if (!can_write) return rq.fail(kErrDenied);
        if (new_name_inside(info.path))
            fd = open(info.path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        result = 2;
    } else {
        return rq.fail(uint16_t(r));
    }
    if (fd < 0) return rq.fail(kErrDenied);
    if (result != 1) host_stat(info);
    finish_open(rq, fd, access == 1 ? 2 : access == 2 ? 3 : 1, info);
    if (!(rq.reg[R_FLAGS] & FLAG_CF)) rq.reg[R_CX] = result;
}

} // namespace

// ---- Life cycle ----------------------------------------------------------------------------

HostDriveHeader hostdrv_header() {
    return hd.header;
}

void hostdrv_initialize() {
    hd.header = HostDriveHeader{};
    free_searches();
    hd.files.clear();
    hd.root.clear();
    set_default_name();
}

void hostdrv_reset() {
    close_all_files();
    free_searches();
}

void hostdrv_reinitialize() {
    hostdrv_reset();
    hostdrv_initialize();
}

// ---- System-port commands ------------------------------------------------------------------

void hostdrv_sysport_open() {
    if (!machine_config.hostdrv_enable || !machine_config.hostdrv_dir[0] || attached()) {
        sysport_set_answer("ng");
        return;
    }
    char dir[sizeof machine_config.hostdrv_dir];
    std::memcpy(dir, machine_config.hostdrv_dir, sizeof dir);
    dir[sizeof dir - 1] = '\0';
    const std::string root = canonical(dir);
    struct stat st {};
    if (root.empty() || stat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        sysport_set_answer("ng");
        return;
    }
    hd.root = root;
    hd.header.flags = kHostDriveAttached;
    const uint16_t off = memory_segoff_read16(0, 0x600), seg = memory_segoff_read16(0, 0x602);
    uint8_t block[7];
    memory_segoff_read_block(seg, off, block, sizeof block);
    hd.header.drive = block[0] & 0x1F;
    hd.header.dos_version = get16(block + 1);
    hd.header.sda_offset = get16(block + 3);
    hd.header.sda_segment = get16(block + 5);
    sysport_set_answer("ok");
}

void hostdrv_sysport_setn() {
    if (attached()) {
        hd.header.flags |= kHostDriveLetterNaming;
        set_letter_name();
    }
    sysport_set_answer("pok");
}

void hostdrv_sysport_close() {
    if (attached()) hostdrv_reinitialize();
}

void hostdrv_sysport_intr() {
    Request rq;
    rq.entry_carry_clear = !(cpu_state.eflags & FLAG_CF);
    cpu_state.eflags &= ~(FLAG_CF | FLAG_ZF);
    if (!machine_config.hostdrv_enable || !attached()) return;
    const uint16_t ss = cpu_state.sreg[SEG_SS], bp = cpu_reg16(REG_EBP);
    uint8_t raw[R_COUNT * 2];
    memory_segoff_read_block(ss, bp, raw, sizeof raw);
    for (int i = 0; i < R_COUNT; i++)
        rq.reg[i] = get16(raw + 2 * i);
    const uint8_t al = uint8_t(rq.reg[R_AX]);
    void (*handler)(Request &) = nullptr;
    switch (al) {
    case 0x00:
        handler = [](Request &r) { r.reg[R_AX] = (r.reg[R_AX] & 0xFF00) | 0xFF, r.reg[R_FLAGS] &= ~FLAG_CF; };
        break;
    case 0x01: handler = req_remove_dir; break;
    case 0x03: handler = req_make_dir; break;
    case 0x05: handler = req_change_dir; break;
    case 0x06: handler = req_close; break;
    case 0x07: handler = req_commit; break;
    case 0x08: handler = req_read; break;
    case 0x09: handler = req_write; break;
    case 0x0A:
    case 0x0B:
    case 0x2D: handler = req_handle_nothing; break;
    case 0x0C: handler = req_disk_info; break;
    case 0x0E: handler = req_set_attr; break;
    case 0x0F: handler = req_get_attr; break;
    case 0x11: handler = req_rename; break;
    case 0x13: handler = req_delete; break;
    case 0x16: handler = [](Request &r) { req_open(r, false); }; break;
    case 0x17: handler = [](Request &r) { req_open(r, true); }; break;
    case 0x1B: handler = req_find_first; break;
    case 0x1C: handler = req_find_next; break;
    case 0x1E: handler = req_redirection; break;
    case 0x21: handler = req_seek_end; break;
    case 0x2E: handler = req_extended_open; break;
    default: return;
    }
    cpu_state.eflags |= FLAG_ZF;
    rq.ours = true;
    handler(rq);
    if (!rq.ours) return;
    for (int i = 0; i < R_COUNT; i++)
        put16(raw + 2 * i, rq.reg[i]);
    memory_segoff_write_block(ss, bp, raw, sizeof raw);
}

// ---- State chunk -----------------------------------------------------------------------------
// Header {12, open-file records, current search records}, the 12-byte
// sharing header, each open file as {path length; when non-zero the record
// {handle (8, stored 0), access (4), path (4096), padding (4)}}, then the
// current search's records {directory entry (32), host name (4096)}.

namespace {

constexpr uint32_t kFileRecordSize = 4112, kSearchRecordSize = 4128;

bool write_record(StatsaveHandle *h, const void *data, size_t n) {
    return statsave_write(h, data, n) == 0;
}

// A host name kept by a search: one plain component.
bool plain_name(const char *name) {
    return name[0] && std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0 && !std::strchr(name, '/');
}

} // namespace

int hostdrv_save(StatsaveHandle *h) {
    if (!attached()) return 0;
    const SearchList *list = current_list();
    const uint32_t head[3] = {12, uint32_t(hd.files.size()), list ? uint32_t(list->size()) : 0};
    bool ok = write_record(h, head, sizeof head) && write_record(h, &hd.header, sizeof hd.header);
    std::vector<uint8_t> record(kSearchRecordSize);
    for (const OpenFile &f : hd.files) {
        const uint32_t len = f.access ? uint32_t(std::min(f.path.size(), kPathCapacity - 1)) : 0;
        ok = ok && write_record(h, &len, 4);
        if (!len) continue;
        std::fill(record.begin(), record.end(), 0);
        put32(record.data() + 8, f.access);
        std::memcpy(record.data() + 12, f.path.data(), len);
        ok = ok && write_record(h, record.data(), kFileRecordSize);
    }
    if (list) {
        for (const Found &found : *list) {
            std::fill(record.begin(), record.end(), 0);
            std::memcpy(record.data(), found.entry, 32);
            std::memcpy(record.data() + 32, found.host_name.data(),
                        std::min(found.host_name.size(), kPathCapacity - 1));
            ok = ok && write_record(h, record.data(), kSearchRecordSize);
        }
    }
    return ok ? 0 : -1;
}

namespace {

// A chunk as read, before anything of the drive changes.
struct LoadedChunk {
    HostDriveHeader header{};
    std::string root;
    std::vector<OpenFile> files;
    SearchList list;
};

// A state file is outside input: counts and lengths are bounded and every
// path is re-checked under the share configured now. False when refused.
bool read_chunk(StatsaveHandle *h, LoadedChunk &out) {
    uint32_t head[3];
    if (statsave_read(h, head, sizeof head) || head[0] != 12 || head[1] > kHostDriveMaxFiles ||
        head[2] > kSearchEntriesMax || statsave_read(h, &out.header, sizeof out.header))
        return false;
    char dir[sizeof machine_config.hostdrv_dir];
    std::memcpy(dir, machine_config.hostdrv_dir, sizeof dir);
    dir[sizeof dir - 1] = '\0';
    out.root = dir[0] ? canonical(dir) : std::string();
    if (out.root.empty()) return false;
    std::vector<uint8_t> record(kSearchRecordSize);
    for (uint32_t i = 0; i < head[1]; i++) {
        uint32_t len;
        if (statsave_read(h, &len, 4)) return false;
        out.files.emplace_back();
        if (!len) continue;
        if (len >= kPathCapacity || statsave_read(h, record.data(), kFileRecordSize)) return false;
        record[12 + kPathCapacity - 1] = 0;
        const char *path = reinterpret_cast<const char *>(record.data() + 12);
        const uint32_t access = get32(record.data() + 8) & 3;
        if (!access) continue;
        OpenFile &f = out.files.back();
        f.access = access;
        f.path = path;
        if (f.path.empty() || !inside_root(out.root, canonical(f.path))) return false;
    }
    for (uint32_t i = 0; i < head[2]; i++) {
        if (statsave_read(h, record.data(), kSearchRecordSize)) return false;
        record[32 + kPathCapacity - 1] = 0;
        Found found;
        std::memcpy(found.entry, record.data(), 32);
        found.host_name = reinterpret_cast<const char *>(record.data() + 32);
        if (!plain_name(found.host_name.c_str())) return false;
        out.list.push_back(std::move(found));
    }
    return true;
}

} // namespace

int hostdrv_check(StatsaveHandle *h) {
    LoadedChunk chunk;
    return read_chunk(h, chunk) ? 0 : -1;
}

// Files are opened for writing only when writing is allowed now.
int hostdrv_load(StatsaveHandle *h) {
    hostdrv_reinitialize();
    LoadedChunk chunk;
    if (!read_chunk(h, chunk)) {
        hostdrv_reinitialize();
        return -1;
    }
    hd.root = chunk.root;
    // A file that cannot be opened stays in its slot without a handle: its
    // requests then fail with the read and write fault codes.
    if (machine_config.hostdrv_enable != 0)
        for (OpenFile &f : chunk.files)
            if (f.access)
                f.fd = host_open(f.path, ((f.access & 2) && (permission() & kPermWrite)) ? O_RDWR : O_RDONLY);
    hd.files = std::move(chunk.files);
    const HostDriveHeader &header = chunk.header;
    auto list = std::make_shared<SearchList>(std::move(chunk.list));
    hd.header = header;
    hd.header.drive &= 0x1F;
    if (!list->empty()) {
        store_search(std::move(*list));
        hd.searches[hd.current].position =
            std::min<uint32_t>(header.find_index, uint32_t(hd.searches[hd.current].list->size()));
    }
    hd.header.find_index = header.find_index;
    if (hd.header.flags & kHostDriveLetterNaming)
        set_letter_name();
    else
        set_default_name();
    return 0;
}

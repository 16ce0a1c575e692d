// The host drive: sharing state, the DOS structures in guest memory, the
// mapping between host names and 8.3 names, the confined host paths, the
// open files and searches, and the redirector requests.
#include "bios/hostdrv.h"
#include "bios/hostdrv_names.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <linux/openat2.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "bios/bios.h"
#include "bios/sysport.h"
#include "bus/memory.h"
#include "core/machine_config.h"
#include "core/statsave.h"
#include "cpu/cpu.h"
#include "cpu/cpu_state.h"

namespace {

// ---- DOS error codes ----------------------------------------------------------------
constexpr uint16_t kErrNotFound = 2, kErrNoPath = 3, kErrTooMany = 4, kErrDenied = 5, kErrBadAccess = 12,
                   kErrNoMore = 18, kErrWriteFault = 29, kErrReadFault = 30, kErrDiskFull = 39,
                   kErrExists = 80;

// Attribute bits.
constexpr uint8_t kAttrReadOnly = 0x01, kAttrVolume = 0x08, kAttrDirectory = 0x10, kAttrArchive = 0x20;
// Permission byte bits.
constexpr uint8_t kPermWrite = 0x02, kPermDelete = 0x04;

constexpr size_t kNameBufferSize = 128; // FN1, FN2
constexpr size_t kCdsPathSize = 67;
constexpr size_t kPathCapacity = 4096; // host path field of the state records
constexpr uint32_t kSearchSlots = 256;
// Entries all searches together may hold (about 64 bytes each): a guest
// that starts searches and never finishes them costs at most this much, the
// oldest being dropped. It leaves room for a tree walk whose searches in
// progress each cover a folder of 100,000 names (a single search of a larger
// folder is still kept whole).
constexpr size_t kSearchTotalMax = 1u << 20;
// The most search records a state file carries (each is 4,128 bytes of the
// file: a larger count is a damaged or hostile chunk). A search of a folder
// with more entries is saved with its first ones.
constexpr size_t kSearchRecordsMax = 1u << 24;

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

// A descriptor that closes itself.
class Fd {
  public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    Fd(Fd &&other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    Fd &operator=(Fd &&other) noexcept {
        std::swap(fd_, other.fd_);
        return *this;
    }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    ~Fd() {
        if (fd_ >= 0) close(fd_);
    }
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }

  private:
    int fd_;
};
using DirRef = std::shared_ptr<const Fd>;

// What the guest sees of a host entry.
struct Attrs {
    uint8_t attr = 0;
    uint32_t size = 0;
    uint16_t time = 0, date = 0;
};

// An entry of the share, named by the folder that holds it (a descriptor
// taken while walking down from the share's root) and its host name there.
// An empty name is the folder itself. `rel` is the folder's path below the
// root, kept only to name open files in the state file.
struct Folder;
struct FileInfo : Attrs {
    DirRef dir;
    std::string name;
    std::string rel;
    Folder *folder = nullptr; // the table of `dir`, once a name was looked up there
    FcbName fcb{};            // the 8.3 name the guest looked up
    bool exists = false;
    // For a name not found: the host name made from the guest's name lists
    // as that same name again, so the entry may be created.
    bool creatable = false;
};

struct Found {
    uint8_t entry[32]; // DOS directory entry
    std::string host_name;
};
using SearchList = std::vector<Found>;

struct SearchSlot {
    std::shared_ptr<SearchList> list;
    DirRef dir;      // the folder searched, to read each entry afresh (none when it is gone)
    std::string rel; // that folder below the share's root ("" the root), for the state file
    uint32_t position = 0;
    uint16_t id = 0;
    // Loaded from a state file that did not carry search ids: the first
    // find-next asking for an id no other search holds takes this one.
    bool adopt = false;
    bool rel_unknown = false; // loaded without its folder: `rel` names none
};

struct OpenFile {
    int fd = -1;
    uint32_t access = 0; // 1 read, 2 write, 3 both, 0 free
    std::string path;
    uint64_t identity = 0; // of the host file opened (file_identity), 0 unknown
    uint32_t birth = 0;    // of the same file (file_birth), 0 unknown
};

// Which host file an open file is, for the state file: its inode number
// and its device folded into 64 bits, never 0 (0 is "unknown", what earlier
// builds saved). A load that finds another file at the saved path (the host
// replaced or renamed it meanwhile) tells by this.
uint64_t file_identity(int fd) {
    struct stat st {};
    if (fd < 0 || fstat(fd, &st) != 0) return 0;
    const uint64_t id = uint64_t(st.st_ino) ^ (uint64_t(st.st_dev) * 0x9E3779B97F4A7C15u);
    return id ? id : 1;
}

// What tells a host file from a later one that got the same inode (a file
// deleted and another made, between a save and a load): its birth time
// where the file system keeps one, else its inode generation, folded into
// 32 bits and never 0 (0 is "unknown": the file system has neither, or the
// state came from an earlier build).
uint32_t file_birth(int fd) {
    uint64_t mark = 0;
    struct statx stx {};
    if (fd >= 0 && statx(fd, "", AT_EMPTY_PATH, STATX_BTIME, &stx) == 0 && (stx.stx_mask & STATX_BTIME)) {
        mark =
            (uint64_t(stx.stx_btime.tv_sec) * 1'000'000'000u + stx.stx_btime.tv_nsec) | (uint64_t(1) << 63);
    } else if (int generation = 0; fd >= 0 && ioctl(fd, FS_IOC_GETVERSION, &generation) == 0) {
        mark = uint64_t(uint32_t(generation)) | (uint64_t(1) << 62);
    }
    if (!mark) return 0;
    mark *= 0x9E3779B97F4A7C15u;
    const uint32_t folded = uint32_t(mark >> 32) ^ uint32_t(mark);
    return folded ? folded : 1;
}

// One host folder as the guest sees it: the table of its 8.3 names, kept
// for the whole session, and the attributes of its entries, read again when
// the folder changed.
struct Folder {
    HostNameTable names;
    std::unordered_map<std::string, Attrs> attrs; // host name -> attributes
    uint64_t names_sum = 0;                       // the sum of name_mark over the names of `attrs`
    timespec ctime{}, mtime{};                    // the folder's, when it was read
    timespec own_ctime{}, own_mtime{};            // the folder's, right after the drive last changed it
    bool read = false;                            // its names were read at least once
    bool trusted = false; // read later than its file system's clock can tell from its last change
    bool denied = false;  // the host does not let this process list the folder
    uint64_t request = 0; // the request that read it: that request may use it throughout
    uint64_t used = 0;    // the last request that looked it up: its pointer may be held until then
    std::string rel;      // the folder below the share's root, for the state file
};
using FolderKey = std::pair<dev_t, ino_t>;
// The entries of the folders used last are kept while they come to at most
// this many names (the last folder used is kept whatever its size), in at
// most so many folders: a guest that opens files in turn across many
// folders finds each one read, and a walk of a large tree costs no memory
// for good. A folder dropped keeps only names a reading of it would not
// give again.
constexpr size_t kKeptNamesMax = 1u << 16, kKeptFoldersMax = 256;

struct HostDrive {
    HostDriveHeader header{};
    std::vector<OpenFile> files;
    SearchSlot searches[kSearchSlots];
    uint32_t searches_used = 0, next_reuse = 0;
    int current = -1; // search slot in use, -1 none
    uint16_t id_counter = 0;
    char device_name[11] = {};
    std::string root; // canonical share root while attached
    DirRef root_dir;  // its descriptor: every guest path starts here
    std::map<FolderKey, Folder> folders;
    // The folders whose attributes are kept, the last used at the end: the
    // others keep their names only and read their entries again when used.
    std::vector<FolderKey> recent;
    // Tables of a loaded state, by folder below the root, until the folder is
    // first used.
    std::unordered_map<std::string, HostNameTable> saved_names;
    uint64_t request_count = 0; // redirector requests served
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
// Every guest path is walked down from the descriptor of the share's root one
// name at a time, no symbolic link is ever followed, and the last step acts
// on a name relative to its folder's descriptor. A host process that swaps a
// folder of the share for a link while the guest works cannot move a request
// outside: no path string is resolved again after it was checked.

// The canonical form of `path`, or "" when it does not resolve (only used for
// the configured share folder itself).
std::string canonical(const std::string &path) {
    char buffer[PATH_MAX];
    return realpath(path.c_str(), buffer) ? std::string(buffer) : std::string();
}

// Plain names separated by single slashes.
bool plain_relative_path(const std::string &rel) {
    for (size_t start = 0;;) {
        const size_t slash = rel.find('/', start);
        if (!hostnames_plain_name(std::string_view(rel).substr(start, slash - start))) return false;
        if (slash == std::string::npos) return true;
        start = slash + 1;
    }
}

bool openat2_missing = false; // the kernel answered ENOSYS once

// Opens `rel` below the folder `dirfd` without following any symbolic link
// and without leaving the folder: openat2 where the kernel has it, else one
// O_NOFOLLOW step per name.
int open_beneath(int dirfd, const std::string &rel, int flags, mode_t mode = 0) {
    if (dirfd < 0 || !plain_relative_path(rel)) {
        errno = EINVAL;
        return -1;
    }
    flags |= O_NOFOLLOW | O_CLOEXEC;
    if (!openat2_missing) {
        open_how how{};
        how.flags = uint64_t(flags);
        how.mode = (flags & O_CREAT) ? mode : 0;
        how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
        const long fd = syscall(SYS_openat2, dirfd, rel.c_str(), &how, sizeof how);
        if (fd >= 0) return int(fd);
        if (errno == ENOSYS) openat2_missing = true;
        // A sandbox that filters the call answers EPERM: walk by hand.
        if (errno != ENOSYS && errno != EPERM) return -1;
    }
    Fd step;
    int at = dirfd;
    for (size_t start = 0;;) {
        const size_t slash = rel.find('/', start);
        const std::string name = rel.substr(start, slash - start);
        if (slash == std::string::npos) return openat(at, name.c_str(), flags, mode);
        step = Fd(openat(at, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (step.get() < 0) return -1;
        at = step.get();
        start = slash + 1;
    }
}

// Renames without replacing anything: a host name the guest cannot see (a
// link, a name without an 8.3 form) is never overwritten.
bool rename_no_replace(const FileInfo &from, const FileInfo &to) {
    if (!hostnames_plain_name(from.name) || !hostnames_plain_name(to.name)) return false;
    const int src = from.dir->get(), dst = to.dir->get();
    if (renameat2(src, from.name.c_str(), dst, to.name.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL) return false;
    // Folders whose file system lacks the flag: checked, then renamed.
    struct stat st {};
    if (fstatat(dst, to.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return false;
    return renameat(src, from.name.c_str(), dst, to.name.c_str()) == 0;
}

// The host path of an entry, for the open-file records of the state file.
std::string host_path(const FileInfo &info) {
    return hd.root + info.rel + "/" + info.name;
}

// The part of a stored host path below the share's root ("" when it is not
// below it, which no open accepts).
std::string relative_to_root(const std::string &root, const std::string &path) {
    if (path.size() <= root.size() + 1 || path.compare(0, root.size(), root) != 0 || path[root.size()] != '/')
        return {};
    return path.substr(root.size() + 1);
}

// The configured share folder: its canonical path and a descriptor of it, or
// none when it is not a folder.
DirRef open_share_root(std::string &root) {
    char dir[sizeof machine_config.hostdrv_dir];
    std::memcpy(dir, machine_config.hostdrv_dir, sizeof dir);
    dir[sizeof dir - 1] = '\0';
    root = dir[0] ? canonical(dir) : std::string();
    if (root.empty()) return nullptr;
    Fd fd(open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() < 0) return nullptr;
    return std::make_shared<const Fd>(std::move(fd));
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

// Only regular files and folders are the guest's: a FIFO, socket or device
// node would block or misbehave when opened.
bool attrs_from(Attrs &out, const struct stat &st) {
    if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) return false;
    out.attr = S_ISDIR(st.st_mode) ? kAttrDirectory : kAttrArchive;
    if (!(st.st_mode & S_IWUSR)) out.attr |= kAttrReadOnly;
    out.size = st.st_size > 0xFFFFFFFFll ? 0xFFFFFFFFu : uint32_t(st.st_size);
    dos_time(st.st_mtime, out.time, out.date);
    return true;
}

// Status of an entry, links not followed.
bool host_stat(FileInfo &info) {
    struct stat st {};
    const int r = info.name.empty() ? fstat(info.dir->get(), &st)
                                    : fstatat(info.dir->get(), info.name.c_str(), &st, AT_SYMLINK_NOFOLLOW);
    info.exists = r == 0 && attrs_from(info, st);
    return info.exists;
}

// Opens a regular file below `dirfd`. Never blocks: the open does not wait
// for a FIFO's other end, and anything but a regular file is refused with
// EACCES.
int open_regular(int dirfd, const std::string &rel, int flags, mode_t mode = 0) {
    Fd fd(open_beneath(dirfd, rel, flags | O_NONBLOCK, mode));
    struct stat st {};
    if (fd.get() < 0) return -1;
    if (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        errno = EACCES;
        return -1;
    }
    fcntl(fd.get(), F_SETFL, fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
    return fd.release();
}

int open_entry(const FileInfo &info, int flags, mode_t mode = 0) {
    return open_regular(info.dir->get(), info.name, flags, mode);
}

// The attributes of a file just opened or created.
void stat_open_file(FileInfo &info, int fd) {
    struct stat st {};
    info.exists = fstat(fd, &st) == 0 && attrs_from(info, st);
}

// ---- Listing ---------------------------------------------------------------------------

bool match_pattern(const uint8_t entry[32], const uint8_t *pattern, uint8_t mask) {
    if (entry[11] & 0x16 & ~mask) return false;
    if (!pattern) return true;
    for (int i = 0; i < 11; i++)
        if (pattern[i] != '?' && pattern[i] != entry[i]) return false;
    return true;
}

void fill_dir_entry(uint8_t entry[32], const uint8_t fcb[11], const Attrs &info) {
    std::memset(entry, 0, 32);
    std::memcpy(entry, fcb, 11);
    entry[11] = (permission() & kPermWrite) ? (info.attr & 0x3F) : ((info.attr & 0x3E) | kAttrReadOnly);
    put16(entry + 0x16, info.time);
    put16(entry + 0x18, info.date);
    put16(entry + 0x1A, 0xFFFF);
    put32(entry + 0x1C, info.size);
}

// A listing read within the tick of the folder's file-system clock in which
// the folder last changed is used once and read again: a change in that same
// tick leaves the folder's times as they were. A file system that keeps
// nanoseconds still stamps with the kernel's coarse clock (a few
// milliseconds); one whose times are whole seconds (FAT, ext4 with small
// inodes, many network shares) ticks once a second, FAT's modification time
// once in two.
constexpr int64_t kFineTickNs = 20'000'000, kCoarseTickNs = 2'000'000'000;

int64_t nanoseconds(const timespec &t) {
    return int64_t(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

// The tick of the clock that stamped a folder, told by its own times: on a
// file system with finer times than seconds, all three being whole seconds
// happens once in 10^27 reads.
int64_t timestamp_tick(const struct stat &folder) {
    const bool whole_seconds =
        folder.st_atim.tv_nsec == 0 && folder.st_mtim.tv_nsec == 0 && folder.st_ctim.tv_nsec == 0;
    return whole_seconds ? kCoarseTickNs : kFineTickNs;
}

bool same_time(const timespec &a, const timespec &b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// The name of the open file `f` when it lies right in the folder whose host
// path is `prefix` (ending in "/"); empty when it does not.
std::string_view open_in(const OpenFile &f, const std::string &prefix) {
    if (!f.access || f.path.size() <= prefix.size() || f.path.compare(0, prefix.size(), prefix) != 0 ||
        f.path.find('/', prefix.size()) != std::string::npos)
        return {};
    return std::string_view(f.path).substr(prefix.size());
}

// True when `s` is a search of the folder `rel` ("" the root, else "/" and
// its path).
bool search_in(const SearchSlot &s, const std::string &rel) {
    return s.list && !s.rel_unknown &&
           std::string_view(s.rel) == std::string_view(rel).substr(rel.empty() ? 0 : 1);
}

// The names of the folder `rel` the guest still holds that are not
// `present`: its open files there, the entries of its searches there.
std::unordered_set<std::string> held_names(const std::string &rel,
                                           const std::unordered_map<std::string, Attrs> &present) {
    std::unordered_set<std::string> held;
    const std::string prefix = hd.root + rel + "/";
    for (const OpenFile &f : hd.files)
        if (const std::string name(open_in(f, prefix)); !name.empty() && !present.count(name))
            held.insert(name);
    for (const SearchSlot &s : hd.searches)
        if (search_in(s, rel))
            for (const Found &found : *s.list)
                if (!present.count(found.host_name)) held.insert(found.host_name);
    return held;
}

// True when the guest holds an open file or a search in the folder `rel`.
bool folder_in_use(const std::string &rel) {
    const std::string prefix = hd.root + rel + "/";
    return std::any_of(hd.files.begin(), hd.files.end(),
                       [&](const OpenFile &f) { return !open_in(f, prefix).empty(); }) ||
           std::any_of(std::begin(hd.searches), std::end(hd.searches),
                       [&](const SearchSlot &s) { return search_in(s, rel); });
}

// A name's mark, summed over a folder's names: the sums of two sets of
// names meet by chance once in 2^64.
uint64_t name_mark(std::string_view name) {
    uint64_t h = 14695981039346656037u;
    for (const char c : name)
        h = (h ^ uint8_t(c)) * 1099511628211u;
    return h * 0x9E3779B97F4A7C15u;
}

// The folder, with the times `st`, was read (or its names found unchanged)
// by this request.
void note_read(Folder &folder, const struct stat &st) {
    folder.ctime = st.st_ctim;
    folder.mtime = st.st_mtim;
    folder.request = hd.request_count;
    folder.read = true;
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    const int64_t last_change = std::max(nanoseconds(st.st_ctim), nanoseconds(st.st_mtim));
    // A folder whose last change is the drive's own (its times as they were
    // right after it) holds no change of a host's from before that one once
    // read again now.
    folder.trusted = nanoseconds(now) - last_change > timestamp_tick(st) ||
                     (timestamp_tick(st) == kFineTickNs && same_time(st.st_ctim, folder.own_ctime) &&
                      same_time(st.st_mtim, folder.own_mtime));
}

// True when the folder holds exactly the names it held when last read (as
// the drive's own changes left them): a look at the names alone, without
// the status of each entry, for a folder whose times cannot tell (a change
// within the tick of a coarse clock). False when it cannot tell.
bool same_names(const Folder &folder, int folder_fd) {
    const int fd = openat(folder_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    DIR *d = fdopendir(fd);
    if (!d) {
        close(fd);
        return false;
    }
    bool same = true;
    size_t seen = 0;
    uint64_t sum = 0;
    while (const dirent *e = same ? readdir(d) : nullptr) {
        if (e->d_type == DT_LNK || !hostnames_plain_name(e->d_name)) continue;
        if (e->d_type == DT_REG || e->d_type == DT_DIR) {
            sum += name_mark(e->d_name);
            seen++;
        } else {
            same = e->d_type != DT_UNKNOWN; // a special file is never listed; an unknown type is a guess
        }
    }
    closedir(d);
    return same && seen == folder.attrs.size() && sum == folder.names_sum;
}

// Reads the folder's names again and brings its table up to date: names
// that went away free theirs, new ones get theirs (links and special files
// left out). Names the guest was given stay with their files.
void read_folder(Folder &folder, int folder_fd, const struct stat &st) {
    note_read(folder, st);
    const int fd = openat(folder_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    folder.denied = fd < 0 && (errno == EACCES || errno == EPERM);
    if (fd < 0) return;
    DIR *d = fdopendir(fd);
    if (!d) {
        close(fd);
        return;
    }
    std::vector<std::string> present;
    std::unordered_map<std::string, Attrs> attrs;
    uint64_t sum = 0;
    while (const dirent *e = readdir(d)) {
        if (e->d_type == DT_LNK || !hostnames_plain_name(e->d_name)) continue;
        struct stat entry {};
        Attrs a;
        if (fstatat(dirfd(d), e->d_name, &entry, AT_SYMLINK_NOFOLLOW) != 0 || !attrs_from(a, entry)) continue;
        present.emplace_back(e->d_name);
        if (attrs.emplace(e->d_name, a).second) sum += name_mark(e->d_name);
    }
    closedir(d);
    hostnames_update(folder.names, std::move(present), held_names(folder.rel, attrs));
    folder.attrs = std::move(attrs);
    folder.names_sum = sum;
}

// The table of the folder `dir` (its name empty), its names read again only
// when the folder changed since; null when `dir` is no folder.
Folder *folder_listing(const FileInfo &dir) {
    struct stat st {};
    if (!dir.name.empty() || fstat(dir.dir->get(), &st) != 0 || !S_ISDIR(st.st_mode)) return nullptr;
    const auto [it, made] = hd.folders.try_emplace(FolderKey{st.st_dev, st.st_ino});
    Folder &folder = it->second;
    // The path the guest reaches the folder by now: the host may have
    // renamed it since, and a state file keeps its names under this one.
    if (folder.rel != dir.rel) folder.rel = dir.rel;
    if (made) {
        // The names a loaded state gave the guest in this folder.
        if (const auto saved = hd.saved_names.find(dir.rel); saved != hd.saved_names.end()) {
            folder.names = std::move(saved->second);
            hd.saved_names.erase(saved);
        }
    }
    if (!folder.read || !same_time(folder.ctime, st.st_ctim) || !same_time(folder.mtime, st.st_mtim))
        read_folder(folder, dir.dir->get(), st);
    else if (!(folder.trusted || folder.request == hd.request_count) && !same_names(folder, dir.dir->get()))
        read_folder(folder, dir.dir->get(), st);
    else if (!folder.trusted)
        note_read(folder, st); // the names alone were looked at: unchanged
    folder.used = hd.request_count;
    if (hd.recent.empty() || hd.recent.back() != it->first) {
        std::erase(hd.recent, it->first);
        hd.recent.push_back(it->first);
    }
    size_t kept = 0;
    for (const FolderKey &key : hd.recent)
        kept += hd.folders.at(key).attrs.size();
    while (hd.recent.size() > 1 && (kept > kKeptNamesMax || hd.recent.size() > kKeptFoldersMax)) {
        const auto oldest = hd.folders.find(hd.recent.front());
        // A folder this request looked up stays: its pointer is in use.
        if (oldest->second.used == hd.request_count) break;
        kept -= oldest->second.attrs.size();
        hd.recent.erase(hd.recent.begin());
        if (!folder_in_use(oldest->second.rel) && hostnames_rebuildable(oldest->second.names)) {
            hd.folders.erase(oldest);
        } else {
            oldest->second.attrs = {};
            oldest->second.names_sum = 0;
            oldest->second.read = false;
        }
    }
    return &folder;
}

// A change the drive made in `folder` (held in its table already): its
// times are taken again, so that only a change by someone else reads it.
// That misses a host's change within the same tick of the folder's clock
// right after the drive's own until the folder changes again: with fine
// times a few milliseconds; a folder whose clock ticks in seconds is read
// again at the next request instead.
void changed_folder(Folder &folder, int folder_fd) {
    struct stat st {};
    if (fstat(folder_fd, &st) != 0) {
        folder.read = false;
        return;
    }
    if (timestamp_tick(st) != kFineTickNs) folder.trusted = false;
    folder.ctime = folder.own_ctime = st.st_ctim;
    folder.mtime = folder.own_mtime = st.st_mtim;
}

// `host` made in the folder of `info` under the guest's name `fcb`.
void note_made(const FileInfo &info, const FcbName &fcb) {
    if (!info.folder) return;
    hostnames_add(info.folder->names, info.name, fcb);
    Attrs a;
    struct stat st {};
    if (fstatat(info.dir->get(), info.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && attrs_from(a, st)) {
        const auto [entry, made] = info.folder->attrs.insert_or_assign(info.name, a);
        if (made) info.folder->names_sum += name_mark(entry->first);
    }
    changed_folder(*info.folder, info.dir->get());
}

// `host` gone from `folder` through the drive.
void note_removed(Folder *folder, int folder_fd, const std::string &host) {
    if (!folder) return;
    hostnames_remove(folder->names, host);
    if (folder->attrs.erase(host)) folder->names_sum -= name_mark(host);
    changed_folder(*folder, folder_fd);
}

bool is_root(const FileInfo &dir) {
    return dir.rel.empty() && dir.name.empty();
}

// Lists a folder of the share for a search, a rename or a delete. The
// pattern's letters are folded as a looked-up name's are. `denied` (when
// given) tells a folder the host does not let this process list.
SearchList list_directory(const FileInfo &dir, const uint8_t *guest_pattern, uint8_t mask,
                          bool *denied = nullptr) {
    SearchList result;
    const Folder *folder = folder_listing(dir);
    if (denied) *denied = folder && folder->denied;
    if (!folder || folder->denied) return result;
    uint8_t folded[11];
    const uint8_t *pattern = nullptr;
    if (guest_pattern) {
        hostnames_fold(folded, guest_pattern);
        pattern = folded;
    }
    if (!is_root(dir)) {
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
    for (const auto &[host, fcb] : folder->names.by_host) {
        const auto attrs = folder->attrs.find(host);
        if (attrs == folder->attrs.end()) continue;
        Found f;
        fill_dir_entry(f.entry, fcb.data(), attrs->second);
        if (match_pattern(f.entry, pattern, mask)) {
            f.host_name = host;
            result.push_back(std::move(f));
        }
    }
    return result;
}

// ---- Path resolution -------------------------------------------------------------------

// Finds `fcb` in the folder `info` (its name empty): 0 found (info becomes
// the entry, its attributes read afresh), 2 absent (info names the entry to
// create), 3 unusable name, 5 the folder cannot be listed. A name the
// folder's table holds names its host file and nothing else; one it does
// not hold (or holds for a file gone) is created as that 8.3 name exactly.
int resolve_component(FileInfo &info, const uint8_t guest_fcb[11]) {
    if (guest_fcb[0] == ' ' || !info.name.empty()) return kErrNoPath;
    FcbName &fcb = info.fcb;
    hostnames_fold(fcb.data(), guest_fcb);
    info.folder = folder_listing(info);
    if (info.folder) {
        // A folder the host will not list may hold the name: it cannot be
        // reached, which is no proof that it is absent.
        if (info.folder->denied) return kErrDenied;
        if (const std::string *host = hostnames_find(info.folder->names, fcb)) {
            info.name = *host;
            const auto attrs = info.folder->attrs.find(*host);
            static_cast<Attrs &>(info) = attrs == info.folder->attrs.end() ? Attrs{} : attrs->second;
            host_stat(info);
            info.exists = true;
            return 0;
        }
    }
    const std::string name = hostnames_from_fcb(fcb.data());
    if (name.empty()) return kErrNoPath;
    info.name = name;
    info.exists = false;
    info.creatable = hostnames_round_trips(name, fcb.data());
    static_cast<Attrs &>(info) = Attrs{};
    return kErrNotFound;
}

// Steps into the folder `info` names: false when that is no longer a folder.
bool descend(FileInfo &info) {
    Fd fd(open_beneath(info.dir->get(), info.name, O_PATH | O_DIRECTORY));
    if (fd.get() < 0) return false;
    info.dir = std::make_shared<const Fd>(std::move(fd));
    info.rel += "/" + info.name;
    info.name.clear();
    info.folder = nullptr;
    return true;
}

// The share's root folder.
FileInfo root_info() {
    FileInfo info;
    info.dir = hd.root_dir;
    if (info.dir) host_stat(info);
    return info;
}

// Parses the guest path (text after the device prefix) down to its last
// component: `dir` becomes the folder, `last` its FCB-form name. 0, 3 (a
// folder on the way is missing or no folder, or the path is malformed), or
// 5 (a folder on the way cannot be listed).
int resolve_path(FileInfo &dir, uint8_t last[11], const char *path) {
    dir = root_info();
    std::memset(last, ' ', 11);
    if (!dir.dir) return kErrNoPath;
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
            if (!hostnames_legal_byte(c)) return kErrNoPath;
            if (c == '*') {
                while (n < limit)
                    last[n++] = '?';
                continue;
            }
            // A Shift-JIS pair is taken whole: its second byte may be 5Ch.
            if (hostnames_sjis_lead(c) && *p) {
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
        if (hostnames_has_wildcard(last)) return kErrNoPath;
        const int r = resolve_component(dir, last);
        if (r == kErrDenied) return kErrDenied;
        if (r != 0 || !(dir.attr & kAttrDirectory) || !descend(dir)) return kErrNoPath;
        if (!*p) return kErrNoPath;
    }
}

// An empty path or "\" is the share itself. A folder on the way that is
// missing answers 3 (path not found), a last name that is, 2.
int resolve_file(FileInfo &info, uint8_t last[11], const char *path) {
    if (!path[0] || (path[0] == '\\' && !path[1])) {
        info = root_info();
        std::memset(last, ' ', 11);
        return info.dir ? 0 : kErrNoPath;
    }
    const int r = resolve_path(info, last, path);
    if (r) return r;
    if (hostnames_has_wildcard(last)) return kErrNotFound;
    const int found = resolve_component(info, last);
    return found == kErrNoPath ? kErrNotFound : found;
}

// ---- Open files and searches -----------------------------------------------------------

void close_all_files() {
    for (OpenFile &f : hd.files)
        if (f.fd >= 0) close(f.fd);
    hd.files.clear();
}

// A slot is free or may be added: checked before a create changes a file
// whose handle could then not be given.
bool file_slot_available() {
    return hd.files.size() < kHostDriveMaxFiles ||
           std::any_of(hd.files.begin(), hd.files.end(), [](const OpenFile &f) { return f.access == 0; });
}

// A free slot, or -1 when all are taken.
int alloc_file_slot() {
    for (size_t i = 0; i < hd.files.size(); i++)
        if (hd.files[i].access == 0) return int(i);
    if (hd.files.size() >= kHostDriveMaxFiles) return -1;
    hd.files.emplace_back();
    return int(hd.files.size() - 1);
}

// True when `path` is `top` or lies below it.
bool at_or_below(const std::string &path, const std::string &top) {
    return path.compare(0, top.size(), top) == 0 && (path.size() == top.size() || path[top.size()] == '/');
}

// `path` renamed from `from` to `to` when it is `from` or lies below it.
void follow_path(std::string &path, const std::string &from, const std::string &to) {
    if (at_or_below(path, from)) path = to + path.substr(from.size());
}

// Open files and searches follow a rename made through the drive (of a file
// or of a folder above it): the path a state file keeps for an open file
// names the file it holds, so a load reopens that file and never whatever
// took the old name, and a loaded search reads its folder's entries afresh
// where the folder is now.
void follow_rename(const std::string &from, const std::string &to) {
    for (OpenFile &f : hd.files)
        if (f.access) follow_path(f.path, from, to);
    const std::string from_rel = relative_to_root(hd.root, from), to_rel = relative_to_root(hd.root, to);
    if (from_rel.empty() || to_rel.empty()) return;
    for (SearchSlot &s : hd.searches)
        if (s.list) follow_path(s.rel, from_rel, to_rel);
    for (auto &[key, folder] : hd.folders)
        follow_path(folder.rel, "/" + from_rel, "/" + to_rel);
    // No folder was at the target before the rename: a loaded table kept
    // for that path (or below it) is of a folder removed since, and must not
    // take the place of the moved folder's own.
    std::erase_if(hd.saved_names, [&](const auto &entry) { return at_or_below(entry.first, "/" + to_rel); });
    std::unordered_map<std::string, HostNameTable> saved;
    for (auto &[rel, table] : hd.saved_names) {
        std::string now = rel;
        follow_path(now, "/" + from_rel, "/" + to_rel);
        saved.emplace(std::move(now), std::move(table));
    }
    hd.saved_names = std::move(saved);
}

// An open file deleted through the drive keeps working until it is closed
// (the host keeps its data), but names no file any more: it is kept as the
// share folder itself, which no load opens, so a loaded handle answers the
// read and write fault codes rather than reach a file created later under
// the old name.
void forget_deleted(const std::string &path) {
    for (OpenFile &f : hd.files)
        if (f.access && f.path == path) f.path = hd.root;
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
    hd.files[slot] = OpenFile{fd, access, host_path(info), file_identity(fd), file_birth(fd)};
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

// A found entry as the host has it now, its status read again so that a
// search shows what get-attributes would: false when the entry is gone, is
// no longer a file or folder, or no longer matches the search's attributes.
bool refresh_found(Found &found, const Fd &dir, uint8_t attr) {
    struct stat st {};
    const bool dots = found.host_name == "." || found.host_name == "..";
    const int r =
        dots ? fstat(dir.get(), &st) : fstatat(dir.get(), found.host_name.c_str(), &st, AT_SYMLINK_NOFOLLOW);
    Attrs now;
    if (r != 0 || !attrs_from(now, st)) return false;
    uint8_t fcb[11];
    std::memcpy(fcb, found.entry, 11);
    fill_dir_entry(found.entry, fcb, now);
    return match_pattern(found.entry, nullptr, attr);
}

// The next entry of the current search: 0, or 18 when none is left.
uint16_t find_resume(Request &rq, const uint8_t pattern[11], uint8_t attr) {
    SearchList *list = current_list();
    if (!list) return kErrNoMore;
    SearchSlot &slot = hd.searches[hd.current];
    for (;;) {
        hd.header.find_index = slot.position;
        if (slot.position >= list->size()) {
            slot = SearchSlot{};
            if (hd.searches_used) hd.searches_used--;
            hd.current = -1;
            return kErrNoMore;
        }
        Found &found = (*list)[slot.position++];
        if (slot.dir && !refresh_found(found, *slot.dir, attr)) continue;
        fill_sdb(rq, pattern, attr, slot.id);
        std::memcpy(rq.sda + layout().sdb + 21, found.entry, 32);
        hd.header.find_index = slot.position;
        return 0;
    }
}

size_t search_entries() {
    size_t total = 0;
    for (const SearchSlot &s : hd.searches)
        if (s.list) total += s.list->size();
    return total;
}

bool search_id_held(uint16_t id) {
    for (const SearchSlot &s : hd.searches)
        if (s.list && s.id == id) return true;
    return false;
}

// A new search in a free slot (else the next one in turn), under the next id
// no kept search holds: a guest may keep a search while it makes 65,535
// others, and its find-next must still reach its own.
void store_search(SearchList &&list, DirRef dir, std::string rel) {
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
        hd.searches[slot] = SearchSlot{};
    } else {
        hd.searches_used++;
    }
    do
        hd.id_counter = uint16_t(hd.id_counter + 1);
    while (search_id_held(hd.id_counter));
    hd.searches[slot] = SearchSlot{std::make_shared<SearchList>(std::move(list)), std::move(dir), std::move(rel),
                                   0, hd.id_counter};
    hd.current = slot;
    hd.header.find_index = 0;
}

// ---- Subfunctions ----------------------------------------------------------------------

// A failed lookup's answer: access denied stays, anything else is `other`.
uint16_t denied_or(int r, uint16_t other) {
    return r == kErrDenied ? kErrDenied : other;
}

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
    if (wildcard_error && hostnames_has_wildcard(last)) {
        rq.fail(wildcard_error);
        return false;
    }
    return true;
}

void req_remove_dir(Request &rq) {
    if (!read_sda(rq)) return;
    FileInfo info;
    uint8_t last[11];
    int r = resolve_path(info, last, rq.fn1_path);
    if (r || hostnames_has_wildcard(last)) return rq.fail(denied_or(r, kErrNoPath));
    r = resolve_component(info, last);
    if (r) return rq.fail(denied_or(r, kErrNoPath));
    if (!(info.attr & kAttrDirectory) || !(permission() & kPermDelete) || !hostnames_plain_name(info.name))
        return rq.fail(kErrDenied);
    struct stat gone {};
    const bool known = fstatat(info.dir->get(), info.name.c_str(), &gone, AT_SYMLINK_NOFOLLOW) == 0;
    if (unlinkat(info.dir->get(), info.name.c_str(), AT_REMOVEDIR) != 0) return rq.fail(kErrDenied);
    note_removed(info.folder, info.dir->get(), info.name);
    // A folder made later may get the same inode: it starts without names.
    if (known) {
        hd.folders.erase(FolderKey{gone.st_dev, gone.st_ino});
        std::erase(hd.recent, FolderKey{gone.st_dev, gone.st_ino});
    }
    rq.ok();
}

void req_make_dir(Request &rq) {
    FileInfo info;
    uint8_t last[11];
    if (!path_request(rq, info, last, kErrNoPath)) return;
    const int r = resolve_component(info, last);
    if (r != kErrNotFound) return rq.fail(r ? uint16_t(r) : kErrDenied);
    if (!(permission() & kPermWrite) || hostnames_device_name(last) || !hostnames_plain_name(info.name) || !info.creatable)
        return rq.fail(kErrDenied);
    if (mkdirat(info.dir->get(), info.name.c_str(), 0777) != 0) return rq.fail(kErrDenied);
    note_made(info, info.fcb);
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
        int r = resolve_path(info, last, path);
        if (!r && !hostnames_has_wildcard(last) && last[0] != ' ') r = resolve_component(info, last);
        else if (!r) r = kErrNoPath;
        if (r || !(info.attr & kAttrDirectory)) return rq.fail(denied_or(r, kErrNoPath));
        // A folder the host does not let this process list, or search (a
        // listing reads it through its "." entry, which takes both), is
        // refused now, not found empty by every later search.
        Fd folder(open_beneath(info.dir->get(), info.name, O_PATH | O_DIRECTORY));
        if (folder.get() < 0 || Fd(openat(folder.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)).get() < 0)
            return rq.fail(kErrDenied);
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
        // Free slots at the end are dropped (a state saves each slot).
        while (!hd.files.empty() && hd.files.back().access == 0)
            hd.files.pop_back();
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

// The largest size this process may give a file (RLIMIT_FSIZE).
uint64_t file_size_limit() {
    struct rlimit limit {};
    if (getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return UINT64_MAX;
    return uint64_t(limit.rlim_cur);
}

void req_write(Request &rq) {
    if (!read_sft(rq)) return;
    const uint32_t access = get16(rq.sft + SFT_MODE) & 7;
    OpenFile *f = file_slot(get16(rq.sft + SFT_CLUSTER));
    if (!(permission() & kPermWrite) || (access != 1 && access != 2)) return rq.fail(kErrDenied);
    if (!f || f->fd < 0 || !(f->access & 2)) return rq.fail(f && f->fd >= 0 ? kErrDenied : kErrWriteFault);
    const uint32_t pos = get32(rq.sft + SFT_POS), n = rq.reg[R_CX];
    uint32_t size = get32(rq.sft + SFT_SIZE);
    // A DOS file ends before 4 GiB: a write that would carry it past is a
    // full disk, and the SFT's size word never wraps. So is one past the
    // host's file-size limit for this process, checked before anything is
    // written: the kernel would stop the whole emulator with SIGXFSZ.
    if (uint64_t(pos) + n > 0xFFFFFFFFu || uint64_t(pos) + n > file_size_limit())
        return rq.fail(kErrDiskFull);
    // The kept listings stay: a write changes no name, and whatever is
    // reported about a file is read afresh from the host.
    struct stat before {};
    if (fstat(f->fd, &before) != 0) return rq.fail(kErrWriteFault);
    if (n == 0) {
        // DOS truncates a file at the position on a write of nothing.
        if (ftruncate(f->fd, off_t(pos)) != 0) return rq.fail(kErrWriteFault);
        size = pos;
    } else {
        if (!dta_transfer(f->fd, pos, n, false)) {
            // Nothing of a failed write may stay past the end the guest
            // knows: the file is cut back to its length before the write
            // (a cut that fails too leaves it as it is).
            static_cast<void>(ftruncate(f->fd, before.st_size) == 0);
            return rq.fail(kErrWriteFault);
        }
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
    const int r = resolve_file(info, last, rq.fn1_path);
    if (r) return rq.fail(uint16_t(r));
    if (!(permission() & kPermWrite)) return rq.fail(kErrDenied);
    rq.ok();
}

void req_get_attr(Request &rq) {
    if (!read_sda(rq)) return;
    FileInfo info;
    uint8_t last[11];
    const int r = resolve_file(info, last, rq.fn1_path);
    if (r) return rq.fail(uint16_t(r));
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
    bool denied = false;
    const SearchList matches = list_directory(src_dir, src_name, 0x37, &denied);
    size_t real = 0;
    for (const Found &f : matches)
        real += f.host_name != "." && f.host_name != "..";
    if (!real) return rq.fail(denied ? kErrDenied : kErrNotFound);
    if (!(permission() & kPermDelete)) return rq.fail(kErrDenied);
    // Each rename is written into both folders' tables as it is made: a name
    // an earlier match took is taken for the later ones, one it freed may be
    // a later target (made anew), and no folder is read again.
    Folder *source = folder_listing(src_dir), *targets = folder_listing(dst_dir);
    for (const Found &f : matches) {
        // A subfolder's "." and ".." match a pattern of every name: they
        // are never renamed, the files beside them are.
        if (f.host_name == "." || f.host_name == "..") continue;
        uint8_t named[11];
        for (int i = 0; i < 11; i++)
            named[i] = dst_name[i] == '?' ? f.entry[i] : dst_name[i];
        FileInfo t = dst_dir;
        t.folder = targets;
        hostnames_fold(t.fcb.data(), named);
        t.name = hostnames_from_fcb(t.fcb.data());
        if ((targets && hostnames_find(targets->names, t.fcb)) || hostnames_device_name(t.fcb.data()) ||
            t.name.empty() || !hostnames_round_trips(t.name, t.fcb.data()))
            return rq.fail(kErrDenied);
        FileInfo from = src_dir;
        from.name = f.host_name;
        if (!rename_no_replace(from, t)) return rq.fail(kErrDenied);
        note_removed(source, from.dir->get(), from.name);
        note_made(t, t.fcb);
        follow_rename(host_path(from), host_path(t));
    }
    rq.ok();
}

void req_delete(Request &rq) {
    FileInfo dir;
    uint8_t name[11];
    if (!path_request(rq, dir, name, 0)) return;
    if (hostnames_has_wildcard(name)) {
        bool denied = false;
        const SearchList matches = list_directory(dir, name, 0x27, &denied);
        if (matches.empty()) return rq.fail(denied ? kErrDenied : kErrNotFound);
        if (!(permission() & kPermDelete)) return rq.fail(kErrDenied);
        Folder *folder = folder_listing(dir);
        for (const Found &f : matches) {
            if (f.entry[11] & kAttrDirectory || !hostnames_plain_name(f.host_name) ||
                unlinkat(dir.dir->get(), f.host_name.c_str(), 0) != 0)
                return rq.fail(kErrDenied);
            note_removed(folder, dir.dir->get(), f.host_name);
            FileInfo gone = dir;
            gone.name = f.host_name;
            forget_deleted(host_path(gone));
        }
        return rq.ok();
    }
    const int r = resolve_component(dir, name);
    if (r) return rq.fail(uint16_t(r));
    if ((dir.attr & kAttrDirectory) || !(permission() & kPermDelete) || !hostnames_plain_name(dir.name))
        return rq.fail(kErrDenied);
    if (unlinkat(dir.dir->get(), dir.name.c_str(), 0) != 0) return rq.fail(kErrDenied);
    note_removed(dir.folder, dir.dir->get(), dir.name);
    forget_deleted(host_path(dir));
    rq.ok();
}

// The answer to an open of an existing file that failed: a file the host
// keeps from being opened (permissions, a read-only mount, an immutable
// file) is access denied, one that vanished meanwhile is not found.
uint16_t open_error(int error) {
    return error == ENOENT || error == ENOTDIR ? kErrNotFound : kErrDenied;
}

// Open of an existing file (16h) and create or truncate (17h).
void req_open(Request &rq, bool create) {
    FileInfo info;
    uint8_t last[11];
    if (!path_request(rq, info, last, kErrNotFound)) return;
    memory_segoff_read_block(rq.reg[R_ES], rq.reg[R_DI], rq.sft, kSftSize);
    if (hostnames_device_name(last)) return rq.fail(kErrDenied);
    const int r = resolve_component(info, last);
    if (!create) {
        if (r) return rq.fail(uint16_t(r));
        if (info.attr & kAttrDirectory) return rq.fail(kErrDenied);
        const uint32_t access = get16(rq.sft + SFT_MODE) & 7;
        if (access > 2) return rq.fail(kErrBadAccess);
        if (access && !(permission() & kPermWrite)) return rq.fail(kErrDenied);
        const int fd = open_entry(info, access ? O_RDWR : O_RDONLY);
        if (fd < 0) return rq.fail(open_error(errno));
        return finish_open(rq, fd, access == 0 ? 1 : access == 1 ? 2 : 3, info);
    }
    if (r == 0 && (info.attr & kAttrDirectory)) return rq.fail(kErrDenied);
    if (r != 0 && r != kErrNotFound) return rq.fail(uint16_t(r));
    if (!(permission() & kPermWrite) || (r != 0 && !info.creatable)) return rq.fail(kErrDenied);
    if (!file_slot_available()) return rq.fail(kErrTooMany);
    const int fd =
        r == 0 ? open_entry(info, O_RDWR | O_TRUNC) : open_entry(info, O_RDWR | O_CREAT | O_EXCL, 0666);
    if (fd < 0) return rq.fail(kErrDenied);
    if (r != 0) note_made(info, info.fcb);
    stat_open_file(info, fd);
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
    if (r) return rq.fail(denied_or(r, kErrNoPath));
    // DOS keeps the pattern with the letters the program typed; the drive
    // matches them as it looks names up, in capitals.
    hostnames_fold(pattern, pattern); // in place: each byte is read before it is written
    bool denied = false;
    SearchList list = list_directory(dir, pattern, attr, &denied);
    if (denied) return rq.fail(kErrDenied);
    if (list.empty()) return rq.fail(kErrNotFound);
    store_search(std::move(list), dir.dir, dir.rel.empty() ? std::string() : dir.rel.substr(1));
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
    if ((hd.current < 0 || hd.searches[hd.current].id != id) && !search_id_held(id)) {
        for (uint32_t i = 0; i < kSearchSlots; i++)
            if (hd.searches[i].list && hd.searches[i].adopt) {
                hd.searches[i].id = id;
                hd.searches[i].adopt = false;
                hd.current = int(i);
                break;
            }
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
    if (hostnames_device_name(last)) return rq.fail(kErrDenied);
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
            fd = open_entry(info, access ? O_RDWR : O_RDONLY);
            break;
        case 2:
            if (!can_write) return rq.fail(kErrDenied);
            if (!file_slot_available()) return rq.fail(kErrTooMany);
            fd = open_entry(info, O_RDWR | O_TRUNC);
            result = 3;
            break;
        default: return rq.fail(kErrExists);
        }
    } else if (r == kErrNotFound) {
        if (!(action & 0x10)) return rq.fail(kErrNotFound);
        if (!can_write || !info.creatable) return rq.fail(kErrDenied);
        if (!file_slot_available()) return rq.fail(kErrTooMany);
        fd = open_entry(info, O_RDWR | O_CREAT | O_EXCL, 0666);
        if (fd >= 0) note_made(info, info.fcb);
        result = 2;
    } else {
        return rq.fail(uint16_t(r));
    }
    if (fd < 0) return rq.fail(kErrDenied);
    if (result != 1) stat_open_file(info, fd);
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
    hd.root_dir.reset();
    hd.folders.clear();
    hd.recent.clear();
    hd.saved_names.clear();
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
    std::string root;
    DirRef root_dir = open_share_root(root);
    if (!root_dir) {
        sysport_set_answer("ng");
        return;
    }
    hd.root = root;
    hd.root_dir = std::move(root_dir);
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
    hd.request_count++;
    handler(rq);
    if (!rq.ours) return;
    for (int i = 0; i < R_COUNT; i++)
        put16(raw + 2 * i, rq.reg[i]);
    memory_segoff_write_block(ss, bp, raw, sizeof raw);
}

// ---- State chunk -----------------------------------------------------------------------------
// Header {12, open-file records, current search records}, the 12-byte
// sharing header, each open file as {path length; when non-zero the record
// {the file's identity (8: inode and device folded, 0 unknown), access (4),
// path (4096), its birth mark (4: birth time or inode generation folded, 0
// unknown; earlier builds left it 0)}}, then the
// current search's records {directory entry (32), host name (4096)}.
//
// Then the search table (a chunk that ends before it was saved by an
// earlier build, which kept only the current search, without its id):
// {tag "HDX1" (4), id counter (2), next slot to reuse (2), searches (4)},
// and per search {id (2), flags (2: bit 0 the current search, whose
// records are the ones above; bit 1 its id still unknown; bit 2 its folder
// not saved), slot (2), 0 (2),
// position (4), folder length (4), the folder below the share's root (no
// terminator), records (4)}, each record {directory entry (32), name
// length (2), host name}. A load puts every search back in its slot, so
// the drive goes on exactly as it would have without the save.
//
// Then the 8.3 names the guest was given (a chunk that ends before them was
// saved by an earlier build): {tag "HDN1" (4), folders (4)}, per folder
// {folder length (4), the folder below the share's root (no terminator),
// records (4)}, each record {8.3 name (11), flags (1: bit 0 its file went
// away, the name reserved; bit 1 the guest removed it), name length (2),
// host name}. Only tables a reading of the folder would not give again are
// saved, and those of folders with open files or searches.

namespace {

constexpr uint32_t kFileRecordSize = 4112, kSearchRecordSize = 4128;
constexpr uint32_t kSearchTableTag = 0x31584448; // "HDX1"
constexpr uint16_t kSearchCurrent = 1, kSearchAdopt = 2, kSearchNoFolder = 4;
constexpr uint32_t kNameTableTag = 0x314E4448; // "HDN1"
// The most folders a state file carries tables of.
constexpr uint32_t kNameTablesMax = 1u << 20;

// The chunk's bytes gathered and written in pieces of 64 KiB: a save of
// many small records costs a few writes, and no more memory than a piece.
class ChunkWriter {
  public:
    explicit ChunkWriter(StatsaveHandle *h) : h_(h) { buffer_.reserve(kPiece); }
    bool put(const void *data, size_t n) {
        const uint8_t *bytes = static_cast<const uint8_t *>(data);
        while (ok_ && n) {
            const size_t room = std::min(n, kPiece - buffer_.size());
            buffer_.insert(buffer_.end(), bytes, bytes + room);
            bytes += room;
            n -= room;
            if (buffer_.size() == kPiece) flush();
        }
        return ok_;
    }
    bool flush() {
        if (ok_ && !buffer_.empty()) ok_ = statsave_write(h_, buffer_.data(), buffer_.size()) == 0;
        buffer_.clear();
        return ok_;
    }

  private:
    static constexpr size_t kPiece = 64 * 1024;
    StatsaveHandle *h_;
    std::vector<uint8_t> buffer_;
    bool ok_ = true;
};

bool write_record(ChunkWriter &w, const void *data, size_t n) {
    return w.put(data, n);
}

// The searches beside the current one take what is left of the record
// budget in slot order; one left without records is not saved.
bool write_search_table(ChunkWriter &h, size_t budget) {
    uint32_t saved[kSearchSlots] = {}, count = 0;
    for (uint32_t i = 0; i < kSearchSlots; i++) {
        const SearchSlot &s = hd.searches[i];
        if (!s.list || int(i) == hd.current) continue;
        saved[i] = uint32_t(std::min(s.list->size(), budget));
        budget -= saved[i];
    }
    for (uint32_t i = 0; i < kSearchSlots; i++)
        count += hd.searches[i].list && (saved[i] || int(i) == hd.current);
    const uint16_t counter[2] = {hd.id_counter, uint16_t(hd.next_reuse)};
    bool ok = write_record(h, &kSearchTableTag, 4) && write_record(h, counter, 4) && write_record(h, &count, 4);
    for (uint32_t i = 0; i < kSearchSlots && ok; i++) {
        const SearchSlot &s = hd.searches[i];
        const bool current = int(i) == hd.current;
        if (!s.list || (!current && !saved[i])) continue;
        // A folder path longer than a record holds is saved as none: the
        // loaded search then serves its entries as saved.
        const bool folder = !s.rel_unknown && s.rel.size() < kPathCapacity;
        const uint16_t head[4] = {s.id,
                                  uint16_t((current ? kSearchCurrent : 0) | (s.adopt ? kSearchAdopt : 0) |
                                           (folder ? 0 : kSearchNoFolder)),
                                  uint16_t(i), 0};
        const uint32_t rel_length = folder ? uint32_t(s.rel.size()) : 0;
        const uint32_t records = saved[i];
        ok = write_record(h, head, 8) && write_record(h, &s.position, 4) && write_record(h, &rel_length, 4) &&
             write_record(h, s.rel.data(), rel_length) && write_record(h, &records, 4);
        for (const Found &found : std::span(*s.list).first(records)) {
            const uint16_t length = uint16_t(std::min<size_t>(found.host_name.size(), NAME_MAX));
            ok = ok && write_record(h, found.entry, 32) && write_record(h, &length, 2) &&
                 write_record(h, found.host_name.data(), length);
        }
    }
    return ok;
}

// The table of each folder still at the path it was reached by (a folder
// gone or replaced since has nothing for a load to find), then the tables a
// loaded state brought that no request used yet. A table that is what a
// reading of its folder gives, of a folder where the guest holds no open
// file and no search, is left out: the load reads the folder again.
bool write_name_tables(ChunkWriter &h) {
    std::vector<std::pair<std::string, const HostNameTable *>> tables;
    std::unordered_set<std::string> written;
    for (const auto &[key, folder] : hd.folders) {
        if (folder.names.by_fcb.empty() || !hd.root_dir) continue;
        if (!folder_in_use(folder.rel) && hostnames_rebuildable(folder.names)) continue;
        const std::string rel = folder.rel.empty() ? std::string() : folder.rel.substr(1);
        struct stat st {};
        Fd fd(rel.empty() ? -1 : open_beneath(hd.root_dir->get(), rel, O_PATH | O_DIRECTORY));
        if (fstat(rel.empty() ? hd.root_dir->get() : fd.get(), &st) != 0 || st.st_dev != key.first ||
            st.st_ino != key.second || rel.size() >= kPathCapacity || !written.insert(folder.rel).second)
            continue;
        tables.emplace_back(rel, &folder.names);
    }
    for (const auto &[rel, table] : hd.saved_names)
        if ((folder_in_use(rel) || !hostnames_rebuildable(table)) && written.insert(rel).second)
            tables.emplace_back(rel.empty() ? rel : rel.substr(1), &table);
    // By folder, so that one drive always saves as the same bytes.
    std::sort(tables.begin(), tables.end());
    const uint32_t count = uint32_t(std::min<size_t>(tables.size(), kNameTablesMax));
    bool ok = write_record(h, &kNameTableTag, 4) && write_record(h, &count, 4);
    for (const auto &[rel, table] : std::span(tables).first(count)) {
        const uint32_t rel_length = uint32_t(rel.size());
        const std::vector<HostNameRecord> records = hostnames_records(*table);
        const uint32_t n = uint32_t(records.size());
        ok = ok && write_record(h, &rel_length, 4) && write_record(h, rel.data(), rel_length) &&
             write_record(h, &n, 4);
        for (const HostNameRecord &r : records) {
            const uint8_t flags = uint8_t((r.freed ? 1 : 0) | (r.by_guest ? 2 : 0));
            const uint16_t length = uint16_t(r.host.size());
            ok = ok && write_record(h, r.fcb.data(), 11) && write_record(h, &flags, 1) &&
                 write_record(h, &length, 2) && write_record(h, r.host.data(), length);
        }
    }
    return ok;
}

} // namespace

int hostdrv_save(StatsaveHandle *handle) {
    if (!attached()) return 0;
    ChunkWriter h(handle);
    const SearchList *list = current_list();
    const uint32_t records = list ? uint32_t(std::min(list->size(), kSearchRecordsMax)) : 0;
    const uint32_t head[3] = {12, uint32_t(hd.files.size()), records};
    bool ok = write_record(h, head, sizeof head) && write_record(h, &hd.header, sizeof hd.header);
    std::vector<uint8_t> record(kSearchRecordSize);
    for (const OpenFile &f : hd.files) {
        const uint32_t len = f.access ? uint32_t(std::min(f.path.size(), kPathCapacity - 1)) : 0;
        ok = ok && write_record(h, &len, 4);
        if (!len) continue;
        std::fill(record.begin(), record.end(), 0);
        std::memcpy(record.data(), &f.identity, 8);
        put32(record.data() + 8, f.access);
        std::memcpy(record.data() + 12, f.path.data(), len);
        put32(record.data() + 12 + kPathCapacity, f.birth);
        ok = ok && write_record(h, record.data(), kFileRecordSize);
    }
    if (list) {
        for (const Found &found : std::span(*list).first(records)) {
            std::fill(record.begin(), record.end(), 0);
            std::memcpy(record.data(), found.entry, 32);
            std::memcpy(record.data() + 32, found.host_name.data(),
                        std::min(found.host_name.size(), kPathCapacity - 1));
            ok = ok && write_record(h, record.data(), kSearchRecordSize);
        }
    }
    return ok && write_search_table(h, kSearchRecordsMax - records) && write_name_tables(h) && h.flush() ? 0
                                                                                                         : -1;
}

namespace {

struct LoadedSearch {
    uint16_t id = 0, flags = 0, slot = 0;
    uint32_t position = 0;
    std::string rel;
    SearchList list;
};

// A chunk as read, before anything of the drive changes.
struct LoadedChunk {
    HostDriveHeader header{};
    std::string root;
    DirRef root_dir;
    std::vector<OpenFile> files;
    SearchList list;
    bool has_table = false; // saved with the search table
    std::unordered_map<std::string, HostNameTable> names; // by folder ("" the root, else "/" and its path)
    uint16_t id_counter = 0, next_reuse = 0;
    std::vector<LoadedSearch> searches;
};

// A search's entry as saved: a plain host name, or "." or ".." (a
// subfolder's search with the directory bit lists them) under exactly
// that 8.3 name with the directory attribute.
bool valid_found(const Found &found) {
    if (hostnames_plain_name(found.host_name)) return true;
    if (found.host_name != "." && found.host_name != "..") return false;
    uint8_t fcb[11];
    std::memset(fcb, ' ', 11);
    std::memcpy(fcb, found.host_name.data(), found.host_name.size());
    return std::memcmp(found.entry, fcb, 11) == 0 && (found.entry[11] & kAttrDirectory);
}

bool read_search_table(StatsaveHandle *h, LoadedChunk &out) {
    uint32_t tag, count;
    uint16_t counter[2];
    if (statsave_read(h, &tag, 4) || tag != kSearchTableTag || statsave_read(h, counter, 4) ||
        statsave_read(h, &count, 4) || count > kSearchSlots || counter[1] >= kSearchSlots)
        return false;
    out.has_table = true;
    out.id_counter = counter[0];
    out.next_reuse = counter[1];
    size_t total = out.list.size();
    bool current_seen = false;
    std::unordered_set<uint16_t> ids, slots;
    for (uint32_t i = 0; i < count; i++) {
        LoadedSearch s;
        uint16_t head[4];
        uint32_t rel_length, records;
        if (statsave_read(h, head, 8) || head[2] >= kSearchSlots || head[3] || !slots.insert(head[2]).second || statsave_read(h, &s.position, 4) || statsave_read(h, &rel_length, 4) ||
            rel_length >= kPathCapacity)
            return false;
        s.id = head[0];
        s.flags = head[1];
        s.slot = head[2];
        s.rel.resize(rel_length);
        if (statsave_read(h, s.rel.data(), rel_length) || statsave_read(h, &records, 4) ||
            records > kSearchRecordsMax - total || (s.flags & ~(kSearchCurrent | kSearchAdopt | kSearchNoFolder)) ||
            (!s.rel.empty() && !plain_relative_path(s.rel)) || !ids.insert(s.id).second)
            return false;
        if (s.flags & kSearchCurrent) {
            // The current search's records are the ones of the main part.
            if (current_seen || records || out.list.empty()) return false;
            current_seen = true;
        }
        total += records;
        for (uint32_t r = 0; r < records; r++) {
            Found found;
            uint16_t length;
            if (statsave_read(h, found.entry, 32) || statsave_read(h, &length, 2) || length > NAME_MAX)
                return false;
            found.host_name.resize(length);
            if (statsave_read(h, found.host_name.data(), length) || !valid_found(found)) return false;
            s.list.push_back(std::move(found));
        }
        if (!(s.flags & kSearchCurrent) && s.list.empty()) return false;
        out.searches.push_back(std::move(s));
    }
    return current_seen || out.list.empty();
}

bool read_name_tables(StatsaveHandle *h, LoadedChunk &out) {
    uint32_t tag, count;
    if (statsave_read(h, &tag, 4) || tag != kNameTableTag || statsave_read(h, &count, 4) ||
        count > kNameTablesMax)
        return false;
    size_t total = 0;
    for (uint32_t i = 0; i < count; i++) {
        uint32_t rel_length, n;
        if (statsave_read(h, &rel_length, 4) || rel_length >= kPathCapacity) return false;
        std::string rel(rel_length, '\0');
        if (statsave_read(h, rel.data(), rel_length) || (!rel.empty() && !plain_relative_path(rel)) ||
            statsave_read(h, &n, 4) || n > kSearchRecordsMax - total)
            return false;
        total += n;
        std::vector<HostNameRecord> records(n);
        for (HostNameRecord &r : records) {
            uint8_t flags;
            uint16_t length;
            if (statsave_read(h, r.fcb.data(), 11) || statsave_read(h, &flags, 1) || flags > 3 ||
                statsave_read(h, &length, 2) || length > NAME_MAX)
                return false;
            r.freed = flags & 1;
            r.by_guest = flags & 2;
            r.host.resize(length);
            if (statsave_read(h, r.host.data(), length)) return false;
        }
        HostNameTable table;
        if (!hostnames_restore(table, records) ||
            !out.names.emplace(rel.empty() ? rel : "/" + rel, std::move(table)).second)
            return false;
    }
    return true;
}

// A state file is outside input: counts and lengths are bounded and every
// path is re-checked under the share configured now. False when refused.
bool read_chunk(StatsaveHandle *h, LoadedChunk &out) {
    uint32_t head[3];
    if (statsave_read(h, head, sizeof head) || head[0] != 12 || head[1] > kHostDriveMaxFiles ||
        head[2] > kSearchRecordsMax || statsave_read(h, &out.header, sizeof out.header))
        return false;
    // The share may have moved since the state was saved: the drive then
    // stays attached without a folder (every path request finds nothing).
    out.root_dir = open_share_root(out.root);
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
        std::memcpy(&f.identity, record.data(), 8);
        f.birth = get32(record.data() + 12 + kPathCapacity);
        f.path = path;
        if (f.path.size() != len) return false; // the length word and the path disagree
        // A path below the share must be plain names: "..", "." or an empty
        // name there is a forged record. A path elsewhere (the share was
        // moved or set to another folder), a file deleted since, or one that
        // is now a link or no regular file keeps its slot without a handle.
        if (!out.root.empty() && f.path.compare(0, out.root.size() + 1, out.root + "/") == 0 &&
            !plain_relative_path(f.path.substr(out.root.size() + 1)))
            return false;
    }
    for (uint32_t i = 0; i < head[2]; i++) {
        if (statsave_read(h, record.data(), kSearchRecordSize)) return false;
        record[32 + kPathCapacity - 1] = 0;
        Found found;
        std::memcpy(found.entry, record.data(), 32);
        found.host_name = reinterpret_cast<const char *>(record.data() + 32);
        if (!valid_found(found)) return false;
        out.list.push_back(std::move(found));
    }
    if (h->position >= h->header.size) return true;
    if (!read_search_table(h, out)) return false;
    return h->position >= h->header.size || read_name_tables(h, out);
}

// The folder a loaded search lists, to read its entries afresh; none when
// it is gone.
DirRef reopen_search_folder(const std::string &rel) {
    if (!hd.root_dir || rel.empty()) return hd.root_dir;
    Fd fd(open_beneath(hd.root_dir->get(), rel, O_PATH | O_DIRECTORY));
    return fd.get() < 0 ? nullptr : std::make_shared<const Fd>(std::move(fd));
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
    hd.root_dir = chunk.root_dir;
    // A file that cannot be opened stays in its slot without a handle: its
    // requests then fail with the read and write fault codes.
    // So does one whose path names another file now than the one saved.
    if (machine_config.hostdrv_enable != 0 && hd.root_dir)
        for (OpenFile &f : chunk.files) {
            if (!f.access) continue;
            f.fd = open_regular(hd.root_dir->get(), relative_to_root(hd.root, f.path),
                                ((f.access & 2) && (permission() & kPermWrite)) ? O_RDWR : O_RDONLY);
            if (f.fd >= 0 && ((f.identity && file_identity(f.fd) != f.identity) ||
                              (f.birth && file_birth(f.fd) && file_birth(f.fd) != f.birth))) {
                close(f.fd);
                f.fd = -1;
            }
        }
    hd.files = std::move(chunk.files);
    const HostDriveHeader &header = chunk.header;
    hd.header = header;
    hd.header.drive &= 0x1F;
    if (chunk.has_table) {
        for (LoadedSearch &s : chunk.searches) {
            const bool current = s.flags & kSearchCurrent;
            SearchList &list = current ? chunk.list : s.list;
            const uint32_t size = uint32_t(list.size());
            hd.searches[s.slot] =
                SearchSlot{std::make_shared<SearchList>(std::move(list)),
                           (s.flags & kSearchNoFolder) ? nullptr : reopen_search_folder(s.rel), s.rel,
                           std::min(s.position, size), s.id, (s.flags & kSearchAdopt) != 0,
                           (s.flags & kSearchNoFolder) != 0};
            if (current) hd.current = int(s.slot);
        }
        hd.searches_used = uint32_t(chunk.searches.size());
        hd.next_reuse = chunk.next_reuse;
        hd.id_counter = chunk.id_counter;
        hd.saved_names = std::move(chunk.names);
    } else if (!chunk.list.empty()) {
        // An earlier build's state: the one search it kept goes on under
        // whatever id the guest asks for first.
        store_search(std::move(chunk.list), nullptr, std::string());
        SearchSlot &slot = hd.searches[hd.current];
        slot.position = std::min<uint32_t>(header.find_index, uint32_t(slot.list->size()));
        slot.adopt = true;
        slot.rel_unknown = true;
    }
    hd.header.find_index = header.find_index;
    if (hd.header.flags & kHostDriveLetterNaming)
        set_letter_name();
    else
        set_default_name();
    return 0;
}

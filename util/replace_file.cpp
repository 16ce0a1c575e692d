#include "util/replace_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fstream>

namespace {

// The device of the process file system mounted at /proc, or 0 when none is:
// the links of descriptors live there, and only there.
dev_t proc_device() {
    static const dev_t device = [] {
        constexpr long kProcMagic = 0x9fa0;
        struct statfs fs {};
        struct stat st {};
        return ::statfs("/proc", &fs) == 0 && fs.f_type == kProcMagic && ::stat("/proc", &st) == 0 ? st.st_dev
                                                                                                      : dev_t(0);
    }();
    return device;
}

// A link the process file system keeps for an open descriptor (or a mapped
// file, a working folder): following it reaches the file itself, whatever
// its text says.
bool descriptor_link(const struct stat &link) {
    return S_ISLNK(link.st_mode) && proc_device() != 0 && link.st_dev == proc_device();
}

// The name of `path` without its folder.
std::string name_of(const std::string &path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace

std::string replace_folder(const std::string &target) {
    const size_t slash = target.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : target.substr(0, slash);
}

std::string replace_target(const std::string &path) {
    std::string at = path;
    for (int depth = 0; depth <= 40; ++depth) {
        struct stat st {};
        if (::lstat(at.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return at;
        // A link to a pipe, a FIFO or a device is written through as it is:
        // /dev/stdout or /dev/fd/N into a pipe reads "pipe:[N]", no path.
        struct stat end {};
        if (::stat(at.c_str(), &end) == 0 && !S_ISREG(end.st_mode)) return at;
        if (descriptor_link(st)) return at;
        std::string link(st.st_size > 0 ? size_t(st.st_size) + 1 : 4096, '\0');
        const ssize_t length = ::readlink(at.c_str(), link.data(), link.size());
        if (length < 0) return at;
        link.resize(size_t(length));
        at = link.starts_with("/") || at.find('/') == std::string::npos ? link : replace_folder(at) + "/" + link;
    }
    errno = ELOOP;
    return {};
}

bool replace_through_descriptor(const std::string &path) {
    const std::string target = replace_target(path);
    struct stat link {}, end {};
    return !target.empty() && ::lstat(target.c_str(), &link) == 0 && descriptor_link(link) &&
           ::stat(target.c_str(), &end) == 0 && S_ISREG(end.st_mode);
}

int replace_descriptor_writable(const std::string &path) {
    // Beside the folder of the links ("fd") the kernel tells each
    // descriptor's flags ("fdinfo"), those of another process's too.
    const std::string target = replace_target(path);
    std::ifstream info(replace_folder(target) + "/../fdinfo/" + name_of(target));
    std::string field;
    unsigned long flags = 0;
    while (info >> field)
        if (field == "flags:" && info >> std::oct >> flags) {
            if ((flags & O_ACCMODE) != O_RDONLY && !(flags & O_PATH)) return 0;
            errno = EBADF;
            return -1;
        }
    return 0;
}

int replace_take_attributes(int fd, const std::string &target) {
    struct stat old {};
    mode_t bits = 0;
    if (::stat(target.c_str(), &old) == 0) {
        // The owner first: changing it may clear the set-id bits.
        if (::fchown(fd, old.st_uid, old.st_gid) != 0) (void)::fchown(fd, static_cast<uid_t>(-1), old.st_gid);
        bits = old.st_mode & 07777;
    } else {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        bits = 0666 & ~mask;
    }
    if (::fchmod(fd, bits) == 0) return 0;
    const int error = errno;
    struct stat now {};
    if (::fstat(fd, &now) == 0 && (now.st_mode & 07777) == bits) return 0;
    errno = error;
    return -1;
}

ReplaceIdentity replace_identity(const std::string &path) {
    ReplaceIdentity id;
    const std::string target = replace_target(path);
    if (target.empty()) return id;
    struct stat st {};
    id.exists = ::stat(target.c_str(), &st) == 0;
    if (!id.exists) {
        id.name = name_of(target);
        if (::stat(replace_folder(target).c_str(), &st) != 0) return id;
    }
    id.known = true;
    id.device = st.st_dev;
    id.inode = st.st_ino;
    return id;
}

bool replace_same_identity(const ReplaceIdentity &a, const ReplaceIdentity &b) {
    return a.known && b.known && a.exists == b.exists && a.device == b.device && a.inode == b.inode &&
           a.name == b.name;
}

namespace {

// The head every temporary of `target` starts with, up to the process: the
// target's name cut back, at a character's start, so that the head and the
// largest process and serial numbers ("-" and ten digits each) stay within
// the longest name a folder takes, whatever the target's length.
std::string temporary_head(const std::string &target, bool hide) {
    constexpr size_t kLongestName = NAME_MAX, kTail = 5 + 10 + 1 + 10; // ".tmp-" PROCESS "-" SERIAL
    std::string name = name_of(target);
    size_t keep = std::min(name.size(), kLongestName - kTail - (hide ? 1 : 0));
    while (keep > 0 && keep < name.size() && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80)
        --keep;
    name.resize(keep);
    return (hide ? "." : "") + name + ".tmp-";
}

// The process in the name of a temporary after its head of `head_size`
// bytes ("<process>-<serial>" to the end), or 0 for any other name, above
// all those of other files.
long temporary_owner(const char *name, size_t head_size) {
    const char *p = name + head_size;
    long pid = 0;
    int digits = 0;
    for (; *p >= '0' && *p <= '9' && digits < 10; ++p, ++digits)
        pid = pid * 10 + (*p - '0');
    if (digits == 0 || *p++ != '-' || *p < '0' || *p > '9') return 0;
    while (*p >= '0' && *p <= '9')
        ++p;
    return *p == 0 ? pid : 0;
}

// The process that made `name` as a temporary of the target whose head is
// `head`, or 0.
long owner_for(const char *name, const std::string &head) {
    return std::strncmp(name, head.c_str(), head.size()) == 0 ? temporary_owner(name, head.size()) : 0;
}

// A regular file whose process no longer runs; one that is alive, or not
// ours to ask about (EPERM), is kept.
bool left_behind(const std::string &path, long pid) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::kill(static_cast<pid_t>(pid), 0) != 0 &&
           errno == ESRCH;
}

} // namespace

std::string replace_temporary(const std::string &target, bool hide, unsigned serial) {
    std::string path = target.substr(0, target.size() - name_of(target).size());
    return path.append(temporary_head(target, hide))
        .append(std::to_string(::getpid()))
        .append("-")
        .append(std::to_string(serial));
}

void replace_remove_stale(const std::string &target, bool hide, ReplaceStaleCache *cache) {
    const std::string folder = replace_folder(target), head = temporary_head(target, hide);
    std::vector<std::string> *stale = nullptr;
    bool read = true;
    if (cache) {
        const auto [at, fresh] = cache->try_emplace(folder);
        stale = &at->second;
        read = fresh;
    }
    if (DIR *list = read ? ::opendir(folder.c_str()) : nullptr) {
        while (const struct dirent *entry = ::readdir(list)) {
            const char *name = entry->d_name;
            if (!stale) {
                const long pid = owner_for(name, head);
                if (pid > 0 && left_behind(folder + "/" + name, pid)) ::unlink((folder + "/" + name).c_str());
                continue;
            }
            // Every target's, for the targets to come: a temporary's name
            // ends in ".tmp-<process>-<serial>".
            const char *tail = nullptr;
            for (const char *at = std::strstr(name, ".tmp-"); at; at = std::strstr(at + 1, ".tmp-"))
                tail = at;
            const long pid = tail && (!hide || name[0] == '.') ? temporary_owner(name, size_t(tail - name) + 5) : 0;
            if (pid > 0 && left_behind(folder + "/" + name, pid)) stale->push_back(name);
        }
        ::closedir(list);
    }
    if (!stale) return;
    std::erase_if(*stale, [&](const std::string &name) {
        if (owner_for(name.c_str(), head) <= 0) return false;
        ::unlink((folder + "/" + name).c_str());
        return true;
    });
}

#include "util/replace_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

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
        std::string link(st.st_size > 0 ? size_t(st.st_size) + 1 : 4096, '\0');
        const ssize_t length = ::readlink(at.c_str(), link.data(), link.size());
        if (length < 0) return at;
        link.resize(size_t(length));
        at = link.starts_with("/") || at.find('/') == std::string::npos ? link : replace_folder(at) + "/" + link;
    }
    errno = ELOOP;
    return {};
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

bool replace_same_file(const std::string &a, const std::string &b) {
    const std::string ta = replace_target(a), tb = replace_target(b);
    if (ta.empty() || tb.empty()) return false;
    struct stat sa {}, sb {};
    const bool has_a = ::stat(ta.c_str(), &sa) == 0, has_b = ::stat(tb.c_str(), &sb) == 0;
    if (has_a || has_b) return has_a && has_b && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
    const auto name = [](const std::string &path) {
        const size_t slash = path.rfind('/');
        return slash == std::string::npos ? path : path.substr(slash + 1);
    };
    return name(ta) == name(tb) && ::stat(replace_folder(ta).c_str(), &sa) == 0 &&
           ::stat(replace_folder(tb).c_str(), &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

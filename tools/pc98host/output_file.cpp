#include "output_file.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

// The folder part of a path ("." for a bare name).
std::string folder_of(const std::string &path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The file a path leads to: a link's final target when it resolves.
std::string resolved(const std::string &path) {
    struct stat link {};
    if (::lstat(path.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) return path;
    char real[PATH_MAX];
    return ::realpath(path.c_str(), real) ? std::string(real) : path;
}

} // namespace

std::string OutputFile::problem(const std::string &path) {
    if (path.empty()) return "no file named";
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return "it is a folder";
        if (S_ISSOCK(st.st_mode)) return "it is a socket";
        return {};
    }
    if (errno != ENOENT) return std::strerror(errno);
    struct stat folder {};
    const std::string parent = folder_of(resolved(path));
    if (::stat(parent.c_str(), &folder) != 0) return parent + ": " + std::strerror(errno);
    if (!S_ISDIR(folder.st_mode)) return parent + " is not a folder";
    return {};
}

bool OutputFile::open(const std::string &path, const char *command) {
    discard();
    path_ = path;
    command_ = command;
    const std::string why = problem(path);
    if (!why.empty()) {
        std::fprintf(stderr, "pc98host: %s: cannot write %s: %s\n", command, path.c_str(), why.c_str());
        return false;
    }
    target_ = resolved(path);
    struct stat st {};
    mode_ = -1;
    if (::stat(target_.c_str(), &st) == 0) {
        if (!S_ISREG(st.st_mode)) {
            // A device or FIFO: written as it is, never created or truncated.
            const int fd = ::open(target_.c_str(), O_WRONLY | O_CLOEXEC);
            stream_ = fd >= 0 ? ::fdopen(fd, "wb") : nullptr;
            if (!stream_) {
                const int error = errno;
                if (fd >= 0) ::close(fd);
                return fail(error);
            }
            return true;
        }
        mode_ = static_cast<int>(st.st_mode & 07777);
    }
    // ".NAME.XXXXXX" beside the target, built by appends (GCC 12 misreads an
    // insert into a copy as an overlapping move).
    const size_t slash = target_.rfind('/');
    const size_t base = slash == std::string::npos ? 0 : slash + 1;
    std::string name;
    name.append(target_, 0, base).append(".").append(target_, base, std::string::npos).append(".XXXXXX");
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) return fail(errno);
    temporary_ = name;
    stream_ = ::fdopen(fd, "wb");
    if (!stream_) {
        const int error = errno;
        ::close(fd);
        return fail(error);
    }
    return true;
}

bool OutputFile::commit(int error) {
    if (!stream_) return false;
    if (std::fflush(stream_) != 0 && error == 0) error = errno ? errno : EIO;
    if (replaces() && error == 0) {
        // A new file gets what the umask allows, a replaced one its old bits.
        int mode = mode_;
        if (mode < 0) {
            const mode_t mask = ::umask(0);
            ::umask(mask);
            mode = static_cast<int>(0666 & ~mask);
        }
        if (::fchmod(::fileno(stream_), static_cast<mode_t>(mode)) != 0) error = errno;
    }
    if (std::fclose(stream_) != 0 && error == 0) error = errno ? errno : EIO;
    stream_ = nullptr;
    if (error == 0 && replaces() && ::rename(temporary_.c_str(), target_.c_str()) != 0) error = errno;
    if (error != 0) return fail(error);
    temporary_.clear();
    return true;
}

void OutputFile::discard() {
    if (stream_) std::fclose(stream_);
    stream_ = nullptr;
    if (!temporary_.empty()) ::unlink(temporary_.c_str());
    temporary_.clear();
}

bool OutputFile::fail(int error) {
    discard();
    std::fprintf(stderr, "pc98host: %s: cannot write %s: %s\n", command_, path_.c_str(), std::strerror(error));
    return false;
}

#include "output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "util/replace_file.h"

std::string OutputFile::problem(const std::string &path) {
    if (path.empty()) return "no file named";
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return "it is a folder";
        if (S_ISSOCK(st.st_mode)) return "it is a socket";
        if (S_ISREG(st.st_mode) && replace_through_descriptor(path) && replace_descriptor_writable(path) != 0)
            return "its descriptor is open for reading only";
        return {};
    }
    if (errno != ENOENT) return std::strerror(errno);
    const std::string target = replace_target(path);
    if (target.empty()) return std::strerror(errno);
    struct stat folder {};
    const std::string parent = replace_folder(target);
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
    target_ = replace_target(path);
    if (target_.empty()) return fail(errno);
    if (replace_through_descriptor(target_)) {
        const int fd = ::open(target_.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOCTTY);
        stream_ = fd >= 0 ? ::fdopen(fd, "wb") : nullptr;
        if (!stream_) {
            const int error = errno;
            if (fd >= 0) ::close(fd);
            return fail(error);
        }
        seekable_ = true;
        return true;
    }
    struct stat st {};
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
    }
    // Beside the target under a hidden name that tells the process, so that
    // a later run removes what a killed one left; made new, so that nothing
    // already there (a planted link above all) is followed.
    static ReplaceStaleCache stale; // a folder read once per run, however many pictures go there
    replace_remove_stale(target_, true, &stale);
    static unsigned serial = 0;
    std::string name;
    int fd = -1;
    for (int attempt = 0; fd < 0 && attempt < 16; ++attempt) {
        name = replace_temporary(target_, true, ++serial);
        fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) return fail(errno);
    temporary_ = name;
    seekable_ = true;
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
    // A replaced file keeps its owner, group and mode; a new one gets what
    // the umask allows.
    if (replaces() && error == 0 && replace_take_attributes(::fileno(stream_), target_) != 0) error = errno;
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
    seekable_ = false;
}

bool OutputFile::fail(int error) {
    discard();
    // A stop signal broke off the wait for a reader or a slow write: the
    // command says what stopped it.
    if (error == EINTR) return false;
    std::fprintf(stderr, "pc98host: %s: cannot write %s: %s\n", command_, path_.c_str(), std::strerror(error));
    return false;
}

// File layer over the C library's buffered streams and POSIX directory calls.
#include "util/file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>

#include "util/replace_file.h"
#include "util/text.h"

struct FileHandle {
    std::FILE *stream;
    // A stream open for update must be repositioned between a write and a
    // following read (and back); the layer does it so callers need not.
    enum LastOp : std::uint8_t { NONE, READ, WRITE } last;
    // The file-size limit as last asked of the kernel, and the bytes written
    // since: asked again after a seek and once that many bytes went by.
    std::uint64_t size_limit = 0;
    std::uint64_t unchecked = UINT64_MAX;
};

struct FileList {
    char path[FILE_PATH_CAPACITY]; // ends in "/" unless empty
    bool path_cut;                 // the caller's path did not fit
    DIR *dir;
};

namespace {

// Empty until a folder is set: a bare name never reaches the process's
// working directory.
char current_dir[FILE_PATH_CAPACITY] = "";
std::size_t current_dir_end = 0; // where file_current_path appends a name
char current_path[FILE_PATH_CAPACITY] = "";

FileLogSink log_sink = nullptr;

FileHandle *wrap_descriptor(int fd, const char *mode) {
    std::FILE *stream = fdopen(fd, mode);
    if (stream == nullptr) {
        ::close(fd);
        return nullptr;
    }
    auto *file = new (std::nothrow) FileHandle{stream, FileHandle::NONE};
    if (file == nullptr) std::fclose(stream);
    return file;
}

// An existing file, opened only when it is a regular file (links followed).
// The open does not wait (a FIFO with no writer would block it for good);
// what it opened is then checked, so a FIFO, a device or a folder is refused.
FileHandle *open_existing(const char *path, int access, const char *mode) {
    if (path == nullptr || *path == '\0') return nullptr;
    const int fd = ::open(path, access | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    struct stat st;
    if (fd < 0 ? errno == EISDIR : ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        if (fd >= 0) ::close(fd);
        file_log((std::string("Not a regular file, not opened: ") + path).c_str());
        return nullptr;
    }
    if (fd < 0) return nullptr;
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return wrap_descriptor(fd, mode);
}

void switch_direction(FileHandle *file, FileHandle::LastOp op) {
    if (file->last != op && file->last != FileHandle::NONE) fseeko(file->stream, 0, SEEK_CUR);
    file->last = op;
}

// Index just behind the last "/" met while walking the path as UTF-8.
std::size_t name_start(const char *path) {
    std::size_t start = 0;
    for (std::size_t i = 0;;) {
        int n = text_utf8_char_length(path + i);
        if (n == 0) return start;
        if (n == 1 && path[i] == '/') start = i + 1;
        i += static_cast<std::size_t>(n);
    }
}

// The last "." of the file-name part, or null.
const char *extension_dot(const char *path) {
    const char *name = path + name_start(path);
    return std::strrchr(name, '.');
}

bool local_datetime(std::time_t when, FileDate *date, FileTime *time) {
    std::tm tm{};
    if (localtime_r(&when, &tm) == nullptr) return false;
    if (date)
        *date = {static_cast<std::uint16_t>(tm.tm_year + 1900), static_cast<std::uint8_t>(tm.tm_mon + 1),
                 static_cast<std::uint8_t>(tm.tm_mday)};
    if (time)
        *time = {static_cast<std::uint8_t>(tm.tm_hour), static_cast<std::uint8_t>(tm.tm_min),
                 static_cast<std::uint8_t>(tm.tm_sec)};
    return true;
}

std::uint32_t attribute_of(const struct stat &st) {
    std::uint32_t attribute = S_ISDIR(st.st_mode) ? FILE_ATTRIBUTE_DIRECTORY : 0;
    if ((st.st_mode & S_IWUSR) == 0) attribute |= FILE_ATTRIBUTE_READ_ONLY;
    return attribute;
}

} // namespace

void file_init() {}
void file_term() {}

void file_set_log_sink(FileLogSink sink) {
    log_sink = sink;
}

void file_log(const char *text) {
    if (log_sink && text) log_sink(text);
}


// Descriptors are never inherited by programs the host may start.
FileHandle *file_open(const char *path) {
    return open_existing(path, O_RDWR, "rb+");
}
FileHandle *file_open_read(const char *path) {
    return open_existing(path, O_RDONLY, "rb");
}
FileHandle *file_open_read_capped(const char *path, std::uint64_t max_size) {
    FileHandle *file = file_open_read(path);
    if (file && file_get_size(file) > max_size) {
        file_close(file);
        file_log((std::string("File larger than its format allows, not read: ") + path).c_str());
        return nullptr;
    }
    return file;
}
FileHandle *file_create(const char *path) {
    if (path == nullptr || *path == '\0') return nullptr;
    const int fd = ::open(path, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0644);
    return fd < 0 ? nullptr : wrap_descriptor(fd, "wb+");
}
FileHandle *file_create_new(const char *path) {
    if (path == nullptr || *path == '\0') return nullptr;
    const int fd = ::open(path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0644);
    return fd < 0 ? nullptr : wrap_descriptor(fd, "wb+");
}

FileHandle *file_create_unnamed(const char *folder) {
#ifdef O_TMPFILE
    if (folder == nullptr || *folder == '\0') return nullptr;
    const int fd = ::open(folder, O_TMPFILE | O_RDWR | O_CLOEXEC, 0644);
    return fd < 0 ? nullptr : wrap_descriptor(fd, "wb+");
#else
    (void)folder;
    errno = EOPNOTSUPP;
    return nullptr;
#endif
}

int file_name_unnamed(FileHandle *file, const char *path) {
    if (file == nullptr || path == nullptr || *path == '\0' || std::fflush(file->stream) != 0) return -1;
    // Through the process's view of its own descriptor: linking the
    // descriptor itself (AT_EMPTY_PATH) needs a privilege.
    const std::string self = "/proc/self/fd/" + std::to_string(fileno(file->stream));
    return ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path, AT_SYMLINK_FOLLOW) == 0 ? 0 : -1;
}

int file_sync(FileHandle *file) {
    if (file == nullptr) return -1;
    if (std::fflush(file->stream) != 0) return -1;
    return ::fsync(fileno(file->stream)) == 0 ? 0 : -1;
}

int file_flush(FileHandle *file) {
    if (file == nullptr) return -1;
    return std::fflush(file->stream) == 0 ? 0 : -1;
}

int file_copy_permissions(FileHandle *to, FileHandle *from) {
    if (to == nullptr || from == nullptr) return -1;
    struct stat source, target;
    if (::fstat(fileno(from->stream), &source) != 0) return -1;
    const mode_t bits = source.st_mode & 07777;
    if (::fchmod(fileno(to->stream), bits) == 0) return 0;
    // A file system without permissions of its own (FAT) refuses the change
    // but gives every file the same bits anyway.
    return ::fstat(fileno(to->stream), &target) == 0 && (target.st_mode & 07777) == bits ? 0 : -1;
}

int file_copy_owner(FileHandle *to, FileHandle *from) {
    if (to == nullptr || from == nullptr) return -1;
    struct stat source, target;
    if (::fstat(fileno(from->stream), &source) != 0 || ::fstat(fileno(to->stream), &target) != 0) return -1;
    if (source.st_uid == target.st_uid && source.st_gid == target.st_gid) return 0;
    return ::fchown(fileno(to->stream), source.st_uid, source.st_gid) == 0 ? 0 : -1;
}

std::uint64_t file_link_count(FileHandle *file) {
    struct stat st;
    if (file == nullptr || ::fstat(fileno(file->stream), &st) != 0) return 0;
    return std::uint64_t(st.st_nlink);
}

bool file_size_allowed(std::uint64_t end) {
    struct rlimit limit;
    return ::getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY || end <= limit.rlim_cur;
}

namespace {

// A file that grows past the process's file-size limit makes the kernel
// raise SIGXFSZ, whose default action ends the process: a host that keeps
// it (most do) would die with every image it holds. Growth (a longer
// size, room reserved) is checked first and refused with EFBIG instead;
// a file already past the limit may still shrink.
bool growth_allowed(FileHandle *file, std::uint64_t size) {
    if (file_size_allowed(size)) return true;
    struct stat st;
    if (::fstat(fileno(file->stream), &st) == 0 && size <= std::uint64_t(st.st_size)) return true;
    errno = EFBIG;
    return false;
}

} // namespace

int file_reserve(FileHandle *file, std::uint64_t size) {
    if (file == nullptr || size > std::uint64_t(INT64_MAX)) {
        errno = EINVAL;
        return -1;
    }
    if (std::fflush(file->stream) != 0) return -1;
    file->last = FileHandle::NONE;
    if (size == 0) return 0;
    if (!growth_allowed(file, size)) return -1;
    const int error = ::posix_fallocate(fileno(file->stream), 0, off_t(size));
    if (error == 0) return 0;
    errno = error;
    return -1;
}

std::string file_folder_of(const char *path) {
    return replace_folder(path);
}

int file_take_attributes_of(FileHandle *file, const char *target) {
    return file && target ? replace_take_attributes(fileno(file->stream), target) : -1;
}

int file_sync_folder_of(const char *path) {
    if (path == nullptr || *path == '\0') return -1;
    const std::string folder = file_folder_of(path);
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return -1;
    const int result = ::fsync(fd) == 0 ? 0 : -1;
    ::close(fd);
    return result;
}

bool file_is_named(FileHandle *file, const char *path) {
    struct stat named, open;
    return file && path && ::stat(path, &named) == 0 && ::fstat(fileno(file->stream), &open) == 0 &&
           named.st_dev == open.st_dev && named.st_ino == open.st_ino;
}

std::string file_name_of(FileHandle *file) {
    if (file == nullptr) return {};
    const std::string self = "/proc/self/fd/" + std::to_string(fileno(file->stream));
    char name[FILE_PATH_CAPACITY];
    const ssize_t length = ::readlink(self.c_str(), name, sizeof name);
    if (length <= 0 || size_t(length) >= sizeof name || name[0] != '/') return {};
    std::string path(name, size_t(length));
    // A deleted file still has a name there, with a note behind it: only a
    // name that leads back to this very file counts.
    return file_is_named(file, path.c_str()) ? path : std::string();
}

bool file_other_than_regular(const char *path) {
    struct stat st;
    return path && ::stat(path, &st) == 0 && !S_ISREG(st.st_mode);
}

std::int64_t file_seek(FileHandle *file, std::int64_t offset, int origin) {
    static constexpr int whence[] = {SEEK_SET, SEEK_CUR, SEEK_END};
    if (file == nullptr || origin < FILE_SEEK_SET || origin > FILE_SEEK_END) return -1;
    if (fseeko(file->stream, static_cast<off_t>(offset), whence[origin]) != 0) return -1;
    file->last = FileHandle::NONE;
    file->unchecked = UINT64_MAX;
    return ftello(file->stream);
}

std::size_t file_read(FileHandle *file, void *buffer, std::size_t length) {
    if (file == nullptr || buffer == nullptr || length == 0) return 0;
    switch_direction(file, FileHandle::READ);
    return std::fread(buffer, 1, length, file->stream);
}

std::size_t file_write(FileHandle *file, const void *data, std::size_t length) {
    if (file == nullptr || data == nullptr || length == 0) return 0;
    // Any write that reaches past the file-size limit raises SIGXFSZ, even
    // one inside the file: none of it is written (nor a part that the
    // stream's buffer would flush later). The limit is asked of the kernel
    // after each seek and once per 64 KiB written, not on every write (a
    // state save makes tens of thousands of small ones); a limit lowered in
    // between is met at the next of those.
    constexpr std::uint64_t kRecheck = 64 * 1024;
    if (file->unchecked > kRecheck || length > kRecheck - file->unchecked) {
        struct rlimit limit;
        file->size_limit = ::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY
                               ? std::uint64_t(limit.rlim_cur)
                               : UINT64_MAX;
        file->unchecked = 0;
    }
    if (file->size_limit != UINT64_MAX) {
        const off_t at = ftello(file->stream);
        if (at < 0 || std::uint64_t(at) + length > file->size_limit) {
            errno = EFBIG;
            return 0;
        }
    }
    file->unchecked += length;
    switch_direction(file, FileHandle::WRITE);
    return std::fwrite(data, 1, length, file->stream);
}

int file_close(FileHandle *file) {
    if (file == nullptr) return -1;
    int result = std::fclose(file->stream);
    delete file;
    return result == 0 ? 0 : -1;
}

std::uint64_t file_get_size(FileHandle *file) {
    if (file == nullptr) return 0;
    if (file->last == FileHandle::WRITE) std::fflush(file->stream);
    struct stat st;
    if (fstat(fileno(file->stream), &st) != 0) return 0;
    return static_cast<std::uint64_t>(st.st_size);
}

int file_set_size(FileHandle *file, std::uint64_t size) {
    if (file == nullptr || size > std::uint64_t(INT64_MAX)) return -1;
    if (std::fflush(file->stream) != 0) return -1;
    file->last = FileHandle::NONE;
    if (!growth_allowed(file, size)) return -1;
    return ::ftruncate(fileno(file->stream), off_t(size)) == 0 ? 0 : -1;
}

std::uint32_t file_get_attribute(const char *path) {
    struct stat st;
    if (path == nullptr || stat(path, &st) != 0) return 0;
    return attribute_of(st);
}

int file_get_datetime(FileHandle *file, FileDate *date, FileTime *time) {
    struct stat st;
    if (file == nullptr || fstat(fileno(file->stream), &st) != 0) return -1;
    return local_datetime(st.st_mtime, date, time) ? 0 : -1;
}

int file_delete(const char *path) {
    return path && unlink(path) == 0 ? 0 : -1;
}

int file_rename(const char *old_path, const char *new_path) {
    return old_path && new_path && std::rename(old_path, new_path) == 0 ? 0 : -1;
}

int file_make_dir(const char *path) {
    return path && mkdir(path, 0755) == 0 ? 0 : -1;
}

int file_remove_dir(const char *path) {
    return path && rmdir(path) == 0 ? 0 : -1;
}

void file_set_current_dir(const char *path) {
    text_copy(current_dir, path ? path : "", sizeof(current_dir));
    current_dir_end = name_start(current_dir);
    current_dir[current_dir_end] = 0;
}

const char *file_current_path(const char *name) {
    current_path[0] = 0;
    if (current_dir_end == 0) return current_path;
    const std::size_t length = std::strlen(name ? name : "");
    if (current_dir_end + length >= sizeof(current_path)) {
        file_log((std::string("Path too long, file not looked up: ") + current_dir + (name ? name : "")).c_str());
        return current_path;
    }
    std::memcpy(current_path, current_dir, current_dir_end);
    std::memcpy(current_path + current_dir_end, name ? name : "", length + 1);
    return current_path;
}

FileHandle *file_open_read_current(const char *name) {
    return file_open_read(file_current_path(name));
}

FileList *file_list_open(const char *dir, FileListEntry *entry) {
    if (dir == nullptr) return nullptr;
    auto *list = new (std::nothrow) FileList{};
    if (list == nullptr) return nullptr;
    std::size_t length = strnlen(dir, sizeof(list->path) - 1);
    std::memcpy(list->path, dir, length);
    list->path_cut = dir[length] != 0;
    if (length > 0 && length <= sizeof(list->path) - 3 && list->path[length - 1] != '/')
        list->path[length] = '/';
    list->dir = opendir(dir);
    if (list->dir == nullptr || file_list_next(list, entry) != 0) {
        file_list_close(list);
        return nullptr;
    }
    return list;
}

int file_list_next(FileList *list, FileListEntry *entry) {
    if (list == nullptr || list->dir == nullptr) return 1;
    struct dirent *de = readdir(list->dir);
    if (de == nullptr) return 1;
    if (entry == nullptr) return 0;
    std::memset(entry, 0, sizeof(*entry));
    entry->valid = FILE_LIST_VALID_NAME;
    if (de->d_type == DT_DIR) entry->attribute = FILE_ATTRIBUTE_DIRECTORY;
    // A path that had to be cut names some other file: no status then.
    char full[FILE_PATH_CAPACITY];
    int n = std::snprintf(full, sizeof(full), "%s%s", list->path, de->d_name);
    struct stat st;
    if (!list->path_cut && n >= 0 && static_cast<std::size_t>(n) < sizeof(full) && stat(full, &st) == 0) {
        entry->valid |= FILE_LIST_VALID_ATTRIBUTE;
        entry->size = static_cast<std::uint32_t>(st.st_size);
        entry->attribute = attribute_of(st);
        if (local_datetime(st.st_mtime, &entry->date, &entry->time))
            entry->valid |= FILE_LIST_VALID_DATE | FILE_LIST_VALID_TIME;
    }
    std::size_t length = strnlen(de->d_name, sizeof(entry->name) - 2);
    std::memcpy(entry->name, de->d_name, length);
    return 0;
}

void file_list_close(FileList *list) {
    if (list == nullptr) return;
    if (list->dir) closedir(list->dir);
    delete list;
}

const char *file_get_name(const char *path) {
    return path ? path + name_start(path) : nullptr;
}

const char *file_get_extension(const char *path) {
    if (path == nullptr) return nullptr;
    const char *dot = extension_dot(path);
    return dot ? dot + 1 : path + std::strlen(path);
}

void file_add_separator(char *path, std::size_t capacity) {
    if (path == nullptr) return;
    std::size_t length = std::strlen(path);
    if (length == 0 || path[length - 1] == '/' || length + 2 >= capacity) return;
    path[length] = '/';
    path[length + 1] = 0;
}

void file_append_name(char *path, const char *name, int capacity) {
    if (path == nullptr || capacity <= 0) return;
    auto room = static_cast<std::size_t>(capacity);
    std::size_t length = strnlen(path, room);
    if (length + 1 >= room) return;
    text_copy(path + length, name ? name : "", room - length);
}

void file_cut_name(char *path) {
    if (path) path[name_start(path)] = 0;
}

void file_cut_extension(char *path) {
    if (path == nullptr) return;
    if (char *dot = const_cast<char *>(extension_dot(path))) *dot = 0;
}

namespace {

void identity_from(const struct stat &st, FileIdentity *identity) {
    identity->device = std::uint64_t(st.st_dev);
    identity->inode = std::uint64_t(st.st_ino);
    identity->links = std::uint64_t(st.st_nlink);
    identity->size = std::uint64_t(st.st_size);
    identity->modified_ns = std::int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

} // namespace

int file_identity_of(FileHandle *file, FileIdentity *identity) {
    struct stat st;
    if (file == nullptr || identity == nullptr) return -1;
    if (file->last == FileHandle::WRITE && std::fflush(file->stream) != 0) return -1;
    if (::fstat(fileno(file->stream), &st) != 0) return -1;
    identity_from(st, identity);
    return 0;
}

int file_identity_of_path(const char *path, FileIdentity *identity) {
    struct stat st;
    if (path == nullptr || identity == nullptr || ::stat(path, &st) != 0) return -1;
    identity_from(st, identity);
    return 0;
}

#pragma once
// The file layer: every host file the emulator touches (disk and CD images,
// fonts, ROMs, state files, the key map, samples, the shared host folder)
// goes through these calls.
//
// Paths are NUL-terminated UTF-8 with "/" as separator. The path helpers walk
// a path character by character and see "/" only as a one-byte character; a
// byte that does not start a valid UTF-8 character ends the walk as if the
// path ended there. Every call reports failure through its result (null, 0,
// -1 or a short count) and never stops the program: a write, a new size or
// a reserve that would cross the process's file-size limit fails with EFBIG
// before it is made, so that no call raises SIGXFSZ.
#include <cstddef>
#include <cstdint>
#include <string>

// An open host file (a buffered stream); opaque, null means failure.
struct FileHandle;

enum FileSeekOrigin : int {
    FILE_SEEK_SET = 0, // from the start
    FILE_SEEK_CUR = 1, // from the current position
    FILE_SEEK_END = 2, // from the end
};

// DOS-style attribute bits.
constexpr std::uint32_t FILE_ATTRIBUTE_READ_ONLY = 0x01;
constexpr std::uint32_t FILE_ATTRIBUTE_DIRECTORY = 0x10;

// Local-time modification date and time.
struct FileDate {
    std::uint16_t year;
    std::uint8_t month; // 1-12
    std::uint8_t day;
};
struct FileTime {
    std::uint8_t hour;
    std::uint8_t minute;
    std::uint8_t second;
};

constexpr std::size_t FILE_PATH_CAPACITY = 4096;

// Valid bits of FileListEntry.
constexpr std::uint32_t FILE_LIST_VALID_ATTRIBUTE = 0x01; // size and attribute come from the file's status
constexpr std::uint32_t FILE_LIST_VALID_NAME = 0x02;      // always
constexpr std::uint32_t FILE_LIST_VALID_DATE = 0x04;
constexpr std::uint32_t FILE_LIST_VALID_TIME = 0x08;

// One entry of a directory listing (4,116 bytes).
struct FileListEntry {
    std::uint32_t valid;     // FILE_LIST_VALID_* bits
    std::uint32_t size;      // low 32 bits of the size in bytes
    std::uint32_t attribute; // FILE_ATTRIBUTE_* bits
    FileDate date;
    FileTime time;
    char name[FILE_PATH_CAPACITY + 1]; // NUL-terminated
};
static_assert(sizeof(FileListEntry) == 4116);

// A directory listing in progress; opaque.
struct FileList;

void file_init();
void file_term();

// Where the file layer reports the files it refuses (not a regular file,
// larger than its format allows, a name that does not fit behind its
// folder); the host session points it at the host's log. Null: silent.
using FileLogSink = void (*)(const char *text);
void file_set_log_sink(FileLogSink sink);
void file_log(const char *text);

// Existing files are opened only when they are regular files (links
// followed); a FIFO, a device or a folder is refused with a log line, and
// the open never waits.
FileHandle *file_open(const char *path);      // existing file, read and write
FileHandle *file_open_read(const char *path); // existing file, read only
// As file_open_read, and refused with a log line when larger than max_size.
FileHandle *file_open_read_capped(const char *path, std::uint64_t max_size);
FileHandle *file_create(const char *path);    // created or truncated, read and write
// Created anew, read and write; fails when anything (a link included)
// already has that name.
FileHandle *file_create_new(const char *path);
// A new file without a name in `folder`, read and write: nothing of it is
// left if the process dies before it is named. Null where the file system
// cannot make one (errno tells), so that the caller falls back to a name.
FileHandle *file_create_unnamed(const char *folder);
// Gives a file of file_create_unnamed the name `path` in its folder, its
// buffered data first: 0, or -1 (EEXIST when something has that name).
int file_name_unnamed(FileHandle *file, const char *path);
// Buffered data to the file and the file to the disk: 0 or -1.
int file_sync(FileHandle *file);
// Buffered data to the file (it then survives the process): 0 or -1.
int file_flush(FileHandle *file);
// Gives `to` the permission bits of `from` (read, write and execute for
// owner, group and others, the set-id and sticky bits): 0, or -1 when they
// could not be read or set and `to` does not already have them.
int file_copy_permissions(FileHandle *to, FileHandle *from);
// Gives a file written to replace `target` the owner, group and permission
// bits `target` has (or, for a new file, what the umask allows; see
// replace_file.h, which also finds the file a link leads to): 0 or -1.
int file_take_attributes_of(FileHandle *file, const char *target);
// Gives `to` the owner and group of `from` (a new file is the running
// user's): 0, or -1 when they differ and could not be set (only a
// privileged process may give a file away).
int file_copy_owner(FileHandle *to, FileHandle *from);
// Names (hard links) the open file has; 0 when its status cannot be read.
std::uint64_t file_link_count(FileHandle *file);
// Whether the process may write a file up to `end` bytes long (its
// file-size limit, which would cut a write across it short).
bool file_size_allowed(std::uint64_t end);
// Secures room on the disk for the file's first `size` bytes (a shorter
// file grows to that size with zeros), so that writing them later cannot
// fail for want of space or of the process's file-size limit: 0, or -1
// with errno telling why.
int file_reserve(FileHandle *file, std::uint64_t size);
// The folder that holds the file `path` names: the part before its last "/"
// byte, "/" when that is the first byte, "." when it has none.
std::string file_folder_of(const char *path);
// The folder that holds `path` to the disk, so that a rename or a new name
// in it survives a crash: 0 or -1.
int file_sync_folder_of(const char *path);
// True when something other than a regular file (links followed) has that name.
bool file_other_than_regular(const char *path);
// True when the path (links followed) names the open file itself.
bool file_is_named(FileHandle *file, const char *path);
// The name the open file has now (it may have been renamed or moved since it
// was opened), as the process's view of its descriptor tells it: empty when
// it has none (deleted) or it cannot be told.
std::string file_name_of(FileHandle *file);

// New position from the start, or -1 when the move fails.
std::int64_t file_seek(FileHandle *file, std::int64_t offset, int origin);
std::size_t file_read(FileHandle *file, void *buffer, std::size_t length);      // bytes read
std::size_t file_write(FileHandle *file, const void *data, std::size_t length); // bytes written

// Closes the file and frees the handle: 0 on success, -1 when the final flush
// or close fails (a write error that only shows now) or for no file.
int file_close(FileHandle *file);

// Size in bytes of the open file (buffered writes included); 0 when its
// status cannot be read.
std::uint64_t file_get_size(FileHandle *file);
// Cuts the open file (buffered writes first) to `size` bytes, or extends it
// with zeros: 0 or -1.
int file_set_size(FileHandle *file, std::uint64_t size);

// FILE_ATTRIBUTE_DIRECTORY for a directory, plus FILE_ATTRIBUTE_READ_ONLY when
// the owner has no write permission; 0 for a missing path (as for a plain
// writable file).
std::uint32_t file_get_attribute(const char *path);

// Modification date and time in local time into the records given (either may
// be null): 0, or -1 with the records untouched.
int file_get_datetime(FileHandle *file, FileDate *date, FileTime *time);

int file_delete(const char *path);                           // 0 on success
int file_rename(const char *old_path, const char *new_path); // 0 on success
int file_make_dir(const char *path);                         // mode 0755 (less the umask); 0 on success
int file_remove_dir(const char *path);                       // empty directories only; 0 on success

// The current folder, the folder of firmware files. It starts empty;
// setting it keeps the path up to and including its last "/".
void file_set_current_dir(const char *path);
// The current folder with `name` behind it; the empty path (which opens
// nothing) when no folder is set or the name does not fit (with a log
// line), never a cut name. The returned buffer is shared and valid until
// the next call.
const char *file_current_path(const char *name);
FileHandle *file_open_read_current(const char *name);

// Starts a listing and reads its first entry into `entry` (when given); null
// when the directory cannot be opened or has no entry. "." and ".." are
// listed like any other entry.
FileList *file_list_open(const char *dir, FileListEntry *entry);
// 0 and the next entry (skipped when `entry` is null), or 1 at the end.
int file_list_next(FileList *list, FileListEntry *entry);
void file_list_close(FileList *list);

// The part behind the last "/" (the whole path when there is none).
const char *file_get_name(const char *path);
inline char *file_get_name(char *path) {
    return const_cast<char *>(file_get_name(static_cast<const char *>(path)));
}
// The text behind the last "." of the file-name part, or the empty text at
// the end of the path when the name has none.
const char *file_get_extension(const char *path);
inline char *file_get_extension(char *path) {
    return const_cast<char *>(file_get_extension(static_cast<const char *>(path)));
}
// Appends "/" unless the path is empty, already ends in "/", or length + 2 is
// not below the capacity.
void file_add_separator(char *path, std::size_t capacity);
// Appends `name` within the capacity without splitting a UTF-8 character;
// nothing when the path already fills the capacity or the capacity is 0 or less.
void file_append_name(char *path, const char *name, int capacity);
// Cuts the path just behind its last "/" (to empty when it has none).
void file_cut_name(char *path);
// Removes the last "." of the file-name part and what follows it.
void file_cut_extension(char *path);

// Which file an open file or a path is, and its state as a writer last left
// it: the identity of an image the emulator keeps open, to notice a file put
// in its place (a new file under its name, or other bytes copied into it).
struct FileIdentity {
    std::uint64_t device;
    std::uint64_t inode;
    std::uint64_t links; // names it has (0: deleted, or replaced by a move)
    std::uint64_t size;
    std::int64_t modified_ns; // modification time, nanoseconds since the epoch
};
// 0 with the record filled, or -1 (buffered data are handed to the file first).
int file_identity_of(FileHandle *file, FileIdentity *identity);
int file_identity_of_path(const char *path, FileIdentity *identity);

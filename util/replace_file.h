#pragma once
// Replacing a file the user named with a new one, as an editor does: the new
// content is written beside the file and renamed over it only once complete.
// These calls decide which file that is and what it must look like, so that
// every writer of user files (state saves, the host's WAV and PNG files)
// treats a link, an owner and a mode alike. Plain POSIX: no other part of
// the project is needed, so the host tools can build it in too.
#include <map>
#include <string>
#include <vector>

// The file that replacing `path` replaces: a symbolic link is followed to
// the end of its chain (a relative link from the folder it lies in), and a
// dangling link names the file to be made, so that the link itself stays.
// A link to anything but a regular file (a pipe, a FIFO, a device, a
// folder) is the target itself: the system follows it when it is opened.
// So is a descriptor's link (see replace_through_descriptor): its text is
// no path to the file ("/tmp/#123 (deleted)", "/memfd:x").
// The path itself when it is no link; empty, with errno ELOOP, when the
// links go round or run deeper than 40.
std::string replace_target(const std::string &path);

// True when `path` reaches a regular file through the link of an open
// descriptor (/dev/fd/N, /dev/stdout, /proc/self/fd/N, /proc/PID/fd/N).
// Such a file may have no name at all (an unlinked temporary, a memfd), and
// whoever handed the path reads the result back through that descriptor:
// it is written through the link, in place, never replaced by a rename.
bool replace_through_descriptor(const std::string &path);

// For such a path: 0 when its descriptor was opened for writing (or that
// cannot be read), -1 with errno EBADF when it was opened for reading only.
// The file opened anew through the link would take the write, against the
// mode its owner gave the descriptor.
int replace_descriptor_writable(const std::string &path);

// The folder the new content of `target` is written in, beside it: the part
// before its last "/", "/" for a file in the root, "." for a bare name.
std::string replace_folder(const std::string &target);

// Gives `fd`, the new content written for `target`, what `target` has now:
// its owner, group and permission bits (set-id and sticky bits included);
// a new file gets the bits the umask lets a created file have. An owner or
// group the process may not give (it is not root) is left to the process.
// 0, or -1 with errno when the permission bits cannot be set.
int replace_take_attributes(int fd, const std::string &target);

// What a path leads to (through links), to tell whether two paths name the
// same file: the same device and inode when both exist, the same name in
// the same folder when neither does yet. Found once per path, so that one
// path is compared with many cheaply.
struct ReplaceIdentity {
    bool known = false;       // false: its links go round; it matches nothing
    bool exists = false;      // the file is there: `device` and `inode` are its own
    unsigned long device = 0; // otherwise those of its folder, and `name` counts too
    unsigned long inode = 0;
    std::string name;
};
ReplaceIdentity replace_identity(const std::string &path);
bool replace_same_identity(const ReplaceIdentity &a, const ReplaceIdentity &b);

// The temporary file that replacing `target` writes under, beside it: the
// target's name (cut short where the whole would make too long a name),
// ".tmp-", the process and a serial; `hide` starts it with a "." so that a
// listing does not show it.
std::string replace_temporary(const std::string &target, bool hide, unsigned serial);

// The temporaries left behind in each folder, listed once, for a writer that
// replaces many targets in one folder (a picture every frame): without it,
// each replacement reads the whole folder again.
using ReplaceStaleCache = std::map<std::string, std::vector<std::string>>;

// A replacement killed before it renamed its temporary file leaves it
// behind; this removes those of `target` (names replace_temporary gives)
// whose process no longer runs. Nothing else is touched: not a user's file
// that merely looks like one, nor one of a running process. With `cache`,
// a folder is read only the first time.
void replace_remove_stale(const std::string &target, bool hide, ReplaceStaleCache *cache = nullptr);

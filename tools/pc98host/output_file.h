#pragma once
// A file a host command writes for the user. Whatever the path names stays
// as it was until the command has succeeded:
// - a regular file (or none yet) is written under a hidden temporary name
//   beside it and renamed over it only by commit(), with the owner, group
//   and mode of what it replaces; the temporaries that killed runs left
//   for the same target are removed first; a link is followed (a dangling one too), so the
//   file it points at is the one replaced and the link stays;
// - a device node or a FIFO is written directly and is never removed,
//   truncated or replaced;
// - a regular file reached through a descriptor's link (/dev/fd/N,
//   /dev/stdout, /proc/self/fd/N) is written through it, emptied first: it
//   may have no name to write beside (unlinked, a memfd), and whoever
//   handed the path reads it back through the descriptor; one opened for
//   reading only is refused;
// - a folder, a socket or a path whose folder is missing is refused.
// A file neither committed nor kept is discarded: its temporary is removed.
#include <cstdio>
#include <string>

class OutputFile {
  public:
    OutputFile() = default;
    OutputFile(const OutputFile &) = delete;
    OutputFile &operator=(const OutputFile &) = delete;
    ~OutputFile() { discard(); }

    // Why `path` cannot take a command's output, or empty when it can.
    static std::string problem(const std::string &path);

    // Opens the output; `command` names the sub-command in messages. False,
    // with a message, when it cannot be written; without one when a signal
    // broke off the wait (a FIFO with no reader yet).
    bool open(const std::string &path, const char *command);
    std::FILE *stream() const { return stream_; }
    // True when the target is a regular file written beside, to be renamed.
    bool replaces() const { return !temporary_.empty(); }
    // True when the output can be rewound: a regular file, beside or in place.
    bool seekable() const { return seekable_; }
    // Closes the stream and puts the file in place; `error` is the errno of
    // a write that failed before (0: none). False, with a message, and the
    // target untouched, when anything failed.
    bool commit(int error = 0);
    // Closes the stream and removes the temporary file, if any.
    void discard();
    const std::string &path() const { return path_; }

  private:
    bool fail(int error);

    std::FILE *stream_ = nullptr;
    std::string path_;      // as the user gave it
    std::string target_;    // what is replaced: the path, or the file a link points at
    std::string temporary_; // beside the target; empty for a device, FIFO or descriptor
    bool seekable_ = false;
    const char *command_ = "";
};

#pragma once
// Outputs: the files a command writes and what they may not name, the
// pictures, the standard output and the signals that stop a command so
// that its outputs are completed or removed.
#include <signal.h>

#include <cstdio>
#include <string>
#include <vector>

#include "engine.h"
#include "output_file.h"
#include "util/replace_file.h"

namespace pc98host {

// A file a command reads or writes, named in messages by the option that
// gave it.
struct NamedFile {
    std::string path;
    std::string option; // e.g. "--wav", "--media fdd0"
    bool output = false;
    ReplaceIdentity id = replace_identity(path); // what it leads to, as the command starts
};

// The first of `files` that a path of identity `id` leads to (through links
// or another spelling), other than `self`; null when none. A state saved
// over the one loaded is no clash: the load reads it whole before the first
// frame, and a session resumed and saved back is how a run is continued.
const NamedFile *same_file_as(const std::vector<NamedFile> &files, const ReplaceIdentity &id, const NamedFile *self,
                              bool saving);

// An output that names an input would destroy it, and one that names another
// output would lose one of the two: refused, with both named.
bool check_distinct(const std::vector<NamedFile> &files, const char *command);
// The files a run reads and writes, for check_distinct and the snapshots.
extern std::vector<NamedFile> run_files;

// The firmware files the engine reads from the --system folder are inputs:
// those of its table, there or not (an output would become one), in lower
// and upper case, and every file already in the folder, since the engine
// takes some under other spellings ("2608_BD.WAV").
void add_firmware_files(const CoreDescriptor &core, const std::string &folder, std::vector<NamedFile> &files);

// An output path must be able to take the file before the command runs;
// `action` says what it is for in the message.
bool check_output(const std::string &path, const char *command, const char *action = "write");

// The state of `run --save`: what check_output allows, and a regular file
// or none yet, since a state is read back whole. A device (/dev/null), a
// FIFO or a pipe is refused before the run, not after it.
bool check_state_output(const std::string &path);

// The frame as an 8-bit RGB PNG into `out`, opened for `path` and left to be
// committed; the engine's alpha byte is always opaque. False with a message.
bool write_png(OutputFile &out, const std::string &path, const VideoFrameInfo &frame);

// A snapshot of --png-every may not name a file the run reads or writes:
// false, with both named, when it does.
bool snapshot_distinct(const std::string &path);

// A snapshot of --png-every, in place at once; refused when it names a file
// the run reads or writes.
bool write_snapshot(const std::string &path, const VideoFrameInfo &frame);

// The snapshot file of --png-every for a machine frame.
std::string snapshot_path(const std::string &pattern, long frame);

// SIGINT, SIGTERM and SIGHUP stop a command between two frames or blocks
// of audio, so that its WAV file is completed, the session destroyed and the
// temporary files and folders removed before the program ends.
// The signal that stopped the command, 0 while none has.
extern volatile sig_atomic_t stop_signal;
void catch_stop_signals();

// A file-size limit (SIGXFSZ) and a reader that closed its end of a pipe or
// FIFO (SIGPIPE) would end the process on the spot, its temporary files and
// folders left behind. Ignored, they make the write fail (EFBIG, EPIPE), and
// the command reports that as it reports any failed write.
void ignore_write_signals();

// Where the host's own text goes (the engine's log lines and events, what
// a command did): the standard output, unless an output is the standard
// output, whose reader must get that output alone.
extern std::FILE *text_out;
// Sends the host's text to the standard error when `path` names the
// standard output (/dev/stdout, /dev/fd/1, or the file, pipe or FIFO it is).
void keep_text_off(const std::string &path);

// Notes the reason of a write to the standard output that failed.
void note_stdout_error();

// The standard output flushed: false, with the reason (told once), when a
// write to it failed.
bool standard_output_ok(const char *command);

// The exit status of a command the signal stopped, as a shell reports it.
int stopped_status(const char *command);

} // namespace pc98host

/*
 * Keeps a command's outputs from destroying its inputs or each other, writes frames as PNG, and
 * handles stop signals and a failing standard output. Files are compared by identity and not by
 * spelling, first among the named files and then for each snapshot against run_files, which
 * therefore has to be filled before the first picture. PNG data goes through an OutputFile, whose
 * commit() puts the finished file in place. The stop signal, the stream for text and the first
 * standard output error are globals, shared by the whole process.
 */
#include "outputs.h"

#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

namespace pc98host {

// Gives the first entry with the identity `id`, or null. `self` is told apart by address, so it
// must point into `files` or be null. With `saving`, the --load entry is passed over, since a
// state may be saved over the one it came from. The result points into the vector and is good
// until that changes.
const NamedFile *same_file_as(const std::vector<NamedFile> &files, const ReplaceIdentity &id, const NamedFile *self,
                              bool saving) {
    for (const NamedFile &other : files)
        if (&other != self && !(saving && other.option == "--load") && !other.path.empty() &&
            replace_same_identity(id, other.id))
            return &other;
    return nullptr;
}

// Holds each output against all the other entries and reports the first clash. "--png a --wav a"
// is refused, while "--load s --save s" passes.
bool check_distinct(const std::vector<NamedFile> &files, const char *command) {
    for (const NamedFile &file : files) {
        if (!file.output || file.path.empty()) continue;
        const NamedFile *other = same_file_as(files, file.id, &file, file.option == "--save");
        if (!other || (other->output && other < &file)) continue; // a pair of outputs is told once
        fail("%s: %s %s is the same file as %s %s; an output may not replace %s", command, file.option.c_str(),
             file.path.c_str(), other->option.c_str(), other->path.c_str(),
             other->output ? "another output" : "an input");
        return false;
    }
    return true;
}

// Global because snapshot names arise while the session runs, long after the other files were
// checked.
std::vector<NamedFile> run_files;

namespace {

// The files the engine reads from the firmware folder besides those its
// table lists: board ROMs, the key map, the sound ROMs by board, the other
// names of the rhythm samples, the fonts it falls back to with the files
// they draw on, and the font it would make for itself.
constexpr const char *kFirmwareBeyondTable[] = {
    "key.txt",     "pci.rom",      "bank0.bin",    "gpib.rom",     "ide.rom",     "d8000.rom",
    "bank3.bin",   "bios9821.rom", "scsi.rom",     "sound14.rom",  "sound26.rom", "sound86.rom",
    "sound118.rom", "2608_rym.wav", "pc88.fnt",    "kanji1.rom",   "kanji2.rom",  "font.tmp",
};

} // namespace

// Enters the firmware files as inputs, so that check_distinct refuses an output that would replace
// one. The same file may be entered several times, which does no harm because a search ends at its
// first match.
void add_firmware_files(const CoreDescriptor &core, const std::string &folder, std::vector<NamedFile> &files) {
    std::vector<std::string> paths;
    std::vector<const char *> names(std::begin(kFirmwareBeyondTable), std::end(kFirmwareBeyondTable));
    for (uint64_t i = 0; i < core.firmware_count; ++i)
        if (core.firmware[i].file_name) names.push_back(core.firmware[i].file_name);
    for (const char *table_name : names) {
        // Also as a folder copied from a DOS disk spells it ("BIOS.ROM").
        std::string name = table_name;
        paths.push_back(folder + "/" + name);
        // The lambda takes an unsigned char because toupper is undefined for the negative values a
        // plain char may hold.
        std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::toupper(c); });
        paths.push_back(folder + "/" + name);
    }
    // With an error code, a folder that is missing or cannot be opened gives an empty listing and
    // not an exception; the names from the tables are still entered.
    std::error_code ec;
    for (const auto &entry : std::filesystem::directory_iterator(folder, ec))
        if (entry.is_regular_file(ec)) paths.push_back(entry.path().string());
    for (const std::string &path : paths)
        files.push_back({path, "--system", false});
}

// 0 until a stop signal arrives, then its number. This is a type that a signal handler may write,
// and volatile makes a polling loop read it anew.
volatile sig_atomic_t stop_signal = 0;

// The handler just records the number; the work has to poll it. SA_RESTART is left out, so a
// blocked open or write returns EINTR, which OutputFile::fail takes as a stop and not as an error
// to report.
void catch_stop_signals() {
    struct sigaction action {};
    action.sa_handler = [](int signal) { stop_signal = signal; };
    sigemptyset(&action.sa_mask);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP})
        sigaction(signal, &action, nullptr);
}

// With these ignored, writing to a closed pipe fails with EPIPE and passing the file-size limit
// with EFBIG, so the ordinary error paths report it and clean up.
void ignore_write_signals() {
    struct sigaction action {};
    action.sa_handler = SIG_IGN;
    sigemptyset(&action.sa_mask);
    for (const int signal : {SIGPIPE, SIGXFSZ})
        sigaction(signal, &action, nullptr);
}

std::FILE *text_out = stdout;

// Sends text to the standard error when `path` and the standard output are the same file by device
// and inode, so that log lines do not end up inside a WAV or PNG. Nothing here switches it back,
// so it can be called for several paths in turn.
void keep_text_off(const std::string &path) {
    struct stat out {}, named {}, link {};
    if (path.empty() || ::fstat(STDOUT_FILENO, &out) != 0 || ::stat(path.c_str(), &named) != 0 ||
        out.st_dev != named.st_dev || out.st_ino != named.st_ino)
        return;
    // A terminal or /dev/null named as itself is no promise that the
    // standard output carries nothing else; named through a descriptor it is.
    const std::string target = replace_target(path);
    if (S_ISCHR(named.st_mode) && !(::lstat(target.c_str(), &link) == 0 && S_ISLNK(link.st_mode))) return;
    text_out = stderr;
}

// The errno of the first write to the standard output that failed.
int stdout_error = 0;

// Keeps the first error. Call it soon after the write, as later calls may change errno; EIO stands
// in when errno is 0, because 0 here means no failure.
void note_stdout_error() {
    if (!stdout_error && std::ferror(stdout)) stdout_error = errno ? errno : EIO;
}

// Tells of a failure once but returns false each time, so a command and then main can both ask
// without a second message.
bool standard_output_ok(const char *command) {
    static bool told = false;
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) note_stdout_error();
    if (!stdout_error || told) return !stdout_error;
    told = true;
    fail("%s: cannot write the standard output: %s", command, std::strerror(stdout_error));
    return false;
}

// Call it only once stop_signal is set. The status follows the shell's convention: SIGINT, 2,
// gives 130 and SIGTERM, 15, gives 143.
int stopped_status(const char *command) {
    fail("%s: stopped by %s", command,
         stop_signal == SIGINT ? "SIGINT" : stop_signal == SIGHUP ? "SIGHUP" : "SIGTERM");
    return 128 + stop_signal;
}

// On success the stream is left open and the caller must still commit(); on failure the output has
// already been discarded and the reason told.
bool write_png(OutputFile &out, const std::string &path, const VideoFrameInfo &frame) {
    if (!out.open(path, "run")) return false;
    std::FILE *file = out.stream();
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    // Built before setjmp, so a jump back from libpng does not skip its destructor. One row is
    // reused for the whole picture: 640 pixels take 1920 bytes.
    std::vector<png_byte> row(size_t(frame.width) * 3);
    bool ok = png && info;
    int error = ENOMEM;
    // No error handlers were given, so a libpng error jumps back here with a value other than 0
    // and goes on in the else branch.
    if (ok && setjmp(png_jmpbuf(png)) == 0) {
        png_init_io(png, file);
        png_set_IHDR(png, info, static_cast<png_uint_32>(frame.width), static_cast<png_uint_32>(frame.height),
                     8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                     PNG_FILTER_TYPE_DEFAULT);
        png_write_info(png, info);
        for (int32_t y = 0; y < frame.height; ++y) {
            // The pitch is the distance between rows in bytes and may be more than width * 4. Both
            // factors are widened first, so the product is not computed in 32 bits.
            const uint8_t *src = frame.pixels + size_t(y) * size_t(frame.pitch);
            // A source pixel has 4 bytes, of which the first three are kept: pixel 2 goes from
            // bytes 8-10 to bytes 6-8 of the row.
            for (int32_t x = 0; x < frame.width; ++x)
                std::memcpy(&row[size_t(x) * 3], src + size_t(x) * 4, 3);
            png_write_row(png, row.data());
        }
        png_write_end(png, nullptr);
    } else {
        // Must not be 0, since commit(0) would put the broken picture in place.
        error = errno ? errno : EIO; // the write that failed
        ok = false;
    }
    png_destroy_write_struct(png ? &png : nullptr, info ? &info : nullptr);
    if (!ok) out.commit(error); // refused: says why and removes the temporary file
    return ok;
}

// The path is not an entry of the list, hence no `self`; and `saving` is false, so a picture may
// not replace the --load state either.
bool snapshot_distinct(const std::string &path) {
    const NamedFile *other = same_file_as(run_files, replace_identity(path), nullptr, false);
    if (!other) return true;
    fail("run: --png-every %s is the same file as %s %s; an output may not replace %s", path.c_str(),
         other->option.c_str(), other->path.c_str(), other->output ? "another output" : "an input");
    return false;
}

// The identity is checked before open(), which may already empty a file reached through a
// descriptor. The commit follows only a complete picture.
bool write_snapshot(const std::string &path, const VideoFrameInfo &frame) {
    if (!snapshot_distinct(path)) return false;
    OutputFile out;
    return write_png(out, path, frame) && out.commit();
}

// "shot-%04d.png" with frame 60 gives "shot-0060.png". A name that does not fit gives an empty
// string, which OutputFile::problem refuses.
std::string snapshot_path(const std::string &pattern, long frame) {
    char path[4096];
    // The pattern holds exactly one %d conversion (checked when parsed).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    const int length = std::snprintf(path, sizeof path, pattern.c_str(), static_cast<int>(frame));
#pragma GCC diagnostic pop
    // snprintf returns the length the full name needs, so 4096 or more means it was cut short and
    // would name another file.
    return length > 0 && size_t(length) < sizeof path ? std::string(path) : std::string();
}

// An early test that creates nothing, so opening the file later can still fail. `action` completes
// the message, as in "cannot save the state to PATH".
bool check_output(const std::string &path, const char *command, const char *action) {
    const std::string why = OutputFile::problem(path);
    if (why.empty()) return true;
    fail("%s: cannot %s %s: %s", command, action, path.c_str(), why.c_str());
    return false;
}

bool check_state_output(const std::string &path) {
    if (!check_output(path, "run", "save the state to")) return false;
    struct stat st {};
    // A path that does not exist yet is fine, as check_output has already looked at its folder.
    // Devices and FIFOs pass that check and are turned away here.
    if (::stat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode)) return true;
    fail("run: cannot save the state to %s: not a regular file", path.c_str());
    return false;
}

} // namespace pc98host

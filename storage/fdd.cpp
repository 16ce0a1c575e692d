// The floppy image layer: drive records, format choice, the checks the
// formats share, READ ID rotation and the "FDD" state chunk.
#include "storage/fdd.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "core/host_platform.h"
#include "core/machine_config.h"
#include "core/statsave.h"
#include "util/replace_file.h"
#include "util/text.h"
#include "storage/fdc.h"
#include "storage/fdd_formats.h"
#include "storage/image_journal.h"
#include "storage/storage.h"

FddDrive fdd_drives[FDD_DRIVES];
FddImageStatus fdd_image_status;

namespace {

int answer_ok(FddDrive &) {
    return 0;
}
int answer_fail(FddDrive &) {
    return 1;
}

constexpr FddOps kNoImageOps = {
    answer_ok,   answer_fail, answer_fail, answer_fail,         answer_fail,          answer_fail,
    answer_fail, answer_fail, answer_fail, fdd_no_format_track, fdd_never_formatting, answer_ok, 0,
};

// Empty drives from the start: a power-off may eject before any initialisation.
FddOps drive_ops[FDD_DRIVES] = {kNoImageOps, kNoImageOps, kNoImageOps, kNoImageOps};

// Each image's file stays open from insert to eject, and every transfer goes
// through that handle: a file that later takes the image's path (the user
// renamed the image, or a link now points elsewhere) is never written.
FileHandle *drive_files[FDD_DRIVES];
bool drive_writable[FDD_DRIVES]; // the handle was opened for writing
// The image file as the drive last left it: a file with no name left (a
// backup moved over it, or it was deleted), or with a size or modification
// time the drive did not give it (a backup copied over it), is the user's,
// not the drive's.
FileIdentity drive_identity[FDD_DRIVES];
// The host named the image by a descriptor (/proc/self/fd/N): it reads the
// image back through it, so a new layout goes into that file in place.
bool drive_by_descriptor[FDD_DRIVES];

// The index of `drive` in fdd_drives, or -1 for a record that is none of them.
ptrdiff_t drive_index(const FddDrive &drive) {
    const ptrdiff_t d = &drive - fdd_drives;
    return d >= 0 && d < FDD_DRIVES ? d : -1;
}

// Host attribute bit that marks a file the layer must not use.
constexpr uint32_t kAttributeRefused = 0x08;

// The opener tried first, and whether the headerless formats follow when it
// refuses the file. No opener: the insert fails.
struct FormatChoice {
    bool (*opener)(FddDrive &, FddOps &, const FddOpenRequest &);
    bool headerless_fallback;
};

constexpr FormatChoice kHeaderless = {fdd_open_headerless, false};
constexpr FormatChoice kFdi = {fdd_open_fdi, true};
constexpr FormatChoice kDcp = {fdd_open_dcp, false};
constexpr FormatChoice kD88 = {fdd_open_d88, false};
constexpr FormatChoice kVfdd = {fdd_open_vfdd, false};
constexpr FormatChoice kNfd = {fdd_open_nfd, false};

FormatChoice choose_format(uint32_t type_code, const char *extension) {
    if (type_code) {
        switch (type_code) {
        case FDD_TYPE_D88: return kD88;
        case FDD_TYPE_VFDD: return kVfdd;
        case FDD_TYPE_NFD: return kNfd;
        case FDD_TYPE_DCP: return kDcp;
        case FDD_TYPE_FDI: return kFdi;
        default: return kHeaderless; // "BETA" and every other code
        }
    }
    auto is = [extension](const char *name) { return text_compare_nocase(extension, name) == 0; };
    if (is("d88") || is("88d") || is("d98") || is("98d")) return kD88;
    if (is("nfd")) return kNfd;
    if (is("fdd")) return kVfdd;
    if (is("fdi")) return kFdi;
    if (is("dcp") || is("dcu")) return kDcp;
    return kHeaderless;
}

bool try_open(FddDrive &drive, FddOps &ops, const FormatChoice &choice, const FddOpenRequest &request) {
    if (choice.opener(drive, ops, request)) return true;
    if (!choice.headerless_fallback) return false;
    drive = FddDrive{};
    ops = fdd_no_image_ops;
    return fdd_open_headerless(drive, ops, request);
}

// Opens the image into a fresh record; the drive's own record is untouched
// until the open has succeeded. The open file, or null.
FileHandle *open_image(FddDrive &drive, FddOps &ops, const char *path, uint32_t type_code, int read_only,
                       bool &writable, const char *&why) {
    const uint32_t attribute = file_get_attribute(path);
    why = "not a regular file";
    if (attribute & (FILE_ATTRIBUTE_DIRECTORY | kAttributeRefused)) return nullptr;
    // Opened for writing whenever the host allows it, so that the
    // write-protect tab can be moved later; the tab decides what is written.
    FileHandle *file = (attribute & FILE_ATTRIBUTE_READ_ONLY) ? nullptr : file_open(path);
    writable = file != nullptr;
    if (!file) file = file_open_read(path);
    why = "cannot be opened";
    if (!file) return nullptr;
    // A rewrite in place that a killed process left unfinished is finished
    // before the image is read.
    image_journal_recover(file, writable, path);
    const FddOpenRequest request{file, file_get_size(file), file_get_extension(path)};
    why = "format not recognised";
    if (!try_open(drive, ops, choose_format(type_code, request.extension), request)) {
        file_close(file);
        return nullptr;
    }
    why = nullptr;
    text_copy(drive.path, path, sizeof drive.path);
    drive.type_code = type_code;
    drive.read_only_request = read_only ? 1 : 0;
    drive.protect = read_only || !writable || drive.image_protect ? 1 : 0;
    return file;
}

bool finish_held(int drive);
bool write_out(int d);
// True (and the disk out of the drive, the host told) when the image file
// is no longer the one the drive wrote.
bool notice_replacement(int drive);
// Why the drive's file is not the one it wrote; null when it is.
const char *replaced(int drive);
// The drive holds changes it could not write out: new writes are refused.
bool write_out_failed(int drive);
void notice_replacements();
// What a process killed while it changed the image's layout left beside
// it: the new image it was writing (the image itself is whole).
void remove_stale_replacement(FileHandle *image);

// False when changes the drive held were lost (the host hears why).
bool close_file(int drive) {
    const bool kept = finish_held(drive);
    if (drive_files[drive]) file_close(drive_files[drive]);
    drive_files[drive] = nullptr;
    drive_writable[drive] = false;
    return kept;
}

bool valid_drive(int drive) {
    return drive >= 0 && drive < FDD_DRIVES;
}

// One image in two drives would show each the other's writes late or never:
// a second drive may take an image another holds only when neither would
// write it. Null, or why not (the drive that has it).
const char *held_elsewhere(int drive, const char *path, bool would_write) {
    static char why[64];
    for (int other = 0; other < FDD_DRIVES; ++other) {
        if (other == drive || !drive_files[other] || !file_is_named(drive_files[other], path)) continue;
        if (!would_write && fdd_drives[other].protect) continue;
        std::snprintf(why, sizeof why, "already in drive fdd%d", other);
        return why;
    }
    return nullptr;
}

// Why the last insert into each drive failed (null: it did not).
const char *insert_refusals[FDD_DRIVES];

// The controller's current drive; a loaded controller record may hold anything.
int current() {
    return fdc.us & 3;
}

} // namespace

int fdd_never_formatting(FddDrive &) {
    return 0;
}
int fdd_eject_nothing(FddDrive &) {
    return 0;
}
int fdd_no_format_track(FddDrive &, const uint8_t *) {
    return 1;
}
int fdd_no_write_id(FddDrive &) {
    return 1;
}

const FddOps fdd_no_image_ops = kNoImageOps;

void fdd_initialize() {
    for (int d = 0; d < FDD_DRIVES; ++d) {
        close_file(d);
        fdd_drives[d] = FddDrive{};
        drive_ops[d] = fdd_no_image_ops;
    }
    fdd_image_status = {};
    fdc_equipment_initialize();
}

void fdd_reset_hook() {}

void fdd_set_image(int drive, const char *path, uint32_t type_code, int read_only) {
    if (!valid_drive(drive)) return;
    drive_ops[drive].eject(fdd_drives[drive]);
    // A layout change held back goes out before any file is opened again.
    // One that cannot go out yet stays held when the same image goes in
    // again (a machine reset, a state load): it is still the disk in the
    // drive, and the write-out goes on being tried.
    if (!write_out(drive) && path && drive_files[drive] && file_is_named(drive_files[drive], path)) {
        insert_refusals[drive] = nullptr;
        fdd_set_write_protect(drive, read_only);
        return;
    }
    insert_refusals[drive] = "no usable path";
    if (!path || !*path || std::strlen(path) >= FILE_PATH_CAPACITY) return;
    // Large record: built off the stack, then installed whole.
    static FddDrive fresh;
    fresh = FddDrive{};
    FddOps ops = fdd_no_image_ops;
    bool writable = false;
    const char *why = nullptr;
    FileHandle *file = open_image(fresh, ops, path, type_code, read_only, writable, why);
    if (file && (why = held_elsewhere(drive, path, !fresh.protect)) != nullptr) {
        file_close(file);
        file = nullptr;
    }
    insert_refusals[drive] = why;
    if (!file) return;
    close_file(drive);
    remove_stale_replacement(file);
    drive_files[drive] = file;
    drive_writable[drive] = writable;
    file_identity_of(file, &drive_identity[drive]);
    drive_by_descriptor[drive] = replace_through_descriptor(path);
    fdd_drives[drive] = fresh;
    drive_ops[drive] = ops;
    text_copy(machine_config.fdd_path[drive], path, sizeof machine_config.fdd_path[drive]);
}

const char *fdd_probe_image(const char *path, uint32_t type_code, int drive, int read_only, bool *write_protected) {
    if (!path || !*path || std::strlen(path) >= FILE_PATH_CAPACITY) return "no usable path";
    static FddDrive scratch;
    scratch = FddDrive{};
    FddOps ops = fdd_no_image_ops;
    bool writable = false;
    const char *why = nullptr;
    FileHandle *file = open_image(scratch, ops, path, type_code, read_only, writable, why);
    if (!file) return why;
    file_close(file);
    if ((why = held_elsewhere(drive, path, !scratch.protect)) != nullptr) return why;
    if ((why = mount_floppy_pending_elsewhere(drive, path, !scratch.protect)) != nullptr) return why;
    if (write_protected) *write_protected = scratch.protect != 0;
    return nullptr;
}

int fdd_eject(int drive) {
    if (!valid_drive(drive)) return 1;
    int result = drive_ops[drive].eject(fdd_drives[drive]);
    if (!close_file(drive)) result = 1;
    fdd_drives[drive] = FddDrive{};
    drive_ops[drive] = fdd_no_image_ops;
    return result;
}

bool fdd_is_ready(int drive) {
    // A disk replaced on the host is out of the drive from the moment it is
    // noticed: the guest gets what an empty drive answers.
    return valid_drive(drive) && fdd_drives[drive].path[0] != '\0' && !notice_replacement(drive);
}

bool fdd_is_write_protected(int drive) {
    return valid_drive(drive) && fdd_drives[drive].protect;
}

void fdd_set_write_protect(int drive, int read_only) {
    if (!fdd_is_ready(drive)) return;
    FddDrive &d = fdd_drives[drive];
    d.read_only_request = read_only ? 1 : 0;
    d.protect = read_only || d.image_protect || !drive_writable[drive] ? 1 : 0;
    // Another drive that holds the image keeps this one from writing it.
    if (!d.protect && held_elsewhere(drive, d.path, true)) d.protect = 1;
}

const char *fdd_insert_refusal(int drive) {
    return valid_drive(drive) ? insert_refusals[drive] : nullptr;
}

FddImageInfo fdd_get_image_info(int drive) {
    if (!valid_drive(drive)) return {"", 0, 0};
    const FddDrive &d = fdd_drives[drive];
    return {d.path, d.type_code, d.read_only_request};
}

// ---- Requests for the current drive ------------------------------------------

int fdd_seek() {
    const int d = current();
    const int result = drive_ops[d].seek(fdd_drives[d]);
    fdc.pcn[d] = fdc.ncn;
    return result;
}

int fdd_seek_sector() {
    const int d = current();
    return drive_ops[d].seek_sector(fdd_drives[d]);
}

int fdd_read_data() {
    const int d = current();
    host_led_fdd(uint32_t(d));
    const int result = drive_ops[d].read(fdd_drives[d]);
    ++fdd_image_status.read_count;
    return result;
}

int fdd_write_data() {
    const int d = current();
    host_led_fdd(uint32_t(d));
    if (write_out_failed(d)) return fdd_fail(FDD_STATUS_WRITE_PROTECTED);
    return drive_ops[d].write(fdd_drives[d]);
}

int fdd_read_id() {
    const int d = current();
    host_led_fdd(uint32_t(d));
    return drive_ops[d].read_id(fdd_drives[d]);
}

int fdd_format_start() {
    const int d = current();
    if (write_out_failed(d)) return fdd_fail(FDD_STATUS_WRITE_PROTECTED);
    return drive_ops[d].format_start(fdd_drives[d]);
}

int fdd_format_track(const uint8_t id[4]) {
    const int d = current();
    host_led_fdd(uint32_t(d));
    return drive_ops[d].format_track(fdd_drives[d], id);
}

int fdd_is_formatting() {
    const int d = current();
    return drive_ops[d].is_formatting(fdd_drives[d]);
}

int fdd_last_sector() {
    const int d = current();
    const uint8_t status = fdd_image_status.last_status;
    const int last = drive_ops[d].last_sector(fdd_drives[d]);
    fdd_image_status.last_status = status;
    return last;
}

int fdd_has_result() {
    return drive_ops[current()].has_result;
}

// ---- Shared checks ------------------------------------------------------------------

unsigned fdd_track_index() {
    return unsigned(fdc.pcn[current()]) * 2 + (fdc.hd & 1);
}

int fdd_check_media(FddDrive &drive) {
    return fdc.density != drive.density ? 1 : 0;
}

int fdd_check_seek(FddDrive &drive) {
    if (fdc.density != drive.density || fdc.drive144[current()] != drive.mode144) return 1;
    return fdc.ncn >= drive.tracks / 2 ? 1 : 0;
}

int fdd_check_sector(FddDrive &drive) {
    if (fdc.density != drive.density || fdc.drive144[current()] != drive.mode144 ||
        fdc.pcn[current()] >= drive.tracks / 2) {
        fdd_image_status.last_status = FDD_STATUS_NO_TRACK;
        return 1;
    }
    if (fdc.r == 0 || fdc.r > drive.sectors || (fdc.mf != 0x40 && fdc.mf != 0xFF)) {
        fdd_image_status.last_status = FDD_STATUS_NOT_FOUND;
        return 1;
    }
    return 0;
}

int fdd_uniform_last_sector(FddDrive &drive) {
    return drive.sectors;
}

int fdd_next_sector_id(FddDrive &drive) {
    fdd_image_status.last_status = FDD_STATUS_OK;
    const int d = current();
    if (fdc.id_counter >= drive.sectors) {
        fdc.id_counter = 0;
        if (fdc.mt) {
            fdc.hd = (fdc.hd & 1) ^ 1;
            if (fdc.hd == 0) ++fdc.pcn[d];
        } else {
            ++fdc.pcn[d];
        }
    }
    if (fdc.mf == 0 || fdc.drive144[d] != drive.mode144 || fdc.density != drive.density) {
        fdd_image_status.last_status = FDD_STATUS_NO_TRACK;
        return 1;
    }
    fdc.c = fdc.pcn[d];
    fdc.h = fdc.hd & 1;
    fdc.r = uint8_t(fdc.id_counter + 1);
    ++fdc.id_counter;
    fdc.n = drive.sector_n;
    return 0;
}

// ---- Image file access ----------------------------------------------------------------

FileHandle *fdd_file_of(const FddDrive &drive) {
    const ptrdiff_t d = drive_index(drive);
    return d >= 0 ? drive_files[d] : nullptr;
}

FileHandle *fdd_writable_file_of(const FddDrive &drive) {
    const ptrdiff_t d = drive_index(drive);
    return d >= 0 && drive_writable[d] ? drive_files[d] : nullptr;
}

namespace {

// ---- Layout changes held back to the end of a run of them ---------------------------
//
// A change that moves tracks (a FORMAT that changes a D88 track's length, a
// track inserted into a DCP image) cannot be made in place without a crash
// leaving a mix of old and new; the image is written anew beside the old one
// and renamed over it. Doing that for every change froze the machine while
// a guest formatted a disk, so from its first such change the image is held
// in memory: every transfer works on that copy, and it is written out once
// the changes stop (or have gone on for a second), when the session pauses,
// at an eject and before a state save. The file of the new image is made at
// the first change, and room for the whole new image is secured on the disk
// before each change is answered, so that a change that could not be written
// fails at once and the guest hears of it.
//
// An image with other names (hard links) keeps them, and one whose owner or
// group a new file cannot be given keeps those: such an image is written
// over in place. The new image and the bytes it replaces go into a journal
// first (its room secured at each change), so that a process killed in the
// middle leaves what the next mount of the image finishes.

// Larger images are not held (no floppy image comes near this).
constexpr uint64_t kMaxHeldImage = 64u << 20;
constexpr size_t kHeldRoom = 2u << 20;
// Frames without a change that end a run of them (a quarter second): a
// formatter that seeks or waits a few frames between tracks is still in
// its run.
constexpr uint32_t kSettleFrames = 14;
// Longest a run stays in memory: a second of frames or of host time,
// whichever ends first (a slowed machine takes longer over its frames).
constexpr uint32_t kMaxHeldFrames = 56;
constexpr std::chrono::milliseconds kMaxHeldTime{1000};
// A failed write-out is tried again this often.
constexpr std::chrono::milliseconds kRetryTime{1000};

using Clock = std::chrono::steady_clock;

struct HeldImage {
    bool active = false;
    std::vector<uint8_t> bytes; // the image as the guest sees it
    bool in_place = false;        // written over the image file itself
    FileHandle *target = nullptr; // the new image's file; not in the image's place yet
    std::string target_name;      // its name, empty while it has none
    ImageJournal journal;         // in place: the rewrite's journal
    uint64_t reserved = 0;        // bytes of the new image (in place: of its journal) secured on the disk
    bool rewriting = false;       // in place: the image's bytes are being replaced
    std::string failure;          // why the last write-out failed; empty when none did
    uint32_t changes = 0;         // layout changes in this frame
    uint32_t idle = 0;            // frame ends since the last change
    uint32_t frames = 0;          // frame ends since it was first held
    Clock::time_point since;      // host time it was first held
    Clock::time_point last_try;   // host time of the last write-out that failed
};
HeldImage held[FDD_DRIVES];
// Host time of each drive's last write-out: a run that pauses and resumes
// again and again (a formatter that waits a while between tracks) is
// written out at most once a second.
Clock::time_point last_write_out[FDD_DRIVES];

// What the last image to leave a drive lost (its changes could not be
// written), until the host takes it; and the text handed out.
std::string lost_changes, taken_lost_changes;
// Why held changes could not be written out, for a state save.
std::string unwritten_changes;

std::string held_report(const FddDrive &drive, const std::string &why) {
    return "Floppy image " + std::string(drive.path) + ": new layout not written: " + why;
}

void report(const FddDrive &drive, const std::string &why) {
    file_log(held_report(drive, why).c_str());
}

// A guest whose FORMAT is refused tries again, hundreds of times a second:
// the refusal is logged when the run of them starts and once when it ends
// (a change is taken again, or the image leaves the drive).
bool refusing[FDD_DRIVES];

void refuse(int d, const std::string &why) {
    if (refusing[d]) return;
    refusing[d] = true;
    report(fdd_drives[d], why + " (refused until there is room; not logged again)");
}

void end_refusals(int d, const char *how) {
    if (!refusing[d]) return;
    refusing[d] = false;
    file_log(("Floppy image " + std::string(fdd_drives[d].path) + ": layout changes " + how).c_str());
}

std::string temporary_of(const std::string &name) {
    return name + ".pc98-new";
}

// Forgets the held image: its file goes, and with it any name it was given.
void drop_held(int d) {
    HeldImage &h = held[d];
    if (h.target) file_close(h.target);
    if (!h.target_name.empty()) file_delete(h.target_name.c_str());
    // A journal whose rewrite began stays: the image may be part written,
    // and the next mount finishes it.
    if (!h.rewriting) image_journal_drop(h.journal);
    h = HeldImage{};
}

// The file the new image will go into, in the folder of the image's name
// now: a file without a name where the file system can make one (a crash
// leaves nothing behind), else the image's name plus ".pc98-new". Empty
// `why` when it was made.
FileHandle *make_target(const std::string &name, std::string &target_name, std::string &why) {
    const std::string temporary = temporary_of(name);
    target_name.clear();
    if (file_other_than_regular(temporary.c_str())) {
        why = temporary + " is in the way (not a regular file)";
        return nullptr;
    }
    if (FileHandle *file = file_create_unnamed(file_folder_of(name.c_str()).c_str())) return file;
    FileHandle *file = file_create_new(temporary.c_str());
    if (!file) {
        // What a crash in the middle of an earlier change left behind.
        file_delete(temporary.c_str());
        file = file_create_new(temporary.c_str());
    }
    if (!file) {
        why = temporary + ": " + std::strerror(errno);
        return nullptr;
    }
    target_name = temporary;
    return file;
}

// The held image goes over the image file itself, through a journal: the
// new file (if any) goes, the journal's file is made.
void go_in_place(HeldImage &h, FileHandle *image, std::string &why) {
    if (h.target) file_close(h.target);
    if (!h.target_name.empty()) file_delete(h.target_name.c_str());
    h.target = nullptr;
    h.target_name.clear();
    h.in_place = true;
    h.reserved = 0;
    why = image_journal_open(h.journal, image);
}

// The new image's file for a held image: a new file with the image's
// owner, group and permissions, or none (in place) for an image with other
// names or an owner the new file cannot take. Empty `why` when ready.
void prepare_target(HeldImage &h, FileHandle *image, const std::string &name, std::string &why) {
    if (file_link_count(image) > 1) {
        go_in_place(h, image, why);
        return;
    }
    h.target = make_target(name, h.target_name, why);
    if (!h.target) {
        // A folder the user may not write (or that has no room for one more
        // name) still holds a file the user may write: the image is written
        // over in place, with room and limit checked for the whole of it.
        if (!file_other_than_regular(temporary_of(name).c_str())) {
            why.clear();
            go_in_place(h, image, why);
        }
        return;
    }
    if (file_copy_owner(h.target, image) != 0) {
        go_in_place(h, image, why);
        return;
    }
    // After the owner: a change of owner clears the set-id bits.
    if (file_copy_permissions(h.target, image) != 0) why = "cannot give the new file the image's permissions";
}

// The drive's image held in memory, from the file; false, logged, when the
// change could not be written.
bool hold(int d) {
    HeldImage &h = held[d];
    if (h.active) return true;
    FileHandle *file = drive_writable[d] ? drive_files[d] : nullptr;
    if (!file) return false;
    const std::string name = file_name_of(file);
    std::string why;
    const uint64_t size = file_get_size(file);
    if (name.empty() && !drive_by_descriptor[d])
        why = "the image file no longer has a name";
    else if (size > kMaxHeldImage)
        why = "the image is too large";
    if (why.empty() && drive_by_descriptor[d])
        go_in_place(h, file, why); // the host reads that very file back
    else if (why.empty())
        prepare_target(h, file, name, why);
    if (why.empty()) {
        // Room for the image to grow by a whole disk's tracks: no frame
        // pays for moving it to fresh memory while a disk is formatted.
        h.bytes.reserve(size_t(size) + kHeldRoom);
        h.bytes.resize(size_t(size));
        if (!fdd_read_at(file, 0, h.bytes.data(), h.bytes.size())) why = "cannot read the image";
    }
    if (!why.empty()) {
        refuse(d, why);
        drop_held(d);
        return false;
    }
    // In place too the first change secures the room: a shrinking image
    // must still be writable whole (a sparse file has holes to fill).
    h.reserved = 0;
    h.active = true;
    h.since = Clock::now();
    return true;
}

// Room on the disk for `size` bytes of the new image; false, logged, when
// the disk (or the process's file-size limit) has none.
bool secure(int d, uint64_t size) {
    HeldImage &h = held[d];
    // The write-out rewrites the whole image from its first byte: a limit
    // below its end would stop it part way, even where the image shrinks.
    // In place, the journal goes first, and the image keeps its length
    // until the rewrite (a process killed before it leaves the image as
    // it was).
    const uint64_t needed =
        h.in_place ? image_journal_size(file_get_size(drive_files[d]), size, file_name_of(drive_files[d]).size()) : size;
    int error = EFBIG;
    if (file_size_allowed(size) && file_size_allowed(needed)) {
        if (needed <= h.reserved) return true;
        if ((h.in_place ? image_journal_reserve(h.journal, needed) : file_reserve(h.target, needed)) == 0) {
            h.reserved = needed;
            return true;
        }
        error = errno;
    }
    refuse(d, std::string("no room for it: ") + std::strerror(error));
    return false;
}

// The held image over the image file itself, journalled; empty, or why not.
std::string write_in_place(int d, const std::string &name) {
    HeldImage &h = held[d];
    FileHandle *file = drive_files[d];
    // A rewrite that stopped part way would leave tracks of the new layout
    // behind the old one's table: it starts only when the whole image fits
    // under the limit, its journal is on the disk and the image has its
    // room.
    const uint64_t size = h.bytes.size(), before = file_get_size(file);
    if (!file_size_allowed(size)) return std::string("no room to write it into the image: ") + std::strerror(EFBIG);
    if (std::string why = image_journal_write(h.journal, file, name, h.bytes.data(), h.bytes.size()); !why.empty())
        return "cannot journal the rewrite: " + why;
    if (file_reserve(file, size) != 0) {
        const int error = errno;
        if (file_get_size(file) > before) file_set_size(file, before);
        image_journal_drop(h.journal);
        return std::string("no room to write it into the image: ") + std::strerror(error);
    }
    h.rewriting = true;
    if (file_seek(file, 0, FILE_SEEK_SET) != 0 || file_write(file, h.bytes.data(), h.bytes.size()) != h.bytes.size() ||
        file_set_size(file, h.bytes.size()) != 0 || file_sync(file) != 0)
        return std::string("cannot write it into the image: ") + std::strerror(errno);
    image_journal_finish(h.journal);
    h.rewriting = false;
    return {};
}

// The held image into its new file, renamed into the image's place; empty,
// or why not.
std::string write_replacement(int d, const std::string &name) {
    HeldImage &h = held[d];
    const std::string temporary = temporary_of(name);
    if (file_seek(h.target, 0, FILE_SEEK_SET) != 0 || file_write(h.target, h.bytes.data(), h.bytes.size()) != h.bytes.size() ||
        file_set_size(h.target, h.bytes.size()) != 0 || file_sync(h.target) != 0)
        return std::string("cannot write the new image: ") + std::strerror(errno);
    if (h.target_name.empty()) {
        // Named beside the image just before it takes the image's place.
        if (!file_other_than_regular(temporary.c_str())) file_delete(temporary.c_str());
        if (file_name_unnamed(h.target, temporary.c_str()) != 0) return temporary + ": " + std::strerror(errno);
        h.target_name = temporary;
    }
    if (file_rename(h.target_name.c_str(), name.c_str()) != 0)
        return "cannot rename " + h.target_name + ": " + std::strerror(errno);
    // The new name reaches the disk too (the image is whole either way).
    file_sync_folder_of(name.c_str());
    file_close(drive_files[d]);
    // Opened again by its name: a file made without one keeps telling the
    // process it has none, and the next change must find its name.
    FileHandle *named = file_open(name.c_str());
    if (named && file_is_named(named, name.c_str())) {
        file_close(h.target);
        h.target = named;
    } else if (named) {
        file_close(named);
    }
    drive_files[d] = h.target;
    h.target = nullptr;
    h.target_name.clear();
    return {};
}

// Writes the held image out: true when the file holds it (or nothing was
// held). On failure the copy stays held for the next try, the file on the
// disk as it was (in place: possibly part written), the guest's later
// writes are refused, and the first failure is logged.
bool write_out(int d) {
    HeldImage &h = held[d];
    if (!h.active) return true;
    const std::string name = file_name_of(drive_files[d]);
    std::string why;
    if (const char *other = replaced(d)) {
        why = other; // the user's file: never written
    } else if (name.empty() && !drive_by_descriptor[d]) {
        why = "the image file no longer has a name";
    } else {
        why = h.in_place ? write_in_place(d, name) : write_replacement(d, name);
        if (!why.empty() && !h.in_place && (errno == EACCES || errno == EPERM)) {
            // The folder no longer takes the new image's name (its
            // permissions changed since the first change): the image is
            // written over in place instead, through its journal.
            go_in_place(h, drive_files[d], why);
            if (why.empty()) why = write_in_place(d, name);
        }
        // The file as this write-out left it, done or not: only another
        // program's change counts as a replacement.
        file_identity_of(drive_files[d], &drive_identity[d]);
    }
    if (!why.empty()) {
        if (h.failure.empty()) report(fdd_drives[d], why);
        h.failure = why;
        h.last_try = Clock::now();
        return false;
    }
    last_write_out[d] = Clock::now();
    h.active = h.in_place = false;
    h.failure.clear();
    h.reserved = 0;
    h.changes = h.idle = h.frames = 0;
    h.bytes.clear(); // its memory is kept for the next change
    return true;
}

// A held image whose write-out failed, tried again once a while has passed.
void retry_write_out(int d) {
    if (Clock::now() - held[d].last_try >= kRetryTime) write_out(d);
}

// The image leaves the drive: what it holds goes out first. False when it
// could not, with the loss kept for the host.
bool finish_held(int drive) {
    end_refusals(drive, "no longer refused: the image left the drive");
    const bool written = write_out(drive);
    if (!written) lost_changes = held_report(fdd_drives[drive], held[drive].failure + "; its changes are lost");
    drop_held(drive);
    last_write_out[drive] = {}; // the next image starts afresh
    return written;
}

void remove_stale_replacement(FileHandle *image) {
    const std::string name = file_name_of(image);
    if (name.empty()) return;
    const std::string temporary = temporary_of(name);
    // One a drive is about to put in place is not stale.
    for (const HeldImage &h : held)
        if (h.active && h.target_name == temporary) return;
    if (!file_other_than_regular(temporary.c_str())) file_delete(temporary.c_str());
}

bool write_out_failed(int drive) {
    return held[drive].active && !held[drive].failure.empty();
}

const char *replaced(int drive) {
    FileHandle *file = drive >= 0 ? drive_files[drive] : nullptr;
    FileIdentity now{};
    if (!file || file_identity_of(file, &now) != 0) return nullptr;
    const FileIdentity &known = drive_identity[drive];
    // A file the host named by its descriptor may have no name at all (an
    // unlinked temporary, a memfd): only its contents tell a replacement.
    if (now.links == 0 && !drive_by_descriptor[drive])
        return "the image file was deleted or another file was moved into its place";
    if (now.device != known.device || now.inode != known.inode || now.size != known.size ||
        now.modified_ns != known.modified_ns)
        return "another program wrote into the image file";
    return nullptr;
}

bool notice_replacement(int drive) {
    const char *why = replaced(drive);
    if (!why) return false;
    const std::string path = fdd_drives[drive].path;
    const bool lost = held[drive].active;
    file_log(("Floppy image " + path + " in drive fdd" + std::to_string(drive) + " was replaced on the host (" + why +
              "): the disk is out of the drive and nothing more is written to the file" +
              (lost ? "; the changes the drive held are lost" : ""))
                 .c_str());
    // Out of the drive without a write-out: what the drive holds (a D88
    // track cache, a held layout) finds the file replaced and is dropped.
    drive_ops[drive].eject(fdd_drives[drive]);
    end_refusals(drive, "no longer refused: the image left the drive");
    drop_held(drive);
    last_write_out[drive] = {};
    if (drive_files[drive]) file_close(drive_files[drive]);
    drive_files[drive] = nullptr;
    drive_writable[drive] = false;
    fdd_drives[drive] = FddDrive{};
    drive_ops[drive] = fdd_no_image_ops;
    machine_config.fdd_path[drive][0] = '\0';
    host_media_replaced(true, uint32_t(drive));
    return true;
}

void notice_replacements() {
    for (int d = 0; d < FDD_DRIVES; ++d)
        if (drive_files[d]) notice_replacement(d);
}

// A process that ends without taking the machine down (no session destroy)
// still writes what it holds.
struct WriteOutAtExit {
    ~WriteOutAtExit() { fdd_write_back(); }
} write_out_at_exit;

} // namespace

uint64_t fdd_image_size(const FddDrive &drive) {
    const ptrdiff_t d = drive_index(drive);
    if (d < 0) return 0;
    if (held[d].active) return held[d].bytes.size();
    return drive_files[d] ? file_get_size(drive_files[d]) : 0;
}

bool fdd_relayout(const FddDrive &drive, const FddRelayout &change) {
    const ptrdiff_t d = drive_index(drive);
    if (d < 0 || !drive_writable[d]) return false;
    const uint64_t size = fdd_image_size(drive);
    const uint64_t new_size = change.image_end - (change.end - change.at) + change.length;
    if (change.header_length > change.at || change.at > change.end || change.end > change.image_end ||
        change.image_end > size || new_size > kMaxHeldImage)
        return false;
    const bool was_held = held[d].active;
    if (!was_held && !hold(int(d))) return false;
    // Never acknowledged without the room to keep it, nor while the image
    // cannot be written.
    if (!held[d].failure.empty() || !secure(int(d), new_size)) {
        if (!was_held) drop_held(int(d));
        return false;
    }
    std::vector<uint8_t> &bytes = held[d].bytes;
    bytes.resize(size_t(change.image_end));
    const size_t at = size_t(change.at), old_length = size_t(change.end - change.at);
    if (change.length > old_length)
        bytes.insert(bytes.begin() + ptrdiff_t(at), change.length - old_length, change.fill);
    else
        bytes.erase(bytes.begin() + ptrdiff_t(at), bytes.begin() + ptrdiff_t(at + old_length - change.length));
    if (change.data)
        std::memcpy(bytes.data() + at, change.data, change.length);
    else
        std::memset(bytes.data() + at, change.fill, change.length);
    std::memcpy(bytes.data(), change.header, change.header_length);
    ++held[d].changes;
    end_refusals(int(d), "taken again");
    return true;
}

bool fdd_file_read(const FddDrive &drive, uint64_t offset, void *buffer, size_t length) {
    const ptrdiff_t d = drive_index(drive);
    if (d >= 0 && held[d].active) {
        const std::vector<uint8_t> &bytes = held[d].bytes;
        if (offset > bytes.size() || length > bytes.size() - offset) return false;
        std::memcpy(buffer, bytes.data() + offset, length);
        return true;
    }
    FileHandle *file = fdd_file_of(drive);
    return file && fdd_read_at(file, offset, buffer, length);
}

namespace {

// Writes at `offset` inside the file (or, appending, from its end) and hands
// the bytes to the file before answering: a write the guest was told of
// survives the process.
bool write_through(const FddDrive &drive, uint64_t offset, const void *data, size_t length, bool append) {
    FileHandle *file = fdd_writable_file_of(drive);
    // Never into a file the user put in the image's place.
    if (!file || replaced(int(drive_index(drive)))) return false;
    if (HeldImage &h = held[drive_index(drive)]; h.active) {
        const uint64_t size = h.bytes.size();
        if (append ? offset > size : offset > size || length > size - offset) return false;
        if (offset + length > size) {
            // Grown only with the room to write it out.
            if (offset + length > kMaxHeldImage || !secure(int(drive_index(drive)), offset + length)) return false;
            h.bytes.resize(size_t(offset + length));
        }
        std::memcpy(h.bytes.data() + offset, data, length);
        return true;
    }
    const uint64_t size = file_get_size(file);
    // Past the process's file-size limit a write would be cut short: a
    // track half formatted, a sector half written. None of it is written.
    const bool fits = (append ? offset <= size : offset + length <= size) && file_size_allowed(offset + length);
    const bool ok = fits && file_seek(file, int64_t(offset), FILE_SEEK_SET) == int64_t(offset) &&
                    file_write(file, data, length) == length;
    const bool flushed = file_flush(file) == 0;
    file_identity_of(file, &drive_identity[drive_index(drive)]);
    return flushed && ok;
}

} // namespace

bool fdd_file_write(const FddDrive &drive, uint64_t offset, const void *data, size_t length) {
    return write_through(drive, offset, data, length, false);
}

bool fdd_file_append(const FddDrive &drive, uint64_t offset, const void *data, size_t length) {
    return write_through(drive, offset, data, length, true);
}

bool fdd_read_at(FileHandle *file, uint64_t offset, void *buffer, size_t length) {
    return offset + length <= file_get_size(file) &&
           file_seek(file, int64_t(offset), FILE_SEEK_SET) == int64_t(offset) &&
           file_read(file, buffer, length) == length;
}

int fdd_fail(uint8_t status) {
    fdd_image_status.last_status = status;
    return 1;
}

int fdd_succeed() {
    fdd_image_status.last_status = FDD_STATUS_OK;
    return 0;
}

// ---- State chunk ------------------------------------------------------------------------

void fdd_write_back() {
    notice_replacements();
    fdd_d88_write_back();
    for (int d = 0; d < FDD_DRIVES; ++d)
        write_out(d);
}

void fdd_frame_write_back() {
    notice_replacements();
    fdd_d88_write_back();
    for (int d = 0; d < FDD_DRIVES; ++d) {
        HeldImage &h = held[d];
        if (!h.active) continue;
        if (!h.failure.empty()) {
            retry_write_out(d);
            continue;
        }
        // A guest formatting a disk changes the layout track after track:
        // the image goes out once the changes have paused a while (and the
        // last write-out is a second old), or after a second of them, not
        // after each track.
        h.idle = h.changes ? 0 : h.idle + 1;
        h.changes = 0;
        const Clock::time_point now = Clock::now();
        const bool settled = h.idle >= kSettleFrames && now - last_write_out[d] >= kMaxHeldTime;
        if (settled || ++h.frames >= kMaxHeldFrames || now - h.since >= kMaxHeldTime) write_out(d);
    }
}

void fdd_idle_write_back() {
    notice_replacements();
    fdd_d88_write_back();
    for (int d = 0; d < FDD_DRIVES; ++d) {
        if (!held[d].active) continue;
        if (held[d].failure.empty())
            write_out(d);
        else
            retry_write_out(d);
    }
}

const char *fdd_unwritten_changes() {
    fdd_write_back();
    for (int d = 0; d < FDD_DRIVES; ++d) {
        if (!write_out_failed(d)) continue;
        unwritten_changes = held_report(fdd_drives[d], held[d].failure);
        return unwritten_changes.c_str();
    }
    return nullptr;
}

const char *fdd_take_lost_changes() {
    if (lost_changes.empty()) return nullptr;
    taken_lost_changes = std::move(lost_changes);
    lost_changes.clear();
    return taken_lost_changes.c_str();
}

int fdd_state_save(StatsaveHandle *handle) {
    // The saved machine must never be newer than the images it names.
    int result = fdd_unwritten_changes() ? -1 : 0;
    for (int d = 0; d < FDD_DRIVES; ++d) {
        const FddImageInfo info = fdd_get_image_info(d);
        result |=
            statsave_write_disk_path(handle, info.path, int32_t(info.type_code), int32_t(info.read_only));
    }
    // An NFD r0 whole-disk FORMAT in progress appends each next track after
    // the last: where it stands is not in the file, so it travels here.
    uint32_t pass[FDD_DRIVES][2];
    for (int d = 0; d < FDD_DRIVES; ++d) {
        pass[d][0] = fdd_drives[d].table.format_next;
        pass[d][1] = fdd_drives[d].table.format_end;
    }
    result |= statsave_write(handle, pass, sizeof pass);
    return result;
}

// The format pass of each drive: next track, end of the image written.
constexpr size_t kFormatPassSize = FDD_DRIVES * 2 * sizeof(uint32_t);

int fdd_state_check(StatsaveHandle *handle) {
    for (int d = 0; d < FDD_DRIVES; ++d)
        if (statsave_skip(handle, kStatsaveDiskPathSize)) return -1;
    if (handle->position >= handle->header.size) return 0;
    return statsave_skip(handle, kFormatPassSize);
}

int fdd_state_load(StatsaveHandle *handle) {
    int result = 0;
    for (int d = 0; d < FDD_DRIVES; ++d) {
        StatsaveDiskPath record;
        if (statsave_read_disk_path(handle, &record) != 0) {
            result = -1;
            continue;
        }
        // Only the image the host has in this bay now; a state file cannot
        // make the machine open a file the user did not mount.
        if (!record.path[0] || std::strcmp(record.path, machine_config.fdd_path[d]) != 0) continue;
        const FddDrive &now = fdd_drives[d];
        const bool user_read_only = std::strcmp(now.path, record.path) == 0 && now.read_only_request;
        fdd_set_image(d, record.path, uint32_t(record.type), record.read_only || user_read_only);
    }
    // States of earlier builds end here: no format pass runs.
    uint32_t pass[FDD_DRIVES][2];
    static_assert(sizeof pass == kFormatPassSize);
    if (handle->position >= handle->header.size) return result;
    if (statsave_read(handle, pass, sizeof pass) != 0) return -1;
    for (int d = 0; d < FDD_DRIVES; ++d) {
        FddDrive &drive = fdd_drives[d];
        if (pass[d][0] == 0 || !drive_files[d] || drive.format_kind != FDD_KIND_NFD || drive.table.nfd_revision != 0)
            continue;
        // Taken only where it names a track and a place inside the image.
        const uint64_t size = file_get_size(drive_files[d]);
        if (pass[d][0] >= FDD_NFD0_TRACKS || pass[d][1] < FDD_NFD0_HEADER_SIZE || pass[d][1] > size) continue;
        drive.table.format_next = uint8_t(pass[d][0]);
        drive.table.format_end = pass[d][1];
    }
    return result;
}

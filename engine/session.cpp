// Session life cycle: create, start, stop, destroy, and the hand-over of the
// machine from one session to the next.
#include "engine/session.h"

#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <mutex>
#include <new>
#include <optional>
#include <thread>

#include "display/display.h"
#include "display/font.h"
#include "display/builtin_font.h"
#include "engine/core_descriptor.h"
#include "core/host_platform.h"
#include "engine/json.h"
#include "engine/option_table.h"
#include "engine/inspect.h"
#include "engine/input.h"
#include "engine/media_bays.h"
#include "engine/midi_sink.h"
#include "engine/option_apply.h"
#include "engine/text_hook.h"
#include "board/keystat.h"
#include "machine/pccore.h"
#include "util/file.h"
#include "core/machine_config.h"
#include "bus/memory.h"
#include "board/mouse.h"
#include "util/text.h"
#include "midi/soundfont.h"
#include "sound/sound.h"
#include "storage/storage.h"
#include "storage/sxsi.h"
#include "wab/wab.h"

constinit HostMutex session_mutex;
constinit std::atomic<Pc98Session *> active_session{nullptr};

namespace fs = std::filesystem;

namespace {

constexpr const char *LOG_TAG = "pc98";
constexpr uint32_t HOST_RATES[] = {22050, 44100, 48000, 88200, 96000};

// IDE/SASI units 0-3 and SCSI units 20h-23h.
constexpr uint32_t IDE_UNIT_COUNT = 4;
constexpr uint32_t SCSI_UNIT_FIRST = 0x20;
constexpr uint32_t SCSI_UNIT_COUNT = 4;
constexpr uint32_t CDROM_UNIT = 2; // the CD-ROM drive is IDE unit 2
constexpr int CDROM_DEVICE_TYPE = 2;

bool fits_path_limit(const std::string &path) {
    return path.size() < SESSION_PATH_LIMIT;
}

bool text_fits(const char *text) {
    return !text || std::char_traits<char>::length(text) < SESSION_PATH_LIMIT;
}

std::string ascii_lower(std::string text) {
    for (char &c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// Regular file after following links.
bool is_regular_file(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Any entry, a dangling link included.
bool entry_exists(const fs::path &path) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
}

// True when `inner` is `outer` or lies inside it (both canonical).
bool path_within(const fs::path &inner, const fs::path &outer) {
    auto i = inner.begin();
    for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
        if (o->empty()) continue; // the empty last element of a path ending in "/"
        if (i == inner.end() || *i != *o) return false;
    }
    return true;
}

// ---- The folder of lower-case links -------------------------------------------

// The absolute path with every link of its existing part resolved.
std::optional<fs::path> real_path(const fs::path &path) {
    std::error_code ec;
    const fs::path absolute = fs::absolute(path, ec);
    if (ec) return std::nullopt;
    fs::path real = fs::weakly_canonical(absolute, ec);
    if (ec) return std::nullopt;
    return real;
}

// The regular files of a folder (links followed), by the names as listed.
std::vector<std::string> list_regular_files(const std::string &dir) {
    std::vector<std::string> names;
    std::error_code ec;
    fs::directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec);
    for (const fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
        std::error_code entry_ec;
        if (fs::is_regular_file(fs::status(it->path(), entry_ec)))
            names.push_back(it->path().filename().string());
    }
    return names;
}

// Firmware readers look for lower-case names ("bios.rom"); a folder copied
// from a DOS disk often holds "BIOS.ROM". The mirror is needed only when a
// name is not lower case and the folder has no lower-case twin of it (a
// case-insensitive file system answers that twin itself).
bool mirror_needed(const std::string &system, const std::vector<std::string> &names) {
    for (const std::string &name : names) {
        const std::string lower = ascii_lower(name);
        if (lower != name && !entry_exists(fs::path(system) / lower)) return true;
    }
    return false;
}

// A link named `link` to `target`, unless a live entry of that name exists;
// a dangling link is replaced.
void link_once(const fs::path &link, const fs::path &target) {
    std::error_code ec;
    if (fs::exists(link, ec)) return;
    fs::remove(link, ec);
    fs::create_symlink(target, link, ec);
}

// The file that marks a "bios_mirror" folder as the engine's own: a folder
// of that name without it belongs to the user and is never emptied.
constexpr const char *MIRROR_MARKER = ".pc98-tovrik-mirror";

bool marker_present(const fs::path &mirror) {
    std::error_code ec;
    return fs::is_directory(fs::symlink_status(mirror, ec)) &&
           fs::is_regular_file(fs::symlink_status(mirror / MIRROR_MARKER, ec));
}

// Rebuilds cache + "bios_mirror" with links to the system folder's files; the
// mirror folder, or nothing when it cannot be built safely.
std::optional<std::string> build_mirror(const Pc98Session &session, const std::string &system,
                                        const std::string &cache, const std::vector<std::string> &names) {
    const std::string mirror = file_path_join(cache, "bios_mirror");
    if (!fits_path_limit(mirror + "/")) return std::nullopt;
    // Emptying the mirror must never reach the user's firmware: refuse when
    // the system folder is the mirror or lies inside it (links resolved).
    std::error_code ec;
    const fs::path system_abs = fs::absolute(system, ec);
    if (ec) return std::nullopt;
    const std::optional<fs::path> system_real = real_path(system_abs);
    const std::optional<fs::path> mirror_real = real_path(mirror);
    if (!system_real || !mirror_real || path_within(*system_real, *mirror_real)) return std::nullopt;

    // Only a mirror the engine made is emptied; remove_all removes links
    // themselves and never descends through them.
    if (entry_exists(mirror)) {
        if (!marker_present(mirror)) {
            session_log(&session, CORE_LOG_INFO,
                        "\"" + mirror + "\" is not the engine's folder of links; firmware is read from " + system);
            return std::nullopt;
        }
        fs::remove_all(mirror, ec);
        ec.clear();
    }
    fs::create_directories(mirror, ec);
    if (ec || !fs::is_directory(fs::symlink_status(mirror, ec))) return std::nullopt;
    FILE *marker = std::fopen((fs::path(mirror) / MIRROR_MARKER).c_str(), "wxe");
    if (!marker) return std::nullopt;
    std::fclose(marker);
    for (const std::string &name : names) {
        if (name == MIRROR_MARKER) continue;
        const fs::path target = system_abs / name;
        const std::string lower = ascii_lower(name);
        link_once(fs::path(mirror) / lower, target);
        if (lower != name) link_once(fs::path(mirror) / name, target);
    }
    return mirror;
}

// ---- Fonts ----------------------------------------------------------------------

// CRC-32 of the built-in font image, worked out once.
std::optional<uLong> builtin_font_crc() {
    static const std::optional<uLong> crc = []() -> std::optional<uLong> {
        std::vector<uint8_t> bmp;
        if (!builtin_font_inflate(bmp)) return std::nullopt;
        return crc32(crc32(0, nullptr, 0), bmp.data(), static_cast<uInt>(bmp.size()));
    }();
    return crc;
}

// A file that holds exactly the built-in font (size and checksum).
bool holds_builtin_font(const std::string &path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || size_t(st.st_size) != BUILTIN_FONT_BMP_SIZE)
        return false;
    const std::optional<uLong> expected = builtin_font_crc();
    if (!expected) return false;
    std::FILE *file = std::fopen(path.c_str(), "rb");
    if (!file) return false;
    std::vector<uint8_t> bytes(BUILTIN_FONT_BMP_SIZE + 1);
    const size_t got = std::fread(bytes.data(), 1, bytes.size(), file);
    std::fclose(file);
    return got == BUILTIN_FONT_BMP_SIZE &&
           crc32(crc32(0, nullptr, 0), bytes.data(), static_cast<uInt>(got)) == *expected;
}

// Makes `path` hold the built-in font: an exact copy is reused; anything
// else is replaced by a fresh one written beside it and renamed into place.
bool extract_builtin_font(const std::string &path) {
    if (holds_builtin_font(path)) return true;
    // The extractor takes a regular file of the right size as done; this one
    // differs, so it goes (a link is removed, never what it points to).
    struct stat st;
    if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) unlink(path.c_str());
    return builtin_font_extract(path.c_str());
}

// The font file for the machine: the user's own in the system folder, else
// the built-in font extracted into the cache (or data) folder. Returns true
// when the built-in font is in use; without any folder to write to it is
// used from memory and no font path is set.
bool choose_font(const Pc98Session &session) {
    machine_config.font_path[0] = '\0';
    if (!session.system_dir.empty()) {
        for (const char *name : {"font.bmp", "FONT.BMP", "font.rom", "FONT.ROM"}) {
            const std::string path = file_path_join(session.system_dir, name);
            if (fits_path_limit(path) && is_regular_file(path)) {
                text_copy(machine_config.font_path, path.c_str(), sizeof machine_config.font_path);
                return false;
            }
        }
    }
    const std::string &folder = !session.cache_dir.empty() ? session.cache_dir : session.data_dir;
    if (folder.empty()) return true;
    std::error_code ec;
    fs::create_directories(folder, ec);
    const std::string path = file_path_join(folder, BUILTIN_FONT_FILE_NAME);
    if (!fits_path_limit(path) || !extract_builtin_font(path)) {
        session_log(&session, CORE_LOG_ERROR, "Failed to extract bundled PC-98 Kanji font.bmp");
        return false;
    }
    text_copy(machine_config.font_path, path.c_str(), sizeof machine_config.font_path);
    return true;
}

// Rows 29h-2Bh of the built-in font are half-width characters in the left
// halves of their cells, drawn from the 8x16 ANK glyphs as the CG ROM of a
// real machine holds them.
void fix_up_builtin_font() {
    for (uint32_t j1 = 0x29; j1 <= 0x2B; ++j1)
        for (uint32_t j2 = 0x21; j2 <= 0x7E; ++j2)
            std::memset(font_rom + font_kanji_offset(j1, j2) + kFontRightHalf, 0, kFontSlotSize);
    font_patch_ank_low();
    font_patch_ank_high();
    font_patch_kanji_specials();
    const auto ank16 = [](uint32_t code) { return font_rom + kFontAnk16 + code * kFontSlotSize; };
    for (uint32_t c = 0x21; c <= 0x7E; ++c)
        std::memcpy(font_rom + font_kanji_offset(0x29, c), ank16(c), kFontSlotSize);
    for (uint32_t i = 0; i <= 62; ++i)
        std::memcpy(font_rom + font_kanji_offset(0x2A, 0x21 + i), ank16(0xA1 + i), kFontSlotSize);
}

// ---- Creation steps -------------------------------------------------------------

// Whether the CG ROM holds kanji glyphs (row 30h, the first level-1 row).
bool font_has_kanji() {
    for (uint32_t j2 = 0x21; j2 <= 0x7E; ++j2) {
        const uint8_t *glyph = font_rom + font_kanji_offset(0x30, j2);
        for (uint32_t i = 0; i < kFontSlotSize; ++i)
            if (glyph[i] || glyph[kFontRightHalf + i]) return true;
    }
    return false;
}

// The file log of the machine's file layer, to the owner of the machine.
void file_log_to_host(const char *text) {
    session_log(active_session.load(), CORE_LOG_ERROR, text);
}

void write_config_defaults(uint32_t sample_rate) {
    MachineConfig &c = machine_config;
    text_copy(c.model, "VX", sizeof c.model);
    c.base_clock = 2457600;
    c.multiplier = 16;
    c.ram_mb = 3;
    c.grcg = 3;
    c.color16 = 1;
    c.use_external_bios = 1;
    c.itf_work = 1;
    c.gdc_over_80 = 0;
    c.pegc = 1;
    c.disp_sync = 1;
    c.skipline = 1;
    c.skipline_ratio = 255;
    c.sound_board = 4;
    c.fm_engine = 1;
    c.sample_rate = sample_rate;
    c.sound_buffer_ms = 0;
    c.beep_volume = 3;
    c.vol_master = 100;
    c.vol_fm = 64;
    c.vol_ssg = 28;
    c.vol_adpcm = 64;
    c.vol_pcm = 92;
    c.vol_rhythm = 64;
    c.vol_midi = 100;
    c.vol_cdda = 128;
    static constexpr uint8_t dip_sw[3] = {0x3E, 0x63, 0x7B};
    static constexpr uint8_t mem_sw[8] = {0x48, 0x05, 0x04, 0x00, 0x01, 0x00, 0x00, 0x6E};
    std::memcpy(c.dip_sw, dip_sw, sizeof c.dip_sw);
    std::memcpy(c.mem_sw, mem_sw, sizeof c.mem_sw);
    c.calendar_realtime = 0;
    c.calendar_offset = 0;
    c.mpu_enable = 1;
    c.mpu_opt = 0x82;
    c.smpu_opt = 0x82;
    c.cd_ecc = 1;
    c.cd_data_skip = 1;
    c.snd118_rom = 1;
    c.fast_memcheck = 8;
    static constexpr uint8_t ide_type[4] = {1, 1, 2, 0}; // two hard disks, the CD-ROM, none
    std::memcpy(c.ide_type, ide_type, sizeof c.ide_type);
    c.ide_bios = 0;
    c.auto_ide_bios = 1;
    for (int i = 0; i < 4; ++i) {
        c.fdd_path[i][0] = '\0';
        c.ide_path[i][0] = '\0';
        c.cd_path[i][0] = '\0';
        c.scsi_path[i][0] = '\0';
    }
}

// The host's media, or what the content holds when the host names none.
JsonPairs choose_media(const char *media_json, const std::string &content_path, std::vector<std::string> &logs) {
    JsonPairs media;
    if (media_json && *media_json) {
        size_t stopped = JSON_READ_WHOLE;
        const JsonPairs given = options_parse_json(media_json, &stopped);
        if (stopped != JSON_READ_WHOLE)
            logs.push_back("Malformed media JSON at byte " + std::to_string(stopped) + "; the media before it are used");
        for (auto [bay, path] : given) {
            bool replaced = false;
            for (auto &pair : media)
                if (pair.first == bay) {
                    pair.second = path;
                    replaced = true;
                }
            if (!replaced) media.emplace_back(std::move(bay), std::move(path));
        }
    }
    if (!media.empty() || content_path.empty()) return media;
    MediaScanResult scan;
    media_scan_content(content_path.c_str(), scan);
    const auto take = [&media](const char *bay, const std::vector<std::string> &list, size_t index) {
        if (list.size() > index) media.emplace_back(bay, list[index]);
    };
    take("hdd0", scan.hdds, 0);
    take("hdd1", scan.hdds, 1);
    take("cd0", scan.cds, 0);
    take("scsi0", scan.scsis, 0);
    take("fdd0", scan.floppies, 0);
    take("fdd1", scan.floppies, 1);
    return media;
}

void start_host_glue() {
    file_init();
    host_platform_init();
    keystat_init();
    host_pad_init();
    host_mouse_reset();
    mouse_host_read = host_mouse_read; // the bus mouse takes the pointer the input records move
    host_screen_init();
    host_screen_open(0);
    host_audio_init();
    host_comm_init();
    host_status_reset();
    host_sysport_flag_set();
    host_poweroff_take(); // a request left by an earlier session's guest
}

} // namespace

// ---- Services ---------------------------------------------------------------------

namespace {

// Whether this thread holds session_mutex (there is one such mutex).
thread_local bool holds_session_mutex = false;

// session_mutex's own state beside the mutex: whether it is held, and the
// held-media write-outs asked for meanwhile, for its holder to do before
// it lets go. One word, so a request and the holder's letting go never miss
// each other.
enum LockState : uint8_t { LOCK_HELD = 1, HELD_MEDIA_IDLE = 2, HELD_MEDIA_NOW = 4 };
std::atomic<uint8_t> lock_state{0};

// Caller holds session_mutex.
void write_requested_media() {
    const uint8_t request = lock_state.fetch_and(LOCK_HELD) & ~LOCK_HELD;
    if (!request) return;
    const Pc98Session *owner = active_session.load();
    if (!owner || !owner->machine_active) return; // a teardown has written and ejected everything
    if (request & HELD_MEDIA_NOW)
        fdd_write_back();
    else
        fdd_idle_write_back();
}

} // namespace

void HostMutex::lock() {
    pthread_mutex_lock(&mutex_);
    lock_state.fetch_or(LOCK_HELD);
    holds_session_mutex = true;
}

bool HostMutex::try_lock() {
    // Busy also when this thread holds it: the mutex is not recursive.
    if (pthread_mutex_trylock(&mutex_) != 0) return false;
    lock_state.fetch_or(LOCK_HELD);
    holds_session_mutex = true;
    return true;
}

void HostMutex::unlock() {
    // The held mark goes only when no request came since the last look.
    for (uint8_t held = LOCK_HELD; !lock_state.compare_exchange_strong(held, 0); held = LOCK_HELD)
        write_requested_media();
    holds_session_mutex = false;
    pthread_mutex_unlock(&mutex_);
}

bool HostMutex::held_here() const {
    return holds_session_mutex;
}

SessionLock::SessionLock(Pc98Session *session, const char *call) {
    if (session_mutex.held_here()) {
        // The host called back from inside its own callback: waiting would
        // never end. Not logged: the log callback may be the caller.
        session_set_last_error(session, std::string(call) +
                                            " was called from inside a host callback the engine made while it "
                                            "held its lock, and did nothing: call it after the callback returns");
        return;
    }
    session_mutex.lock();
    locked_ = true;
}

void session_write_held_media(Pc98Session *session, bool retry_now) {
    if (!session_owns_machine(session)) return;
    const uint8_t request = retry_now ? HELD_MEDIA_NOW : HELD_MEDIA_IDLE;
    for (uint8_t state = lock_state.load();; state = lock_state.load()) {
        // Held, by this thread inside a callback or by another: the holder
        // writes before it lets go.
        if (state & LOCK_HELD) {
            if (lock_state.compare_exchange_weak(state, state | request)) return;
            continue;
        }
        // Free: written here and now, by the unlock.
        if (session_mutex.try_lock()) {
            lock_state.fetch_or(request);
            session_mutex.unlock();
            return;
        }
        // Taken a moment ago and not yet marked, or being let go: a moment.
        std::this_thread::yield();
    }
}

void session_log(const Pc98Session *session, int32_t level, const std::string &text) {
    if (!session || !session->host.log) return;
    session->host.log(session->host.user, level, LOG_TAG, text.c_str());
}

void session_send_event(const Pc98Session *session, const char *name, const std::string &json) {
    if (!session || !session->host.event) return;
    session->host.event(session->host.user, name, json.c_str());
}

void session_set_last_error(Pc98Session *session, const std::string &text) {
    if (!session) return;
    // Made while the text it replaces still lives: a host that kept the
    // last pointer sees a new one.
    auto next = std::make_unique<std::string>(text);
    std::lock_guard lock(session->error_mutex);
    session->error_newest = (session->error_newest + 1) % session->error_texts.size();
    session->error_texts[session->error_newest] = std::move(next); // frees the oldest
    session->last_error.store(session->error_texts[session->error_newest]->c_str());
}

void session_fail(Pc98Session *session, const std::string &text, const std::string &detail) {
    if (!session) return;
    session_set_last_error(session, text);
    session_log(session, CORE_LOG_ERROR, detail.empty() ? text : text + ": " + detail);
}

void session_snapshot_info(Pc98Session *session) {
    Pc98Session::InfoSnapshot info;
    info.model.assign(machine_config.model, strnlen(machine_config.model, sizeof machine_config.model));
    info.cpu_mhz = pccore.real_clock / 1000000.0;
    info.ram_mb = machine_config.ram_mb;
    info.external_bios = (pccore.external_bios & 1) != 0;
    session->frame_rate.store(1.0 / session_next_frame_seconds(), std::memory_order_relaxed);
    std::lock_guard lock(session->records_mutex);
    session->info = std::move(info);
}

std::string file_path_join(const std::string &a, const std::string &b) {
    if (!b.empty() && b.front() == '/') return b;
    std::string joined = a;
    if (!joined.empty() && joined.back() != '/') joined += '/';
    return joined + b;
}

std::string session_firmware_dir(const Pc98Session *session) {
    if (!session) return {};
    const std::string &system = session->system_dir;
    const std::string &cache = session->cache_dir;
    // Without a system folder nothing is taken from the file system: the
    // built-in BIOS, font and key map serve, and a shared folder such as
    // /tmp can never hand anyone's files to the machine.
    std::string dir = system;
    std::error_code ec;
    if (!system.empty() && !cache.empty() && fs::is_directory(system, ec)) {
        const std::vector<std::string> names = list_regular_files(system);
        if (mirror_needed(system, names)) {
            if (std::optional<std::string> mirror = build_mirror(*session, system, cache, names)) dir = *mirror;
        }
    }
    if (!dir.empty() && dir.back() != '/') dir += '/';
    if (fits_path_limit(dir)) return dir;
    session_log(session, CORE_LOG_ERROR, "The firmware folder path is too long; the built-in firmware is used");
    return {};
}

void session_prune_device_flags() {
    // Memory switch 4, one bit per option ROM window the BIOS scans.
    constexpr uint32_t MEMORY_SWITCH_4 = 0xA3FEE;
    static constexpr struct {
        uint8_t bit;
        uint32_t window;
    } windows[] = {
        {0x01, 0xC0000}, {0x02, 0xC4000}, {0x04, 0xC8000}, {0x40, 0xCA000},
        {0x08, 0xCC000}, {0x80, 0xCE000}, {0x10, 0xD0000}, {0x20, 0xD4000},
    };
    const uint8_t before = memory_read8(MEMORY_SWITCH_4);
    uint8_t after = before;
    for (const auto &w : windows)
        if ((before & w.bit) && memory_read8(w.window) == 0xFF && memory_read8(w.window + 1) == 0xFF)
            after &= static_cast<uint8_t>(~w.bit);
    if (after == before) return;
    memory_write8(MEMORY_SWITCH_4, after);
    machine_config.mem_sw[3] = after; // later resets start from the pruned value
}

void session_after_power_on(Pc98Session *session) {
    if (session->crt_31khz) gdc_set_crt_31khz(true);
    MediaBayRecord floppies[4];
    MediaBayRecord cd;
    {
        std::lock_guard lock(session->records_mutex);
        for (int drive = 0; drive < 4; ++drive)
            floppies[drive] = session->bays[SESSION_BAY_FDD0 + drive];
        cd = session->bays[SESSION_BAY_CD0];
    }
    for (int drive = 0; drive < 4; ++drive) {
        if (!floppies[drive].mounted || floppies[drive].path.empty()) continue;
        // Drives 2 and 3 are external: one given a disk at start is
        // installed as one given it later is.
        if (drive >= 2) media_storage_ops.fdc_equip_drive(drive);
        mount_insert_floppy(drive, floppies[drive].path.c_str(), 0, floppies[drive].read_only);
    }
    // Unit 2 is the CD-ROM drive only when the reset made it one (a SASI
    // interface or an hdd2 image makes it something else). The reset has
    // already put the configured disc in; opening it again would count as a
    // media change and keep the drive empty for seconds.
    const MediaStorageOps &storage = media_storage_ops;
    const char *in_drive = sxsi_get_image_path(CDROM_UNIT);
    if (cd.mounted && !cd.path.empty() && storage.sxsi_get_device_type(CDROM_UNIT) == CDROM_DEVICE_TYPE &&
        !(in_drive && cd.path == in_drive))
        storage.sxsi_open(CDROM_UNIT, cd.path.c_str());
}

void session_finish_power_on(Pc98Session *session) {
    session_prune_device_flags();
    session_after_power_on(session);
    audio_ring_clear(session->audio_ring);
    session_snapshot_info(session);
}

void session_machine_teardown() {
    texthook_set_callback(nullptr);
    texthook_set_mode(0);
    host_midi_set_sink(nullptr, nullptr);
    for (int drive = 0; drive < 4; ++drive)
        mount_change_floppy(drive, nullptr, 0, 0);
    for (uint32_t unit = 0; unit < IDE_UNIT_COUNT; ++unit) {
        sxsi_close(unit);
        mount_set_sxsi_image(unit, nullptr);
    }
    for (uint32_t unit = SCSI_UNIT_FIRST; unit < SCSI_UNIT_FIRST + SCSI_UNIT_COUNT; ++unit) {
        sxsi_close(unit);
        mount_set_sxsi_image(unit, nullptr);
    }
    clvga_destroy();
    wab_free_frame_buffer();
    pccore_term();
    s98_close();
    host_audio_shutdown();
    host_led_clear();
    host_screen_close();
    host_pad_reset();
    file_term();
}

// ---- Callbacks ------------------------------------------------------------------

Pc98Session *session_create(const SessionCreateParams *params, const CoreHostCallbacks *callbacks) {
    // From inside a host callback made under the lock: it would wait for itself.
    if (!params || session_mutex.held_here()) return nullptr;
    // A path that does not fit the machine's path fields is refused rather
    // than cut into the name of some other file.
    for (const char *path : {params->content_path, params->data_dir, params->cache_dir, params->system_dir,
                             params->spare_text, params->soundfont_path})
        if (!text_fits(path)) return nullptr;

    auto *session = new (std::nothrow) Pc98Session;
    if (!session) return nullptr;
    if (!audio_ring_allocate(session->audio_ring)) {
        delete session;
        return nullptr;
    }
    if (callbacks) session->host = *callbacks;
    const auto text = [](const char *t) { return std::string(t ? t : ""); };
    session->content_path = text(params->content_path);
    session->data_dir = text(params->data_dir);
    session->cache_dir = text(params->cache_dir);
    session->system_dir = text(params->system_dir);
    session->spare_text = text(params->spare_text);
    session->soundfont_path = text(params->soundfont_path);
    session->muted = params->start_muted != 0;

    session->options.max_load_factor(1.0f);
    for (const OptionDef &row : option_rows())
        session->options[row.key] = row.default_value ? row.default_value : "";
    for (const uint32_t rate : HOST_RATES)
        if (params->sample_rate >= 0 && static_cast<uint32_t>(params->sample_rate) == rate) {
            session->sample_rate = rate;
            session->options["sample_rate"] = std::to_string(rate);
        }
    std::vector<std::string> creation_logs;
    if (params->options_json && *params->options_json) {
        size_t stopped = JSON_READ_WHOLE;
        uint64_t unknown = 0;
        for (auto &[key, value] : options_parse_json(params->options_json, &stopped)) {
            if (option_find(key)) {
                session->options[key] = std::move(value);
            } else if (++unknown <= 8) {
                creation_logs.push_back("Unknown option key, not stored: " + option_key_for_log(key.c_str()));
            }
        }
        if (unknown > 8)
            creation_logs.push_back(std::to_string(unknown - 8) + " more unknown option keys not stored");
        if (stopped != JSON_READ_WHOLE)
            creation_logs.push_back("Malformed options JSON at byte " + std::to_string(stopped) +
                                    "; the options before it are used");
    }
    const JsonPairs media = choose_media(params->media_json, session->content_path, creation_logs);

    std::lock_guard lock(session_mutex);

    // Take the machine from its owner.
    Pc98Session *previous = active_session;
    if (previous && previous->machine_active) {
        session_machine_teardown();
        previous->machine_active = 0;
    }
    active_session = session;
    // A session made at the address of a destroyed one holds nothing yet.
    session_input_reset(session);
    file_set_log_sink(file_log_to_host);
    // Journals of images written over in place: the cache folder, else the
    // data folder (else the system's temporary folder).
    storage_set_journal_folder(!session->cache_dir.empty() ? session->cache_dir.c_str() : session->data_dir.c_str());

    write_config_defaults(session->sample_rate);

    session->firmware_dir = session_firmware_dir(session);
    text_copy(machine_config.bios_dir, session->firmware_dir.c_str(), sizeof machine_config.bios_dir);
    file_set_current_dir(session->firmware_dir.c_str());

    // The guest's shared folder; no data folder, no sharing.
    machine_config.hostdrv_dir[0] = '\0';
    if (!session->data_dir.empty()) {
        const std::string hostdrv = file_path_join(session->data_dir, "hostdrv");
        if (fits_path_limit(hostdrv)) {
            std::error_code ec;
            fs::create_directories(hostdrv, ec);
            text_copy(machine_config.hostdrv_dir, hostdrv.c_str(), sizeof machine_config.hostdrv_dir);
        }
    }

    bool builtin_font = choose_font(*session);

    for (const std::string &line : creation_logs)
        session_log(session, CORE_LOG_ERROR, line);
    options_apply_all(session, false);
    for (const auto &[bay, path] : media) {
        std::string why;
        if (media_mount(session, bay.c_str(), path.c_str(), 0, false, &why) != 0)
            media_refused(session, option_key_for_log(bay.c_str()), path, why);
    }

    // The sound pipeline runs at the configured rate for this whole session.
    session->sample_rate = machine_config.sample_rate;
    session->samples_per_frame = host_audio_block_for_rate(session->sample_rate);
    host_audio_set_block(session->samples_per_frame);
    audio_ring_set_rate(session->audio_ring, session->sample_rate);
    // A host that asked for a rate the sound pipeline does not run at plays
    // what it gets at another: it is told, and reads the rate back from the
    // information JSON ("sample_rate").
    if (params->sample_rate > 0 &&
        std::find(std::begin(HOST_RATES), std::end(HOST_RATES), static_cast<uint32_t>(params->sample_rate)) ==
            std::end(HOST_RATES))
        session_log(session, CORE_LOG_INFO,
                    "Host sample rate " + std::to_string(params->sample_rate) + " Hz is not supported: the sound runs at " +
                        std::to_string(session->sample_rate) + " Hz");
    // A frame's audio follows its machine time: up to twice the nominal block.
    session->mix_machine.assign(4 * size_t{session->samples_per_frame}, 0);
    session->mix_synth.assign(4 * size_t{session->samples_per_frame}, 0);

    session_open_soundfont(session);
    host_midi_set_sink(session_midi_byte, session);

    start_host_glue();
    pccore_init();
    if (!builtin_font && !font_has_kanji()) {
        // An empty or undecodable font file would leave every text blank.
        session_log(session, CORE_LOG_ERROR,
                    std::string("Font file \"") + machine_config.font_path +
                        "\" is empty or does not decode; the built-in font is used");
        machine_config.font_path[0] = '\0';
        font_load("", 1, "");
        builtin_font = true;
    }
    if (builtin_font) fix_up_builtin_font();
    s98_init();
    wab_alloc_frame_buffer();
    clvga_create();
    screen_force_redraw();
    pccore_reset();
    session_finish_power_on(session);

    session->machine_active = 1;
    session_log(session, CORE_LOG_INFO,
                std::string("PC-98 Tovrik session created (") + core_version_text + ")");
    return session;
}

int32_t session_start(Pc98Session *session) {
    if (!session_owns_machine(session)) return -1;
    session->running = 1;
    session->paused = 0;
    session_send_event(session, "emu_media_state", media_state_json(session));
    return 0;
}

void session_stop(Pc98Session *session) {
    if (!session) return;
    session->running = 0;
    // A stopped session may be the last the host calls before it exits.
    session_write_held_media(session, true);
}

void session_destroy(Pc98Session *session) {
    if (!session) return;
    {
        // Refused from inside a callback: the session lives on.
        const SessionLock lock(session, "session_destroy");
        if (!lock) return;
        if (active_session == session) {
            if (session->machine_active) session_machine_teardown();
            // A floppy whose changes could not be written: the host's log says so.
            if (const char *lost = fdd_take_lost_changes()) session_fail(session, lost, "");
            active_session = nullptr;
        }
        session->machine_active = 0;
    }
    {
        std::lock_guard lock(session->synth_mutex);
        if (session->synth) soundfont_synth_destroy(session->synth);
        if (session->font) soundfont_release(session->font);
        session->synth = nullptr;
        session->font = nullptr;
        session->midi_running_status = 0;
        session->midi_count = session->midi_expected = 0;
        session->midi_in_sysex = 0;
        session->sysex.clear();
    }
    delete session;
}

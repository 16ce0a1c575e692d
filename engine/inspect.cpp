// Content inspection: what a file or folder holds and what would boot.
#include "engine/inspect.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "engine/core_descriptor.h"
#include "engine/json.h"
#include "engine/media_bays.h"
#include "util/file.h"

namespace fs = std::filesystem;

namespace {

// Folders below the scanned one that are entered: a file in root/a/b/c/ is
// found, one in root/a/b/c/d/ is not.
constexpr int kDeepestFolder = 3;

// Headerless hard-disk images are at least this big.
constexpr uint64_t kHeaderlessHddMinSize = 0x100000;
// Smaller "img"/"ima" files are not floppy images (the smallest, a
// single-sided 160 KB disk, is 163,840 bytes).
constexpr uint64_t kFloppyImageMinSize = 0x28000;
// A playlist longer than this is read only that far.
constexpr size_t kPlaylistMaxBytes = 1 << 20;

std::string lower_ascii(std::string_view text) {
    std::string out(text);
    for (char &c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// The file's extension without its dot, lower-cased; empty when it has none.
std::string extension_of(const fs::path &file) {
    const std::string ext = file.extension().string();
    return ext.empty() ? ext : lower_ascii(std::string_view(ext).substr(1));
}

uint32_t read_le32(const uint8_t *p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// A hard-disk image without an extension: a T98 image by its signature, or
// one with the 4096-byte header that describes its own geometry.
bool headerless_hdd(const std::string &file) {
    FileHandle *handle = file_open_read(file.c_str());
    if (!handle) return false;
    const uint64_t size = file_get_size(handle);
    uint8_t head[32];
    const bool read = size >= kHeaderlessHddMinSize && file_read(handle, head, sizeof head) == sizeof head;
    file_close(handle);
    if (!read) return false;
    if (std::memcmp(head, "T98HDDIMAGE.R0", 14) == 0) return true;
    const uint32_t header_size = read_le32(head + 8);
    const uint32_t data_size = read_le32(head + 12);
    const uint32_t sector_size = read_le32(head + 16);
    const uint32_t sectors = read_le32(head + 20);
    const uint32_t heads = read_le32(head + 24);
    const uint32_t cylinders = read_le32(head + 28);
    return header_size == 4096 && data_size != 0 && size == uint64_t(data_size) + 4096 &&
           (sector_size == 256 || sector_size == 512 || sector_size == 1024) && sectors >= 1 &&
           sectors <= 255 && heads >= 1 && heads <= 255 && cylinders >= 1 && cylinders <= 65535;
}

bool regular(const fs::path &path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

// The track file of a CUE or CloneCD set is listed through its sheet.
bool part_of_cd_set(const fs::path &file) {
    for (const char *sheet : {".cue", ".ccd", ".CUE", ".CCD"})
        if (regular(fs::path(file).replace_extension(sheet))) return true;
    return false;
}

// Where path lies below folder, both made canonical (links resolved, dot
// parts removed; with partial, only as far as they exist): the relative
// path, or empty when it is not below or a status cannot be read.
fs::path path_below(const fs::path &path, const fs::path &folder, bool partial) {
    std::error_code ec;
    const fs::path target = partial ? fs::weakly_canonical(path, ec) : fs::canonical(path, ec);
    if (ec) return {};
    const fs::path base = partial ? fs::weakly_canonical(folder, ec) : fs::canonical(folder, ec);
    if (ec) return {};
    fs::path relative = target.lexically_relative(base);
    if (relative.empty() || relative == "." || *relative.begin() == "..") return {};
    return relative;
}

// The disks a playlist names, one path a line ("#" starts a comment),
// relative to the list's folder. A playlist is content too: it may point
// only at floppy images inside the scanned folder, never at other files of
// the user's (floppy images are written in place).
void read_playlist(const fs::path &list, const std::string &root, std::vector<std::string> &floppies) {
    FileHandle *handle = file_open_read(list.c_str());
    if (!handle) return;
    std::string text(kPlaylistMaxBytes, '\0');
    text.resize(file_read(handle, text.data(), text.size()));
    file_close(handle);
    if (text.starts_with("\xEF\xBB\xBF")) text.erase(0, 3); // UTF-8 byte-order mark

    std::error_code ec;
    fs::path folder = fs::is_directory(root, ec) ? fs::path(root) : list.parent_path();
    if (folder.empty()) folder = ".";
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string_view line(text.data() + start, end - start);
        start = end + 1;
        while (!line.empty() && std::strchr("\r\n \t", line.back()))
            line.remove_suffix(1);
        if (line.empty() || line.front() == '#' || line.find('\0') != std::string_view::npos) continue;
        const fs::path entry = fs::path(line).is_absolute() ? fs::path(line) : list.parent_path() / line;
        if (regular(entry) && media_ext_in_list(extension_of(entry), media_ext_floppy) &&
            !path_below(entry, folder, false).empty())
            floppies.push_back(entry.string());
    }
}

void walk_folder(const fs::path &folder, int depth, const std::string &root, MediaScanResult &lists,
                 std::vector<std::string> &alternates) {
    std::error_code ec;
    fs::directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
    // A failed step (a vanished folder, an I/O error) ends this folder only.
    for (const fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
        std::error_code status_error;
        const fs::file_status status = it->status(status_error);
        if (status_error) continue;
        if (fs::is_regular_file(status)) {
            // Content is what lies in the folder: a link to a file elsewhere
            // (disk images are written in place) is not part of it.
            if (it->is_symlink(status_error) && path_below(it->path(), root, false).empty()) continue;
            media_classify_file(it->path().string(), root, lists, alternates);
        } else if (fs::is_directory(status) && depth < kDeepestFolder && !it->is_symlink(status_error)) {
            walk_folder(it->path(), depth + 1, root, lists, alternates);
        }
    }
}

void sort_paths(std::vector<std::string> &paths) {
    std::sort(paths.begin(), paths.end()); // char_traits<char> compares bytes as unsigned
    // A disk named by a playlist and found by the walk is still one disk.
    paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
}

// The stem of the path, else its file name; "PC-98" without a path.
std::string inspect_title(const char *path) {
    if (!path || !*path) return "PC-98";
    const fs::path p(path);
    std::string title = p.stem().string();
    return title.empty() ? p.filename().string() : title;
}

void append_count(std::string &out, const char *name, size_t count) {
    out += ",\"";
    out += name;
    out += "\":";
    json_append_uint(out, count);
}

} // namespace

bool file_is_regular(const char *path) {
    return path && *path && regular(path);
}

bool media_ext_in_list(std::string_view ext, const char *list) {
    if (ext.empty() || !list) return false;
    const std::string lower = lower_ascii(ext);
    for (std::string_view rest(list);;) {
        const size_t bar = rest.find('|');
        if (rest.substr(0, bar) == lower) return true;
        if (bar == std::string_view::npos) return false;
        rest.remove_prefix(bar + 1);
    }
}

bool media_in_alternate_folder(const std::string &file, const std::string &root) {
    const fs::path relative = path_below(file, root, true);
    // Every part but the last (the file's own name) is a folder.
    for (auto part = relative.begin(); part != relative.end() && std::next(part) != relative.end(); ++part) {
        const std::string name = lower_ascii(part->string());
        if (name == "alt" || name == "alts" || name == "alternate" || name == "alternates") return true;
    }
    return false;
}

void media_classify_file(const std::string &file, const std::string &root, MediaScanResult &lists,
                         std::vector<std::string> &alternates) {
    const fs::path path(file);
    const std::string ext = extension_of(path);
    if (ext == "m3u") {
        read_playlist(path, root, lists.floppies);
    } else if (media_ext_in_list(ext, media_ext_ide)) {
        lists.hdds.push_back(file);
    } else if (ext.empty()) {
        if (headerless_hdd(file)) lists.hdds.push_back(file);
    } else if (media_ext_in_list(ext, media_ext_scsi)) {
        lists.scsis.push_back(file);
    } else if (media_ext_in_list(ext, media_ext_cd)) {
        lists.cds.push_back(file);
    } else if (media_ext_in_list(ext, media_ext_floppy)) {
        if ((ext == "img" || ext == "bin") && part_of_cd_set(path)) return;
        if (ext == "img" || ext == "ima") {
            std::error_code ec;
            const uintmax_t size = fs::file_size(path, ec);
            if (!ec && size < kFloppyImageMinSize) return;
        }
        (media_in_alternate_folder(file, root) ? alternates : lists.floppies).push_back(file);
    }
}

void media_scan_content(const char *path, MediaScanResult &result) {
    result = MediaScanResult{};
    if (!path || !*path) return;
    std::error_code ec;
    const fs::file_status status = fs::status(path, ec);
    if (ec) return;
    std::vector<std::string> alternates;
    if (fs::is_regular_file(status)) {
        media_classify_file(path, path, result, alternates);
    } else if (fs::is_directory(status)) {
        walk_folder(path, 0, path, result, alternates);
    }
    sort_paths(result.floppies);
    sort_paths(alternates);
    sort_paths(result.hdds);
    sort_paths(result.scsis);
    sort_paths(result.cds);
    // Alternate disks boot only when there is nothing else.
    if (result.floppies.empty()) result.floppies = std::move(alternates);
}

uint32_t media_inspect_game(const char *path, const char *request, char *buffer, uint32_t size) {
    (void)request; // the core needs nothing from the request
    MediaScanResult media;
    media_scan_content(path, media);
    const bool detected =
        !media.floppies.empty() || !media.hdds.empty() || !media.scsis.empty() || !media.cds.empty();

    std::string json = R"({"engine":"pc98","detected":)";
    json_append_bool(json, detected);
    json += ",\"title\":";
    json_append_string(json, inspect_title(path));
    append_count(json, "floppies", media.floppies.size());
    append_count(json, "hdds", media.hdds.size());
    append_count(json, "scsis", media.scsis.size());
    append_count(json, "cds", media.cds.size());
    json += ",\"boot_media\":{";
    bool first = true;
    auto boot = [&](const char *bay, const std::vector<std::string> &list, size_t index) {
        if (index >= list.size()) return;
        if (!first) json += ',';
        first = false;
        json += '"';
        json += bay;
        json += "\":";
        json_append_string(json, list[index]);
    };
    boot("hdd0", media.hdds, 0);
    boot("hdd1", media.hdds, 1);
    boot("cd0", media.cds, 0);
    boot("scsi0", media.scsis, 0);
    boot("fdd0", media.floppies, 0);
    boot("fdd1", media.floppies, 1);
    json += "}}";
    return text_result_copy(json, buffer, size);
}

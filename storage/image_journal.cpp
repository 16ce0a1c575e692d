// Journals of in-place rewrites: written whole before the image is
// touched, removed once the image holds the new bytes, and finished at the
// next mount when a process died in between.
#include "storage/image_journal.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <vector>

#include "storage/storage.h"

namespace {

// The session's cache folder; empty: the system's temporary folder.
std::string journal_folder;

constexpr char kMagic[8] = {'P', 'C', '9', '8', 'I', 'M', 'J', '1'};
// Seven 8-byte fields: magic at 0, device at 8, inode at 16, old size at 24, new size at 32, path
// length at 40 and checksum at 48. The path, the old bytes and the new bytes follow without
// padding.
constexpr size_t kHeaderSize = 56;
// No journal of an image the layers rewrite comes near this.
constexpr uint64_t kMaxJournal = 512ull << 20;

std::string folder() {
    if (!journal_folder.empty()) return journal_folder;
    const char *temporary = std::getenv("TMPDIR");
    // A relative or empty TMPDIR is passed over, so the journal's place does not depend on the
    // working directory.
    return temporary && *temporary == '/' ? temporary : "/tmp";
}

// Mounting recomputes this name from the file alone, so the same device and inode must give the
// same text: device 0x801 and inode 0x2a end in "-801-2a". The longest result is 53 characters,
// which fits the buffer.
std::string name_of(const FileIdentity &id) {
    char name[80];
    std::snprintf(name, sizeof name, "/pc98-image-journal-%" PRIx64 "-%" PRIx64, id.device, id.inode);
    return folder() + name;
}

// Lowest byte first whatever the host's byte order: 0x1234 is stored as 34 12 and six zeros.
void put64(uint8_t *p, uint64_t v) {
    for (int i = 0; i < 8; ++i)
        p[i] = uint8_t(v >> (8 * i));
}
uint64_t get64(const uint8_t *p) {
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i)
        v = v << 8 | p[i];
    return v;
}

struct Checksum {
    uint64_t value = 0xCBF29CE484222325ull; // FNV-1a
    // The running value carries over between calls, so only the byte order counts, not how it is
    // split. The writer adds path, old and new bytes separately, and recovery adds them as one
    // block.
    void add(const uint8_t *p, size_t n) {
        for (size_t i = 0; i < n; ++i)
            value = (value ^ p[i]) * 0x100000001B3ull;
    }
};

bool read_whole(FileHandle *file, std::vector<uint8_t> &bytes, uint64_t cap) {
    const uint64_t size = file_get_size(file);
    // Checked before the resize, so an oversized file costs no allocation.
    if (size > cap) return false;
    bytes.resize(size_t(size));
    return file_seek(file, 0, FILE_SEEK_SET) == 0 && file_read(file, bytes.data(), bytes.size()) == bytes.size();
}

void log_line(const std::string &text) {
    file_log(text.c_str());
}

// Whether every byte of `image` is the old image's, the new one's, or
// zero growth past the old end, at one of the sizes a rewrite passes.
bool one_of_the_rewrite(const std::vector<uint8_t> &image, const uint8_t *old_bytes, uint64_t old_size,
                        const uint8_t *new_bytes, uint64_t new_size) {
    const uint64_t size = image.size();
    // With 4 old and 6 new bytes, sizes 4 and 6 pass and 5 does not.
    if (size != old_size && size != new_size && size != std::max(old_size, new_size)) return false;
    for (uint64_t i = 0; i < size; ++i) {
        const uint8_t b = image[size_t(i)];
        const bool is_new = i < new_size && b == new_bytes[i];
        // Each byte is judged by itself, so old and new bytes may be mixed in any pattern. Past
        // the old end, only the new byte or a zero is accepted.
        const bool is_old = i < old_size ? b == old_bytes[i] : b == 0;
        if (!is_new && !is_old) return false;
    }
    return true;
}

} // namespace

void storage_set_journal_folder(const char *path) {
    journal_folder = path ? path : "";
    // name_of adds its own slash. A lone "/" is kept, since an empty string would select the
    // temporary folder.
    while (journal_folder.size() > 1 && journal_folder.back() == '/')
        journal_folder.pop_back();
}

uint64_t image_journal_size(uint64_t old_size, uint64_t new_size, size_t path_length) {
    return kHeaderSize + path_length + old_size + new_size;
}

std::string image_journal_open(ImageJournal &journal, FileHandle *image) {
    // A caller may open early to reserve room; the call made by image_journal_write then keeps
    // that same file.
    if (journal.file) return {};
    FileIdentity id{};
    if (file_identity_of(image, &id) != 0) return std::string("cannot identify the image: ") + std::strerror(errno);
    journal.name = name_of(id);
    journal.part = journal.name + ".part";
    if (file_other_than_regular(journal.part.c_str())) return journal.part + " is in the way (not a regular file)";
    file_make_dir(folder().c_str()); // the cache folder may not exist yet
    file_delete(journal.part.c_str());
    journal.file = file_create_new(journal.part.c_str());
    if (!journal.file) return "cannot make the journal " + journal.part + ": " + std::strerror(errno);
    return {};
}

int image_journal_reserve(ImageJournal &journal, uint64_t size) {
    if (!journal.file) {
        errno = EBADF;
        return -1;
    }
    return file_reserve(journal.file, size);
}

std::string image_journal_write(ImageJournal &journal, FileHandle *image, const std::string &path, const uint8_t *bytes,
                                size_t size) {
    if (std::string why = image_journal_open(journal, image); !why.empty()) return why;
    std::vector<uint8_t> old;
    if (!read_whole(image, old, kMaxJournal)) return "cannot read the image";
    // Tested before the first byte is written. The message names EFBIG itself instead of relying
    // on errno.
    if (!file_size_allowed(image_journal_size(old.size(), size, path.size())))
        return journal.part + ": " + std::strerror(EFBIG);
    // Asked again because image_journal_open returns early, without an identity, when the journal
    // was already open.
    FileIdentity id{};
    if (file_identity_of(image, &id) != 0) return std::string("cannot identify the image: ") + std::strerror(errno);
    uint8_t header[kHeaderSize] = {};
    std::memcpy(header, kMagic, sizeof kMagic);
    put64(header + 8, id.device);
    put64(header + 16, id.inode);
    put64(header + 24, old.size());
    put64(header + 32, size);
    put64(header + 40, path.size());
    Checksum sum;
    // The first 48 bytes are everything before the checksum's own field, which is filled in only
    // afterwards.
    sum.add(header, 48);
    sum.add(reinterpret_cast<const uint8_t *>(path.data()), path.size());
    sum.add(old.data(), old.size());
    sum.add(bytes, size);
    put64(header + 48, sum.value);
    FileHandle *file = journal.file;
    // The size is set explicitly because recovery demands the exact length. The sync must come
    // before the rename, so that the final name never stands for contents that are not yet on the
    // disk.
    const bool written = file_seek(file, 0, FILE_SEEK_SET) == 0 && file_write(file, header, sizeof header) == sizeof header &&
                         file_write(file, path.data(), path.size()) == path.size() &&
                         file_write(file, old.data(), old.size()) == old.size() && file_write(file, bytes, size) == size &&
                         file_set_size(file, image_journal_size(old.size(), size, path.size())) == 0 &&
                         file_sync(file) == 0;
    if (!written) return journal.part + ": " + std::strerror(errno);
    if (file_rename(journal.part.c_str(), journal.name.c_str()) != 0)
        return "cannot rename " + journal.part + ": " + std::strerror(errno);
    // The rename lives in the folder, so the folder is synced too before the caller may touch the
    // image.
    file_sync_folder_of(journal.name.c_str());
    file_close(journal.file);
    // A null handle tells image_journal_finish that no ".part" is left, only the named journal.
    journal.file = nullptr;
    return {};
}

// Works from either state: an open ".part" is closed and deleted, and a file under the final name
// is deleted as well. The reset at the end makes a second call do nothing.
void image_journal_finish(ImageJournal &journal) {
    if (journal.file) {
        file_close(journal.file);
        file_delete(journal.part.c_str());
    }
    if (!journal.name.empty() && file_delete(journal.name.c_str()) == 0) file_sync_folder_of(journal.name.c_str());
    journal = ImageJournal{};
}

void image_journal_drop(ImageJournal &journal) {
    image_journal_finish(journal);
}

bool image_journal_recover(FileHandle *image, bool writable, const char *path) {
    FileIdentity id{};
    if (file_identity_of(image, &id) != 0) return true;
    const std::string name = name_of(id), part = name + ".part";
    // A journal a killed process had not finished: the image was not touched.
    if (!file_other_than_regular(part.c_str())) file_delete(part.c_str());
    if (file_other_than_regular(name.c_str())) return true;
    FileHandle *file = file_open_read(name.c_str());
    if (!file) return true;
    std::vector<uint8_t> journal;
    const bool read = read_whole(file, journal, kMaxJournal);
    file_close(file);
    const std::string who = "Image " + std::string(path) + ": the journal " + name + " of an unfinished rewrite";
    const char *damage = nullptr;
    uint64_t old_size = 0, new_size = 0, path_length = 0;
    if (!read) {
        damage = "cannot be read";
    } else if (journal.size() < kHeaderSize || std::memcmp(journal.data(), kMagic, sizeof kMagic) != 0) {
        damage = "is not a journal";
    } else {
        old_size = get64(&journal[24]);
        new_size = get64(&journal[32]);
        path_length = get64(&journal[40]);
        Checksum sum;
        sum.add(journal.data(), 48);
        // Bounding each length first keeps the sum in image_journal_size from wrapping round to a
        // matching value. The offsets taken from these lengths below then stay inside the vector.
        if (old_size > kMaxJournal || new_size > kMaxJournal || path_length > FILE_PATH_CAPACITY ||
            journal.size() != image_journal_size(old_size, new_size, size_t(path_length))) {
            damage = "is cut short or too long";
        } else {
            sum.add(journal.data() + kHeaderSize, journal.size() - kHeaderSize);
            if (sum.value != get64(&journal[48]))
                damage = "is damaged (its checksum does not match)";
            else if (get64(&journal[8]) != id.device || get64(&journal[16]) != id.inode)
                damage = "names another file";
        }
    }
    // The journal is kept here, so a later mount of the same file meets it again.
    if (damage) {
        log_line(who + " " + damage + "; the image is left as it is");
        return false;
    }
    // Both pointers lead into `journal`, which must not be resized while they are in use.
    const uint8_t *old_bytes = journal.data() + kHeaderSize + path_length;
    const uint8_t *new_bytes = old_bytes + old_size;
    std::vector<uint8_t> now;
    if (!read_whole(image, now, kMaxJournal) || !one_of_the_rewrite(now, old_bytes, old_size, new_bytes, new_size)) {
        // The inode is another file now, or someone wrote into the image
        // since: the journal belongs to nothing that is left.
        log_line(who + " does not match the file (it was changed or replaced since); not applied, removed");
        if (file_delete(name.c_str()) == 0) file_sync_folder_of(name.c_str());
        return true;
    }
    // True when the process died after the last image byte but before the journal was removed.
    // Nothing needs writing then, so even a read-only mount succeeds.
    const bool whole = now.size() == new_size && std::memcmp(now.data(), new_bytes, size_t(new_size)) == 0;
    if (!whole) {
        if (!writable) {
            log_line(who + " cannot be finished: the image cannot be written");
            return false;
        }
        // The whole new image is written again from the start, whichever parts had already
        // arrived; setting the size cuts off the tail when the image shrinks. On failure the
        // journal stays for another try.
        if (file_seek(image, 0, FILE_SEEK_SET) != 0 || file_write(image, new_bytes, size_t(new_size)) != new_size ||
            file_set_size(image, new_size) != 0 || file_sync(image) != 0) {
            log_line(who + " could not be finished: " + std::strerror(errno));
            return false;
        }
    }
    // Reached only once the image is known to hold the new bytes; removing the journal earlier
    // would lose the means to repair it.
    if (file_delete(name.c_str()) == 0) file_sync_folder_of(name.c_str());
    log_line("Image " + std::string(path) + ": a rewrite a stopped process left unfinished was finished from its journal");
    return true;
}

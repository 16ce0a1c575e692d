/*
 * Makes disk images in two ways: the FAT16 volume and the qemu VHD come from command-line tools
 * run in a scratch folder and read back, while headers, the VHD footer and marker sectors are
 * filled in byte by byte. The results are byte vectors, so a header and a payload can be joined
 * with concat() and stored with write_file(). The put_ helpers write into a vector that is already
 * long enough; they never grow it. A builder that runs a tool signals failure by an empty vector.
 */
#include "tests/storage/hdd_images.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

// The tool's output is discarded, so the exit status is all a caller learns; a tool that is not
// installed also gives a nonzero status.
int run(const std::string &command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

// Single quotes keep spaces in a path from splitting the shell argument; the path itself must hold
// no single quote.
std::string quoted(const std::string &path) { return "'" + path + "'"; }

} // namespace

ScratchDir::ScratchDir() {
    static int serial = 0;
    // The process id separates test processes running at once, the serial number the folders of
    // one process.
    dir_ = (fs::temp_directory_path() /
            ("pc98_storage_" + std::to_string(::getpid()) + "_" + std::to_string(serial++)))
               .string();
    fs::remove_all(dir_);
    fs::create_directories(dir_);
}

ScratchDir::~ScratchDir() {
    std::error_code ec;
    // Owner rights are added before the removal, since an entry in a folder without write
    // permission could not be deleted. The iterator enters a subfolder after its rights are set.
    for (const auto &entry : fs::recursive_directory_iterator(dir_, ec))
        fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(dir_, ec);
}

Bytes read_file(const std::string &path) {
    std::error_code ec;
    const uintmax_t size = fs::file_size(path, ec);
    // A missing file reads as empty, the same as a file of no bytes.
    if (ec) return {};
    Bytes bytes(size);
    std::ifstream in(path, std::ios::binary);
    in.read(reinterpret_cast<char *>(bytes.data()), std::streamsize(size));
    if (size_t(in.gcount()) != size) bytes.resize(size_t(in.gcount()));
    return bytes;
}

void write_file(const std::string &path, const Bytes &bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
}

Bytes concat(const Bytes &a, const Bytes &b) {
    Bytes out = a;
    out.insert(out.end(), b.begin(), b.end());
    return out;
}

void put_le16(Bytes &b, size_t at, uint16_t v) {
    b[at] = uint8_t(v);
    b[at + 1] = uint8_t(v >> 8);
}

void put_le32(Bytes &b, size_t at, uint32_t v) {
    // The lowest byte goes first: 0x00010203 is stored as 03 02 01 00.
    for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
}

void put_be32(Bytes &b, size_t at, uint32_t v) {
    // The shifts run 24, 16, 8, 0, so 0x00010203 is stored as 00 01 02 03.
    for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (24 - 8 * i));
}

Bytes fat16_volume(const ScratchDir &dir, uint32_t sectors, uint32_t sector_size) {
    const std::string image = dir.path("fat16.raw");
    const std::string marker = dir.path("marker.txt");
    fs::remove(image);
    {
        std::ofstream out(marker, std::ios::trunc);
        out << kMarkerText << "\n";
    }
    fs::resize_file(marker, fs::file_size(marker));
    std::ofstream(image, std::ios::binary | std::ios::trunc).close();
    // mkfs.fat takes the volume's size from the length of the file, so the file gets its full
    // length first.
    fs::resize_file(image, uint64_t{sectors} * sector_size);
    if (run("mkfs.fat -F 16 -s 1 -S " + std::to_string(sector_size) + " -n PC98TEST " + quoted(image)) != 0 ||
        run("mcopy -i " + quoted(image) + " " + quoted(marker) + " ::MARKER.TXT") != 0)
        return {};
    return read_file(image);
}

bool is_fat16_boot(const Bytes &boot) {
    // The size test comes first and guards the fixed offsets read after it.
    return boot.size() >= 512 && boot[510] == 0x55 && boot[511] == 0xAA && std::memcmp(&boot[0x36], "FAT16   ", 8) == 0;
}

uint32_t fat16_root_sector(const Bytes &boot) {
    const uint32_t reserved = boot[0x0E] | boot[0x0F] << 8;
    const uint32_t fats = boot[0x10];
    const uint32_t per_fat = boot[0x16] | boot[0x17] << 8;
    // The root folder follows the reserved sectors and the FATs: 1 reserved sector and 2 FATs of
    // 32 sectors put it at sector 65.
    return reserved + fats * per_fat;
}

bool names_marker(const Bytes &root) {
    static constexpr char kEntry[] = "MARKER  TXT";
    // Folder entries are 32 bytes and start with the name as 8 + 3 characters, padded with spaces
    // and without a dot; a partial entry at the end is ignored.
    for (size_t at = 0; at + 32 <= root.size(); at += 32)
        if (std::memcmp(&root[at], kEntry, 11) == 0) return true;
    return false;
}

Bytes marker_payload(uint32_t sectors, uint32_t sector_size) {
    Bytes out(size_t{sectors} * sector_size, 0);
    // Needs at least one sector; with exactly one, both rounds write sector 0. The text takes 16
    // bytes with its NUL, so the sector number sits at offset 16.
    for (uint32_t s : {0u, sectors - 1}) {
        std::memcpy(&out[size_t{s} * sector_size], kMarkerText, sizeof kMarkerText);
        put_le32(out, size_t{s} * sector_size + sizeof kMarkerText, s);
    }
    return out;
}

Bytes thd_header(uint16_t cylinders) {
    Bytes h(256, 0);
    put_le16(h, 0, cylinders);
    return h;
}

Bytes nhd_header(uint32_t header_size, uint32_t cylinders, uint16_t heads, uint16_t sectors, uint16_t sector_size) {
    // At least 512 bytes are allocated so that the fields up to 11Dh fit, while the size field
    // keeps the requested value even when it is smaller.
    Bytes h(std::max<uint32_t>(header_size, 512), 0);
    std::memcpy(h.data(), "T98HDDIMAGE.R0", 15);
    put_le32(h, 0x110, header_size);
    put_le32(h, 0x114, cylinders);
    put_le16(h, 0x118, heads);
    put_le16(h, 0x11A, sectors);
    put_le16(h, 0x11C, sector_size);
    return h;
}

Bytes hdi_header(uint32_t header_size, uint32_t data_size, uint32_t sector_size, uint32_t sectors, uint32_t heads,
                 uint32_t cylinders) {
    Bytes h(std::max<uint32_t>(header_size, 32), 0);
    put_le32(h, 0x08, header_size);
    put_le32(h, 0x0C, data_size);
    put_le32(h, 0x10, sector_size);
    put_le32(h, 0x14, sectors);
    put_le32(h, 0x18, heads);
    put_le32(h, 0x1C, cylinders);
    return h;
}

Bytes slh_header(uint32_t sector_size, uint32_t cylinders, uint32_t heads, uint32_t sectors) {
    Bytes h(512, 0);
    std::memcpy(h.data(), "HDIM", 4);
    put_le32(h, 0x0C, sector_size);
    put_le32(h, 0x10, cylinders);
    put_le32(h, 0x14, heads);
    put_le32(h, 0x18, sectors);
    return h;
}

Bytes virtual98_header(uint16_t sector_size, uint8_t sectors, uint8_t heads, uint16_t cylinders, int32_t total) {
    Bytes h(220, 0);
    std::memcpy(h.data(), "VHD1.00", 7);
    put_le16(h, 0x8E, sector_size);
    h[0x90] = sectors;
    h[0x91] = heads;
    put_le16(h, 0x92, cylinders);
    // A negative total keeps its two's complement bits: -1 is stored as FF FF FF FF.
    put_le32(h, 0x94, uint32_t(total));
    return h;
}

void vhd_fix_checksum(Bytes &footer, size_t length) {
    // The checksum field must be zero while the bytes are summed, or the old value would count
    // towards the new one.
    put_be32(footer, 0x40, 0);
    uint32_t sum = 0;
    for (size_t i = 0; i < length; ++i) sum += footer[i];
    put_be32(footer, 0x40, ~sum);
}

// The array reference makes the compiler demand a creator of four characters plus the NUL, which
// is not copied.
Bytes vhd_footer(uint16_t cylinders, uint8_t heads, uint8_t sectors, const char (&creator)[5], uint64_t data_size) {
    Bytes f(512, 0);
    std::memcpy(f.data(), "conectix", 8);
    put_be32(f, 0x08, 2);          // features
    put_be32(f, 0x0C, 0x00010000); // version
    for (int i = 0; i < 8; ++i) f[0x10 + i] = 0xFF; // no dynamic header
    std::memcpy(&f[0x1C], creator, 4);
    // The same 64-bit size goes into both size fields, high half first because the footer is
    // big-endian.
    for (size_t at : {size_t{0x28}, size_t{0x30}}) {
        put_be32(f, at, uint32_t(data_size >> 32));
        put_be32(f, at + 4, uint32_t(data_size));
    }
    f[0x38] = uint8_t(cylinders >> 8);
    f[0x39] = uint8_t(cylinders);
    f[0x3A] = heads;
    f[0x3B] = sectors;
    put_be32(f, 0x3C, 2); // fixed
    // Comes last, since a field changed afterwards would leave the checksum stale.
    vhd_fix_checksum(f, f.size());
    return f;
}

Bytes qemu_vhd(const ScratchDir &dir, const Bytes &raw) {
    const std::string in = dir.path("qemu.raw");
    const std::string out = dir.path("qemu.vhd");
    write_file(in, raw);
    fs::remove(out);
    if (run("qemu-img convert -f raw -O vpc -o subformat=fixed " + quoted(in) + " " + quoted(out)) != 0) return {};
    return read_file(out);
}

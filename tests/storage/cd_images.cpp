/*
 * Makes the CD images the storage tests feed to the drive. An ISO volume comes from xorriso
 * through the scratch folder; the other builders work purely in memory, wrapping user data in raw
 * sectors, adding subchannel bytes, generating a tone or describing tracks. The CCD and MDS
 * builders return only the description, so the caller must write a data file whose tracks have the
 * same order, lengths and sector sizes. The NRG builder returns data and description in one image.
 */
#include "tests/storage/cd_images.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

constexpr uint32_t kRaw = 2352;

// One decimal digit per nibble, so 59 becomes 0x59. Holds for values up to 99.
uint8_t bcd(uint32_t v) {
    return uint8_t((v / 10) << 4 | (v % 10));
}

void put_be16(Bytes &b, size_t at, uint16_t v) {
    b[at] = uint8_t(v >> 8);
    b[at + 1] = uint8_t(v);
}

// The high half goes first: 307200 is stored as 00 00 00 00 00 04 B0 00.
void put_be64(Bytes &b, size_t at, uint64_t v) {
    put_be32(b, at, uint32_t(v >> 32));
    put_be32(b, at + 4, uint32_t(v));
}

// The terminating zero is not copied, so a four-letter tag takes exactly four bytes.
void append(Bytes &out, const char *text) {
    out.insert(out.end(), text, text + std::strlen(text));
}

} // namespace

Bytes iso_volume(const ScratchDir &dir, const Bytes &system_area, const std::vector<IsoFile> &files) {
    const std::string root = dir.path("iso_root");
    // A second call in the same scratch folder would otherwise put the files of the first into its
    // volume too.
    fs::remove_all(root);
    fs::create_directories(root);
    {
        // The enclosing block closes the stream, so the text is on disk before xorriso reads the
        // folder.
        std::ofstream out(root + "/MARKER.TXT", std::ios::trunc);
        out << kMarkerText << "\n";
    }
    for (const IsoFile &file : files)
        write_file(root + "/" + file.name, file.content);
    const std::string image = dir.path("volume.iso");
    std::string command = "xorriso -as mkisofs -quiet -V PC98TEST -o '" + image + "' '" + root + "'";
    if (!system_area.empty()) {
        const std::string area = dir.path("system_area.bin");
        write_file(area, system_area);
        command += " -G '" + area + "'";
    }
    if (std::system((command + " >/dev/null 2>&1").c_str()) != 0) return {};
    return read_file(image);
}

// A bitwise CRC, lowest bit first, starting at 0 and with no final inversion.
uint32_t test_edc(const uint8_t *data, size_t length) {
    uint32_t edc = 0;
    for (size_t i = 0; i < length; ++i) {
        edc ^= data[i];
        for (int bit = 0; bit < 8; ++bit)
            edc = (edc & 1) ? (edc >> 1) ^ 0xD8018001u : edc >> 1;
    }
    return edc;
}

// A trailing part of less than 2048 bytes is dropped. `first_lba` affects only the addresses in
// the headers, not the place of a sector in the result.
Bytes mode1_raw(const Bytes &user, uint32_t first_lba) {
    const size_t count = user.size() / 2048;
    Bytes out(count * kRaw, 0);
    for (size_t s = 0; s < count; ++s) {
        uint8_t *sector = &out[s * kRaw];
        sector[0] = 0x00;
        std::memset(sector + 1, 0xFF, 10);
        sector[11] = 0x00;
        // Header addresses run 150 sectors ahead of the logical ones, so sector 0 is stamped
        // 00:02:00.
        const uint32_t lba = first_lba + uint32_t(s) + 150;
        sector[12] = bcd(lba / 75 / 60);
        sector[13] = bcd(lba / 75 % 60);
        sector[14] = bcd(lba % 75);
        sector[15] = 1;
        std::memcpy(sector + 16, &user[s * 2048], 2048);
        // The checksum covers sync, header and user data, 16 + 2048 = 2064 bytes, so those must be
        // filled in first. The bytes from 2068 on stay zero.
        const uint32_t edc = test_edc(sector, 2064);
        std::memcpy(sector + 2064, &edc, 4);
    }
    return out;
}

Bytes with_subchannel(const Bytes &raw) {
    Bytes out;
    for (size_t at = 0; at + kRaw <= raw.size(); at += kRaw) {
        out.insert(out.end(), raw.begin() + long(at), raw.begin() + long(at + kRaw));
        out.insert(out.end(), 96, 0);
    }
    return out;
}

Bytes audio_sectors(uint32_t sectors, double hz) {
    Bytes out(size_t(sectors) * kRaw);
    const size_t frames = out.size() / 4;
    for (size_t i = 0; i < frames; ++i) {
        // The peak of 8000 fits 16 bits. Both channels get the same sample, low byte first; a
        // frame is 4 bytes, so a sector holds 588 frames.
        const int16_t v = int16_t(std::lround(8000.0 * std::sin(2 * M_PI * hz * double(i) / 44100.0)));
        for (int ch = 0; ch < 2; ++ch) {
            out[i * 4 + ch * 2] = uint8_t(v);
            out[i * 4 + ch * 2 + 1] = uint8_t(uint16_t(v) >> 8);
        }
    }
    return out;
}

std::string ccd_sheet(const std::vector<CdTestTrack> &tracks) {
    std::string text =
        "[CloneCD]\r\nVersion=3\r\n[Disc]\r\nTocEntries=" + std::to_string(tracks.size() + 3) + "\r\n";
    uint32_t at = 0;
    for (size_t i = 0; i < tracks.size(); ++i) {
        const CdTestTrack &t = tracks[i];
        text += "[TRACK " + std::to_string(i + 1) + "]\r\n";
        text += t.audio ? "MODE=0\r\n" : "MODE=1\r\n";
        if (t.pregap) text += "INDEX 0=" + std::to_string(at) + "\r\n";
        text += "INDEX 1=" + std::to_string(at + t.pregap) + "\r\n";
        // The pregap counts as stored sectors here, unlike in mds_descriptor, so the data file has
        // to include it.
        at += t.pregap + t.sectors;
    }
    return text;
}

Bytes mds_descriptor(const std::vector<CdTestTrack> &tracks) {
    // Offsets follow from the fixed sizes: two tracks put the blocks at 88 + 24 + 2 * 80 = 272 and
    // make the descriptor 288 bytes long.
    const size_t session = 88, entries = session + 24;
    const size_t blocks = entries + tracks.size() * 80;
    Bytes d(blocks + tracks.size() * 8, 0);
    std::memcpy(d.data(), "MEDIA DESCRIPTOR", 16);
    put_le32(d, 0x50, uint32_t(session));
    d[session + 0x0A] = uint8_t(tracks.size());
    uint32_t lba = 150; // the disc's addresses start behind the lead-in pregap
    uint64_t offset = 0;
    uint32_t sector = 0;
    for (size_t i = 0; i < tracks.size(); ++i) {
        const CdTestTrack &t = tracks[i];
        uint8_t *e = &d[entries + i * 80];
        const uint32_t pregap = i == 0 ? 150 : t.pregap;
        // The first track's pregap is already in the starting value of `lba`. Later pregaps move
        // only the disc address, not `sector` or `offset`, as they take no room in the data file.
        if (i > 0) lba += t.pregap;
        e[0] = t.audio ? 0xA9 : 0xAA;
        e[2] = t.audio ? 0x10 : 0x14;
        e[4] = uint8_t(i + 1);
        // Plain binary, not the BCD of mode1_raw.
        e[9] = uint8_t(lba / 75 / 60);
        e[10] = uint8_t(lba / 75 % 60);
        e[11] = uint8_t(lba % 75);
        put_le16(d, entries + i * 80 + 16, t.sector_size);
        put_le32(d, entries + i * 80 + 12, uint32_t(blocks + i * 8));
        put_le32(d, entries + i * 80 + 36, sector);
        put_le32(d, entries + i * 80 + 40, uint32_t(offset));
        put_le32(d, blocks + i * 8, pregap);
        put_le32(d, blocks + i * 8 + 4, t.sectors);
        lba += t.sectors;
        sector += t.sectors;
        // Added up per track because sizes may differ: after 100 data sectors of 2048 bytes the
        // next track has sector 100 but offset 204800.
        offset += uint64_t(t.sectors) * t.sector_size;
    }
    return d;
}

Bytes nrg_image(const Bytes &data) {
    constexpr uint32_t kPregap = 150;
    Bytes out(size_t(kPregap) * 2048, 0);
    out.insert(out.end(), data.begin(), data.end());
    // The chunks start right behind pregap and data; this offset is used again as the end of the
    // track and in the footer.
    const uint64_t table = out.size();
    const uint32_t sectors = uint32_t(data.size() / 2048);

    Bytes chunks;
    append(chunks, "CUEX");
    chunks.resize(8 + 3 * 8, 0);
    // A chunk's length leaves out its own 8-byte tag and length field, here 24 for three entries.
    put_be32(chunks, 4, 3 * 8);
    const struct {
        uint8_t track, index;
        int32_t position;
    } cue[3] = {{1, 0, -150}, {1, 1, 0}, {0xAA, 1, int32_t(sectors)}};
    for (int i = 0; i < 3; ++i) {
        uint8_t *e = &chunks[8 + i * 8];
        e[0] = 0x41; // data track, nibbles swapped
        e[1] = cue[i].track;
        e[2] = cue[i].index;
        // The negative pregap position is stored in two's complement: -150 becomes FFFFFF6A.
        put_be32(chunks, 8 + i * 8 + 4, uint32_t(cue[i].position));
    }
    const size_t dao = chunks.size();
    append(chunks, "DAOX");
    chunks.resize(dao + 8 + 22 + 42, 0);
    put_be32(chunks, dao + 4, 22 + 42);
    const size_t entry = dao + 8 + 22;
    put_be16(chunks, entry + 12, 2048);
    // Three byte offsets in rising order: pregap at 0, data at 150 * 2048 = 307200, and the end of
    // the data.
    put_be64(chunks, entry + 18, 0);
    put_be64(chunks, entry + 26, uint64_t(kPregap) * 2048);
    put_be64(chunks, entry + 34, table);
    append(chunks, "END!");
    chunks.resize(chunks.size() + 4, 0);

    out.insert(out.end(), chunks.begin(), chunks.end());
    const size_t footer = out.size();
    append(out, "NER5");
    out.resize(footer + 12, 0);
    // The footer must stay the last 12 bytes, so nothing may be appended after it.
    put_be64(out, footer + 4, table);
    return out;
}

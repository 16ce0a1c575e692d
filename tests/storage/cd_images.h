#pragma once
// CD image builders for the storage tests: an ISO 9660 volume made by
// xorriso, its sectors in raw 2352 and 2448-byte form with a computed EDC,
// an audio track of a sine tone, and the CUE, CloneCD, MDS and NRG
// containers around them, each laid out as its format describes.
#include <cstdint>
#include <string>
#include <vector>

#include "tests/storage/hdd_images.h"

// A file of an ISO volume's root folder: an upper-case 8.3 name and its bytes.
struct IsoFile {
    std::string name;
    Bytes content;
};
// An ISO 9660 volume holding MARKER.TXT (kMarkerText) and `files`; empty
// when xorriso fails. `system_area`, when given, is written over the first
// 32 KB.
Bytes iso_volume(const ScratchDir &dir, const Bytes &system_area = {},
                 const std::vector<IsoFile> &files = {});
// The CD-ROM EDC of a mode 1 sector's first 2064 bytes.
uint32_t test_edc(const uint8_t *data, size_t length);
// 2048-byte sectors as mode 1 raw sectors (sync, header with the MSF of
// lba + 150, data, EDC; the ECC left zero), starting at `first_lba`.
Bytes mode1_raw(const Bytes &user, uint32_t first_lba = 0);
// Raw sectors with 96 zero subchannel bytes behind each.
Bytes with_subchannel(const Bytes &raw);
// `sectors` raw sectors of 16-bit stereo samples at 44,100 Hz of a sine
// tone of `hz`, amplitude 8000.
Bytes audio_sectors(uint32_t sectors, double hz);

struct CdTestTrack {
    bool audio;
    uint16_t sector_size;
    uint32_t sectors;
    uint32_t pregap = 0; // sectors of pregap stored before the track's INDEX 01
};
// A CloneCD control text for tracks laid back to back from sector 0.
std::string ccd_sheet(const std::vector<CdTestTrack> &tracks);
// An MDS descriptor for tracks laid back to back in the ".mdf" from offset 0,
// with the disc's 150-sector lead-in pregap on track 1.
Bytes mds_descriptor(const std::vector<CdTestTrack> &tracks);
// `data` (one data track of 2048-byte sectors) as an NRG image: 150 stored
// pregap sectors, then the data, then CUEX and DAOX chunks and a NER5 footer.
Bytes nrg_image(const Bytes &data);

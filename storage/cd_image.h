#pragma once
// CD-ROM images behind a SxSI slot of type 2: the track list every opener
// builds (CUE/BIN, CloneCD, MDS/MDF, NRG, plain 2048/2352/2448-byte sector
// files) and the raw 2,352-byte reader that audio playback and READ CD use.
// Nothing is ever written to a CD image. `sxsi_cd_open` is declared in
// storage/sxsi.h.
#include <cstdint>

struct SxsiDevice;

inline constexpr int kCdMaxTracks = 99;
inline constexpr uint8_t kCdTrackAudio = 0x10;
inline constexpr uint8_t kCdTrackData = 0x14;
inline constexpr uint8_t kCdLeadOut = 0xAA;
inline constexpr uint32_t kCdRawSector = 2352;

struct CdImageTrack {
    uint8_t adr_control;  // 10h audio, 14h data
    uint8_t number;       // AAh for the lead-out
    uint32_t index1;      // the track's start as the TOC reports it
    uint32_t index0;      // pregap start, 0 = none
    uint32_t first;       // first sector stored (index0, or index1 without one)
    uint32_t last;        // last sector stored
    uint32_t sectors;     // sectors stored
    uint16_t sector_size; // 2048, 2352 or 2448
    uint64_t data_offset; // file offset of the image data (the first track's counts)
    // Kept by the opener that knows them.
    uint32_t pregap;
    uint32_t length;
    uint64_t start_offset;
    uint64_t end_offset;
};

// The tracks of the image attached to a CD-ROM slot, without the lead-out
// (`count` 0 and null for a slot without a CD image).
const CdImageTrack *sxsi_cd_get_tracks(const SxsiDevice *slot, int *count);
// The lead-out entry (number AAh, index1 = total sectors), or null.
const CdImageTrack *sxsi_cd_lead_out(const SxsiDevice *slot);
// 2,352 raw bytes of sector `lba`: 0, or 1 for a sector outside the image,
// a track stored without raw data (2048-byte sectors), or a file that cannot
// be read.
int sxsi_cd_read_raw(SxsiDevice *slot, int64_t lba, uint8_t *buffer);
// The CD-ROM EDC (reflected CRC, polynomial D8018001h) of `length` bytes.
uint32_t cd_edc(const uint8_t *data, uint32_t length);

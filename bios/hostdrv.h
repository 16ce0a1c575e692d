#pragma once
// The host drive: a folder of the host shown to a DOS guest as a network
// drive. A guest redirector driver hooks INT 2Fh AH=11h and forwards every
// request through the system port ("open_hostdrv", "setn_hostdrv",
// "intr_hostdrv", "close_hostdrv"); the emulator reads and writes the DOS
// structures (SDA, CDS, SFT, search block) in guest memory directly.
//
// Everything the guest names is confined to the share: a guest path is walked
// down from a descriptor of the share's root one name at a time, never through
// a symbolic link, and the last step acts on a name relative to its folder's
// descriptor, so a host process changing the share meanwhile cannot lead a
// request outside. Only regular files and folders are shown; FIFOs, sockets,
// device nodes and links are not, nor files named like DOS devices. An 8.3
// name the guest was given names that host file for the whole session and
// across a state save and load (bios/hostdrv_names.h); a folder's entries
// are read again only when it changed other than through the drive, and
// what a search returns about an entry is read afresh. Every name the guest
// may create lists again as that same name (codes without a Unicode
// character of their own are kept in a private-use plane), or the create is
// refused.
#include <cstdint>

struct StatsaveHandle;

// The part of the sharing state the state file carries (12 bytes).
struct HostDriveHeader {
    uint8_t flags;        // bits 0-5: attached; bit 6: drive-letter naming
    uint8_t drive;        // guest drive number, 0 = A:
    uint16_t dos_version; // 3: DOS 3 layouts; anything else: DOS 4+
    uint16_t sda_offset;
    uint16_t sda_segment;
    uint32_t find_index; // next entry of the current search list
};
static_assert(sizeof(HostDriveHeader) == 12);

inline constexpr uint8_t kHostDriveAttached = 0x01;
inline constexpr uint8_t kHostDriveLetterNaming = 0x40;
// Open-file slots a guest may hold at once (the SFT's cluster word names them).
inline constexpr uint32_t kHostDriveMaxFiles = 255;

HostDriveHeader hostdrv_header();

// Life cycle (machine core): initialise clears the state; reset closes every
// host file and frees every search; reinitialise is both.
void hostdrv_initialize();
void hostdrv_reset();
void hostdrv_reinitialize();

// The "HOSTDRV" state chunk: written only while a share is attached. Load
// answers 0, or -1 for a chunk it refuses (the drive is then detached). A
// share changed since the save is no refusal: an open file no longer found
// below the share, or whose path now names another host file than the one
// saved, keeps its slot without a host file (its reads and writes fail), and
// a share folder that is gone leaves the drive attached to nothing. The 8.3
// names the guest was given are saved too and hold again after the load.
int hostdrv_save(StatsaveHandle *handle);
int hostdrv_load(StatsaveHandle *handle);
// What load refuses, found without touching the drive: 0 or -1.
int hostdrv_check(StatsaveHandle *handle);

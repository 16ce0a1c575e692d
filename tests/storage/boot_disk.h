#pragma once
// Bootable disks for the boot tests and a boot that reads the screen back.
// The IPL (tests/storage/ipl/boot_ipl.asm, assembled at build time in its
// floppy, hard-disk and CD forms) goes over the boot sector of a FAT disk
// made by mkfs.fat and mcopy; once booted it shows the text of the disk's
// first file and the boot device byte on text row 0. Any floppy format can
// then carry the disk:
//
//     const Bytes flat = boot_floppy_flat(FloppyMedia::k2HD, "BOOT OK");
//     write_file(path, floppy_headerless(floppy_split(flat, floppy_media_geometry(FloppyMedia::k2HD))));
//     const BootScreen screen = boot_session("", "{\"fdd0\":\"" + path + "\"}");
//     EXPECT_EQ(screen.rows[0], "BOOT OK 90");
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/storage/floppy_images.h"
#include "tests/storage/hdd_images.h"

extern const uint8_t boot_ipl_floppy[];
extern const size_t boot_ipl_floppy_size;
extern const uint8_t boot_ipl_hdd[];
extern const size_t boot_ipl_hdd_size;
extern const uint8_t boot_ipl_cd[]; // 1024 bytes, 55h AAh at 1022-1023
extern const size_t boot_ipl_cd_size;

// Writes `ipl` (512 bytes) over the start of `flat`, all but bytes 3-3Dh,
// where the BIOS parameter block the formatter wrote stays.
void boot_install_ipl(std::vector<uint8_t> &flat, const uint8_t *ipl = boot_ipl_floppy,
                      size_t ipl_size = boot_ipl_floppy_size);

// A FAT12 disk of the medium whose first file (BOOT.TXT, in cluster 2) holds
// `text`, with the floppy IPL as its boot sector: the flat image, track
// after track, for floppy_split and a format builder. Empty when the tools fail.
std::vector<uint8_t> boot_floppy_flat(FloppyMedia media, const std::string &text);

// A FAT16 volume from sector 0 (fat16_volume: its first file is MARKER.TXT,
// kMarkerText) of `sectors` sectors of `sector_size` bytes with the
// hard-disk IPL as its boot sector: the data of a hard-disk image of any
// physical sector size that divides `sector_size`. Empty when the tools fail.
Bytes boot_hdd_volume(const ScratchDir &dir, uint32_t sectors, uint32_t sector_size);

// An ISO 9660 disc made by xorriso whose root folder holds BOOT.IMG, a 640 KB
// FAT12 disk whose first file holds `text`, with the CD IPL (its closing
// 55h AAh at bytes 1022-1023) in the system area. Empty when the tools fail.
Bytes boot_cd_iso(const ScratchDir &dir, const std::string &text);

// What a boot showed.
struct BootScreen {
    std::vector<std::string> rows;    // every text row of the last frame, as the screen reader reads it
    uint8_t boot_device;              // 0000:0584h
    uint16_t equipment;               // 0000:055Ch, the disk equipment word
    std::vector<uint8_t> boot_buffer; // 1FC00h-1FFFFh after the boot
};

// Creates a session of the engine in this process through its core entry
// points with these options and media JSON, runs it until the bootstrap has
// recorded a boot device (then 30 frames more for the IPL) or for `frames`
// frames, and reads the last frame back.
BootScreen boot_session(const std::string &options_json, const std::string &media_json, int frames = 900);

// The row the IPL writes: the text, a space, the boot device in hex.
std::string boot_row(const std::string &text, uint8_t boot_device);

// Runs the headless host (pc98host run) with these media for `frames`
// frames, its picture written to `picture`, and reads text row 0 off the
// picture; empty when the host or the picture fails.
std::string host_boot_row(const std::string &media_json, const std::string &picture, int frames = 600);
// Text row `row` (white ink) of a picture the host wrote; empty when it
// cannot be read.
std::string picture_row(const std::string &picture, int row);

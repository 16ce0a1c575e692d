// Boots from generated floppies: a FAT12 disk made by mkfs.fat and mcopy
// with the test IPL over its boot sector, in each format (fixed geometry
// and sector tables), run in a session of the engine until the IPL has put
// the first file's text and the boot device on text row 0, read back off
// the frame.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "tests/storage/boot_disk.h"
#include "tests/storage/floppy_tables.h"

namespace {

constexpr char kStartMessage[] = "システムディスクをセットしてください";
constexpr char kSwitch5Is40[] = "{\"mem_switches\":\"48 05 04 00 40 00 00 6e\"}"; // 1 MB floppies first
constexpr char kSwitch5Is20[] = "{\"mem_switches\":\"48 05 04 00 20 00 00 6e\"}"; // 640 KB floppies first

std::string media(const std::string &path) {
    return "{\"fdd0\":\"" + path + "\"}";
}

// The flat image of the medium as the tracks of its geometry.
FloppyDisk tracks(const Bytes &flat, FloppyMedia medium) {
    return floppy_split(flat, floppy_media_geometry(medium));
}

struct BootCase {
    const char *name; // file name: its extension picks the format
    FloppyMedia medium;
    std::function<Bytes(const Bytes &flat, FloppyMedia)> format;
    const char *options; // JSON
    uint8_t device;      // boot device byte
    uint32_t ipl_offset; // where in 1FC00h-1FFFFh the IPL went: 0 (1FC0:0000) or 200h (1FE0:0000)
    uint32_t ipl_length; // bytes the bootstrap loaded
};

TEST(FloppyBoot, EachFormatBootsItsIplFromTheRightDevice) {
    using M = FloppyMedia;
    using T = FloppyTableFormat;
    const auto headerless = [](const Bytes &f, M m) { return floppy_headerless(tracks(f, m)); };
    const auto table = [](T format) {
        return [format](const Bytes &f, M m) { return floppy_table_image(format, m, f); };
    };
    const BootCase cases[] = {
        {"boot.hdm", M::k2HD, headerless, "", 0x90, 0, 1024},
        {"boot.fdi", M::k2HD, [](const Bytes &f, M m) { return floppy_fdi(tracks(f, m), 0x90, 1024, 8); }, "",
         0x90, 0, 1024},
        {"boot.dcp", M::k2HD, [](const Bytes &f, M m) { return floppy_dcp(tracks(f, m), 0x01, {}, true); },
         "", 0x90, 0, 1024},
        {"boot.dcu", M::k2HD,
         [](const Bytes &f, M m) {
             return floppy_dcp(tracks(f, m), 0x01, std::vector<bool>(154, true), false);
         },
         "", 0x90, 0, 1024},
        {"boot.hdm", M::k144, headerless, kSwitch5Is40, 0x30, 0x200, 512},
        {"boot.hdm", M::k2DD, headerless, "", 0x70, 0, 1024},
        {"boot.hdm", M::k2DD, headerless, kSwitch5Is20, 0x70, 0, 1024},
        {"boot.d88", M::k2HD, table(T::kD88), "", 0x90, 0, 1024},
        {"boot.d88", M::k2DD, table(T::kD88), "", 0x70, 0, 1024},
        {"boot.fdd", M::k2HD, table(T::kVfdd), "", 0x90, 0, 1024},
        {"boot0.nfd", M::k2HD, table(T::kNfd0), "", 0x90, 0, 1024},
        {"boot1.nfd", M::k2HD, table(T::kNfd1), "", 0x90, 0, 1024},
    };
    ScratchDir dir;
    for (const BootCase &c : cases) {
        const std::string text = std::string("BOOTED ") + c.name;
        SCOPED_TRACE(boot_row(text, c.device));
        const Bytes flat = boot_floppy_flat(c.medium, text);
        ASSERT_FALSE(flat.empty());
        const Bytes image = c.format(flat, c.medium);
        const std::string path = dir.path(c.name);
        write_file(path, image);

        const BootScreen screen = boot_session(c.options, media(path));
        EXPECT_EQ(screen.boot_device, c.device);
        // The booting interface's drives (0 and 1) in the equipment word.
        EXPECT_EQ(screen.equipment, c.device == 0x70 ? 0x3000 : 0x0003);
        ASSERT_FALSE(screen.rows.empty());
        EXPECT_EQ(screen.rows[0], boot_row(text, c.device));
        const Bytes loaded(screen.boot_buffer.begin() + c.ipl_offset,
                           screen.boot_buffer.begin() + c.ipl_offset + c.ipl_length);
        EXPECT_EQ(loaded, Bytes(flat.begin(), flat.begin() + c.ipl_length));
        if (c.ipl_offset) {
            EXPECT_EQ(screen.boot_buffer[0], 0) << "nothing below 1FE0:0000";
        }
        EXPECT_EQ(read_file(path), image) << "booting writes nothing";
    }
}

// With no disk, or a disk whose tracks no interface can read (an FDI of
// density code 0), the bootstrap finds nothing and the start screen asks for
// the system disk.
TEST(FloppyBoot, NothingBootableFallsThroughToTheStartScreen) {
    ScratchDir dir;
    const Bytes flat = boot_floppy_flat(FloppyMedia::k2HD, "NEVER SHOWN");
    ASSERT_FALSE(flat.empty());
    const std::string unreadable = dir.path("unreadable.fdi");
    write_file(unreadable,
               floppy_fdi(floppy_split(flat, floppy_media_geometry(FloppyMedia::k2HD)), 0x50, 1024, 8));
    for (const std::string &m : {std::string(), media(unreadable)}) {
        SCOPED_TRACE(m);
        const BootScreen screen = boot_session("", m, 700);
        EXPECT_EQ(screen.boot_device, 0);
        ASSERT_EQ(screen.rows.size(), 25u);
        EXPECT_EQ(screen.rows[0], "");
        EXPECT_EQ(screen.rows[12], std::string(22, ' ') + kStartMessage);
    }
}

// The same 2HD boot as a user runs it: the headless host with the disk in
// drive 0 for 600 frames, its picture read back.
TEST(FloppyBoot, HeadlessHostBootsTheHeaderless2hdDisk) {
    ScratchDir dir;
    const Bytes flat = boot_floppy_flat(FloppyMedia::k2HD, "HOST BOOT");
    ASSERT_FALSE(flat.empty());
    const std::string disk = dir.path("boot.hdm");
    write_file(disk, floppy_headerless(tracks(flat, FloppyMedia::k2HD)));
    EXPECT_EQ(host_boot_row(media(disk), dir.path("boot.png")), boot_row("HOST BOOT", 0x90));
}

// A disk in the third or fourth drive given at session start boots as one
// inserted later does (the headless host, its picture read back).
TEST(FloppyBoot, ExternalDrivesGivenAtStartBoot) {
    ScratchDir dir;
    const Bytes flat = boot_floppy_flat(FloppyMedia::k2HD, "EXTERNAL");
    ASSERT_FALSE(flat.empty());
    const std::string disk = dir.path("boot.hdm");
    write_file(disk, floppy_headerless(tracks(flat, FloppyMedia::k2HD)));
    for (const uint8_t drive : {2, 3}) {
        SCOPED_TRACE(int(drive));
        const std::string bay = "fdd" + std::to_string(drive);
        EXPECT_EQ(host_boot_row("{\"" + bay + "\":\"" + disk + "\"}", dir.path(bay + ".png")),
                  boot_row("EXTERNAL", uint8_t(0x90 | drive)));
    }
}

} // namespace

// Boots from generated floppies: a FAT12 disk made by mkfs.fat and mcopy
// with the test IPL over its boot sector, in each fixed-geometry format, run
// in a session of the engine until the IPL has put the first file's text and
// the boot device on text row 0, read back off the frame.
#include <gtest/gtest.h>
#include <png.h>

#include <cstdlib>
#include <functional>
#include <string>

#include "display/font.h"
#include "tests/bios/screen_text.h"
#include "tests/storage/boot_disk.h"
#include "tests/storage/hdd_images.h"

namespace {

constexpr char kStartMessage[] = "システムディスクをセットしてください";
constexpr char kSwitch5Is40[] = "{\"mem_switches\":\"48 05 04 00 40 00 00 6e\"}"; // 1 MB floppies first
constexpr char kSwitch5Is20[] = "{\"mem_switches\":\"48 05 04 00 20 00 00 6e\"}"; // 640 KB floppies first

std::string media(const std::string &path) {
    return "{\"fdd0\":\"" + path + "\"}";
}

struct BootCase {
    const char *name; // file name: its extension picks the format
    FloppyMedia medium;
    std::function<Bytes(const FloppyDisk &)> format;
    const char *options; // JSON
    uint8_t device;      // boot device byte
    uint32_t ipl_offset; // where in 1FC00h-1FFFFh the IPL went: 0 (1FC0:0000) or 200h (1FE0:0000)
    uint32_t ipl_length; // bytes the bootstrap loaded
};

TEST(FloppyBoot, EachFormatBootsItsIplFromTheRightDevice) {
    const BootCase cases[] = {
        {"boot.hdm", FloppyMedia::k2HD, [](const FloppyDisk &d) { return floppy_headerless(d); }, "", 0x90, 0,
         1024},
        {"boot.fdi", FloppyMedia::k2HD, [](const FloppyDisk &d) { return floppy_fdi(d, 0x90, 1024, 8); }, "",
         0x90, 0, 1024},
        {"boot.dcp", FloppyMedia::k2HD, [](const FloppyDisk &d) { return floppy_dcp(d, 0x01, {}, true); }, "",
         0x90, 0, 1024},
        {"boot.dcu", FloppyMedia::k2HD,
         [](const FloppyDisk &d) { return floppy_dcp(d, 0x01, std::vector<bool>(154, true), false); }, "",
         0x90, 0, 1024},
        {"boot.hdm", FloppyMedia::k144, [](const FloppyDisk &d) { return floppy_headerless(d); },
         kSwitch5Is40, 0x30, 0x200, 512},
        {"boot.hdm", FloppyMedia::k2DD, [](const FloppyDisk &d) { return floppy_headerless(d); }, "", 0x70, 0,
         1024},
        {"boot.hdm", FloppyMedia::k2DD, [](const FloppyDisk &d) { return floppy_headerless(d); },
         kSwitch5Is20, 0x70, 0, 1024},
    };
    ScratchDir dir;
    for (const BootCase &c : cases) {
        const std::string text = std::string("BOOTED ") + c.name;
        SCOPED_TRACE(boot_row(text, c.device));
        const Bytes flat = boot_floppy_flat(c.medium, text);
        ASSERT_FALSE(flat.empty());
        const Bytes image = c.format(floppy_split(flat, floppy_media_geometry(c.medium)));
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
    const std::string disk = dir.path("boot.hdm"), picture = dir.path("boot.png");
    write_file(disk, floppy_headerless(floppy_split(flat, floppy_media_geometry(FloppyMedia::k2HD))));
    const std::string command = std::string("'") + PC98HOST_PATH + "' --lib '" + PC98_LIBRARY_PATH +
                                "' run --media '" + media(disk) + "' --frames 600 --png '" + picture +
                                "' > /dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;

    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_file(&image, picture.c_str()));
    image.format = PNG_FORMAT_RGBA;
    Bytes pixels(PNG_IMAGE_SIZE(image));
    ASSERT_TRUE(png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr));
    font_init();
    font_load("", 1, "");
    const ScreenTextReader reader;
    const RgbaFrame frame{pixels.data(), image.width, image.height, image.width * 4};
    EXPECT_EQ(reader.row(frame, 0, 0xFFFFFF), boot_row("HOST BOOT", 0x90));
}

} // namespace

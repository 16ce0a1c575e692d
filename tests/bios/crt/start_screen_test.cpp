// End to end: the headless host runs the machine with no ROM files and no
// media for 300 frames; the picture it saves must show the system-disk
// message of the built-in BIOS, read back against the built-in font.
#include <gtest/gtest.h>

#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "crt_rig.h"
#include "display/font.h"
#include "display/gdc.h"
#include "machine/memory.h"
#include "tests/bios/screen_text.h"

namespace {

struct PngPicture {
    std::vector<uint8_t> pixels;
    uint32_t width = 0, height = 0;
};

bool read_png(const std::string &path, PngPicture &out) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
    image.format = PNG_FORMAT_RGBA;
    out.width = image.width;
    out.height = image.height;
    out.pixels.resize(PNG_IMAGE_SIZE(image));
    return png_image_finish_read(&image, nullptr, out.pixels.data(), 0, nullptr) != 0;
}

TEST(StartScreenTest, NothingToBootShowsTheSystemDiskMessage) {
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("pc98_start_screen_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const std::string png = (dir / "screen.png").string();
    const std::string command = std::string("'") + PC98HOST_PATH + "' --lib '" + PC98_LIBRARY_PATH +
                                "' run --options '{\"itf_work\":\"false\"}' --frames 300 --png '" + png +
                                "' > /dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    PngPicture picture;
    ASSERT_TRUE(read_png(png, picture));
    std::filesystem::remove_all(dir);

    font_init();
    font_load("", 1, "");
    const ScreenTextReader reader;
    const RgbaFrame frame{picture.pixels.data(), picture.width, picture.height, picture.width * 4};
    for (int row = 0; row < int(picture.height / 16); row++) {
        const std::string text = reader.row(frame, row, 0xFFFFFF);
        if (row == 12)
            EXPECT_EQ(text, std::string(22, ' ') + "システムディスクをセットしてください");
        else
            EXPECT_EQ(text, "") << "row " << row;
    }
}

// What the text layer will show, in text VRAM: the message routine's INT 18h
// calls (mode, display on, fill with E120h) leave one line of text on a blank,
// white-attribute screen with the text display on.
TEST(StartScreenTest, NothingToBootLeavesTheMessageAloneInTextVram) {
    crt_rig_boot();
    crt_rig_frames(5);
    constexpr uint32_t kMessage = 0x07AC, kMessageEnd = 0x07AC + 18 * 4;
    for (uint32_t offset = 0; offset < 0x2000; offset += 2) {
        if (offset < kMessage || offset >= kMessageEnd) {
            ASSERT_EQ(memory_load16(&main_memory[0xA0000 + offset]), 0x0020) << std::hex << offset;
        }
        if (offset < 0x1FE0) {
            ASSERT_EQ(main_memory[0xA2000 + offset], 0xE1) << std::hex << offset;
        }
    }
    EXPECT_EQ(memory_load16(&main_memory[0xA0000 + kMessage]), 0x3705); // JIS 2537h: first byte - 20h, then second
    EXPECT_TRUE(gdc_screen.text_update & kGdcUpdateDisplayOn);
    EXPECT_EQ(main_memory[0x053C], 0x84);
    crt_rig_shutdown();
}

} // namespace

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
#include "bus/memory.h"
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

// Runs the headless host with no ROM files and no media and reads the text
// of every row of the picture it saves, against the built-in font.
std::vector<std::string> host_screen_rows(const std::string &options, int frames) {
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("pc98_start_screen_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const std::string png = (dir / "screen.png").string();
    std::string command = std::string("'") + PC98HOST_PATH + "' --lib '" + PC98_LIBRARY_PATH + "' run";
    if (!options.empty()) command += " --options '" + options + "'";
    command += " --frames " + std::to_string(frames) + " --png '" + png + "' > /dev/null 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    PngPicture picture;
    const bool read = read_png(png, picture);
    std::filesystem::remove_all(dir);
    EXPECT_TRUE(read) << command;
    if (!read) return {};

    font_init();
    font_load("", 1, "");
    const ScreenTextReader reader;
    const RgbaFrame frame{picture.pixels.data(), picture.width, picture.height, picture.width * 4};
    std::vector<std::string> rows;
    for (int row = 0; row < int(picture.height / 16); row++) rows.push_back(reader.row(frame, row, 0xFFFFFF));
    return rows;
}

void expect_start_screen(const std::vector<std::string> &rows) {
    ASSERT_EQ(rows.size(), 25u);
    for (size_t row = 0; row < rows.size(); row++) {
        if (row == 12)
            EXPECT_EQ(rows[row], std::string(22, ' ') + "システムディスクをセットしてください");
        else
            EXPECT_EQ(rows[row], "") << "row " << row;
    }
}

TEST(StartScreenTest, NothingToBootShowsTheSystemDiskMessage) {
    expect_start_screen(host_screen_rows("{\"itf_work\":\"false\"}", 300));
}

// With the default options the power-on shows the test firmware first (its
// title and the clock line from the system port), then the start screen.
TEST(StartScreenTest, DefaultPowerOnShowsTheTestFirmwareThenTheStartScreen) {
    const std::vector<std::string> itf = host_screen_rows("", 20);
    ASSERT_EQ(itf.size(), 25u);
    EXPECT_NE(itf[1].find("Initial Test Firmware"), std::string::npos) << itf[1];
    bool clock_line = false;
    for (const std::string &row : itf)
        clock_line |= row.find("CLOCK") != std::string::npos && row.find("20MHz") != std::string::npos;
    EXPECT_TRUE(clock_line);

    expect_start_screen(host_screen_rows("", 600));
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

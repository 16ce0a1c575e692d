/*
 * Turns FAT and ISO images into bootable ones by laying an assembled IPL over the boot sector or
 * into the system area, then boots a machine and reads its text screen back. The builders hand
 * back an empty image when the formatting tool fails, so callers test for that. A boot runs either
 * in this process, where guest memory is read directly, or through the host program, whose PNG
 * picture is decoded instead. Both ways read text in white ink from RGBA pixels.
 */
#include "tests/storage/boot_disk.h"

#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "display/font.h"
#include "engine/core_descriptor.h"
#include "bus/memory.h"
#include "tests/bios/screen_text.h"
#include "tests/storage/cd_images.h"

namespace {

// The BIOS parameter block of a FAT boot sector.
constexpr size_t kBpbStart = 3;
constexpr size_t kBpbEnd = 0x3E;
constexpr size_t kIplSize = 512;
constexpr size_t kCdIplMark = 1022;
constexpr uint32_t kBootDevice = 0x0584;
constexpr uint32_t kEquipment = 0x055C;
constexpr uint32_t kBootBuffer = 0x1FC00;
constexpr uint32_t kBootBufferSize = 0x400;
// Frames the IPL gets after the bootstrap chose a device.
constexpr int kIplFrames = 30;

} // namespace

// The fatal assertions return before the first copy, so a wrong size leaves `flat` unchanged.
void boot_install_ipl(std::vector<uint8_t> &flat, const uint8_t *ipl, size_t ipl_size) {
    ASSERT_EQ(ipl_size, kIplSize);
    ASSERT_GE(flat.size(), kIplSize);
    std::copy(ipl, ipl + kBpbStart, flat.begin());
    // Source and target offsets are equal, so the IPL code stays at the address it was assembled
    // for: 3 bytes go in front of the parameter block and 512 - 62 = 450 behind it.
    std::copy(ipl + kBpbEnd, ipl + kIplSize, flat.begin() + kBpbEnd);
}

std::vector<uint8_t> boot_floppy_flat(FloppyMedia media, const std::string &text) {
    std::vector<uint8_t> flat =
        floppy_fat12(media, {{"BOOT.TXT", std::vector<uint8_t>(text.begin(), text.end())}});
    // An empty image would fail the size assertion in boot_install_ipl; skipping it lets the
    // caller see the emptiness itself.
    if (!flat.empty()) boot_install_ipl(flat);
    return flat;
}

Bytes boot_hdd_volume(const ScratchDir &dir, uint32_t sectors, uint32_t sector_size) {
    Bytes volume = fat16_volume(dir, sectors, sector_size);
    if (!volume.empty()) boot_install_ipl(volume, boot_ipl_hdd, boot_ipl_hdd_size);
    return volume;
}

Bytes boot_cd_iso(const ScratchDir &dir, const std::string &text) {
    const Bytes image = floppy_fat12(FloppyMedia::k2DD, {{"BOOT.TXT", Bytes(text.begin(), text.end())}});
    if (image.empty()) return {};
    const Bytes system_area(boot_ipl_cd, boot_ipl_cd + boot_ipl_cd_size);
    EXPECT_EQ(system_area.size(), kCdIplMark + 2);
    EXPECT_EQ(system_area[kCdIplMark], 0x55);
    EXPECT_EQ(system_area[kCdIplMark + 1], 0xAA);
    return iso_volume(dir, system_area, {{"BOOT.IMG", image}});
}

std::string boot_row(const std::string &text, uint8_t boot_device) {
    // Room for a space, two digits and the terminator: 0x90 gives " 90".
    char hex[4];
    std::snprintf(hex, sizeof hex, " %02X", boot_device);
    return text + hex;
}

BootScreen boot_session(const std::string &options_json, const std::string &media_json, int frames) {
    const CoreDescriptor *core = core_descriptor();
    SessionCreateParams params{};
    params.size = sizeof params;
    params.sample_rate = 44100;
    params.options_json = options_json.empty() ? nullptr : options_json.c_str();
    params.media_json = media_json.empty() ? nullptr : media_json.c_str();
    Pc98Session *session = core->session_create(&params, nullptr);
    BootScreen screen{};
    EXPECT_NE(session, nullptr);
    if (!session) return screen;
    EXPECT_EQ(core->session_start(session), 0);
    int left = frames;
    while (left-- > 0) {
        core->session_step_frame(session);
        // With 900 frames and a device recorded in frame 200, `left` drops from 699 to 30, and 30
        // more frames run. When 30 or fewer remain, the count stays as it is, so `frames` is never
        // exceeded.
        if (main_memory[kBootDevice] && left > kIplFrames) left = kIplFrames;
    }
    screen.boot_device = main_memory[kBootDevice];
    screen.equipment = memory_load16(&main_memory[kEquipment]);
    screen.boot_buffer.assign(&main_memory[kBootBuffer], &main_memory[kBootBuffer + kBootBufferSize]);

    std::vector<uint8_t> pixels(2048 * 2048 * 4);
    int32_t width = 0, height = 0;
    const uint32_t bytes =
        core->session_copy_video(session, pixels.data(), uint32_t(pixels.size()), &width, &height);
    EXPECT_GT(bytes, 0u);
    if (bytes > 0 && bytes <= pixels.size()) {
        const ScreenTextReader reader;
        const RgbaFrame frame{pixels.data(), uint32_t(width), uint32_t(height), uint32_t(width) * 4};
        // Text rows are 16 lines high: a 400-line picture gives 25 rows, and a partial row at the
        // bottom is dropped.
        for (int row = 0; row < height / 16; ++row)
            screen.rows.push_back(reader.row(frame, row, 0xFFFFFF));
    }
    core->session_destroy(session);
    return screen;
}

std::string host_boot_row(const std::string &media_json, const std::string &picture, int frames) {
    // Single quotes carry the double quotes of the JSON through the shell.
    const std::string command = std::string("'") + PC98HOST_PATH + "' --lib '" + PC98_LIBRARY_PATH +
                                "' run --media '" + media_json + "' --frames " + std::to_string(frames) +
                                " --png '" + picture + "' > /dev/null 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;

    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, picture.c_str())) return {};
    image.format = PNG_FORMAT_RGBA;
    // The size macro depends on the format, so the format has to be set first.
    Bytes pixels(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) return {};
    // No session is created on this path, so the font is set up here before the reader is made.
    font_init();
    font_load("", 1, "");
    const ScreenTextReader reader;
    const RgbaFrame frame{pixels.data(), image.width, image.height, image.width * 4};
    return reader.row(frame, 0, 0xFFFFFF);
}

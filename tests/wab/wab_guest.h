#pragma once
// The accelerator's end-to-end tests: a generated 2HD boot floppy whose IPL
// is a guest program, booted by the headless host, its last frame read back
// from the PNG it writes.
#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace wab_guest {

namespace fs = std::filesystem;

inline constexpr uint32_t k2hdBytes = 77 * 2 * 8 * 1024; // a headerless 2HD image

class ScratchFolder {
  public:
    explicit ScratchFolder(const char *prefix)
        : dir_(fs::temp_directory_path() / (std::string(prefix) + std::to_string(::getpid()))) {
        fs::create_directories(dir_);
    }
    ~ScratchFolder() { fs::remove_all(dir_); }
    std::string path(const char *name) const { return (dir_ / name).string(); }

  private:
    fs::path dir_;
};

struct Picture {
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> rgba;
    // 0xRRGGBB at (x, y).
    uint32_t pixel(uint32_t x, uint32_t y) const {
        const uint8_t *px = &rgba[(size_t(y) * width + x) * 4];
        return uint32_t(px[0]) << 16 | px[1] << 8 | px[2];
    }
};

// Boots a floppy whose first bytes are `program` in the headless host with
// these options for `frames` frames and reads back its last frame.
inline Picture run_guest(const ScratchFolder &dir, const std::vector<uint8_t> &program, const char *options,
                         int frames) {
    std::vector<uint8_t> disk(k2hdBytes, 0);
    std::copy(program.begin(), program.end(), disk.begin());
    const std::string image = dir.path("wab.hdm"), png = dir.path("wab.png");
    std::ofstream(image, std::ios::binary)
        .write(reinterpret_cast<const char *>(disk.data()), std::streamsize(disk.size()));
    fs::remove(png);
    const std::string command = std::string("'") + PC98HOST_PATH + "' --lib '" + PC98_LIBRARY_PATH +
                                "' run --options '" + options + "' --media '{\"fdd0\":\"" + image +
                                "\"}' --frames " + std::to_string(frames) + " --png '" + png +
                                "' > /dev/null 2>&1";
    Picture picture;
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    png_image read{};
    read.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&read, png.c_str())) {
        ADD_FAILURE() << "no picture";
        return picture;
    }
    read.format = PNG_FORMAT_RGBA;
    picture.rgba.resize(PNG_IMAGE_SIZE(read));
    EXPECT_TRUE(png_image_finish_read(&read, nullptr, picture.rgba.data(), 0, nullptr));
    picture.width = read.width;
    picture.height = read.height;
    return picture;
}

} // namespace wab_guest

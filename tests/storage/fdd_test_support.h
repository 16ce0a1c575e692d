#pragma once
// A scratch folder of image files and the controller registers the image
// layer reads, set the way the controller and the floppy BIOS set them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "storage/fdc.h"
#include "storage/fdd.h"

inline std::vector<uint8_t> read_file(const std::filesystem::path &p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

inline void write_file(const std::filesystem::path &p, const std::vector<uint8_t> &bytes) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
}

// The result of one sector request.
struct SectorResult {
    int result;                 // the operation's answer
    uint8_t status;             // last_status
    std::vector<uint8_t> bytes; // read: the data (buf_left bytes)
};

class FddTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir = std::filesystem::temp_directory_path() /
              ("fdd_test_" + std::to_string(::getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        fdd_initialize();
        fdc = FdcState{};
    }
    void TearDown() override {
        for (int d = 0; d < FDD_DRIVES; ++d)
            fdd_eject(d);
        std::filesystem::permissions(dir, std::filesystem::perms::owner_all);
        std::filesystem::remove_all(dir);
    }

    std::string path(const std::string &name) const { return (dir / name).string(); }

    // Writes the image and inserts it into drive 0; true when it went in.
    bool insert(const std::string &name, const std::vector<uint8_t> &image, uint32_t type = 0,
                int read_only = 0, int drive = 0) {
        write_file(path(name), image);
        fdd_set_image(drive, path(name).c_str(), type, read_only);
        return fdd_is_ready(drive);
    }

    // Points the controller at a sector of drive 0 with the interface and
    // drive mode the inserted disk needs.
    void aim(uint32_t track, uint8_t r, uint8_t n) {
        const FddDrive &d = fdd_drives[0];
        fdc.us = 0;
        fdc.density = d.density;
        fdc.drive144[0] = d.mode144;
        fdc.pcn[0] = uint8_t(track / 2);
        fdc.hd = uint8_t(track & 1);
        fdc.c = uint8_t(track / 2);
        fdc.h = fdc.hd;
        fdc.r = r;
        fdc.n = n;
        fdc.eot = r;
        fdc.mf = 0x40;
    }

    SectorResult read_sector(uint32_t track, uint8_t r, uint8_t n) {
        aim(track, r, n);
        fdc.buf_left = 0;
        const int result = fdd_read_data();
        return {result, fdd_image_status.last_status,
                std::vector<uint8_t>(fdc.buffer, fdc.buffer + (result ? 0 : fdc.buf_left))};
    }

    SectorResult write_sector(uint32_t track, uint8_t r, uint8_t n, const std::vector<uint8_t> &data) {
        aim(track, r, n);
        std::memcpy(fdc.buffer, data.data(), data.size());
        const int result = fdd_write_data();
        return {result, fdd_image_status.last_status, {}};
    }

    std::filesystem::path dir;
};

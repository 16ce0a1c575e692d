#pragma once
// A powered-on machine with the built-in IDE interface and generated NHD
// images, driven through the port table the way a guest driver drives it.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bus/iocore.h"
#include "bus/memory.h"
#include "machine/pccore.h"
#include "bus/pic.h"
#include "storage/ide.h"
#include "storage/sxsi.h"
#include "tests/machine/machine_test_support.h"
#include "tests/storage/hdd_images.h"

// Sector n of the generated disks: its number, then a byte pattern of it.
inline Bytes ide_pattern_sector(uint32_t n, uint8_t salt = 0) {
    Bytes s(512);
    for (uint32_t i = 0; i < 512; ++i)
        s[i] = uint8_t(n * 7 + i * 3 + salt);
    put_le32(s, 0, n);
    return s;
}

class IdeMachineTest : public ::testing::Test {
  protected:
    static constexpr uint32_t kCylinders = 20, kHeads = 4, kSectors = 17;
    static constexpr uint32_t kTotal = kCylinders * kHeads * kSectors;

    void SetUp() override { configure_plain_machine(machine_config); }
    void TearDown() override {
        pccore_term();
        file_set_current_dir("");
    }
    void power_on() {
        pccore_init();
        pccore_reset();
        use_test_halt();
        main_memory[0xFFFF0] = 0xF4;
    }
    // An NHD of the pattern sectors; its path.
    std::string make_disk(const std::string &name, uint32_t cylinders = kCylinders, uint32_t heads = kHeads,
                          uint32_t sectors = kSectors, uint16_t sector_size = 512) {
        Bytes image = nhd_header(512, cylinders, uint16_t(heads), uint16_t(sectors), sector_size);
        const uint32_t total = cylinders * heads * sectors;
        for (uint32_t n = 0; n < total; ++n) {
            Bytes s = ide_pattern_sector(n);
            s.resize(sector_size);
            image.insert(image.end(), s.begin(), s.end());
        }
        const std::string p = dir.path(name);
        write_file(p, image);
        return p;
    }
    // A plain 2048-byte-sector CD image.
    std::string make_iso(const std::string &name) {
        const std::string p = dir.path(name);
        write_file(p, Bytes(2048 * 32, 0x5A));
        return p;
    }
    void set_path(char (&field)[kConfigPathSize], const std::string &p) {
        std::snprintf(field, kConfigPathSize, "%s", p.c_str());
    }

    static void out(uint16_t port, uint8_t value) { iocore_out8(port, value); }
    static uint8_t in(uint16_t port) { return iocore_inp8(port); }
    static void out16(uint16_t value) { iocore_out16(0x640, value); }
    static uint16_t in16() { return iocore_inp16(0x640); }
    static bool irq9() { return pic.unit[kPicSlave].irr & 0x02; }
    static void clear_irq() { pic.unit[kPicSlave].irr &= uint8_t(~0x02); }
    // True when IRQ 9 was raised since the last call.
    static bool took_irq() {
        const bool seen = irq9();
        clear_irq();
        return seen;
    }

    // Bank and device, then a 28-bit LBA task file.
    static void select(uint8_t bank, uint8_t device, uint8_t dev_head = 0xA0) {
        out(0x432, bank);
        out(0x64C, uint8_t(dev_head | (device << 4)));
    }
    static void task_lba28(uint8_t device, uint8_t count, uint32_t lba) {
        out(0x644, count);
        out(0x646, uint8_t(lba));
        out(0x648, uint8_t(lba >> 8));
        out(0x64A, uint8_t(lba >> 16));
        out(0x64C, uint8_t(0xE0 | device << 4 | ((lba >> 24) & 0x0F)));
    }
    // Each register written twice: the high-order byte first.
    static void task_lba48(uint8_t device, uint16_t count, uint64_t lba) {
        out(0x644, uint8_t(count >> 8));
        out(0x644, uint8_t(count));
        out(0x646, uint8_t(lba >> 24));
        out(0x646, uint8_t(lba));
        out(0x648, uint8_t(lba >> 32));
        out(0x648, uint8_t(lba >> 8));
        out(0x64A, uint8_t(lba >> 40));
        out(0x64A, uint8_t(lba >> 16));
        out(0x64C, uint8_t(0xE0 | device << 4));
    }
    // A command of the emulator's system port with parameter bytes 3 and 2
    // (shifted in through 07EDh), typed into 07EFh; its answer.
    static std::string sysport(const char *text, uint8_t item, uint8_t value) {
        for (uint8_t b : {uint8_t(0), uint8_t(0), value, item})
            out(0x07ED, b);
        for (const char *p = text; *p; ++p)
            out(0x07EF, uint8_t(*p));
        std::string answer;
        for (uint8_t c; answer.size() < 16 && (c = in(0x07EF)) != 0;)
            answer += char(c);
        return answer;
    }
    // 256 data words as 512 bytes.
    static Bytes read_block() {
        Bytes b;
        for (int i = 0; i < 256; ++i) {
            const uint16_t w = in16();
            b.push_back(uint8_t(w));
            b.push_back(uint8_t(w >> 8));
        }
        return b;
    }
    static void write_block(const Bytes &b) {
        for (size_t i = 0; i + 1 < b.size(); i += 2)
            out16(uint16_t(b[i] | b[i + 1] << 8));
    }
    // The 256 IDENTIFY words after command `command` on the selected device.
    static std::vector<uint16_t> identify(uint8_t command) {
        out(0x64E, command);
        std::vector<uint16_t> words;
        if (!(in(0x74C) & kIdeDrq)) return words;
        for (int i = 0; i < 256; ++i)
            words.push_back(in16());
        return words;
    }

    ScratchDir dir;
};

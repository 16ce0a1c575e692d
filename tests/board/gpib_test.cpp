// GP-IB board through the port table: presence by memory switch and ROM
// file, the switch registers and the set-up handshake at CBh.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

#include "cpu/cpu_state.h"
#include "board/gpib.h"
#include "bus/iocore.h"
#include "core/machine_config.h"
#include "bus/memory.h"

namespace {

namespace fs = std::filesystem;

constexpr uint32_t kRom = 0xD4000;
constexpr size_t kRomSize = 0x2000;

// The board takes its settings from config_, while the ROM file is looked up through the global
// machine_config, so both get the same folder.
class GpibTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Named after the running test, so two tests never share a ROM file.
        dir_ = fs::path(::testing::TempDir()) /
               ("gpib_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        config_ = std::make_unique<MachineConfig>();
        std::strncpy(config_->bios_dir, dir_.c_str(), sizeof(config_->bios_dir) - 1);
        // The firmware lookup reads the machine's one configuration.
        std::strcpy(machine_config.bios_dir, config_->bios_dir);
        iocore_create();
    }
    void TearDown() override {
        iocore_destroy();
        // Cleared so that later tests do not look for firmware in the folder removed below.
        machine_config.bios_dir[0] = '\0';
        fs::remove_all(dir_);
    }

    // A generated ROM image of `size` bytes: byte i is i * 5 + 1.
    void put_rom(size_t size) {
        // The values wrap at 8 bits: byte 1 is 6, and the last byte of a full image, 1FFFh * 5 + 1
        // = 9FFCh, is FCh.
        std::vector<char> bytes(size);
        for (size_t i = 0; i < size; ++i)
            bytes[i] = static_cast<char>(i * 5 + 1);
        // The temporary stream replaces an older file and closes at the end of the statement, so
        // the image is complete before the board looks for it.
        std::ofstream(dir_ / "gpib.rom", std::ios::binary)
            .write(bytes.data(), static_cast<std::streamsize>(size));
    }
    // Clears memory and the write mask first, so a ROM or write protection from an earlier case
    // cannot pass for this one's. The port table is built before the bind adds the board to it.
    void power_on() {
        std::memset(main_memory, 0, kMainMemorySize);
        cpu_state.ram_write_mask = 0xFFFF;
        ASSERT_EQ(iocore_build(), 0);
        gpib_reset(*config_);
        gpib_bind();
    }
    void fit_board() {
        // Index 3 is memory switch 4. Bit 5 fits the board, provided the ROM file is there too.
        config_->mem_sw[3] = 0x20;
        put_rom(kRomSize);
        power_on();
    }

    fs::path dir_;
    std::unique_ptr<MachineConfig> config_;
};

TEST_F(GpibTest, FittedOnlyWithSwitchAndCompleteRom) {
    const struct {
        uint8_t mem_sw4;
        long rom_size; // -1: no file
        bool fitted;
    } cases[] = {
        {0x20, kRomSize, true}, {0x20, kRomSize + 16, true}, {0x00, kRomSize, false}, // default switches
        {0x20, -1, false},      {0x20, kRomSize - 1, false},
    };
    for (const auto &c : cases) {
        // Without this the rows with no file would find the image of the row before.
        fs::remove(dir_ / "gpib.rom");
        if (c.rom_size >= 0) put_rom(static_cast<size_t>(c.rom_size));
        config_->mem_sw[3] = c.mem_sw4;
        power_on();
        SCOPED_TRACE(c.rom_size);
        EXPECT_EQ(gpib.enabled, c.fitted);
        EXPECT_EQ(iocore_inp8(0x99), c.fitted ? 0xA0 : 0xFF);
        EXPECT_EQ(iocore_inp8(0x9B), c.fitted ? 0xA0 : 0xFF);
        EXPECT_EQ(iocore_inp8(0xC0), 0xFF);
        // The ROM window is loaded and write-protected, or left alone.
        EXPECT_EQ(main_memory[kRom + 1], c.fitted ? 6 : 0);
        EXPECT_EQ(main_memory[kRom + kRomSize - 1],
                  c.fitted ? static_cast<uint8_t>((kRomSize - 1) * 5 + 1) : 0);
        // The file with 16 bytes too many has 01h at this position, so a load running past the 8
        // KB window would show here.
        EXPECT_EQ(main_memory[kRom + kRomSize], 0);
        // Fitting the board clears bits 4 and 5 of the mask.
        EXPECT_EQ(cpu_state.ram_write_mask, c.fitted ? 0xFFCF : 0xFFFF);
    }
}

TEST_F(GpibTest, SwitchRegistersShowSwitchesAndInterruptLine) {
    // In these rows bits 5-7 of port 99h follow the interrupt line and the low bits show the high
    // byte of the switches: 0203h with IRQ 13 gives E0h + 02h = E2h. Port 9Bh shows the same value
    // with bit 7 set.
    const struct {
        uint8_t irq;
        uint16_t switches;
        uint8_t port99, port9b;
    } cases[] = {
        {12, 0x0001, 0xA0, 0xA0}, {10, 0x0001, 0x60, 0xE0}, {11, 0x0001, 0x20, 0xA0},
        {13, 0x0203, 0xE2, 0xE2}, {5, 0x0100, 0x01, 0x81},
    };
    for (const auto &c : cases) {
        config_->gpib_settings.irq = c.irq;
        config_->gpib_settings.switches = c.switches;
        // The settings go in first, because the reset inside this call is what reads them.
        fit_board();
        EXPECT_EQ(iocore_inp8(0x99), c.port99) << int{c.irq};
        EXPECT_EQ(iocore_inp8(0x9B), c.port9b) << int{c.irq};
    }
}

// After 11h then 10h at CBh (or base + 11 of the second window) the word
// 7F3Fh appears at offset 2 of the work area 0000:05C2h points at.
TEST_F(GpibTest, SetupHandshakeFillsTheWorkArea) {
    // Puts the second window at 50h, so its handshake port is 50h + 11 = 5Bh.
    config_->gpib_settings.mode = 0x50;
    // 10h counts only straight after a single 11h. A repeated 11h or another byte between them
    // spoils the sequence, and so does the neighbouring port CAh.
    const struct {
        uint16_t port;
        std::vector<uint8_t> bytes;
        bool filled;
    } cases[] = {
        {0xCB, {0x11, 0x10}, true},        {0x5B, {0x11, 0x10}, true},        {0xCB, {0x10}, false},
        {0xCB, {0x11, 0x11, 0x10}, false}, {0xCB, {0x11, 0x00, 0x10}, false}, {0xCA, {0x11, 0x10}, false},
    };
    for (const auto &c : cases) {
        // Comes before the pointer is written, since powering on clears memory. It also zeroes the
        // word that the last case filled.
        fit_board();
        // The segment is at 05C2h and the offset at 05C4h: 1000h * 16 + 0100h + 2 = 10102h, the
        // address checked below.
        memory_write16(0x5C2, 0x1000);
        memory_write16(0x5C4, 0x0100);
        for (uint8_t b : c.bytes)
            iocore_out8(c.port, b);
        EXPECT_EQ(memory_read16(0x10102), c.filled ? 0x7F3F : 0)
            << std::hex << c.port << " " << c.bytes.size();
        EXPECT_EQ(iocore_inp8(c.port), 0xFF);
    }
}

} // namespace

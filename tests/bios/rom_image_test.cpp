// The ROM image that bios_initialize lays into E8000h-FFFFFh.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bios/bios.h"
#include "bios/rom_image.h"
#include "core/machine_config.h"
#include "bus/memory.h"
#include "machine/pccore.h"
#include "board/pci.h"

namespace {

// Runs `bios_initialize` under different models and options and compares the bytes it leaves in
// `main_memory` with fixed expectations. The fixture first resets the configuration, the model,
// the ROM area and the BIOS32 field, because all of them are globals that an earlier test may have
// changed. Tests then adjust options, initialize and probe addresses through `bytes_at` and
// `sum_of`. A derived fixture adds a generated bios.rom file, to show when a user's image replaces
// the built-in one and which parts are still written over it.
class RomImageTest : public ::testing::Test {
  protected:
    void SetUp() override {
        machine_config = MachineConfig{};
        pccore.model = kPcModelVX;
        // The nonzero fill covers E8000h-FFFFFh, so a byte expected to be 0 must have been cleared
        // by `bios_initialize` and cannot be left over from before.
        std::memset(&main_memory[0xE8000], 0x5A, 0x18000);
        pci_state.bios32_directory = 0;
    }
    void TearDown() override { machine_config = MachineConfig{}; }
};

// Adds every second byte modulo 256, starting at `begin + parity`. With an even `begin`, parity 0
// takes the even addresses and parity 1 the odd ones, so each half of the image is checked on its
// own.
uint8_t sum_of(uint32_t begin, uint32_t end, uint32_t parity) {
    uint8_t sum = 0;
    for (uint32_t a = begin + parity; a < end; a += 2) sum = uint8_t(sum + main_memory[a]);
    return sum;
}

bool bytes_at(uint32_t address, const std::vector<uint8_t> &bytes) {
    return std::memcmp(&main_memory[address], bytes.data(), bytes.size()) == 0;
}

TEST_F(RomImageTest, BuiltInImageChecksumsAndResetJump) {
    bios_initialize();
    for (uint32_t parity : {0u, 1u}) {
        EXPECT_EQ(sum_of(0xE8000, 0xF8000, parity), 0) << parity;
        EXPECT_EQ(sum_of(0xF8000, 0x100000, parity), 0) << parity;
    }
    // A far jump stores its offset before its segment, low byte first: this one goes to FD80:0000,
    // linear FD800h, where the trap stub begins.
    EXPECT_TRUE(bytes_at(0xFFFF0, {0xEA, 0x00, 0x00, 0x80, 0xFD}));
}

TEST_F(RomImageTest, EveryRowOfTheRomTableIsInPlace) {
    bios_initialize();
    EXPECT_EQ(std::memcmp(&main_memory[0xE8000], bios_message_code, 147), 0);
    // The text is 37 characters long and its terminator is at offset 37; the fill holds no zero,
    // so the terminator has to come from the image.
    EXPECT_EQ(main_memory[0xE8DD8 + 37], 0);
    EXPECT_EQ(std::strlen(reinterpret_cast<const char *>(&main_memory[0xE8DD8])), 37u);
    EXPECT_TRUE(bytes_at(0xF538E, {0x26, 0x8A, 0x05, 0xA8, 0x10}));
    EXPECT_TRUE(bytes_at(0xF8E80, {0x98, 0x21, 0x1F, 0x20, 0x2C, 0xB0}));
    EXPECT_EQ(main_memory[0xF8E91], 0x00);
    // 99h bytes reach up to FD899h, the first of the I/O slots checked further down.
    EXPECT_EQ(std::memcmp(&main_memory[0xFD800], bios_trap_stub_code, 0x99), 0);
    EXPECT_TRUE(bytes_at(0xFE600, {0x1B, 0x31, 0x32}));
    EXPECT_TRUE(bytes_at(0xFE8A0, {0x1B, 0xFF, 0xFF}));
    EXPECT_TRUE(bytes_at(0xFF190, {0x12, 0x1B, 0x12, 0x54}));
    // The four equal words are offsets in segment FD80h: FD800h + 1AB7h = FF2B7h, the byte right
    // after them. The next row follows the same pattern, with 1ADFh leading to FF2DFh.
    EXPECT_TRUE(bytes_at(0xFF2AF, {0xB7, 0x1A, 0xB7, 0x1A, 0xB7, 0x1A, 0xB7, 0x1A, 0x00, 0x00, 0x00, 0x00, 0x1A}));
    EXPECT_TRUE(bytes_at(0xFF2D7, {0xDF, 0x1A, 0xDF, 0x1A, 0xDF, 0x1A, 0xDF, 0x1A, 0x00, 0x00, 0x00, 0x00, 0x10}));
    EXPECT_TRUE(bytes_at(0xFFB61, {0x80, 0x19, 0x80, 0x19, 0x80, 0x19, 0x80, 0x19}));
    EXPECT_TRUE(bytes_at(0xFFFE8, {0x90, 0xCB, 0x00, 0x00, 0x90, 0xCB}));
    EXPECT_TRUE(bytes_at(0x1FFFF0, {0xEA, 0x00, 0x00, 0x00, 0xF8}));
    // Only E8000h-F7FFFh is repeated 1 MB higher. The 32 KB from 1F8000h differ from those at
    // F8000h, as their reset jump to F800:0000 shows, and have their own copy at 1C0000h.
    EXPECT_EQ(std::memcmp(&main_memory[0x1E8000], &main_memory[0xE8000], 0x10000), 0);
    EXPECT_EQ(std::memcmp(&main_memory[0x1C0000], &main_memory[0x1F8000], 0x8000), 0);
    // Each slot is a one-byte OUT that the replay can turn into an IN, a NOP that serves as the
    // trap point, and the IRET that ends the interrupt.
    for (uint32_t address : {0xFD899u, 0xFD8A9u, 0xFD8ADu}) EXPECT_TRUE(bytes_at(address, {0xEE, 0x90, 0xCF}));
    EXPECT_EQ(biosioemu.enable, 1);
}

TEST_F(RomImageTest, StubVectorTableNamesTheHandlers) {
    bios_initialize();
    const uint16_t expected[32] = {
        0x0166, 0x0166, 0x01C4, 0x0166, 0x0166, 0x0166, 0x0166, 0x0166, 0x01FC, 0x022B, 0x0161,
        0x0161, 0x008C, 0x0161, 0x0161, 0x0161, 0x0161, 0x0161, 0x0090, 0x0275, 0x0161, 0x0161,
        0x0161, 0x0161, 0x0096, 0x009C, 0x02FD, 0x00A8, 0x00AC, 0x0166, 0x0000, 0x00B0,
    };
    // Entries are words indexed by interrupt number, holding offsets in segment FD80h: entry 18h
    // lies at FD870h and holds 0096h, just before the trap NOP at 0098h.
    for (uint32_t n = 0; n < 32; n++) EXPECT_EQ(memory_load16(&main_memory[0xFD840 + 2 * n]), expected[n]) << n;
    // Trap points and the fixed entries of the stub.
    for (uint32_t offset : {0x80u, 0x84u, 0x88u, 0x8Cu, 0x90u, 0x94u, 0x98u, 0x9Cu, 0xA0u, 0xA4u, 0xA8u, 0xACu,
                            0xB0u, 0xB4u})
        EXPECT_EQ(main_memory[0xFD800 + offset], 0x90) << std::hex << offset;
    EXPECT_TRUE(bytes_at(0xFD98A, {'P', 'A', 'R', 'I', 'T', 'Y'}));
    EXPECT_TRUE(bytes_at(0xFD9A5, {'P', 'A', 'R', 'I', 'T', 'Y'}));
    // FD966h is offset 0166h, which several table entries share; CFh is IRET, so those interrupts
    // return at once.
    EXPECT_EQ(main_memory[0xFD966], 0xCF);
}

TEST_F(RomImageTest, EpsonModelsGetNeitherNoticeNorFragment) {
    pccore.model = kPcModelEpson;
    bios_initialize();
    EXPECT_EQ(main_memory[0xE8DD8], 0);
    EXPECT_EQ(main_memory[0xF538E], 0);
    // This is the low byte of the jump offset in the upper reset vector, which depends on the
    // model: 00h for VX, 04h for Epson, 08h for VM.
    EXPECT_EQ(main_memory[0x1FFFF1], 0x04);
    pccore.model = kPcModelVM;
    bios_initialize();
    EXPECT_EQ(main_memory[0x1FFFF1], 0x08);
}

TEST_F(RomImageTest, ItfPatchesFollowTheOptions) {
    machine_config.fast_memcheck = 8;
    machine_config.ram_mb = 256;
    bios_initialize();
    // The option is scaled by 128 and stored as a little-endian word: 8 gives 1024, or 0400h.
    EXPECT_EQ(memory_load16(&main_memory[0x1F96FE]), 8 * 128);
    EXPECT_EQ(main_memory[0x1F9724], 0x90);
    EXPECT_TRUE(bytes_at(0x1F97A7, {0x81, 0xFB, 0x92, 0x0F, 0x72, 0x03, 0xBB, 0x92, 0x0F, 0x50, 0xB4, 0x06, 0x90, 0x90}));
}

TEST_F(RomImageTest, Bios32DirectoryTakesTheFirstFreeSlot) {
    bios_initialize();
    // SetUp cleared the field, so the address must come from this initialization.
    EXPECT_EQ(pci_state.bios32_directory, 0xFFA00u);
}

// "bios.rom" in a temporary BIOS folder.
class ExternalRomTest : public RomImageTest {
  protected:
    void SetUp() override {
        // The base SetUp has to run first: it resets `machine_config` and would wipe the folder
        // and the external BIOS switch set below.
        RomImageTest::SetUp();
        // One folder per test: ctest runs the tests of this fixture in
        // parallel processes, and a shared "bios.rom" would race.
        folder = std::string(PC98_BINARY_DIR) + "/bios_rom_test." +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name();
        std::filesystem::create_directories(folder);
        std::snprintf(machine_config.bios_dir, sizeof machine_config.bios_dir, "%s", folder.c_str());
        machine_config.use_external_bios = 1;
    }
    void TearDown() override {
        std::filesystem::remove_all(folder);
        RomImageTest::TearDown();
    }
    // File offset 0 corresponds to E8000h, so offset 8000h is F0000h. `size` must be at least
    // 8204h to hold both signatures. A failed ASSERT leaves only this helper, not the calling
    // test.
    void write_rom(size_t size) {
        std::vector<uint8_t> rom(size, 0x11);
        std::memcpy(&rom[0x8000 + 0x100], "$PnP", 4); // F0100h
        std::memcpy(&rom[0x8000 + 0x200], "$PnP", 4); // a second one stays
        FILE *f = std::fopen((folder + "/bios.rom").c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(rom.data(), 1, rom.size(), f);
        std::fclose(f);
    }
    std::string folder;
};

TEST_F(ExternalRomTest, WrongSizesGiveTheBuiltInImage) {
    // One byte short and one byte long: only exactly 18000h bytes count as a complete image.
    for (size_t size : {size_t(0x17FFF), size_t(0x18001)}) {
        write_rom(size);
        // Without a new fill the second pass could succeed on the image left by the first.
        std::memset(&main_memory[0xE8000], 0x5A, 0x18000);
        bios_initialize();
        EXPECT_EQ(std::memcmp(&main_memory[0xE8000], bios_message_code, 147), 0) << size;
        EXPECT_EQ(main_memory[0xF0000], 0x00) << size;
        EXPECT_EQ(sum_of(0xE8000, 0xF8000, 0), 0) << size;
    }
}

TEST_F(ExternalRomTest, CompleteFileIsUsedWithItsPnpHeaderDefaced) {
    write_rom(0x18000);
    bios_initialize();
    EXPECT_EQ(main_memory[0xE8000], 0x11);
    // '$' and 'n' have changed places. Both sit at even addresses, so the sums over even and odd
    // bytes stay the same.
    EXPECT_TRUE(bytes_at(0xF0100, {0x6E, 'P', 0x24, 'P'}));
    EXPECT_TRUE(bytes_at(0xF0200, {'$', 'P', 'n', 'P'}));
    // The stub is laid over the user's ROM and takes 3B4h bytes, FD800h-FDBB3h; the file's 11h
    // must survive on both sides of it.
    EXPECT_EQ(std::memcmp(&main_memory[0xFD800], bios_trap_stub_code, 0x3B4), 0);
    EXPECT_EQ(main_memory[0xFDBB4], 0x11);
    EXPECT_EQ(main_memory[0xFD7FF], 0x11);
    EXPECT_TRUE(bytes_at(0xFFFF0, {0xEA, 0x00, 0x00, 0x80, 0xFD}));
    EXPECT_TRUE(bytes_at(0xF9900, {0x11, 0x11, 0x11, 0x11})); // no LIO block over a user's ROM
    EXPECT_EQ(pci_state.bios32_directory, 0u); // no empty paragraph in FFA00h-FFDFFh
}

} // namespace

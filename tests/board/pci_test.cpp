// PCI bus through the port table: configuration mechanism #1, the built-in
// devices, register 64h, IRQ routing, the BIOS32 directory and the ROM file.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

#include "cpu/cpu_state.h"
#include "bus/iocore.h"
#include "core/machine_config.h"
#include "bus/memory.h"
#include "board/pci.h"

namespace {

namespace fs = std::filesystem;

// Bit 31 of the dword written to CF8h. The tests also clear it on purpose, to show that a write
// without it has no effect while a read still works.
constexpr uint32_t kEnable = 0x80000000;

// Packs the fields without masking them, so an argument that is too large would spill into the
// field above. address(6, 0x60) gives 80003060h. The register need not be dword aligned; the wrap
// test passes FDh.
uint32_t address(uint32_t device, uint32_t reg, uint32_t bus = 0, uint32_t function = 0) {
    return kEnable | bus << 16 | device << 11 | function << 8 | reg;
}

// A generated ROM image: byte i is (i * 7 + seed), so two files differ.
void write_pattern(const fs::path &path, size_t size, uint8_t seed) {
    std::vector<char> bytes(size);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>(i * 7 + seed);
    // The stream is a temporary, so the file is flushed and closed by the end of this statement,
    // before a following power_on looks for it.
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(size));
}

// Gives each test its own firmware folder and a private MachineConfig. Two configurations are in
// play: config_ is what pci_reset receives, while the firmware lookup goes through the global
// machine_config, so the folder has to be set in both.
class PciTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Named after the running test so that tests do not see each other's ROM files; anything
        // left by an earlier run is removed first.
        dir_ = fs::path(::testing::TempDir()) /
               ("pci_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        config_ = std::make_unique<MachineConfig>();
        std::strncpy(config_->bios_dir, dir_.c_str(), sizeof(config_->bios_dir) - 1);
        // The firmware lookup reads the machine's one configuration.
        std::strcpy(machine_config.bios_dir, config_->bios_dir);
        // Zeroed memory leaves FFFE0h unused, which the BIOS32 test needs for the entry point to
        // be installed there.
        std::memset(main_memory, 0, kMainMemorySize);
        cpu_state.ram_write_mask = 0;
        iocore_create();
        ASSERT_EQ(iocore_build(), 0);
    }
    void TearDown() override {
        iocore_destroy();
        // machine_config outlives the fixture, so it must not keep pointing at the folder deleted
        // on the next line.
        machine_config.bios_dir[0] = '\0';
        fs::remove_all(dir_);
    }

    // Rebuilds the port table, then resets from config_ and binds. Tests call it repeatedly inside
    // loops, so each case starts from a fresh reset. The default pcmc of 0 yields the 04A38086h
    // host bridge.
    void power_on(bool enable, uint8_t pcmc = 0, bool bios32 = false) {
        config_->pci_enable = enable;
        config_->pci_pcmc = pcmc;
        config_->pci_bios32 = bios32;
        ASSERT_EQ(iocore_build(), 0);
        pci_reset(*config_);
        pci_bind();
    }

    // Leaves the address set in CF8h, so a direct access to CFCh-CFFh afterwards goes to the same
    // register.
    uint32_t read32(uint32_t addr) {
        iocore_out32(0xCF8, addr);
        return iocore_inp32(0xCFC);
    }
    void write32(uint32_t addr, uint32_t value) {
        iocore_out32(0xCF8, addr);
        iocore_out32(0xCFC, value);
    }

    fs::path dir_;
    std::unique_ptr<MachineConfig> config_;
};

// Covers the built-in devices 0, 6 and 7 as well as empty numbers, and the data port at offsets 1
// and 2, so that no width or offset answers while the bus is off.
TEST_F(PciTest, BusOffReadsAllOnes) {
    power_on(false);
    for (uint32_t device : {0u, 6u, 7u, 12u, 31u}) {
        iocore_out32(0xCF8, address(device, 0));
        EXPECT_EQ(iocore_inp32(0xCFC), 0xFFFFFFFFu) << device;
        EXPECT_EQ(iocore_inp16(0xCFE), 0xFFFF) << device;
        EXPECT_EQ(iocore_inp8(0xCFD), 0xFF) << device;
    }
    EXPECT_EQ(pci_state.routing_count, 0);
    EXPECT_EQ(pci_state.bios32_entry, 0u);
}

// Register 64h of the host bridge drives bits 10-15 of ram_write_mask, with
// the bus on or off, on any bus number; bits 0-9 stay.
TEST_F(PciTest, Register64DrivesRamWriteMask) {
    struct Case {
        bool enable;
        uint32_t addr;
        int width;
        uint32_t value;
        uint16_t before;
        uint16_t after;
    };
    // Bit 4 of the value drives mask bit 10, bit 5 drives bit 11 and bit 7 drives bits 12-15. B0h
    // has all three set, so 0155h becomes 0155h | FC00h = FD55h. A word write takes the value from
    // its high byte: 8030h acts as 80h. A dword write takes it from the upper half, so 00000030h
    // clears the bits.
    const Case cases[] = {
        {false, address(0, 0x64), 1, 0x80, 0x0000, 0xF000},
        {false, address(0, 0x64), 1, 0x30, 0xF000, 0x0C00},
        {false, address(0, 0x64), 1, 0x10, 0x03FF, 0x07FF},
        {false, address(0, 0x64, 5), 1, 0x80, 0x0000, 0xF000},         // other bus
        {false, address(0, 0x64) & ~kEnable, 1, 0x80, 0x0000, 0x0000}, // enable bit clear
        {false, address(0, 0x60), 1, 0x80, 0x0000, 0x0000},            // other register
        {false, address(1, 0x64), 1, 0x80, 0x0000, 0x0000},            // other device
        {true, address(0, 0x64), 1, 0xB0, 0x0155, 0xFD55},
        {true, address(0, 0x64), 2, 0x3000, 0x0000, 0x0C00},
        {true, address(0, 0x64), 2, 0x8030, 0x0000, 0xF000},
        {true, address(0, 0x64), 4, 0x00300000, 0x0000, 0x0C00},
        {true, address(0, 0x64), 4, 0x80000000, 0x0C00, 0xF000},
        {true, address(0, 0x64), 4, 0x00000030, 0x0C00, 0x0000},
    };
    for (const Case &c : cases) {
        power_on(c.enable);
        // Set after power_on, so that nothing the reset or bind does to the mask can disturb the
        // starting value.
        cpu_state.ram_write_mask = c.before;
        iocore_out32(0xCF8, c.addr);
        if (c.width == 1) iocore_out8(0xCFC, static_cast<uint8_t>(c.value));
        if (c.width == 2) iocore_out16(0xCFC, static_cast<uint16_t>(c.value));
        if (c.width == 4) iocore_out32(0xCFC, c.value);
        EXPECT_EQ(cpu_state.ram_write_mask, c.after) << std::hex << c.addr << " " << c.value;
    }
}

// The dword at 00h holds the vendor ID in its low half and the device ID in its high half. Only
// this dword follows the pcmc setting; class, revision, status and command are the same for the
// three chipsets.
TEST_F(PciTest, HostBridgeIdentityFollowsPcmc) {
    const struct {
        uint8_t pcmc;
        uint32_t id;
    } cases[] = {
        {PCI_PCMC_82434LX, 0x04A38086}, {PCI_PCMC_82441FX, 0x12378086}, {PCI_PCMC_WILDCAT, 0x00071004}};
    for (const auto &c : cases) {
        power_on(true, c.pcmc);
        EXPECT_EQ(read32(address(0, 0x00)), c.id);
        EXPECT_EQ(read32(address(0, 0x08)), 0x06000002u); // class 060000h, revision 02h
        EXPECT_EQ(read32(address(0, 0x04)), 0x02000006u); // status 0200h, command 0006h
    }
}

TEST_F(PciTest, HostBridgeMaskKeepsIdentityAndLetsChipsetRegistersChange) {
    power_on(true);
    write32(address(0, 0x00), 0xFFFFFFFF);
    EXPECT_EQ(read32(address(0, 0x00)), 0x04A38086u);
    write32(address(0, 0x40), 0x12345678);
    EXPECT_EQ(read32(address(0, 0x40)), 0x12345678u);
    // The enable bit is only needed to write.
    EXPECT_EQ(read32(address(0, 0x40) & ~kEnable), 0x12345678u);
    // Command is writable, status is not.
    write32(address(0, 0x04), 0xFFFF0000);
    // The write carried zeros for command and ones for status: command went from 0006h to 0000h,
    // status kept 0200h.
    EXPECT_EQ(read32(address(0, 0x04)), 0x02000000u);
}

TEST_F(PciTest, FixedBridgesComeBackOnEveryBind) {
    power_on(true);
    EXPECT_EQ(read32(address(6, 0x00)), 0x00011033u);
    EXPECT_EQ(read32(address(6, 0x08)), 0x06800001u);
    EXPECT_EQ(read32(address(6, 0x60)), 0x0C060503u);
    EXPECT_EQ(read32(address(7, 0x00)), 0x00091033u);
    EXPECT_EQ(read32(address(7, 0x04)), 0x02800003u);
    EXPECT_EQ(read32(address(7, 0x08)), 0x03800001u);
    // An empty device number reads all ones even with the bus on.
    EXPECT_EQ(read32(address(5, 0x00)), 0xFFFFFFFFu);

    write32(address(6, 0x40), 0);          // read-only
    write32(address(6, 0x60), 0x0B0A0908); // writable
    EXPECT_EQ(read32(address(6, 0x40)), 0x00EF0010u);
    EXPECT_EQ(read32(address(6, 0x60)), 0x0B0A0908u);
    // There is no reset in between, so it is the bind itself that rewrites the bridge's registers.
    // Guest changes to them do not outlive a bind.
    pci_bind();
    EXPECT_EQ(read32(address(6, 0x60)), 0x0C060503u);
}

// Each byte of an access wraps inside the 256-byte space: a dword at FDh
// touches FDh-FFh and 00h, and the read-only mask behind the space stays.
TEST_F(PciTest, AccessesWrapInsideTheConfigurationSpace) {
    power_on(true);
    PciSlot before = pci_state.slot[0];
    // Bytes go out low first: DDh to FDh, CCh to FEh, BBh to FFh, and AAh to 00h, where the mask
    // drops it. Reading back therefore gives 86h in the top byte.
    write32(address(0, 0xFD), 0xAABBCCDD);
    EXPECT_EQ(std::memcmp(pci_state.slot[0].readonly, before.readonly, kPciConfigSize), 0);
    EXPECT_EQ(pci_state.slot[0].config[0xFD], 0xDD);
    EXPECT_EQ(pci_state.slot[0].config[0xFF], 0xBB);
    EXPECT_EQ(pci_state.slot[0].config[0x00], 0x86); // the wrapped byte is read-only vendor ID
    EXPECT_EQ(read32(address(0, 0xFD)), 0x86BBCCDDu);

    // A word at CFFh with register FCh reaches FFh and wraps to 00h.
    iocore_out32(0xCF8, address(0, 0xFC));
    // CFFh is offset 3 in the data port, so FCh + 3 = FFh takes the low byte 22h. The high byte
    // 11h wraps to 00h and is dropped.
    iocore_out16(0xCFF, 0x1122);
    EXPECT_EQ(pci_state.slot[0].config[0xFF], 0x22);
    EXPECT_EQ(iocore_inp16(0xCFF), 0x8622);
    EXPECT_EQ(std::memcmp(pci_state.slot[0].readonly, before.readonly, kPciConfigSize), 0);
}

TEST_F(PciTest, ByteRegistersAreSeparateFromTheAddress) {
    power_on(true);
    // Before any byte write, these registers read as if they held 80000000h.
    EXPECT_EQ(iocore_inp8(0xCF8), 0x00);
    EXPECT_EQ(iocore_inp8(0xCFB), 0x80);
    iocore_out32(0xCF8, address(0, 0x40));
    iocore_out8(0xCF8, 0xFF);
    iocore_out8(0xCFA, 0x5A);
    // Bit 0 of this register does not stick: FFh written reads back as FEh.
    EXPECT_EQ(iocore_inp8(0xCF8), 0xFE);
    EXPECT_EQ(iocore_inp8(0xCFA), 0x5A);
    EXPECT_EQ(iocore_inp32(0xCF8), address(0, 0x40));
}

TEST_F(PciTest, RoutingListsTheFourSlotsAndRoutedDevices) {
    power_on(true);
    ASSERT_EQ(pci_state.routing_count, 4);
    // Each row rotates the links by one: link = (i + n) % 4 + 1. Device 14 (i = 2) on INTB (n = 1)
    // gets 3 % 4 + 1 = 4.
    const uint8_t links[4][4] = {{1, 2, 3, 4}, {2, 3, 4, 1}, {3, 4, 1, 2}, {4, 1, 2, 3}};
    for (int i = 0; i < 4; ++i) {
        const PciIrqRoute &r = pci_state.routing[i];
        EXPECT_EQ(r.bus, 0);
        // devfn holds the device number above three function bits, so device 12 is 96.
        EXPECT_EQ(r.devfn, (12 + i) * 8);
        EXPECT_EQ(r.slot, i + 1);
        for (int n = 0; n < 4; ++n) {
            EXPECT_EQ(r.pin[n].link, links[i][n]) << i << " " << n;
            EXPECT_EQ(r.pin[n].bitmap[0] | r.pin[n].bitmap[1] << 8, kPciIrqBitmap);
        }
    }
    EXPECT_EQ(pci_state.exclusive_irqs, 0);

    // A device in slot 13 on INTB wired to link 3 replaces the standard row.
    PciSlot &slot = pci_state.slot[13];
    // Starts from an empty slot, then fills in just what the routing builder uses: routing_slot
    // picks the row, register 40h gives the link and 41h the pin, counted from 1 for INTA. Pins
    // the device does not use end up with link 0, and the IRQs become exclusive once a routed
    // device exists.
    slot = PciSlot{};
    slot.present = 1;
    slot.routing_slot = 2;
    slot.config[0x40] = 3;
    slot.config[0x41] = 2;
    pci_build_irq_routing();
    ASSERT_EQ(pci_state.routing_count, 4);
    const PciIrqRoute &r = pci_state.routing[1];
    EXPECT_EQ(r.devfn, 13 * 8);
    EXPECT_EQ(r.pin[0].link, 0);
    EXPECT_EQ(r.pin[1].link, 3);
    EXPECT_EQ(r.pin[2].link, 0);
    EXPECT_EQ(r.slot, 2);
    EXPECT_EQ(pci_state.exclusive_irqs, kPciIrqBitmap);
}

TEST_F(PciTest, Bios32DirectorySumsToZero) {
    config_->pci_enable = 1;
    config_->pci_bios32 = 1;
    // power_on is not used here because the directory address has to be set between the reset and
    // the bind.
    pci_reset(*config_);
    pci_state.bios32_directory = 0xFFA00; // as the BIOS set-up records it
    pci_bind();
    EXPECT_EQ(pci_state.bios32_entry, kPciBios32Entry);
    // NOP followed by a far return, so a far call to the entry point comes straight back.
    EXPECT_EQ(main_memory[0xFFFE0], 0x90);
    EXPECT_EQ(main_memory[0xFFFE1], 0xCB);
    const uint8_t *dir = main_memory + 0xFFA00;
    EXPECT_EQ(std::memcmp(dir, "_32_", 4), 0);
    EXPECT_EQ(dir[4] | dir[5] << 8 | dir[6] << 16 | dir[7] << 24, 0xFFFE0);
    // Revision 0, then the length in 16-byte units. The checksum below runs over those 16 bytes,
    // modulo 256.
    EXPECT_EQ(dir[8], 0);
    EXPECT_EQ(dir[9], 1);
    uint8_t sum = 0;
    for (int i = 0; i < 16; ++i)
        sum = static_cast<uint8_t>(sum + dir[i]);
    EXPECT_EQ(sum, 0);

    // A ROM image that uses FFFE0h keeps it: no entry point, directory cleared.
    std::memset(main_memory + 0xFFA00, 0x55, 16);
    // A nonzero byte here marks the address as taken. The 55h fill makes it visible that the bind
    // clears the directory.
    main_memory[0xFFFE0] = 0xEA;
    pci_reset(*config_);
    pci_state.bios32_directory = 0xFFA00;
    pci_bind();
    EXPECT_EQ(pci_state.bios32_entry, 0u);
    EXPECT_EQ(main_memory[0xFFFE0], 0xEA);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(dir[i], 0) << i;
}

TEST_F(PciTest, RomFileFromFirmwareFolder) {
    struct Case {
        const char *file;
        size_t size;
        const char *name; // loaded name, "" for none
    };
    const Case cases[] = {
        {"pci.rom", kPciRomFileSize, "pci.rom"},
        {"bank0.bin", kPciRomFileSize, "bank0.bin"},
        {"pci.rom", kPciRomFileSize - 1, ""},
        {nullptr, 0, ""},
    };
    for (const Case &c : cases) {
        // Empties the folder for each case, or the file of the previous one would still be found.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        if (c.file) write_pattern(dir_ / c.file, c.size, 3);
        // The bus stays off: the ROM file is loaded regardless of pci_enable.
        power_on(false);
        EXPECT_STREQ(pci_state.rom_name, c.name) << (c.file ? c.file : "none");
        const bool loaded = c.name[0] != '\0';
        // Pattern byte 1 is 1 * 7 + 3 = 10. A file one byte short is refused as a whole, so the
        // buffer stays zero.
        EXPECT_EQ(pci_state.rom[1], loaded ? 10 : 0);
        EXPECT_EQ(pci_state.rom[kPciRomFileSize - 1],
                  loaded ? static_cast<uint8_t>((kPciRomFileSize - 1) * 7 + 3) : 0);
        EXPECT_EQ(pci_state.rom[kPciRomFileSize], 0);
    }
    // "pci.rom" wins over "bank0.bin".
    write_pattern(dir_ / "bank0.bin", kPciRomFileSize, 9);
    write_pattern(dir_ / "pci.rom", kPciRomFileSize, 3);
    power_on(false);
    EXPECT_STREQ(pci_state.rom_name, "pci.rom");
}

// Global because the callback is a plain function pointer with no context argument.
uint32_t seen[5];
void record_write(uint32_t device, uint32_t function, uint32_t reg, uint32_t width, uint32_t value) {
    seen[0] = device;
    seen[1] = function;
    seen[2] = reg;
    seen[3] = width;
    seen[4] = value;
}

TEST_F(PciTest, SlotCallbacksSeeMaskedWritesAndNeverSurviveALoad) {
    power_on(true);
    PciSlot &slot = pci_state.slot[10];
    slot = PciSlot{};
    slot.present = 1;
    // Set bits are protected: the low nibble of register 10h keeps its value.
    slot.readonly[0x10] = 0x0F;
    pci_set_write_callback(10, record_write);
    iocore_out32(0xCF8, address(10, 0x10, 0, 2));
    iocore_out16(0xCFC, 0xFFFF);
    const uint32_t expected[5] = {10, 2, 0x10, 2, 0xFFFF};
    EXPECT_EQ(std::memcmp(seen, expected, sizeof(seen)), 0);
    // The callback received FFFFh as written, but the space stored FFF0h. The write named function
    // 2 and this read names function 0, yet both reach the same slot space.
    EXPECT_EQ(read32(address(10, 0x10)), 0x0000FFF0u);

    // A state image may carry anything where a host pointer once was.
    std::memset(pci_state.slot[10].reserved_callback, 0xAB, 8);
    // Out-of-range values as a damaged state could hold: the load cuts the count to kPciRoutingMax
    // and drops the directory address to 0.
    pci_state.routing_count = 0xFFFF;
    pci_state.bios32_directory = 0x12345678;
    pci_after_load();
    EXPECT_EQ(pci_binding.write[10], nullptr);
    for (const PciSlot &s : pci_state.slot) {
        for (uint8_t b : s.reserved_callback)
            EXPECT_EQ(b, 0);
    }
    EXPECT_EQ(pci_state.routing_count, kPciRoutingMax);
    EXPECT_EQ(pci_state.bios32_directory, 0u);
    pci_bind(); // the bridges' callbacks are set again; slot 10's owner rebinds its own
    EXPECT_NE(pci_binding.write[0], nullptr);
    EXPECT_EQ(pci_binding.write[10], nullptr);
}

} // namespace

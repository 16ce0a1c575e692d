// The LIO block that the built-in ROM image carries at F9900h.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "bios/bios.h"
#include "bios/lio.h"
#include "display/font.h"
#include "core/machine_config.h"
#include "bus/memory.h"
#include "machine/pccore.h"

namespace {

bool bytes_at(uint32_t address, const std::vector<uint8_t> &bytes) {
    return std::memcmp(&main_memory[address], bytes.data(), bytes.size()) == 0;
}

TEST(LioBlockTest, BuiltInImageCarriesTheBlock) {
    machine_config = MachineConfig{};
    pccore.model = kPcModelVX;
    // Fills E8000h-FFFFFh with a byte that is not zero, so the zero bytes checked below must have
    // been written by bios_initialize and cannot be left over.
    std::memset(&main_memory[0xE8000], 0x5A, 0x18000);
    bios_initialize();

    // The table opens with its entry count, 11h = 17, as a little-endian 32-bit value.
    EXPECT_TRUE(bytes_at(0xF9900, {0x11, 0x00, 0x00, 0x00}));
    struct Entry {
        uint8_t number;
        uint16_t offset;
    };
    // Offsets count from F9900h and step by 4, except ADh: its 4C0h leads to the near jump at
    // F9DC0h, which goes on to stub 13 at offset 84h.
    const Entry entries[17] = {{0xA0, 0x50}, {0xA1, 0x54}, {0xA2, 0x58}, {0xA3, 0x5C}, {0xA4, 0x60}, {0xA5, 0x64},
                               {0xA6, 0x68}, {0xA7, 0x6C}, {0xA8, 0x70}, {0xA9, 0x74}, {0xAA, 0x78}, {0xAB, 0x7C},
                               {0xAC, 0x80}, {0xAD, 0x4C0}, {0xAE, 0x88}, {0xAF, 0x8C}, {0xCE, 0x90}};
    for (int i = 0; i < 17; i++) {
        const uint32_t at = 0xF9904 + 4 * uint32_t(i);
        EXPECT_TRUE(bytes_at(at, {entries[i].number, 0x00, uint8_t(entries[i].offset), uint8_t(entries[i].offset >> 8)}))
            << "entry " << i;
    }
    EXPECT_TRUE(bytes_at(0xF9948, std::vector<uint8_t>(8, 0)));
    for (int n = 0; n < 17; n++) {
        // Each stub's short jump lands on the wait trap.
        const uint32_t stub = 0xF9950 + 4 * uint32_t(n);
        // NOP, STI and the opcode of a short jump, whose signed displacement counts from the end
        // of the stub: stub 0 ends at F9954h and needs 40h to reach F9994h.
        EXPECT_TRUE(bytes_at(stub, {0x90, 0xFB, 0xEB})) << "stub " << n;
        EXPECT_EQ(stub + 4 + int8_t(main_memory[stub + 3]), 0xF9994u) << "stub " << n;
    }
    // NOP, then IRET.
    EXPECT_TRUE(bytes_at(0xF9994, {0x90, 0xCF}));
    EXPECT_TRUE(bytes_at(0xF9996, std::vector<uint8_t>(10, 0)));
    EXPECT_TRUE(bytes_at(0xF99A0, {0x00, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x00, 0x00, 0x10, 0x10, 0x10, 0x10, 0x10,
                                   0x10, 0x00}));
    EXPECT_TRUE(bytes_at(0xF99B0, {0x00, 0x60, 0xDA, 0x0C, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    // Glyphs 2-65 are the character generator's 8x16 shapes of the same codes.
    for (int code : {0x80, 0x9F, 0xE0, 0xFF}) {
        // Code 80h gives glyph 2, 9Fh 33, E0h 34 and FFh 65, so the last shape ends at F9DBFh,
        // right before the jump.
        const uint32_t glyph = uint32_t((code & 0x3F) + 2);
        EXPECT_EQ(std::memcmp(&main_memory[0xF99A0 + 16 * glyph], font_builtin_ank_high[code >= 0xE0][code & 0x1F], 16),
                  0)
            << std::hex << code;
    }
    EXPECT_TRUE(bytes_at(0xF9DC0, {0xE9, 0xC1, 0xFB}));
    // The displacement is negative, hence the 10000h taken off.
    EXPECT_EQ(0xF9DC3u + uint16_t(0xFBC1) - 0x10000u, 0xF9984u); // stub 13
    EXPECT_EQ(kLioBlockAddress + kLioBlockSize, 0xF9DC3u);
}

} // namespace

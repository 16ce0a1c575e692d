// The reset trap's chipset set-up, the IDE unit map and the machine bytes the
// work-area set-up writes into the ROM.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "bios/bios.h"
#include "bios/bios_internal.h"
#include "bus/iocore.h"
#include "bus/memory.h"
#include "machine/pccore.h"
#include "tests/machine/plain_machine.h"

namespace {

struct PortWrite {
    uint16_t port;
    uint8_t value;
    bool operator==(const PortWrite &) const = default;
};

std::vector<PortWrite> recorded;

void record(uint16_t port, uint8_t value) {
    recorded.push_back({port, value});
}

TEST(BiosSetupTest, ResetTrapProgramsTheChipsetInOrder) {
    // DMA: bank registers 0-3 (port 29h), the four bank bytes, master clear,
    // command. Timer: channel 0 mode 0 count 0, channel 1 mode 3 count 04CDh,
    // channel 2 mode 3. Interrupt controllers: master ICW1-4 with the slave on
    // IR7, slave vector 10h, masks 7Dh and 71h.
    const std::vector<PortWrite> expected = {
        {0x29, 0x00}, {0x29, 0x01}, {0x29, 0x02}, {0x29, 0x03}, {0x27, 0x00}, {0x21, 0x00}, {0x23, 0x00},
        {0x25, 0x00}, {0x1B, 0x00}, {0x11, 0x40}, {0x77, 0x30}, {0x71, 0x00}, {0x71, 0x00}, {0x77, 0x76},
        {0x73, 0xCD}, {0x73, 0x04}, {0x77, 0xB6}, {0x00, 0x11}, {0x02, 0x08}, {0x02, 0x80}, {0x02, 0x1D},
        {0x08, 0x11}, {0x0A, 0x10}, {0x0A, 0x07}, {0x0A, 0x09}, {0x02, 0x7D}, {0x0A, 0x71},
    };
    configure_plain_machine(machine_config);
    machine_config.itf_work = 0;
    pccore_init();
    pccore_reset();
    for (uint16_t port : {0x00, 0x02, 0x08, 0x0A, 0x11, 0x1B, 0x21, 0x23, 0x25, 0x27, 0x29, 0x71, 0x73, 0x77})
        ASSERT_EQ(iocore_attach_out(port, record), 0);
    recorded.clear();
    bios_reset_trap();
    EXPECT_EQ(recorded, expected);
    pccore_term();
}

// The boot set-up trap starts the keyboard BIOS and takes the text mode from
// DIP SW 2 (bit 3: 20 lines, bit 2: mode bit 1) and the monitor from SW 1
// (bit 0 clear: 400 lines, mode bit 7).
TEST(BiosSetupTest, BootSetupStartsTheKeyboardAndTheTextModeFromTheDipSwitches) {
    const struct {
        uint8_t sw1, sw2;
        uint8_t crt_mode;
    } cases[] = {{0x3E, 0x63, 0x84}, {0x3E, 0x6B, 0x85}, {0x3E, 0x67, 0x86}, {0x3F, 0x63, 0x04}};
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << int(c.sw1) << " " << int(c.sw2));
        configure_plain_machine(machine_config);
        machine_config.itf_work = 0;
        machine_config.dip_sw[0] = c.sw1;
        machine_config.dip_sw[1] = c.sw2;
        pccore_init();
        pccore_reset();
        std::memset(&main_memory[0x0500], 0xCC, 0x100);
        bios_boot_setup_trap();
        EXPECT_EQ(memory_load16(&main_memory[0x0524]), 0x0502); // key buffer head and tail
        EXPECT_EQ(memory_load16(&main_memory[0x0526]), 0x0502);
        EXPECT_EQ(memory_load16(&main_memory[0x05C6]), 0x0E00); // key table FD80:0E00
        EXPECT_EQ(memory_load16(&main_memory[0x05C8]), 0xFD80);
        EXPECT_EQ(main_memory[0x053C], c.crt_mode);
        pccore_term();
    }
}

TEST(BiosSetupTest, IdeUnitMapPutsHardDisksThenCdRomsThenAnEmptyUnit) {
    constexpr int N = kSxsiNone, H = kSxsiHardDisk, C = kSxsiCdRom;
    struct Case {
        int types[4];
        int32_t map[4];
    };
    const Case cases[] = {
        {{H, H, C, N}, {0, 1, 2, 3}},
        {{C, N, H, N}, {2, 0, 3, 3}},
        {{N, C, N, H}, {3, 1, 2, 2}},
        {{N, N, N, N}, {3, 3, 3, 3}},
        {{C, H, C, H}, {1, 3, 0, 2}},
        {{H, C, H, N}, {0, 2, 1, 3}},
        {{H, H, H, C}, {0, 1, 2, 3}},
        {{H, N, N, C}, {0, 3, 2, 2}},
    };
    for (const Case &c : cases) {
        int32_t map[4] = {-1, -1, -1, -1};
        bios_build_ide_unit_map(c.types, map);
        EXPECT_EQ(std::vector<int32_t>(map, map + 4), std::vector<int32_t>(c.map, c.map + 4))
            << c.types[0] << c.types[1] << c.types[2] << c.types[3];
    }
}

TEST(BiosSetupTest, ModelByteTakesTheFirstLetterOfTheModelName) {
    struct Case {
        const char *model;
        uint8_t byte;
    };
    const Case cases[] = {{"VX", 'V'}, {"EPSON", 'E'}, {"", 0x00}};
    configure_plain_machine(machine_config);
    pccore_init();
    pccore_reset();
    for (const Case &c : cases) {
        std::strcpy(machine_config.model, c.model);
        main_memory[0xF8EBF] = 0x00;
        bios_setup_work_area();
        EXPECT_EQ(main_memory[0xF8EBF], c.byte) << c.model;
    }
    pccore_term();
}

} // namespace

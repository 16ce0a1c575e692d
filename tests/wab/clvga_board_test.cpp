// Accelerator board models through a powered-on machine: the port sets each
// model attaches, chip identity, memory size, windows, board registers, the
// register files, the automatic models, board port mapping, C44h, the PCI
// function and the model change.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "bus/iocore.h"
#include "core/machine_config.h"
#include "machine/pccore.h"
#include "board/pci.h"
#include "tests/machine/plain_machine.h"
#include "tests/wab/clvga_machine.h"
#include "wab/clvga.h"

namespace {

// A port some board handler answers (not the default one).
bool attached(uint32_t port) {
    // Only the read handler is compared, and no port is accessed, so asking cannot trigger a
    // board's side effects. The high byte picks the page and the low byte the entry: FA3h is page
    // 0Fh, entry A3h.
    return iocore.page[(port >> 8) & 0xFF]->in[port & 0xFF] != iocore_default_in;
}

// Goes through the real port handlers, so it can change the board: an automatic model settles on
// its type here. The index stays selected afterwards, and a later access to the data port reaches
// the same register.
uint8_t file_read(uint16_t index_port, uint8_t index) {
    iocore_out8(index_port, index);
    return iocore_inp8(index_port + 1);
}

using ClvgaBoardTest = ClvgaMachineTest;

// Port sets by representative port.
enum Sets : uint32_t {
    kFiles = 1,     // FA2h/FA3h, FAAh/FABh
    kSetA = 2,      // 902h and the C5xh aliases
    kSetB = 4,      // FF82h and the CAxh aliases
    kDirect = 8,    // 3C0h-3CFh ...
    kExternal = 16, // base+40E0h ... and base+40E1h, 46E8h
    kWsn = 32,      // 51E1h, base+42E1h ...
};

// Builds a mask from the handler table for comparison with a whole set combination, so an
// unexpected set fails as well as a missing one. A bit needs every representative of its set.
uint32_t sets_attached(uint32_t base) {
    uint32_t s = 0;
    if (attached(0xFA3) && attached(0xFAB)) s |= kFiles;
    if (attached(0x902) && attached(0xC54)) s |= kSetA;
    if (attached(0xFF82) && attached(0xCA4)) s |= kSetB;
    if (attached(0x3C4) && attached(0x3D5)) s |= kDirect;
    // The base shifts the external ports: with base 2 the test looks at 44E2h and 40E3h. 46E8h
    // stays put, as does 51E1h in the next set.
    if (attached(base + 0x44E0) && attached(base + 0x40E1) && attached(0x46E8)) s |= kExternal;
    if (attached(0x51E1) && attached(base + 0x42E1)) s |= kWsn;
    return s;
}

TEST_F(ClvgaBoardTest, EveryModelPowersOnWithItsPortsChipWindowsAndRegisters) {
    struct Case {
        uint32_t model;
        // What the machine is started with, not what the board becomes: 5Bh and 102h are started
        // with PCI and still expect the ISA bus type and no PCI function.
        bool pci;
        uint32_t sets;
        uint32_t port_base;
        uint8_t chip;
        uint8_t bus;
        uint32_t vram;
        // Window bases right after power-on; 0 means that the window is not placed. A nonzero
        // aperture also stands for an expected PCI function.
        uint32_t bank, mmio, aperture;
        uint8_t r40e1, r46e8, r42e1;
        // Data read at indexes 0 and 1 of the FA2h file, then of the FAAh file. Boards without the
        // files expect FFh in all four; the FFh in the first column alone also occurs on boards
        // that have them.
        uint8_t fa3_0, fa3_1, fab_0, fab_1;
    };
    constexpr uint8_t I = kClvgaBusIsa, P = kClvgaBusPci;
    // clang-format off
    const Case cases[] = {
        {0x50, false, kFiles | kSetB, 0, 0x98, I, 1u << 20, 0xF00000, 0, 0, 0x7B, 0x18, 0, 0xFF, 0xA0, 0x50, 0xA0},
        {0x58, false, kFiles | kSetB, 0, 0xA0, I, 4u << 20, 0xF60000, 0, 0, 0x7B, 0x18, 0, 0xFF, 0xE0, 0x58, 0xE0},
        {0x5B, true, kFiles | kSetB, 0, 0xA0, I, 4u << 20, 0xF60000, 0, 0, 0x7B, 0x18, 0, 0xFF, 0xE0, 0x5B, 0xE0},
        {0x5D, false, kFiles | kSetB, 0, 0xA0, I, 4u << 20, 0xF60000, 0, 0, 0x7B, 0x18, 0, 0xFF, 0xE0, 0x5D, 0xE0},
        {0x60, false, kFiles | kSetA, 0, 0x98, I, 1u << 20, 0xF00000, 0, 0, 0x7B, 0x18, 0, 0x60, 0xA0, 0x60, 0xA0},
        {0xA0, false, 0, 0, 0xB8, I, 2u << 20, 0, 0, 0, 0x7B, 0x18, 0, 0xFF, 0xFF, 0xFF, 0xFF},
        {0xA0, true, kDirect, 0, 0xB8, P, 2u << 20, 0, 0xF2000000, 0xF0000000, 0x7B, 0x18, 0, 0xFF, 0xFF, 0xFF, 0xFF},
        {0x100, false, kExternal, 0, 0x90, I, 1u << 20, 0xE0000, 0xF10000, 0, 0x7B, 0x18, 0, 0xFF, 0xFF, 0xFF, 0xFF},
        {0x101, false, kExternal | kWsn, 2, 0xA8, I, 2u << 20, 0xE0000, 0xF10000, 0, 0x7B, 0x18, 0, 0xFF, 0xFF, 0xFF, 0xFF},
        {0x102, true, kExternal | kWsn, 2, 0xA8, I, 4u << 20, 0xE0000, 0xF10000, 0, 0x7B, 0x18, 0, 0xFF, 0xFF, 0xFF, 0xFF},
        // Automatic models attach every set they may turn into; the register
        // files then fix them as the Xe10.
        {0xFFFD, false, kFiles | kSetA | kSetB | kExternal | kWsn, 0, 0xA0, I, 4u << 20, 0, 0, 0, 0x7B, 0x18, 0, 0xFF, 0xE0, 0x5B, 0xE0},
        {0xFFFD, true, kFiles | kSetA | kSetB | kExternal | kWsn, 0, 0xA0, I, 4u << 20, 0, 0, 0, 0x7B, 0x18, 0, 0xFF, 0xE0, 0x5B, 0xE0},
        {0xFFFA, true, kFiles | kSetA | kSetB | kDirect | kExternal | kWsn, 0, 0xA0, P, 4u << 20, 0, 0xF2000000, 0xF0000000, 0x7B, 0x18, 0, 0xFF, 0xE0, 0x5B, 0xE0},
        {0xFFFB, false, kFiles | kSetA | kSetB | kExternal | kWsn, 2, 0xA0, I, 4u << 20, 0, 0, 0, 0x7B, 0x18, 0, 0xFF, 0xE0, 0x5B, 0xE0},
        {0x200, false, kExternal, 0, 0xA8, I, 1u << 20, 0xE0000, 0xF10000, 0, 0xC2, 0x10, 0x18, 0xFF, 0xFF, 0xFF, 0xFF},
        {0x201, false, kExternal, 0, 0xA8, I, 2u << 20, 0xE0000, 0xF10000, 0, 0xC2, 0x10, 0x18, 0xFF, 0xFF, 0xFF, 0xFF},
        {0x202, false, kExternal, 0, 0xA8, I, 4u << 20, 0xE0000, 0xF10000, 0, 0xC2, 0x10, 0x18, 0xFF, 0xFF, 0xFF, 0xFF},
        {0xFFF7, false, kFiles | kSetA | kSetB | kExternal | kWsn, 0, 0xA0, I, 4u << 20, 0, 0, 0, 0xC2, 0x10, 0x18, 0xFF, 0xE0, 0x5B, 0xE0},
    };
    // clang-format on
    // Built-in models keep the board registers they find, so the GA-98NB
    // boards, which change them, come last, and a WSN board first sets the
    // registers whatever an earlier test left.
    power_on(0x101, false);
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << std::hex << "model " << c.model << (c.pci ? " pci" : ""));
        power_on(c.model, c.pci);
        // Looks at the handler table only, so an automatic model is still undecided for the checks
        // that follow.
        EXPECT_EQ(sets_attached(c.port_base), c.sets);
        EXPECT_EQ(clvga_port_base, c.port_base);
        EXPECT_EQ(clvga->chip_id, c.chip);
        EXPECT_EQ(clvga->bus_type, c.bus);
        EXPECT_EQ(clvga->vram_size, c.vram);
        // The mask works because each size is a power of two: 4 MiB, 400000h, gives 3FFFFFh.
        EXPECT_EQ(clvga->vram_mask, c.vram - 1);
        EXPECT_EQ(clvga_board.model, c.model);
        EXPECT_EQ(clvga_board.bank_base, c.bank);
        EXPECT_EQ(clvga_board.window_base, 0u);
        EXPECT_EQ(clvga_board.mmio_base, c.mmio);
        EXPECT_EQ(clvga_board.pci_base, c.aperture);
        EXPECT_EQ(pci_state.slot[kClvgaPciDevice].present != 0, c.aperture != 0);
        EXPECT_EQ(wab_board_regs.reg_40e1, c.r40e1);
        EXPECT_EQ(wab_board_regs.reg_46e8, c.r46e8);
        EXPECT_EQ(wab_reg_42e1, c.r42e1);
        // The file reads have to stay last. They turn an automatic model into 5Bh, after which the
        // model and window checks above would no longer match the table.
        EXPECT_EQ(file_read(0xFA2, 0), c.fa3_0);
        EXPECT_EQ(file_read(0xFA2, 1), c.fa3_1);
        EXPECT_EQ(file_read(0xFAA, 0), c.fab_0);
        EXPECT_EQ(file_read(0xFAA, 1), c.fab_1);
    }
}

// The first choice is not final: after the register file has made the board a 5Bh, an access to an
// external port still turns it into a 100h, with that board's chip, memory size and register
// values.
TEST_F(ClvgaBoardTest, AutoXe10WabSAnswersAsXe10ThenAsWabS) {
    power_on(0xFFFD, false);
    EXPECT_EQ(file_read(0xFA2, 0), 0xFF);
    EXPECT_EQ(clvga_board.model, 0x5Bu);
    EXPECT_EQ(clvga_board.bank_base, 0xF60000u);
    EXPECT_EQ(clvga->vram_size, 4u << 20);
    // The value is dropped on purpose; the read itself makes the switch.
    iocore_inp8(0x40E1);
    EXPECT_EQ(clvga_board.model, 0x100u);
    EXPECT_EQ(clvga->chip_id, 0x90u);
    // The guest-visible ID register has to follow chip_id, or software would detect the previous
    // chip.
    EXPECT_EQ(clvga->cr[0x27], 0x90);
    EXPECT_EQ(clvga->vram_size, 1u << 20);
    EXPECT_EQ(clvga->sr[0x0F], 0x10);
    EXPECT_EQ(clvga->sr[0x15], 0x02);
}

TEST_F(ClvgaBoardTest, WindowCodesMoveTheBankWindow) {
    struct Case {
        uint8_t code;
        uint32_t bank;
        // Read back after the write. It can differ from the code: 20h selects the same F40000h
        // window as C0h and reads as C0h.
        uint8_t read;
    };
    const Case cases[] = {
        {0x10, 0xB0000, 0x10},  {0x80, 0xF20000, 0x80}, {0xA0, 0xF00000, 0xA0},
        {0xC0, 0xF40000, 0xC0}, {0x20, 0xF40000, 0xC0}, {0xE0, 0xF60000, 0xE0},
    };
    power_on(0x5B, false);
    for (const Case &c : cases) {
        iocore_out8(0xFA2, 1);
        iocore_out8(0xFA3, c.code);
        EXPECT_EQ(clvga_board.bank_base, c.bank) << int(c.code);
        EXPECT_EQ(iocore_inp8(0xFA3), c.read) << int(c.code);
    }
    // 4 MiB window: 00h and FFh are ignored.
    for (uint8_t v : {0x01, 0x00, 0xFF}) {
        // 01h goes first so that the two ignored values have a setting to preserve; in another
        // order the check could not tell ignored from overwritten.
        iocore_out8(0xFA2, 2);
        iocore_out8(0xFA3, v);
    }
    // The register holds address bits 24 to 31: 01h shifted left by 24 is 01000000h.
    EXPECT_EQ(clvga_board.window_base, 0x01000000u);
    EXPECT_EQ(iocore_inp8(0xFA3), 0x01);
}

TEST_F(ClvgaBoardTest, RegisterThreeDrivesTheRelay) {
    power_on(0x5B, false);
    iocore_out8(0xFA2, 3);
    iocore_out8(0xFA3, 0x03);
    // The relay state is not the register byte: 03h gives state 2, while the register itself reads
    // back 03h.
    EXPECT_EQ(wab.relay, 2);
    EXPECT_EQ(iocore_inp8(0xFA3), 0x03);
    EXPECT_EQ(iocore_inp8(0xFAC), 0xFC); // the port's own bits
    // Index 3 is still selected from above. Returning the relay to 0 also makes sure that the 2
    // expected below comes from the FAAh file.
    iocore_out8(0xFA3, 0x00);
    EXPECT_EQ(wab.relay, 0);
    // The FAAh file drives both sources.
    iocore_out8(0xFAA, 3);
    iocore_out8(0xFAB, 0x02);
    EXPECT_EQ(wab.relay, 2);
    // FCh has become FEh: bit 1 now shows the write through FABh, which the earlier 03h through
    // FA3h did not set.
    EXPECT_EQ(iocore_inp8(0xFAC), 0xFE);
    EXPECT_EQ(iocore_inp8(0xFAB), 0x02);
}

// With port base 2 the external ports sit two higher, so 5BE1h is read at 5BE3h. The repeated
// reads check that the answer does not change from one read to the next; 101h and 102h differ in
// bit 3, FFh against F7h.
TEST_F(ClvgaBoardTest, Wsn5BE1hAndPortBase) {
    power_on(0x101, false);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(iocore_inp8(0x5BE3), 0xFF);
    EXPECT_EQ(iocore_inp8(0x59E3), 0x06);
    EXPECT_EQ(iocore_inp8(0x51E1), 0xFF);
    EXPECT_EQ(iocore_inp8(0x51E3), 0xC2);
    // The board register has moved to 40E3h, so its unshifted address must be free.
    EXPECT_FALSE(attached(0x40E1));
    // The base is taken off before mapping: 44E2h less 2 is 44E0h, the sequencer index 3C4h.
    EXPECT_EQ(clvga_map_port(0x44E2), 0x3C4);
    EXPECT_EQ(clvga_map_port(0x58E2), 0x3B4);
    EXPECT_EQ(clvga_map_port(0x5AE2), 0x3DA);
    power_on(0x102, false);
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(iocore_inp8(0x5BE3), 0xF7);
}

TEST_F(ClvgaBoardTest, WordWriteToAnExternalPortReachesIndexAndData) {
    power_on(0x100, false);
    // The low byte goes to the lower port: 06h selects the register at 44E0h and 12h lands in it
    // through 44E1h.
    iocore_out16(0x44E0, 0x1206);
    EXPECT_EQ(clvga->sr_index, 0x06);
    EXPECT_EQ(clvga->sr[0x06], 0x12);
    EXPECT_EQ(iocore_inp16(0x44E0), 0x1206);
    // Miscellaneous output bit 0 is clear after reset: the CRT answers at 3B4h.
    iocore_out32(0x58E0, 0x00AA0027);
    // The lowest byte, 27h, is the index and the next, 00h, the data. The upper word belongs to
    // the ports from 58E2h on and must not disturb the index.
    EXPECT_EQ(clvga->cr_index, 0x27);
    EXPECT_EQ(clvga->cr[0x27], 0x90); // the chip ID register ignores writes
}

// The low digit carries over and the leading digit picks the group: CA4h gives 3C4h, D5Ah gives
// 3DAh, B55h gives 3B5h. A port that is already a VGA port passes unchanged. The mapping covers
// the C5xh family too, although the model table expects only the CAxh set on 5Bh.
TEST_F(ClvgaBoardTest, BuiltInPortAliasesMapToTheVgaPorts) {
    power_on(0x5B, false);
    struct Case {
        uint16_t port, vga;
    };
    const Case cases[] = {{0xCA4, 0x3C4}, {0xC5F, 0x3CF}, {0xDAA, 0x3DA}, {0xD5A, 0x3DA}, {0xBAA, 0x3BA},
                          {0xDA5, 0x3D5}, {0xD54, 0x3D4}, {0xB55, 0x3B5}, {0xBA4, 0x3B4}, {0x3C4, 0x3C4}};
    for (const Case &c : cases)
        EXPECT_EQ(clvga_map_port(c.port), c.vga) << std::hex << c.port;
}

TEST_F(ClvgaBoardTest, C44hPlacesTheSixtyFourKilobyteWindow) {
    power_on(0x5B, false);
    iocore_out16(0xC44, 0x00F0);
    // The word counts 64 KiB units: F0h shifted left by 16 is F00000h.
    EXPECT_EQ(clvga_board.highbank_base, 0xF00000u);
    EXPECT_EQ(iocore_inp16(0xC44), 0x00F0);
    iocore_out16(0xC44, 0xFFFF);
    // FFFFh is a special value that gives base 0 rather than a shifted address, and the upper half
    // of SR07h is then clear.
    EXPECT_EQ(clvga_board.highbank_base, 0u);
    EXPECT_EQ(clvga->sr[0x07] & 0xF0, 0);
}

TEST_F(ClvgaBoardTest, ModelChangeFromPciToPc9801_96LeavesNoDirectPorts) {
    power_on(0xA0, true);
    // Without this the checks after the change could pass on ports that were never attached.
    ASSERT_TRUE(attached(0x3C4));
    clvga_change_config(0x60);
    EXPECT_EQ(clvga_board.model, 0x60u);
    for (uint32_t p : {0x3C0u, 0x3C4u, 0x3CFu, 0x3B4u, 0x3D5u, 0x3DAu})
        EXPECT_FALSE(attached(p)) << std::hex << p;
    EXPECT_EQ(pci_state.slot[kClvgaPciDevice].present, 0);
    EXPECT_EQ(file_read(0xFA2, 0), 0x60);
    EXPECT_EQ(clvga_board.bank_base, 0xF00000u);
    // 0 is no model number but a request for the model chosen at power-on, here A0h; its direct
    // ports must return and the register files go.
    clvga_change_config(0);
    EXPECT_EQ(clvga_board.model, 0xA0u);
    EXPECT_TRUE(attached(0x3C4));
    EXPECT_FALSE(attached(0xFA3));
}

} // namespace

namespace {

// PCI configuration address: bit 31 enables the access and the device number starts at bit 11,
// with bus and function 0. The shift binds tighter than the OR.
constexpr uint32_t kConfigAddress = 0x80000000u | kClvgaPciDevice << 11;

// The address is written before every access, so calls do not depend on the register used last.
// Offsets are multiples of 4, as whole double words are transferred.
uint32_t config_read(uint32_t reg) {
    iocore_out32(0xCF8, kConfigAddress | reg);
    return iocore_inp32(0xCFC);
}
void config_write(uint32_t reg, uint32_t value) {
    iocore_out32(0xCF8, kConfigAddress | reg);
    iocore_out32(0xCFC, value);
}

TEST_F(ClvgaBoardTest, PciFunctionConfigurationSpaceAndBarSizing) {
    power_on(0xA0, true);
    struct Case {
        uint32_t reg;
        uint32_t initial;
        // Shows which bits are writable: the ID at 00h keeps its value, the command register gains
        // only bit 5 (03h to 23h), and 0Ch and 40h take every bit.
        uint32_t after_all_ones; // what an all-ones write leaves
    };
    const Case cases[] = {
        {0x00, 0x00B81013, 0x00B81013}, {0x04, 0x00000003, 0x00000023}, {0x08, 0x03000000, 0x03000000},
        {0x0C, 0x00000000, 0xFFFFFFFF}, {0x18, 0x00000000, 0x00000000}, {0x2C, 0x00000000, 0x00000000},
        {0x30, 0x00000000, 0x00000000}, {0x40, 0x0000FF00, 0xFFFFFFFF},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(config_read(c.reg), c.initial) << std::hex << c.reg;
        config_write(c.reg, 0xFFFFFFFF);
        EXPECT_EQ(config_read(c.reg), c.after_all_ones) << std::hex << c.reg;
    }
    // Writing 0 to the command register keeps its read-only bits.
    config_write(0x04, 0);
    // Bits 1 and 5 clear, but bit 0 is fixed at 1.
    EXPECT_EQ(config_read(0x04), 0x00000001u);

    // A sizing probe of BAR0 answers the 32 MiB size and closes the aperture;
    // the base written back opens it again. BAR1 likewise for the registers.
    struct Bar {
        // The size is the answer's complement plus 1: FE000000h gives 2000000h, 32 MiB, and
        // FFFFF000h gives 1000h, 4 KiB.
        uint32_t reg, base, size_answer;
        // A pointer to member lets one loop check both windows.
        uint32_t ClvgaBoardState::*window;
    };
    const Bar bars[] = {{0x10, 0xF0000000, 0xFE000000, &ClvgaBoardState::pci_base},
                        {0x14, 0xF2000000, 0xFFFFF000, &ClvgaBoardState::mmio_base}};
    for (const Bar &b : bars) {
        EXPECT_EQ(clvga_board.*b.window, b.base);
        config_write(b.reg, 0xFFFFFFFF);
        EXPECT_EQ(config_read(b.reg), b.size_answer);
        EXPECT_EQ(clvga_board.*b.window, 0u);
        // A multiple of both sizes, so neither mask cuts bits off and the window must open at
        // exactly this address.
        config_write(b.reg, 0xE8000000);
        EXPECT_EQ(clvga_board.*b.window, 0xE8000000u);
        config_write(b.reg, b.base);
        EXPECT_EQ(clvga_board.*b.window, b.base);
    }
    EXPECT_EQ(clvga_board.pci_mask, 0xFE000000u);
    EXPECT_EQ(clvga_board.mmio_mask, 0xFFFFF000u);
}

TEST_F(ClvgaBoardTest, SystemPortChangeconfigSwitchesTheModel) {
    power_on(0x5B, false);
    // Sends the four parameter bytes, then the command name without a terminating zero, and
    // collects the reply. The model is b2 * 256 + b1, with b1 sent first: 01h and 00h make 100h,
    // answered in decimal as "256".
    auto command = [](uint8_t b2, uint8_t b1) {
        for (uint8_t b : {uint8_t(0), b1, b2, uint8_t(1)})
            iocore_out8(0x07ED, b);
        for (const char *p = "changeconfig"; *p; ++p)
            iocore_out8(0x07EF, uint8_t(*p));
        std::string text;
        // A zero byte ends the reply; the limit of 16 keeps the test from hanging if none comes.
        for (int i = 0; i < 16; ++i) {
            const uint8_t ch = iocore_inp8(0x07EF);
            if (!ch) break;
            text += char(ch);
        }
        return text;
    };
    EXPECT_EQ(command(0x01, 0x00), "256");
    EXPECT_EQ(clvga_board.model, 0x100u);
    EXPECT_FALSE(attached(0xFA3));
    EXPECT_TRUE(attached(0x44E0));
    EXPECT_EQ(clvga->chip_id, 0x90u);
    EXPECT_EQ(clvga_board.bank_base, 0xE0000u);
    // Model 0 brings back the power-on model, yet the reply is the number sent, "0", not that of
    // the restored 5Bh.
    EXPECT_EQ(command(0x00, 0x00), "0");
    EXPECT_EQ(clvga_board.model, 0x5Bu);
    EXPECT_TRUE(attached(0xFA3));
    EXPECT_FALSE(attached(0x44E0));
    EXPECT_EQ(clvga_board.bank_base, 0xF60000u);
}

} // namespace

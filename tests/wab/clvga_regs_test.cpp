// The chip's register file through the board ports of a powered-on machine:
// the edge cases of each register group, the write masks, CR write
// protection, the DAC and its hidden register, and the bank offsets.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "bus/iocore.h"
#include "tests/wab/clvga_machine.h"

namespace {

using namespace clvga_test;

// Each test powers a model on, drives its registers through write_reg and read_reg at that model's
// board ports, and compares what the ports answer with the fields of clvga. The two views are kept
// apart because they can differ: a port may answer from a shadow, or change state when it is read.
// Registers hold their contents from one access to the next, so the order of accesses inside a
// test matters, and tables whose rows must not influence each other power on again for each row.
class ClvgaRegsTest : public ClvgaMachineTest {
  protected:
    // A model with the colour CRT addresses selected.
    void colour(uint32_t model, bool pci = false) {
        power_on(model, pci);
        // Bit 0 of the miscellaneous output register moves the CRT controller to 3D4h/3D5h, the
        // addresses that write_reg and read_reg use. The boards other than the PCI one come up
        // with the bit clear, and CR accesses would then be ignored.
        out(0x3C2, 0x01);
    }
};

// A read of CR27h sets bit 5 of CR5Eh, so the bit has to be looked at before the first read and
// again after it. The power-on in each row clears it for the next model.
TEST_F(ClvgaRegsTest, ChipIdOfEveryModelAndItsSideEffect) {
    struct Case {
        uint32_t model;
        bool pci;
        uint8_t cr27;   // what a read answers
        uint8_t stored; // what the register holds
    };
    // Model 100h is the one row where port and register differ: the port answers 98h while the
    // register holds 90h, so bit 3 appears only in the answer.
    const Case cases[] = {
        {0x50, false, 0x98, 0x98},  {0x58, false, 0xA0, 0xA0},  {0x5B, false, 0xA0, 0xA0},
        {0x60, false, 0x98, 0x98},  {0xA0, true, 0xB8, 0xB8},   {0x100, false, 0x98, 0x90},
        {0x101, false, 0xA8, 0xA8}, {0x102, false, 0xA8, 0xA8}, {0x200, false, 0xA8, 0xA8},
        {0x201, false, 0xA8, 0xA8}, {0x202, false, 0xA8, 0xA8},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << std::hex << "model " << c.model);
        colour(c.model, c.pci);
        EXPECT_EQ(clvga->cr[0x5E] & 0x20, 0);
        EXPECT_EQ(read_reg(CR, 0x27), c.cr27);
        EXPECT_EQ(clvga->cr[0x27], c.stored);
        EXPECT_EQ(clvga->cr[0x5E] & 0x20, 0x20);
        write_reg(CR, 0x27, 0x12); // read-only
        EXPECT_EQ(read_reg(CR, 0x27), c.cr27);
    }
}

// In this table 03h is the answer of an index that stores nothing. Model 5Bh gives it throughout,
// while the PCI chip keeps 55h at 31h, 3Fh, 5Dh and 5Eh and still answers 03h at 30h and 40h.
TEST_F(ClvgaRegsTest, ExtendedCrtRegistersExistOnlyOnLaterChips) {
    struct Case {
        uint32_t model;
        bool pci;
        uint8_t index, written, read;
    };
    const Case cases[] = {
        {0x5B, false, 0x30, 0x55, 0x03}, {0x5B, false, 0x40, 0x55, 0x03}, {0x5B, false, 0x5C, 0x55, 0x03},
        {0x5B, false, 0x31, 0x55, 0x03}, {0x5B, false, 0x5D, 0x55, 0x03}, {0x5B, false, 0x5E, 0x55, 0x03},
        {0xA0, true, 0x31, 0x55, 0x55},  {0xA0, true, 0x3F, 0x55, 0x55},  {0xA0, true, 0x5D, 0x55, 0x55},
        {0xA0, true, 0x5E, 0x55, 0x55},  {0xA0, true, 0x30, 0x55, 0x03},  {0xA0, true, 0x40, 0x55, 0x03},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << std::hex << "model " << c.model << " CR" << int(c.index));
        colour(c.model, c.pci);
        write_reg(CR, c.index, c.written);
        EXPECT_EQ(read_reg(CR, c.index), c.read);
    }
}

TEST_F(ClvgaRegsTest, WriteMasksOfEveryGroup) {
    struct Case {
        Group group;
        // Where FFh is written and a masked register answers, the read column is the write mask
        // itself: SR01h gives 3Dh, so bits 1, 6 and 7 are dropped. A patterned value such as A5h
        // coming back unchanged shows a register stored whole.
        uint8_t index, written, read;
    };
    const Case cases[] = {
        // Sequencer: masked standard registers, whole extension registers,
        // SR17h keeps its strapping bits 3-5 (38h on the ISA Xe10).
        {SR, 0x00, 0xFF, 0x03},
        {SR, 0x01, 0xFF, 0x3D},
        {SR, 0x02, 0xFF, 0xFF},
        {SR, 0x03, 0xFF, 0x3F},
        {SR, 0x04, 0xFF, 0x0E},
        {SR, 0x05, 0xFF, 0x00},
        {SR, 0x0E, 0xA5, 0xA5},
        {SR, 0x17, 0x00, 0x38},
        {SR, 0x17, 0xFF, 0xFF},
        {SR, 0x1F, 0x5A, 0x5A},
        {SR, 0x20, 0x5A, 0xFF},
        // Graphics controller.
        {GR, 0x00, 0xFF, 0xFF}, // the shadow answers
        {GR, 0x02, 0xFF, 0x0F},
        {GR, 0x03, 0xFF, 0x1F},
        {GR, 0x04, 0xFF, 0x03},
        {GR, 0x05, 0xFF, 0x7F},
        {GR, 0x06, 0xFF, 0x0F},
        {GR, 0x07, 0xFF, 0x0F},
        {GR, 0x08, 0xFF, 0xFF},
        {GR, 0x0C, 0xFF, 0x00},
        {GR, 0x0E, 0xA5, 0xA5},
        {GR, 0x16, 0xFF, 0x00},
        {GR, 0x21, 0xFF, 0x1F},
        {GR, 0x2E, 0xFF, 0x3F},
        {GR, 0x2F, 0xA5, 0xA5},
        {GR, 0x36, 0xFF, 0x00},
        {GR, 0x39, 0xA5, 0xA5},
        {GR, 0x3A, 0x00, 0xFF},
        // Attribute controller.
        {AR, 0x00, 0xFF, 0x3F},
        {AR, 0x0F, 0xFF, 0x3F},
        {AR, 0x10, 0xFF, 0xEF},
        {AR, 0x11, 0xFF, 0xFF},
        {AR, 0x12, 0xFF, 0x3F},
        {AR, 0x13, 0xFF, 0x0F},
        {AR, 0x14, 0xFF, 0x0F},
        {AR, 0x15, 0xFF, 0x00},
        // CRT controller: standard registers whole, others not stored.
        {CR, 0x09, 0xA5, 0xA5},
        {CR, 0x18, 0xA5, 0xA5},
        {CR, 0x1D, 0xA5, 0xA5},
        {CR, 0x1E, 0xA5, 0x03},
        {CR, 0x22, 0xA5, 0x00},
    };
    // One power-on serves the whole table, so earlier rows stay in force for later ones. SR06h is
    // never unlocked here, which means the extension registers have to accept writes while it
    // still reads 0Fh.
    colour(0x5B);
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << std::hex << "group " << int(c.group) << " index " << int(c.index));
        write_reg(c.group, c.index, c.written);
        EXPECT_EQ(read_reg(c.group, c.index), c.read);
    }
    // The register the write path uses keeps only the low four bits of GR00h.
    EXPECT_EQ(clvga->gr[0x00], 0x0F);
    // Single registers.
    out(0x3C2, 0xFF);
    // The miscellaneous output register is written at 3C2h but read at 3CCh, and bit 4 does not
    // come back. Bit 0 stays set, so the colour addresses remain selected for the 3DAh write that
    // follows.
    EXPECT_EQ(in(0x3CC), 0xEF);
    out(0x3DA, 0xFF);
    // The write to 3DAh is read back at 3CAh, and of FFh only bit 4 is kept.
    EXPECT_EQ(in(0x3CA), 0x10);
}

// Indexes whose low five bits are 10h or 11h reach the cursor position registers, and the top
// three bits of the index supply the low three bits of the coordinate.
TEST_F(ClvgaRegsTest, SequencerUnlockAndCursorAliases) {
    colour(0x5B);
    struct Unlock {
        uint8_t written, read;
    };
    // 92h differs from the key 12h only in bit 7 and still unlocks, reading back as 12h. 13h and
    // 16h differ in bits 0 and 2 and lock, which reads as 0Fh. The last write leaves the chip
    // locked, so the cursor writes below are made in that state.
    for (const Unlock &u : {Unlock{0x12, 0x12}, Unlock{0x92, 0x12}, Unlock{0x13, 0x0F}, Unlock{0x16, 0x0F}}) {
        write_reg(SR, 0x06, u.written);
        EXPECT_EQ(read_reg(SR, 0x06), u.read) << std::hex << int(u.written);
    }
    write_reg(SR, 0x31, 0x55);
    EXPECT_EQ(read_reg(SR, 0x11), 0x55);
    EXPECT_EQ(read_reg(SR, 0xF1), 0x55);
    // Index 31h carries 1 in its top three bits, so the position is 55h x 8 + 1 = 2A9h.
    EXPECT_EQ(clvga->cursor_y, 0x2A9);
    write_reg(SR, 0xF0, 0x10);
    EXPECT_EQ(clvga->cursor_x, 0x10 * 8 + 7);
    // A copy of the whole array shows that index 35h is dropped rather than folded onto SR15h or
    // any other entry.
    uint8_t before[256];
    std::memcpy(before, clvga->sr, sizeof before);
    write_reg(SR, 0x35, 0x77);
    EXPECT_EQ(std::memcmp(before, clvga->sr, sizeof before), 0);
    EXPECT_EQ(read_reg(SR, 0x35), 0xFF);
}

// WAB-S at port base 0: the word 1206h at 44E0h is index 06h and data 12h.
TEST_F(ClvgaRegsTest, WordWriteAt44E0hUnlocksTheExtensions) {
    // With port base 0, 3C4h lies at 44E0h and 3C5h at 45E0h, so the high byte of a word access
    // belongs to the port 100h further on, not to 44E1h.
    power_on(0x100, false);
    EXPECT_EQ(read_reg(SR, 0x06), 0x0F);
    iocore_out16(0x44E0, 0x1206);
    // The index is not written again: the word write must have left 06h selected for the byte port
    // to answer with the data.
    EXPECT_EQ(iocore_inp8(0x45E0), 0x12);
    EXPECT_EQ(iocore_inp16(0x44E0), 0x1206);
}

// Bit 7 of CR11h write-protects CR00h to CR07h except bit 4 of CR07h. CR07h and CR00h get known
// values first, so that what a protected write changes can be seen: FFh over 00h leaves 10h.
TEST_F(ClvgaRegsTest, CrtWriteProtectionLeavesOnlyLineCompareBit) {
    colour(0x5B);
    write_reg(CR, 0x07, 0x00);
    write_reg(CR, 0x00, 0x5F);
    write_reg(CR, 0x11, 0x80);
    write_reg(CR, 0x07, 0xFF);
    EXPECT_EQ(read_reg(CR, 0x07), 0x10);
    write_reg(CR, 0x00, 0x22);
    EXPECT_EQ(read_reg(CR, 0x00), 0x5F);
    write_reg(CR, 0x08, 0x22); // above the protected range
    EXPECT_EQ(read_reg(CR, 0x08), 0x22);
    // CR11h lies outside the protected range, so the protection can be lifted again. EFh then also
    // clears bit 4, which shows that CR07h is replaced whole.
    write_reg(CR, 0x11, 0x00);
    write_reg(CR, 0x07, 0xEF);
    EXPECT_EQ(read_reg(CR, 0x07), 0xEF);
}

TEST_F(ClvgaRegsTest, CrtAddressFollowsMiscellaneousOutputBitZero) {
    // Plain power_on leaves bit 0 of the miscellaneous output clear, so on this model the CRT
    // controller answers at BA4h/BA5h (3B4h/3B5h) and not at DA4h/DA5h.
    power_on(0x5B, false);
    write_reg(CR, 0x09, 0x44); // through 3D4h/3D5h: ignored
    EXPECT_EQ(in(0x3D5), 0xFF);
    EXPECT_EQ(clvga->cr[0x09], 0x00);
    out(0x3B4, 0x09);
    out(0x3B5, 0x33);
    EXPECT_EQ(in(0x3B5), 0x33);
    // Changing the bit moves the ports but keeps the contents: 33h, written at 3B5h, is read at
    // 3D5h, and the old address now answers FFh.
    out(0x3C2, 0x01);
    EXPECT_EQ(in(0x3B5), 0xFF);
    EXPECT_EQ(read_reg(CR, 0x09), 0x33);
}

TEST_F(ClvgaRegsTest, AttributeFlipFlopAndStatusReads) {
    colour(0x5B);
    in(0x3DA);
    out(0x3C0, 0x32);
    // CR24h shows the flip-flop in bit 7 and CR26h the attribute index, neither disturbing the
    // flip-flop. 3C0h returns the index only while the flip-flop is at index, and 00h while it
    // waits for data.
    EXPECT_EQ(read_reg(CR, 0x24), 0x80); // next write is data
    EXPECT_EQ(read_reg(CR, 0x26), 0x32);
    EXPECT_EQ(in(0x3C0), 0x00);
    const uint8_t first = in(0x3DA); // and the flip-flop is cleared
    EXPECT_EQ(read_reg(CR, 0x24), 0x00);
    EXPECT_EQ(in(0x3C0), 0x32);
    // Bits 0 and 3 of the status change with each read, so exactly one read of 3DAh may come after
    // the one kept in first.
    EXPECT_EQ(in(0x3DA), first ^ 0x09);
}

TEST_F(ClvgaRegsTest, HiddenDacAnswersOnTheFifthRead) {
    colour(0x5B);
    in(0x3C8);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(in(0x3C6), 0xFF);
    // The fifth read gives the hidden register its turn and starts the count over, so four more
    // reads are needed to reach it again.
    EXPECT_EQ(in(0x3C6), 0x01);
    // A write right after the fourth read replaces the value.
    for (int i = 0; i < 4; ++i)
        in(0x3C6);
    out(0x3C6, 0x4A);
    for (int i = 0; i < 4; ++i)
        in(0x3C6);
    EXPECT_EQ(in(0x3C6), 0x4A);
    // At any other count a write only resets the count.
    in(0x3C6);
    in(0x3C6);
    // After two reads the write reaches neither register: the next four reads still answer FFh and
    // the fifth still 4Ah.
    out(0x3C6, 0x77);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(in(0x3C6), 0xFF);
    EXPECT_EQ(in(0x3C6), 0x4A);
}

// Three bytes make an entry and the index then advances, so six bytes from 10h fill entries 10h
// and 11h and leave the write index at 12h.
TEST_F(ClvgaRegsTest, PaletteAndHiddenPalette) {
    colour(0x5B);
    wab.redraw = 0;
    out(0x3C8, 0x10);
    for (uint8_t v : {0x01, 0x02, 0x03, 0x04, 0x05, 0x06})
        out(0x3C9, v);
    EXPECT_EQ(wab.redraw, 1);
    EXPECT_EQ(in(0x3C8), 0x12);
    out(0x3C7, 0x10);
    EXPECT_EQ(in(0x3C7), 0x03);
    for (uint8_t v : {0x01, 0x02, 0x03, 0x04, 0x05, 0x06})
        EXPECT_EQ(in(0x3C9), v);
    // SR12h bit 1: the sixteen hidden entries, by index AND 0Fh.
    write_reg(SR, 0x12, 0x02);
    // 13h AND 0Fh is 3, so this fills hidden entry 3, which is why index 03h reads it back.
    out(0x3C8, 0x13);
    for (uint8_t v : {0x21, 0x22, 0x23})
        out(0x3C9, v);
    out(0x3C7, 0x03);
    for (uint8_t v : {0x21, 0x22, 0x23})
        EXPECT_EQ(in(0x3C9), v);
    // With the bit cleared the normal palette answers again, and its entry 13h must be untouched
    // by the hidden write.
    write_reg(SR, 0x12, 0x00);
    out(0x3C7, 0x13);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(in(0x3C9), 0x00);
}

TEST_F(ClvgaRegsTest, BankOffsetsFollowGr09hGr0AhGr0Bh) {
    struct Case {
        uint32_t model; // 60h: 1 MiB, 101h: 2 MiB, 5Bh: 4 MiB
        uint8_t gr0b, gr09, gr0a;
        // An offset is where the bank starts in video memory and a limit is how many bytes remain
        // from there to the end. A bank that starts at or past the end gets 0 for both.
        uint32_t offset0, limit0, offset1, limit1;
    };
    // Bit 5 of GR0Bh makes the unit 16 KiB instead of 4 KiB. Bit 0 gives the second bank its own
    // start in GR0Ah; otherwise it follows the first by 8000h. On 1 MiB, GR09h = F7h starts at
    // F7000h with 9000h left, so the second bank has 1000h at FF000h, while F8h leaves exactly
    // 8000h and the second bank gets nothing.
    const Case cases[] = {
        {0x60, 0x00, 0x10, 0x00, 0x10000, 0xF0000, 0x18000, 0xE8000},
        {0x60, 0x01, 0x10, 0x20, 0x10000, 0xF0000, 0x20000, 0xE0000},
        {0x60, 0x20, 0x40, 0x00, 0, 0, 0, 0},
        {0x60, 0x21, 0x3F, 0x40, 0xFC000, 0x4000, 0, 0},
        {0x60, 0x21, 0x00, 0x3F, 0, 0x100000, 0xFC000, 0x4000},
        {0x60, 0x00, 0xF8, 0x00, 0xF8000, 0x8000, 0, 0},
        {0x60, 0x00, 0xF7, 0x00, 0xF7000, 0x9000, 0xFF000, 0x1000},
        {0x101, 0x20, 0x7F, 0x00, 0x1FC000, 0x4000, 0, 0},
        {0x101, 0x01, 0x00, 0xFF, 0, 0x200000, 0xFF000, 0x101000},
        {0x5B, 0x20, 0xFF, 0x00, 0x3FC000, 0x4000, 0, 0},
        {0x5B, 0x00, 0xFF, 0x00, 0xFF000, 0x301000, 0x107000, 0x2F9000},
        {0x5B, 0x21, 0x80, 0x81, 0x200000, 0x200000, 0x204000, 0x1FC000},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << std::hex << "model " << c.model << " GR0Bh " << int(c.gr0b)
                                          << " GR09h " << int(c.gr09) << " GR0Ah " << int(c.gr0a));
        colour(c.model);
        write_reg(GR, 0x0A, c.gr0a);
        write_reg(GR, 0x09, c.gr09);
        write_reg(GR, 0x0B, c.gr0b);
        EXPECT_EQ(clvga->bank_offset[0], c.offset0);
        EXPECT_EQ(clvga->bank_limit[0], c.limit0);
        EXPECT_EQ(clvga->bank_offset[1], c.offset1);
        EXPECT_EQ(clvga->bank_limit[1], c.limit1);
    }
}

TEST_F(ClvgaRegsTest, RegisterResetPerModel) {
    struct Case {
        uint32_t model;
        bool pci;
        uint8_t sr0f, sr15, sr17, sr1f, misc, sr08, gr33;
        uint8_t vram_fill;
    };
    const Case cases[] = {
        {0x5B, false, 0x18, 0x03, 0x38, 0x22, 0x00, 0x00, 0x00, 0xFF},
        {0x100, false, 0x10, 0x02, 0x38, 0x22, 0x00, 0x00, 0x00, 0xFF},
        {0x101, false, 0x18, 0x03, 0x38, 0x22, 0x00, 0x00, 0x00, 0x00},
        {0x102, false, 0x98, 0x04, 0x38, 0x22, 0x00, 0x00, 0x00, 0x00},
        {0x200, false, 0x10, 0x02, 0x38, 0x22, 0x00, 0x00, 0x00, 0x00},
        {0xA0, true, 0x18, 0x03, 0x20, 0x2D, 0x03, 0xFE, 0x04, 0xFF},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << std::hex << "model " << c.model);
        // colour() would overwrite the miscellaneous output checked below. The fields are read
        // directly because port reads can mask values or change state.
        power_on(c.model, c.pci);
        const ClvgaState &s = *clvga;
        EXPECT_EQ(s.sr[0x06], 0x0F);
        EXPECT_EQ(s.sr[0x0F], c.sr0f);
        EXPECT_EQ(s.sr[0x15], c.sr15);
        EXPECT_EQ(s.sr[0x17], c.sr17);
        EXPECT_EQ(s.sr[0x1F], c.sr1f);
        EXPECT_EQ(s.misc_output, c.misc);
        EXPECT_EQ(s.sr[0x08], c.sr08);
        EXPECT_EQ(s.gr[0x33], c.gr33);
        EXPECT_EQ(s.gr[0x25], 0x06);
        EXPECT_EQ(s.gr[0x26], 0x20);
        EXPECT_EQ(s.hidden_dac, 0x01);
        // The first and last bytes stand for the whole fill, and the last one depends on the
        // memory size of the model.
        EXPECT_EQ(clvga_vram[0], c.vram_fill);
        EXPECT_EQ(clvga_vram[s.vram_size - 1], c.vram_fill);
    }
}

} // namespace

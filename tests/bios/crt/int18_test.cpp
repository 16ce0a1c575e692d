// INT 18h called by a guest program on a booted machine: one row per
// function, each with what it sets up, the registers it passes and what the
// BIOS must leave in registers, the work area, the GDCs and the CG ROM.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "bios/crt_bios.h"
#include "crt_rig.h"
#include "display/cgrom.h"
#include "display/crtc.h"
#include "display/font.h"
#include "display/gdc.h"
#include "bus/memory.h"

namespace {

// Points into the live GDC parameters, so a setup can also write through it to plant values the
// call must replace.
uint8_t *master() {
    return gdc.unit[kGdcMaster].para;
}
uint8_t *slave() {
    return gdc.unit[kGdcSlave].para;
}
std::vector<uint8_t> bytes(const uint8_t *p, size_t n) {
    return std::vector<uint8_t>(p, p + n);
}
std::vector<uint8_t> ram(uint32_t address, size_t n) {
    return bytes(&main_memory[address], n);
}
uint16_t word(uint32_t address) {
    return memory_load16(&main_memory[address]);
}
using Bytes = std::vector<uint8_t>;

// One row of the table. An empty setup is skipped, but check is called unconditionally, so each
// row must supply one.
struct Int18Case {
    const char *name;
    std::function<void()> setup;
    GuestRegs in;
    std::function<void(const GuestCall &)> check;
};

// Test output names a case by its name, not its bytes.
void PrintTo(const Int18Case &c, std::ostream *os) {
    *os << c.name;
}

// All rows share one booted machine, and nothing resets it between them. A row that depends on a
// work-area byte or a GDC bit has to set it itself or accept what earlier rows left.
class Int18Test : public ::testing::TestWithParam<Int18Case> {
  protected:
    static void SetUpTestSuite() { crt_rig_boot(); }
    static void TearDownTestSuite() { crt_rig_shutdown(); }
};

TEST_P(Int18Test, CallLeavesTheDocumentedState) {
    const Int18Case &c = GetParam();
    if (c.setup) c.setup();
    const GuestCall call = crt_rig_call(c.in);
    // Stops here if the call never returned, since the output registers would then still be the
    // zeros of the cleared block.
    ASSERT_TRUE(call.done);
    c.check(call);
}

// The two words differ, so getting 1E61h back proves that the older one was returned.
const uint16_t kTwoKeys[2] = {0x1E61, 0x1F73};

const Int18Case kCases[] = {
    {"SenseEmptyBuffer", [] { crt_rig_put_keys(nullptr, 0); }, {0x0100, 0x5555, 0, 0, 0, 0, 0, 0, 0},
     [](const GuestCall &r) {
         // BH drops to 0 to report no key while BL keeps its 55h; presetting BX to 5555h makes
         // both visible.
         EXPECT_EQ(r.out.bx, 0x0055);
         EXPECT_EQ(r.out.ax, 0x0100);
     }},
    {"SenseKeepsTheWord", [] { crt_rig_put_keys(kTwoKeys, 2); }, {0x0100, 0, 0, 0, 0, 0, 0, 0, 0},
     [](const GuestCall &r) {
         EXPECT_EQ(r.out.ax, 0x1E61);
         EXPECT_EQ(r.out.bx >> 8, 1);
         // Sensing leaves the count at 2; the reading calls below take it down to 1.
         EXPECT_EQ(main_memory[0x0528], 2);
     }},
    {"ReadNoWaitTakesTheWord", [] { crt_rig_put_keys(kTwoKeys, 2); }, {0x0500, 0, 0, 0, 0, 0, 0, 0, 0},
     [](const GuestCall &r) {
         EXPECT_EQ(r.out.ax, 0x1E61);
         EXPECT_EQ(r.out.bx >> 8, 1);
         EXPECT_EQ(main_memory[0x0528], 1);
         // The head moves one word on, from 0502h to 0504h, so the next read would give 1F73h.
         EXPECT_EQ(word(0x0524), 0x0504);
     }},
    {"ReadWithWordsWaiting", [] { crt_rig_put_keys(kTwoKeys, 2); }, {0x0000, 0, 0, 0, 0, 0, 0, 0, 0},
     [](const GuestCall &r) {
         EXPECT_EQ(r.out.ax, 0x1E61);
         EXPECT_EQ(main_memory[0x0528], 1);
     }},
    {"ShiftState", [] { main_memory[0x053A] = 0x13; }, {0x0200, 0, 0, 0, 0, 0, 0, 0, 0},
     [](const GuestCall &r) {
         EXPECT_EQ(r.out.ax, 0x0213);
         // Puts the shift state back to 0 so that it cannot leak into later rows.
         main_memory[0x053A] = 0;
     }},
    {"KeyGroupState", [] { main_memory[0x052A + 3] = 0x42; }, {0x0413, 0, 0, 0, 0, 0, 0, 0, 0},
     [](const GuestCall &r) {
         // AL = 13h reads byte 3 of the key bitmap, so its upper digit does not count towards the
         // group. The byte comes back in AH and AL is unchanged.
         EXPECT_EQ(r.out.ax, 0x4213);
         main_memory[0x052A + 3] = 0;
     }},
    {"CrtMode25Lines", nullptr, {0x0A00, 0, 0, 0, 0, 0, 0, 0, 0},
     [](const GuestCall &) {
         EXPECT_EQ(main_memory[0x053C], 0x80);
         // 053Bh holds the last raster line of a text row: 400 lines / 25 rows = 16 lines,
         // numbered 0-15, hence 0Fh.
         EXPECT_EQ(main_memory[0x053B], 0x0F);
         EXPECT_EQ(bytes(crtc_regs.reg, 4), (Bytes{0x00, 0x0F, 0x10, 0x00}));
         EXPECT_EQ(bytes(master() + kGdcParaCsrform, 3), (Bytes{0x0F, 0x00, 0x7B}));
     }},
    {"CrtMode20Lines", nullptr, {0x0A01, 0, 0, 0, 0, 0, 0, 0, 0},
     [](const GuestCall &r) {
         EXPECT_EQ(main_memory[0x053C], 0x81);
         EXPECT_EQ(main_memory[0x053B], 0x13);
         EXPECT_EQ(bytes(crtc_regs.reg, 4), (Bytes{0x1E, 0x11, 0x10, 0x00}));
         // With 20 rows each has 400 / 20 = 20 lines, so the last is 13h (19). The same 19 sits in
         // the top five bits of the third byte: 9Bh >> 3 = 13h, as 7Bh >> 3 = 0Fh does for 25
         // rows.
         EXPECT_EQ(bytes(master() + kGdcParaCsrform, 3), (Bytes{0x13, 0x00, 0x9B}));
         EXPECT_EQ(r.out.ax, 0x0A01);
     }},
    {"CrtModeSense", [] { main_memory[0x053C] = 0x81; }, {0x0B00, 0, 0, 0, 0, 0, 0, 0, 0},
     [](const GuestCall &r) { EXPECT_EQ(r.out.ax, 0x0B81); }},
    {"SingleDisplayArea",
     [] {
         main_memory[0x053C] = 0x80;
         // Filled with FFh so that the zeros expected in the last 12 bytes must come from the
         // call.
         std::memset(master() + kGdcParaPram, 0xFF, 16);
         gdc_screen.text_update = 0;
     },
     {0x0E00, 0, 0, 0x1234, 0, 0, 0, 0, 0},
     [](const GuestCall &) {
         // DX is a byte address and the GDC counts words: 1234h / 2 = 091Ah, stored low byte
         // first. The length field starts at bit 4, so 400 lines become 190h << 4 = 1900h.
         EXPECT_EQ(bytes(master() + kGdcParaPram, 16), (Bytes{0x1A, 0x09, 0x00, 0x19, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
         EXPECT_EQ(word(0x0548), 0x091A);
         EXPECT_EQ(word(0x054A), 0x1900);
         EXPECT_EQ(gdc_screen.text_update & 0x0C, 0x0C);
     }},
    {"SeveralDisplayAreas",
     [] {
         // Pairs of start address in bytes and height in rows: 5 rows from 0000h, then 20 rows
         // from 1000h. BX:CX points at the table, DH = 1 is the first area to set and DL = 2 the
         // number of areas.
         const uint16_t table[4] = {0x0000, 5, 0x1000, 20};
         for (int i = 0; i < 4; i++) memory_store16(&main_memory[0x0700 + 2 * i], table[i]);
         main_memory[0x053B] = 0x0F; // with 0597h bit 7: 256 per row
         std::memset(master() + kGdcParaPram, 0xEE, 16);
         gdc_screen.text_update = 0;
     },
     {0x0F00, 0x0000, 0x0700, 0x0102, 0, 0, 0, 0, 0},
     [](const GuestCall &) {
         // Area 1 begins at byte 4, as each area takes four bytes. Its 5 rows give 5 * 256 =
         // 0500h; area 2 starts at word 1000h / 2 = 0800h and its 20 rows give 1400h.
         EXPECT_EQ(bytes(master() + kGdcParaPram + 4, 8), (Bytes{0x00, 0x00, 0x00, 0x05, 0x00, 0x08, 0x00, 0x14}));
         // Area 0 comes before the first area asked for, so its filler must survive.
         EXPECT_EQ(bytes(master() + kGdcParaPram, 4), (Bytes{0xEE, 0xEE, 0xEE, 0xEE}));
         EXPECT_EQ(word(0x053E), 0x0700);
         EXPECT_EQ(word(0x0540), 0x0000);
         EXPECT_EQ(main_memory[0x0547], 1);
         EXPECT_EQ(main_memory[0x053D], 2);
         EXPECT_EQ(gdc_screen.text_update & 0x0C, 0x0C);
     }},
    {"CursorBlink", [] { main_memory[0x053C] = 0xC0; }, {0x1001, 0, 0, 0, 0, 0, 0, 0, 0},
     [](const GuestCall &) {
         // Bit 6, planted by the setup, is cleared, while bit 5 appears in both 053Dh and the
         // second cursor byte.
         EXPECT_EQ(main_memory[0x053C], 0x80);
         EXPECT_EQ(main_memory[0x053D], 0x20);
         EXPECT_EQ(bytes(master() + kGdcParaCsrform, 3), (Bytes{0x0F, 0x20, 0x7B}));
     }},
    {"CursorOn", [] { main_memory[0x053B] = 0x0F; }, {0x1100, 0, 0, 0, 0, 0, 0, 0, 0},
     [](const GuestCall &) { EXPECT_EQ(master()[kGdcParaCsrform], 0x8F); }},
    {"CursorOff", [] { main_memory[0x053B] = 0x0F; }, {0x1200, 0, 0, 0, 0, 0, 0, 0, 0},
     [](const GuestCall &) { EXPECT_EQ(master()[kGdcParaCsrform], 0x0F); }},
    {"CursorPosition", [] { gdc_screen.text_update = 0; }, {0x1300, 0, 0, 0x00A2, 0, 0, 0, 0, 0},
     [](const GuestCall &) {
         // Byte address 00A2h (162) becomes word 51h (81), which is row 1, column 1 on an
         // 80-column screen.
         EXPECT_EQ(bytes(master() + kGdcParaCsrw, 2), (Bytes{0x51, 0x00}));
         EXPECT_EQ(gdc_screen.text_update & 0x40, 0x40);
     }},
    {"FontPatternAnk16", nullptr, {0x1400, 0x0000, 0x0800, 0x8041, 0, 0, 0, 0, 0},
     [](const GuestCall &) {
         // A two-byte size header precedes the pattern: low byte 2 for 16 lines, high byte 1 for a
         // width of 8 dots. The pattern itself therefore starts at 0802h.
         EXPECT_EQ(word(0x0800), 0x0102);
         EXPECT_EQ(ram(0x0802, 16), bytes(font_rom + kFontAnk16 + 0x41 * 16, 16));
     }},
    {"FontPatternHalfWidthRow", nullptr, {0x1400, 0x0000, 0x0800, 0x2921, 0, 0, 0, 0, 0},
     [](const GuestCall &) {
         EXPECT_EQ(word(0x0800), 0x0102);
         // Row 29h is looked up like a kanji but is half width, so just the left 16 bytes are
         // returned.
         EXPECT_EQ(ram(0x0802, 16), bytes(font_rom + font_kanji_offset(0x29, 0x21), 16));
     }},
    {"FontPatternKanji", nullptr, {0x1400, 0x0000, 0x0800, 0x3021, 0, 0, 0, 0, 0},
     [](const GuestCall &) {
         EXPECT_EQ(word(0x0800), 0x0202);
         const uint8_t *left = font_rom + font_kanji_offset(0x30, 0x21);
         for (int row = 0; row < 16; row++) {
             EXPECT_EQ(main_memory[0x0802 + 2 * row], left[row]) << row;
             EXPECT_EQ(main_memory[0x0803 + 2 * row], left[kFontRightHalf + row]) << row;
         }
     }},
    {"FillTextVram", nullptr, {0x1600, 0, 0, 0xE141, 0, 0, 0, 0, 0},
     [](const GuestCall &) {
         EXPECT_EQ(word(0xA0000), 0x0041);
         EXPECT_EQ(word(0xA1FFE), 0x0041);
         EXPECT_EQ(main_memory[0xA2000], 0xE1);
         // The attribute fill must end here, because the memory switches share the top of this
         // area; the next check reads one of them.
         EXPECT_EQ(main_memory[0xA3FDE], 0xE1);
         EXPECT_EQ(main_memory[0xA3FE2], 0x48); // memory switch 1 kept
     }},
    {"DefineUserCharacter",
     [] {
         // Skips the two header bytes at 0900h and gives all 32 pattern bytes different values, so
         // a swapped half or line shows up.
         for (int i = 0; i < 32; i++) main_memory[0x0902 + i] = uint8_t(0x80 + i);
         cg_window.flags = 0;
     },
     {0x1A00, 0x0000, 0x0900, 0x7621, 0, 0, 0, 0, 0},
     [](const GuestCall &) {
         const uint32_t cell = font_kanji_offset(0x76, 0x21);
         for (int row = 0; row < 16; row++) {
             EXPECT_EQ(font_rom[cell + row], 0x80 + 2 * row) << row;
             EXPECT_EQ(font_rom[cell + kFontRightHalf + row], 0x81 + 2 * row) << row;
         }
         EXPECT_TRUE(cg_window.flags & kCgWindowWritten);
     }},
    {"KcgAccessModeOn", [] { gdc.mode1 &= ~0x20; }, {0x1B01, 0, 0, 0, 0, 0, 0, 0, 0},
     [](const GuestCall &) {
         EXPECT_EQ(main_memory[0x053C] & 0x08, 0x08);
         EXPECT_EQ(gdc.mode1 & 0x20, 0x20);
     }},
    {"KcgAccessModeOff", nullptr, {0x1B00, 0, 0, 0, 0, 0, 0, 0, 0},
     [](const GuestCall &) {
         // There is no setup, so in table order this clears the bits that the previous row
         // switched on.
         EXPECT_EQ(main_memory[0x053C] & 0x08, 0);
         EXPECT_EQ(gdc.mode1 & 0x20, 0);
     }},
    {"DisplayModeRefused", nullptr, {0x3007, 0x1100, 0, 0, 0, 0, 0, 0, 0},
     [](const GuestCall &r) {
         // AL = 07h is turned down with BH = 1; the next row passes 08h with the same BH and gets
         // BH = 0.
         EXPECT_EQ(r.out.ax, 0x0001);
         EXPECT_EQ(r.out.bx >> 8, 1);
     }},
    {"DisplayModeAccepted",
     [] {
         main_memory[0x053C] = 0x80;
         main_memory[0x0597] = 0x84;
     },
     {0x3008, 0x1100, 0, 0, 0, 0, 0, 0, 0},
     [](const GuestCall &r) {
         EXPECT_EQ(r.out.ax, 0x0500);
         EXPECT_EQ(r.out.bx >> 8, 0);
         // The second byte is the active words per line less 2: 4Eh + 2 = 80 here and 26h + 2 = 40
         // on the slave. The low ten bits of the last two bytes are the active lines: 6590h & 3FFh
         // = 190h = 400.
         EXPECT_EQ(bytes(master() + kGdcParaSync, 8), (Bytes{0x10, 0x4E, 0x07, 0x25, 0x07, 0x07, 0x90, 0x65}));
         EXPECT_EQ(bytes(slave() + kGdcParaSync, 8), (Bytes{0x02, 0x26, 0x03, 0x11, 0x83, 0x07, 0x90, 0x65}));
         EXPECT_EQ(bytes(master() + kGdcParaCsrform, 3), (Bytes{0x0F, 0x00, 0x7B}));
         EXPECT_EQ(bytes(crtc_regs.reg, 6), (Bytes{0x00, 0x0F, 0x10, 0x00, 0x01, 0x00}));
         EXPECT_EQ(slave()[kGdcParaPitch], 40);
         // The display starts at word 1F40h = 8000 = 200 lines of 40 words.
         EXPECT_EQ(bytes(slave() + kGdcParaPram, 2), (Bytes{0x40, 0x1F}));
         // The value is lines per row less 1, so each of the 200 graphics lines is shown twice.
         EXPECT_EQ(slave()[kGdcParaCsrform], 1);
         EXPECT_EQ(main_memory[0x0597], 0x85);
         EXPECT_EQ(main_memory[0x053C], 0x80);
     }},
    {"DisplayModeSense",
     [] {
         main_memory[0x053C] = 0x11;
         main_memory[0x0597] = 0x82;
     },
     {0x3100, 0, 0, 0, 0, 0, 0, 0, 0},
     [](const GuestCall &r) {
         EXPECT_EQ(r.out.ax, 0x3108);
         EXPECT_EQ(r.out.bx >> 8, 0x22);
     }},
    {"GraphicsAreaWholeScreen",
     [] {
         main_memory[0x0597] = 0x80;
         main_memory[0x054D] = 0x18;
         // Sets both mode bits first, so that finding them clear shows the call did it.
         gdc.mode1 |= 0x12;
     },
     {0x4200, 0, 0xC000, 0, 0, 0, 0, 0, 0},
     [](const GuestCall &) {
         EXPECT_EQ(main_memory[0x0597], 0x82);
         EXPECT_EQ(gdc.mode1 & 0x12, 0);
         EXPECT_EQ(slave()[kGdcParaCsrform], 0);
         EXPECT_EQ(gdc_screen.display_page, 0);
     }},
    {"GraphicsAreaUpperHalfPage1Colour", [] { main_memory[0x0597] = 0x80; }, {0x4200, 0, 0x7000, 0, 0, 0, 0, 0, 0},
     [](const GuestCall &) {
         EXPECT_EQ(main_memory[0x0597], 0x81);
         // CH has 01 in its top two bits, and the area then starts 200 lines in: 200 * 40 words =
         // 1F40h, low byte first.
         EXPECT_EQ(bytes(slave() + kGdcParaPram, 2), (Bytes{0x40, 0x1F}));
         EXPECT_EQ(gdc.mode1 & 0x12, 0x12);
         EXPECT_EQ(gdc.mode2 & 0x04, 0x04);
         EXPECT_EQ(slave()[kGdcParaCsrform], 1);
         EXPECT_EQ(gdc_screen.display_page, 1);
     }},
    {"Palette",
     [] {
         // Eight different digits, so that a misplaced one is noticed. They lie at BX + 4 in
         // segment 0.
         const uint8_t p[4] = {0x76, 0x54, 0x32, 0x10};
         std::memcpy(&main_memory[0x0A04], p, 4);
     },
     {0x4300, 0x0A00, 0, 0, 0, 0, 0, 0, 0},
     [](const GuestCall &) { EXPECT_EQ(bytes(gdc.digital_palette, 4), (Bytes{0x15, 0x04, 0x37, 0x26})); }},
    {"GraphicsWriteMode", [] { main_memory[0x054C] &= 0xFE; main_memory[0x054D] = 0x18; },
     {0x4A00, 0, 0x1000, 0, 0, 0, 0, 0, 0},
     [](const GuestCall &) {
         EXPECT_EQ(slave()[kGdcParaSync], 0x10);
         // CH = 10h leaves bit 4 set and clears bit 3, turning 18h into 10h.
         EXPECT_EQ(main_memory[0x054D], 0x10);
     }},
    {"Colour256ModeOff",
     [] {
         main_memory[0x045C] |= 0x40;
         main_memory[0x0597] = 0x82;
         main_memory[0x054D] = 0x98;
     },
     {0x4D00, 0, 0x0000, 0, 0, 0, 0, 0, 0},
     [](const GuestCall &) {
         // From 98h, bit 7 is cleared and bit 2 is set, while bits 3 and 4 stay.
         EXPECT_EQ(main_memory[0x054D], 0x1C);
         EXPECT_EQ(gdc.colour_mode & kGdcColour256, 0u);
     }},
    {"UnknownFunctionKeepsEveryRegister", nullptr, {0x9911, 0x2233, 0x4455, 0x6677, 0x8899, 0xAABB, 0xCCDD, 0x0000, 0x1234},
     [](const GuestCall &r) {
         const GuestRegs e{0x9911, 0x2233, 0x4455, 0x6677, 0x8899, 0xAABB, 0xCCDD, 0x0000, 0x1234};
         // A raw compare works because GuestRegs is nine 16-bit words with no padding. The flags
         // are not part of it.
         EXPECT_EQ(std::memcmp(&r.out, &e, sizeof e), 0);
     }},
};

// The row's name becomes part of the test name, so it must be unique and hold just letters and
// digits.
INSTANTIATE_TEST_SUITE_P(Functions, Int18Test, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Int18Case> &info) { return info.param.name; });

} // namespace

// Text VRAM, the CG window and the plain graphics planes, access by access
// through the memory dispatch: what lands in the image, which dirty-map bits
// and update flags are set and which wait is charged.
#include <cstring>
#include <memory>
#include <sstream>
#include <vector>

#include "display/cgrom.h"
#include "display/font.h"
#include "display/gdc.h"
#include "display/memory_handlers.h"
#include "bus/memory.h"
#include "vram_test_support.h"

namespace {

// Extra set-up before the access.
enum Setup : uint8_t {
    kPlain = 0,
    kSwitchesOpen = 1, // port 68h 0Dh: mode flip-flop 6 set
    kGlyph = 2,        // CG window on a known glyph: low lines A0h+i, high lines B0h+i
    // Enough on its own: apply_setup loads the glyph bytes for this bit as well as for kGlyph, so
    // a case need not combine the two.
    kUserGlyph = 4,    // ... which is a user-defined one (flags bit 0)
};

constexpr uint32_t kGlyphLow = 0x1230;
constexpr uint32_t kGlyphHigh = 0x1A30;

// One byte of whichever array the list describes, with the index relative to that array. The value
// is the complete byte after the access, not just the bits added to it.
struct Byte {
    uint32_t index;
    uint8_t value;
};

// One access and everything it may change. Empty lists and zero flags are checks too: an unlisted
// change in the image or in either dirty map fails the case.
struct DispatchCase {
    const char *what;
    uint32_t mode; // VRAM access mode word
    uint8_t setup; // Setup bits
    char op;       // 'r' or 'w'
    uint32_t address;
    int width;
    // Little-endian in both directions: the dword 44332211h has 11h at the lowest address.
    uint32_t value;               // written, or expected from the read
    std::vector<Byte> image;      // main_memory bytes that change (font_rom included)
    // The index is the cell number, (address & 1FFFh) >> 1, so a cell's code and attribute share
    // one byte. Codes leave 1 and attributes 3: the word at A1FFFh marks FFFh with 1 and, through
    // A2000h, 000h with 3.
    std::vector<Byte> text_dirty; // tram_dirty_map bytes that become non-zero
    // The index is the low 15 bits of the address, so the planes share entries: B8010h marks 10h.
    // Page 0 leaves 1, page 1 leaves 2.
    std::vector<Byte> vram_dirty; // vram_dirty_map bytes that become non-zero
    uint8_t text_update;
    uint8_t graph_update;
    // Counted per byte or word access, so a dword pays double: 3 becomes 6 for text and the CG
    // window, 5 becomes 10 for the planes. A text write that stores nothing still costs 3.
    int32_t clocks; // waits charged
    // The whole flags value after the access, so a kUserGlyph case has to list kCgWindowUserGlyph
    // even when its write is ignored.
    uint8_t cg_flags = 0;
};

constexpr uint32_t kFont = kFontRomOffset;

// Works from the fill pattern and not from main_memory, so it only fits bytes that still hold
// their power-on fill.
uint32_t image_word(uint32_t address) {
    return vram_test_pattern(address) | vram_test_pattern(address + 1) << 8;
}

// Has to run after power-on and before the snapshots; otherwise the bytes planted here would count
// as changes made by the access.
void apply_setup(uint8_t setup) {
    // 0Dh is 6 << 1 | 1: the flip-flop number sits above bit 0, and bit 0 is the new state.
    if (setup & kSwitchesOpen) vram_test_out(0x68, 0x0D);
    if (setup & (kGlyph | kUserGlyph)) {
        for (uint32_t i = 0; i < kFontSlotSize; ++i) {
            font_rom[kGlyphLow + i] = static_cast<uint8_t>(0xA0 + i);
            font_rom[kGlyphHigh + i] = static_cast<uint8_t>(0xB0 + i);
        }
        // Known neighbours on both sides of the window, for words that straddle its edges: A3FFFh
        // reads 3Fh then A0h, giving A03Fh, and A4FFFh reads BFh then 50h, giving 50BFh.
        main_memory[0xA3FFF] = 0x3F;
        main_memory[0xA5000] = 0x50;
        cg_window.low = kGlyphLow;
        cg_window.high = kGlyphHigh;
    }
    if (setup & kUserGlyph) cg_window.flags = kCgWindowUserGlyph;
}

// Lists differing bytes as hex index=value, so an empty string means equal. `before` must hold at
// least N bytes. The int cast prints a number where a uint8_t would print as a character.
template <size_t N> std::string changed_bytes(const uint8_t (&now)[N], const uint8_t *before) {
    std::ostringstream os;
    for (size_t i = 0; i < N; ++i)
        if (now[i] != before[i]) os << std::hex << i << '=' << int(now[i]) << ' ';
    return os.str();
}

// Same format as changed_bytes, so a failure message shows both lists alike. It takes no part in
// the comparison itself.
std::string expected_bytes(const std::vector<Byte> &list) {
    std::ostringstream os;
    for (const Byte &b : list)
        os << std::hex << b.index << '=' << int(b.value) << ' ';
    return os.str();
}

TEST_F(VramTest, AccessesThroughTheDispatch) {
    // clang-format off
    const std::vector<DispatchCase> cases = {
        // Text codes and attributes.
        {"code word", 0, kPlain, 'w', 0xA0100, 2, 0x1234, {{0xA0100, 0x34}, {0xA0101, 0x12}}, {{0x080, 1}},
         {}, 1, 0, 3},
        {"code dword charges the text wait twice", 0, kPlain, 'w', 0xA0000, 4, 0x44332211,
         {{0xA0000, 0x11}, {0xA0001, 0x22}, {0xA0002, 0x33}, {0xA0003, 0x44}}, {{0, 1}, {1, 1}}, {}, 1, 0, 6},
        {"code word at A1FFFh reaches the first attribute", 0, kPlain, 'w', 0xA1FFF, 2, 0x1234,
         {{0xA1FFF, 0x34}, {0xA2000, 0x12}}, {{0xFFF, 1}, {0x000, 3}}, {}, 1, 0, 3},
        {"attribute byte at an odd address is ignored", 0, kPlain, 'w', 0xA2001, 1, 0x77, {}, {}, {}, 0, 0,
         3},
        {"attribute word at A2001h stores its high byte at A2002h only", 0, kPlain, 'w', 0xA2001, 2, 0x1234,
         {{0xA2002, 0x12}}, {{0x001, 3}}, {}, 1, 0, 3},
        {"memory switch A3FE2h ignored with flip-flop 6 clear", 0, kPlain, 'w', 0xA3FE2, 1, 0x5A, {}, {}, {},
         0, 0, 3},
        {"memory switch A3FE2h stored after port 68h 0Dh", 0, kSwitchesOpen, 'w', 0xA3FE2, 1, 0x5A,
         {{0xA3FE2, 0x5A}}, {{0xFF1, 3}}, {}, 1, 0, 3},
        {"A3FE0h is an attribute, not a switch", 0, kPlain, 'w', 0xA3FE0, 1, 0x11, {{0xA3FE0, 0x11}},
         {{0xFF0, 3}}, {}, 1, 0, 3},
        {"word at A3FFFh changes nothing", 0, kSwitchesOpen | kUserGlyph, 'w', 0xA3FFF, 2, 0x1234, {}, {}, {},
         0, 0, 3, kCgWindowUserGlyph},
        {"A5000h and above keep nothing", 0, kPlain, 'w', 0xA5000, 1, 0x42, {}, {}, {}, 0, 0, 3},
        {"code word read: the image, the text wait", 0, kPlain, 'r', 0xA0010, 2, image_word(0xA0010), {}, {},
         {}, 0, 0, 3},
        {"attribute byte read: the image, the text wait", 0, kPlain, 'r', 0xA3FE2, 1, vram_test_pattern(0xA3FE2),
         {}, {}, {}, 0, 0, 3},
        {"code dword read: the text wait twice", 0, kPlain, 'r', 0xA1000, 4,
         image_word(0xA1000) | image_word(0xA1002) << 16, {}, {}, {}, 0, 0, 6},

        // CG window.
        {"CG write at A4001h with flags bit 0 clear", 0, kGlyph, 'w', 0xA4001, 1, 0x99, {}, {}, {}, 0, 0, 3},
        {"CG write at an even address", 0, kUserGlyph, 'w', 0xA4002, 1, 0x99, {}, {}, {}, 0, 0, 3,
         kCgWindowUserGlyph},
        {"CG write at A4003h into a user glyph, line 1", 0, kUserGlyph, 'w', 0xA4003, 1, 0x99,
         {{kFont + kGlyphHigh + 1, 0x99}}, {}, {}, 0, 0, 3, kCgWindowUserGlyph | kCgWindowWritten},
        {"CG word write: the odd byte only", 0, kUserGlyph, 'w', 0xA401E, 2, 0x8877,
         {{kFont + kGlyphHigh + 15, 0x88}}, {}, {}, 0, 0, 3, kCgWindowUserGlyph | kCgWindowWritten},
        {"CG word read at A4000h: low and high byte of line 0", 0, kGlyph, 'r', 0xA4000, 2, 0xB0A0, {}, {},
         {}, 0, 0, 3},
        {"CG byte read at an odd address", 0, kGlyph, 'r', 0xA401F, 1, 0xBF, {}, {}, {}, 0, 0, 3},
        {"CG window repeats every 32 bytes", 0, kGlyph, 'r', 0xA4FE4, 1, 0xA2, {}, {}, {}, 0, 0, 3},
        {"CG dword read: lines 0 and 1", 0, kGlyph, 'r', 0xA4000, 4, 0xB1A1B0A0, {}, {}, {}, 0, 0, 6},
        {"word at A3FFFh: last attribute byte, window line 0", 0, kGlyph, 'r', 0xA3FFF, 2, 0xA03F, {}, {}, {},
         0, 0, 3},
        {"word at A4FFFh: window line 15, then A5000h", 0, kGlyph, 'r', 0xA4FFF, 2, 0x50BF, {}, {}, {}, 0, 0,
         3},

        // Plain planes.
        {"page-0 byte at B8010h", 0, kPlain, 'w', 0xB8010, 1, 0x12, {{0xB8010, 0x12}}, {}, {{0x10, 1}}, 0, 1,
         5},
        {"page-1 dword at B0000h marks offsets 0-3 with bit 1", 0x01, kPlain, 'w', 0xB0000, 4, 0x44332211,
         {{0x1B0000, 0x11}, {0x1B0001, 0x22}, {0x1B0002, 0x33}, {0x1B0003, 0x44}}, {},
         {{0, 2}, {1, 2}, {2, 2}, {3, 2}}, 0, 2, 10},
        {"page-1 read", 0x01, kPlain, 'r', 0xA8100, 2, image_word(0x1A8100), {}, {}, {}, 0, 0, 5},
        {"page-0 dword read charges the wait twice", 0, kPlain, 'r', 0xA8100, 4,
         image_word(0xA8100) | image_word(0xA8102) << 16, {}, {}, {}, 0, 0, 10},
        {"E0000h is open without the analog board", 0, kPlain, 'w', 0xE0000, 1, 0x12, {}, {}, {}, 0, 0, 0},
        {"E0000h reads all ones without the analog board", 0, kPlain, 'r', 0xE0000, 2, 0xFFFF, {}, {}, {}, 0,
         0, 0},
        {"E0000h page 1 with the analog board", 0x11, kPlain, 'w', 0xE0004, 2, 0xBEEF,
         {{0x1E0004, 0xEF}, {0x1E0005, 0xBE}}, {}, {{4, 2}, {5, 2}}, 0, 2, 5},
        {"GRCG off (mode bits 01) is plain", 0x04, kPlain, 'w', 0xA8000, 1, 0x66, {{0xA8000, 0x66}}, {},
         {{0, 1}}, 0, 1, 5},
        {"RMW mode reads plain", 0x0C, kPlain, 'r', 0xB0001, 1, vram_test_pattern(0xB0001), {}, {}, {}, 0, 0,
         5},
        {"the F00000h mirror reaches the planes", 0x00, kPlain, 'w', 0xFA8002, 1, 0x77, {{0xA8002, 0x77}}, {},
         {{2, 1}}, 0, 1, 5},
    };
    // clang-format on

    const std::unique_ptr<uint8_t[]> before(new uint8_t[kMainMemorySize]);
    uint8_t text_before[kTramDirtySize];
    uint8_t vram_before[kVramDirtySize];
    for (const DispatchCase &c : cases) {
        SCOPED_TRACE(c.what);
        // A new power cycle per case keeps stored bytes, dirty bits and an opened flip-flop 6 from
        // reaching the next one.
        vram_test_power_off();
        vram_test_power_on();
        memory_select_vram_handlers(c.mode);
        apply_setup(c.setup);
        // Cleared after the set-up, so the values checked below come from the access alone.
        gdc_screen.text_update = 0;
        gdc_screen.graph_update = 0;
        std::memcpy(before.get(), main_memory, kMainMemorySize);
        std::memcpy(text_before, tram_dirty_map, sizeof(text_before));
        std::memcpy(vram_before, vram_dirty_map, sizeof(vram_before));
        // The result is dropped on purpose: this call sets the starting point, and the one after
        // the access then returns only that access's waits.
        vram_test_clocks_charged();

        if (c.op == 'w') {
            vram_test_write(c.address, c.width, c.value);
        } else {
            EXPECT_EQ(vram_test_read(c.address, c.width), c.value);
        }

        std::vector<Byte> image = c.image;
        // Patching the expected bytes into the snapshot lets a single compare of the whole image
        // catch stray writes, such as one that lands in the other page.
        for (const Byte &b : image) {
            EXPECT_EQ(main_memory[b.index], b.value) << std::hex << b.index;
            before[b.index] = b.value;
        }
        EXPECT_EQ(std::memcmp(main_memory, before.get(), kMainMemorySize), 0) << "other image bytes changed";
        // The snapshot is patched here too, so a missing mark shows up as a difference just as an
        // extra one does.
        for (const Byte &b : c.text_dirty)
            text_before[b.index] = b.value;
        EXPECT_EQ(changed_bytes(tram_dirty_map, text_before), "")
            << "text dirty " << expected_bytes(c.text_dirty);
        for (const Byte &b : c.vram_dirty)
            vram_before[b.index] = b.value;
        EXPECT_EQ(changed_bytes(vram_dirty_map, vram_before), "")
            << "vram dirty " << expected_bytes(c.vram_dirty);
        EXPECT_EQ(gdc_screen.text_update, c.text_update);
        EXPECT_EQ(gdc_screen.graph_update, c.graph_update);
        EXPECT_EQ(vram_test_clocks_charged(), c.clocks);
        EXPECT_EQ(cg_window.flags, c.cg_flags);
    }
}

// The feed list is never cleared in this test, so each check names all the feeds so far.
TEST_F(VramTest, WindowReadsFeedTheSelectedCharacterOnce) {
    cg_window.low = kGlyphLow;
    cg_window.high = kGlyphHigh;
    // The first window read feeds the glyph at `low`; the next one does not.
    cg_glyph_pending.pending = kCgPendingFirstByte;
    EXPECT_EQ(memory_read8(0xA4FFE), font_rom[kGlyphLow + 15]);
    EXPECT_EQ(memory_read8(0xA4001), font_rom[kGlyphHigh]);
    EXPECT_EQ(vram_test_feeds, std::vector<uint32_t>{kGlyphLow});
    EXPECT_EQ(cg_glyph_pending.pending, 0u);

    // A word read anywhere in the slot feeds, even outside the window:
    // above it, and among the character codes below it.
    cg_glyph_pending.pending = kCgPendingSecondByte;
    // Only the side effect matters, so the value read is ignored.
    memory_read16(0xA6000);
    EXPECT_EQ(vram_test_feeds, (std::vector<uint32_t>{kGlyphLow, kGlyphLow}));
    EXPECT_EQ(cg_glyph_pending.pending, 0u);
    cg_glyph_pending.pending = kCgPendingFirstByte;
    memory_read16(0xA0100);
    EXPECT_EQ(vram_test_feeds, (std::vector<uint32_t>{kGlyphLow, kGlyphLow, kGlyphLow}));
    EXPECT_EQ(cg_glyph_pending.pending, 0u);

    // A byte outside the window does not.
    cg_glyph_pending.pending = kCgPendingSecondByte;
    memory_read8(0xA6000);
    // Still three feeds, and the request stays pending because nothing consumed it.
    EXPECT_EQ(vram_test_feeds.size(), 3u);
    EXPECT_EQ(cg_glyph_pending.pending, kCgPendingSecondByte);
}

} // namespace

// The display memory records as the state file stores them: raw bytes that
// come back unchanged, and hostile bytes that the load sanitisers bring back
// inside every buffer.
#include <cstring>
#include <vector>

#include "display/cgrom.h"
#include "display/crtc.h"
#include "display/font.h"
#include "display/pegc.h"
#include "display/vramctrl.h"
#include "bus/memory.h"
#include "vram_test_support.h"

namespace {

struct Chunk {
    const char *name;
    void *record;
    size_t size;
};

const std::vector<Chunk> &chunks() {
    static const std::vector<Chunk> list = {
        {"CRTC", &crtc_state, 24}, {"CRTC2", &crtc_regs, 6},       {"VRAMCTRL", &vram_control, 276},
        {"PEGC", &pegc, 76},       {"VRAMEX", pegc_vram, 0x80000},
    };
    return list;
}

std::vector<std::vector<uint8_t>> save_all() {
    std::vector<std::vector<uint8_t>> saved;
    for (const Chunk &c : chunks()) {
        const auto *p = static_cast<const uint8_t *>(c.record);
        saved.emplace_back(p, p + c.size);
    }
    return saved;
}

// What the state reader does for these chunks: raw bytes, then sanitise,
// then the rows for the loaded mode word.
void load_all(const std::vector<std::vector<uint8_t>> &saved) {
    for (size_t i = 0; i < chunks().size(); ++i)
        std::memcpy(chunks()[i].record, saved[i].data(), chunks()[i].size);
    crtc_sanitize_loaded();
    vramctrl_sanitize_loaded();
    pegc_sanitize_loaded();
    memory_select_vram_handlers(vram_control.mode);
}

TEST(DisplayStateLayout, ChunkSizes) {
    EXPECT_EQ(sizeof(CrtcState), 24u);
    EXPECT_EQ(sizeof(CrtcRegisters), 6u);
    EXPECT_EQ(sizeof(VramControl), 276u);
    EXPECT_EQ(sizeof(PegcPlaneState), 76u);
    EXPECT_EQ(sizeof(pegc_vram), 0x80000u);
    EXPECT_EQ(sizeof(CgWindowState), 12u);
}

TEST_F(VramTest, RecordsRoundTripAsRawBytes) {
    // A machine in the middle of things: GRCG tiles half loaded, odd CRTC
    // registers, 256 colours with banks, plane mode inside a line.
    vram_test_out(0x7C, 0xC3);
    vram_test_out(0x7E, 0x12);
    vram_test_out(0x7E, 0x34);
    vram_test_out(0x72, 0x0B);
    vram_test_out(0x7A, 0x1E);
    vram_test_enter_256();
    memory_write8(0xE0004, 0x07);
    memory_write8(0xE0006, 0x0C);
    memory_write16(0xE0110, 0x0FF);
    memory_write32(0xE010C, 0xFFFFFFFF);
    memory_write8(0xE0114, 0x33);
    memory_write8(0xE0100, 0x01);
    memory_read16(0xA8010);
    memory_write16(0xA8012, 0x5AA5);
    ASSERT_NE(pegc.pixels_remaining, 0u);
    const uint16_t compare = memory_read16(0xA8020);
    const auto saved = save_all();

    vram_test_power_off();
    vram_test_power_on();
    load_all(saved);
    const auto reloaded = save_all();
    for (size_t i = 0; i < saved.size(); ++i)
        EXPECT_TRUE(saved[i] == reloaded[i]) << chunks()[i].name;
    // The machine goes on where it was: plane mode, its registers, its rows.
    EXPECT_EQ(memory_read16(0xA8020), compare);
    EXPECT_EQ(vram_test_in(0x7C), 0xC3);
    vram_test_out(0x7E, 0x56);
    EXPECT_EQ(crtc_state.tile[2], 0x5656);
}

TEST_F(VramTest, SanitisersBringHostileBytesBackInRange) {
    crtc_state.tile_index = 0xFFFFFFFF;
    crtc_state.chip_level = 0x100;
    std::memset(crtc_regs.reg, 0xFF, sizeof(crtc_regs.reg));
    vram_control.mode = 0xFFFFFFFF;
    memory_store16(vram_control.regs + kPegcRegLength, 0x00FF); // 256-pixel lines
    pegc.enabled = 0x80;
    pegc.latch_position = 0xFFFFFFF0;
    pegc.pixels_remaining = 0xFFFFFFFF;
    cg_window.low = 0xFFFFFFF0;
    cg_window.high = kFontRomSize;
    crtc_sanitize_loaded();
    vramctrl_sanitize_loaded();
    pegc_sanitize_loaded();
    cgwindow_sanitize_loaded();

    EXPECT_EQ(crtc_state.tile_index, 3u);
    EXPECT_EQ(crtc_state.chip_level, kGrcgLevelEgc);
    EXPECT_EQ(crtc_regs.reg[5], 0x1F);
    EXPECT_EQ(vram_control.mode, 0x3Fu);
    EXPECT_EQ(pegc.enabled, 1);
    EXPECT_EQ(pegc.latch_position, 16u);
    EXPECT_EQ(pegc.pixels_remaining, 256u);
    EXPECT_EQ(cg_window.low, CG_BLANK_SLOT);
    EXPECT_EQ(cg_window.high, CG_BLANK_SLOT);

    // The last glyph slot is a fair offset and stays.
    cg_window.low = kFontRomSize - kFontSlotSize;
    cgwindow_sanitize_loaded();
    EXPECT_EQ(cg_window.low, kFontRomSize - kFontSlotSize);

    // What used them now stays inside its buffers.
    memory_select_vram_handlers(vram_control.mode);
    vram_test_out(0x7E, 0x99);
    EXPECT_EQ(crtc_state.tile[3], 0x9999);
    EXPECT_EQ(memory_read16(0xA4FFE), font_rom[kFontRomSize - 1] | font_rom[CG_BLANK_SLOT + 15] << 8);
}

} // namespace

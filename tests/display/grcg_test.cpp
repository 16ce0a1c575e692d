// GRCG and CRTC ports: the charger's tile write, read-modify-write and tile
// compare read through the memory dispatch, the tile rotation, chip levels,
// the CRTC line registers and the resets.
#include <vector>

#include "display/crtc.h"
#include "display/gdc.h"
#include "display/memory_handlers.h"
#include "display/vramctrl.h"
#include "core/machine_config.h"
#include "bus/memory.h"
#include "machine/pccore.h"
#include "vram_test_support.h"

namespace {

// Indexed by plane number, the same order in which port 7Eh takes the tiles. The fourth plane is
// not contiguous with the other three, so its address cannot be computed from the first.
constexpr uint32_t kPlaneBase[4] = {0xA8000, 0xB0000, 0xB8000, 0xE0000};

// Returns a reference straight into main_memory, so setup and checks bypass the dispatch: no tile
// logic, dirty mark or clock charge comes from using it. The offset is not masked here; callers
// must keep it within 0000h-7FFFh or they land outside the plane.
uint8_t &plane_byte(int page, int n, uint32_t offset) {
    return main_memory[kPlaneBase[n] + (page ? kVramPage1Offset : 0) + offset];
}

// One access and its expected outcome. The op decides which results count: 'w' compares after and
// ignores read, 'r' compares read and leaves after empty. The clocks are compared for both.
struct GrcgCase {
    const char *what;
    uint8_t mode;      // port 7Ch
    uint8_t tiles[4];  // port 7Eh, in order
    uint8_t page;      // port A6h
    uint8_t planes[4]; // every plane byte the access touches, before
    char op;
    uint32_t address;
    int width;
    uint32_t value;   // written value (a mask for RMW)
    uint8_t after[4]; // writes: each touched byte of plane n afterwards
    uint32_t read;    // reads: the result
    int32_t clocks;
};

// Runs each table row on a freshly powered machine. Worked row: RMW with mask 0Fh on plane 1
// holding 33h with tile 00h keeps 30h and takes 0 from the tile, giving 30h. For a compare, plane
// 1 holding 32h against tile 33h differs in bit 0, so each byte reads FEh.
TEST_F(VramTest, GrcgAccessesThroughTheDispatch) {
    // clang-format off
    const std::vector<GrcgCase> cases = {
        {"TDW byte: the value is ignored", 0x80, {0xFF, 0x00, 0xFF, 0x00}, 0, {0x12, 0x34, 0x56, 0x78}, 'w',
         0xA8010, 1, 0x5A, {0xFF, 0x00, 0xFF, 0x00}, 0, 7},
        {"TDW word through another window", 0x80, {0xFF, 0x00, 0xFF, 0x00}, 0, {0x12, 0x34, 0x56, 0x78}, 'w',
         0xB8010, 2, 0x5A5A, {0xFF, 0x00, 0xFF, 0x00}, 0, 7},
        {"TDW dword charges the GRCG wait twice", 0x80, {0x11, 0x22, 0x33, 0x44}, 0, {0, 0, 0, 0}, 'w',
         0xB0100, 4, 0, {0x11, 0x22, 0x33, 0x44}, 0, 14},
        {"TDW mode 81h never writes plane 0", 0x81, {0xFF, 0x00, 0xFF, 0x00}, 0, {0x12, 0x34, 0x56, 0x78},
         'w', 0xA8010, 1, 0, {0x12, 0x00, 0xFF, 0x00}, 0, 7},
        {"TDW page 1", 0x80, {0xAA, 0xBB, 0xCC, 0xDD}, 1, {0, 0, 0, 0}, 'w', 0xA8020, 2, 0,
         {0xAA, 0xBB, 0xCC, 0xDD}, 0, 7},
        {"RMW C0h of FFh at B0000h", 0xC0, {0xFF, 0x00, 0x00, 0x00}, 0, {0xF0, 0x33, 0x0F, 0x55}, 'w',
         0xB0000, 1, 0xFF, {0xFF, 0x00, 0x00, 0x00}, 0, 7},
        {"RMW keeps the bits outside the mask", 0xC0, {0xFF, 0x00, 0xFF, 0x00}, 0, {0xF0, 0x33, 0x0F, 0x55},
         'w', 0xA8000, 1, 0x0F, {0xFF, 0x30, 0x0F, 0x50}, 0, 7},
        {"RMW dword, one mask byte per plane byte", 0xC0, {0xFF, 0x00, 0xFF, 0x00}, 0,
         {0xF0, 0x33, 0x0F, 0x55}, 'w', 0xA8100, 4, 0x0F0F0F0F, {0xFF, 0x30, 0x0F, 0x50}, 0, 14},
        {"RMW mode C1h never writes plane 0", 0xC1, {0xFF, 0xFF, 0xFF, 0xFF}, 1, {0x00, 0x00, 0x00, 0x00},
         'w', 0xB8004, 2, 0xFFFF, {0x00, 0xFF, 0xFF, 0xFF}, 0, 7},
        {"TCR: every plane equals its tile", 0x80, {0xF0, 0x33, 0x0F, 0x55}, 0, {0xF0, 0x33, 0x0F, 0x55}, 'r',
         0xA8010, 1, 0, {}, 0xFF, 7},
        {"TCR: plane 1 differs in bit 0", 0x80, {0xF0, 0x33, 0x0F, 0x55}, 0, {0xF0, 0x32, 0x0F, 0x55}, 'r',
         0xB0010, 2, 0, {}, 0xFEFE, 7},
        {"TCR mode 81h ignores plane 0", 0x81, {0xF0, 0x33, 0x0F, 0x55}, 0, {0x0F, 0x33, 0x0F, 0x55}, 'r',
         0xA8010, 1, 0, {}, 0xFF, 7},
        {"TCR dword on page 1", 0x80, {0x00, 0x00, 0x00, 0x80}, 1, {0x00, 0x00, 0x00, 0x00}, 'r', 0xE0010, 4,
         0, {}, 0x7F7F7F7F, 14},
        {"TCR with every plane off", 0x8F, {0x00, 0x00, 0x00, 0x00}, 0, {0x12, 0x34, 0x56, 0x78}, 'r',
         0xA8010, 1, 0, {}, 0xFF, 7},
    };
    // clang-format on
    for (const GrcgCase &c : cases) {
        SCOPED_TRACE(c.what);
        // Power cycling per case keeps dirty marks and plane bytes of one row from satisfying or
        // spoiling the exact comparisons of the next.
        vram_test_power_off();
        vram_test_power_on();
        vram_test_out(0x6A, 0x01); // analog board: plane E0000h reachable
        vram_test_out(0xA6, c.page);
        // The mode goes out before the tiles because a mode write restarts the tile index; in the
        // other order the next tile would not be certain to land in plane 0.
        vram_test_out(0x7C, c.mode);
        for (uint8_t tile : c.tiles)
            vram_test_out(0x7E, tile);
        // The window an address lies in does not select a plane while the charger is on; only the
        // low 15 bits count. B8010h and A8010h both reach offset 0010h of all four planes.
        const uint32_t offset = c.address & 0x7FFF;
        for (int n = 0; n < 4; ++n)
            for (int i = 0; i < c.width; ++i)
                plane_byte(c.page, n, offset + i) = c.planes[n];
        // Cleared after the setup, so that whatever is set later comes from the access under test.
        gdc_screen.graph_update = 0;
        // The result is dropped on purpose: the call takes the clocks of the setup out of the
        // count that is compared at the end of the case.
        vram_test_clocks_charged();

        if (c.op == 'r') {
            // A compare read must not request a redraw, hence the check on graph_update right
            // after it.
            EXPECT_EQ(vram_test_read(c.address, c.width), c.read);
            EXPECT_EQ(gdc_screen.graph_update, 0);
        } else {
            vram_test_write(c.address, c.width, c.value);
            // Dirty marks carry one bit per page. The checks below are for equality, so a write
            // that also marked the other page would fail.
            const uint8_t bit = c.page ? kVramDirtyPage1 : kVramDirtyPage0;
            for (int i = 0; i < c.width; ++i) {
                for (int n = 0; n < 4; ++n)
                    EXPECT_EQ(plane_byte(c.page, n, offset + i), c.after[n])
                        << "plane " << n << " byte " << i;
                // The map is indexed by plane offset, not by address, so one entry stands for the
                // same byte in all four planes. It is marked even when the mode keeps a plane from
                // being written.
                EXPECT_EQ(vram_dirty_map[offset + i], bit) << i;
            }
            EXPECT_EQ(gdc_screen.graph_update, bit);
            // The other page is untouched.
            for (int n = 0; n < 4; ++n)
                EXPECT_EQ(plane_byte(!c.page, n, offset),
                          vram_test_pattern(kPlaneBase[n] + (c.page ? 0 : kVramPage1Offset) + offset));
        }
        // A byte or word costs 7 clocks, a dword 14, because the dword is charged as two accesses.
        EXPECT_EQ(vram_test_clocks_charged(), c.clocks);
    }
}

// Every set of enabled planes (mode bits 0-3), for each operation and
// width, on both pages and across the end of the planes (offset 7FFEh wraps
// to 0000h), against the rule computed byte by byte: TDW puts the tile into
// each enabled plane, RMW the tile's bits under the mask, and TCR answers 1
// where every enabled plane equals its tile.
TEST_F(VramTest, GrcgEveryPlaneSetMatchesTheRuleByteByByte) {
    // Four different tiles, so a tile applied to the wrong plane shows up in the result.
    const uint8_t tiles[4] = {0xC3, 0x5A, 0x0F, 0xF0};
    // Start value that varies with plane and offset, cut to eight bits. For plane 0 at offset
    // 1235h, 35h * 1235h ends in F9h, and adding 1Dh gives 16h. Neighbouring bytes differ, so a
    // swapped byte lane or a missed wrap is noticed.
    const auto before = [](int n, uint32_t o) { return static_cast<uint8_t>(0x1D * (n + 1) + 0x35 * o); };
    const char ops[3] = {'t', 'm', 'r'}; // TDW, RMW, TCR
    vram_test_out(0x6A, 0x01); // analog board: plane E0000h reachable
    for (char op : ops) {
        for (uint8_t planes_off = 0; planes_off < 16; ++planes_off) {
            for (int page : {0, 1}) {
                for (int width : {1, 2, 4}) {
                    // The first address is odd and lies inside the planes. The second has offset
                    // 7FFEh, so a dword touches 7FFEh, 7FFFh, 0000h and 0001h.
                    for (uint32_t address : {0xA9235u, 0xAFFFEu}) {
                        SCOPED_TRACE(testing::Message() << op << " mode bits " << int(planes_off) << " page "
                                                        << page << " width " << width << " at " << std::hex
                                                        << address);
                        // There is no power cycle between rounds, so page, mode, tiles and the
                        // touched bytes are all set again each time.
                        vram_test_out(0xA6, static_cast<uint8_t>(page));
                        // TDW and TCR share mode 80h; whether the access is a write or a read
                        // picks between them. A set low bit switches its plane off, so 0Fh leaves
                        // none enabled.
                        vram_test_out(0x7C, static_cast<uint8_t>((op == 'm' ? 0xC0 : 0x80) | planes_off));
                        for (uint8_t tile : tiles)
                            vram_test_out(0x7E, tile);
                        const uint32_t offset = address & 0x7FFF;
                        uint32_t at[4];
                        for (int i = 0; i < width; ++i) {
                            // Wrapped offsets are kept in a list so that the fill and the later
                            // checks look at the same bytes.
                            at[i] = (offset + i) & 0x7FFF;
                            for (int n = 0; n < 4; ++n)
                                plane_byte(page, n, at[i]) = before(n, at[i]);
                        }
                        // Taken low byte first this gives masks 0Fh, F0h, 93h and 6Ch, a different
                        // one for each byte lane. Narrower accesses use only the low ones, and TDW
                        // must ignore them all.
                        const uint32_t mask = 0x6C93F00Fu;
                        if (op == 'r') {
                            uint32_t expected = 0;
                            for (int i = 0; i < width; ++i) {
                                // Gathers the bits in which some enabled plane departs from its
                                // tile. With only plane 0 enabled at offset 1235h, C3h ^ 16h is
                                // D5h, so the answer is 2Ah. With no plane enabled it stays 0 and
                                // the answer is FFh.
                                uint8_t differ = 0;
                                for (int n = 0; n < 4; ++n)
                                    if (!((planes_off >> n) & 1)) differ |= tiles[n] ^ before(n, at[i]);
                                // The inner cast matters: ~ works on int and sets the upper bits,
                                // which would spill into the higher byte lanes after the shift.
                                expected |= uint32_t(uint8_t(~differ)) << (8 * i);
                            }
                            EXPECT_EQ(vram_test_read(address, width), expected);
                            continue;
                        }
                        vram_test_write(address, width, mask);
                        for (int i = 0; i < width; ++i) {
                            const uint8_t m = static_cast<uint8_t>(mask >> (8 * i));
                            for (int n = 0; n < 4; ++n) {
                                // A disabled plane must keep its start value, so that is the
                                // expectation unless one of the two conditions below replaces it.
                                uint8_t expected = before(n, at[i]);
                                if (!((planes_off >> n) & 1) && op == 't') expected = tiles[n];
                                // Mask bits that are 1 take the tile, the others keep the plane.
                                // Plane 0 at offset 1235h with mask 0Fh: 16h & F0h is 10h, C3h &
                                // 0Fh is 03h, together 13h.
                                if (!((planes_off >> n) & 1) && op == 'm')
                                    expected = static_cast<uint8_t>((expected & ~m) | (tiles[n] & m));
                                EXPECT_EQ(plane_byte(page, n, at[i]), expected) << "plane " << n << " byte " << i;
                            }
                        }
                    }
                }
            }
        }
    }
}

TEST_F(VramTest, TileIndexWrapsAfterFourAndRestartsOnModeWrite) {
    vram_test_out(0x7C, 0x80);
    for (uint8_t v : {0x11, 0x22, 0x33, 0x44, 0x55})
        vram_test_out(0x7E, v);
    // The fifth write wraps round to tile 0 and replaces 11h. Each tile byte is stored doubled in
    // a 16-bit value, so 55h reads as 5555h.
    EXPECT_EQ(crtc_state.tile[0], 0x5555);
    EXPECT_EQ(crtc_state.tile[1], 0x2222);
    EXPECT_EQ(crtc_state.tile_index, 1u);
    // The mode write resets only the index. The tiles themselves survive, which is why tile 1
    // still holds 2222h further down.
    vram_test_out(0x7C, 0xC0);
    EXPECT_EQ(crtc_state.tile_index, 0u);
    vram_test_out(0x7E, 0x66);
    EXPECT_EQ(crtc_state.tile[0], 0x6666);
    EXPECT_EQ(crtc_state.tile[1], 0x2222);
    EXPECT_EQ(vram_test_in(0x7C), 0xC0);
}

TEST_F(VramTest, ChipLevelDecidesWhatAModeWriteReaches) {
    struct Level {
        uint32_t level;
        uint8_t mode_after; // mode register after writing C0h
        uint32_t vram_mode; // charger bits of the access mode
        uint32_t draw_mode;
    };
    // Level 0 ignores the mode port, level 1 takes the mode for memory accesses only, and levels 2
    // and 3 pass it to drawing as well. The top two bits of C0h appear as 0Ch in both derived
    // modes.
    for (const Level &l : {Level{0, 0x00, 0x0, 0x0}, Level{1, 0xC0, 0xC, 0x0}, Level{2, 0xC0, 0xC, 0xC},
                           Level{3, 0xC0, 0xC, 0xC}}) {
        SCOPED_TRACE(l.level);
        crtc_reset(machine_config);
        // Must follow crtc_reset, which sets the chip level itself and would overwrite this one.
        crtc_state.chip_level = l.level;
        vram_test_out(0x7C, 0xC0);
        EXPECT_EQ(crtc_state.mode, l.mode_after);
        EXPECT_EQ(vram_control.mode & 0x0C, l.vram_mode);
        EXPECT_EQ(crtc_state.draw_mode, l.draw_mode);
        EXPECT_EQ(memory_get_slot(kSlotPlaneB0).write8, l.level ? grcg_rmw_write8_p0 : gvram_write8_p0);
    }
    // Tile compare/write handlers for 80h, plain ones again for 00h.
    vram_test_out(0x7C, 0x80);
    // Still at level 3 from the last pass of the loop. Reads and writes get different handlers
    // under the same mode, and the two slots checked show that more than one window is switched.
    EXPECT_EQ(memory_get_slot(kSlotPlaneA8).read16, grcg_tcr_read16_p0);
    EXPECT_EQ(memory_get_slot(kSlotPlaneB8).write32, grcg_tdw_write32_p0);
    vram_test_out(0x7C, 0x00);
    EXPECT_EQ(memory_get_slot(kSlotPlaneA8).write8, gvram_write8_p0);
}

TEST_F(VramTest, CrtcRegistersKeepFiveBits) {
    gdc_screen.text_update = 0;
    // 3Fh loses its top bits and is stored as 1Fh. The write of 1Fh below therefore changes
    // nothing, as the comparison is with the stored value.
    vram_test_out(0x74, 0x3F);
    EXPECT_EQ(crtc_regs.reg[kCrtcCl], 0x1F);
    EXPECT_EQ(gdc_screen.text_update, kGdcUpdateRedraw0);
    gdc_screen.text_update = 0;
    vram_test_out(0x74, 0x1F); // unchanged: no redraw
    EXPECT_EQ(gdc_screen.text_update, 0);
    vram_test_out(0x7A, 0x05);
    EXPECT_EQ(crtc_regs.reg[kCrtcSdr], 0x05);
    EXPECT_EQ(vram_test_in(0x74), 0xFF); // the line registers are write-only
}

TEST_F(VramTest, ResetsFollowTheMonitorAndKeepOrDropTheChipLevel) {
    for (uint8_t sw1 : {0x00, 0x01}) {
        SCOPED_TRACE(int(sw1));
        // The switch has to be set before crtc_reset, since the line values it loads depend on it.
        // The level is zeroed so that the reset visibly restores it.
        pccore.dip_sw[0] = sw1;
        crtc_state.chip_level = 0;
        crtc_reset(machine_config);
        const CrtcRegisters lines =
            sw1 ? CrtcRegisters{{0, 0x07, 0x08, 0, 0, 0}} : CrtcRegisters{{0, 0x0F, 0x10, 0, 0, 0}};
        EXPECT_EQ(std::vector<uint8_t>(crtc_regs.reg, crtc_regs.reg + 6),
                  std::vector<uint8_t>(lines.reg, lines.reg + 6));
        EXPECT_EQ(crtc_state.chip_level, kGrcgLevelEgc);

        // The BIOS screen reset: registers 0-3 and the charger, not 4-5 or the level.
        vram_test_out(0x7C, 0xC0);
        vram_test_out(0x7E, 0x12);
        vram_test_out(0x70, 0x03);
        vram_test_out(0x78, 0x04);
        crtc_state.chip_level = 2;
        gdc_screen.text_update = 0;
        crtc_bios_reset();
        EXPECT_EQ(crtc_regs.reg[kCrtcPl], 0);
        EXPECT_EQ(crtc_regs.reg[kCrtcSur], 0x04);
        EXPECT_EQ(crtc_regs.reg[kCrtcBl], lines.reg[kCrtcBl]);
        EXPECT_EQ(crtc_state.mode, 0);
        EXPECT_EQ(crtc_state.tile[0], 0);
        EXPECT_EQ(crtc_state.draw_mode, 0u);
        EXPECT_EQ(crtc_state.chip_level, 2u);
        EXPECT_EQ(vram_control.mode & 0x0C, 0u);
        EXPECT_EQ(gdc_screen.text_update, kGdcUpdateRedraw0);
        // Clearing the mode is not enough: the dispatch must also return to the plain handlers, or
        // writes would keep going through the charger.
        EXPECT_EQ(memory_get_slot(kSlotPlaneA8).write8, gvram_write8_p0);
    }
}

} // namespace

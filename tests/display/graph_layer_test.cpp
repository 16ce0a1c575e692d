// The graphics layer makers, on a machine made through the session API: the
// test writes VRAM and display registers between frames and checks the host
// frame against the colour table.
#include <algorithm>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cpu/cpu_state.h"
#include "display/crtc.h"
#include "display/display.h"
#include "display/geometry.h"
#include "display/graph_layer.h"
#include "display/memory_handlers.h"
#include "display/palette.h"
#include "display/pegc.h"
#include "display/screen_draw.h"
#include "core/host_platform.h"
#include "bus/iocore.h"
#include "core/machine_config.h"
#include "bus/memory.h"
#include "tests/engine/session_support.h"

namespace {

constexpr uint32_t kPlaneAddress[4] = {0xA8000, 0xB0000, 0xB8000, 0xE0000};
constexpr uint32_t kBankWindow = 0xA8000;   // 256 colours: 32 KB of the VRAM
constexpr uint32_t kBankRegister = 0xE0004; // which 32 KB the window shows
constexpr int kBytesPerLine = 80;           // 640 dots
constexpr int kWidth = 640;
constexpr uint32_t kParkAddress = 0x7C00;

const uint32_t *colour_table() {
    return palette_tables.colour_table;
}
uint32_t graph_colour(int colour) {
    return colour_table()[kColourMain + colour];
}

// Four-plane byte pattern of a colour for all 8 dots.
uint8_t plane_byte(int colour, int plane) {
    return (colour >> plane) & 1 ? 0xFF : 0x00;
}

// One byte of the 256-colour VRAM, through the A8000h bank window.
void write_pegc(uint32_t n, uint8_t value) {
    memory_write8(kBankRegister, static_cast<uint8_t>(n >> 15));
    memory_write8(kBankWindow + (n & 0x7FFF), value);
}

// Slave GDC scroll partition k: start word address and length in lines.
void set_slave_partition(int k, uint32_t sad, uint32_t len) {
    uint8_t *p = gdc.unit[kGdcSlave].para + kGdcParaPram + 4 * k;
    p[0] = static_cast<uint8_t>(sad);
    p[1] = static_cast<uint8_t>(sad >> 8);
    p[2] = static_cast<uint8_t>(len << 4);
    p[3] = static_cast<uint8_t>(len >> 4);
}

class GraphLayer : public testing::Test {
  protected:
    void SetUp() override {
        session = create_plain_session();
        ASSERT_NE(session, nullptr);
        park_session_cpu(kParkAddress);
        std::memset(screen_text_layer, 0, sizeof screen_text_layer);
        std::memset(screen_graph_page0, 0, sizeof screen_graph_page0);
        std::memset(screen_graph_page1, 0, sizeof screen_graph_page1);
        plain_display();
    }
    void TearDown() override {
        host_screen_open(0);
        session_destroy(session);
    }

    // 400-line graphics in 16 analog colours, page 0 shown and reached, one
    // slave partition over the whole screen, the text screen hidden; the 16
    // analog colours all differ.
    static void plain_display() {
        machine_config.gdc = 0;
        iocore_out8(0x6A, 0x07); // mode changes permitted
        iocore_out8(0x6A, 0x20); // 256 colours off
        iocore_out8(0x6A, 0x68); // pages apart
        iocore_out8(0x6A, 0x01); // analog 16 colours: the E0000h plane appears
        ASSERT_TRUE(gdc.colour_mode & kGdcColourAnalog);
        for (int c = 0; c < 16; ++c)
            set_analog(c, static_cast<uint8_t>(c), static_cast<uint8_t>((c * 5 + 3) & 15),
                       static_cast<uint8_t>((c * 11 + 7) & 15));
        iocore_out8(0x68, 0x0F); // display on
        iocore_out8(0x68, 0x08); // 400-line graphics
        iocore_out8(0x68, 0x02); // colour graphics
        iocore_out8(0x68, 0x04); // 80 columns
        iocore_out8(0xA4, 0);
        iocore_out8(0xA6, 0);
        uint8_t *slave = gdc.unit[kGdcSlave].para;
        slave[kGdcParaCsrform] = 0; // one line per slave row
        slave[kGdcParaPitch] = 0x28;
        for (int k = 0; k < 4; ++k)
            set_slave_partition(k, 0, k == 0 ? 400 : 0);
        gdc_screen.graph_update |= kGdcUpdateDisplayOn | kGdcUpdateRedrawAll;
        gdc_screen.text_update &= static_cast<uint8_t>(~kGdcUpdateDisplayOn);
    }

    static void set_analog(int entry, uint8_t green, uint8_t red, uint8_t blue) {
        iocore_out8(0xA8, static_cast<uint8_t>(entry));
        iocore_out8(0xAA, green);
        iocore_out8(0xAC, red);
        iocore_out8(0xAE, blue);
    }

    // The text screen shown: 16-line rows of 80 cells from cell 0, no cursor,
    // no smooth scroll; every attribute set by `colour_of`(cell) (visible).
    static void show_text(const std::function<int(uint32_t)> &colour_of) {
        uint8_t *master = gdc.unit[kGdcMaster].para;
        master[kGdcParaCsrform] = 0x0F; // 16 lines per row, cursor off
        master[kGdcParaPitch] = 0x50;
        std::memset(master + kGdcParaPram, 0, 16); // one partition, no end
        const uint8_t crtc[6] = {0, 15, 16, 0, 0, 24};
        for (int r = 0; r < 6; ++r)
            iocore_out8(0x70 + 2 * r, crtc[r]);
        for (uint32_t cell = 0; cell < 0x1000; ++cell)
            memory_write8(0xA2000 + 2 * cell, static_cast<uint8_t>(colour_of(cell) << 5 | 0x01));
        gdc_screen.text_update |= kGdcUpdateDisplayOn | kGdcUpdateRedraw0;
    }

    // Every plane byte of page `page` from `colour_of`(plane offset), written
    // through the CPU's memory map.
    static void fill_planes(int page, const std::function<int(uint32_t)> &colour_of) {
        iocore_out8(0xA6, static_cast<uint8_t>(page));
        for (uint32_t o = 0; o < 0x8000; ++o) {
            const int colour = colour_of(o);
            for (int k = 0; k < 4; ++k)
                memory_write8(kPlaneAddress[k] + o, plane_byte(colour, k));
        }
        iocore_out8(0xA6, 0);
    }

    void frame() { ASSERT_EQ(session_step_frame(session), 0); }

    // The host frame as 0x00RRGGBB, checked line by line against `expected`
    // (x, y); the first mismatch is reported.
    void expect_frame(int32_t lines, const std::function<uint32_t(int, int)> &expected) {
        VideoFrameInfo info{};
        ASSERT_EQ(session_get_video(session, &info), 0);
        ASSERT_EQ(info.width, kWidth);
        ASSERT_EQ(info.height, lines);
        for (int y = 0; y < lines; ++y)
            for (int x = 0; x < kWidth; ++x) {
                const uint8_t *p = info.pixels + static_cast<ptrdiff_t>(y) * info.pitch + 4 * x;
                const uint32_t got = uint32_t{p[0]} << 16 | uint32_t{p[1]} << 8 | p[2];
                const uint32_t want = expected(x, y);
                if (got != want) {
                    ADD_FAILURE() << "pixel " << x << "," << y << ": " << std::hex << got << " instead of "
                                  << want;
                    return;
                }
            }
    }

    Pc98Session *session = nullptr;
};

// ---- Planes -----------------------------------------------------------------------

// Sixteen bars of 40 dots, shifted by one colour every 25 VRAM lines.
int bar_colour(uint32_t vram_line, uint32_t byte) {
    return static_cast<int>((byte / 5 + vram_line / 25) & 15);
}

TEST_F(GraphLayer, ColourBarsAt400And200Lines) {
    const struct {
        const char *name;
        bool graph200;
        uint8_t row_lines; // slave CSRFORM: lines per VRAM line - 1
    } cases[] = {{"400 lines", false, 0}, {"200 lines", true, 1}};
    constexpr uint8_t kMarker = 0x5A;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        iocore_out8(0x68, c.graph200 ? 0x09 : 0x08);
        gdc.unit[kGdcSlave].para[kGdcParaCsrform] = c.row_lines;
        fill_planes(0, [](uint32_t o) { return bar_colour(o / kBytesPerLine, o % kBytesPerLine); });
        // Odd layer lines of 200-line graphics are never written.
        for (int y = 1; y < kLayerLines; y += 2)
            std::memset(screen_graph_page0 + y * kLayerPitch, kMarker, kLayerPitch);
        gdc_screen.graph_update |= kGdcUpdateRedrawAll;
        frame();

        const int per_line = c.row_lines + 1;
        // Odd lines of 200-line graphics are black, or with skip lines a dim
        // copy of the line above.
        const bool skip_lines = machine_config.skipline;
        expect_frame(400, [&](int x, int y) {
            const uint32_t byte = static_cast<uint32_t>(x / 8);
            if (c.graph200 && (y & 1)) {
                if (!skip_lines) return colour_table()[kColourOddBackground];
                return colour_table()[kColourGraphDim +
                                      bar_colour(static_cast<uint32_t>(y / per_line), byte)];
            }
            return graph_colour(bar_colour(static_cast<uint32_t>(y / per_line), byte));
        });
        int marked = 0;
        for (int y = 1; y < 400; y += 2)
            marked += screen_graph_page0[y * kLayerPitch + 100] == kMarker;
        EXPECT_EQ(marked, c.graph200 ? 200 : 0) << "odd layer lines kept";
    }
}

// Regions of 100 lines at four start addresses; the partitions take them in
// turn. With the uPD72020 only partitions 0 and 1 exist, for the plane and
// the attribute builder alike.
TEST_F(GraphLayer, Upd72020AlternatesPartitionsZeroAndOne) {
    constexpr uint32_t kRegion = 0x2000; // plane bytes between the partitions' starts
    const struct {
        const char *name;
        uint8_t gdc_option;
        bool attribute;
        int quarter_region[4];
    } cases[] = {
        {"uPD7220 planes", 0, false, {0, 1, 2, 3}},
        {"uPD72020 planes", 1, false, {0, 1, 0, 1}},
        {"uPD7220 attribute", 0, true, {0, 1, 2, 3}},
        {"uPD72020 attribute", 1, true, {0, 1, 0, 1}},
    };
    // Plane colours per region; in the attribute cases only colours 8-15 are
    // lit (analog green bit 3), under text colour 5.
    constexpr int kRegionColour[4] = {12, 3, 1, 9};
    constexpr int kTextColour = 5;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        machine_config.gdc = c.gdc_option;
        for (int k = 0; k < 4; ++k)
            set_slave_partition(k, k * kRegion / 2, 100);
        fill_planes(0, [&](uint32_t o) { return kRegionColour[(o / kRegion) & 3]; });
        if (c.attribute) {
            iocore_out8(0x68, 0x03);
            show_text([](uint32_t) { return kTextColour; });
        }
        gdc_screen.graph_update |= kGdcUpdateRedrawAll;
        frame();
        expect_frame(400, [&](int, int y) {
            const int colour = kRegionColour[c.quarter_region[y / 100]];
            if (!c.attribute) return graph_colour(colour);
            return graph_colour(palette_tables.mono_masks[colour] ? kTextColour : 0);
        });
    }
}

// ---- Attribute (monochrome) graphics ------------------------------------------------

// Colour 8 everywhere, under text cells of colour 2 (80 columns) or of
// colours that change cell by cell; lit only when the green component of
// analog colour 8 has bit 3 set.
TEST_F(GraphLayer, MonochromeDotsTakeTheTextColour) {
    const struct {
        const char *name;
        bool columns40;
        uint8_t green8;
        bool lit;
    } cases[] = {
        {"80 columns, colour 8 lit", false, 0x8, true},
        {"80 columns, colour 8 dark", false, 0x7, false},
        {"40 columns, colour 8 lit", true, 0xF, true},
        {"40 columns, colour 8 dark", true, 0x0, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        set_analog(8, c.green8, 0, 0);
        iocore_out8(0x68, 0x03);
        iocore_out8(0x68, c.columns40 ? 0x05 : 0x04);
        fill_planes(0, [](uint32_t) { return 8; });
        // Colour 2 in the 80-column case; in 40 columns a colour per cell
        // and row, to show that one cell covers 16 dots.
        const bool wide = c.columns40;
        show_text(
            [wide](uint32_t cell) { return wide ? static_cast<int>((cell % 80 + cell / 80) % 7 + 1) : 2; });
        frame();
        ASSERT_EQ(palette_tables.mono_masks[8] != 0, c.lit);
        expect_frame(400, [&](int x, int y) {
            if (!c.lit) return graph_colour(0);
            if (!wide) return graph_colour(2);
            const int row = y / 16;
            return graph_colour((2 * (x / 16) + row) % 7 + 1);
        });
    }
}

// When the two screens start on different lines, slave line 0 shows at
// graph_top for both builders.
TEST_F(GraphLayer, SlaveLineZeroShowsAtGraphTop) {
    // VRAM line s has colour (s / 4) mod 16: 32 dark lines, 32 lit, ...
    const auto line_colour = [](int s) { return (s / 4) & 15; };
    const struct {
        const char *name;
        bool attribute;
        int graph_shift; // slave back porch minus the master's, in lines
    } cases[] = {
        {"planes, graphics lower", false, 16},
        {"planes, graphics higher", false, -16},
        {"attribute, graphics lower", true, 16},
        {"attribute, graphics higher", true, -16},
    };
    constexpr int kTextColour = 6;
    constexpr uint8_t kSyncVbp400 = 0x65; // back porch 25 lines, active lines bits 8-9 = 1
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const uint8_t lower = static_cast<uint8_t>(kSyncVbp400 + (16 << 2));
        gdc.unit[kGdcMaster].para[kGdcParaSync + 7] = c.graph_shift < 0 ? lower : kSyncVbp400;
        gdc.unit[kGdcSlave].para[kGdcParaSync + 7] = c.graph_shift > 0 ? lower : kSyncVbp400;
        gdc_screen.text_update |= kGdcUpdateTiming;
        fill_planes(0, [&](uint32_t o) { return line_colour(static_cast<int>(o / kBytesPerLine)); });
        if (c.attribute) {
            iocore_out8(0x68, 0x03);
            show_text([](uint32_t) { return kTextColour; });
        }
        std::memset(screen_graph_page0, 0, sizeof screen_graph_page0);
        frame();
        const int graph_top = c.graph_shift > 0 ? 16 : 0;
        const int text_top = c.graph_shift < 0 ? 16 : 0;
        ASSERT_EQ(display_geometry.graph_top, graph_top);
        ASSERT_EQ(display_geometry.text_top, text_top);
        expect_frame(416, [&](int, int y) {
            const int graph_end = graph_top + 400;
            // The attribute builder draws only where both screens are.
            const int end = c.attribute ? std::min(graph_end, text_top + 400) : graph_end;
            if (y < graph_top || y >= end) return graph_colour(0);
            const int colour = line_colour(y - graph_top);
            if (!c.attribute) return graph_colour(colour);
            if (y < text_top) return graph_colour(0);
            return graph_colour(palette_tables.mono_masks[colour] ? kTextColour : 0);
        });
    }
}

// ---- 256 colours --------------------------------------------------------------------

uint8_t pixel_value(uint32_t n) {
    return static_cast<uint8_t>(n * 131 + (n >> 9) * 7 + (n >> 16));
}

TEST_F(GraphLayer, TwoHundredFiftySixColourPages) {
    // Partitions 0 and 1 take turns every 100 lines (2 and 3 are never
    // used); partition 1 starts near the end of its area and wraps.
    const struct {
        const char *name;
        int page;
        bool joined;
        uint32_t sad[2];       // word addresses (16 bytes each)
        uint32_t base, window; // the picture's area in the 512 KB
    } cases[] = {
        {"page 0", 0, false, {0x0000, 0x3F00}, 0x00000, 0x40000},
        {"page 1", 1, false, {0x0800, 0x3F00}, 0x40000, 0x40000},
        {"joined", 0, true, {0x4800, 0x7F00}, 0x00000, 0x80000},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        iocore_out8(0x6A, 0x07);
        iocore_out8(0x6A, 0x21);
        iocore_out8(0x6A, c.joined ? 0x69 : 0x68);
        ASSERT_TRUE(gdc.colour_mode & kGdcColour256);
        for (int i = 0; i < 256; ++i)
            set_analog(i, static_cast<uint8_t>(i), static_cast<uint8_t>(255 - i),
                       static_cast<uint8_t>(i * 3));
        iocore_out8(0xA4, static_cast<uint8_t>(c.page));
        for (int k = 0; k < 4; ++k)
            set_slave_partition(k, k < 2 ? c.sad[k] : 0x2000 + 0x100 * k, 100);
        for (uint32_t n = 0; n < kPegcVramSize; ++n)
            write_pegc(n, pixel_value(n));
        ASSERT_EQ(pegc_vram[12345], pixel_value(12345));
        frame();

        std::set<uint32_t> distinct(colour_table() + kColour256Graph, colour_table() + kColour256Graph + 256);
        ASSERT_EQ(distinct.size(), 256u) << "the 256 palette entries tell the bytes apart";
        expect_frame(400, [&](int x, int y) {
            const uint32_t start = c.sad[(y / 100) & 1] * 16;
            const uint32_t offset = (start + static_cast<uint32_t>(y % 100) * kWidth + x) % c.window;
            return colour_table()[kColour256Graph + pixel_value(c.base + offset)];
        });
    }
}

// ---- What gets rebuilt ---------------------------------------------------------------

// Every line of the page, odd lines of 200-line graphics included, when
// asked for a full redraw of page 1, even with nothing changed.
TEST_F(GraphLayer, FullRedrawOfPageOneMarksEveryLine) {
    const struct {
        const char *name;
        bool graph200;
        bool colour256;
    } cases[] = {{"planes, 400 lines", false, false},
                 {"planes, 200 lines", true, false},
                 {"256 colours", false, true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        iocore_out8(0x68, c.graph200 ? 0x09 : 0x08);
        iocore_out8(0xA4, 1);
        if (c.colour256) {
            iocore_out8(0x6A, 0x07);
            iocore_out8(0x6A, 0x21);
        }
        frame();
        std::memset(screen_renewal_map, 0, sizeof screen_renewal_map);
        if (c.colour256) {
            makescreen_256colour(1, 1);
        } else {
            graph_layer_draw(1, 1);
        }
        for (int y = 0; y < kLayerLines; ++y)
            ASSERT_EQ(screen_renewal_map[y], y < 400 ? kRenewGraph1 : 0) << "line " << y;
    }
}

// Joining or splitting the 256-colour pages rebuilds every graphics line of
// the next frame, though no VRAM changed; writing the mode it already has
// rebuilds nothing.
TEST_F(GraphLayer, JoiningThePagesRebuildsEveryLine) {
    const struct {
        const char *name;
        uint8_t from, to;
        uint8_t renew_bits;
    } cases[] = {
        {"join", 0x68, 0x69, kRenewGraph0 | kRenewGraph1},
        {"split", 0x69, 0x68, kRenewGraph0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        iocore_out8(0x6A, 0x07);
        iocore_out8(0x6A, 0x21);
        iocore_out8(0x6A, c.from);
        frame();
        host_screen_close();

        iocore_out8(0x6A, c.to);
        std::memset(screen_renewal_map, 0, sizeof screen_renewal_map);
        frame();
        for (int y = 0; y < kLayerLines; ++y)
            ASSERT_EQ(screen_renewal_map[y], y < 400 ? c.renew_bits : 0) << "line " << y;

        iocore_out8(0x6A, c.to);
        std::memset(screen_renewal_map, 0, sizeof screen_renewal_map);
        frame();
        for (int y = 0; y < kLayerLines; ++y)
            ASSERT_EQ(screen_renewal_map[y], 0) << "line " << y << " rebuilt without a change";

        host_screen_open(0);
        plain_display();
    }
}

// After a frame with no VRAM change no line is rebuilt; one changed byte
// rebuilds the one line that shows it. The host screen is closed for those
// frames, so that the renewal marks stay where the builders left them.
TEST_F(GraphLayer, OnlyChangedLinesAreRebuilt) {
    enum Mode { kPlanes, kPlanesPage1, kAttribute80, kAttribute40, kColour256, kJoined256 };
    const struct {
        const char *name;
        Mode mode;
        uint8_t renew_bits;
    } cases[] = {
        {"planes", kPlanes, kRenewGraph0},
        {"planes, page 1", kPlanesPage1, kRenewGraph1},
        {"attribute, 80 columns", kAttribute80, kRenewGraph0},
        {"attribute, 40 columns", kAttribute40, kRenewGraph0},
        {"256 colours", kColour256, kRenewGraph0},
        {"256 colours joined", kJoined256, kRenewGraph0 | kRenewGraph1},
    };
    constexpr int kLine = 37;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const bool colour256 = c.mode == kColour256 || c.mode == kJoined256;
        const int page = c.mode == kPlanesPage1 ? 1 : 0;
        iocore_out8(0xA4, static_cast<uint8_t>(page));
        iocore_out8(0xA6, static_cast<uint8_t>(page));
        if (c.mode == kAttribute80 || c.mode == kAttribute40) {
            iocore_out8(0x68, 0x03);
            iocore_out8(0x68, c.mode == kAttribute40 ? 0x05 : 0x04);
            show_text([](uint32_t) { return 7; });
        }
        if (colour256) {
            iocore_out8(0x6A, 0x07);
            iocore_out8(0x6A, 0x21);
            iocore_out8(0x6A, c.mode == kJoined256 ? 0x69 : 0x68);
        }
        frame();
        // The text maker consumes the attribute marks of the frame.
        std::memset(tram_dirty_map, 0, sizeof tram_dirty_map);

        host_screen_close();
        std::memset(screen_renewal_map, 0, sizeof screen_renewal_map);
        frame();
        for (int y = 0; y < kLayerLines; ++y)
            ASSERT_EQ(screen_renewal_map[y], 0) << "line " << y << " rebuilt without a change";

        // One changed byte on line kLine, past the part of it that the line
        // above also covers (a layer line takes 1024 dots of VRAM).
        constexpr int kByte = 60;
        constexpr int kPixel = 500;
        const uint32_t offset = kLine * kBytesPerLine + kByte;
        if (colour256) {
            write_pegc(kLine * kWidth + kPixel, 0xC3);
        } else {
            for (int k = 0; k < 4; ++k)
                memory_write8(kPlaneAddress[k] + offset, k == 3 ? 0x81 : 0x00);
        }
        frame();
        for (int y = 0; y < kLayerLines; ++y)
            ASSERT_EQ(screen_renewal_map[y], y == kLine ? c.renew_bits : 0) << "line " << y;

        const uint8_t *layer = (page ? screen_graph_page1 : screen_graph_page0) + kLine * kLayerPitch;
        if (colour256) {
            EXPECT_EQ(layer[kPixel], 0xC3);
        } else if (c.mode == kPlanes || c.mode == kPlanesPage1) {
            EXPECT_EQ(layer[8 * kByte], 8);
            EXPECT_EQ(layer[8 * kByte + 1], 0);
        }
        host_screen_open(0);
        plain_display();
    }
}

} // namespace

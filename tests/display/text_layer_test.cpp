// The text layer maker on a machine made through the session API. The test
// writes text VRAM, the master GDC and the CRTC between frames and checks
// every dot of the host frame against a picture it works out itself, cell
// by cell, from `font_rom` and the colour table.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <string>
#include <vector>

#include "cpu/cpu_state.h"
#include "cpu/segments.h"
#include "display/font.h"
#include "display/gdc.h"
#include "display/geometry.h"
#include "display/palette.h"
#include "display/screen_draw.h"
#include "display/text_layer.h"
#include "engine/core_descriptor.h"
#include "core/host_platform.h"
#include "bus/iocore.h"
#include "bus/memory.h"
#include "machine/pccore.h"
#include "tests/engine/session_support.h"
#include "vram_test_support.h"

namespace {

namespace fs = std::filesystem;

constexpr int kWidth = 640;
constexpr int kHeight = 400;
constexpr uint32_t kCells = 0x1000;
constexpr uint8_t kWhite = 0xE1; // colour 7, visible
constexpr uint32_t kParkAddress = 0x600;

// Attribute bits.
constexpr uint8_t kVisible = 0x01;
constexpr uint8_t kBlink = 0x02;
constexpr uint8_t kReverse = 0x04;
constexpr uint8_t kUnderline = 0x08;
constexpr uint8_t kVline = 0x10;

uint32_t ank(uint8_t code) {
    return kFontAnk16 + code * kFontSlotSize;
}
uint32_t kanji(uint32_t jis) {
    return font_kanji_offset(jis >> 8, jis & 0xFF);
}

bool has_ink(uint32_t glyph) {
    for (uint32_t line = 0; line < kFontSlotSize; ++line)
        if (font_rom[glyph + line]) return true;
    return false;
}

// What a cell shows, as the test expects it.
struct Look {
    uint32_t glyph = 0; // font_rom offset of the glyph; 0 shows nothing
    uint8_t attr = kWhite;
};

// How layer lines map to text rows and cells.
struct Layout {
    int row_lines = 16;   // raster lines per row (GDC and CRTC alike)
    int glyph_lines = 16; // lines at the top of a row that show the glyph
    int shift = 0;        // smooth scroll: layer line y shows raster line y + shift
    bool columns40 = false;
    int first_line = 0;           // the CRTC's line number of a row's first raster line
    bool doubled = false;         // every glyph line shown twice
    bool simple_graphics = false; // attribute bit 4 picks block graphics, no vertical line
    int split_line = kHeight;     // from this layer line on, rows start at split_address
    uint32_t split_address = 0;
};

// Text-line bits of the renewal map as the screen draw found them.
uint8_t renewal_seen[kLayerLines];
void snapshot_renewal(const char *step) {
    if (std::strcmp(step, "screen_draw_frame") == 0)
        std::memcpy(renewal_seen, screen_renewal_map, kLayerLines);
}

class TextLayer : public testing::Test {
  protected:
    void SetUp() override {
        session = create_plain_session();
        ASSERT_NE(session, nullptr);
        park_session_cpu(kParkAddress);
        baseline();
        ASSERT_EQ(display_geometry.text_top, 0);
        ASSERT_EQ(display_geometry.text_end, kHeight);
    }
    void TearDown() override {
        pccore_trace_hook = nullptr;
        session_destroy(session);
    }

    void step() { ASSERT_EQ(session_step_frame(session), 0); }

    // A master GDC command and its parameters; the status read runs the queue.
    static void master(uint8_t command, std::initializer_list<uint8_t> params) {
        iocore_out8(0x62, command);
        for (uint8_t p : params)
            iocore_out8(0x60, p);
        iocore_inp8(0x60);
    }
    static void crtc(int reg, uint8_t value) { iocore_out8(0x70 + 2 * reg, value); }
    // Mode flip-flop 1, flip-flop n.
    static void flip_flop(int n, bool on) { iocore_out8(0x68, static_cast<uint8_t>(n << 1 | (on ? 1 : 0))); }

    // CSRFORM: lines per row, cursor on, blink disable, cursor lines, blink
    // rate (the blink period is twice the rate in frames).
    void cursor_form(bool on, bool steady, int top, int bottom, int rate = 15) {
        cursor.on = on;
        cursor.steady = steady;
        cursor.top = top;
        cursor.bottom = bottom;
        master(0x4B, {static_cast<uint8_t>((on ? 0x80 : 0) | (row_lines - 1)),
                      static_cast<uint8_t>((rate & 3) << 6 | (steady ? 0x20 : 0) | top),
                      static_cast<uint8_t>(bottom << 3 | ((rate >> 2) & 7))});
    }
    void cursor_at(uint32_t cell) {
        cursor.cell = cell;
        master(0x49, {static_cast<uint8_t>(cell), static_cast<uint8_t>(cell >> 8), 0});
    }

    // The 400-line text screen alone: 80 columns of 8x16 cells, 16-line
    // rows from address 0 with pitch 80, every cell a white blank.
    void baseline() {
        row_lines = 16;
        iocore_out8(0xA2, 0x0C); // graphics blanked
        master(0x0D, {});        // text shown
        flip_flop(7, true);
        flip_flop(3, true);  // 8x16 ANK
        flip_flop(2, false); // 80 columns
        flip_flop(4, false); // every line from VRAM
        flip_flop(0, false); // attribute bit 4: vertical line
        flip_flop(5, false); // code access
        crtc(0, 0);
        crtc(1, 15);
        crtc(2, 16);
        crtc(3, 0);
        crtc(4, 0);
        crtc(5, 0);
        master(0x47, {80});         // pitch
        master(0x70, {0, 0, 0, 0}); // partition 0 from address 0, never running out
        cursor_form(false, false, 0, 15);
        cursor_at(0);
        for (uint32_t n = 0; n < kCells; ++n)
            put(n, ' ', 0, kWhite, {ank(' ')});
        step();
    }

    void put(uint32_t n, uint8_t c1, uint8_t c2, uint8_t attr, Look expected) {
        memory_write8(0xA0000 + 2 * n, c1);
        memory_write8(0xA0000 + 2 * n + 1, c2);
        memory_write8(0xA2000 + 2 * n, attr);
        expected.attr = attr;
        if (!(attr & kVisible)) expected.glyph = 0;
        look[n] = expected;
    }
    void put_ank(uint32_t n, uint8_t c, uint8_t attr = kWhite) { put(n, c, 0, attr, {ank(c)}); }

    bool cursor_covers(uint32_t n, int line) const {
        if (!cursor.on || !(cursor.steady || cursor.blink_on)) return false;
        if (n != cursor.cell && !(cursor.wide && n == cursor.cell + 1)) return false;
        return cursor.top <= line && line <= cursor.bottom;
    }

    // The host pixel the test expects at (x, y).
    uint32_t expected_pixel(const Layout &l, int x, int y) const {
        const bool split = y >= l.split_line;
        const int raster = split ? y - l.split_line : y + l.shift;
        const int row = raster / l.row_lines;
        const int line = raster % l.row_lines + l.first_line;
        const int dot = l.columns40 ? x % 16 : x % 8;
        const int glyph_dot = l.columns40 ? dot / 2 : dot;
        const uint32_t base = (split ? l.split_address : 0) + row * 80;
        const uint32_t n = (base + (l.columns40 ? 2 * (x / 16) : x / 8)) & (kCells - 1);
        const Look &c = look[n];
        const int g = l.doubled ? line >> 1 : line;
        bool lit =
            c.glyph && line >= 0 && line < l.glyph_lines && ((font_rom[c.glyph + g] >> (7 - glyph_dot)) & 1);
        if (c.attr & kReverse) lit = !lit;
        if (cursor_covers(n, line)) lit = !lit;
        if ((c.attr & kUnderline) && line == l.first_line + l.row_lines - 1) lit = true;
        const uint8_t ink = static_cast<uint8_t>(((c.attr >> 5) + 1) << 4);
        uint8_t byte = lit ? ink : 0;
        if ((c.attr & kVline) && !l.simple_graphics && (dot == 4 || (l.columns40 && dot == 12))) byte |= ink;
        return host_screen_rgba(palette_tables.colour_table[kColourMain + byte]);
    }

    // The last frame against the expected picture; names the first wrong dot.
    testing::AssertionResult frame_matches(const Layout &l = {}) const {
        VideoFrameInfo info{};
        if (session_get_video(session, &info) != 0) return testing::AssertionFailure() << "no video";
        if (info.width != kWidth || info.height != kHeight)
            return testing::AssertionFailure() << "frame " << info.width << "x" << info.height;
        for (int y = 0; y < kHeight; ++y) {
            for (int x = 0; x < kWidth; ++x) {
                uint32_t got;
                std::memcpy(&got, info.pixels + (static_cast<size_t>(y) * kWidth + x) * 4, 4);
                const uint32_t want = expected_pixel(l, x, y);
                if (got != want)
                    return testing::AssertionFailure()
                           << "dot " << x << "," << y << ": " << std::hex << got << " instead of " << want;
            }
        }
        return testing::AssertionSuccess();
    }

    Pc98Session *session = nullptr;
    int row_lines = 16;
    struct {
        bool on = false, steady = false, blink_on = false, wide = false;
        int top = 0, bottom = 15;
        uint32_t cell = 0;
    } cursor;
    std::vector<Look> look = std::vector<Look>(kCells);
};

// ---- The 400-line text screen ---------------------------------------------------

TEST_F(TextLayer, AnkKanjiAndHalfWidthWithTheirAttributes) {
    ASSERT_TRUE(has_ink(ank('P')) && has_ink(kanji(0x3021)) && has_ink(kanji(0x3021) + kFontRightHalf) &&
                has_ink(kanji(0x2921)))
        << "the built-in font is loaded";
    const char *text = "PC-98 TEST";
    for (uint32_t i = 0; text[i]; ++i)
        put_ank(i, static_cast<uint8_t>(text[i]));
    // Row 1: JIS 3021h in green across two cells (the right cell's own code
    // does not matter), the half-width 2921h in one cell, 'A' after it.
    put(80, 0x10, 0x21, 0x81, {kanji(0x3021)});
    put(81, 0x90, 0x21, 0x81, {kanji(0x3021) + kFontRightHalf});
    put(83, 0x09, 0x21, kWhite, {kanji(0x2921)});
    put_ank(84, 'A');
    // Row 2: hidden, reverse, underline, vertical line, red, and all at once.
    put(160, 'X', 0, 0xE0, {});
    put_ank(162, 'R', kWhite | kReverse);
    put_ank(164, 'U', kWhite | kUnderline);
    put_ank(166, 'V', kWhite | kVline);
    put_ank(168, 'C', 0x41);
    put_ank(170, 'W', 0x21 | kReverse | kUnderline | kVline);

    vram_test_feeds.clear();
    step();
    EXPECT_TRUE(frame_matches());

    // Rows 0-2 were fetched again (each fetch looks at 128 cells, so row 0
    // also saw the kanji), and each fed its first glyph line to the text
    // hook cell by cell, a hidden cell as the blank glyph.
    ASSERT_EQ(vram_test_feeds.size(), 3u * 128);
    for (uint32_t row = 0; row < 3; ++row)
        for (uint32_t x = 0; x < 128; ++x)
            ASSERT_EQ(vram_test_feeds[row * 128 + x], look[row * 80 + x].glyph)
                << "row " << row << " cell " << x;
}

TEST_F(TextLayer, CursorStatesFollowTheBlinkPhase) {
    const char *text = "CURSOR";
    for (uint32_t i = 0; text[i]; ++i)
        put_ank(170 + i, static_cast<uint8_t>(text[i]));
    put(240, 0x10, 0x21, kWhite, {kanji(0x3021)});
    put(241, 0x10, 0x21, kWhite, {kanji(0x3021) + kFontRightHalf});
    const struct {
        const char *name;
        bool on, steady;
        uint32_t cell;
        bool wide; // the cursor sits on a left half and covers the right one too
    } cases[] = {
        {"off", false, false, 172, false},
        {"blinking", true, false, 172, false},
        {"blink disabled", true, true, 173, false},
        {"on a kanji", true, true, 240, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        cursor_form(c.on, c.steady, 12, 14, 2); // four-frame blink period
        cursor_at(c.cell);
        cursor.wide = c.wide;
        int shown = 0;
        for (int frame = 0; frame < 16; ++frame) {
            step();
            cursor.blink_on = text_render_state.blink_phase & 1;
            shown += cursor_covers(c.cell, 12);
            ASSERT_TRUE(frame_matches()) << "frame " << frame;
        }
        EXPECT_EQ(shown, !c.on ? 0 : c.steady ? 16 : 8);
    }
}

TEST_F(TextLayer, BlinkingCharactersHideOnePeriodInFour) {
    put_ank(240, 'B', kWhite | kBlink);
    put_ank(241, 'b', kWhite);
    cursor_form(false, false, 0, 15, 2); // four-frame blink period
    int hidden = 0;
    for (int frame = 0; frame < 32; ++frame) {
        step();
        const bool on = (text_render_state.blink_phase & 3) != 0;
        look[240].glyph = on ? ank('B') : 0;
        hidden += !on;
        ASSERT_TRUE(frame_matches()) << "frame " << frame;
    }
    EXPECT_EQ(hidden, 8);
}

// ---- Edge cases -----------------------------------------------------------------

TEST_F(TextLayer, EdgeCases) {
    // User-defined glyphs start blank: give them a pattern of their own.
    for (uint32_t jis : {0x7621u, 0x7622u})
        for (uint32_t line = 0; line < 16; ++line) {
            font_rom[kanji(jis) + line] = static_cast<uint8_t>(0x81 << (line % 7) | jis);
            font_rom[kanji(jis) + kFontRightHalf + line] = static_cast<uint8_t>(0xF0 >> (line % 5) | line);
        }
    // Rows 0-25 with letters, reverse, underline and vertical-line cells, all
    // at even addresses so that 40 columns show them too.
    // A kanji's right half is the next cell shown: 2 addresses on in 40 columns.
    auto busy_screen = [this](uint32_t next_cell) {
        for (uint32_t row = 0; row < 26; ++row) {
            const uint32_t n = row * 80;
            put_ank(n + 2 * (row % 7), static_cast<uint8_t>('A' + row),
                    static_cast<uint8_t>(row << 5 | kVisible));
            put_ank(n + 20, 'R', kWhite | kReverse);
            put_ank(n + 30, 'V', 0xA1 | kVline);
            put_ank(n + 40, 'U', 0x61 | kUnderline);
            put(n + 50, 0x10, 0x21, kWhite, {kanji(0x3021)});
            put(n + 50 + next_cell, 0x00, 0x00, kWhite, {kanji(0x3021) + kFontRightHalf});
        }
    };
    const struct {
        const char *name;
        std::function<void()> set_up;
        Layout layout;
    } cases[] = {
        {"two equal user characters side by side make one, a single one shows its left half",
         [this] {
             put(0, 0x56, 0x21, kWhite, {kanji(0x7621)});
             put(1, 0x56, 0x21, kWhite, {kanji(0x7621) + kFontRightHalf});
             put(3, 0x56, 0x22, kWhite, {kanji(0x7622)});
             put(5, 0x57, 0x21, kWhite, {kanji(0x7721)});
         },
         {}},
        {"codes 09h-0Bh take one cell, other two-byte codes take the next cell too",
         [this] {
             put(0, 0x09, 0x21, kWhite, {kanji(0x2921)});
             put(1, 0x0A, 0x22, kWhite, {kanji(0x2A22)});
             put(2, 0x0B, 0x23, kWhite, {kanji(0x2B23)});
             put(3, 0x89, 0x24, kWhite, {kanji(0x2924)});
             put_ank(4, 'A');
             put(6, 0x10, 0x21, kWhite, {kanji(0x3021)});
             put(7, 'Z', 0x00, kWhite, {kanji(0x3021) + kFontRightHalf});
             put(8, 0x0C, 0x21, kWhite, {kanji(0x2C21)});
             put(9, 'Z', 0x00, kWhite, {kanji(0x2C21) + kFontRightHalf});
         },
         {}},
        {"a cell height above 16 shows 16 glyph lines",
         [&] {
             row_lines = 20;
             crtc(1, 19);
             crtc(2, 20);
             cursor_form(false, false, 0, 19);
             busy_screen(1);
         },
         {.row_lines = 20}},
        {"smooth scroll of the whole screen by four lines",
         [&] {
             crtc(3, 4);  // SSL
             crtc(5, 24); // SDR: 25 rows scroll
             busy_screen(1);
         },
         {.shift = 4}},
        {"a first line of 30 starts every row two lines above the glyph",
         [&] {
             crtc(0, 30); // PL: lines -2 to 13
             crtc(1, 13); // BL
             busy_screen(1);
         },
         {.first_line = -2}},
        {"a second scroll partition shows VRAM from 800h after 192 lines",
         [&] {
             master(0x70, {0x00, 0x00, 0x00, 0x0C, 0x00, 0x08, 0x00, 0x00}); // 192 lines, then from 800h
             busy_screen(1);
             for (uint32_t row = 0; row < 13; ++row)
                 put_ank(0x800 + row * 80 + 60 + row, static_cast<uint8_t>('a' + row), 0xC1 | kUnderline);
         },
         {.split_line = 192, .split_address = 0x800}},
        {"8x8 glyphs on 16-line rows: every glyph line twice",
         [&] {
             flip_flop(3, false);
             const char *text = "DOUBLED";
             for (uint32_t i = 0; text[i]; ++i)
                 put(i, static_cast<uint8_t>(text[i]), 0, kWhite | kUnderline,
                     {kFontAnk8 + static_cast<uint8_t>(text[i]) * kFontSlotSize});
             put(82, 0x10, 0x21, 0x41, {kanji(0x3021)});
             put(83, ' ', 0, 0x41, {kanji(0x3021) + kFontRightHalf});
         },
         {.doubled = true}},
        {"simple graphics: attribute bit 4 picks the block glyph and draws no line",
         [&] {
             flip_flop(0, true);
             for (uint32_t i = 0; i < 16; ++i) {
                 const uint8_t code = static_cast<uint8_t>(0x5A + 17 * i);
                 put(i, code, 0, kWhite | kVline, {kFontChargraph16 + code * kFontSlotSize});
             }
             put_ank(20, 'N');
         },
         {.simple_graphics = true}},
        {"40 columns: 16-dot cells, vertical line on dots 4 and 12",
         [&] {
             flip_flop(2, true);
             busy_screen(2);
         },
         {.columns40 = true}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        baseline();
        c.set_up();
        step();
        EXPECT_TRUE(frame_matches(c.layout));
    }
}

// ---- Partial redraws and the state file ------------------------------------------

TEST_F(TextLayer, OnlyChangedRowsAreRebuilt) {
    pccore_trace_hook = snapshot_renewal;
    std::memset(renewal_seen, 0, sizeof renewal_seen);
    step();
    for (int y = 0; y < kLayerLines; ++y)
        ASSERT_FALSE(renewal_seen[y] & kRenewText) << "line " << y << " rewritten without a change";

    // A cell in column 60 of row 5 lies outside the 128 cells row 4 looks at.
    put_ank(5 * 80 + 60, 'Q', 0xC1);
    std::memset(renewal_seen, 0, sizeof renewal_seen);
    step();
    for (int y = 0; y < kLayerLines; ++y)
        ASSERT_EQ((renewal_seen[y] & kRenewText) != 0, y >= 80 && y < 96) << "line " << y;
    EXPECT_TRUE(frame_matches());
}

TEST_F(TextLayer, TextRamRoundTripsAndALoadRedrawsEverything) {
    const fs::path dir = fs::temp_directory_path() / ("text_layer_test_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const std::string file = (dir / "slot.state").string();

    const char *text = "SAVED SCREEN";
    for (uint32_t i = 0; text[i]; ++i)
        put_ank(400 + i, static_cast<uint8_t>(text[i]), 0x81);
    step();
    const std::vector<Look> saved_look = look;
    const TextRenderState saved{7, 0x41, 0, 1, 0, 0, 0, 0, 1, 0, 0x0ABC};
    text_render_state = saved;
    ASSERT_EQ(session_save_state(session, file.c_str()), 0);

    // The chunk holds the record as it stands, 12 bytes.
    std::ifstream in(file, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), {}};
    const size_t at = bytes.find(std::string("TEXTRAM\0", 8));
    ASSERT_NE(at, std::string::npos);
    uint32_t size = 0;
    std::memcpy(&size, bytes.data() + at + 12, 4);
    EXPECT_EQ(size, 12u);
    EXPECT_EQ(std::memcmp(bytes.data() + at + 16, &saved, 12), 0);

    // Another picture, then a layer that no longer matches anything.
    for (uint32_t i = 0; i < 80; ++i)
        put_ank(i, static_cast<uint8_t>('0' + i % 10), 0x41);
    step();
    text_render_state = TextRenderState{};
    std::memset(screen_text_layer, 0x30, sizeof(screen_text_layer));

    ASSERT_EQ(session_load_state(session, file.c_str()), 0);
    EXPECT_EQ(std::memcmp(&text_render_state, &saved, sizeof saved), 0);
    look = saved_look;
    pccore_trace_hook = snapshot_renewal;
    std::memset(renewal_seen, 0, sizeof renewal_seen);
    step();
    for (int y = 0; y < kHeight; ++y)
        ASSERT_TRUE(renewal_seen[y] & kRenewText) << "line " << y;
    EXPECT_TRUE(frame_matches());
    fs::remove_all(dir);
}

} // namespace

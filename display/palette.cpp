// Colour tables for every colour mode of the board, the simulated LCD, and
// the raster palette log's frame start and load check.
#include "display/palette.h"

#include <cstring>
#include <initializer_list>

#include "display/gdc.h"
#include "display/screen_draw.h"
#include "core/machine_config.h"
#include "core/pccore.h"

PaletteTables palette_tables = {
    .colour_table = {},
    .base_colours = {},
    .dim_colours = {},
    .level_expand = {},
    .dim_levels = {},
    .lcd_tones = {},
    .palette_lcd_tone_table = {},
    // Green bit of the power-on digital palette 04h 15h 26h 37h.
    .mono_masks = {0, 0, 0, 0, 1, 1, 1, 1, 0, 0, 0, 0, 1, 1, 1, 1},
};

namespace {

PaletteTables &tables = palette_tables;

constexpr uint8_t kPowerOnDigital[4] = {0x04, 0x15, 0x26, 0x37};

uint32_t rgb(uint32_t r, uint32_t g, uint32_t b) {
    return (r << 16) | (g << 8) | b;
}

// A 3-bit digital colour (bit 0 blue, bit 1 red, bit 2 green) at one level.
uint32_t digital_colour(int value, uint32_t level) {
    return rgb((value & 2) ? level : 0, (value & 4) ? level : 0, (value & 1) ? level : 0);
}

bool skip_lines_on() {
    return machine_config.skipline != 0;
}
bool lcd_on() {
    return machine_config.lcd_mode & 1;
}

// Graphics colours k and k + 8 share byte k's high value, k + 4 and k + 12
// its low value; the skip-line entries follow when skip lines are on.
void place_digital(const uint8_t bytes[4], const uint32_t main[8], const uint32_t dim[8]) {
    uint32_t *ct = tables.colour_table;
    const bool skip = skip_lines_on();
    for (int k = 0; k < 4; ++k) {
        const int hi = (bytes[k] >> 4) & 7;
        const int lo = bytes[k] & 7;
        for (int colour : {k, k + 8}) {
            ct[kColourMain + colour] = main[hi];
            if (skip) ct[kColourGraphDim + colour] = dim[hi];
        }
        for (int colour : {k + 4, k + 12}) {
            ct[kColourMain + colour] = main[lo];
            if (skip) ct[kColourGraphDim + colour] = dim[lo];
        }
    }
}

// Monochrome graphics: with the text screen shown the attribute builders
// colour the dots through the power-on palette; alone, the plane builder
// writes colour 8 for unlit dots, which shows black.
void make_monochrome() {
    uint32_t *ct = tables.colour_table;
    if (gdc_screen.text_update & kGdcUpdateDisplayOn) {
        palette_make_digital8(kPowerOnDigital);
    } else {
        for (int i = 0; i < 8; ++i)
            ct[kColourMain + i] = tables.base_colours[i];
        ct[kColourMain + 8] = 0;
        if (skip_lines_on()) {
            for (int i = 0; i < 8; ++i)
                ct[kColourGraphDim + i] = tables.base_colours[i];
        }
    }
    palette_make_mono();
}

// The fixed entries: text colours on even and odd lines and over every
// graphics colour, and the 256-colour mode's text colours (never LCD tones).
void make_text_entries() {
    uint32_t *ct = tables.colour_table;
    for (int c = 0; c < 8; ++c) {
        const uint32_t colour = lcd_on() ? tables.lcd_tones[2 * c] : tables.base_colours[c];
        ct[kColourTextOdd + c] = colour;
        for (int g = 0; g < 16; ++g)
            ct[kColourTextOver + 16 * c + g] = colour;
        ct[kColour256Text + 1 + c] = tables.base_colours[c];
    }
    ct[kColourOddBackground] = ct[kColourTextOver];
}

} // namespace

void palette_build_lcd_tone_table() {
    // Tone of each mix of three component bands (dark, middle, bright),
    // index band(blue) + 3 band(red) + 9 band(green).
    static constexpr uint8_t kLcd27[27] = {0, 1, 2, 3, 5, 2, 4,  4, 6, 7,  9,  2,  11, 13,
                                           2, 4, 4, 6, 8, 8, 10, 8, 8, 10, 12, 12, 14};
    auto band = [](int x) { return x < 4 ? 0 : x < 11 ? 1 : 2; };
    for (int v = 0; v < 4096; ++v) {
        const int b = v & 0x0F, r = (v >> 4) & 0x0F, g = v >> 8;
        tables.palette_lcd_tone_table[v] = kLcd27[band(b) + 3 * band(r) + 9 * band(g)];
    }
}

void palette_setup_lcd() {
    const bool reverse = machine_config.lcd_mode & 2;
    const uint32_t dark = machine_config.lcd_colors[0];
    const uint32_t light = machine_config.lcd_colors[1];
    const uint32_t a = reverse ? light : dark;
    const uint32_t b = reverse ? dark : light;
    for (uint32_t i = 0; i < kLcdTones; ++i) {
        uint32_t colour = 0;
        for (int shift : {0, 8, 16}) {
            const uint32_t ca = (a >> shift) & 0xFF, cb = (b >> shift) & 0xFF;
            colour |= ((ca * (14 - i) + cb * i) / 14) << shift;
        }
        tables.lcd_tones[i] = colour;
    }
}

void palette_build_skipline_levels() {
    const uint32_t r = machine_config.skipline_ratio > 255 ? 255 : machine_config.skipline_ratio;
    for (int v = 0; v < 8; ++v) {
        tables.base_colours[v] = digital_colour(v, 0xFF);
        tables.dim_colours[v] = digital_colour(v, r);
    }
    for (uint32_t v = 0; v < 16; ++v) {
        tables.level_expand[v] = static_cast<uint8_t>(v * 17);
        tables.dim_levels[v] = static_cast<uint8_t>(v * r / 15);
    }
}

void palette_make_analog16(const uint8_t entries[16][4], uint16_t mask) {
    uint32_t *ct = tables.colour_table;
    const bool skip = skip_lines_on();
    for (int i = 0; i < 16; ++i) {
        if (!(mask & (1u << i))) continue;
        const int b = entries[i][kAnalogBlue] & 0x0F;
        const int g = entries[i][kAnalogGreen] & 0x0F;
        const int r = entries[i][kAnalogRed] & 0x0F;
        ct[kColourMain + i] = rgb(tables.level_expand[r], tables.level_expand[g], tables.level_expand[b]);
        if (skip)
            ct[kColourGraphDim + i] = rgb(tables.dim_levels[r], tables.dim_levels[g], tables.dim_levels[b]);
    }
}

void palette_make_analog16_lcd(const uint8_t entries[16][4], uint16_t mask) {
    uint32_t *ct = tables.colour_table;
    for (int i = 0; i < 16; ++i) {
        if (!(mask & (1u << i))) continue;
        const int b = entries[i][kAnalogBlue] & 0x0F;
        const int g = entries[i][kAnalogGreen] & 0x0F;
        const int r = entries[i][kAnalogRed] & 0x0F;
        // The LCD has no dimmed skip lines: both entries get the tone.
        const uint32_t tone = tables.lcd_tones[tables.palette_lcd_tone_table[b | r << 4 | g << 8]];
        ct[kColourMain + i] = tone;
        ct[kColourGraphDim + i] = tone;
    }
}

void palette_make_digital8(const uint8_t bytes[4]) {
    place_digital(bytes, tables.base_colours, tables.dim_colours);
}

void palette_make_mono() {
    uint8_t *mask = tables.mono_masks;
    if (gdc.colour_mode) {
        for (int i = 0; i < 16; ++i)
            mask[i] = gdc.analog_palette[i][kAnalogGreen] & 8;
    } else {
        for (int k = 0; k < 4; ++k) {
            mask[k] = mask[k + 8] = gdc.digital_palette[k] & 0x40;
            mask[k + 4] = mask[k + 12] = gdc.digital_palette[k] & 0x04;
        }
    }
}

void palette_update(int all) {
    uint32_t *ct = tables.colour_table;
    if (all) make_text_entries();

    if (gdc.colour_mode & kGdcColour256) {
        // 256-colour registers are {green, red, blue}.
        for (int i = 0; i < 256; ++i) {
            const uint8_t *p = gdc.palette256[i];
            ct[kColour256Graph + i] = rgb(p[kPortRed], p[kPortGreen], p[kPortBlue]);
        }
        screen_mark_all_lines();
        return;
    }

    if (gdc.mode1 & kMode1Monochrome) {
        make_monochrome();
    } else if (lcd_on()) {
        if (gdc.colour_mode) {
            palette_make_analog16_lcd(gdc.analog_palette, 0xFFFF);
        } else {
            uint32_t tones[8];
            for (int v = 0; v < 8; ++v)
                tones[v] = tables.lcd_tones[2 * v];
            place_digital(gdc.digital_palette, tones, tones);
        }
    } else if (gdc.colour_mode) {
        palette_make_analog16(gdc.analog_palette, 0xFFFF);
    } else {
        palette_make_digital8(gdc.digital_palette);
    }

    // Odd lines of 200-line graphics show the dimmed background colour.
    if (skip_lines_on()) ct[kColourOddBackground] = ct[kColourGraphDim];
    screen_mark_all_lines();
}

void palette_event_frame_start() {
    PaletteEventLog &log = palette_event_log;
    log.start = 0;
    log.count = 0;
    if (frame_control.draw_frame && machine_config.real_palettes) {
        static_assert(sizeof(log.snapshot) == sizeof(gdc.analog_palette));
        std::memcpy(log.snapshot, gdc.analog_palette, sizeof(log.snapshot));
        log.vblank_write = 0;
    } else {
        log.count = -1;
    }
}

void palette_sanitize_loaded() {
    PaletteEventLog &log = palette_event_log;
    bool bad = log.count < -1 || log.count > kPaletteEventMax;
    for (int i = 0; !bad && i < log.count; ++i)
        bad = log.events[i].index >= sizeof(log.snapshot);
    if (bad) log.count = -1;
}

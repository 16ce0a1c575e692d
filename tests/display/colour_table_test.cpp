// Colour tables through the renderers: one table of (mode and options, layer
// bytes, palette registers) to the pixel shown. Expected pixels are worked
// out here from the hardware's rules (3-bit digital colours, 4-bit analog
// components x 17, the 27-entry LCD tone list and its 15-step ramp, the
// skip-line ratio), not read back from the engine's tables.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "screen_test_rig.h"

namespace {

// Digital value: bit 0 blue, bit 1 red, bit 2 green.
uint32_t digital(int v, uint32_t level = 0xFF) {
    return rgb((v & 2) ? level : 0, (v & 4) ? level : 0, (v & 1) ? level : 0);
}
uint32_t analog(int r, int g, int b) {
    return rgb(r * 17, g * 17, b * 17);
}
// Ramp step i of 14 between black and white (or white and black reversed).
uint32_t lcd_step(int i, bool reverse) {
    const uint32_t level = 255 * static_cast<uint32_t>(reverse ? 14 - i : i) / 14;
    return rgb(level, level, level);
}
// LCD tone of a 4-bit colour: component bands (below 4, below 11, else)
// index the 27-entry tone list.
int lcd_tone_of(int r, int g, int b) {
    static constexpr int kLcd27[27] = {0, 1, 2, 3, 5, 2, 4,  4, 6, 7,  9,  2,  11, 13,
                                       2, 4, 4, 6, 8, 8, 10, 8, 8, 10, 12, 12, 14};
    auto band = [](int x) { return x < 4 ? 0 : x < 11 ? 1 : 2; };
    return kLcd27[band(b) + 3 * band(r) + 9 * band(g)];
}

void set_analog(int entry, uint8_t r, uint8_t g, uint8_t b) {
    gdc.colour_mode = kGdcColourAnalog;
    gdc.analog_palette[entry][kAnalogRed] = r;
    gdc.analog_palette[entry][kAnalogGreen] = g;
    gdc.analog_palette[entry][kAnalogBlue] = b;
}

// Palette bytes that map every colour to its opposite, to show which modes
// ignore the digital registers.
void swap_digital() {
    static constexpr uint8_t kSwapped[4] = {0x73, 0x62, 0x51, 0x40};
    std::memcpy(gdc.digital_palette, kSwapped, 4);
}

void setup_256() {
    gdc.colour_mode = kGdcColour256;
    static constexpr uint8_t kEntry0[3] = {0x12, 0x34, 0x56};   // {green, red, blue}
    static constexpr uint8_t kEntry200[3] = {0xAB, 0xCD, 0xEF}; // {green, red, blue}
    std::memcpy(gdc.palette256[0], kEntry0, 3);
    std::memcpy(gdc.palette256[200], kEntry200, 3);
}

void skip_lines(uint16_t ratio) {
    gdc.mode1 |= kMode1Graph200;
    machine_config.skipline = 1;
    machine_config.skipline_ratio = ratio;
}

struct ColourCase {
    std::string name;
    void (*setup)();
    uint8_t text; // text layer byte: 0 or (colour + 1) << 4
    uint8_t graph;
    int32_t line; // odd lines of 200-line graphics are the skip lines
    uint32_t expected;
};

std::vector<ColourCase> colour_cases() {
    std::vector<ColourCase> cases;
    // Power-on digital palette 04h 15h 26h 37h: colours 0-7 in order, 8-15 the same.
    static constexpr uint32_t kDefault[8] = {0x000000, 0x0000FF, 0xFF0000, 0xFF00FF,
                                             0x00FF00, 0x00FFFF, 0xFFFF00, 0xFFFFFF};
    for (int g = 0; g < 16; ++g)
        cases.push_back({"digital colour " + std::to_string(g), [] {}, 0, uint8_t(g), 0, kDefault[g & 7]});
    cases.push_back({"digital swapped colour 0", swap_digital, 0, 0, 0, digital(7)});
    cases.push_back({"digital swapped colour 12", swap_digital, 0, 12, 0, digital(3)});
    cases.push_back({"text 30h over graphics 5", [] {}, 0x30, 5, 0, digital(2)});
    cases.push_back({"text 80h over graphics 15", [] {}, 0x80, 15, 0, digital(7)});

    cases.push_back({"analog components masked to 4 bits", [] { set_analog(3, 0x3A, 0x25, 0x1F); }, 0, 3, 0,
                     analog(0xA, 0x5, 0xF)});
    cases.push_back(
        {"analog text over graphics", [] { set_analog(3, 0x3A, 0x25, 0x1F); }, 0x20, 3, 0, digital(1)});

    cases.push_back({"256 colours graphics 0 is entry 0", setup_256, 0, 0, 0, rgb(0x34, 0x12, 0x56)});
    cases.push_back({"256 colours graphics 200", setup_256, 0, 200, 0, rgb(0xCD, 0xAB, 0xEF)});
    cases.push_back({"256 colours text on top", setup_256, 0x30, 200, 0, digital(2)});
    cases.push_back({"256 colours text with LCD on",
                     [] {
                         setup_256();
                         machine_config.lcd_mode = 1;
                     },
                     0x20, 0, 0, digital(1)});

    // Monochrome graphics: the colours are fixed whatever the registers say.
    auto mono_text = [] {
        gdc.mode1 |= kMode1Monochrome;
        swap_digital();
    };
    auto mono_alone = [] {
        gdc.mode1 |= kMode1Monochrome;
        gdc_screen.text_update = 0;
        swap_digital();
    };
    cases.push_back({"monochrome with text colour 6", mono_text, 0, 6, 0, digital(6)});
    cases.push_back({"monochrome with text colour 9", mono_text, 0, 9, 0, digital(1)});
    cases.push_back({"monochrome alone colour 6", mono_alone, 0, 6, 0, digital(6)});
    cases.push_back({"monochrome alone colour 8 is black", mono_alone, 0, 8, 0, 0x000000});

    // LCD: digital value v shows ramp step 2v.
    auto lcd_normal = [] { machine_config.lcd_mode = 1; };
    auto lcd_reverse = [] { machine_config.lcd_mode = 3; };
    cases.push_back({"LCD normal black", lcd_normal, 0, 0, 0, lcd_step(0, false)});
    cases.push_back({"LCD normal blue", lcd_normal, 0, 1, 0, lcd_step(2, false)});
    cases.push_back({"LCD normal white", lcd_normal, 0, 7, 0, lcd_step(14, false)});
    cases.push_back({"LCD reverse black is white", lcd_reverse, 0, 0, 0, 0xFFFFFF});
    cases.push_back({"LCD reverse white is black", lcd_reverse, 0, 7, 0, 0x000000});
    cases.push_back({"LCD reverse text colour 2", lcd_reverse, 0x30, 7, 0, lcd_step(4, true)});
    cases.push_back({"LCD analog",
                     [] {
                         machine_config.lcd_mode = 1;
                         set_analog(3, 5, 12, 15);
                     },
                     0, 3, 0, lcd_step(lcd_tone_of(5, 12, 15), false)});
    cases.push_back({"LCD reverse black odd lines",
                     [] {
                         machine_config.lcd_mode = 3;
                         gdc.mode1 |= kMode1Graph200;
                     },
                     0, 7, 1, 0xFFFFFF});

    // Skip lines: the odd line shows the even line at ratio r.
    cases.push_back({"skip ratio 0 even line", [] { skip_lines(0); }, 0, 7, 0, digital(7)});
    cases.push_back({"skip ratio 0 odd line black", [] { skip_lines(0); }, 0, 7, 1, 0x000000});
    cases.push_back({"skip ratio 128 odd line", [] { skip_lines(128); }, 0, 6, 1, digital(6, 128)});
    cases.push_back({"skip ratio 255 analog component 1",
                     [] {
                         skip_lines(255);
                         set_analog(3, 1, 1, 1);
                     },
                     0, 3, 1, rgb(0x11, 0x11, 0x11)});
    cases.push_back({"skip ratio 255 analog component 15",
                     [] {
                         skip_lines(255);
                         set_analog(3, 15, 0, 15);
                     },
                     0, 3, 1, rgb(0xFF, 0, 0xFF)});
    cases.push_back({"skip ratio 128 analog component 7",
                     [] {
                         skip_lines(128);
                         set_analog(3, 7, 0, 0);
                     },
                     0, 3, 1, rgb(7 * 128 / 15, 0, 0)});
    return cases;
}

// Test output names a case by its name, not its bytes.
void PrintTo(const ColourCase &c, std::ostream *os) {
    *os << c.name;
}

class ColourTable : public testing::TestWithParam<ColourCase> {};

TEST_P(ColourTable, PixelShown) {
    const ColourCase &c = GetParam();
    screen_test_default_options();
    screen_test_power_on();
    c.setup();
    screen_test_build_tables();
    fill_layer(screen_text_layer, 0, kLayerLines, c.text);
    fill_layer(screen_graph_page0, 0, kLayerLines, c.graph);
    screen_mark_all_lines();

    TestSurface screen(640, 400);
    EXPECT_EQ(screen.draw(), 0);
    EXPECT_EQ(screen.at(0, c.line), c.expected);
    EXPECT_EQ(screen.at(639, c.line), c.expected);
    gdc_test_power_off();
}

INSTANTIATE_TEST_SUITE_P(Modes, ColourTable, testing::ValuesIn(colour_cases()),
                         [](const testing::TestParamInfo<ColourCase> &info) {
                             return gdc_test_case_name(info.param.name.c_str());
                         });

// The monochrome-graphics lit masks follow the green bit of each colour.
TEST(ColourTable, MonochromeMasksFollowGreen) {
    screen_test_default_options();
    screen_test_power_on();
    swap_digital(); // colours 0-3 green (values 7, 6, 5, 4), 4-7 not
    palette_make_mono();
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(palette_tables.mono_masks[i] != 0, (i & 4) == 0) << i;

    gdc.colour_mode = kGdcColourAnalog;
    for (int i = 0; i < 16; ++i)
        gdc.analog_palette[i][kAnalogGreen] = static_cast<uint8_t>(i);
    palette_make_mono();
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(palette_tables.mono_masks[i] != 0, (i & 8) != 0) << i;
    gdc_test_power_off();
}

// With skip lines on, the odd-line background is the dimmed colour 0.
TEST(ColourTable, SkipLinesDimTheOddBackground) {
    screen_test_default_options();
    screen_test_power_on();
    skip_lines(128);
    set_analog(0, 15, 15, 0);
    screen_test_build_tables();
    palette_update(0);
    EXPECT_EQ(palette_tables.colour_table[kColourOddBackground], rgb(128, 128, 0));
    gdc_test_power_off();
}

} // namespace

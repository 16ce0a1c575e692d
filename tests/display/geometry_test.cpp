// Display geometry from the two GDCs' SYNC parameters: one table of settings
// to the text window, the screens' lines and the host height.
#include <string>

#include <gtest/gtest.h>

#include "engine/option_apply.h"
#include "engine/session.h"
#include "screen_test_rig.h"

namespace {

struct Sync {
    int32_t columns; // active words per line
    int32_t lines;   // active lines, 1-1024
    int32_t vbp;     // vertical back porch
};

// SYNC bytes 1 (words - 2), 6 (lines low) and 7 (back porch, lines high);
// 1024 lines are written as 0.
void set_sync(int unit, const Sync &s) {
    uint8_t *sync = gdc.unit[unit].para + kGdcParaSync;
    sync[1] = static_cast<uint8_t>(s.columns - 2);
    sync[6] = static_cast<uint8_t>(s.lines & 0xFF);
    sync[7] = static_cast<uint8_t>((s.vbp << 2) | ((s.lines >> 8) & 3));
}

struct GeometryCase {
    const char *name;
    Sync master, slave;
    bool khz15;
    bool wide;
    DisplayGeometry expected; // text_offset and graph_offset follow the tops
    bool height_changed;
};

// clang-format off
constexpr GeometryCase kCases[] = {
    // name                       master          slave           15 kHz wide
    //  {text top, end, graph top, end, width, height, text offset, graph offset, wide}, height changed
    {"80 columns 400 lines",      {80, 400, 7},   {40, 400, 7},   false, false,
     {0, 400, 0, 400, 640, 400, 0, 0, 0}, false},
    {"84 columns",                {84, 400, 7},   {40, 400, 7},   false, false,
     {0, 400, 0, 400, 640, 400, 0, 0, 0}, false},
    {"84 columns wide",           {84, 400, 7},   {40, 400, 7},   false, true,
     {0, 400, 0, 400, 672, 400, 0, 0, 1}, false},
    {"150 columns wide",          {150, 400, 7},  {40, 400, 7},   false, true,
     {0, 400, 0, 400, 1024, 400, 0, 0, 1}, false},
    {"200 lines at 15 kHz",       {80, 200, 7},   {40, 200, 7},   true,  false,
     {0, 400, 0, 400, 640, 400, 0, 0, 0}, false},
    {"200 lines at 24 kHz",       {80, 200, 7},   {40, 200, 7},   false, false,
     {0, 200, 0, 200, 640, 200, 0, 0, 0}, true},
    {"1024 lines clamp to 800",   {80, 1024, 7},  {40, 1024, 7},  false, false,
     {0, 800, 0, 800, 640, 800, 0, 0, 0}, true},
    {"graphics starts later",     {80, 400, 4},   {40, 400, 10},  false, false,
     {0, 400, 6, 406, 640, 408, 0, 6 * 1024, 0}, true},
    {"text starts later",         {80, 400, 10},  {40, 400, 4},   false, false,
     {6, 406, 0, 400, 640, 408, 6 * 1024, 0, 0}, true},
};
// clang-format on

// Test output names a case by its name, not its bytes.
void PrintTo(const GeometryCase &c, std::ostream *os) {
    *os << c.name;
}

class Geometry : public testing::TestWithParam<GeometryCase> {
  protected:
    void SetUp() override {
        screen_test_default_options();
        screen_test_power_on();
    }
    void TearDown() override { gdc_test_power_off(); }
};

TEST_P(Geometry, FromSyncParameters) {
    const GeometryCase &c = GetParam();
    machine_config.gdc_over_80 = c.wide;
    display_geometry_reset();
    set_sync(kGdcMaster, c.master);
    set_sync(kGdcSlave, c.slave);
    gdc.display_flags = c.khz15 ? kGdcDisplay15kHz : 0;

    display_geometry_update_width();
    EXPECT_EQ(display_geometry_update_height(), c.height_changed);
    const DisplayGeometry &g = display_geometry;
    const DisplayGeometry &e = c.expected;
    EXPECT_EQ(g.text_top, e.text_top);
    EXPECT_EQ(g.text_end, e.text_end);
    EXPECT_EQ(g.graph_top, e.graph_top);
    EXPECT_EQ(g.graph_end, e.graph_end);
    EXPECT_EQ(g.text_width, e.text_width);
    EXPECT_EQ(g.screen_height, e.screen_height);
    EXPECT_EQ(g.text_offset, e.text_offset);
    EXPECT_EQ(g.graph_offset, e.graph_offset);
    EXPECT_EQ(g.wide, e.wide);
    // Nothing changed since: no news.
    EXPECT_FALSE(display_geometry_update_height());
}

INSTANTIATE_TEST_SUITE_P(Settings, Geometry, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<GeometryCase> &info) {
                             return gdc_test_case_name(info.param.name);
                         });

// Lines outside each screen are cleared in its layers, up to the new height.
TEST_F(Geometry, MarginsAreCleared) {
    display_geometry_reset();
    set_sync(kGdcMaster, {80, 400, 10});
    set_sync(kGdcSlave, {40, 400, 4});
    for (uint8_t *layer : {screen_text_layer, screen_graph_page0, screen_graph_page1})
        fill_layer(layer, 0, kLayerLines, 0xAA);
    ASSERT_TRUE(display_geometry_update_height());

    // Text lines 6-405, graphics lines 0-399, height 408.
    auto line_is = [](uint8_t *layer, int32_t y, uint8_t value) {
        const uint8_t *line = layer_line(layer, y);
        return line[0] == value && line[kLayerPitch - 1] == value;
    };
    EXPECT_TRUE(line_is(screen_text_layer, 5, 0));
    EXPECT_TRUE(line_is(screen_text_layer, 6, 0xAA));
    EXPECT_TRUE(line_is(screen_text_layer, 405, 0xAA));
    EXPECT_TRUE(line_is(screen_text_layer, 406, 0));
    EXPECT_TRUE(line_is(screen_text_layer, 407, 0));
    EXPECT_TRUE(line_is(screen_text_layer, 408, 0xAA));
    for (uint8_t *page : {screen_graph_page0, screen_graph_page1}) {
        EXPECT_TRUE(line_is(page, 0, 0xAA));
        EXPECT_TRUE(line_is(page, 399, 0xAA));
        EXPECT_TRUE(line_is(page, 400, 0));
        EXPECT_TRUE(line_is(page, 407, 0));
        EXPECT_TRUE(line_is(page, 408, 0xAA));
    }
}

// A live change of the option, as the host sends it, reloads wide and
// recomputes the text window at once; switching it off again narrows it.
TEST_F(Geometry, WideOptionAppliesAtOnce) {
    display_geometry_reset();
    set_sync(kGdcMaster, {84, 400, 7});
    display_geometry_update_width();
    EXPECT_EQ(display_geometry.text_width, 640);

    Pc98Session session;
    session.machine_active = 1;
    active_session = &session;
    options_apply(&session, "gdc_over_80", "true", true);
    EXPECT_EQ(display_geometry.wide, 1);
    EXPECT_EQ(display_geometry.text_width, 672);
    options_apply(&session, "gdc_over_80", "false", true);
    EXPECT_EQ(display_geometry.wide, 0);
    EXPECT_EQ(display_geometry.text_width, 640);
    active_session = nullptr;
    machine_config.gdc_over_80 = 0;
}

} // namespace

// The raster palette log's frame start and its "PALEVENT" image, and the
// video post-filter context.
#include <array>
#include <cstring>

#include <gtest/gtest.h>

#include "display/vfilter.h"
#include "screen_test_rig.h"

namespace {

class PaletteLog : public testing::Test {
  protected:
    void SetUp() override {
        screen_test_default_options();
        screen_test_power_on();
    }
    void TearDown() override { gdc_test_power_off(); }
};

// Logging runs for drawn frames with raster palettes on, from a copy of the
// analog palette; otherwise the frame is not logged.
TEST_F(PaletteLog, FrameStartDecidesWhetherToLog) {
    struct Case {
        uint8_t draw_frame, real_palettes;
        int32_t count;
    };
    for (const Case &c : {Case{1, 1, 0}, Case{0, 1, -1}, Case{1, 0, -1}}) {
        SCOPED_TRACE(testing::Message() << "draw " << int(c.draw_frame) << " real " << int(c.real_palettes));
        palette_event_log.start = 7;
        palette_event_log.vblank_write = 1;
        palette_event_log.count = 9;
        std::memset(palette_event_log.snapshot, 0xEE, sizeof(palette_event_log.snapshot));
        gdc.analog_palette[3][kAnalogGreen] = 0x0C;
        frame_control.draw_frame = c.draw_frame;
        machine_config.real_palettes = c.real_palettes;
        palette_event_frame_start();
        EXPECT_EQ(palette_event_log.start, 0);
        EXPECT_EQ(palette_event_log.count, c.count);
        if (c.count == 0) {
            EXPECT_EQ(palette_event_log.vblank_write, 0);
            EXPECT_EQ(std::memcmp(palette_event_log.snapshot, gdc.analog_palette, 64), 0);
        }
    }
}

// "PALEVENT" is the record's 8268 bytes as they are; a valid image comes back
// unchanged through the load check.
TEST_F(PaletteLog, ImageRoundTrips) {
    PaletteEventLog &log = palette_event_log;
    for (int i = 0; i < 16; ++i)
        for (int c = 0; c < 4; ++c)
            log.snapshot[i][c] = static_cast<uint8_t>(i * 4 + c);
    log.vblank_write = 1;
    log.count = 3;
    for (int i = 0; i < kPaletteEventMax; ++i)
        log.events[i] = {100000 - i, static_cast<uint16_t>(i % 64), static_cast<uint8_t>(i), 0};

    std::array<uint8_t, 8268> image{};
    static_assert(sizeof(PaletteEventLog) == image.size());
    std::memcpy(image.data(), &log, image.size());
    log = PaletteEventLog{};
    std::memcpy(&log, image.data(), image.size());
    palette_sanitize_loaded();
    EXPECT_EQ(std::memcmp(&log, image.data(), image.size()), 0);
}

// A crafted image cannot make the replay write outside its palette copy.
TEST_F(PaletteLog, CraftedImageLoadsAsOff) {
    struct Case {
        const char *name;
        int32_t count;
        int bad_event;      // event given an index outside the palette, or -1
        uint16_t bad_index; // that index
        int32_t loaded;
    };
    static constexpr Case kCases[] = {
        {"count 5000 and index 300", 5000, 3, 300, -1},
        {"count 5000", 5000, -1, 0, -1},
        {"count -2", -2, -1, 0, -1},
        {"index 300 among the logged", 5, 4, 300, -1},
        {"index 64 among the logged", 5, 0, 64, -1},
        {"index 300 past the count", 5, 5, 300, 5},
        {"count 1024 (overflowed)", 1024, -1, 0, 1024},
        {"count -1 (off)", -1, -1, 0, -1},
    };
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.name);
        PaletteEventLog &log = palette_event_log;
        log = PaletteEventLog{};
        log.count = c.count;
        if (c.bad_event >= 0) log.events[c.bad_event].index = c.bad_index;
        palette_sanitize_loaded();
        EXPECT_EQ(log.count, c.loaded);
    }
}

// The filter context keeps the configuration bytes it is given and never
// switches the stage on.
TEST(VideoFilter, KeepsTheConfigurationAndStaysOff) {
    EXPECT_EQ(vfilter_create(320, 480, 25, 10), nullptr);
    EXPECT_EQ(vfilter_create(640, 0, 25, 10), nullptr);
    EXPECT_EQ(vfilter_create(640, 480, 4, 10), nullptr);
    EXPECT_EQ(vfilter_create(640, 480, 25, 0), nullptr);

    VideoFilter *filter = vfilter_create(640, 480, 25, 10);
    ASSERT_NE(filter, nullptr);
    EXPECT_EQ(vfilter_current(), filter);
    EXPECT_EQ(vfilter_configure(filter, 1, 2, 2), 0);
    EXPECT_EQ(vfilter_configure(filter, 1, 2, 1), 1);
    uint8_t enable = 0, count = 0, current = 0;
    vfilter_get_config(filter, &enable, &count, &current);
    EXPECT_EQ(enable, 1);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(current, 1);
    EXPECT_EQ(vfilter_is_enabled(filter), 0);

    const uint8_t profile[2] = {3, 9};
    uint8_t slot[32];
    for (int i = 0; i < 32; ++i)
        slot[i] = static_cast<uint8_t>(i + 1);
    vfilter_set_profile(filter, 1, profile);
    vfilter_set_filter(filter, 1, 2, slot);
    vfilter_set_filter(filter, 1, 3, slot); // no such slot: ignored
    uint8_t profile_back[2] = {};
    uint8_t slot_back[32] = {};
    vfilter_get_profile(filter, 1, profile_back);
    vfilter_get_filter(filter, 1, 2, slot_back);
    EXPECT_EQ(std::memcmp(profile_back, profile, 2), 0);
    EXPECT_EQ(std::memcmp(slot_back, slot, 32), 0);

    vfilter_destroy(filter);
    EXPECT_EQ(vfilter_current(), nullptr);
}

} // namespace

// The host screen manager and the video callbacks.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "engine/core_descriptor.h"
#include "core/host_platform.h"
#include "engine/session.h"
#include "tests/engine/session_support.h"

namespace {

struct Size {
    // The defaulted comparison covers both fields, so one EXPECT_EQ checks a whole size.
    int32_t width, height;
    bool operator==(const Size &) const = default;
};

Size screen_size() {
    Size size{};
    host_screen_get_size(&size.width, &size.height);
    return size;
}

// The screen is global state, so each test starts it afresh at 640x400 and closes it afterwards.
// Closing must be harmless when repeated, because one test closes the screen itself before
// TearDown does.
class Screen : public ::testing::Test {
  protected:
    void SetUp() override {
        host_screen_init();
        host_screen_open(0);
    }
    void TearDown() override { host_screen_close(); }
};

// Each dimension is corrected on its own. One that is too large drops to the maximum, 1640 or
// 1200, but one below 64 becomes the default 640 or 400 and not 64: 32x2000 gives 640x1200. The
// limits themselves, 64x64 and 1640x1200, are kept.
TEST_F(Screen, ResizeClampsToTheSupportedSizes) {
    const struct {
        int32_t width, height;
        Size size;
    } cases[] = {
        {32, 2000, {640, 1200}},    {1700, 10, {1640, 400}}, {64, 64, {64, 64}},
        {1640, 1200, {1640, 1200}}, {-5, 500, {640, 500}},   {0, 0, {640, 400}},
    };
    for (const auto &c : cases) {
        host_screen_resize(c.width, c.height);
        EXPECT_EQ(screen_size(), c.size) << c.width << "x" << c.height;
        const ScreenSurface *surface = host_screen_lock();
        ASSERT_NE(surface, nullptr);
        EXPECT_EQ(surface->width, c.size.width);
        EXPECT_EQ(surface->height, c.size.height);
        // Lines are packed with no padding, so a width of 1640 has a pitch of 6560 bytes.
        EXPECT_EQ(surface->bytes_per_line, c.size.width * 4);
        EXPECT_EQ(surface->bytes_per_pixel, 4);
        EXPECT_EQ(surface->bits_per_pixel, 32);
    }
}

TEST_F(Screen, WidthAndHeightOutOfRangeChangeNothing) {
    // Both values are a single step outside the range. Unlike host_screen_resize, these setters
    // don't correct a bad value; they leave the size as it was.
    host_screen_set_width(0, 1641);
    host_screen_set_height(0, 63);
    EXPECT_EQ(screen_size(), (Size{640, 400}));
    host_screen_set_width(0, 800);
    host_screen_set_height(0, 600);
    EXPECT_EQ(screen_size(), (Size{800, 600}));
}

TEST_F(Screen, DrawnFramesBecomeRgbaBytes) {
    host_screen_resize(64, 64);
    ScreenSurface *surface = host_screen_lock();
    ASSERT_NE(surface, nullptr);
    const uint32_t words[] = {0x00123456, 0x00FFFFFF, 0x00000000, 0x00FF0080};
    const uint8_t bytes[][4] = {{0x12, 0x34, 0x56, 0xFF},
                                {0xFF, 0xFF, 0xFF, 0xFF},
                                {0x00, 0x00, 0x00, 0xFF},
                                {0xFF, 0x00, 0x80, 0xFF}};
    // Lines are packed at width x 4 bytes: put the words on the last line.
    uint32_t *last_line = surface->pixels + 63 * 64;
    // The pixel pointer counts 32-bit words, so the last line starts at word 63 * 64 = 4032, which
    // is byte 16128 of the finished frame. Testing there also catches a wrong pitch, which the
    // first line would hide.
    std::memcpy(last_line, words, sizeof words);
    uint64_t before = 0;
    host_screen_get_frame(nullptr, nullptr, &before);
    // Unlocking is what turns the drawn words into a frame: the counter goes up by one here, so it
    // has to be read beforehand.
    host_screen_unlock(surface);
    Size size{};
    uint64_t after = 0;
    const uint8_t *frame = host_screen_get_frame(&size.width, &size.height, &after);
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(size, (Size{64, 64}));
    EXPECT_EQ(after, before + 1);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(std::memcmp(frame + (63 * 64 + i) * 4, bytes[i], 4), 0) << i;
    // The same conversion seen as a word: red ends up in the lowest byte and opaque alpha in the
    // highest, which a little-endian host stores as 12 34 56 FF.
    EXPECT_EQ(host_screen_rgba(0x00123456), 0xFF563412u);
}

TEST_F(Screen, AClosedScreenDrawsNothingButKeepsItsLastFrame) {
    const uint8_t *frame = host_screen_get_frame(nullptr, nullptr, nullptr);
    host_screen_close();
    EXPECT_EQ(host_screen_lock(), nullptr);
    uint64_t before = 0, after = 0;
    host_screen_get_frame(nullptr, nullptr, &before);
    // On a closed screen a refresh must neither advance the counter nor replace the buffer, since
    // the host may still be showing the pointer it was given.
    host_screen_refresh();
    EXPECT_EQ(host_screen_get_frame(nullptr, nullptr, &after), frame)
        << "a frame lent to the host stays valid";
    EXPECT_EQ(after, before);
}

TEST_F(Screen, AcceleratorFramesFillTheOutput) {
    // Width is cut to 1600, the length of an accelerator row, and height to 1200. A width that is
    // too small replaces the whole size, so 20x600 becomes 640x480 and not 640x600.
    const struct {
        int32_t width, height;
        Size size;
    } cases[] = {
        {800, 600, {800, 600}},    {20, 600, {640, 480}},       {1600, 1200, {1600, 1200}},
        {1641, 64, {1600, 64}},    {1600, 1536, {1600, 1200}}, {1024, 1536, {1024, 1200}}};
    // Frames taller or wider than the host's screen are cut at its size.
    std::vector<uint32_t> frame(size_t{WAB_FRAME_PITCH} * 1536);
    // The multiplier is odd and the buffer holds fewer than 2^24 pixels, so no two pixels share a
    // value and one copied from the wrong row or column can't pass. The mask keeps the top byte
    // clear, as in other screen words.
    for (size_t i = 0; i < frame.size(); ++i)
        frame[i] = static_cast<uint32_t>(i * 2654435761u) & 0xFFFFFF;
    for (const auto &c : cases) {
        uint64_t before = 0;
        host_screen_get_frame(nullptr, nullptr, &before);
        // This call publishes a frame by itself, with no lock or unlock around it, and counts as
        // exactly one.
        host_screen_show_accelerator(frame.data(), c.width, c.height);
        Size size{};
        uint64_t after = 0;
        const auto *out =
            reinterpret_cast<const uint32_t *>(host_screen_get_frame(&size.width, &size.height, &after));
        EXPECT_EQ(size, c.size) << c.width << "x" << c.height;
        EXPECT_EQ(after, before + 1);
        // Rows of the accelerator frame are 1600 pixels apart; the output is packed.
        for (const int32_t y : {0, 1, c.size.height - 1})
            for (const int32_t x : {0, c.size.width - 1})
                ASSERT_EQ(out[y * c.size.width + x], host_screen_rgba(frame[size_t(y) * WAB_FRAME_PITCH + x]))
                    << c.width << "x" << c.height << " at " << x << "," << y;
    }
}

class Video : public ::testing::Test {
  protected:
    void SetUp() override {
        session = create_plain_session();
        // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests can use the
        // session without checking it.
        ASSERT_NE(session, nullptr);
    }
    void TearDown() override { session_destroy(session); }
    Pc98Session *session = nullptr;
};

// An aspect of 0 stands for stretch, and 1:1 comes from the frame itself, 640 / 400 = 1.6. Unknown
// modes are still accepted by session_set_value but read as 4:3. Names are case sensitive, so
// "Stretch" is unknown. As "16:9" follows "1:1", the test also shows that an unknown mode doesn't
// keep the previous aspect.
TEST_F(Video, FrameDescriptionAndAspect) {
    const struct {
        const char *mode;
        double aspect;
    } cases[] = {
        {"4:3", 4.0 / 3.0}, {"stretch", 0.0}, {"1:1", 1.6}, {"16:9", 4.0 / 3.0}, {"Stretch", 4.0 / 3.0}};
    for (const auto &c : cases) {
        ASSERT_EQ(session_set_value(session, "aspect_mode", c.mode), 0);
        VideoFrameInfo info{};
        ASSERT_EQ(session_get_video(session, &info), 0);
        EXPECT_DOUBLE_EQ(info.aspect, c.aspect) << c.mode;
        EXPECT_EQ(info.width, 640);
        EXPECT_EQ(info.height, 400);
        EXPECT_EQ(info.pitch, 2560);
        EXPECT_EQ(info.pixel_format, 1);
        // The description lends the host screen's own buffer; no copy is made.
        EXPECT_EQ(info.pixels, host_screen_get_frame(nullptr, nullptr, nullptr));
    }
    EXPECT_EQ(session_get_video(session, nullptr), -1);
}

// The return value is the size needed, 640 * 400 * 4 = 1024000 bytes, whether or not anything was
// copied. A caller can therefore ask with a null buffer and no room, allocate, and call again.
// Width and height are filled in even when the buffer is too small, and either may be null.
TEST_F(Video, CopyNeedsRoomForTheWholeFrame) {
    constexpr uint32_t FRAME_BYTES = 640 * 400 * 4;
    std::vector<uint8_t> buffer(FRAME_BYTES, 0xAA);
    int32_t width = 0, height = 0;
    EXPECT_EQ(session_copy_video(session, buffer.data(), FRAME_BYTES - 1, &width, &height), FRAME_BYTES);
    EXPECT_EQ(width, 640);
    EXPECT_EQ(height, 400);
    EXPECT_EQ(buffer[0], 0xAA) << "one byte too small: nothing copied";
    EXPECT_EQ(session_copy_video(session, nullptr, 0, nullptr, nullptr), FRAME_BYTES);
    EXPECT_EQ(session_copy_video(session, buffer.data(), FRAME_BYTES, nullptr, nullptr), FRAME_BYTES);
    EXPECT_EQ(std::memcmp(buffer.data(), host_screen_get_frame(nullptr, nullptr, nullptr), FRAME_BYTES), 0);
}

} // namespace

// The S98 register log body through the test-only opener: register writes,
// the sync encoding of waits, the end byte and the 32 KB buffer.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "sound/s98.h"

namespace {

namespace fs = std::filesystem;

class S98Test : public ::testing::Test {
  protected:
    fs::path file = fs::temp_directory_path() / ("s98_test_" + std::to_string(getpid()) + ".s98");

    void SetUp() override { s98_init(); }
    void TearDown() override {
        s98_close();
        fs::remove(file);
    }
    std::vector<uint8_t> closed_log() {
        s98_close();
        std::ifstream in(file, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
};

TEST_F(S98Test, WaitsBeforeAWriteAreEncodedAsSyncCommands) {
    const struct {
        uint32_t ticks;
        std::vector<uint8_t> sync;
    } cases[] = {
        {0, {}},
        {1, {0xFF}},
        {2, {0xFF, 0xFF}},
        {3, {0xFE, 0x01}},
        {129, {0xFE, 0x7F}},
        {130, {0xFE, 0x80, 0x01}},         // 128 in two 7-bit groups, low first
        {20000, {0xFE, 0x9E, 0x9C, 0x01}}, // 19998 = 01 0011100 0011110b
    };
    for (const auto &c : cases) {
        ASSERT_TRUE(s98_open_for_test(file.c_str()));
        s98_count_ticks_for_test(c.ticks);
        s98_write_reg(1, 0x28, 0xF0);
        std::vector<uint8_t> expected = c.sync;
        expected.insert(expected.end(), {0x01, 0x28, 0xF0, 0xFD});
        EXPECT_EQ(closed_log(), expected) << c.ticks << " ticks";
    }
}

// Waits still pending at the close are written before the end byte.
TEST_F(S98Test, CloseFlushesPendingWaitsThenEnds) {
    ASSERT_TRUE(s98_open_for_test(file.c_str()));
    s98_write_reg(0, 0x07, 0x38);
    s98_count_ticks_for_test(5);
    EXPECT_EQ(closed_log(), (std::vector<uint8_t>{0x00, 0x07, 0x38, 0xFE, 0x03, 0xFD}));
    EXPECT_EQ(s98_logger.file, nullptr);
}

TEST_F(S98Test, NothingIsRecordedWithoutAnOpenLog) {
    s98_count_ticks_for_test(7);
    s98_write_reg(0, 0x10, 0x01);
    s98_flush_wait();
    s98_close();
    EXPECT_EQ(s98_logger.position, 0u);
    EXPECT_EQ(s98_logger.pending_waits, 0u);
    EXPECT_FALSE(fs::exists(file));
}

// More than one buffer of writes reaches the file whole and in order.
TEST_F(S98Test, FullBuffersGoToTheFileInOrder) {
    ASSERT_TRUE(s98_open_for_test(file.c_str()));
    constexpr uint32_t kWrites = 2 * kS98BufferSize / 3 + 100;
    std::vector<uint8_t> expected;
    for (uint32_t i = 0; i < kWrites; ++i) {
        const uint8_t reg = uint8_t(i), value = uint8_t(i >> 8);
        s98_write_reg(uint8_t(i & 1), reg, value);
        expected.insert(expected.end(), {uint8_t(i & 1), reg, value});
    }
    expected.push_back(0xFD);
    EXPECT_EQ(closed_log(), expected);
}

} // namespace

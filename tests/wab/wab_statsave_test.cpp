// The accelerator's chunks in the state file: "WAB", "WABCFG" and
// "RQ7CLVGA" come back exactly, and crafted ones load brought into range.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "machine/iocore.h"
#include "machine/machine_config.h"
#include "machine/pccore.h"
#include "machine/statsave.h"
#include "tests/machine/plain_machine.h"
#include "wab/clvga.h"

namespace {

namespace fs = std::filesystem;

std::vector<uint8_t> read_all(const fs::path &p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}
void write_all(const fs::path &p, const std::vector<uint8_t> &bytes) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
}

// Where the record of chunk `name` starts (chunk heads are 16 bytes: name,
// two words, size); 0 when absent.
size_t record_at(const std::vector<uint8_t> &b, const char *name) {
    size_t at = kStatsaveFileHeaderSize;
    while (at + 16 <= b.size()) {
        uint32_t size;
        std::memcpy(&size, b.data() + at + 12, 4);
        if (std::strncmp(reinterpret_cast<const char *>(b.data() + at), name, 10) == 0) return at + 16;
        at += 16 + ((size_t(size) + 15) & ~size_t(15));
    }
    return 0;
}

class WabStatsaveTest : public ::testing::Test {
  protected:
    void SetUp() override {
        configure_plain_machine(machine_config);
        machine_config.wab_enable = 1;
        machine_config.wab_type = 0x5B;
        clvga_create();
        pccore_init();
        pccore_reset();
        dir_ = fs::temp_directory_path() / ("wab_statsave_" + std::to_string(::getpid()));
        fs::create_directories(dir_);
    }
    void TearDown() override {
        fs::remove_all(dir_);
        pccore_term();
        clvga_destroy();
        machine_config = MachineConfig{};
        wab_config = WabConfig{};
    }
    std::string path(const char *name) const { return (dir_ / name).string(); }
    fs::path dir_;
};

TEST_F(WabStatsaveTest, ChunksRoundTrip) {
    iocore_out8(0xFA2, 1);
    iocore_out8(0xFA3, 0xC0); // bank window F40000h
    iocore_out8(0xFA2, 2);
    iocore_out8(0xFA3, 0x05); // 4 MiB window at 5000000h
    iocore_out8(0xFA2, 3);
    iocore_out8(0xFA3, 0x03); // board relay on, register bit 0
    iocore_out8(0xFAC, 1);
    wab_config.word6 = 0x12345678;
    ASSERT_EQ(statsave_save(path("a.sav").c_str()), 0);
    const std::vector<uint8_t> a = read_all(path("a.sav"));

    iocore_out8(0xFAC, 0);
    iocore_out8(0xFA3, 0x00);
    wab_config = WabConfig{};
    pccore_reset();
    ASSERT_EQ(statsave_load(path("a.sav").c_str()), 0);
    EXPECT_EQ(wab.relay, 3);
    EXPECT_EQ(wab.board_relay, 2u);
    EXPECT_EQ(wab.port_relay, 1u);
    EXPECT_EQ(clvga_board.bank_base, 0xF40000u);
    EXPECT_EQ(clvga_board.window_base, 0x05000000u);
    EXPECT_EQ(wab_config.word6, 0x12345678u);
    iocore_out8(0xFA2, 3);
    EXPECT_EQ(iocore_inp8(0xFA3), 0x03);

    ASSERT_EQ(statsave_save(path("b.sav").c_str()), 0);
    const std::vector<uint8_t> b = read_all(path("b.sav"));
    for (const auto &[name, size] :
         {std::pair{"WAB", sizeof(WabState)}, std::pair{"WABCFG", sizeof(WabConfig)},
          std::pair{"RQ7CLVGA", sizeof(ClvgaBoardState)}}) {
        const size_t at = record_at(a, name);
        ASSERT_NE(at, 0u) << name;
        ASSERT_EQ(record_at(b, name), at) << name;
        EXPECT_EQ(std::memcmp(a.data() + at, b.data() + at, size), 0) << name;
    }
}

TEST_F(WabStatsaveTest, CraftedChunksLoadSanitised) {
    ASSERT_EQ(statsave_save(path("a.sav").c_str()), 0);
    std::vector<uint8_t> bytes = read_all(path("a.sav"));
    const size_t w = record_at(bytes, "WAB");
    const size_t c = record_at(bytes, "RQ7CLVGA");
    ASSERT_NE(w, 0u);
    ASSERT_NE(c, 0u);
    WabState crafted_wab;
    std::memset(&crafted_wab, 0xFF, sizeof crafted_wab);
    crafted_wab.output_width = 0x7FFFFFFF;
    crafted_wab.output_height = -5;
    std::memcpy(bytes.data() + w, &crafted_wab, sizeof crafted_wab);
    ClvgaBoardState crafted_board;
    std::memcpy(&crafted_board, bytes.data() + c, sizeof crafted_board);
    crafted_board.model = 0x1234;
    crafted_board.configured_model = 0xFFFF0000;
    crafted_board.reg3_bit0 = 0xFF;
    std::memcpy(bytes.data() + c, &crafted_board, sizeof crafted_board);
    write_all(path("crafted.sav"), bytes);

    ASSERT_GE(statsave_load(path("crafted.sav").c_str()), 0);
    EXPECT_EQ(wab.relay, 3);
    EXPECT_EQ(wab.board_relay, 3u);
    EXPECT_EQ(wab.port_relay, 3u);
    EXPECT_EQ(iocore_inp8(0xFAC), 0xFF);
    EXPECT_EQ(clvga_board.model, 0x5Bu);
    EXPECT_EQ(clvga_board.configured_model, 0x5Bu);
    EXPECT_EQ(clvga_board.reg3_bit0, 1);
    // The board answers as the configured Xe10.
    iocore_out8(0xFAA, 0);
    EXPECT_EQ(iocore_inp8(0xFAB), 0x5B);
}

} // namespace

#pragma once
// A machine around the display memory for the VRAM tests: the GDC pair and
// the CRTC/GRCG on the port table, the power-on memory rows, VRAM control
// and the PEGC reset, a known memory image and the three VRAM waits set to
// distinct values, so a test can tell which wait an access charged.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

inline constexpr uint32_t kTestTextWait = 3;
inline constexpr uint32_t kTestGraphWait = 5;
inline constexpr uint32_t kTestGrcgWait = 7;

// The byte every image address starts with.
constexpr uint8_t vram_test_pattern(uint32_t address) {
    return static_cast<uint8_t>(address ^ (address >> 8) ^ (address >> 16) ^ 0x5A);
}

// Fresh machine; `pegc_option` is the "pegc" option the PEGC reset copies.
void vram_test_power_on(uint8_t pegc_option = 1);
void vram_test_power_off();

// Clocks the accesses since the last call charged.
int32_t vram_test_clocks_charged();

// Port writes and reads through the port table.
void vram_test_out(uint16_t port, uint8_t value);
uint8_t vram_test_in(uint16_t port);

// 256-colour mode on through port 6Ah (mode change permitted, then 21h).
void vram_test_enter_256();

// Dispatch accesses of 1, 2 or 4 bytes.
uint32_t vram_test_read(uint32_t address, int width);
void vram_test_write(uint32_t address, int width, uint32_t value);

// Font offsets fed to the text hook since power-on.
extern std::vector<uint32_t> vram_test_feeds;

class VramTest : public ::testing::Test {
  protected:
    void SetUp() override { vram_test_power_on(); }
    void TearDown() override { vram_test_power_off(); }
};

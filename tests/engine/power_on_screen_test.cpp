// The built-in firmware's first screens in a session with default options
// and no folders or media, read back from text VRAM.
#include <gtest/gtest.h>

#include <mutex>
#include <string>

#include "engine/input.h"
#include "engine/session.h"
#include "bus/memory.h"
#include "machine/pccore.h"
#include "tests/engine/session_support.h"

namespace {

// Row n of text VRAM as 80 characters. Cells are two bytes apart and just the byte at the even
// address is read, so row 1 starts at A0000h + 80 * 2 = A00A0h.
std::string text_row(int n) {
    std::string text;
    for (int col = 0; col < 80; col++)
        text += char(main_memory[0xA0000 + (n * 80 + col) * 2]);
    return text;
}

class PowerOnScreen : public ::testing::Test {
  protected:
    void SetUp() override {
        session = create_plain_session();
        // A fatal failure here skips the test body, so frames() and key() never run on a null
        // session.
        ASSERT_NE(session, nullptr);
        ASSERT_EQ(session_start(session), 0);
    }
    void TearDown() override { session_destroy(session); }
    void frames(int n) {
        for (int i = 0; i < n; i++)
            session_step_frame(session);
    }
    // Sends one edge; the key stays down until a second call with `pressed` false.
    void key(uint32_t code, bool pressed) {
        std::lock_guard lock(session_mutex);
        session_key_edge(session, code, pressed);
    }
    Pc98Session *session = nullptr;
};

TEST_F(PowerOnScreen, TwentyFramesShowTheTestFirmware) {
    frames(20);
    EXPECT_NE(text_row(1).find("Initial Test Firmware"), std::string::npos) << text_row(1);
    EXPECT_NE(text_row(4).find("20MHz"), std::string::npos) << text_row(4);
}

TEST_F(PowerOnScreen, HelpHeldAtPowerOnChangesAMemorySwitch) {
    const uint8_t before = main_memory[kMemorySwitchBase];
    // Pressed before the first stepped frame, so the firmware finds it already held.
    key(0x3F, true); // HELP
    frames(10);
    EXPECT_NE(text_row(1).find("SET THE SOFTWARE DIP-SWITCH"), std::string::npos) << text_row(1);
    key(0x3F, false);
    for (const uint32_t code : {0x34u, 0x1Cu}) { // SPACE flips bit 0 of switch 1, RETURN ends
        key(code, true);
        // Guest time must pass between the two edges for the press to be seen.
        frames(2);
        key(code, false);
        frames(2);
    }
    frames(120);
    // The whole byte is compared: 0x48 must become 0x49, with the other seven bits unchanged.
    EXPECT_EQ(main_memory[kMemorySwitchBase], before ^ 0x01);
}

} // namespace

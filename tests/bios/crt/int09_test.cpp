// The keyboard interrupt through the 8251: key codes sent by the keyboard
// reach the guest's INT 09h handler, whose trap turns them into buffered
// words by the shift state; INT 18h AH = 00h waits for them.
#include <gtest/gtest.h>

#include <initializer_list>
#include <vector>

#include "bios/crt_bios.h"
#include "crt_rig.h"
#include "board/keyboard.h"
#include "bus/memory.h"

namespace {

class Int09Test : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { crt_rig_boot(); }
    static void TearDownTestSuite() { crt_rig_shutdown(); }
    void SetUp() override {
        bios_keyboard_reset_work_area();
        // An unknown function returns at once; the program then idles with
        // interrupts on, so the keyboard interrupt is served.
        ASSERT_TRUE(crt_rig_call({0x9900, 0, 0, 0, 0, 0, 0, 0, 0}).done);
    }
    // Sends the codes and returns the words buffered, oldest first.
    std::vector<uint16_t> type(std::initializer_list<uint8_t> codes) {
        for (uint8_t code : codes) keyboard_send_key(code);
        crt_rig_frames(2);
        std::vector<uint16_t> words;
        uint16_t head = memory_load16(&main_memory[0x0524]);
        for (int i = 0; i < main_memory[0x0528]; i++) {
            words.push_back(memory_load16(&main_memory[head]));
            head = head >= 0x0520 ? 0x0502 : uint16_t(head + 2);
        }
        return words;
    }
    uint8_t bitmap(uint8_t code) { return (main_memory[0x052A + (code >> 3)] >> (code & 7)) & 1; }
};

using Words = std::vector<uint16_t>;

struct KeyCase {
    const char *name;
    std::vector<uint8_t> codes; // shift make codes, then the key
    Words words;
    uint8_t shift;  // 053Ah afterwards
    uint8_t memsw6; // memory switch 6 bits 5-7
};

TEST_F(Int09Test, MakeCodesGiveTheWordsOfTheirShiftState) {
    const KeyCase cases[] = {
        {"plain a", {0x1D}, {0x1D61}, 0x00, 0x00},
        {"SHIFT a", {0x70, 0x1D}, {0x1D41}, 0x01, 0x20},
        {"right SHIFT a", {0x7D, 0x1D}, {0x1D41}, 0x01, 0x20},
        {"CAPS a", {0x71, 0x1D}, {0x1D41}, 0x02, 0x40},
        {"KANA a", {0x72, 0x1D}, {0x1DC1}, 0x04, 0x80},
        {"SHIFT KANA 3", {0x70, 0x72, 0x03}, {0x03A7}, 0x05, 0xA0},
        {"GRPH a", {0x73, 0x1D}, {0x1D9E}, 0x08, 0x00},
        {"CTRL a", {0x74, 0x1D}, {0x1D01}, 0x10, 0x00},
        {"f1", {0x62}, {0x6200}, 0x00, 0x00},
        {"SHIFT f10", {0x70, 0x6B}, {0x8B00}, 0x01, 0x20},
        {"CTRL f1", {0x74, 0x62}, {0x9200}, 0x10, 0x00},
        {"XFER", {0x35}, {0x3500}, 0x00, 0x00},
        {"HELP key 5Eh", {0x5E}, {0xAE00}, 0x00, 0x00},
        {"vf1 6Ch gives none", {0x6C, 0x6F}, {}, 0x00, 0x00},
        {"STOP gives none", {0x60}, {}, 0x00, 0x00},
    };
    for (const KeyCase &c : cases) {
        SCOPED_TRACE(c.name);
        bios_keyboard_reset_work_area();
        main_memory[0xA3FF6] = 0x00;
        for (uint8_t code : c.codes) keyboard_send_key(code);
        EXPECT_EQ(type({}), c.words);
        EXPECT_EQ(main_memory[0x053A], c.shift);
        EXPECT_EQ(main_memory[0xA3FF6] & 0xE0, c.memsw6);
    }
}

TEST_F(Int09Test, ShiftBreaksSelectThePlainTableAgain) {
    EXPECT_EQ(type({0x70, 0xF0, 0x1D}), (Words{0x1D61}));
    EXPECT_EQ(main_memory[0x053A], 0);
    EXPECT_EQ(memory_load16(&main_memory[0x0522]), 0x0E00);
    type({0x74, 0x73});
    EXPECT_EQ(memory_load16(&main_memory[0x0522]), 0x10A0); // CTRL over GRPH
    type({0xF4});
    EXPECT_EQ(memory_load16(&main_memory[0x0522]), 0x1040);
    type({0xF3, 0x71, 0x72, 0x70});
    EXPECT_EQ(memory_load16(&main_memory[0x0522]), 0x0FE0); // shift state 7 uses the SHIFT+KANA table
}

TEST_F(Int09Test, LetterBreakClearsOnlyItsBitmapBit) {
    type({0x1D, 0x1E});
    EXPECT_EQ(bitmap(0x1D), 1);
    EXPECT_EQ(bitmap(0x1E), 1);
    const Words before = type({});
    EXPECT_EQ(type({0x9D}), before);
    EXPECT_EQ(bitmap(0x1D), 0);
    EXPECT_EQ(bitmap(0x1E), 1);
    EXPECT_EQ(main_memory[0x053A], 0);
}

TEST_F(Int09Test, SixteenWordsFillTheBufferAndTheNextIsDropped) {
    for (int i = 0; i < 16; i++) type({0x1D, 0x9D});
    EXPECT_EQ(main_memory[0x0528], 16);
    EXPECT_EQ(memory_load16(&main_memory[0x0526]), 0x0502); // tail wrapped
    type({0x1E});
    EXPECT_EQ(main_memory[0x0528], 16);
    EXPECT_EQ(bitmap(0x1E), 1); // the key state still follows
    EXPECT_EQ(type({}), Words(16, 0x1D61));
}

TEST_F(Int09Test, ReadKeyWaitsOnAnEmptyBufferUntilAKeyArrives) {
    crt_rig_start({0x0000, 0, 0, 0, 0, 0, 0, 0, 0});
    EXPECT_FALSE(crt_rig_run(5).done);
    keyboard_send_key(0x1E);
    const GuestCall call = crt_rig_run(5);
    ASSERT_TRUE(call.done);
    EXPECT_EQ(call.out.ax, 0x1E73);
    EXPECT_EQ(main_memory[0x0528], 0);
}

} // namespace

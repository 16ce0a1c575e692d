// The text hook: glyph addresses in, blocks of UTF-8 text out.
#include "engine/text_hook.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "display/cgrom.h"
#include "engine/core_descriptor.h"
#include "engine/session.h"
#include "bus/iocore.h"
#include "bus/memory.h"
#include "machine/pccore.h"
#include "tests/machine/plain_machine.h"

namespace {

// Checks the text hook from both ends: the tests feed glyph addresses and compare the UTF-8 blocks
// that come out. The fixture's callback appends each finished block to this shared vector, so it
// has to be emptied before a test or table case begins. Gathered text comes out at a cut, at a
// full buffer or on a flush. The last test uses no glyphs and hands finished blocks to the
// session's sink, then checks the events and the stored copy.
std::vector<std::string> blocks;

// Font ROM addresses: the left half of a JIS glyph, and an ANK glyph.
uint32_t jis(uint32_t code) {
    // For 2422h this is (22h << 12) + (4 << 4) = 22040h; adding 800h selects the right half of the
    // same glyph.
    return ((code & 0x7F) << 12) + (((code >> 8) - 0x20) << 4);
}
uint32_t ank(uint32_t c) {
    // Glyphs lie 16 bytes apart, so 41h is at 80410h.
    return 0x80000 + 16 * c;
}

class TextHook : public ::testing::Test {
  protected:
    void SetUp() override {
        blocks.clear();
        texthook_set_mode(1);
        texthook_set_callback([](const char *text) { blocks.emplace_back(text); });
        // Saved because a test below replaces this function pointer, and the hook's state outlives
        // the fixture.
        cgrom_code = texthook_state.cgrom_code;
    }
    void TearDown() override {
        texthook_set_callback(nullptr);
        texthook_set_mode(0);
        texthook_state.cgrom_code = cgrom_code;
    }
    uint16_t (*cgrom_code)() = nullptr;
};

TEST_F(TextHook, GathersBlocksAndCutsThem) {
    // One blank stays inside its block. A second blank in a row cuts the block and is itself
    // dropped, so A, blank, blank, B gives "A " and "B". Codes with no character, such as ANK 80h
    // or 10h, add nothing.
    struct Case {
        std::vector<uint32_t> feed;
        std::vector<std::string> blocks; // after a final flush
    } cases[] = {
        {{ank(0x41), ank(0x42), ank(0x43), ank(0x80)}, {"ABC"}},
        {{jis(0x2422), jis(0x2424), ank(0x41)}, {"\xe3\x81\x82\xe3\x81\x84" "A"}},
        {{jis(0x2422), jis(0x2422) + 0x800, ank(0x41)}, {"\xe3\x81\x82" "A"}},
        {{ank(0x41), jis(0x2121), ank(0x42)}, {"A\xe3\x80\x80" "B"}},
        {{ank(0x41), jis(0x2121), jis(0x2121), ank(0x42)}, {"A\xe3\x80\x80", "B"}},
        {{ank(0x41), ank(0x20), ank(0x20), ank(0x42)}, {"A ", "B"}},
        {{ank(0x41), 0x10000, ank(0x42)}, {"A", "B"}},
        {{ank(0x10)}, {}},
    };
    for (const Case &c : cases) {
        blocks.clear();
        for (uint32_t a : c.feed)
            texthook_feed(a);
        texthook_flush();
        EXPECT_EQ(blocks, c.blocks);
        texthook_set_mode(1); // no shift state carried into the next case
    }
}

TEST_F(TextHook, KeepsTheShiftStateAcrossBlocks) {
    texthook_feed(jis(0x2422));
    // A flush empties the text but keeps the shift state, unlike setting the mode.
    texthook_flush();
    texthook_feed(jis(0x2424)); // no escape: the block starts in JIS X 0208
    texthook_flush();
    EXPECT_EQ(blocks, (std::vector<std::string>{"\xe3\x81\x82", "\xe3\x81\x84"}));
}

TEST_F(TextHook, HalfWidthKatakanaTakesItsCodeFromTheCgPorts) {
    // The fed address names no character here; the high byte 31h plus 80h gives B1h, which is
    // U+FF71.
    texthook_state.cgrom_code = [] { return uint16_t(0x3100); }; // JIS X 0201 B1h
    texthook_feed(0x7FFF0);
    texthook_flush();
    EXPECT_EQ(blocks, std::vector<std::string>{"\xef\xbd\xb1"});
}

TEST_F(TextHook, HalfWidthKatakanaReadThroughTheCgWindowIsNamedByThePorts) {
    configure_plain_machine(machine_config);
    pccore_init();
    pccore_reset();
    texthook_set_mode(1);
    // JIS 2931h and 2932h: the half-width katakana A and I (JIS X 0201 B1h,
    // B2h), both shown in the window from the one shared blank slot.
    for (uint8_t second : {0x31, 0x32}) {
        // Port A1h takes the second JIS byte and A3h the first less 20h: 09h stands for 29h.
        iocore_out8(0xA1, second);
        iocore_out8(0xA3, 0x09);
        memory_read8(0xA4000);
        memory_read8(0xA4002); // one feed per selection
    }
    texthook_flush();
    EXPECT_EQ(blocks, std::vector<std::string>{"\xef\xbd\xb1\xef\xbd\xb2"});
    pccore_term();
}

TEST_F(TextHook, RightHalvesAndModeOffChangeNothing) {
    texthook_feed(jis(0x2422) + 0x800);
    EXPECT_EQ(texthook_state.cursor, 0u);
    EXPECT_EQ(texthook_state.blank, 0);
    texthook_feed(ank(0x41));
    // Switching off drops the pending A, and the B fed while off is ignored, so the later flush
    // has nothing to emit.
    texthook_set_mode(0); // stale text never reaches the next session
    texthook_feed(ank(0x42));
    texthook_flush();
    texthook_set_mode(1);
    texthook_flush();
    EXPECT_TRUE(blocks.empty());
}

TEST_F(TextHook, LongRunsAreCutWhenTheBufferFills) {
    for (uint32_t i = 0; i < TEXTHOOK_FLUSH_AT; ++i)
        texthook_feed(ank(0x41 + (i % 2)));
    // The block arrives without a flush, on the feed that reaches the limit.
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0].size(), TEXTHOOK_FLUSH_AT);
}

TEST(TextHookSession, KeepsTheLatestBlock) {
    auto session = std::make_unique<Pc98Session>();
    std::vector<std::string> events;
    session->host.user = &events;
    session->host.event = [](void *user, const char *name, const char *json) {
        static_cast<std::vector<std::string> *>(user)->push_back(std::string(name) + " " + json);
    };
    Pc98Session *previous = active_session.exchange(session.get());
    // Empty text raises no event and uses no sequence number, so the next block is number 1.
    session_text_hook_sink("");
    session_text_hook_sink("0123456789");
    session_text_hook_sink("\"q\"");
    session_text_hook_sink("0123456789");
    // Restored before the assertions, because a failing ASSERT returns at once and would leave the
    // global pointing at a destroyed session.
    active_session = previous;
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0], "emu_text_hook {\"seq\":1,\"text\":\"0123456789\"}");
    EXPECT_EQ(events[1], "emu_text_hook {\"seq\":2,\"text\":\"\\\"q\\\"\"}");

    uint64_t sequence = 0;
    char buffer[4];
    // Four bytes hold three characters and the terminator, and the count returned is what was
    // copied. With no buffer the call returns the full length, 10.
    EXPECT_EQ(session_get_text_hook(session.get(), &sequence, buffer, sizeof buffer), 3u);
    EXPECT_STREQ(buffer, "012");
    EXPECT_EQ(sequence, 3u);
    EXPECT_EQ(session_get_text_hook(session.get(), nullptr, nullptr, 0), 10u);
    EXPECT_EQ(session_get_text_hook(nullptr, nullptr, nullptr, 0), CORE_FAILED);
}

} // namespace

// The text hook and the session's copy of the latest text block.
#include "engine/text_hook.h"

#include <cstring>
#include <mutex>

#include "display/cgrom.h"
#include "engine/core_descriptor.h"
#include "engine/json.h"
#include "engine/session.h"
#include "util/codecnv.h"

// The half-width katakana glyphs share one blank slot, so only the CG ROM
// port selection names the character.
uint16_t texthook_cgrom_code() {
    return static_cast<uint16_t>(cgrom_state.code);
}

TextHookState texthook_state;

namespace {

uint16_t ucs2_buffer[TEXTHOOK_BUFFER];

// Stale bytes must never leak into the next block or the next session.
void forget_gathered() {
    texthook_state.cursor = 0;
    texthook_state.blank = 0;
    texthook_state.shift = 0;
    texthook_state.block_shift = 0;
}

// Adds bytes in the current shift state; flush hands the converter the state in which the block's
// first byte was stored.
void append(const uint8_t *bytes, uint32_t count) {
    TextHookState &t = texthook_state;
    if (t.cursor == 0) t.block_shift = t.shift;
    for (uint32_t i = 0; i < count; ++i)
        t.gather[t.cursor++] = static_cast<char>(bytes[i]);
    // The cursor is below 0xF000 on entry and a call adds at most 3 bytes, so it peaks at 0xF002
    // and leaves room for the terminator flush writes.
    if (t.cursor >= TEXTHOOK_FLUSH_AT) texthook_flush();
}

// Switches the ISO-2022-JP character set with its escape when it changes.
void shift_to(int32_t shift) {
    static constexpr uint8_t escapes[3][3] = {{0x1B, 0x28, 0x42}, {0x1B, 0x28, 0x49}, {0x1B, 0x24, 0x42}};
    if (texthook_state.shift == shift) return;
    // The escape belongs to the block: it starts in the old set.
    append(escapes[shift], 3);
    // Set only after the append: should the escape itself fill the block, the next one starts in
    // the new set without an escape, and block_shift must say so.
    texthook_state.shift = shift;
}

void feed_ank(uint32_t c) {
    TextHookState &t = texthook_state;
    if (c < 0x20 || c > 0x7E) {
        t.blank = 1;
        texthook_flush();
        return;
    }
    // The second blank in a row ends the block and is dropped: "A" and two spaces send "A " once,
    // and further spaces find nothing gathered.
    if (c == 0x20 && t.blank) {
        texthook_flush();
        return;
    }
    t.blank = c == 0x20;
    shift_to(0);
    const uint8_t byte = static_cast<uint8_t>(c);
    append(&byte, 1);
}

void feed_katakana() {
    TextHookState &t = texthook_state;
    // Cleared even when the code below is refused, so a space after it is gathered; a refused code
    // does not end the block.
    t.blank = 0;
    const uint32_t k = t.cgrom_code ? (t.cgrom_code() >> 8) & 0x7F : 0;
    if (k < 0x21 || k > 0x5F) return;
    shift_to(1);
    const uint8_t byte = static_cast<uint8_t>(k);
    append(&byte, 1);
}

void feed_kanji(uint32_t a) {
    TextHookState &t = texthook_state;
    if (a & 0x800) return; // right half: the left half already counted it
    // Puts the row, less 0x20, above the cell: address 0x21100 gives x 0x1021 and the JIS bytes 30
    // 21, while 0x21010 gives 0x0121, the full-width space.
    const uint32_t x = (((a >> 4) & 0x7F) << 8) + (a >> 12);
    if (a < 0x21000 || a > 0x7EFFF || x < 0x0121 || x > 0x5C7E) {
        t.blank = 1;
        texthook_flush();
        return;
    }
    if (x == 0x0121 && t.blank) {
        texthook_flush();
        return;
    }
    t.blank = x == 0x0121;
    shift_to(2);
    const uint8_t bytes[2] = {static_cast<uint8_t>(((a >> 4) & 0x7F) + 0x20), static_cast<uint8_t>((a >> 12) & 0xFF)};
    append(bytes, 2);
}

} // namespace

void texthook_set_callback(TextHookSink sink) {
    texthook_state.sink = sink;
    forget_gathered();
}

void texthook_set_mode(int32_t mode) {
    texthook_state.mode = mode;
    forget_gathered();
}

void texthook_feed(uint32_t a) {
    if (texthook_state.mode != 1) return;
    // The katakana slot must be tested before kanji: its addresses have bit 0x800 set, so
    // feed_kanji would drop them as right halves.
    if (a >= TEXTHOOK_ANK_BASE)
        feed_ank((a >> 4) & 0xFF);
    else if ((a >> 4) == TEXTHOOK_KATAKANA_SLOT)
        feed_katakana();
    else
        feed_kanji(a);
}

void texthook_flush() {
    TextHookState &t = texthook_state;
    if (t.mode != 1 || t.cursor == 0) return;
    t.gather[t.cursor] = '\0';
    int mode_out = 0;
    const int units = codecnv_jis_to_ucs2(&mode_out, ucs2_buffer, static_cast<int>(TEXTHOOK_BUFFER), t.gather, -1,
                                          t.block_shift);
    const int bytes = codecnv_ucs2_to_utf8(t.gather, static_cast<int>(TEXTHOOK_BUFFER), ucs2_buffer, -1);
    (void)units;
    if (bytes <= 0) t.gather[0] = '\0';
    // The shift state and the blank flag outlive the block. The sink gets the gather buffer
    // itself, which the next glyphs overwrite, so it must copy what it keeps.
    t.cursor = 0;
    if (t.sink) t.sink(t.gather);
}

// Drops a half-gathered block without sending it; sink and mode stay set.
void texthook_close() {
    forget_gathered();
}

void session_text_hook_sink(const char *text) {
    Pc98Session *session = active_session;
    if (!text || !*text || !session) return;
    uint64_t sequence = 0;
    {
        std::lock_guard lock(session->text_hook_mutex);
        sequence = ++session->text_hook_sequence;
        session->text_hook_text = text;
    }
    std::string json = "{\"seq\":";
    json_append_uint(json, sequence);
    json += ",\"text\":";
    json_append_string(json, text);
    json += '}';
    // Sent after the lock is released, with the number taken under it, so the event pairs this
    // text with its own sequence.
    session_send_event(session, "emu_text_hook", json);
}

uint32_t session_get_text_hook(Pc98Session *session, uint64_t *sequence, char *buffer, uint32_t size) {
    if (!session) return CORE_FAILED;
    std::lock_guard lock(session->text_hook_mutex);
    if (sequence) *sequence = session->text_hook_sequence;
    const std::string &text = session->text_hook_text;
    if (text.empty()) return 0;
    if (!buffer || size == 0) return static_cast<uint32_t>(text.size());
    // One byte is kept for the terminator: a 5-byte text needs size 6, though the length query
    // above answers 5.
    const size_t n = std::min<size_t>(text.size(), size - 1);
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
    return static_cast<uint32_t>(n);
}

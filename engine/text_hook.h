#pragma once
// The text hook: glyphs the guest shows are turned back into text and
// handed to a sink, the session that owns the machine.
#include <cstdint>

using TextHookSink = void (*)(const char *text);

struct TextHookState {
    TextHookSink sink; // receives each finished block of UTF-8 text, or none
    int32_t mode;      // 1: on; anything else: off
};
extern TextHookState texthook_state;

// Installs the sink (null: none).
void texthook_set_callback(TextHookSink sink);

// The sink of the session that owns the machine.
void session_text_hook_sink(const char *text);

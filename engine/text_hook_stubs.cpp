// Temporary bodies until the text hook lands; that change replaces this file.
#include "engine/text_hook.h"

TextHookState texthook_state;

void texthook_set_callback(TextHookSink sink) {
    texthook_state.sink = sink;
}

void session_text_hook_sink(const char *) {}

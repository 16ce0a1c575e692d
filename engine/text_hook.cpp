// Reading the text the guest put on screen, captured through the CG ROM.
#include "engine/core_descriptor.h"
#include "engine/session.h"

uint32_t session_get_text_hook(Pc98Session *session, uint64_t *sequence, char *buffer, uint32_t size) {
    if (!session) return CORE_FAILED;
    // Provisional: no text is ever held until the text hook lands.
    (void)buffer, (void)size;
    if (sequence) *sequence = 0;
    return 0;
}

// TEMPORARY: do-nothing bodies of the machine's init, power-on reset, frame
// loop and teardown, so the session can drive an empty machine. Delete this
// file when the machine core lands.
#include "engine/session_pending.h"

void pccore_init() {}
void pccore_reset() {}
void pccore_exec_frame(int) {}
void pccore_term() {}

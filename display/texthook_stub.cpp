// Weak stand-in for the host text hook; the engine's own definition takes
// its place once it exists.
#include "display/cgrom.h"

__attribute__((weak)) void texthook_feed(uint32_t) {}

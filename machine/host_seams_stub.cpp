// Weak stand-ins for the host layer; its own definitions take these places
// once they exist.
#include "machine/host_seams.h"

__attribute__((weak)) void texthook_flush() {}
__attribute__((weak)) void texthook_close() {}

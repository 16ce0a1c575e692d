// Exported entry points of the plug-in library.
#include "engine/exports.h"

extern "C" PC98_EXPORT const char *qm_pc98_runtime_version() { return "Tovrik-7c0d4e92 (VADU98 v1)"; }

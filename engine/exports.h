#pragma once
// Symbols the host resolves by name; everything else in the library is hidden.
#define PC98_EXPORT __attribute__((visibility("default")))

extern "C" {
PC98_EXPORT const char *qm_pc98_runtime_version();
}

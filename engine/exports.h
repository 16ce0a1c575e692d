#pragma once
// Symbols the host resolves by name; everything else in the library is hidden
// (engine/exports.map keeps the dynamic symbol table to exactly these five).
#include <cstdint>

#define PC98_EXPORT __attribute__((visibility("default")))

struct CoreDescriptor;
struct EnginePluginTable; // the generic plug-in table, defined with the plug-in adapter

extern "C" {
// The PC-98 core record; the same pointer as core_descriptor().
PC98_EXPORT const CoreDescriptor *qm_pc98_emulator_core();
// "Tovrik-7c0d4e92 (VADU98 v1)", the descriptor's version text.
PC98_EXPORT const char *qm_pc98_runtime_version();
// Core slot 0: the options schema JSON into a caller buffer; returns its full length.
PC98_EXPORT uint32_t qm_pc98_options_schema_json(char *buffer, uint32_t size);
// Core slot 1 without a request: the inspection JSON of a file or folder.
PC98_EXPORT uint32_t qm_pc98_inspect_game(const char *path, const char *ignored, char *buffer, uint32_t size);
// The generic plug-in table (engine/plugin.h); the same address on every call.
PC98_EXPORT const EnginePluginTable *qm_android_engine_plugin_v1();
}

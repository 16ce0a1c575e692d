// Exported entry points of the plug-in library.
#include "engine/exports.h"

#include "engine/core_descriptor.h"
#include "engine/plugin.h"

extern "C" {

PC98_EXPORT const CoreDescriptor *qm_pc98_emulator_core() {
    return core_descriptor();
}

// The text is a static array: it stays readable while the library is loaded and must not be freed.
PC98_EXPORT const char *qm_pc98_runtime_version() {
    return core_version_text;
}

PC98_EXPORT uint32_t qm_pc98_options_schema_json(char *buffer, uint32_t size) {
    return options_schema_json(buffer, size);
}

// The second argument only holds its place in the signature; whatever is passed, the inspection
// runs with a null request. A caller with a request uses the record's media_inspect_game slot.
PC98_EXPORT uint32_t qm_pc98_inspect_game(const char *path, const char *ignored, char *buffer,
                                          uint32_t size) {
    (void)ignored;
    return media_inspect_game(path, nullptr, buffer, size);
}

PC98_EXPORT const EnginePluginTable *qm_android_engine_plugin_v1() {
    return plugin_table();
}

} // extern "C"

/*
 * Opens the engine's shared library, binds its five entry points and vets the core descriptor.
 * Each stage relies on the one before, and the first failure prints a message and ends the load.
 * An Engine is therefore complete only once load_engine has returned true.
 */
#include "engine.h"

#include <dlfcn.h>

#include <cstdarg>
#include <cstdio>

namespace pc98host {

[[gnu::format(printf, 1, 2)]] void fail(const char *format, ...) {
    va_list args;
    va_start(args, format);
    std::fputs("pc98host: ", stderr);
    std::vfprintf(stderr, format, args);
    std::fputc('\n', stderr);
    va_end(args);
}

namespace {

template <typename Fn> bool resolve(void *handle, const char *name, Fn &out) {
    // Clears any older error, so the text read after a failed dlsym belongs to this lookup.
    dlerror();
    void *symbol = dlsym(handle, name);
    if (!symbol) {
        // A symbol can exist with a null value; dlerror then returns null too, hence the fallback
        // text.
        const char *why = dlerror();
        fail("the library does not export %s (%s)", name, why ? why : "null symbol");
        return false;
    }
    out = reinterpret_cast<Fn>(symbol);
    return true;
}

} // namespace

bool load_engine(const char *path, Engine &engine) {
    // RTLD_NOW makes an undefined function in the library fail here, not in a later call.
    engine.handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!engine.handle) {
        const char *why = dlerror();
        fail("cannot load %s: %s", path, why ? why : "unknown error");
        return false;
    }
    if (!resolve(engine.handle, "qm_pc98_emulator_core", engine.emulator_core) ||
        !resolve(engine.handle, "qm_pc98_runtime_version", engine.runtime_version) ||
        !resolve(engine.handle, "qm_pc98_options_schema_json", engine.options_schema_json) ||
        !resolve(engine.handle, "qm_pc98_inspect_game", engine.inspect_game) ||
        !resolve(engine.handle, "qm_android_engine_plugin_v1", engine.plugin_v1))
        return false;
    engine.core = engine.emulator_core();
    if (!engine.core) {
        fail("qm_pc98_emulator_core returned no descriptor");
        return false;
    }
    const CoreDescriptor &core = *engine.core;
    // Comes before the other fields are read, as their layout is declared for version 1.
    if (core.version != 1) {
        fail("descriptor version %u is not supported (expected 1)", core.version);
        return false;
    }
    if (!core.core_id || !core.display_name || !core.version_text) {
        fail("the descriptor lacks its identity texts");
        return false;
    }
    // A null table passes if its count is 0; 4096 rows pass, 4097 fail.
    if ((core.media_bay_count && !core.media_bays) || (core.firmware_count && !core.firmware) ||
        (core.option_count && !core.options) || core.media_bay_count > MAX_TABLE_ROWS ||
        core.firmware_count > MAX_TABLE_ROWS || core.option_count > MAX_TABLE_ROWS) {
        fail("the descriptor's tables are malformed");
        return false;
    }
    return true;
}

const char *text(const char *s) {
    return s ? s : "";
}

} // namespace pc98host

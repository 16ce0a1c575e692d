// The plug-in inside a host that exports qm_emu_android_find_core: the
// host's core is used when it is usable, the library's own otherwise.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "engine/plugin.h"

namespace {

CoreDescriptor host_core{};     // the library's core under another id, with a recording create
CoreDescriptor broken_core{};   // a layout this adapter does not speak
// The library's own create function, which recording_create forwards to.
Pc98Session *(*real_create)(const SessionCreateParams *, const CoreHostCallbacks *) = nullptr;
std::string asked;              // ids the plug-in asked for, one per call
int host_creates = 0;

// Counts the call and then creates a real session, so the plug-in gets one that works.
Pc98Session *recording_create(const SessionCreateParams *params, const CoreHostCallbacks *callbacks) {
    ++host_creates;
    return real_create(params, callbacks);
}

} // namespace

// The plug-in finds this function by name, so it needs C linkage and default visibility, and must
// stay outside the unnamed namespace.
extern "C" __attribute__((visibility("default"))) const CoreDescriptor *qm_emu_android_find_core(const char *id) {
    // A null id is written down as well, and the space after each id keeps the calls apart.
    asked += id ? id : "(null)";
    asked += ' ';
    if (!id) return nullptr;
    if (!std::strcmp(id, "host")) return &host_core;
    if (!std::strcmp(id, "broken")) return &broken_core;
    return nullptr;
}

namespace {

using TableFn = const EnginePluginTable *(*)();
using CreateFn = PluginSession *(*)(const PluginCreateInfo *, const HostCallbacks *);
using DestroyFn = void (*)(PluginSession *);

TEST(PluginWithHostCores, UsesTheHostCoreOnlyWhenUsable) {
    // RTLD_LOCAL keeps the library's symbols out of the global scope, so its entry points are
    // fetched through the handle.
    void *handle = dlopen(PC98_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr) << dlerror();
    auto own = reinterpret_cast<const CoreDescriptor *(*)()>(dlsym(handle, "qm_pc98_emulator_core"));
    auto entry = reinterpret_cast<TableFn>(dlsym(handle, "qm_android_engine_plugin_v1"));
    ASSERT_TRUE(own && entry);
    host_core = *own();
    host_core.core_id = "host";
    // Save the pointer before replacing it; otherwise recording_create would call itself without
    // end.
    real_create = host_core.session_create;
    host_core.session_create = recording_create;
    // Copied after the hook is in place, so a session created through the broken core would be
    // counted too. Its expected count of 0 shows that it was passed over.
    broken_core = host_core;
    broken_core.version = 2;

    // mkdtemp replaces the X's in place, so the string must be writable; afterwards it holds the
    // directory's real path.
    std::string pattern = (std::filesystem::temp_directory_path() / "pc98-findcore-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    const std::string data = pattern + "/data", cache = pattern + "/cache";
    std::filesystem::create_directory(data);
    std::filesystem::create_directory(cache);

    const EnginePluginTable *table = entry();
    struct Case {
        const char *config, *fallback;
        const char *asked;
        int host_creates;
    } cases[] = {
        {"{\"core_id\":\"host\"}", nullptr, "host ", 1},
        {"{}", "host", "host ", 1},
        {"{\"core_id\":\"broken\"}", nullptr, "broken (null) ", 0},
        {"{\"core_id\":\"nobody\"}", nullptr, "nobody (null) ", 0},
        {"{}", nullptr, "(null) ", 0},
    };
    // With "broken", the lookup returns a core of version 2, the plug-in asks once more with a
    // null id, gets nothing and falls back to the library's own core: asked is "broken (null) ",
    // the count is 0 and the session still exists.
    for (const Case &c : cases) {
        asked.clear();
        host_creates = 0;
        PluginCreateInfo info{};
        info.data_dir = data.c_str();
        info.cache_dir = cache.c_str();
        info.config_json = c.config;
        info.fallback_core = c.fallback;
        info.sample_rate = 44100;
        // The slots carry no types, so the cast must match the function behind each one: slot 2
        // creates a session and slot 8 destroys it.
        PluginSession *s = reinterpret_cast<CreateFn>(table->slots[2])(&info, nullptr);
        ASSERT_NE(s, nullptr) << c.config;
        EXPECT_EQ(asked, c.asked) << c.config;
        EXPECT_EQ(host_creates, c.host_creates) << c.config;
        reinterpret_cast<DestroyFn>(table->slots[8])(s);
    }
    // Each session is already destroyed here, so neither its directories nor the library's code is
    // still in use.
    std::filesystem::remove_all(pattern);
    dlclose(handle);
}

} // namespace

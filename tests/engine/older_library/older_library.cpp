// A library as an older build of the engine looked to a host through the
// core descriptor: the real library behind it (PC98_LIBRARY_PATH), but a
// video description that counts no audio frames and names no frame rate
// (VideoFrameInfo.reserved left at 0).
// The other entry points are the real library's.
#include <dlfcn.h>

#include <cstdint>

#include "engine/core_descriptor.h"

#define OLDER_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

void *real_symbol(const char *name) {
    static void *handle = dlopen(PC98_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    return handle ? dlsym(handle, name) : nullptr;
}

const CoreDescriptor *real_core() {
    static const CoreDescriptor *core = [] {
        auto entry = reinterpret_cast<const CoreDescriptor *(*)()>(real_symbol("qm_pc98_emulator_core"));
        return entry ? entry() : nullptr;
    }();
    return core;
}

int32_t uncounted_video(Pc98Session *session, VideoFrameInfo *info) {
    const int32_t result = real_core()->session_get_video(session, info);
    if (result == 0) info->reserved[0] = info->reserved[1] = 0;
    return result;
}

} // namespace

OLDER_EXPORT const char *qm_pc98_runtime_version() {
    return reinterpret_cast<const char *(*)()>(real_symbol("qm_pc98_runtime_version"))();
}

OLDER_EXPORT uint32_t qm_pc98_options_schema_json(char *buffer, uint32_t size) {
    return reinterpret_cast<uint32_t (*)(char *, uint32_t)>(real_symbol("qm_pc98_options_schema_json"))(buffer, size);
}

OLDER_EXPORT uint32_t qm_pc98_inspect_game(const char *path, const char *ignored, char *buffer, uint32_t size) {
    return reinterpret_cast<uint32_t (*)(const char *, const char *, char *, uint32_t)>(
        real_symbol("qm_pc98_inspect_game"))(path, ignored, buffer, size);
}

OLDER_EXPORT const void *qm_android_engine_plugin_v1() {
    return reinterpret_cast<const void *(*)()>(real_symbol("qm_android_engine_plugin_v1"))();
}

OLDER_EXPORT const CoreDescriptor *qm_pc98_emulator_core() {
    static CoreDescriptor older = [] {
        CoreDescriptor copy = *real_core();
        copy.session_get_video = uncounted_video;
        return copy;
    }();
    return real_core() ? &older : nullptr;
}

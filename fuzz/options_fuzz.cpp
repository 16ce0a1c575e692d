// libFuzzer target: live option and media JSON applied to a running session
// through the plug-in's set-value slot, as a host forwards its user's
// settings. The input is two texts split at the first NUL byte: an options
// object whose members go out one by one as "emu.option.<key>", and a mount
// request. Nothing crashes or hangs; a key outside the option table is never
// stored; a number reads back within its range; every mount names a file in
// the scratch folder, so no input reaches a file of the user's.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "engine/core_descriptor.h"
#include "engine/json.h"
#include "engine/option_table.h"
#include "engine/plugin.h"
#include "fuzz/fuzz_support.h"

namespace {

PluginSession *session = nullptr;
std::string scratch;

// A mount path inside the scratch folder: only the name's last part is kept.
std::string confined(std::string_view path) {
    const size_t slash = path.rfind('/');
    std::string name(slash == std::string_view::npos ? path : path.substr(slash + 1));
    if (name.empty() || name == "." || name == "..") name = "disk.d88";
    return scratch + "/" + name;
}

// The request as the plug-in reads it, with the path it names moved into the
// scratch folder unless it lies there already.
std::string safe_mount_request(const std::string &request) {
    if (request.empty() || request[0] != '{') {
        const size_t bar = request.find('|');
        if (bar == std::string::npos) return request;
        std::string_view rest = std::string_view(request).substr(bar + 1);
        const size_t second = rest.find('|');
        std::string prefix = request.substr(0, bar + 1);
        if (second != std::string_view::npos && (rest.substr(0, second) == "ro" || rest.substr(0, second) == "1")) {
            prefix += std::string(rest.substr(0, second + 1));
            rest = rest.substr(second + 1);
        }
        return prefix + confined(rest);
    }
    const std::string path = json_find_string(request.c_str(), "path");
    if (path.empty() || (path.starts_with(scratch + "/") && path.find("..") == std::string::npos)) return request;
    return "{\"bay\":\"" + json_escape(json_find_string(request.c_str(), "bay")) + "\",\"path\":\"" +
           json_escape(confined(path)) + "\"}";
}

void check_option(const std::string &key) {
    char value[256];
    const int32_t length = session->core->session_get_option(session->core_session, key.c_str(), value, sizeof value);
    const OptionDef *def = option_find(key);
    if (!def) {
        if (length != -1) fuzz_fail("a key outside the option table was stored");
        return;
    }
    if (length < 0 || def->type != OPTION_INT || size_t(length) >= sizeof value) return;
    char *end = nullptr;
    const long long number = std::strtoll(value, &end, 10);
    if (*end || number < def->min || number > def->max) fuzz_fail("a number reads back outside its range");
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    scratch = fuzz_scratch_dir();
    const std::string disk(4096, '\0');
    for (const char *name : {"disk.d88", "disk.hdi", "disk.iso"})
        fuzz_write_file(scratch + "/" + name, disk.data(), disk.size());
    static const std::string data = scratch + "/data";
    PluginCreateInfo info{};
    info.data_dir = data.c_str();
    info.config_json = "{}";
    info.sample_rate = 44100;
    const EnginePluginTable *table = plugin_table();
    using Create = PluginSession *(*)(const PluginCreateInfo *, const HostCallbacks *);
    using Start = int32_t (*)(PluginSession *);
    session = reinterpret_cast<Create>(table->slots[2])(&info, nullptr);
    if (!session || reinterpret_cast<Start>(table->slots[3])(session) != 0) fuzz_fail("cannot start a session");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string_view input(reinterpret_cast<const char *>(data), size);
    const size_t split = input.find('\0');
    const std::string options(input.substr(0, split));
    const std::string mount(split == std::string_view::npos ? std::string_view() : input.substr(split + 1));

    size_t stopped = JSON_READ_WHOLE;
    for (const auto &[key, value] : options_parse_json(options.c_str(), &stopped)) {
        // The two folder settings name host paths, not options: never the fuzzer's.
        if (key == "system_dir" || key == "soundfont_path") continue;
        plugin_set_value(session, ("emu.option." + key).c_str(), value.c_str());
        check_option(key);
    }
    if (!mount.empty()) {
        const std::string request = safe_mount_request(std::string(mount.c_str()));
        plugin_set_value(session, "emu.media.mount", request.c_str());
    }
    // Live changes meet a running machine: a frame now and then, cheap
    // enough that the fixed count of inputs finishes well within its time.
    if (size && (data[0] & 0x0F) == 0) plugin_set_value(session, "emu.step_frame", "");
    return 0;
}

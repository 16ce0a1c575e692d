// Content inspection: what a file or folder holds and what would boot.
#include <filesystem>
#include <string>

#include "engine/core_descriptor.h"
#include "engine/json.h"

namespace {

// The stem of the path, else its file name; "PC-98" without a path.
std::string inspect_title(const char *path) {
    if (!path || !*path) return "PC-98";
    const std::filesystem::path p(path);
    std::string title = p.stem().string();
    return title.empty() ? p.filename().string() : title;
}

} // namespace

uint32_t media_inspect_game(const char *path, const char *request, char *buffer, uint32_t size) {
    (void)request; // the core needs nothing from the request
    // Provisional: the folder scan lands with storage; until then nothing is detected.
    std::string json = R"({"engine":"pc98","detected":false,"title":)";
    json_append_string(json, inspect_title(path));
    json += R"(,"floppies":0,"hdds":0,"scsis":0,"cds":0,"boot_media":{}})";
    return text_result_copy(json, buffer, size);
}

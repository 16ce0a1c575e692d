#pragma once
// Reading a state file's layout in tests: a 48-byte file header, then
// chunks of a 16-byte header (10-byte name, 16-bit version, 32-bit size)
// and their data padded to 16 bytes.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

// The file offset of chunk `name`'s data (and its size in `size`), or 0 when
// the file has none.
inline size_t state_chunk_data_offset(const std::vector<uint8_t> &file, const std::string &name,
                                      uint32_t *size = nullptr) {
    for (size_t at = 48; at + 16 <= file.size();) {
        uint32_t n = 0;
        std::memcpy(&n, &file[at + 12], 4);
        if (std::strncmp(reinterpret_cast<const char *>(&file[at]), name.c_str(), 10) == 0) {
            if (size) *size = n;
            return at + 16;
        }
        at = (at + 16 + n + 15) / 16 * 16;
    }
    return 0;
}

// The names of the chunks of a state file, in file order, up to "TERMINATE".
inline std::vector<std::string> state_chunk_names(const std::vector<uint8_t> &file) {
    std::vector<std::string> names;
    for (size_t at = 48; at + 16 <= file.size();) {
        uint32_t n = 0;
        std::memcpy(&n, &file[at + 12], 4);
        names.emplace_back(reinterpret_cast<const char *>(&file[at]), strnlen(reinterpret_cast<const char *>(&file[at]), 10));
        if (names.back() == "TERMINATE") break;
        at = (at + 16 + n + 15) / 16 * 16;
    }
    return names;
}

// A state file with only the chunks whose names `keep` holds.
template <typename Keep> std::vector<uint8_t> state_file_keeping(const std::vector<uint8_t> &file, Keep keep) {
    std::vector<uint8_t> out(file.begin(), file.begin() + long(std::min<size_t>(48, file.size())));
    for (size_t at = 48; at + 16 <= file.size();) {
        uint32_t n = 0;
        std::memcpy(&n, &file[at + 12], 4);
        const size_t end = std::min(file.size(), (at + 16 + n + 15) / 16 * 16);
        if (keep(std::string(reinterpret_cast<const char *>(&file[at]), strnlen(reinterpret_cast<const char *>(&file[at]), 10))))
            out.insert(out.end(), file.begin() + long(at), file.begin() + long(end));
        at = end;
    }
    return out;
}

#pragma once
// A saved state file edited the way a damaged or older file would be: one
// chunk left out, or its data cut by a byte.
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

// The state file laid out again without chunk `name`, or with its data cut
// by one byte.
inline std::vector<uint8_t> edited_state(const std::string &path, const char *name, bool cut) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> good{std::istreambuf_iterator<char>(in), {}};
    if (good.size() < 48) return good;
    std::vector<uint8_t> out(good.begin(), good.begin() + 48);
    for (size_t at = 48; at + 16 <= good.size();) {
        uint32_t size;
        std::memcpy(&size, good.data() + at + 12, 4);
        const size_t length = 16 + ((size_t(size) + 15) & ~size_t(15));
        const bool target = strncmp(reinterpret_cast<const char *>(good.data() + at), name, 10) == 0;
        if (!target || cut) {
            const size_t start = out.size();
            out.insert(out.end(), good.begin() + long(at), good.begin() + long(at + length));
            if (target) {
                const uint32_t shorter = size - 1;
                std::memcpy(out.data() + start + 12, &shorter, 4);
                out.resize(start + 16 + ((size_t(shorter) + 15) & ~size_t(15)));
            }
        }
        at += length;
    }
    return out;
}

inline void write_bytes(const std::filesystem::path &path, const std::vector<uint8_t> &bytes) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(bytes.data()), long(bytes.size()));
}


#pragma once
// Helpers for tests that drive the key state: a firmware folder of their own
// (so a "key.txt" lying around never leaks in), and the bytes the keyboard
// interface has queued, taken without running its byte timing.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "board/keyboard.h"
#include "board/keystat.h"
#include "core/machine_config.h"
#include "util/text.h"

// A fresh folder set as the firmware folder for the life of the object.
class FirmwareFolder {
  public:
    FirmwareFolder() {
        char pattern[] = "/tmp/pc98_keystat_XXXXXX";
        const char *made = mkdtemp(pattern);
        EXPECT_NE(made, nullptr);
        path_ = made ? made : "/nonexistent";
        text_copy(machine_config.bios_dir, path_.c_str(), sizeof machine_config.bios_dir);
    }
    ~FirmwareFolder() {
        machine_config.bios_dir[0] = 0;
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    FirmwareFolder(const FirmwareFolder &) = delete;
    FirmwareFolder &operator=(const FirmwareFolder &) = delete;

    // Writes "key.txt" with exactly these bytes.
    void write_key_map(const std::string &bytes) const {
        std::ofstream(path_ + "/key.txt", std::ios::binary | std::ios::trunc) << bytes;
    }

    void remove_key_map() const {
        std::error_code ignored;
        std::filesystem::remove(path_ + "/key.txt", ignored);
    }

  private:
    std::string path_;
};

// The bytes waiting in one of the keyboard interface's rings, taken out.
inline std::vector<uint8_t> take_ring(const uint8_t *ring, uint32_t size, uint32_t &pos, uint32_t &count) {
    std::vector<uint8_t> out;
    for (uint32_t i = 0; i < count; i++)
        out.push_back(ring[(pos + i) % size]);
    pos = (pos + count) % size;
    count = 0;
    return out;
}

// Key codes queued since the last call.
inline std::vector<uint8_t> take_keys() {
    return take_ring(keyboard.key_ring, kKeyboardKeyRing, keyboard.key_pos, keyboard.key_count);
}

// Command replies queued since the last call.
inline std::vector<uint8_t> take_replies() {
    return take_ring(keyboard.reply_ring, kKeyboardReplyRing, keyboard.reply_pos, keyboard.reply_count);
}

using Bytes = std::vector<uint8_t>;

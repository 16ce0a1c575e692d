// Sound board ROMs: 16 KB images from the firmware folder, copied into guest
// memory where the board's jumper puts them. A board works without its ROM,
// so a missing or short file changes nothing.
#include <cstring>

#include "cpu/cpu_state.h"
#include "core/bios_path.h"
#include "util/file.h"
#include "bus/memory.h"
#include "util/text.h"
#include "sound/fmboard.h"

namespace {

constexpr size_t kNameSize = 24;
constexpr uint32_t kSlotBase = 0xC8000;
constexpr uint32_t kSlots = 4;
constexpr uint32_t kProtectedLow = 0xD0000;  // write-enable bits 0-3
constexpr uint32_t kProtectedHigh = 0xD4000; // write-enable bits 4-7

// The ROM last loaded, for the emulator system port's reload.
struct LoadedRom {
    char name[kNameSize];
    uint32_t address;
};
LoadedRom last_rom;

int load_file(uint32_t address, const char *name) {
    char path[FILE_PATH_CAPACITY];
    pccore_bios_path(path, name, sizeof path);
    if (!path[0] || address > kMainMemorySize - kSoundRomSize) return 1;
    FileHandle *file = file_open_read(path);
    if (!file) return 1;
    static uint8_t image[kSoundRomSize];
    const size_t got = file_read(file, image, sizeof image);
    file_close(file);
    if (got != sizeof image) return 1;
    std::memcpy(main_memory + address, image, sizeof image);
    if (address == kProtectedLow) cpu_state.ram_write_mask &= uint16_t(~0x000Fu);
    if (address == kProtectedHigh) cpu_state.ram_write_mask &= uint16_t(~0x00F0u);
    text_copy(last_rom.name, name, sizeof last_rom.name);
    last_rom.address = address;
    return 0;
}

} // namespace

int soundrom_load(uint32_t address, const char *tag) {
    char name[kNameSize];
    text_copy(name, "sound", sizeof name);
    if (tag) text_concat(name, tag, sizeof name);
    text_concat(name, ".rom", sizeof name);
    return load_file(address, name);
}

int soundrom_load_named(uint32_t address, const char *tag) {
    if (tag && soundrom_load(address, tag) == 0) return 0;
    return soundrom_load(address, nullptr);
}

int soundrom_load_slot(uint32_t slot, const char *tag) {
    if (slot >= kSlots) return 1;
    return soundrom_load_named(kSlotBase + slot * kSoundRomSize, tag);
}

void soundrom_reset() {
    last_rom = {};
}

void soundrom_reload() {
    if (last_rom.name[0]) {
        const LoadedRom rom = last_rom;
        load_file(rom.address, rom.name);
    }
}

// libFuzzer target: font files of any size and content through every loader
// and through font_load. Besides never crashing, no loader may write where no
// font file ever reaches: the user-defined glyphs, the blank slot, slot 00h
// of every block, block 00h and the reserved last 4 KB keep their contents.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>

#include "display/font.h"
#include "fuzz/font_fuzz.h"
#include "fuzz/fuzz_support.h"
#include "util/file.h"

namespace {

const char *const kAllNames[] = {"FONT.BMP",     "font.bmp",  "FONT.ROM",   "font.rom",   "KANJI1.ROM", "KANJI2.ROM",
                                 "PC88.FNT",     "KANJI.ROM", "SUBSYS_C.ROM", "FNT0808.X1", "FNT0816.X1", "FNT1616.X1",
                                 "CGROM.DAT",    "cgrom.dat", "other.fnt",  "font.tmp"};

// The files each loader reads; the first one is the path it is given.
const char *const kKindFiles[FUZZ_FONT_KINDS][3] = {
    {"FONT.BMP"},
    {},
    {"FONT.ROM"},
    {"KANJI1.ROM", "KANJI2.ROM", "PC88.FNT"},
    {"KANJI.ROM", "SUBSYS_C.ROM"},
    {"FNT1616.X1", "FNT0808.X1", "FNT0816.X1"},
    {"CGROM.DAT"},
    {},
};

// Names handed to font_load: each class, an unknown name and the generator's file.
const char *const kLoadNames[8] = {"font.bmp",   "FONT.ROM",  "KANJI1.ROM", "KANJI.ROM",
                                   "FNT1616.X1", "cgrom.dat", "other.fnt",  "font.tmp"};

using Loader = uint8_t (*)(const char *, uint8_t);
const Loader kLoaders[FUZZ_FONT_KINDS] = {font_load_bmp, nullptr,           font_load_rom,       font_load_pc88,
                                          font_load_fm7, font_load_x1,      font_load_cgrom_dat, nullptr};

constexpr uint32_t kBlockSize = 0x1000;
constexpr uint32_t kUserSlots = 0x560; // slots 56h-57h of each half
constexpr uint32_t kReserved = 0x83000;

std::string in_scratch(const char *name) {
    return fuzz_scratch_dir() + "/" + name;
}

uint8_t user_pattern(uint32_t block, uint32_t half, uint32_t i) {
    return static_cast<uint8_t>(block * 3 + half * 101 + i * 7 + 1);
}

void stamp_user_glyphs() {
    for (uint32_t block = 0; block < 128; ++block)
        for (uint32_t half = 0; half < 2; ++half)
            for (uint32_t i = 0; i < 32; ++i)
                font_rom[block * kBlockSize + half * kFontRightHalf + kUserSlots + i] = user_pattern(block, half, i);
}

bool zero(uint32_t from, uint32_t size) {
    for (uint32_t i = 0; i < size; ++i)
        if (font_rom[from + i]) return false;
    return true;
}

void check_untouched_areas() {
    for (uint32_t block = 0; block < 128; ++block)
        for (uint32_t half = 0; half < 2; ++half) {
            const uint32_t base = block * kBlockSize + half * kFontRightHalf;
            for (uint32_t i = 0; i < 32; ++i)
                if (font_rom[base + kUserSlots + i] != user_pattern(block, half, i))
                    fuzz_fail("a loader wrote a user-defined glyph");
            if (!zero(base, kFontSlotSize)) fuzz_fail("a loader wrote slot 00h");
            if (block == 0 && (!zero(base, kUserSlots) || !zero(base + kUserSlots + 32, kFontRightHalf - kUserSlots - 32)))
                fuzz_fail("a loader wrote block 00h");
        }
    if (!zero(CG_BLANK_SLOT, kFontSlotSize)) fuzz_fail("a loader wrote the blank slot");
    if (!zero(kReserved, kFontRomSize - kReserved)) fuzz_fail("a loader wrote the reserved area");
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    fuzz_power_on();
    file_set_current_dir((fuzz_scratch_dir() + "/").c_str());
    stamp_user_glyphs();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < kFuzzFontHeader) return 0;
    const unsigned kind = data[0] % FUZZ_FONT_KINDS;
    const uint8_t mask = data[1];
    const uint8_t *content = data + kFuzzFontHeader;
    const size_t length = size - kFuzzFontHeader;

    for (const char *name : kAllNames) std::filesystem::remove(in_scratch(name));
    if (kind == FUZZ_FONT_BMP_IMAGE) {
        font_load_bmp_image(content, length, mask);
    } else if (kind == FUZZ_FONT_LOAD) {
        const std::string path = in_scratch(kLoadNames[mask & 7]);
        fuzz_write_file(path, content, length);
        font_load(path.c_str(), (mask >> 3) & 1, "");
    } else {
        for (const char *name : kKindFiles[kind])
            if (name) fuzz_write_file(in_scratch(name), content, length);
        const uint8_t left = kLoaders[kind](in_scratch(kKindFiles[kind][0]).c_str(), mask);
        if (left & ~mask) fuzz_fail("a loader set a bit of the mask");
    }
    check_untouched_areas();
    return 0;
}

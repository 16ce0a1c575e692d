#pragma once
// Six made-up rhythm sample files for the high-accuracy engine: decaying
// tones, one per instrument, each a different length so that a test can
// tell them apart, written as 16-bit mono WAV files under the chip's names.
#include <cctype>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <numbers>
#include <string>
#include <vector>

#include "tests/sound/wav_builder.h"

// The names the engine looks for, upper case as the chip's sample sets
// spell them; the firmware table's names are these in lower case.
inline const char *const kHifiRhythmFiles[6] = {"2608_BD.WAV", "2608_SD.WAV",  "2608_TOP.WAV",
                                                "2608_HH.WAV", "2608_TOM.WAV", "2608_RIM.WAV"};

inline std::string rhythm_lower(std::string name) {
    for (char &c : name)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return name;
}

// Instrument i: (1000 + 500 i) samples of a 300 + 150 i Hz tone at `rate`,
// falling from 20000 to nothing.
inline std::vector<int16_t> rhythm_samples(int i, uint32_t rate = 44100) {
    const size_t count = 1000 + 500 * size_t(i);
    std::vector<int16_t> s(count);
    for (size_t n = 0; n < count; ++n) {
        const double fall = 1.0 - double(n) / double(count);
        s[n] = int16_t(20000 * fall * std::sin(2 * std::numbers::pi * (300 + 150 * i) * double(n) / rate));
    }
    return s;
}

inline void write_bytes(const std::string &path, const WavBytes &bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
}

// All six files into `folder` (ending in "/"), upper- or lower-case names.
inline void write_rhythm_files(const std::string &folder, bool lower = false, uint32_t rate = 44100) {
    for (int i = 0; i < 6; ++i) {
        const std::string name = lower ? rhythm_lower(kHifiRhythmFiles[i]) : std::string(kHifiRhythmFiles[i]);
        write_bytes(folder + name, wav_pcm16(rate, 1, rhythm_samples(i, rate)));
    }
}

// The high-accuracy engine's rhythm unit: six instruments played from the
// YM2608's sample files, each at its own level and pan under the total
// level, and the loader of those files.
#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "core/host_platform.h"
#include "util/file.h"
#include "sound/hifi.h"
#include "sound/hifi_file.h"
#include "sound/hifi_opna.h"

namespace {

//  10h  bit 7 dump (key off)   bits 5-0 RIM, TOM, HH, TOP, SD, BD
constexpr uint32_t kRegKey = 0x10;
constexpr uint32_t kRegTotal = 0x11;
constexpr uint32_t kRegInstrument = 0x18; // 18h-1Dh: bits 7-6 L, R; bits 4-0 level
constexpr uint8_t kDump = 0x80;

// The largest data chunk taken (the real samples are a few KB).
constexpr uint32_t kMaxDataBytes = 0x1FFFFF;
constexpr uint16_t kFormatPcm = 1;
constexpr uint32_t kMaxChunks = 64;

// The chip's own names first, then the firmware table's lower-case names
// (a case-sensitive folder of links to the firmware files has only those).
// The rim shot is also known by the misspelt name some sample sets use.
const std::initializer_list<const char *> kFileNames[6] = {
    {"2608_BD.WAV", "2608_bd.wav"},   {"2608_SD.WAV", "2608_sd.wav"},
    {"2608_TOP.WAV", "2608_top.wav"}, {"2608_HH.WAV", "2608_hh.wav"},
    {"2608_TOM.WAV", "2608_tom.wav"}, {"2608_RIM.WAV", "2608_RYM.WAV", "2608_rim.wav"},
};

uint32_t le32(const uint8_t *p) {
    return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24;
}
uint16_t le16(const uint8_t *p) {
    return uint16_t(p[0] | p[1] << 8);
}

bool open_first(HifiFile &file, const char *folder, std::initializer_list<const char *> names) {
    const size_t dir = std::strlen(folder);
    for (const char *name : names) {
        char path[4096];
        const size_t len = std::strlen(name);
        if (dir + len >= sizeof path) return false;
        std::memcpy(path, folder, dir);
        std::memcpy(path + dir, name, len + 1);
        if (file.open(path, HifiFile::kReadOnly)) return true;
    }
    return false;
}

struct Wave {
    std::unique_ptr<int16_t[]> samples;
    uint32_t count = 0;
    uint32_t rate = 0;
};

// A mono 16-bit PCM WAV: the format from bytes 16-39, then chunk after
// chunk to "data". Anything short or unexpected fails.
bool read_wave(HifiFile &file, Wave &wave) {
    uint8_t head[24]; // format chunk size, tag, channels, rate, byte rate, align, bits, next 4 bytes
    if (!file.seek(16, HifiFile::kBegin) || file.read(head, sizeof head) != int32_t(sizeof head))
        return false;
    const uint32_t format_size = le32(head);
    const uint16_t tag = le16(head + 4), channels = le16(head + 6);
    wave.rate = le32(head + 8);
    // Back from byte 40 to the end of the format chunk (-4 for 16 bytes).
    if (!file.seek(int64_t(format_size) - 20, HifiFile::kCurrent)) return false;
    uint32_t size;
    // A bounded walk: a sample file has a handful of chunks before "data".
    for (uint32_t chunks = 0;; ++chunks) {
        if (chunks == kMaxChunks) return false;
        uint8_t chunk[8];
        if (file.read(chunk, sizeof chunk) != int32_t(sizeof chunk)) return false;
        size = le32(chunk + 4);
        if (std::memcmp(chunk, "data", 4) == 0) break;
        if (!file.seek(size, HifiFile::kCurrent)) return false;
    }
    if (size > kMaxDataBytes || tag != kFormatPcm || channels != 1) return false;
    static_assert(std::endian::native == std::endian::little, "samples are read as they lie in the file");
    const uint32_t bytes = size & ~1u;
    wave.count = bytes / 2;
    wave.samples.reset(new (std::nothrow) int16_t[wave.count]);
    if (!wave.samples) return false;
    return file.read(wave.samples.get(), int32_t(bytes)) == int32_t(bytes);
}

uint32_t step_for(uint32_t file_rate, uint32_t rate) {
    return rate ? file_rate * 1024 / rate : 0;
}

} // namespace

// Each instrument plays from its own file: one missing or unreadable file
// silences that instrument alone. The files are optional, so the missing
// ones are said as information, the unreadable ones as an error; each is
// said once for as long as the same files stay missing or unreadable
// (every chip and power-on loads them).
bool hifi_load_rhythm(HifiOpna *engine, const char *folder) {
    static char last_logged[2][160];
    HifiRhythmSet &rhythm = engine->rhythm;
    char missing[2][160] = {"", ""}; // not found, found but unreadable
    for (int i = 0; i < 6; ++i) {
        HifiRhythm &inst = rhythm.inst[i];
        inst.position = ~0u;
        HifiFile file;
        Wave wave;
        const bool found = open_first(file, folder, kFileNames[i]);
        if (!found || !read_wave(file, wave)) {
            inst.sample.reset();
            inst.size = 0;
            char *list = missing[found ? 1 : 0];
            const size_t at = std::strlen(list);
            std::snprintf(list + at, sizeof missing[0] - at, " %s", *kFileNames[i].begin());
            continue;
        }
        inst.sample = std::move(wave.samples);
        inst.size = inst.position = wave.count * 1024;
        inst.file_rate = wave.rate;
        inst.step = step_for(wave.rate, engine->prescaled_rate);
    }
    for (int kind = 0; kind < 2; ++kind) {
        if (std::strcmp(missing[kind], last_logged[kind]) == 0) continue;
        std::memcpy(last_logged[kind], missing[kind], sizeof last_logged[kind]);
        if (!*missing[kind]) continue;
        char text[512]; // room for either list whole
        if (kind == 0) {
            std::snprintf(text, sizeof text,
                          "Optional rhythm sample files not in the firmware folder:%s; the OPNA rhythm drums "
                          "of those files play silence, the rest of the sound plays as usual",
                          missing[kind]);
            host_log(kHostLogInfo, text);
        } else {
            std::snprintf(text, sizeof text, "Rhythm sample files unreadable, those drums silent:%s", missing[kind]);
            host_log(kHostLogError, text);
        }
    }
    return !*missing[0] && !*missing[1];
}

bool hifi_reload_rhythm(HifiOpna *engine, const char *folder) {
    uint32_t positions[6];
    for (int i = 0; i < 6; ++i) positions[i] = engine->rhythm.inst[i].position;
    const bool all = hifi_load_rhythm(engine, folder);
    for (int i = 0; i < 6; ++i) {
        HifiRhythm &inst = engine->rhythm.inst[i];
        if (positions[i] < inst.size) inst.position = positions[i];
    }
    return all;
}

void hifi_rhythm_set_rate(HifiRhythmSet *rhythm, uint32_t rate) {
    for (HifiRhythm &inst : rhythm->inst)
        inst.step = step_for(inst.file_rate, rate);
}

void hifi_rhythm_set_reg(HifiRhythmSet *rhythm, uint32_t reg, uint8_t value) {
    switch (reg) {
    case kRegKey: // key on or dump
        if (value & kDump) {
            rhythm->key &= uint8_t(~value);
            break;
        }
        rhythm->key |= value & 0x3F;
        for (int i = 0; i < 6; ++i)
            if (value & (1u << i)) rhythm->inst[i].position = 0;
        break;
    case kRegTotal: // total level
        rhythm->total_level = ~value & 0x3F;
        break;
    default: // 18h-1Dh: instrument pan and level
        if (reg >= kRegInstrument && reg < kRegInstrument + 6) {
            HifiRhythm &inst = rhythm->inst[reg - kRegInstrument];
            inst.pan = value >> 6;
            inst.level = int8_t(~value & 0x1F);
        }
        break;
    }
}

void hifi_rhythm_mix(HifiRhythmSet *rhythm, uint32_t muted, int32_t *pcm, uint32_t frames) {
    if (rhythm->total_volume >= 128 || !(rhythm->key & 0x3F) || !frames) return;
    for (int i = 0; i < 6; ++i) {
        HifiRhythm &inst = rhythm->inst[i];
        if (!(rhythm->key & (1u << i)) || !inst.sample) continue;
        const int64_t attenuation =
            int64_t(rhythm->total_level) + rhythm->total_volume + inst.level + int64_t(inst.volume);
        const int32_t scale = hifi_tables.level[std::clamp<int64_t>(attenuation, -31, 127) + 32] >> 4;
        const bool left = (inst.pan & 2) && !(muted & (1u << i));
        const bool right = (inst.pan & 1) && !(muted & (1u << i));
        int32_t *out = pcm;
        for (uint32_t f = 0; f < frames && inst.position < inst.size; ++f) {
            const int32_t value = scale * inst.sample[inst.position >> 10] >> 12;
            inst.position += inst.step;
            if (left) out[0] += value;
            if (right) out[1] += value;
            out += 2;
        }
    }
}

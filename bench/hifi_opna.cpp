// The high-accuracy OPNA engine: one second of six FM channels (all four
// operators of each sounding, feedback on OP1) with the LFO on in both PM
// and AM, rendered at 44,100 Hz in host blocks; then the whole chip: the
// same FM with the SSG's three tones, noise and envelope, ADPCM on repeat
// and all six drums keyed in every block. The "realtime" counter is the
// multiple of real time one chip renders at.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "sound/hifi.h"
#include "sound/opna.h"
#include "tests/sound/rhythm_files.h"

namespace {

constexpr uint32_t kRate = 44100;
constexpr uint32_t kBlock = 782;

void play_six_channels(HifiOpna *engine) {
    hifi_set_reg(engine, 0x29, 0x80); // channels 4-6 on
    hifi_set_reg(engine, 0x22, 0x08 | 3);
    for (uint32_t ch = 0; ch < 6; ++ch) {
        const uint32_t base = ch < 3 ? 0 : 0x100;
        const uint32_t c = ch % 3;
        hifi_set_reg(engine, base + 0xB0 + c, uint8_t(0x38 | (ch % 8)));      // feedback 7, algorithms 0-5
        hifi_set_reg(engine, base + 0xB4 + c, 0xC0 | 0x20 | uint8_t(ch + 1)); // both sides, AMS 2, PMS 1-6
        for (uint32_t slot = 0; slot < 4; ++slot) {
            const uint32_t o = c + slot * 4;
            hifi_set_reg(engine, base + 0x30 + o, uint8_t(0x10 * slot + 1 + slot));
            hifi_set_reg(engine, base + 0x40 + o, uint8_t(slot == 3 ? 0 : 0x20));
            hifi_set_reg(engine, base + 0x50 + o, 0x1F);
            hifi_set_reg(engine, base + 0x60 + o, 0x80); // AM on, no decay
            hifi_set_reg(engine, base + 0x70 + o, 0x00);
            hifi_set_reg(engine, base + 0x80 + o, 0x0F);
        }
        const uint32_t fnum = 600 + 90 * ch;
        hifi_set_reg(engine, base + 0xA4 + c, uint8_t(4 << 3 | fnum >> 8));
        hifi_set_reg(engine, base + 0xA0 + c, uint8_t(fnum));
        hifi_set_reg(engine, 0x28, uint8_t(0xF0 | (ch < 3 ? ch : ch + 1)));
    }
}

// SSG: tones on A and B, noise on C, the envelope (shape 0Eh) on A.
void play_ssg(HifiOpna *engine) {
    const uint8_t ssg[14] = {0xC8, 0x00, 0x50, 0x01, 0x00, 0x00, 0x0A,
                             0x1C, 0x10, 0x0C, 0x0E, 0x40, 0x00, 0x0E};
    for (uint32_t r = 0; r < 14; ++r)
        hifi_set_reg(engine, r, ssg[r]);
}

// ADPCM: 32 KB of nibbles on repeat at 16 kHz, both sides.
void play_adpcm(HifiOpna *engine) {
    auto reg = [engine](uint32_t n, uint8_t v) { hifi_set_reg(engine, 0x100 + n, v); };
    reg(0x00, 0x60);
    reg(0x01, 0xC0);
    reg(0x02, 0);
    reg(0x03, 0);
    reg(0x04, 0xFF); // stop at 32 KB: unit 8191
    reg(0x05, 0x1F);
    reg(0x0C, 0xFF);
    reg(0x0D, 0xFF);
    for (uint32_t i = 0; i < 32768; ++i)
        reg(0x08, uint8_t(i * 37 + (i >> 5)));
    reg(0x09, 0xD5); // delta-N 18901: 16 kHz
    reg(0x0A, 0x49);
    reg(0x0B, 0xFF);
    reg(0x02, 0);
    reg(0x03, 0);
    reg(0x00, 0xB0); // play, repeat
}

// Renders one second in host blocks per iteration; `each_block` runs
// before every block.
template <typename EachBlock>
void run_seconds(benchmark::State &state, HifiOpna *engine, EachBlock each_block) {
    std::vector<int32_t> pcm(2 * kBlock);
    for (auto _ : state) {
        for (uint32_t done = 0; done < kRate; done += kBlock) {
            const uint32_t frames = std::min(kBlock, kRate - done);
            each_block();
            std::fill(pcm.begin(), pcm.end(), 0);
            hifi_mix(engine, pcm.data(), frames);
            benchmark::DoNotOptimize(pcm.data());
        }
    }
    // One iteration is one second of sound.
    state.counters["realtime"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    state.SetItemsProcessed(state.iterations() * kRate);
}

HifiOpna *make_engine() {
    HifiOpna *engine = hifi_create();
    hifi_init(engine, kOpnaClock, kRate);
    hifi_reset(engine);
    hifi_set_fm_volume(engine, 0);
    return engine;
}

void BM_HifiSixFmChannelsWithLfo(benchmark::State &state) {
    HifiOpna *engine = make_engine();
    play_six_channels(engine);
    run_seconds(state, engine, [] {});
    hifi_destroy(engine);
}
BENCHMARK(BM_HifiSixFmChannelsWithLfo)->Unit(benchmark::kMillisecond);

void BM_HifiWholeChip(benchmark::State &state) {
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("bench_hifi_opna_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    write_rhythm_files(dir.string() + "/");
    HifiOpna *engine = make_engine();
    if (!hifi_load_rhythm(engine, (dir.string() + "/").c_str()))
        state.SkipWithError("rhythm samples not loaded");
    hifi_set_psg_volume(engine, 0);
    hifi_set_adpcm_volume(engine, 0);
    hifi_set_rhythm_volume(engine, 0);
    play_six_channels(engine);
    play_ssg(engine);
    play_adpcm(engine);
    hifi_set_reg(engine, 0x11, 0x3F);
    for (uint32_t r = 0x18; r < 0x1E; ++r)
        hifi_set_reg(engine, r, 0xDA);
    run_seconds(state, engine, [engine] { hifi_set_reg(engine, 0x10, 0x3F); });
    hifi_destroy(engine);
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_HifiWholeChip)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();

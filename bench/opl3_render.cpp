// The OPL3 chip: one second of a full chip at 44,100 Hz output (50,000 Hz
// native): 18 channels in OPL3 mode, six of them as three four-operator
// pairs, channels 6-8 as the rhythm section with every drum keyed, the LFOs
// on. Range 0 renders in 441-frame pieces; range 1 writes a register (an
// F-number, so that its channel is prepared again) every 64 output frames,
// as a write-heavy guest would. "realtime" is the multiple of real time.
#include <benchmark/benchmark.h>

#include <vector>

#include "sound/opl3_chip.h"

namespace {

constexpr uint32_t kRate = 44100;

void write_reg(Opl3Chip *chip, uint16_t reg, uint8_t value) {
    const uint32_t port = (reg & 0x100) ? 2 : 0;
    opl3_write(chip, port, uint8_t(reg));
    opl3_write(chip, port + 1, value);
}

void full_chip(Opl3Chip *chip) {
    write_reg(chip, 0x105, 0x01);
    write_reg(chip, 0x104, 0x07);
    write_reg(chip, 0xBD, 0xE0 | 0x1F);
    for (uint16_t bank : {0x000, 0x100}) {
        for (uint16_t o = 0; o < 0x16; ++o) {
            if ((o & 7) >= 6) continue;
            write_reg(chip, uint16_t(bank | (0x20 + o)), uint8_t(0x20 | (1 + o % 4) | (o % 3 == 0 ? 0xC0 : 0)));
            write_reg(chip, uint16_t(bank | (0x40 + o)), uint8_t(o % 5 == 0 ? 0x10 : 0x04));
            write_reg(chip, uint16_t(bank | (0x60 + o)), 0xF3);
            write_reg(chip, uint16_t(bank | (0x80 + o)), 0x24);
            write_reg(chip, uint16_t(bank | (0xE0 + o)), uint8_t(o % 8));
        }
        for (uint16_t c = 0; c < 9; ++c) {
            const uint16_t fnum = uint16_t(0x150 + 37 * c);
            write_reg(chip, uint16_t(bank | (0xC0 + c)), uint8_t(0x30 | (c % 2) | ((c % 7) << 1)));
            write_reg(chip, uint16_t(bank | (0xA0 + c)), uint8_t(fnum));
            write_reg(chip, uint16_t(bank | (0xB0 + c)), uint8_t(0x20 | (4 << 2) | (fnum >> 8)));
        }
    }
}

void BM_Opl3OneSecond(benchmark::State &state) {
    const bool writes = state.range(0) != 0;
    const uint32_t piece = writes ? 64 : 441;
    Opl3Chip *chip = opl3_create(kOpl3BoardClock, kRate);
    full_chip(chip);
    std::vector<int16_t> lines[4];
    for (auto &l : lines) l.resize(piece);
    int16_t *const outputs[4] = {lines[0].data(), lines[1].data(), lines[2].data(), lines[3].data()};
    uint32_t written = 0;
    for (auto _ : state) {
        for (uint32_t done = 0; done < kRate; done += piece) {
            opl3_generate(chip, outputs, std::min(piece, kRate - done));
            if (writes) {
                const uint16_t c = uint16_t(written % 18);
                write_reg(chip, uint16_t((c / 9) * 0x100 + 0xA0 + c % 9), uint8_t(0x50 + (written & 0x3F)));
                ++written;
            }
        }
        benchmark::DoNotOptimize(lines[0].data());
    }
    state.counters["realtime"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    state.SetItemsProcessed(int64_t(state.iterations()) * kRate);
    opl3_destroy(chip);
}
BENCHMARK(BM_Opl3OneSecond)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();

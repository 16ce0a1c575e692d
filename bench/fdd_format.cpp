// A guest formats a whole blank 2HD D88 disk through the disk BIOS: every
// FORMAT changes a track's length, so the image's layout changes 154 times.
// Measures the host time of each machine frame (the end-of-frame work, where
// held-back image changes reach the file, included) and reports the worst
// frame, for a guest that formats as fast as it can and for one that
// formats one track per frame. PC98_BENCH_DIR names the folder of the
// image (default: the working folder).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cpu/cpu.h"
#include "cpu/segments.h"
#include "bus/memory.h"
#include "machine/pccore.h"
#include "storage/fdd.h"
#include "tests/machine/plain_machine.h"

extern const uint8_t fdd_format_program[];
extern const size_t fdd_format_program_size;

namespace {

// A blank 2HD D88: the header alone, no track stored. The folder is the
// benchmark's working folder unless PC98_BENCH_DIR names another (the disk
// under test, not a RAM file system).
std::string write_blank_d88() {
    const char *folder = std::getenv("PC98_BENCH_DIR");
    const std::string path =
        std::string(folder ? folder : ".") + "/bench_fdd_format_" + std::to_string(::getpid()) + ".d88";
    std::vector<uint8_t> header(688);
    header[0x1B] = 0x20;
    header[0x1C] = uint8_t(688 & 0xFF);
    header[0x1D] = uint8_t(688 >> 8);
    FILE *f = std::fopen(path.c_str(), "wb");
    if (f) {
        std::fwrite(header.data(), 1, header.size(), f);
        std::fclose(f);
    }
    return path;
}

uint16_t guest_word(uint32_t at) {
    return uint16_t(main_memory[at] | main_memory[at + 1] << 8);
}

void BM_FormatWholeD88(benchmark::State &state) {
    const bool paced = state.range(0) != 0;
    configure_plain_machine(machine_config);
    pccore_init();
    pccore_reset();
    // The BIOS starts and finds nothing to boot.
    for (int i = 0; i < 120; ++i)
        pccore_exec_frame(0);

    double worst = 0, total = 0;
    int frames = 0, failed = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const std::string path = write_blank_d88();
        fdd_set_image(1, path.c_str(), 0, 0);
        std::memset(&main_memory[0x600], 0, 8);
        main_memory[0x602] = paced ? 1 : 0;
        std::memcpy(&main_memory[0x8000], fdd_format_program, fdd_format_program_size);
        cpu_init_segment_real(SEG_CS, 0x0800, &cpu_state.sreg_cache[SEG_CS]);
        cpu_state.eip = 0;
        cpu_state.halted = 0;
        state.ResumeTiming();
        // Until the guest is done, and two frames more: the image reaches
        // its file in one of the measured frames.
        for (int n = 0, after = 0; after < 2 && n < 2000; ++n) {
            if (guest_word(0x600) >= 154) ++after;
            const auto t0 = std::chrono::steady_clock::now();
            pccore_exec_frame(0);
            const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
            worst = std::max(worst, ms);
            total += ms;
            ++frames;
        }
        state.PauseTiming();
        failed += guest_word(0x604);
        if (guest_word(0x600) < 154) state.SkipWithError("the guest did not finish the disk");
        fdd_eject(1);
        std::remove(path.c_str());
        state.ResumeTiming();
    }
    state.counters["worst_frame_ms"] = worst;
    state.counters["mean_frame_ms"] = frames ? total / frames : 0;
    state.counters["frames_per_disk"] = state.iterations() ? double(frames) / double(state.iterations()) : 0;
    state.counters["failed_formats"] = failed;
    pccore_term();
}
BENCHMARK(BM_FormatWholeD88)->Arg(0)->Arg(1)->ArgName("one_track_per_frame")->Unit(benchmark::kMillisecond)->Iterations(10);

} // namespace

BENCHMARK_MAIN();

// A guest reads a whole 2HD disk sector by sector through READ DATA with
// DMA on the 1 MB floppy interface (a SEEK per cylinder). While the DMA
// channel works the CPU runs one instruction per transferred byte.
// Reports emulated seconds per host second (above 1: faster than the real
// machine).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cpu/cpu.h"
#include "cpu/segments.h"
#include "bus/memory.h"
#include "machine/pccore.h"
#include "storage/fdd.h"
#include "tests/machine/plain_machine.h"

extern const uint8_t fdc_read_program[];
extern const size_t fdc_read_program_size;

namespace {

// 77 cylinders x 2 heads x 8 sectors of 1024 bytes, headerless.
std::string write_2hd_image() {
    const std::string path = "/tmp/bench_fdc_read_" + std::to_string(::getpid()) + ".hdm";
    std::vector<uint8_t> image(154 * 8 * 1024);
    for (size_t i = 0; i < image.size(); ++i) image[i] = uint8_t(i * 13 + (i >> 10));
    FILE *f = std::fopen(path.c_str(), "wb");
    if (f) {
        std::fwrite(image.data(), 1, image.size(), f);
        std::fclose(f);
    }
    return path;
}

double thread_cpu_seconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

uint16_t passes() {
    return uint16_t(main_memory[0x600] | main_memory[0x601] << 8);
}

void BM_FdcReadWholeDisk(benchmark::State &state) {
    const std::string path = write_2hd_image();
    configure_plain_machine(machine_config);
    pccore_init();
    pccore_reset();
    fdd_set_image(0, path.c_str(), 0, 1);
    std::memcpy(&main_memory[0x8000], fdc_read_program, fdc_read_program_size);
    cpu_init_segment_real(SEG_CS, 0x0800, &cpu_state.sreg_cache[SEG_CS]);
    cpu_state.eip = 0;
    cpu_state.halted = 0;

    double emulated = 0;
    double host = 0;
    double cpu = 0;
    for (auto _ : state) {
        const uint16_t start = passes();
        const auto t0 = std::chrono::steady_clock::now();
        const double c0 = thread_cpu_seconds();
        uint64_t clocks = 0;
        int frames = 0;
        while (passes() == start && frames < 20000) {
            const uint32_t before = cpu_state.clock_total;
            pccore_exec_frame(0);
            clocks += uint32_t(cpu_state.clock_total - before);
            ++frames;
        }
        cpu += thread_cpu_seconds() - c0;
        host += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        emulated += double(clocks) / double(pccore.real_clock);
        if (frames >= 20000) {
            state.SkipWithError("the guest did not finish a pass");
            break;
        }
    }
    // Wall time, and the thread's CPU time (steadier on a loaded host).
    state.counters["emulated_s_per_host_s"] = host > 0 ? emulated / host : 0;
    state.counters["emulated_s_per_cpu_s"] = cpu > 0 ? emulated / cpu : 0;
    state.counters["emulated_s_per_pass"] = state.iterations() ? emulated / double(state.iterations()) : 0;
    fdd_eject(0);
    pccore_term();
    std::remove(path.c_str());
}
BENCHMARK(BM_FdcReadWholeDisk)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

BENCHMARK_MAIN();

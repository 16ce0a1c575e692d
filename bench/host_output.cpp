// The host output path of every frame: the draw buffer converted into the
// RGBA frame the host reads (pixels per second), and one frame of audio
// through the audio ring (frames per second).
#include <benchmark/benchmark.h>

#include <vector>

#include "engine/audio_ring.h"
#include "core/host_platform.h"

namespace {

void BM_ScreenConversion(benchmark::State &state) {
    const auto width = static_cast<int32_t>(state.range(0));
    const auto height = static_cast<int32_t>(state.range(1));
    host_screen_init();
    host_screen_open(0);
    host_screen_resize(width, height);
    ScreenSurface *surface = host_screen_lock();
    for (int32_t i = 0; i < width * height; ++i)
        surface->pixels[i] = static_cast<uint32_t>(i * 2654435761u) & 0xFFFFFF;
    for (auto _ : state) {
        host_screen_unlock(host_screen_lock());
        benchmark::DoNotOptimize(host_screen_get_frame(nullptr, nullptr, nullptr));
    }
    state.SetItemsProcessed(state.iterations() * width * height);
    host_screen_close();
}
BENCHMARK(BM_ScreenConversion)->Args({640, 400})->Args({1640, 1200});

void BM_AudioRingFrame(benchmark::State &state) {
    const auto block = static_cast<uint32_t>(state.range(0));
    AudioRing ring;
    audio_ring_allocate(ring);
    std::vector<int16_t> in(2 * block, 1000), out(2 * block);
    for (auto _ : state) {
        audio_ring_push(ring, in.data(), block);
        audio_ring_pull(ring, out.data(), block);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * block);
}
BENCHMARK(BM_AudioRingFrame)->Arg(782)->Arg(1702);

} // namespace

BENCHMARK_MAIN();

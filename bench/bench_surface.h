#pragma once
// A 640 x 400 32-bit surface laid out as the host lends it, for the
// benchmarks of the screen pipeline.
#include <cstdint>
#include <vector>

#include "display/screen_draw.h"

inline constexpr int32_t kBenchWidth = 640;
inline constexpr int32_t kBenchHeight = 400;

struct BenchScreen {
    std::vector<uint32_t> pixels = std::vector<uint32_t>(kBenchWidth * kBenchHeight);
    ScreenSurface surface{pixels.data(), 4, kBenchWidth * 4, kBenchWidth, kBenchHeight, 32, 0};
};

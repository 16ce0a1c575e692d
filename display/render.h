#pragma once
// Scanline renderers: layer bytes to 32-bit 0x00RRGGBB pixels through one
// colour_table lookup per dot.
//
// A group holds 16 renderers in four blocks of four slots (blank, one layer,
// graphics layer, text over graphics): block 0 the normal display, block 1
// 200-line graphics with black odd lines, block 2 200-line graphics with
// dimmed skip lines, block 3 the line-doubled 15 kHz display. The
// 256-colour set has block 0 only.
#include "display/screen_draw.h"

inline constexpr int kRenderBlank = 0;
inline constexpr int kRenderOneLayer = 1;
inline constexpr int kRenderGraph = 2;
inline constexpr int kRenderBoth = 3;
inline constexpr int kRenderBlockNormal = 0;
inline constexpr int kRenderBlockOddBlack = 4;
inline constexpr int kRenderBlockOddDim = 8;
inline constexpr int kRenderBlockDoubled = 12;

// The renderer group (16 slots) or 256-colour set (4 slots) for the surface's
// pixel format; null for every format but 32 bits per pixel, 4-byte pixels
// and no extension column.
const ScreenRenderer *renderer_select(const ScreenSurface &surface);
const ScreenRenderer *renderer_select_256(const ScreenSurface &surface);

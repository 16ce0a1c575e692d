// Display records whose behaviour lives in other modules, defined here so
// that every module sees the one instance.
#include "display/cgrom.h"
#include "display/crtc.h"
#include "display/palette.h"
#include "display/vramctrl.h"

CrtcState crtc_state;
VramControl vram_control;
CgWindowState cg_window;
CgGlyphPending cg_glyph_pending;
// Logging stays off until the first frame start decides.
PaletteEventLog palette_event_log{
    .start = 0, .pad = {}, .snapshot = {}, .vblank_write = 0, .count = -1, .events = {}};

/*
 * Builds a small machine around the GDC pair and records what the engine asks of the drawing
 * routines and the interrupt controller. Power-on resets the shared globals, builds the port
 * table, and then resets and binds the GDCs. From there on, wrapped calls land in the probes,
 * which append to the global logs instead of drawing or raising anything. Each power-on empties
 * those logs, and power-off releases the port table.
 */
#include "gdc_test_support.h"

#include <cstdio>

#include "cpu/cpu_state.h"
#include "display/crtc.h"
#include "display/gdc.h"
#include "display/palette.h"
#include "display/vramctrl.h"
#include "bus/event.h"
#include "bus/iocore.h"
#include "core/machine_config.h"
#include "machine/pccore.h"

std::string gdc_test_draw_calls;
std::vector<uint32_t> gdc_test_irqs;
std::vector<uint32_t> gdc_test_irq_clocks;

namespace {

// Adds a blank before every call but the first. The longest text, "pattern" with three 8-digit
// numbers, takes 36 characters, well inside the buffer.
void note(const char *name, uint32_t a, uint32_t pattern, uint32_t mode) {
    char text[64];
    std::snprintf(text, sizeof(text), "%s%s(%x,%x,%x)", gdc_test_draw_calls.empty() ? "" : " ", name,
                  static_cast<unsigned>(a), static_cast<unsigned>(pattern), static_cast<unsigned>(mode));
    gdc_test_draw_calls += text;
}

} // namespace

// Link-time probes (tests/display/CMakeLists.txt).
void probe_pic_raise_irq(uint32_t irq) asm("__wrap__Z13pic_raise_irqj");
// The linker's wrap option sends calls to these symbols. The mangled names encode the parameter
// types, so a changed signature needs a new name here and in the link options.
void probe_draw_dot(uint32_t, const uint8_t *, uint16_t, uint8_t) asm("__wrap__Z12gdc_draw_dotjPKhth");
void probe_draw_line(uint32_t, const uint8_t *, uint16_t, uint8_t) asm("__wrap__Z13gdc_draw_linejPKhth");
void probe_draw_pattern(uint32_t, const uint8_t *, uint16_t,
                        uint8_t) asm("__wrap__Z16gdc_draw_patternjPKhth");
void probe_draw_circle(uint32_t, const uint8_t *, uint16_t, uint8_t) asm("__wrap__Z15gdc_draw_circlejPKhth");
void probe_draw_rectangle(uint32_t, const uint8_t *, uint16_t,
                          uint8_t) asm("__wrap__Z18gdc_draw_rectanglejPKhth");
void probe_draw_gchar(uint32_t, const uint8_t *, const uint8_t *,
                      uint8_t) asm("__wrap__Z14gdc_draw_gcharjPKhS0_h");
void probe_draw_write() asm("__wrap__Z14gdc_draw_writev");

// Both vectors grow together, so entry i of one belongs to entry i of the other.
void probe_pic_raise_irq(uint32_t irq) {
    gdc_test_irqs.push_back(irq);
    gdc_test_irq_clocks.push_back(cpu_state.clock_total);
}
void probe_draw_dot(uint32_t a, const uint8_t *, uint16_t p, uint8_t m) {
    note("dot", a, p, m);
}
void probe_draw_line(uint32_t a, const uint8_t *, uint16_t p, uint8_t m) {
    note("line", a, p, m);
}
void probe_draw_pattern(uint32_t a, const uint8_t *, uint16_t p, uint8_t m) {
    note("pattern", a, p, m);
}
void probe_draw_circle(uint32_t a, const uint8_t *, uint16_t p, uint8_t m) {
    note("circle", a, p, m);
}
void probe_draw_rectangle(uint32_t a, const uint8_t *, uint16_t p, uint8_t m) {
    note("rect", a, p, m);
}
// Logs the eighth gchr byte in the pattern's place, so the pointer must reach at least that far.
void probe_draw_gchar(uint32_t a, const uint8_t *, const uint8_t *gchr, uint8_t m) {
    note("gchar", a, gchr[7], m);
}
void probe_draw_write() {
    gdc_test_draw_calls += gdc_test_draw_calls.empty() ? "write" : " write";
}

void gdc_test_power_on(uint8_t sw1, uint32_t multiplier) {
    machine_config.gdc = 0;
    pccore = PcCoreState{};
    pccore.base_clock = kBaseClock8MHzLine;
    pccore.multiplier = multiplier;
    pccore.real_clock = kBaseClock8MHzLine * multiplier;
    // gdc_reset gets only machine_config, so the switch has to be in pccore before it runs.
    pccore.dip_sw[0] = sw1;
    cpu_state.slice_clock = 0;
    cpu_state.remain_clock = 0;
    cpu_state.clock_total = 0;
    event_reset_all();
    frame_control = FrameControl{};
    crtc_state = CrtcState{};
    crtc_state.chip_level = kGrcgLevelEgc;
    vram_control = VramControl{};
    palette_event_log = PaletteEventLog{};
    palette_event_log.count = -1;

    iocore_create();
    iocore_build();
    iocore.wait = 0;
    gdc_reset(machine_config);
    gdc_bind();
    // Cleared last, so calls made during the reset and bind do not count.
    gdc_test_draw_calls.clear();
    gdc_test_irqs.clear();
    gdc_test_irq_clocks.clear();
}

void gdc_test_power_off() {
    iocore_destroy();
}

// Leading punctuation is dropped and a trailing run leaves one '_': "400-line preset" gives
// "400_line_preset". Texts differing only in punctuation collide, and GoogleTest rejects duplicate
// names.
std::string gdc_test_case_name(const char *text) {
    std::string name;
    for (const char *p = text; *p; ++p) {
        const char ch = *p;
        if ((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9')) {
            name += ch;
        } else if (!name.empty() && name.back() != '_') {
            name += '_';
        }
    }
    return name;
}

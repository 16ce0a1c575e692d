#include "vram_test_support.h"

#include <cstdio>
#include <cstring>

#include "cpu/cpu_state.h"
#include "display/cgrom.h"
#include "display/crtc.h"
#include "display/display.h"
#include "display/memory_handlers.h"
#include "display/pegc.h"
#include "display/vramctrl.h"
#include "engine/option_apply.h"
#include "engine/session.h"
#include "gdc_test_support.h"
#include "bus/iocore.h"
#include "bus/event.h"
#include "core/machine_config.h"
#include "bus/memory.h"
#include "machine/pccore.h"

std::vector<uint32_t> vram_test_feeds;

// Link-time probe of the host text hook (tests/display/CMakeLists.txt).
void probe_texthook_feed(uint32_t offset) asm("__wrap__Z13texthook_feedj");
void probe_texthook_feed(uint32_t offset) {
    vram_test_feeds.push_back(offset);
}

void vram_test_power_on(uint8_t pegc_option) {
    gdc_test_power_on();
    for (uint32_t a = 0; a < kMainMemorySize; ++a)
        main_memory[a] = vram_test_pattern(a);
    for (uint32_t a = 0; a < kPegcVramSize; ++a)
        pegc_vram[a] = vram_test_pattern(a);
    std::memset(tram_dirty_map, 0, sizeof(tram_dirty_map));
    std::memset(vram_dirty_map, 0, sizeof(vram_dirty_map));
    cpu_set_extended_memory(0);
    cpu_state.a20_mask = 0xFFFFFFFF;
    cpu_state.ram_write_mask = 0;
    cg_window = CgWindowState{};
    cg_glyph_pending = CgGlyphPending{};
    vram_test_feeds.clear();

    // The power-on order: device resets, rows, binds, then PEGC and VRAM control.
    machine_config.pegc = pegc_option;
    crtc_reset(machine_config);
    memory_reset_handlers();
    crtc_bind();
    pegc_reset(machine_config);
    vramctrl_reset();

    // The waits come as a user sets them: the "vram_wait" option (the same
    // for the display period and the retrace), loaded by the frame loop when
    // the retrace begins.
    Pc98Session session;
    active_session = &session;
    char waits[32];
    std::snprintf(waits, sizeof waits, "%02x %02x %02x %02x %02x %02x", kTestTextWait, kTestTextWait,
                  kTestGraphWait, kTestGraphWait, kTestGrcgWait, kTestGrcgWait);
    options_apply(&session, "vram_wait", waits, false);
    active_session = nullptr;
    event_reset_all();
    pccore_vsync_begin_event(nullptr);
    event_reset_all(); // and the slice the booked screen event cut goes with it
    cpu_state.slice_clock = 0;
    gdc_screen.text_update = 0;
    gdc_screen.graph_update = 0;
    cpu_state.remain_clock = 0;
}

void vram_test_power_off() {
    memory_reset_handlers();
    gdc_test_power_off();
}

int32_t vram_test_clocks_charged() {
    const int32_t charged = -cpu_state.remain_clock;
    cpu_state.remain_clock = 0;
    return charged;
}

void vram_test_out(uint16_t port, uint8_t value) {
    iocore_out8(port, value);
}

uint8_t vram_test_in(uint16_t port) {
    return iocore_inp8(port);
}

void vram_test_enter_256() {
    vram_test_out(0x6A, 0x07);
    vram_test_out(0x6A, 0x21);
}

uint32_t vram_test_read(uint32_t address, int width) {
    switch (width) {
    case 1: return memory_read8(address);
    case 2: return memory_read16(address);
    default: return memory_read32(address);
    }
}

void vram_test_write(uint32_t address, int width, uint32_t value) {
    switch (width) {
    case 1: memory_write8(address, static_cast<uint8_t>(value)); break;
    case 2: memory_write16(address, static_cast<uint16_t>(value)); break;
    default: memory_write32(address, value); break;
    }
}

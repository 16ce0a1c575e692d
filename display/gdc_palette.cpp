// Palette registers in digital, analog and 256-colour form, and the raster
// palette log that analog changes feed.
#include "display/gdc_palette.h"

#include "display/gdc.h"
#include "display/palette.h"

namespace {

enum class PaletteMode { Digital, Analog, Colour256 };

PaletteMode palette_mode() {
    if (gdc.colour_mode & kGdcColour256) return PaletteMode::Colour256;
    if (gdc.colour_mode & kGdcColourAnalog) return PaletteMode::Analog;
    return PaletteMode::Digital;
}

// Where the component ports AAh, ACh, AEh land in the live analog entry and
// among the digital bytes (green, red, blue in port order).
constexpr int kAnalogComponent[3] = {kAnalogGreen, kAnalogRed, kAnalogBlue};
constexpr int kDigitalByte[3] = {1, 2, 0};

// An analog component whose low 4 bits change makes the colour tables stale
// and, while this frame logs, is recorded at its place in the frame; during
// the retrace only the fact that something changed is kept.
void write_analog(int entry, int component, uint8_t value, int32_t clock, bool retrace) {
    uint8_t &stored = gdc.analog_palette[entry][component];
    if ((stored ^ value) & 0x0F) {
        gdc_screen.palette_changed = 1;
        PaletteEventLog &log = palette_event_log;
        if (static_cast<uint32_t>(log.count) < kPaletteEventMax) {
            if (retrace) {
                log.vblank_write = 1;
            } else {
                log.events[log.count++] = {clock, static_cast<uint16_t>(entry * 4 + component), value, 0};
            }
        }
    }
    stored = value;
}

void write_analog_now(int entry, int component, uint8_t value) {
    write_analog(entry, component, value, gdc_screen_clocks_left(), gdc.vsync_status != 0);
}

// Digital bytes hold two 3-bit colours; bits 3 and 7 change nothing shown.
void write_digital(int index, uint8_t value) {
    if ((gdc.digital_palette[index] ^ value) & 0x77) gdc_screen.palette_changed = 1;
    gdc.digital_palette[index] = value;
}

// AAh, ACh, AEh as port order 0, 1, 2.
void component_write(int port, uint8_t value) {
    switch (palette_mode()) {
    case PaletteMode::Colour256:
        gdc_screen.palette_changed = 1;
        gdc.palette256[gdc.palette_index & 0xFF][port] = value;
        break;
    case PaletteMode::Analog: {
        const int entry = gdc.palette_index & 0x0F;
        gdc.analog_readback[entry][port] = value;
        write_analog_now(entry, kAnalogComponent[port], value);
        break;
    }
    case PaletteMode::Digital: write_digital(kDigitalByte[port], value); break;
    }
}

uint8_t component_read(int port) {
    switch (palette_mode()) {
    case PaletteMode::Colour256: return gdc.palette256[gdc.palette_index & 0xFF][port];
    case PaletteMode::Analog: return gdc.analog_readback[gdc.palette_index & 0x0F][port];
    case PaletteMode::Digital: break;
    }
    return gdc.digital_palette[kDigitalByte[port]];
}

} // namespace

void gdc_set_digital_palette(int entry, uint8_t value) {
    uint8_t &byte = gdc.digital_palette[entry & 3];
    const uint8_t old = byte;
    if (entry & 4) {
        byte = static_cast<uint8_t>((byte & 0xF0) | (value & 0x0F));
    } else {
        byte = static_cast<uint8_t>((byte & 0x0F) | (value << 4));
    }
    if ((old ^ byte) & ((entry & 4) ? 0x07 : 0x70)) gdc_screen.palette_changed = 1;
}

void gdc_set_analog_palette(int entry, int component, uint8_t value) {
    if (component < 0 || component > kAnalogRed) return;
    write_analog_now(entry & 0x0F, component, value);
}

void gdc_load_analog_palette(const uint16_t words[16]) {
    const int32_t clock = gdc_screen_clocks_left();
    const bool retrace = gdc.vsync_status != 0;
    for (int i = 0; i < 16; ++i) {
        const uint8_t green = (words[i] >> 8) & 0x0F;
        const uint8_t red = (words[i] >> 4) & 0x0F;
        const uint8_t blue = words[i] & 0x0F;
        gdc.analog_readback[i][kPortGreen] = green;
        gdc.analog_readback[i][kPortRed] = red;
        gdc.analog_readback[i][kPortBlue] = blue;
        write_analog(i, kAnalogGreen, green, clock, retrace);
        write_analog(i, kAnalogRed, red, clock, retrace);
        write_analog(i, kAnalogBlue, blue, clock, retrace);
    }
}

void gdc_palette_reset() {
    static constexpr uint8_t kDigital[4] = {0x04, 0x15, 0x26, 0x37};
    // {blue, green, red}: the eight colours at full level, grey, then the
    // seven colours at level 10.
    static constexpr uint8_t kAnalog[16][3] = {
        {0, 0, 0}, {15, 0, 0}, {0, 0, 15}, {15, 0, 15}, {0, 15, 0}, {15, 15, 0}, {0, 15, 15}, {15, 15, 15},
        {7, 7, 7}, {10, 0, 0}, {0, 0, 10}, {10, 0, 10}, {0, 10, 0}, {10, 10, 0}, {0, 10, 10}, {10, 10, 10},
    };
    for (int i = 0; i < 4; ++i)
        gdc.digital_palette[i] = kDigital[i];
    for (int i = 0; i < 16; ++i) {
        gdc.analog_palette[i][kAnalogBlue] = kAnalog[i][0];
        gdc.analog_palette[i][kAnalogGreen] = kAnalog[i][1];
        gdc.analog_palette[i][kAnalogRed] = kAnalog[i][2];
    }
    gdc_screen.palette_changed = 1;
}

// A8h: palette index in analog and 256-colour mode, digital byte 3 otherwise.
void gdc_palette_a8_write(uint16_t, uint8_t value) {
    if (palette_mode() == PaletteMode::Digital) {
        write_digital(3, value);
    } else {
        gdc.palette_index = value;
    }
}

uint8_t gdc_palette_a8_read(uint16_t) {
    if (palette_mode() == PaletteMode::Digital) return gdc.digital_palette[3];
    return static_cast<uint8_t>(gdc.palette_index);
}

void gdc_palette_aa_write(uint16_t, uint8_t value) {
    component_write(kPortGreen, value);
}
void gdc_palette_ac_write(uint16_t, uint8_t value) {
    component_write(kPortRed, value);
}
void gdc_palette_ae_write(uint16_t, uint8_t value) {
    component_write(kPortBlue, value);
}
uint8_t gdc_palette_aa_read(uint16_t) {
    return component_read(kPortGreen);
}
uint8_t gdc_palette_ac_read(uint16_t) {
    return component_read(kPortRed);
}
uint8_t gdc_palette_ae_read(uint16_t) {
    return component_read(kPortBlue);
}

// The classic OPL chip: the register image, which registers reach the
// generator, and the replay that rebuilds the generator at a bind.
#include "core/statsave.h"
#include "sound/opl.h"
#include "sound/stream.h"

namespace {

constexpr uint32_t kBank1 = 0x100;

// Without capability bit 3 the chip routes C0h to both outputs.
uint8_t connection_value(const OplChip *chip, uint8_t value) {
    return (chip->s.capability & kOplCap358) ? value : uint8_t(value | 0x30);
}

// Operator registers (20h-9Fh, E0h-FFh) whose low bits name an operator.
bool names_operator(uint32_t reg) {
    return (reg & 0x18) != 0x18 && (reg & 6) != 6;
}

} // namespace

void opl_construct(OplChip *chip) {
    *chip = OplChip{};
}

void opl_destruct(OplChip *) {}

void opl_reset(OplChip *chip, uint8_t capability) {
    chip->s = OplRegisters{};
    chip->s.capability = capability;
    for (uint32_t reg = 0x20; reg < 0xA0; ++reg) chip->s.reg[reg] = chip->s.reg[kBank1 + reg] = 0xFF;
}

void opl_bind(OplChip *chip) {
    const uint32_t clock = (chip->s.capability & kOplCap358) ? kClassicOplClock358 : kClassicOplClock;
    classic_opl_reset(&chip->gen, clock);
    sound_register_stream(&chip->gen, opl_render);
    const uint8_t *reg = chip->s.reg;
    for (uint32_t r = 0x20; r < 0xA0; ++r)
        if (names_operator(r)) opl_write_reg(chip, uint8_t(r), reg[r]);
    for (uint32_t r = 0xE0; r < 0x100; ++r)
        if (names_operator(r)) opl_write_reg(chip, uint8_t(r), reg[r]);
    // The rhythm mode, without striking a drum again.
    opl_write_reg(chip, 0xBD, reg[0xBD] & 0xE0);
    // A key the image holds down sounds again (from the start of its
    // envelope): after a state load the note held at the save goes on.
    for (uint32_t n = 0; n < 9; ++n) {
        opl_write_reg(chip, uint8_t(0xA0 + n), reg[0xA0 + n]);
        opl_write_reg(chip, uint8_t(0xC0 + n), reg[0xC0 + n]);
        opl_write_reg(chip, uint8_t(0xB0 + n), reg[0xB0 + n]);
    }
}

void opl_write(OplChip *chip, uint8_t reg, uint8_t value) {
    chip->s.reg[reg] = value;
    opl_write_reg(chip, reg, value);
}

void opl_write_reg(OplChip *chip, uint8_t reg, uint8_t value) {
    if (reg < 0x20) return; // test, timers, CSM/keyboard split: nothing here
    if (reg >= 0xA0 && reg < 0xC0) {
        if (reg != 0xBD && (reg & 0x0F) > 8) return;
    } else if (reg >= 0xC0 && reg < 0xE0) {
        if (reg > 0xC8) return;
        value = connection_value(chip, value);
    } else {
        if (reg >= 0xE0 && !(chip->s.capability & kOplCapWaveform)) return;
        if (!names_operator(reg)) return;
    }
    sound_sync();
    classic_opl_set_reg(&chip->gen, reg, value);
}

void opl_write_bank1(OplChip *chip, uint8_t reg, uint8_t value) {
    chip->s.reg[kBank1 + reg] = value;
}

uint8_t opl_read_status(const OplChip *) {
    return 0x00;
}

uint8_t opl_read_data(const OplChip *) {
    return 0xFF;
}

int opl_save_state(OplChip *chip, StatsaveHandle *handle) {
    return statsave_write(handle, &chip->s, sizeof chip->s);
}

int opl_load_state(OplChip *chip, StatsaveHandle *handle) {
    return chip ? statsave_read(handle, &chip->s, sizeof chip->s) : statsave_skip(handle, sizeof chip->s);
}

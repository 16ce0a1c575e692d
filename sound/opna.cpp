// OPNA chip front end: register shadow, routing to the classic units and the
// high-accuracy engine, status and reads, replay on bind, state record.
#include "sound/opna.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include "core/bios_path.h"
#include "core/machine_config.h"
#include "core/statsave.h"
#include "sound/fmtimer.h"
#include "sound/hifi.h"
#include "sound/s98.h"
#include "sound/stream.h"

OpnaChip opna_chips[kOpnaChips];
uint8_t opna_engine_switch;

namespace {

// Bank 0 registers (10h-1Fh are the rhythm unit's, 30h-B6h the FM channels').
constexpr uint8_t kRegSsgMixer = 0x07;
constexpr uint8_t kRegSsgEnvelopeShape = 0x0D;
constexpr uint8_t kRegSsgPortA = 0x0E, kRegSsgPortB = 0x0F;
constexpr uint8_t kRegRhythmTotal = 0x11;
constexpr uint8_t kRegRhythmPan = 0x18; // 18h-1Dh, one per instrument
constexpr uint8_t kRegLfo = 0x22;
constexpr uint8_t kRegTimerControl = 0x27;
constexpr uint8_t kRegKeyOn = 0x28;
constexpr uint8_t kRegPan = 0xB4; // B4h-B6h (B7h unused), both banks
constexpr uint8_t kRegIdentity = 0xFF;
// Bank 1 registers.
constexpr uint8_t kRegAdpcmControl2 = 0x01; // pan in bits 6-7
constexpr uint8_t kRegAdpcmData = 0x08;
constexpr uint8_t kRegAdpcmFlags = 0x10;

constexpr uint32_t kBank1 = 0x100;
// Base of channels 4-6 inside the FM generator.
constexpr uint32_t kFmExtBase = 3;

// 10b and 01b in bits 7-6 swap places; 00b and 11b stay.
uint8_t pan_swapped(const OpnaChip *chip, uint8_t value) {
    if (!(chip->s.units & OPNA_UNIT_LRSWAP)) return value;
    const uint8_t lr = value & 0xC0;
    return (lr == 0x80 || lr == 0x40) ? uint8_t(value ^ 0xC0) : value;
}

bool is_pan(uint8_t reg) {
    return reg >= kRegPan && reg <= kRegPan + 3;
}

// Register 27h bits 6-7 on channel 3 (index 2) of the FM generator.
void set_channel3_mode(OpnaChip *chip, uint8_t value) {
    chip->fm.ch[2].special_mode = value & 0xC0;
}

void key_on(OpnaChip *chip, uint8_t value) {
    const uint8_t n = value & 0x0F;
    if (n > 7) return;
    chip->s.keyon[n] = value;
    if (n < 3) {
        classic_fm_key_on(&chip->fm, n, value);
    } else if ((value & 0x0B) != 0x03 && (chip->s.units & OPNA_UNIT_FMEXT)) {
        classic_fm_key_on(&chip->fm, n - 1, value); // codes 4-6 are channels 3-5
    }
}

// The unit a register belongs to, for the ones a board may leave out:
// bank 0 00h-0Fh SSG, 10h-1Fh rhythm, bank 1 00h-10h ADPCM; 0 for the rest.
uint8_t unit_of(uint32_t reg) {
    if (reg < 0x10) return OPNA_UNIT_SSG;
    if (reg < 0x20) return OPNA_UNIT_RHYTHM;
    if (reg >= 0x100 && reg <= 0x110) return OPNA_UNIT_ADPCM;
    return 0;
}

// The engine sees only the writes to units the board fits, so it renders
// no SSG, rhythm or ADPCM on a chip that has none.
void engine_reg(OpnaChip *chip, uint32_t reg, uint8_t value) {
    if (!opna_engine_switch || !chip->engine) return;
    const uint8_t unit = unit_of(reg);
    if (unit && !(chip->s.units & unit)) return;
    hifi_set_reg(chip->engine, reg, value);
}

// Engine gets the shadow of `reg` as it stands.
void engine_replay(OpnaChip *chip, uint32_t reg) {
    engine_reg(chip, reg, chip->s.reg[reg]);
}

// The firmware folder, ending in a separator.
void firmware_folder(char (&folder)[4096]) {
    pccore_bios_path(folder, "", sizeof folder);
}

void make_engine(OpnaChip *chip) {
    const MachineConfig &c = machine_config;
    chip->engine = hifi_create();
    if (!chip->engine) return;
    hifi_init(chip->engine, kOpnaClock, c.sample_rate);
    char folder[4096];
    firmware_folder(folder);
    hifi_load_rhythm(chip->engine, folder);
    hifi_set_fm_volume(chip->engine, opna_hifi_level(c.vol_fm));
    hifi_set_psg_volume(chip->engine, opna_hifi_level(c.vol_ssg));
    hifi_set_adpcm_volume(chip->engine, opna_hifi_level(c.vol_pcm));
    hifi_set_rhythm_volume(chip->engine, opna_hifi_level(c.vol_rhythm));
}

// Power-on defaults of the shadow, in the order the engine is told them.
void write_defaults(OpnaChip *chip) {
    uint8_t *reg = chip->s.reg;
    reg[kRegSsgMixer] = 0xBF;
    reg[kRegSsgPortA] = 0xFF;
    reg[kRegSsgPortB] = 0xFF;
    reg[kRegIdentity] = 0x01;
    std::memset(reg + 0x30, 0xFF, 0x60);
    std::memset(reg + kRegPan, 0xC0, 4);
    std::memset(reg + kBank1 + 0x30, 0xFF, 0x60);
    std::memset(reg + kBank1 + kRegPan, 0xC0, 4);
    if (!opna_engine_switch || !chip->engine) return;
    for (uint32_t r :
         {uint32_t{kRegSsgMixer}, uint32_t{kRegSsgPortA}, uint32_t{kRegSsgPortB}, uint32_t{kRegIdentity}})
        engine_replay(chip, r);
    for (uint32_t r = 0x30; r < 0x90; ++r)
        engine_replay(chip, r);
    for (uint32_t r = kRegPan; r < kRegPan + 4u; ++r)
        engine_replay(chip, r);
    for (uint32_t r = kBank1 + 0x30; r < kBank1 + 0x90; ++r)
        engine_replay(chip, r);
    for (uint32_t r = kBank1 + kRegPan; r < kBank1 + kRegPan + 4; ++r)
        engine_replay(chip, r);
}

// FM operator registers 30h-9Fh carry no slot where the low two bits are 3.
bool is_operator_slot(uint32_t r) {
    return (r & 3) != 3;
}

void replay_fm(OpnaChip *chip) {
    const uint8_t *reg = chip->s.reg;
    const bool ext = chip->s.units & OPNA_UNIT_FMEXT;
    set_channel3_mode(chip, reg[kRegTimerControl]);
    for (uint32_t r = 0x30; r < 0xA0; ++r) {
        if (!is_operator_slot(r)) continue;
        opna_route_reg(chip, uint8_t(r), reg[r]);
        opna_route_ext_reg(chip, uint8_t(r), reg[kBank1 + r]);
    }
    // Feedback and algorithm, then the pans.
    for (uint32_t r = 0xB0; r < 0xB7; ++r) {
        if (r == 0xB3) continue;
        const bool pan = is_pan(uint8_t(r));
        const uint8_t v0 = pan ? pan_swapped(chip, reg[r]) : reg[r];
        classic_fm_set_reg(&chip->fm, 0, uint8_t(r), v0);
        if (!ext) continue;
        const uint8_t v1 = pan ? pan_swapped(chip, reg[kBank1 + r]) : reg[kBank1 + r];
        classic_fm_set_reg(&chip->fm, kFmExtBase, uint8_t(r), v1);
    }
    // Frequencies: the high byte latches, the low byte combines with it.
    for (uint32_t block : {0xA0u, 0xA8u}) {
        for (uint32_t i = 0; i < 3; ++i) {
            const uint32_t hi = block + 4 + i, lo = block + i;
            classic_fm_set_reg(&chip->fm, 0, uint8_t(hi), reg[hi]);
            classic_fm_set_reg(&chip->fm, 0, uint8_t(lo), reg[lo]);
            if (!ext) continue;
            classic_fm_set_reg(&chip->fm, kFmExtBase, uint8_t(hi), reg[kBank1 + hi]);
            classic_fm_set_reg(&chip->fm, kFmExtBase, uint8_t(lo), reg[kBank1 + lo]);
        }
    }
    for (uint32_t n : {0u, 1u, 2u, 4u, 5u, 6u})
        key_on(chip, chip->s.keyon[n]);
}

void replay_engine_fm_regs(OpnaChip *chip) {
    engine_replay(chip, kRegLfo);
    for (uint32_t r = 0x30; r < 0xA0; ++r) {
        if (!is_operator_slot(r)) continue;
        engine_replay(chip, r);
        engine_replay(chip, kBank1 + r);
    }
    for (uint32_t r : {0xB0u, 0xB1u, 0xB2u, 0xB4u, 0xB5u, 0xB6u}) {
        engine_replay(chip, r);
        engine_replay(chip, kBank1 + r);
    }
    for (uint32_t block : {0xA0u, 0xA8u}) {
        for (uint32_t i = 0; i < 3; ++i) {
            engine_replay(chip, block + 4 + i);
            engine_replay(chip, block + i);
            engine_replay(chip, kBank1 + block + 4 + i);
            engine_replay(chip, kBank1 + block + i);
        }
    }
    for (uint32_t n : {0u, 1u, 2u, 4u, 5u, 6u})
        engine_reg(chip, kRegKeyOn, chip->s.keyon[n]);
}

void replay_engine_fm(OpnaChip *chip) {
    if (!opna_engine_switch || !chip->engine) return;
    hifi_replay_regs(chip->engine, [](void *user) { replay_engine_fm_regs(static_cast<OpnaChip *>(user)); }, chip);
}

void replay_ssg_rhythm(OpnaChip *chip) {
    const uint8_t *reg = chip->s.reg;
    if (chip->s.units & OPNA_UNIT_SSG)
        for (uint8_t r = 0; r < 16; ++r)
            classic_ssg_set_reg(&chip->psg, r, reg[r]);
    for (uint32_t r = 0; r < 16; ++r)
        if (r != kRegSsgEnvelopeShape || !chip->engine_loaded) engine_replay(chip, r);
    chip->engine_loaded = 0;
    if (chip->s.units & OPNA_UNIT_RHYTHM) {
        rhythm_set_reg(&chip->rhythm, kRegRhythmTotal, reg[kRegRhythmTotal]);
        for (uint8_t r = kRegRhythmPan; r < kRegRhythmPan + 6; ++r)
            rhythm_set_reg(&chip->rhythm, r, pan_swapped(chip, reg[r]));
    }
    engine_replay(chip, kRegRhythmTotal);
    for (uint32_t r = kRegRhythmPan; r < kRegRhythmPan + 6u; ++r)
        engine_replay(chip, r);
}

void register_renderers(OpnaChip *chip) {
    if (opna_engine_switch) {
        if (chip->engine) sound_register_stream(chip->engine, hifi_mix);
        return;
    }
    const uint8_t units = chip->s.units;
    if (units & OPNA_UNIT_SSG) sound_register_stream(&chip->psg, classic_ssg_render);
    sound_register_stream(&chip->fm,
                          (units & OPNA_UNIT_LRSWAP) ? classic_fm_render_lrswap : classic_fm_render);
    if (units & OPNA_UNIT_RHYTHM) rhythm_load_samples(&chip->rhythm);
    if (units & OPNA_UNIT_ADPCM) sound_register_stream(&chip->adpcm, adpcm_render);
}

// A loaded register block's interrupt line must be one the chip can raise.
bool irq_ok(const OpnaRegisters &block) {
    return block.irq == kOpnaNoIrq || block.irq < 16;
}

} // namespace

int32_t opna_hifi_level(uint32_t volume) {
    const double v = std::min<uint32_t>(volume, 128);
    return int32_t(std::pow(v / 128.0, 0.12) * 212.0 - 192.0);
}

void opna_clear(OpnaChip *chip) {
    std::memset(static_cast<void *>(chip), 0, sizeof *chip);
}

// Whatever the switch says now: a chip keeps the engine of an earlier
// power-on until it is reset, and that engine must not outlive it.
void opna_destroy_engine(OpnaChip *chip) {
    if (chip->engine) hifi_destroy(chip->engine);
    chip->engine = nullptr;
}

void opna_reset(OpnaChip *chip, uint8_t units) {
    const MachineConfig &c = machine_config;
    // An engine left from a power-on on the other engine goes too, so that
    // nothing (volume changes, saves) reaches an engine that does not play.
    opna_destroy_engine(chip);
    if (opna_engine_switch) make_engine(chip);

    std::memset(&chip->s, 0, sizeof chip->s);
    chip->s.status_mask = kOpnaStatusMaskReset;
    chip->s.units = units;
    chip->s.irq = kOpnaNoIrq;
    for (uint8_t n = 0; n < 7; ++n)
        chip->s.keyon[n] = n;
    if (opna_engine_switch && chip->engine) hifi_reset(chip->engine);
    write_defaults(chip);

    classic_fm_reset(&chip->fm);
    classic_ssg_reset(&chip->psg);
    std::memset(static_cast<void *>(&chip->rhythm), 0, sizeof chip->rhythm);
    adpcm_reset(&chip->adpcm);

    classic_fm_set_volume(c.vol_fm);
    classic_ssg_set_volume(c.vol_ssg);
    rhythm_set_volume(c.vol_rhythm);
    if (c.fm_engine == 1) {
        opna_set_fm_volume_all(c.vol_fm);
        opna_set_psg_volume_all(c.vol_ssg);
        opna_set_rhythm_volume_all(c.vol_rhythm);
    }
    for (OpnaChip &each : opna_chips)
        rhythm_update_levels(&each.rhythm);
}

void opna_replay_classic(OpnaChip *chip) {
    replay_fm(chip);
    if (chip->s.units & OPNA_UNIT_SSG)
        for (uint8_t r = 0; r < 16; ++r) classic_ssg_set_reg(&chip->psg, r, chip->s.reg[r]);
}

void opna_bind(OpnaChip *chip) {
    replay_fm(chip);
    replay_engine_fm(chip);
    replay_ssg_rhythm(chip);
    register_renderers(chip);
}

uint8_t opna_read_status(OpnaChip *chip) {
    const uint8_t units = chip->s.units;
    uint8_t status =
        (units & OPNA_UNIT_ADPCM) ? adpcm_read_status(&chip->adpcm) : uint8_t(chip->s.status_mask & 0x08);
    if (units & OPNA_UNIT_TIMER) status |= chip->s.timer_status;
    return status;
}

void opna_write_reg(OpnaChip *chip, uint8_t reg, uint8_t value) {
    chip->s.reg[reg] = value;
    if (chip->s.units & OPNA_UNIT_S98) s98_write_reg(0, reg, value);
    opna_route_reg(chip, reg, value);
    engine_reg(chip, reg, value);
}

void opna_write_ext_reg(OpnaChip *chip, uint8_t reg, uint8_t value) {
    chip->s.reg[kBank1 + reg] = value;
    if (chip->s.units & OPNA_UNIT_S98) s98_write_reg(1, reg, value);
    opna_route_ext_reg(chip, reg, value);
    engine_reg(chip, kBank1 + reg, value);
}

void opna_route_reg(OpnaChip *chip, uint8_t reg, uint8_t value) {
    const uint8_t units = chip->s.units;
    if (reg < 0x10) {
        if (units & OPNA_UNIT_SSG) classic_ssg_set_reg(&chip->psg, reg, value);
    } else if (reg < 0x20) {
        if (!(units & OPNA_UNIT_RHYTHM)) return;
        if (reg >= kRegRhythmPan && reg < kRegRhythmPan + 6) value = pan_swapped(chip, value);
        rhythm_set_reg(&chip->rhythm, reg, value);
    } else if (reg == kRegTimerControl) {
        if (units & OPNA_UNIT_TIMER) fmtimer_set_control(chip, value);
        set_channel3_mode(chip, value);
    } else if (reg == kRegKeyOn) {
        key_on(chip, value);
    } else if (reg >= 0x30 && reg < 0xC0) {
        if (is_pan(reg)) value = pan_swapped(chip, value);
        classic_fm_set_reg(&chip->fm, 0, reg, value);
    }
    // Other 20h-2Fh (timer values, LFO) live in the shadow; C0h-FFh do nothing.
}

void opna_route_ext_reg(OpnaChip *chip, uint8_t reg, uint8_t value) {
    const uint8_t units = chip->s.units;
    if (reg < 0x12) {
        if (units & OPNA_UNIT_ADPCM) {
            if (reg == kRegAdpcmControl2) value = pan_swapped(chip, value);
            adpcm_set_reg(&chip->adpcm, reg, value);
        } else if (reg == kRegAdpcmFlags && !(value & 0x80)) {
            // The flag register masks status bits even without the ADPCM unit.
            chip->s.status_mask = uint8_t(~value | kOpnaStatusMaskReset);
        }
    } else if (reg >= 0x30 && (units & OPNA_UNIT_FMEXT)) {
        if (is_pan(reg)) value = pan_swapped(chip, value);
        classic_fm_set_reg(&chip->fm, kFmExtBase, reg, value);
    }
}

uint8_t opna_read_reg(const OpnaChip *chip, uint8_t reg) {
    const uint8_t units = chip->s.units;
    if (reg < 0x10) return (units & OPNA_UNIT_SSG) ? chip->s.reg[reg] : 0xFF;
    if (reg < 0x20) return (units & OPNA_UNIT_RHYTHM) ? chip->s.reg[reg] : 0xFF;
    if (reg == kRegIdentity) return (units & OPNA_UNIT_RHYTHM) ? 1 : 0;
    return chip->s.reg[reg];
}

uint8_t opna_read_ext_reg(OpnaChip *chip, uint8_t reg) {
    if (reg == kRegAdpcmData && (chip->s.units & OPNA_UNIT_ADPCM)) return adpcm_read_memory(&chip->adpcm);
    return chip->s.reg[kBank1 + reg];
}

uint8_t opna_peek_reg(const OpnaChip *chip, uint8_t reg) {
    return chip->s.reg[reg];
}

int opna_save_state(OpnaChip *chip, StatsaveHandle *handle) {
    int r = statsave_write(handle, &chip->s, sizeof chip->s);
    const uint8_t engine_on = opna_engine_switch;
    r |= statsave_write(handle, &engine_on, 1);
    if (engine_on) {
        auto record = std::make_unique<uint8_t[]>(kHifiStateSize);
        if (chip->engine) hifi_export_state(chip->engine, record.get());
        r |= statsave_write(handle, record.get(), kHifiStateSize);
    }
    if (chip->s.units & OPNA_UNIT_ADPCM) r |= statsave_write(handle, &chip->adpcm, sizeof chip->adpcm);
    return r;
}

// The engine always follows the session's configuration: an engine record
// saved by a session on the other engine is read and dropped. Every check
// comes before the chip changes, so that a null chip checks a record alone.
int opna_load_state(OpnaChip *chip, StatsaveHandle *handle) {
    OpnaRegisters block;
    if (statsave_read(handle, &block, sizeof block) || !irq_ok(block)) return -1;
    uint8_t saved_switch = 0;
    if (statsave_read(handle, &saved_switch, 1) || saved_switch > 1) return -1;
    std::unique_ptr<uint8_t[]> record;
    if (saved_switch) {
        record = std::make_unique<uint8_t[]>(kHifiStateSize);
        if (statsave_read(handle, record.get(), kHifiStateSize) || !hifi_state_ok(record.get())) return -1;
    }
    const bool has_adpcm = (block.units & OPNA_UNIT_ADPCM) != 0;
    // A chip of another unit set (the board is set up otherwise now) keeps
    // its reset: its record is read past.
    if (!chip || block.units != chip->s.units) {
        if (has_adpcm && statsave_skip(handle, sizeof(AdpcmGen))) return -1;
        return chip ? kStatsaveWarning : 0;
    }
    chip->s = block;
    if (record && opna_engine_switch && chip->engine) {
        chip->engine_loaded = hifi_import_state(chip->engine, record.get());
        char folder[4096];
        firmware_folder(folder);
        hifi_reload_rhythm(chip->engine, folder);
    }
    if (has_adpcm) {
        auto adpcm = std::make_unique<AdpcmGen>();
        if (statsave_read(handle, adpcm.get(), sizeof *adpcm)) return -1;
        std::memcpy(static_cast<void *>(&chip->adpcm), adpcm.get(), sizeof *adpcm);
        adpcm_refresh(&chip->adpcm);
    }
    return 0;
}

void opna_set_fm_volume_all(uint32_t volume) {
    for (OpnaChip &chip : opna_chips)
        if (chip.engine) hifi_set_fm_volume(chip.engine, opna_hifi_level(volume));
}

void opna_set_psg_volume_all(uint32_t volume) {
    for (OpnaChip &chip : opna_chips)
        if (chip.engine) hifi_set_psg_volume(chip.engine, opna_hifi_level(volume));
}

void opna_set_rhythm_volume_all(uint32_t volume) {
    for (OpnaChip &chip : opna_chips)
        if (chip.engine) hifi_set_rhythm_volume(chip.engine, opna_hifi_level(volume));
}

HifiOpna *opna_hifi_engine(uint32_t chip) {
    return chip < kOpnaChips ? opna_chips[chip].engine : nullptr;
}

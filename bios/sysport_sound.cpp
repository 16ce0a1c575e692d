// The emulator system port's sound board commands: the board change of
// "changeconfig" item 2 with the MIDI interfaces' side of it, the sound ROM
// reload of item 6, and the interrupt lines of item 10.
#include "bios/bios_internal.h"
#include "bios/sysport.h"
#include "bus/iocore.h"
#include "core/machine_config.h"
#include "midi/midi_seams.h"
#include "midi/mpu_board.h"
#include "midi/mpu98ii.h"
#include "midi/smpu98.h"
#include "sound/cs4231.h"
#include "sound/ct1741.h"
#include "sound/fmboard.h"
#include "sound/fmtimer.h"
#include "sound/opna.h"
#include "sound/pcm86.h"
#include "sound/stream.h"
#include "storage/storage.h"

namespace {

// ---- Interrupt lines -------------------------------------------------------------

bool part_fitted(uint32_t part) {
    return (fmboard_part_mask(sound_board_id) & part) != 0;
}

// The byte that holds the part's line, read by its interrupt code on every
// raise and clear, so changing it moves the interrupt; null when the part
// is not fitted.
uint8_t *line_byte(SysportSoundLine part) {
    switch (part) {
    case SYSPORT_LINE_OPNA1:
    case SYSPORT_LINE_OPNA2: {
        const uint32_t chip = part == SYSPORT_LINE_OPNA1 ? 0 : 1;
        return part_fitted(kFmboardPartOpna0 << chip) ? &opna_chips[chip].s.irq : nullptr;
    }
    case SYSPORT_LINE_PCM86: return part_fitted(kFmboardPartPcm86) ? &pcm86.irq : nullptr;
    case SYSPORT_LINE_MPU98II: return mpu98ii.enabled ? &mpu98ii.irq : nullptr;
    case SYSPORT_LINE_SMPU98: return smpu98.enabled ? &smpu98.irq : nullptr;
    case SYSPORT_LINE_CS4231: return part_fitted(kFmboardPartCs4231) ? &cs4231.irq : nullptr;
    case SYSPORT_LINE_SB16: return part_fitted(kFmboardPartSb16) ? &ct1741.irq : nullptr;
    }
    return nullptr;
}

// ---- The PC-9801-118's MIDI port pair ------------------------------------------------

constexpr uint8_t kTakeOverLine = 10;

bool lends_midi_pair(uint8_t id) {
    return id == SOUND_BOARD_118 || id == SOUND_BOARD_118_SB16 || id == SOUND_BOARD_86_118_SB16 ||
           id == SOUND_BOARD_86_118;
}

// The interface that answers at the pair: the MPU-PC98II when it is there,
// else the S-MPU98 (which answers as an absent interface when it is not).
MpuPorts pair_handlers() {
    if (mpu98ii.enabled)
        return {mpu98ii_write_data, mpu98ii_read_data, mpu98ii_write_command, mpu98ii_read_status};
    return {smpu98_write_data, smpu98_read_data, smpu98_write_command, smpu98_read_status};
}

} // namespace

uint8_t sysport_sound_line(SysportSoundLine part) {
    const uint8_t *line = line_byte(part);
    return line ? *line : kSysportNotFitted;
}

void sysport_set_sound_line(SysportSoundLine part, uint8_t line) {
    uint8_t *byte = line_byte(part);
    if (!byte) return;
    *byte = line;
    // The OPN's jumper bits follow, as if the jumper had been moved.
    if (part == SYSPORT_LINE_OPNA1 || part == SYSPORT_LINE_OPNA2)
        fmtimer_move_line(&opna_chips[part == SYSPORT_LINE_OPNA1 ? 0 : 1], line);
    // The mixer's 80h register reports the line the DSP raises.
    if (part == SYSPORT_LINE_SB16) ct1741.irq_select = ct1741_irq_select_code(line);
}

void sysport_midi_release(uint8_t old_id) {
    if (old_id != SOUND_BOARD_118_SB16 && old_id != SOUND_BOARD_118) return;
    const uint16_t port = sound_board_midi_data_port();
    if (!port) return;
    for (const uint16_t p : {port, uint16_t(port + 1)}) {
        iocore_detach_out(p);
        iocore_detach_in(p);
    }
}

void sysport_midi_take_over(uint8_t new_id) {
    if (!lends_midi_pair(new_id)) return;
    if (const uint16_t port = sound_board_midi_data_port()) mpu_attach(port, port + 1u, pair_handlers());
    if (machine_config.snd118_irq_midi == kTakeOverLine) mpu98ii.irq = kTakeOverLine;
}

uint8_t sysport_change_sound_board(uint8_t id) {
    const uint8_t old_id = uint8_t(sound_board_id);
    soundrom_reset();
    sound_reset();
    fmboard_unbind();
    sysport_midi_release(old_id);
    soundrom_reset();
    fmboard_reset(machine_config, id);
    fmboard_bind();
    bios_preset_fm_timers();
    sysport_midi_take_over(uint8_t(sound_board_id));
    ide_register_cdda();
    return uint8_t(sound_board_id);
}

void sysport_reload_sound_rom() {
    soundrom_reload();
}

// The emulator system port's sound board commands: the board change of
// "changeconfig" item 2 and the sound ROM reload of item 6.
#include "bios/bios_internal.h"
#include "bios/sysport.h"
#include "machine/machine_config.h"
#include "sound/fmboard.h"
#include "sound/stream.h"
#include "storage/storage.h"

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

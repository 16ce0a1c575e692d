// A clock multiplier change on the running machine: everything that counts
// in CPU clocks follows the new clock at once.
#include "display/display.h"
#include "display/gdc.h"
#include "bus/event.h"
#include "bus/iocore.h"
#include "board/keyboard.h"
#include "board/mouse.h"
#include "core/pccore.h"
#include "midi/midi.h"
#include "sound/sound.h"

void pccore_change_multiplier(uint32_t multiplier) {
    const uint32_t old = pccore.multiplier;
    if (multiplier < 1 || multiplier > kMultiplierMax || multiplier == old) return;
    pccore.multiplier = multiplier;
    pccore.max_multiplier = multiplier;
    pccore.real_clock = pccore.base_clock * multiplier;
    // An I/O access costs one bus cycle of the base clock.
    iocore.wait = multiplier;

    pcm86_change_clock(old);
    // Queued delays were counted in old clocks: the same time is more clocks now.
    event_rescale(old, multiplier);
    sound_change_clock();
    beep_change_clock();
    mpu98ii_update_clock();
    smpu98_update_clock();
    keyboard_update_clock();
    mouse_update_clock();
    // Display period, retrace and the host frame pacing.
    gdc_update_timing();
}

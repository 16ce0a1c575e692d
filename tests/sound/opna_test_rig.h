#pragma once
// A bare main board with OPNA chips on it: the tests drive the chips through
// the calls the board ports make (opna_write_reg and its siblings) and time
// runs on the scheduler with the interrupt controllers reset.
#include <gtest/gtest.h>

#include <cstdint>

#include "core/machine_config.h"
#include "bus/pic.h"
#include "sound/opna.h"
#include "sound/sound.h"
#include "tests/board/sysports_test_rig.h"

class OpnaBoardTest : public BoardTest {
  protected:
    static constexpr uint32_t kRate = 44100;

    void SetUp() override {
        machine_config.sample_rate = kRate;
        machine_config.vol_fm = machine_config.vol_ssg = machine_config.vol_rhythm = 64;
        machine_config.vol_adpcm = machine_config.vol_pcm = 64;
        set_clock(kBaseClock5MHzLine, 1);
        boot();
    }
    void TearDown() override {
        for (OpnaChip &chip : opna_chips)
            opna_destroy_engine(&chip);
        opna_engine_switch = 0;
        BoardTest::TearDown();
    }

    // Power-on of the board with every chip cleared.
    void boot() {
        power_on();
        pic_reset(machine_config);
        classic_fm_init(kRate);
        classic_ssg_init(kRate);
        rhythm_init(kRate);
        adpcm_set_rate(kRate);
        for (OpnaChip &chip : opna_chips)
            opna_clear(&chip);
    }

    static bool irq_requested(uint32_t irq) { return pic.unit[irq >> 3].irr & (1u << (irq & 7)); }
    static bool any_irq_requested() { return pic.unit[kPicMaster].irr || pic.unit[kPicSlave].irr; }
};

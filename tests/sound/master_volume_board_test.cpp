// The OPL3 of the Sound Blaster 16 and of the PC-9801-118 leaves the master
// volume to the host output, which applies it once to the whole mix: a note
// played through the board's ports renders at the same level whatever the
// master volume.
#include <gtest/gtest.h>

#include <cstdint>

#include "sound/fmboard.h"
#include "tests/sound/audio_measure.h"
#include "tests/sound/sound_board_rig.h"

namespace {

class MasterVolumeBoardTest : public SoundBoardTest {
  protected:
    // A 440 Hz note on channel 0 (the second operator alone), rendered for
    // a quarter second after it settles; its RMS.
    static double note_level(uint8_t board, uint16_t address_port, uint8_t master) {
        machine_config.vol_master = master;
        power_on(board);
        const uint8_t note[][2] = {{0x20, 0x20}, {0x40, 0x3F}, {0x60, 0x00}, {0x80, 0x0F}, {0x23, 0x21},
                                   {0x43, 0x00}, {0x63, 0xF0}, {0x83, 0x0F}, {0xC0, 0x30}, {0xA0, 0x08},
                                   {0xB0, 0x32}};
        for (const auto &[reg, value] : note) {
            iocore_out8(address_port, reg);
            iocore_out8(uint16_t(address_port + (address_port == 0x20D2 ? 0x100 : 1)), value);
        }
        render(4);
        return audio_rms(audio_channel(render(14), 0));
    }
};

TEST_F(MasterVolumeBoardTest, Opl3LevelIsTheSameAtAnyMasterVolume) {
    const struct {
        const char *name;
        uint8_t board;
        uint16_t address_port;
    } cases[] = {{"Sound Blaster 16", SOUND_BOARD_SB16, 0x20D2}, {"PC-9801-118", SOUND_BOARD_118, 0x1488}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const double full = note_level(c.board, c.address_port, 100);
        ASSERT_GT(full, 500.0);
        EXPECT_NEAR(note_level(c.board, c.address_port, 50), full, full * 0.001);
    }
}

} // namespace

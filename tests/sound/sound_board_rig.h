#pragma once
// A whole machine carrying one sound board set, for the board tests that
// drive a board through its ports: powered on with pccore_reset (no CPU
// runs), port accesses without I/O wait, time moved by handing the
// scheduler slices, and audio pulled as the host pulls it, block by block.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bus/iocore.h"
#include "machine/pccore.h"
#include "bus/pic.h"
#include "sound/stream.h"
#include "tests/machine/plain_machine.h"
#include "tests/board/sysports_test_rig.h"
#include "tests/sound/sound_board_ops.h"

class SoundBoardTest : public BoardTest {
  protected:
    static constexpr uint32_t kRate = 44100;

    void SetUp() override {
        configure_plain_machine(machine_config);
        MachineConfig &c = machine_config;
        c.fm_engine = 0;
        c.vol_fm = c.vol_ssg = c.vol_adpcm = c.vol_pcm = c.vol_rhythm = 64;
        dir = std::filesystem::temp_directory_path() / ("sound_board_" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
        std::strcpy(c.bios_dir, dir.c_str());
        pccore_init();
    }
    void TearDown() override {
        pccore_term();
        std::filesystem::remove_all(dir);
        BoardTest::TearDown();
    }

    // Power-on with board set `id` on the given clock.
    static void power_on(uint8_t id, uint32_t base_clock = kBaseClock5MHzLine, uint32_t multiplier = 4) {
        machine_config.sound_board = id;
        set_clock(base_clock, multiplier);
        pccore_reset();
        iocore.wait = 0;
    }

    // Runs `clocks` up to the earliest event, the last instruction
    // overrunning it by `late` clocks, as a long guest instruction does: the
    // callbacks due then run late.
    static void run_clocks_late(uint32_t clocks, int32_t late) {
        run_clocks(clocks - 1);
        cpu_state.remain_clock -= 1 + late;
        event_progress();
    }

    static std::vector<int32_t> render(uint32_t blocks) { return sound_render_blocks(blocks); }

    static void change_board(uint8_t id) { sound_change_board(id); }

    static bool irq_requested(uint32_t irq) { return pic.unit[irq >> 3].irr & (1u << (irq & 7)); }
    static void clear_irq(uint32_t irq) { pic.unit[irq >> 3].irr &= uint8_t(~(1u << (irq & 7))); }

    std::string path(const char *name) const { return (dir / name).string(); }

    std::filesystem::path dir;
};

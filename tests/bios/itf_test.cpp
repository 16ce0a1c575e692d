// The initial test firmware: the bytes the ROM builder patches, and whole
// power-ons through the frame loop, read back from text VRAM.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "bios/rom_image.h"
#include "cpu/cpu.h"
#include "board/keystat.h"
#include "bus/memory.h"
#include "machine/pccore.h"
#include "tests/machine/plain_machine.h"

namespace {

TEST(ItfImage, PatchedPlacesHoldTheExpectedInstructions) {
    ASSERT_LE(bios_itf_code_size, kItfSize);
    const uint8_t *itf = bios_itf_code;
    for (uint8_t entry = 0; entry < 3; entry++) { // MOV DL, entry
        EXPECT_EQ(itf[4 * entry], 0xB2);
        EXPECT_EQ(itf[4 * entry + 1], entry);
    }
    EXPECT_EQ(memory_load16(itf + kItfCountStep), 0x0080);
    const uint8_t decrement[3] = {0xFF, 0x4E, 0x06}; // DEC WORD [BP+6]
    EXPECT_EQ(std::memcmp(itf + kItfCountDecrement, decrement, 3), 0);
    // CMP BX,0080h; JB +3; MOV BX,0080h; PUSH AX; MOV AH,6; CALL SI
    const uint8_t cap[14] = {0x81, 0xFB, 0x80, 0x00, 0x72, 0x03, 0xBB,
                             0x80, 0x00, 0x50, 0xB4, 0x06, 0xFF, 0xD6};
    EXPECT_EQ(std::memcmp(itf + kItfExtendedCap, cap, 14), 0);
}

// The text of one row of text VRAM.
std::string row(int n) {
    std::string text;
    for (int col = 0; col < 80; col++)
        text += char(main_memory[0xA0000 + (n * 80 + col) * 2]);
    return text;
}

struct ItfRun {
    int runs = 0;         // times the ITF bank was switched in
    std::string rows[25]; // its screen on the last frame it was mapped
};

// Runs frames until the ITF has come and gone, `frames` at most; `each`
// sees every frame number before it runs.
template <typename Each> ItfRun run_frames(int frames, Each each) {
    ItfRun run;
    bool mapped = false;
    for (int frame = 0; frame < frames; frame++) {
        each(frame);
        pccore_exec_frame(0);
        if (cpu_state.itf_bank) {
            for (int r = 0; r < 25; r++)
                run.rows[r] = row(r);
        }
        if (cpu_state.itf_bank && !mapped) run.runs++;
        mapped = cpu_state.itf_bank;
    }
    return run;
}
ItfRun run_frames(int frames) {
    return run_frames(frames, [](int) {});
}

class ItfPowerOn : public ::testing::Test {
  protected:
    void SetUp() override {
        configure_plain_machine(machine_config);
        machine_config.multiplier = 8;
        machine_config.itf_work = 1;
        machine_config.fast_memcheck = 1;
    }
    void TearDown() override { pccore_term(); }
    static void power_on() {
        pccore_init();
        pccore_reset();
    }
};

bool contains(const std::string &text, const char *part) {
    return text.find(part) != std::string::npos;
}

TEST_F(ItfPowerOn, ShowsItsScreenOnceAndAgainAfterAHardwareReset) {
    power_on();
    ItfRun run = run_frames(150);
    EXPECT_EQ(run.runs, 1);
    EXPECT_TRUE(contains(run.rows[1], "Initial Test Firmware")) << run.rows[1];
    EXPECT_TRUE(contains(run.rows[3], "PROCESSOR")) << run.rows[3];
    EXPECT_TRUE(contains(run.rows[4], "20MHz")) << run.rows[4];
    EXPECT_TRUE(contains(run.rows[6], "MEMORY") && contains(run.rows[6], " 640 KB")) << run.rows[6];
    EXPECT_TRUE(contains(run.rows[7], " 1024 KB")) << run.rows[7];
    EXPECT_FALSE(cpu_state.itf_bank);

    frame_control.reset_request = 1; // as the system port's "hardwarereset" sets it
    run = run_frames(150);
    EXPECT_EQ(run.runs, 1);
}

TEST_F(ItfPowerOn, FastMemoryCheckCountsTheSame) {
    machine_config.ram_mb = 64;
    power_on();
    const ItfRun normal = run_frames(150);
    pccore_term();
    machine_config.fast_memcheck = 8;
    power_on();
    const ItfRun fast = run_frames(150);
    EXPECT_TRUE(contains(normal.rows[7], " 65536 KB")) << normal.rows[7];
    EXPECT_EQ(fast.rows[6], normal.rows[6]);
    EXPECT_EQ(fast.rows[7], normal.rows[7]);
}

TEST_F(ItfPowerOn, BigMemoryLiftsTheCap) {
    struct Case {
        uint16_t ram_mb;
        const char *count;
        bool note;
    } cases[] = {{160, " 131072 KB", true}, {512, " 524288 KB", false}};
    for (const Case &c : cases) {
        if (&c != cases) pccore_term(); // the last machine is TearDown's
        machine_config.ram_mb = c.ram_mb;
        machine_config.fast_memcheck = 8;
        power_on();
        const ItfRun run = run_frames(80);
        EXPECT_TRUE(contains(run.rows[7], c.count)) << run.rows[7];
        EXPECT_EQ(contains(run.rows[7], "128 MB"), c.note) << run.rows[7];
    }
}

TEST_F(ItfPowerOn, HelpHeldOpensTheDipSwitchScreen) {
    power_on();
    keystat_host_key(0x3F); // HELP held from the start
    std::string dip_title;
    const uint8_t before = main_memory[kMemorySwitchBase];
    const ItfRun run = run_frames(200, [&](int frame) {
        if (frame == 10) {
            dip_title = row(1);
            keystat_host_key(0x3F | 0x80);
        }
        if (frame == 12) keystat_host_key(0x34); // SPACE: bit 0 of switch 1
        if (frame == 13) keystat_host_key(0x34 | 0x80);
        if (frame == 15) keystat_host_key(0x1C); // RETURN
        if (frame == 16) keystat_host_key(0x1C | 0x80);
    });
    EXPECT_TRUE(contains(dip_title, "SET THE SOFTWARE DIP-SWITCH")) << dip_title;
    EXPECT_EQ(run.runs, 1);
    EXPECT_TRUE(contains(run.rows[1], "Initial Test Firmware")) << run.rows[1];
    EXPECT_EQ(main_memory[kMemorySwitchBase], before ^ 0x01);
    EXPECT_FALSE(cpu_state.itf_bank);
}

} // namespace

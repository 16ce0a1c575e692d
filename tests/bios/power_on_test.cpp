// Power-on through the frame loop with nothing to boot: reset trap, cold
// start, boot set-up, POST with its CPU-reset round trip, bootstrap, and the
// message routine asking for the system disk.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "bios/bios.h"
#include "cpu/cpu.h"
#include "bus/iocore.h"
#include "bus/memory.h"
#include "machine/pccore.h"
#include "tests/machine/plain_machine.h"

namespace {

TEST(PowerOnBootTest, NothingBootableEndsInTheSystemDiskMessage) {
    configure_plain_machine(machine_config);
    machine_config.itf_work = 0;
    machine_config.dip_sw[1] |= 0x08; // 20-line text until the message routine asks for 25
    pccore_init();
    pccore_reset();
    for (int frame = 0; frame < 120 && cpu_state.sreg[SEG_CS] != 0xE800; frame++) pccore_exec_frame(0);
    for (int frame = 0; frame < 5; frame++) pccore_exec_frame(0);

    EXPECT_EQ(cpu_state.sreg[SEG_CS], 0xE800);
    // Halted in the loop: on the HLT, or just past it.
    const uint32_t at = 0xE8000 + (cpu_state.eip & 0xFFFF);
    EXPECT_TRUE(cpu_state.halted || main_memory[at] == 0xF4 || main_memory[at - 1] == 0xF4)
        << std::hex << cpu_state.eip;
    const uint16_t message[18] = {0x2537, 0x2539, 0x2546, 0x2560, 0x2547, 0x2523, 0x2539, 0x252F, 0x2472,
                                  0x253B, 0x2543, 0x2548, 0x2437, 0x2446, 0x242F, 0x2440, 0x2435, 0x2424};
    for (uint32_t i = 0; i < 18; i++) {
        const uint16_t word = uint16_t(((message[i] & 0xFF) << 8) | ((message[i] >> 8) - 0x20));
        EXPECT_EQ(memory_load16(&main_memory[0xA0000 + 0x07AC + 4 * i]), word) << i;
    }
    const uint8_t switches[8] = {0x48, 0x05, 0x04, 0x00, 0x01, 0x00, 0x00, 0x6E};
    for (uint32_t i = 0; i < 8; i++) EXPECT_EQ(main_memory[0xA3FE2 + 4 * i], switches[i]) << i;
    EXPECT_NE(memory_load16(&main_memory[0x0486]), 0); // the signature of the CPU-reset round trip
    // The bootstrap ran and found nothing: its countdown is armed, no boot
    // device is recorded.
    EXPECT_EQ(bios_boot_countdown, 150);
    EXPECT_EQ(main_memory[0x0584], 0);
    // The keyboard BIOS set up its buffer (empty) and key table pointer.
    EXPECT_EQ(memory_load16(&main_memory[0x0524]), 0x0502);
    EXPECT_EQ(memory_load16(&main_memory[0x0526]), 0x0502);
    EXPECT_EQ(memory_load16(&main_memory[0x05C6]), 0x0E00);
    EXPECT_EQ(memory_load16(&main_memory[0x05C8]), 0xFD80);
    // The message routine's INT 18h AH = 0Ah reached the CRT BIOS: 25 lines
    // on the 400-line monitor, where the boot set-up left 20 (85h).
    EXPECT_EQ(main_memory[0x053C], 0x84);
    // The reset trap's interrupt controller set-up: masks 7Dh and 71h.
    EXPECT_EQ(iocore_inp8(0x02), 0x7D);
    EXPECT_EQ(iocore_inp8(0x0A), 0x71);
    // Work area for the default options.
    EXPECT_EQ(main_memory[0x053B], 0x0F);
    EXPECT_EQ(main_memory[0x045C], 0x40);
    EXPECT_EQ(main_memory[0x0401], 8);
    EXPECT_EQ(memory_load16(&main_memory[0x05CE]), 0xFD80);
    EXPECT_EQ(main_memory[0x0480] & 0x80, 0x80); // IDE interface
    pccore_term();
}

} // namespace

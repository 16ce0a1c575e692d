// A guest program reads a sector through the real DMA controller and CPU on
// either interface and takes the controller's interrupt.
#include <gtest/gtest.h>

#include <cstring>

#include "cpu/cpu.h"
#include "cpu/segments.h"
#include "tests/storage/fdc_test_support.h"

extern const uint8_t fdc_dma_read_program[];
extern const size_t fdc_dma_read_program_size;

namespace {

using FdcGuestTest = FdcMachineTest;

struct InterfaceCase {
    // The vector and slave mask go together: vector 13h is 10h + 3, and mask F7h clears bit 3, for
    // IRQ 11; 12h with FBh clears bit 2, for IRQ 10.
    const char *name;
    uint8_t mode; // port BEh
    uint16_t status_port;
    uint8_t address_port, count_port, bank_port, channel;
    uint8_t vector, slave_mask;
};

TEST_F(FdcGuestTest, ReadsASectorThroughDmaAndTakesTheInterrupt) {
    const InterfaceCase cases[] = {
        {"1 MB interface, IRQ 11, channel 2", 0x03, 0x90, 0x09, 0x0B, 0x23, 2, 0x13, 0xF7},
        {"640 KB interface, IRQ 10, channel 3", 0x02, 0xC8, 0x0D, 0x0F, 0x25, 3, 0x12, 0xFB},
    };
    for (const InterfaceCase &c : cases) {
        SCOPED_TRACE(c.name);
        pccore_reset();
        insert_2hd(0);
        out(0xBE, c.mode);
        // Clears the parameters, command, results, interrupt count (630h) and done flag (631h)
        // before they are filled in; a flag left set by the first case would end the second's wait
        // at once.
        std::memset(&main_memory[0x600], 0, 0x40);
        // Sector data left by the first case must not pass for the second's.
        std::memset(&main_memory[0x10000], 0, 1024);
        main_memory[0x600] = uint8_t(c.status_port);
        const uint8_t params[] = {c.address_port, c.count_port, c.bank_port, c.channel, c.vector, c.slave_mask};
        std::memcpy(&main_memory[0x602], params, sizeof(params));
        // READ DATA, MFM: head 1, C 0, H 1, R 5, N 3 (1024 bytes), EOT 8.
        const uint8_t command[9] = {0x46, 0x04, 0, 1, 5, 3, 8, 0x1B, 0xFF};
        std::memcpy(&main_memory[0x610], command, sizeof(command));
        std::memcpy(&main_memory[0x8000], fdc_dma_read_program, fdc_dma_read_program_size);
        // Segment 0800h has base 8000h, so offset 0 is the first byte of the program just copied.
        cpu_init_segment_real(SEG_CS, 0x0800, &cpu_state.sreg_cache[SEG_CS]);
        cpu_state.eip = 0;
        cpu_state.halted = 0;

        // The frame limit makes a guest that never sets its done flag fail the assertion below
        // instead of hanging the test.
        for (int frame = 0; frame < 30 && !main_memory[0x631]; ++frame) pccore_exec_frame(0);
        ASSERT_EQ(main_memory[0x631], 1);
        EXPECT_EQ(main_memory[0x630], 1); // one interrupt through the vector
        const Bytes results(&main_memory[0x620], &main_memory[0x627]);
        EXPECT_EQ(results, (Bytes{0x04, 0, 0, 0, 1, 1, 3}));
        Bytes expected(1024);
        for (uint32_t i = 0; i < 1024; ++i) expected[i] = floppy_pattern_byte(1, 5, i);
        EXPECT_EQ(Bytes(&main_memory[0x10000], &main_memory[0x10400]), expected);
        EXPECT_EQ(dmac.working, 0);
        // The terminal count bit is the channel's own: 04h for channel 2, 08h for channel 3.
        EXPECT_EQ(dmac.status & (1u << c.channel), 1u << c.channel);
    }
}

} // namespace

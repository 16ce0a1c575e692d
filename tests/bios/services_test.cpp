// The printer, RS-232C, PCI, INT 1Fh and INT 1Ch BIOS on a powered-on
// machine, called through their traps with the stub's frame on the stack.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <vector>

#include "bios/bios.h"
#include "cpu/cpu.h"
#include "core/host_platform.h"
#include "bus/iocore.h"
#include "bus/memory.h"
#include "machine/pccore.h"
#include "board/pci.h"
#include "board/pit.h"
#include "board/rs232c.h"
#include "board/sysports.h"
#include "tests/machine/plain_machine.h"

namespace {

// The far end of the serial line: bytes to deliver, bytes the machine sent.
struct Line {
    HostCommDevice dev;
    std::deque<uint8_t> incoming;
    std::vector<uint8_t> sent;
};
Line line;

uint32_t line_read(HostCommDevice *, uint8_t *byte) {
    if (line.incoming.empty()) return 0;
    *byte = line.incoming.front();
    line.incoming.pop_front();
    return 1;
}
uint32_t line_write(HostCommDevice *, uint8_t byte) {
    line.sent.push_back(byte);
    return 1;
}
uint8_t line_retry(HostCommDevice *) {
    return 1;
}
void line_block(HostCommDevice *) {}
uint32_t line_ready(HostCommDevice *) {
    return 1;
}
uint8_t line_status(HostCommDevice *) {
    return 0xF0;
}
intptr_t line_message(HostCommDevice *, uint32_t, intptr_t) {
    return 0;
}
void line_release(HostCommDevice *) {}

std::vector<uint8_t> printed;
void printer(uint8_t byte) {
    printed.push_back(byte);
}

// The stub frames: INT 1Ah (CALL return, DX, DS, IP, CS, FLAGS) and the
// others (IP, CS, FLAGS), both at SS:SP = 0040:0100.
constexpr uint16_t kStackSegment = 0x0040;
constexpr uint32_t kStack = 0x0500;
constexpr uint32_t kSavedDx = kStack + 2;
constexpr uint32_t kFlagsInt = kStack + 4;
constexpr uint32_t kFlagsPci = kStack + 10;
constexpr uint16_t kData = 0x3000; // a data segment for buffers and tables
constexpr uint32_t kDataBase = kData << 4;

class ServicesTest : public ::testing::Test {
  protected:
    void SetUp() override { power_on(true); }
    void TearDown() override {
        rs232c_port.device = nullptr;
        printer_sink = nullptr;
        pccore_term();
    }
    void power_on(bool pci) {
        configure_plain_machine(machine_config);
        machine_config.pci_enable = pci ? 1 : 0;
        pccore_init();
        pccore_reset();
        cpu_state.protected_mode = 0;
        cpu_state.eflags = 0x0002;
        biosioemu.count = 0;
    }
    // Runs the trap with the caller's DX and FLAGS (carry set) in the frame.
    void trap(uint32_t address, uint16_t ax) {
        cpu_state.sreg[SEG_SS] = kStackSegment;
        cpu_reg16(REG_ESP) = 0x0100;
        cpu_state.sreg[SEG_ES] = kData;
        memory_store16(&main_memory[kSavedDx], cpu_reg16(REG_EDX));
        memory_store16(&main_memory[kFlagsInt], 0x0203);
        memory_store16(&main_memory[kFlagsPci], 0x0203);
        cpu_reg16(REG_EAX) = ax;
        cpu_state.sreg[SEG_CS] = 0xF000;
        cpu_state.eip = (address + 1) & 0xFFFF;
        cpu_state.remain_clock = 100000;
        bios_trap(address);
    }
    static bool carry(uint32_t frame_flags) { return main_memory[frame_flags] & FLAG_CF; }
    // INT 1Ah AH = B1h function `al`: AH, with the carry checked against it.
    uint8_t pci(uint8_t al, uint16_t bx = 0, uint32_t ecx = 0, uint16_t di = 0, uint16_t si = 0,
                uint16_t dx = 0) {
        cpu_reg16(REG_EBX) = bx;
        cpu_state.regs[REG_ECX] = ecx;
        cpu_reg16(REG_EDI) = di;
        cpu_reg16(REG_ESI) = si;
        cpu_reg16(REG_EDX) = dx;
        trap(0xFD8A4, uint16_t(0xB100 | al));
        const uint8_t ah = cpu_reg8(REG_EAX + 4);
        EXPECT_EQ(carry(kFlagsPci), ah != 0) << std::hex << int(al);
        EXPECT_EQ(memory_load16(&main_memory[kSavedDx]), cpu_reg16(REG_EDX)); // back to the stub's POP
        return ah;
    }
};

// ---- Printer ---------------------------------------------------------------------

TEST_F(ServicesTest, PrinterWritesBytesWhileThePrinterTakesThem) {
    printer_sink = printer;
    std::memcpy(&main_memory[kDataBase + 0x10], "HELLO", 5);
    struct Case {
        uint16_t ax, bx, cx;
        uint16_t ax_after, bx_after, cx_after;
        const char *printed;
    } cases[] = {
        {0x3000, 0x10, 5, 0x0000, 0x15, 0, "HELLO"}, // block output
        {0x3000, 0x10, 0, 0x0200, 0x10, 0, ""},      // nothing to print answers 2
        {0x1141, 0, 0, 0x0141, 0, 0, "A"},           // one byte
        {0x1200, 0, 0, 0x0100, 0, 0, ""},            // status: ready
        {0x1000, 0, 0, 0x0100, 0, 0, ""},            // initialise: ready
        {0x1700, 0, 0, 0x0000, 0, 0, ""},            // no such function
    };
    for (const Case &c : cases) {
        printed.clear();
        cpu_reg16(REG_EBX) = c.bx;
        cpu_reg16(REG_ECX) = c.cx;
        trap(0xFD8A4, c.ax);
        EXPECT_EQ(cpu_reg16(REG_EAX), c.ax_after) << std::hex << c.ax;
        EXPECT_EQ(cpu_reg16(REG_EBX), c.bx_after) << std::hex << c.ax;
        EXPECT_EQ(cpu_reg16(REG_ECX), c.cx_after) << std::hex << c.ax;
        EXPECT_EQ(std::string(printed.begin(), printed.end()), c.printed) << std::hex << c.ax;
    }
}

// ---- RS-232C ---------------------------------------------------------------------

class Rs232cBiosTest : public ServicesTest {
  protected:
    void SetUp() override {
        ServicesTest::SetUp();
        line = Line{};
        line.dev = {HOST_COMM_NONE, line_read,  line_write,  line_retry,   line_block,
                    line_block,     line_ready, line_status, line_message, line_release};
        rs232c_port.device = &line.dev;
    }
    // AH = 01h: flow control, a ring of `ring` bytes behind the block at
    // 3000:0100, receive enabled (CL bit 2); then the 8251 as a program
    // sets it up: reset and mode byte by hand, the command through AH = 05h.
    void initialise(uint16_t ring) {
        cpu_reg16(REG_EBX) = 0;
        cpu_reg16(REG_ECX) = 0x0037;
        cpu_reg16(REG_EDX) = ring;
        cpu_reg16(REG_EDI) = 0x0100;
        trap(0xFD89C, 0x0107);
        ASSERT_EQ(cpu_reg8(REG_EAX + 4), 0);
        for (uint8_t b : {0x00, 0x00, 0x00, 0x40, 0x4E})
            iocore_out8(0x32, b);
        trap(0xFD89C, 0x0537);
        ASSERT_EQ(cpu_reg8(REG_EAX + 4), 0);
    }
    // One byte arrives on the line and the receive interrupt takes it.
    void receive(uint8_t byte) {
        line.incoming.push_back(byte);
        rs232c_tick();
        trap(0xFD88C, 0);
    }
    uint8_t block(uint32_t field) const { return main_memory[kDataBase + 0x100 + field]; }
    uint16_t block16(uint32_t field) const { return memory_load16(&main_memory[kDataBase + 0x100 + field]); }
    // Function 04h: the next received word in CX, or AH without one.
    uint16_t take() {
        cpu_reg16(REG_ECX) = 0xFFFF;
        trap(0xFD89C, 0x0400);
        return cpu_reg16(REG_ECX);
    }
};

TEST_F(Rs232cBiosTest, InitialiseBuildsTheBlockAndEnablesReceiving) {
    iocore_out8(0x02, 0xFF); // IRQ 4 masked before
    initialise(64);
    EXPECT_EQ(pit.ch[PIT_RS232C].count, 0x0010); // 9600 baud from the 2.4576 MHz clock
    const uint8_t expected[20] = {0x00, 0x00, 0x90, 0x37, 0x04, 0x40, 8,    0,    24,   0,
                                  0x14, 0x01, 0x54, 0x01, 0x00, 0x00, 0x14, 0x01, 0x14, 0x01};
    for (uint32_t i = 0; i < 20; i++)
        EXPECT_EQ(block(i), expected[i]) << i;
    EXPECT_EQ(memory_load16(&main_memory[0x0556]), 0x0100);
    EXPECT_EQ(memory_load16(&main_memory[0x0558]), kData);
    EXPECT_EQ(iocore_inp8(0x35) & 0x07, 0x01); // receive-ready interrupt only
    EXPECT_EQ(iocore_inp8(0x02) & 0x10, 0);    // IRQ 4 unmasked
    // Function 05h with internal reset takes the block out of service.
    trap(0xFD89C, 0x0540);
    EXPECT_EQ(block(2) & 0x80, 0);
    EXPECT_EQ(iocore_inp8(0x02) & 0x10, 0x10);
    trap(0xFD89C, 0x0200);
    EXPECT_EQ(cpu_reg8(REG_EAX + 4), 1); // no block in service
}

TEST_F(Rs232cBiosTest, ReceivedBytesFillTheRingWithFlowControlAtTheMarks) {
    initialise(16); // 8 words; low water 2, high water 6
    for (uint8_t b = 'a'; b < 'a' + 6; b++)
        receive(b);
    rs232c_tick(); // the line takes what the interrupt sent
    EXPECT_EQ(block16(0x0E), 6);
    EXPECT_EQ(block(0) & 0x80, 0x80);
    ASSERT_FALSE(line.sent.empty());
    EXPECT_EQ(line.sent.back(), 0x13); // X-OFF at the high-water mark
    EXPECT_EQ(block(2) & 0x08, 0x08);
    EXPECT_EQ(take() >> 8, 'a');
    EXPECT_EQ(cpu_reg8(REG_EAX + 4), 0);
    for (int i = 0; i < 3; i++)
        take();
    line.sent.clear();
    EXPECT_EQ(take() >> 8, 'e'); // one left: below the low-water mark
    rs232c_tick();
    ASSERT_FALSE(line.sent.empty());
    EXPECT_EQ(line.sent.back(), 0x11); // X-ON
    EXPECT_EQ(block(2) & 0x08, 0);
    trap(0xFD89C, 0x0200);
    EXPECT_EQ(cpu_reg16(REG_ECX), 1);
}

TEST_F(Rs232cBiosTest, AFullRingDropsBytesAndStillFlagsTheArrival) {
    initialise(8); // 4 words
    for (uint8_t b : {'1', '2', '3', '4'})
        receive(b);
    EXPECT_EQ(block(2) & 0x40, 0x40); // the write pointer met the read pointer
    main_memory[kDataBase + 0x100] = 0;
    receive('5');
    EXPECT_EQ(block(3) & 0x20, 0x20); // a byte was dropped
    EXPECT_EQ(block(0) & 0x80, 0x80); // and still reported as arrived
    EXPECT_EQ(block16(0x0E), 4);
    // Taking a word makes room for the next byte.
    EXPECT_EQ(take() >> 8, '1');
    EXPECT_EQ(block(2) & 0x40, 0);
    receive('6');
    EXPECT_EQ(block16(0x0E), 4);
    for (uint8_t b : {'2', '3', '4', '6'})
        EXPECT_EQ(take() >> 8, b);
}

TEST_F(Rs232cBiosTest, ShiftOutMarksPrintableBytesUntilShiftIn) {
    initialise(32);
    main_memory[0x055B] = 0x80;
    for (uint8_t b : {0x41, 0x0E, 0x42, 0x0D, 0x0F, 0x43})
        receive(b);
    EXPECT_EQ(block16(0x0E), 4); // SO and SI are not stored
    EXPECT_EQ(take() >> 8, 0x41);
    EXPECT_EQ(take() >> 8, 0xC2);
    EXPECT_EQ(take() >> 8, 0x0D); // control bytes pass unchanged
    EXPECT_EQ(take() >> 8, 0x43);
    EXPECT_EQ(main_memory[0x055B], 0x80);
}

// ---- PCI BIOS --------------------------------------------------------------------

constexpr uint32_t kPciText = 0x20494350; // "PCI "

TEST_F(ServicesTest, PciInstallationCheckAndSearches) {
    EXPECT_EQ(pci(0x01), 0x00);
    EXPECT_EQ(cpu_state.regs[REG_EDX], kPciText);
    EXPECT_EQ(cpu_reg8(REG_EAX), 0x01);
    EXPECT_EQ(cpu_reg16(REG_EBX), 0x0200);
    EXPECT_EQ(cpu_reg8(REG_ECX), 0);
    struct Find {
        uint8_t function;
        uint32_t ecx; // device id, or class code
        uint16_t dx;  // vendor
        uint16_t si;  // index
        uint8_t status;
        uint16_t bx;
    } finds[] = {
        {0x02, 0x04A3, 0x8086, 0, 0x00, 0x0000}, {0x02, 0x0001, 0x1033, 0, 0x00, 0x0030},
        {0x02, 0x0009, 0x1033, 0, 0x00, 0x0038}, {0x02, 0x0009, 0x8086, 0, 0x86, 0},
        {0x03, 0x068000, 0, 0, 0x00, 0x0030},    {0x03, 0x038000, 0, 0, 0x00, 0x0038},
        {0x03, 0x068000, 0, 1, 0x86, 0},         {0x03, 0x010000, 0, 0, 0x86, 0},
    };
    for (const Find &f : finds) {
        EXPECT_EQ(pci(f.function, 0xFFFF, f.ecx, 0, f.si, f.dx), f.status) << std::hex << f.ecx;
        if (!f.status) {
            EXPECT_EQ(cpu_reg16(REG_EBX), f.bx) << std::hex << f.ecx;
        }
    }
}

TEST_F(ServicesTest, PciConfigurationReadsAndWrites) {
    struct Access {
        uint8_t function;
        uint16_t bx; // bus, device x 8 + function
        uint16_t di; // register
        uint32_t ecx;
        uint8_t status;
        uint32_t ecx_after;
    } cases[] = {
        {0x08, 0x0000, 0x00, 0x11111111, 0x00, 0x11111186}, // host bridge vendor 8086h
        {0x09, 0x0000, 0x00, 0x11111111, 0x00, 0x11118086},
        {0x0A, 0x0000, 0x00, 0x11111111, 0x00, 0x04A38086},
        {0x08, 0x0000, 0xFF, 0x11111111, 0x00, 0x11111100}, // the last byte
        {0x09, 0x0000, 0xFE, 0x11111111, 0x00, 0x11110000}, // the last word
        {0x09, 0x0000, 0xFF, 0x11111111, 0x87, 0x1111FFFF}, // a word at FFh reaches past the space
        {0x0A, 0x0000, 0xFD, 0x11111111, 0x87, 0xFFFFFFFF},
        {0x0A, 0x0000, 0xFE, 0x11111111, 0x87, 0xFFFFFFFF},
        {0x0A, 0x0000, 0xFF, 0x11111111, 0x87, 0xFFFFFFFF},
        {0x0A, 0x0008, 0x00, 0x11111111, 0x00, 0xFFFFFFFF}, // no device 1: all ones
        {0x0A, 0x0100, 0x00, 0x11111111, 0x00, 0xFFFFFFFF}, // bus 1
        {0x0B, 0x0000, 0x0D, 0x00000040, 0x00, 0x00000040}, // writes, read back below
        {0x0C, 0x0000, 0x50, 0x00001234, 0x00, 0x00001234},
        {0x0D, 0x0000, 0x54, 0xCAFEBABE, 0x00, 0xCAFEBABE},
        {0x0D, 0x0000, 0x00, 0x00000000, 0x00, 0x00000000}, // vendor and device are read-only
        {0x0C, 0x0000, 0xFF, 0x00000000, 0x87, 0x00000000},
        {0x0D, 0x0000, 0xFE, 0x00000000, 0x87, 0x00000000},
        {0x0B, 0x0008, 0x00, 0x00000000, 0x86, 0x00000000},
        {0x0B, 0x0100, 0x00, 0x00000000, 0x86, 0x00000000},
        {0x08, 0x0000, 0x0D, 0x00000000, 0x00, 0x00000040},
        {0x09, 0x0000, 0x50, 0x00000000, 0x00, 0x00001234},
        {0x0A, 0x0000, 0x54, 0x00000000, 0x00, 0xCAFEBABE},
        {0x0A, 0x0000, 0x00, 0x00000000, 0x00, 0x04A38086},
    };
    for (const Access &c : cases) {
        EXPECT_EQ(pci(c.function, c.bx, c.ecx, c.di), c.status) << std::hex << int(c.function) << " " << c.di;
        EXPECT_EQ(cpu_state.regs[REG_ECX], c.ecx_after) << std::hex << int(c.function) << " " << c.di;
    }
    // Unknown functions and the IRQ assignment.
    EXPECT_EQ(pci(0x06), 0x81);
    EXPECT_EQ(pci(0x0F), 0x88);
}

TEST_F(ServicesTest, PciIrqRoutingOptionsNeedABufferBigEnough) {
    const uint16_t length = uint16_t(pci_state.routing_count * 16);
    ASSERT_GT(length, 0);
    const uint8_t descriptor[6] = {0x10, 0x00, 0x00, 0x02, uint8_t(kData), uint8_t(kData >> 8)};
    std::memcpy(&main_memory[kDataBase], descriptor, sizeof descriptor);
    EXPECT_EQ(pci(0x0E, 0), 0x89);
    EXPECT_EQ(memory_load16(&main_memory[kDataBase]), length);
    EXPECT_EQ(main_memory[kDataBase + 0x200], 0x00); // nothing copied
    EXPECT_EQ(pci(0x0E, 0), 0x00);
    EXPECT_EQ(std::memcmp(&main_memory[kDataBase + 0x200], pci_state.routing, length), 0);
    EXPECT_EQ(cpu_reg16(REG_EBX), pci_state.exclusive_irqs);
    EXPECT_EQ(pci(0x0E, 1), 0x81);
}

TEST_F(ServicesTest, PciPc98ExtensionFunctions) {
    trap(0xFD8A4, 0xB400);
    EXPECT_EQ(cpu_reg16(REG_EAX), 0);
    EXPECT_EQ(cpu_state.regs[REG_EDX], 0x47464341u); // "ACFG"
    EXPECT_EQ(cpu_reg16(REG_EBX), 0x0208);
    EXPECT_EQ(cpu_reg16(REG_ECX), 2);
    EXPECT_EQ(cpu_reg16(REG_ESI), 31);
    EXPECT_FALSE(carry(kFlagsPci));
    // Function 06h: the configuration data where the far pointer at ES:DI
    // points, a 16-bit or (AL bit 7) a 32-bit offset.
    struct Case {
        uint16_t ax;
        uint8_t pointer[6];
        uint32_t at;
    } cases[] = {
        {0xB406, {0x00, 0x04, uint8_t(kData), uint8_t(kData >> 8), 0, 0}, kDataBase + 0x400},
        {0xB486, {0x00, 0x06, 0x00, 0x00, uint8_t(kData), uint8_t(kData >> 8)}, kDataBase + 0x600},
    };
    for (const Case &c : cases) {
        std::memcpy(&main_memory[kDataBase + 0x20], c.pointer, 6);
        cpu_reg16(REG_EBX) = 0;
        cpu_reg16(REG_EDI) = 0x20;
        trap(0xFD8A4, c.ax);
        EXPECT_EQ(cpu_reg8(REG_EAX + 4), 0) << std::hex << c.ax;
        EXPECT_FALSE(carry(kFlagsPci));
        EXPECT_EQ(memory_load16(&main_memory[c.at]), 3 + 3 * 9) << std::hex << c.ax; // bridges 0, 6, 7
        EXPECT_EQ(main_memory[c.at + 2], 3);
        const uint8_t host_bridge[9] = {0x00, 0x00, 0x86, 0x80, 0xA3, 0x04, 0x00, 0x00, 0x06};
        EXPECT_EQ(std::memcmp(&main_memory[c.at + 3], host_bridge, 9), 0) << std::hex << c.ax;
    }
    for (uint16_t bx : {0, 1}) {
        cpu_reg16(REG_EBX) = bx;
        trap(0xFD8A4, bx ? 0xB406 : 0xB401);
        EXPECT_EQ(cpu_reg8(REG_EAX + 4), 0x81);
        EXPECT_TRUE(carry(kFlagsPci));
    }
}

TEST_F(ServicesTest, PciThroughInt1fAndWithoutTheBus) {
    cpu_reg16(REG_EDX) = 0x5555;
    trap(0xFD8B0, 0xCC01);
    EXPECT_EQ(cpu_state.regs[REG_EDX], kPciText);
    EXPECT_FALSE(carry(kFlagsInt));
    pccore_term();
    power_on(false);
    cpu_state.regs[REG_EDX] = 0x12345555;
    trap(0xFD8A4, 0xB101);
    EXPECT_EQ(cpu_reg16(REG_EAX), 0xB101);
    EXPECT_EQ(cpu_state.regs[REG_EDX], 0x12345555u);
    EXPECT_TRUE(carry(kFlagsPci)); // the caller's carry stays as it was
    trap(0xFD8B0, 0xCC01);
    EXPECT_TRUE(carry(kFlagsInt));
}

// ---- INT 1Fh block move --------------------------------------------------------

class BlockMoveTest : public ServicesTest {
  protected:
    // Descriptors at 3000:0000 + 10h and + 18h: limit, then the 24-bit base.
    static void descriptors(uint32_t source, uint16_t source_limit, uint32_t destination,
                            uint16_t destination_limit) {
        uint8_t *d = &main_memory[kDataBase];
        std::memset(d, 0, 0x30);
        memory_store16(d + 0x10, source_limit);
        memory_store32(d + 0x12, source);
        memory_store16(d + 0x18, destination_limit);
        memory_store32(d + 0x1A, destination);
    }
    void move(uint16_t si, uint16_t di, uint16_t cx) {
        cpu_reg16(REG_EBX) = 0;
        cpu_reg16(REG_ESI) = si;
        cpu_reg16(REG_EDI) = di;
        cpu_reg16(REG_ECX) = cx;
        trap(0xFD8B0, 0x9000);
    }
};

TEST_F(BlockMoveTest, SixtyFourKilobytesAcrossTheMegabyteLine) {
    for (uint32_t i = 0; i < 0x10000; i++)
        main_memory[0x100000 + i] = uint8_t(i * 13 + 5);
    for (uint32_t a20 : {0x000FFFFFu, 0xFFFFFFFFu}) {
        std::memset(&main_memory[0x20000], 0, 0x10000);
        cpu_state.a20_mask = a20;
        descriptors(0x0FFF00, 0xFFFF, 0x020000, 0xFFFF);
        move(0, 0, 0); // CX = 0: 65536 bytes
        EXPECT_FALSE(carry(kFlagsInt));
        EXPECT_EQ(std::memcmp(&main_memory[0x20000], &main_memory[0xFFF00], 0x100), 0);
        EXPECT_EQ(std::memcmp(&main_memory[0x20100], &main_memory[0x100000], 0xFF00), 0);
        EXPECT_EQ(cpu_reg16(REG_ESI), 0);
        EXPECT_EQ(cpu_reg16(REG_EDI), 0);
        EXPECT_EQ(cpu_state.a20_mask, 0x000FFFFFu); // the move leaves A20 masked
    }
    // Up into extended memory and back down again.
    std::memset(&main_memory[0x40000], 0, 0x200);
    descriptors(0x020000, 0xFFFF, 0x180000, 0xFFFF);
    move(0x100, 0x40, 0x200);
    EXPECT_FALSE(carry(kFlagsInt));
    descriptors(0x180000, 0xFFFF, 0x040000, 0xFFFF);
    move(0x40, 0, 0x200);
    EXPECT_EQ(std::memcmp(&main_memory[0x40000], &main_memory[0x100000], 0x200), 0);
}

TEST_F(BlockMoveTest, ALimitStopsTheMoveWithCarry) {
    for (uint32_t i = 0; i < 0x400; i++)
        main_memory[0x20000 + i] = uint8_t(i);
    std::memset(&main_memory[0x40000], 0xEE, 0x400);
    descriptors(0x020000, 0x00FF, 0x040000, 0xFFFF);
    move(0x80, 0, 0x200);
    EXPECT_TRUE(carry(kFlagsInt));
    EXPECT_EQ(cpu_reg16(REG_ESI), 0x100);
    EXPECT_EQ(cpu_reg16(REG_EDI), 0x80);
    EXPECT_EQ(std::memcmp(&main_memory[0x40000], &main_memory[0x20080], 0x80), 0);
    EXPECT_EQ(main_memory[0x40080], 0xEE);
    // An offset already beyond its limit moves nothing.
    move(0x200, 0, 0x10);
    EXPECT_TRUE(carry(kFlagsInt));
    EXPECT_EQ(cpu_reg16(REG_ESI), 0x200);
    // AH with bit 4 leaves the carry alone; any other AH from 80h clears it.
    trap(0xFD8B0, 0x9100);
    EXPECT_TRUE(carry(kFlagsInt));
    trap(0xFD8B0, 0x8000);
    EXPECT_FALSE(carry(kFlagsInt));
}

// ---- INT 1Ch -----------------------------------------------------------------------

TEST_F(ServicesTest, TimerBiosCalendarAndTickCount) {
    const uint8_t set[6] = {0x26, 0xC3, 0x16, 0x17, 0x45, 0x30};
    std::memcpy(&main_memory[kDataBase + 0x40], set, 6);
    cpu_reg16(REG_EBX) = 0x40;
    trap(0xFD8AC, 0x0100);
    EXPECT_EQ(main_memory[0xA3FFE], 0x26); // memory switch 8
    cpu_reg16(REG_EBX) = 0x80;
    trap(0xFD8AC, 0x0000);
    EXPECT_EQ(std::memcmp(&main_memory[kDataBase + 0x80], set, 5), 0);
    EXPECT_LE(main_memory[kDataBase + 0x85], 0x31);
    // 81h sets the tick count and the day flags, 80h reads them back.
    cpu_reg16(REG_ECX) = 0x00EA;
    cpu_reg16(REG_EDX) = 0x1234;
    trap(0xFD8AC, 0x8102);
    EXPECT_EQ(main_memory[0x04F3], 0xAA);
    cpu_reg16(REG_ECX) = 0;
    cpu_reg16(REG_EDX) = 0;
    trap(0xFD8AC, 0x8000);
    EXPECT_EQ(cpu_reg16(REG_ECX), 0x2A);
    EXPECT_EQ(cpu_reg16(REG_EDX), 0x1234);
    EXPECT_EQ(cpu_reg8(REG_EAX), 1);
}

TEST_F(ServicesTest, TimerBiosStartsTheIntervalTimer) {
    iocore_out8(0x02, 0xFF);
    cpu_state.sreg[SEG_ES] = kData;
    cpu_reg16(REG_EBX) = 0x5678;
    cpu_reg16(REG_ECX) = 100;
    trap(0xFD8AC, 0x0200);
    EXPECT_EQ(memory_load16(&main_memory[0x1C]), 0x5678);
    EXPECT_EQ(memory_load16(&main_memory[0x1E]), kData);
    EXPECT_EQ(memory_load16(&main_memory[0x58A]), 100);
    EXPECT_EQ(iocore_inp8(0x02), 0xFE); // IRQ 0 unmasked
    // A virtual-8086 caller gets the same writes replayed in order: the
    // first is at the stub, the rest queued.
    iocore_out8(0x02, 0xFF);
    cpu_state.protected_mode = 1;
    cpu_state.eflags |= FLAG_VM;
    trap(0xFD8AC, 0x0200);
    EXPECT_EQ(iocore_inp8(0x02), 0xFF);    // not yet
    EXPECT_EQ(main_memory[0xFD8AD], 0xEE); // OUT DX,AL
    EXPECT_EQ(cpu_reg16(REG_EDX), 0x77);
    EXPECT_EQ(cpu_reg8(REG_EAX), 0x36);
    ASSERT_EQ(biosioemu.count, 3);
    EXPECT_EQ(biosioemu.entries[2].port, 0x71);
    EXPECT_EQ(biosioemu.entries[2].data, 0x00u);
    EXPECT_EQ(biosioemu.entries[1].port, 0x71);
    EXPECT_EQ(biosioemu.entries[1].data, 0x60u); // 6000h at 2.4576 MHz: 10 ms
    EXPECT_EQ(biosioemu.entries[0].port, 0x02);
    EXPECT_EQ(biosioemu.entries[0].data, 0xFEu);
}

} // namespace

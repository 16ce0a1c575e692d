// The SCSI board through the port table and the low-level SCSI BIOS call:
// the board's absence, INQUIRY and its completion interrupt, the register
// file, the ROM window with the built-in stub or a generated "scsi.rom", and
// the answer translation with the caller's FLAGS.
#include <gtest/gtest.h>

#include <string>

#include "cpu/cpu.h"
#include "cpu/cpu_state.h"
#include "bus/event.h"
#include "util/file.h"
#include "storage/scsi.h"
#include "tests/storage/ide_test_support.h"

namespace {

// The 32 bytes expected from INQUIRY: 8 header bytes, then 24 characters of space-padded text. The
// padding counts, since the tests compare whole buffers of exactly 32 bytes.
const Bytes kInquiryData = [] {
    Bytes b = {0x00, 0x00, 0x02, 0x02, 0x1C, 0x00, 0x00, 0x18};
    for (char c : std::string("NEC     RQ7-HDD         "))
        b.push_back(uint8_t(c));
    return b;
}();

class ScsiTest : public IdeMachineTest {
  protected:
    // Must run before power_on(), because the tests expect the board to be present as soon as the
    // machine is up. Only slot 0 gets an image, so target 0 answers and the other targets used
    // below count as empty.
    void attach_scsi() { set_path(machine_config.scsi_path[0], make_disk("scsi0.nhd")); }
    static void reg(uint8_t index, uint8_t value) {
        out(0xCC0, index);
        out(0xCC2, value);
    }
    // Selects the index once and relies on the board moving it on after each write, so five values
    // from 03h land in 03h to 07h. This works only for registers below the board's own, which keep
    // the index.
    static void regs(uint8_t first, const Bytes &values) {
        out(0xCC0, first);
        for (uint8_t v : values)
            out(0xCC2, v);
    }
    // Each read of 0CC6h advances the board's read position, so a second call continues where the
    // first stopped unless register 3Fh rewinds it.
    static Bytes data(uint32_t n) {
        Bytes b;
        for (uint32_t i = 0; i < n; ++i)
            b.push_back(in(0xCC6));
        return b;
    }
};

TEST_F(ScsiTest, WithoutImagesThePortsAreUnbound) {
    power_on();
    EXPECT_EQ(pccore.disk_if & kDiskIfScsi, 0);
    for (uint16_t port : {0xCC0, 0xCC2, 0xCC4, 0xCC6})
        EXPECT_EQ(in(port), 0xFF) << std::hex << port;
    EXPECT_EQ(main_memory[0xD2000], 0xFF) << "no ROM window";
}

TEST_F(ScsiTest, InquiryFillsTheBufferAndInterruptsLater) {
    attach_scsi();
    power_on();
    reg(0x30, 0x04); // interrupt enable
    regs(0x03, {0x12, 0x00, 0x00, 0x00, 0x24});
    // Drops any request left from power-on, so that took_irq() below can only report this command.
    clear_irq();
    // The command is written last, once the CDB is in 03h onwards. The data can be read at once,
    // while the status bit and the interrupt wait for the queued event.
    reg(0x18, 0x09);
    EXPECT_EQ(event_remaining(EVENT_SCSI), 4000);
    EXPECT_EQ(data(32), kInquiryData);
    EXPECT_EQ(in(0xCC0), 0x00) << "not complete yet";
    pccore_exec_frame(0);
    EXPECT_TRUE(took_irq()) << "IRQ 9 by register 33h";
    EXPECT_EQ(in(0xCC0), 0x80);
    EXPECT_EQ(in(0xCC0), 0x00) << "cleared by reading";

    out(0xCC0, 0x17);
    EXPECT_EQ(in(0xCC2), 0x16);
    EXPECT_EQ(in(0xCC2), 0x09) << "the index moved on to register 18h";
    EXPECT_EQ(in(0xCC2), 0x00) << "then to 19h";
    const struct {
        uint8_t index, value;
    } board[] = {{0x30, 0x04}, {0x31, 0x01}, {0x33, 0x1F}, {0x36, 0x00}, {0x37, 0xFF}, {0xFF, 0xFF}};
    // The index is selected anew for each entry, because these registers do not advance it as 17h
    // and 18h do above.
    for (const auto &b : board) {
        out(0xCC0, b.index);
        EXPECT_EQ(in(0xCC2), b.value) << std::hex << int(b.index);
    }
    EXPECT_EQ(in(0xCC4), 0x00);
}

// One command with its target, LUN and first CDB byte, and the value register 17h should hold
// afterwards.
struct CommandCase {
    const char *name;
    uint8_t target, lun, command, cdb0;
    int status; // -1: nothing happens
};

TEST_F(ScsiTest, CommandsAndTheirStatus) {
    attach_scsi();
    power_on();
    const CommandCase cases[] = {
        {"03h", 0, 0, 0x03, 0, 0x85},
        {"00h", 0, 0, 0x00, 0, 0x00},
        {"07h on target 0", 0, 0, 0x07, 0, 0x11},
        {"07h on an empty target", 1, 0, 0x07, 0, 0x42},
        {"07h on LUN 1", 0, 1, 0x07, 0, 0x42},
        {"TEST UNIT READY", 0, 0, 0x09, 0x00, 0x16},
        {"09h, empty target", 2, 0, 0x09, 0x00, 0x42},
        {"09h, READ(10)", 0, 0, 0x09, 0x28, -1},
        {"07h on target 0 again", 0, 0, 0x07, 0, 0x11},
        {"01h", 0, 0, 0x01, 0, -1},
        {"0Ah", 0, 0, 0x0A, 0, -1},
    };
    // The status the board should still be showing. After the empty target's 42h, READ(10) is
    // expected to leave 42h; after the repeated 07h, commands 01h and 0Ah leave 11h. The order of
    // the cases therefore matters.
    int last = 0x00;
    for (const CommandCase &c : cases) {
        SCOPED_TRACE(c.name);
        // Removes the completion event of the previous case, which would otherwise make a command
        // that does nothing look as if it had queued one.
        event_cancel(EVENT_SCSI);
        reg(0x03, c.cdb0);
        reg(0x0F, c.lun);
        reg(0x15, c.target);
        reg(0x18, c.command);
        EXPECT_EQ(event_is_queued(EVENT_SCSI), c.status >= 0);
        out(0xCC0, 0x17);
        if (c.status >= 0) last = c.status;
        EXPECT_EQ(in(0xCC2), last) << "a command that does nothing leaves the status";
    }
    // Board registers other than 30h and 3Fh take no writes and keep the index.
    reg(0x31, 0x55);
    EXPECT_EQ(scsi_state.index, 0x31u);
    EXPECT_EQ(in(0xCC2), 0x01);
    reg(0x33, 0x00);
    EXPECT_EQ(in(0xCC2), 0x1F);
}

TEST_F(ScsiTest, RingPositionsRewindThroughRegister3F) {
    attach_scsi();
    power_on();
    for (uint8_t v : {1, 2, 3})
        out(0xCC6, v);
    EXPECT_EQ(data(2), (Bytes{1, 2}));
    // The low three bits of the value name the mask bit and bit 3 is its new state: 0Dh is 8 + 5,
    // setting bit 5, and 05h clears it. Likewise 09h and 01h set and clear bit 1.
    reg(0x3F, 0x0D); // set mask bit 5
    reg(0x3F, 0x05); // clear it: the read position rewinds
    EXPECT_EQ(data(1), Bytes{1});
    reg(0x3F, 0x09);
    reg(0x3F, 0x01); // write position
    // Only the position was rewound, not the contents: 9 replaces the first byte and the 2 behind
    // it survives, hence {9, 2}.
    out(0xCC6, 9);
    reg(0x3F, 0x0D);
    reg(0x3F, 0x05);
    EXPECT_EQ(data(2), (Bytes{9, 2}));
}

TEST_F(ScsiTest, BuiltInStubWithoutScsiRom) {
    attach_scsi();
    power_on();
    EXPECT_EQ((cpu_state.ram_write_mask >> 2) & 3, 3);
    for (uint32_t a = 0xD4000; a < 0xD6000; ++a)
        ASSERT_EQ(main_memory[a], 0) << std::hex << a;
    // Three entry points of three bytes, each a far return padded with two NOPs, then the 55h AAh
    // signature at offset 9.
    const Bytes head(main_memory + 0xD2000, main_memory + 0xD2000 + 12);
    EXPECT_EQ(head, (Bytes{0xCB, 0x90, 0x90, 0xCB, 0x90, 0x90, 0xCB, 0x90, 0x90, 0x55, 0xAA, 0x02}));
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(main_memory + 0xD2000 + 148), 16),
              "scsibiosscsi_dev");
    EXPECT_EQ(main_memory[0xD2000 + 164], 0);
    // Bit 6 of register 30h switches the 8 KB window to its second bank, which is blank for the
    // stub. Clearing it must bring the signature back.
    reg(0x30, 0x40);
    for (uint32_t a = 0xD2000; a < 0xD4000; ++a)
        ASSERT_EQ(main_memory[a], 0) << std::hex << a;
    reg(0x30, 0x00);
    EXPECT_EQ(main_memory[0xD2000 + 9], 0x55);
}

TEST_F(ScsiTest, GeneratedScsiRomFromTheCurrentFolder) {
    // Two banks of 2000h bytes. Since 2000h * 13 is a multiple of 256, the i * 13 part repeats
    // exactly in the second bank; the added 80h makes the banks differ, with byte 0 being 00h in
    // one and 80h in the other.
    Bytes rom(0x4000);
    for (uint32_t i = 0; i < rom.size(); ++i)
        rom[i] = uint8_t(i / 0x2000 * 0x80 + i * 13);
    write_file(dir.path("scsi.rom"), rom);
    file_set_current_dir(dir.path("bios.rom").c_str());
    attach_scsi();
    power_on();
    EXPECT_EQ(Bytes(main_memory + 0xD2000, main_memory + 0xD4000), Bytes(rom.begin(), rom.begin() + 0x2000));
    EXPECT_EQ(main_memory[0xD4000], 0xFF) << "nothing cleared";
    reg(0x30, 0x40);
    EXPECT_EQ(Bytes(main_memory + 0xD2000, main_memory + 0xD4000), Bytes(rom.begin() + 0x2000, rom.end()));
}

// ---- The low-level BIOS call --------------------------------------------------------------

constexpr uint16_t kStackSeg = 0x1000, kStackSp = 0x0100;
constexpr uint16_t kDataSeg = 0x2000;
constexpr uint16_t kBlockSeg = 0x3000;
// FLAGS bits the call must preserve. It must not overlap 41h, the CF and ZF bits that the call may
// change.
constexpr uint16_t kFlagsKept = 0x0A02;

// The expected values follow one pattern wherever the call acts: bit 7 of the work byte appears as
// CF and is removed from AH, and bit 6 appears as ZF. Work byte 89h gives AH 09h with CF; 49h
// gives AH 49h with ZF.
struct BiosCase {
    const char *name;
    uint8_t ah, al;
    uint16_t bx, cx;
    uint8_t answer_ah; // AH after the call
    bool cf, zf;
    uint8_t work; // work byte 0483h after the call
};

TEST_F(ScsiTest, LowLevelBiosCallTranslatesAndSetsFlags) {
    attach_scsi();
    power_on();
    cpu_state.sreg[SEG_SS] = kStackSeg;
    cpu_reg16(REG_ESP) = kStackSp;
    cpu_state.sreg[SEG_ES] = kDataSeg;
    cpu_state.sreg[SEG_DS] = kBlockSeg;
    cpu_reg16(REG_EDX) = 0;
    // The CDB of INQUIRY for function 1Ah at ES:0000, and the parameter block
    // of function 09h at DS:0000 (LUN 0, data to memory).
    const uint8_t cdb[12] = {0x12, 0, 0, 0, 0x20};
    for (uint32_t i = 0; i < 12; ++i)
        memory_segoff_write8(kDataSeg, uint16_t(i), cdb[i]);
    // The CDB starts at offset 4 of the block, so 20h at offset 8 is its allocation length of 32
    // bytes.
    const uint8_t block[16] = {0x00, 0x04, 0, 0, 0x12, 0, 0, 0, 0x20};
    for (uint32_t i = 0; i < 16; ++i)
        memory_segoff_write8(kBlockSeg, uint16_t(i), block[i]);

    const BiosCase cases[] = {
        {"00h", 0x00, 0, 0, 0, 0x40, false, true, 0x40},
        {"03h", 0x03, 0, 0, 0, 0x35, false, false, 0x35},
        {"07h, empty target", 0x07, 1, 0, 0, 0x22, false, false, 0x22},
        {"07h", 0x07, 0, 0, 0, 0x3A, false, false, 0x3A},
        {"1Ah INQUIRY", 0x1A, 0, 0x0000, 0, 0x39, false, false, 0x39},
        {"19h data in", 0x19, 0, 0x0100, 32, 0x3B, false, false, 0x3B},
        {"1Bh status", 0x1B, 0, 0, 0, 0x3F, false, false, 0x3F},
        {"1Fh message", 0x1F, 0, 0, 0, 0x30, false, false, 0x30},
        {"19h out of sequence", 0x19, 0, 0x0200, 32, 0x09, true, false, 0x89},
        {"the pending status", 0x00, 0, 0, 0, 0x49, false, true, 0x49},
        {"05h", 0x05, 0, 0, 0, 0x22, false, false, 0x22},
        {"09h INQUIRY", 0x09, 0, 0x0300, 32, 0x06, false, false, 0x06},
        {"09h, empty target", 0x09, 3, 0x0400, 32, 0x22, false, false, 0x22},
        {"AH bit 7: not this call", 0x89, 0, 0, 0, 0x89, true, true, 0x22},
    };
    // The cases form one sequence on one machine: selection, command, data, status and message
    // follow each other, and the repeated 19h fails because the message phase is over. Its error
    // is then picked up by the next 00h call.
    for (const BiosCase &c : cases) {
        SCOPED_TRACE(c.name);
        // In x86 byte register numbering AH is AL plus 4.
        cpu_reg8(REG_EAX + 4) = c.ah;
        cpu_reg8(REG_EAX) = c.al;
        cpu_reg16(REG_EBX) = c.bx;
        cpu_reg16(REG_ECX) = c.cx;
        // The FLAGS image an INT pushes lies above IP and CS, at SP + 4. CF and ZF start out set,
        // so a clear bit proves the call cleared it, and the last case shows both left alone along
        // with AH and the work byte.
        memory_segoff_write16(kStackSeg, kStackSp + 4, kFlagsKept | 0x41);
        scsi_bios_call();
        EXPECT_EQ(cpu_reg8(REG_EAX + 4), c.answer_ah);
        const uint16_t flags = memory_segoff_read16(kStackSeg, kStackSp + 4);
        EXPECT_EQ(flags & ~0x41, kFlagsKept);
        EXPECT_EQ((flags & 0x01) != 0, c.cf);
        EXPECT_EQ((flags & 0x40) != 0, c.zf);
        EXPECT_EQ(main_memory[0x483], c.work);
    }
    // Each transfer case has its own offset in BX, so the buffers can be checked after the loop
    // without one overwriting another.
    auto inquiry_at = [](uint16_t offset) {
        Bytes b;
        for (uint16_t i = 0; i < 32; ++i)
            b.push_back(memory_segoff_read8(kDataSeg, uint16_t(offset + i)));
        return b;
    };
    EXPECT_EQ(inquiry_at(0x0100), kInquiryData) << "19h";
    EXPECT_EQ(inquiry_at(0x0300), kInquiryData) << "09h";
    EXPECT_NE(inquiry_at(0x0400), kInquiryData) << "nothing for an empty target";
}

} // namespace

// The IDE controller through the port table: IDENTIFY, sector transfers of
// every read and write command against NHD images, the command table's
// aborts and answers, interrupts and their acknowledge, software reset, the
// CD-ROM's signature and packet seam, the bank registers and the IDE BIOS ROM.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cpu/cpu_state.h"
#include "bus/event.h"
#include "util/file.h"
#include "tests/storage/ide_test_support.h"

namespace {

namespace fs = std::filesystem;

// An ATA text field as the host reads it: the high byte of each word first.
std::string ata_text(const std::vector<uint16_t> &w, size_t first, size_t words) {
    // The word 5155h gives "QU".
    std::string s;
    for (size_t i = first; i < first + words; ++i) {
        s += char(w[i] >> 8);
        s += char(w[i] & 0xFF);
    }
    return s;
}
// The bytes of a field as they are stored.
std::string stored_bytes(const std::vector<uint16_t> &w, size_t first, size_t words) {
    // The opposite order to ata_text(): the word 5155h gives "UQ". The serial number and the
    // firmware revision are compared this way.
    std::string s;
    for (size_t i = first; i < first + words; ++i) {
        s += char(w[i] & 0xFF);
        s += char(w[i] >> 8);
    }
    return s;
}
// The text must not be longer than n, or the count of spaces would wrap around to a huge number.
std::string padded(const std::string &text, size_t n) {
    return text + std::string(n - text.size(), ' ');
}

// One expected word of an IDENTIFY block, by its index.
struct WordCase {
    uint32_t word;
    uint16_t value;
};

void expect_words(const std::vector<uint16_t> &w, std::initializer_list<WordCase> cases) {
    // Guards the indexing below. A failed ASSERT leaves this helper but not the test that called
    // it.
    ASSERT_EQ(w.size(), 256u);
    for (const WordCase &c : cases)
        EXPECT_EQ(w[c.word], c.value) << "word " << c.word;
}

// The disk is unit 0, that is bank 0, device 0. The CD-ROM is unit 2, that is bank 1, device 0,
// and has its own IDENTIFY command.
TEST_F(IdeMachineTest, IdentifyDeviceAndPacketDeviceWords) {
    set_path(machine_config.ide_path[0], make_disk("disk.nhd"));
    set_path(machine_config.cd_path[2], make_iso("cd.iso"));
    power_on();

    select(0, 0);
    const std::vector<uint16_t> w = identify(0xEC);
    // Words 54 to 56 are the current geometry and 57 and 58 its capacity, low word first. Words 60
    // and 61 hold the LBA capacity in the same order. Word 59 holds the sectors per interrupt of
    // the multiple commands in its low byte, 80h or 128.
    expect_words(w, {{0, 0x0040},
                     {1, kCylinders},
                     {3, kHeads},
                     {4, kSectors * 512},
                     {6, kSectors},
                     {22, 0x0004},
                     {47, 0x8080},
                     {49, 0x0200},
                     {51, 0x0278},
                     {53, 0x0003},
                     {54, kTotal / kHeads / kSectors},
                     {55, kHeads},
                     {56, kSectors},
                     {57, kTotal},
                     {58, 0},
                     {59, 0x0180},
                     {60, kTotal},
                     {61, 0},
                     {64, 0x0003},
                     {80, 0x003E},
                     {82, 0x4200},
                     {83, 0},
                     {93, 0x407B},
                     {100, 0}});
    // The field has a NUL inside, so the length is given: 5 + 1 + 6 = 12 characters, then 8 spaces
    // to fill 10 words. The literal is split after the NUL because digits following it would be
    // taken into the octal escape.
    EXPECT_EQ(stored_bytes(w, 10, 10), std::string("28940\0"
                                                   "431129",
                                                   12) +
                                           "        ");
    EXPECT_EQ(stored_bytes(w, 23, 4), "5A.U2100");
    EXPECT_EQ(ata_text(w, 27, 20), padded("QUANTUM FIREBALL CR", 40));
    EXPECT_EQ(in(0x64E), 0x50) << "the block was read: no more data";

    select(1, 0);
    // The hard disk answers ECh, the packet device A1h.
    const std::vector<uint16_t> c = identify(0xA1);
    expect_words(c, {{0, 0x8580},
                     {1, 0},
                     {49, 0x0200},
                     {51, 0x0278},
                     {53, 0x0003},
                     {59, 0},
                     {60, 0},
                     {64, 0x0003},
                     {80, 0x003E},
                     {82, 0x0214},
                     {83, 0},
                     {93, 0x407B}});
    // Six characters including a NUL, then 14 spaces, fill the 20 bytes of the field.
    EXPECT_EQ(stored_bytes(c, 10, 10), std::string(".1 02\0", 6) + std::string(14, ' '));
    EXPECT_EQ(stored_bytes(c, 23, 4), std::string(8, ' '));
    EXPECT_EQ(ata_text(c, 27, 20), padded("NEC CD-ROM DRIVE:98", 40));
}

// More than 267,382,800 sectors: the large-disk block. The image is sparse.
TEST_F(IdeMachineTest, LargeDiskIdentify) {
    constexpr uint32_t cylinders = 20000, heads = 255, sectors = 63;
    constexpr uint64_t total = uint64_t{cylinders} * heads * sectors; // 321,300,000
    const std::string p = dir.path("large.nhd");
    // Writes the header alone; the resize below then gives the file its full length without
    // storing the data.
    write_file(p, nhd_header(512, cylinders, heads, sectors, 512));
    fs::resize_file(p, 512 + total * 512);
    set_path(machine_config.ide_path[1], p);
    power_on();

    // The image is on unit 1, which is device 1 of bank 0.
    select(0, 1);
    const std::vector<uint16_t> w = identify(0xEC);
    // 65025 is 255 * 255, the heads and sectors reported for such a disk. 321,300,000 / 65025
    // gives 4941 cylinders, whose capacity of 321,288,525 sectors is a little below the real
    // total.
    constexpr uint16_t big_cylinders = uint16_t(total / 65025);
    constexpr uint32_t capacity = uint32_t(big_cylinders) * 65025;
    // Words 60 and 61 stop at 0FFFFFFFh, the largest 28-bit count, while words 100 to 103 carry
    // the full total.
    expect_words(w, {{54, big_cylinders},
                     {55, 255},
                     {56, 255},
                     {57, uint16_t(capacity)},
                     {58, uint16_t(capacity >> 16)},
                     {60, 0xFFFF},
                     {61, 0x0FFF},
                     {80, 0x007E},
                     {82, 0x0200},
                     {83, 0x4400},
                     {86, 0x4400},
                     {93, 0x4B00},
                     {100, uint16_t(total)},
                     {101, uint16_t(total >> 16)},
                     {102, 0},
                     {103, 0}});
    EXPECT_EQ(ata_text(w, 27, 20), padded("NYANTUM YARNBALL CR", 40));

    // READ NATIVE MAX ADDRESS EXT: the low and the high 24 bits.
    out(0x64E, 0x27);
    const uint32_t low = in(0x646) | in(0x648) << 8 | in(0x64A) << 16;
    // With this bit set, the same three registers show the high half of the 48-bit address.
    out(0x74C, kIdeHob);
    out(0x64E, 0x27);
    const uint32_t high = in(0x646) | in(0x648) << 8 | in(0x64A) << 16;
    // The answer is the last address, not the count: 321,299,999 for this disk.
    EXPECT_EQ(uint64_t{high} << 24 | low, total - 1);
}

// One command with its register count and the sectors and interrupts it must produce; count and
// sectors differ where a register value of 0 stands for 256.
struct Transfer {
    const char *name;
    uint8_t command;
    bool write, ext;
    uint16_t count;   // as written to the register; 0 is 256
    uint32_t sectors; // moved
    int interrupts;
};

class IdeTransferTest : public IdeMachineTest, public ::testing::WithParamInterface<Transfer> {};

TEST_P(IdeTransferTest, RoundTripsAgainstTheImage) {
    const Transfer &t = GetParam();
    const std::string disk = make_disk("disk.nhd");
    set_path(machine_config.ide_path[0], disk);
    power_on();
    // Leaves room on both sides, so the sectors before and after a write can be checked too.
    constexpr uint32_t lba = 1000;
    select(0, 0);
    if (t.ext)
        task_lba48(0, t.count, lba);
    else
        task_lba28(0, uint8_t(t.count), lba);
    // Drops an interrupt left from the setup, so that it is not counted for the command.
    clear_irq();
    out(0x64E, t.command);

    int interrupts = 0;
    if (!t.write) {
        for (uint32_t s = 0; s < t.sectors; ++s) {
            // On a read the interrupt announces data that is ready, so it is looked for before the
            // block is taken. Adding the bool counts it: ReadSectors gives one per sector, the
            // multiple commands one per group.
            interrupts += took_irq();
            // This is the alternate status port, which can be read without acknowledging an
            // interrupt.
            ASSERT_EQ(in(0x74C), 0x58) << "sector " << s;
            ASSERT_EQ(read_block(), ide_pattern_sector(lba + s)) << "sector " << s;
        }
    } else {
        EXPECT_FALSE(took_irq()) << "a write asks for its first block without an interrupt";
        for (uint32_t s = 0; s < t.sectors; ++s) {
            ASSERT_EQ(in(0x74C), 0x58) << "sector " << s;
            // The second argument makes the pattern differ from the image's own, so a write that
            // never arrives is noticed.
            write_block(ide_pattern_sector(lba + s, 0x55));
            // On a write the interrupt follows the block, so it is looked for after the data has
            // been sent.
            interrupts += took_irq();
        }
    }
    EXPECT_EQ(interrupts, t.interrupts);
    EXPECT_EQ(in(0x64E), 0x50);
    EXPECT_EQ(in16(), 0xFFFF) << "no data phase is left";

    if (t.write) {
        sxsi_release_handles(); // the host file's buffers reach the disk
        const Bytes image = read_file(disk);
        auto sector_at = [&](uint32_t n) {
            // The NHD header takes the first 512 bytes, so sector n starts at 512 + n * 512.
            return Bytes(image.begin() + 512 + n * 512, image.begin() + 1024 + n * 512);
        };
        for (uint32_t s = 0; s < t.sectors; ++s)
            EXPECT_EQ(sector_at(lba + s), ide_pattern_sector(lba + s, 0x55));
        // The neighbours on both sides must keep the original pattern, which shows that the write
        // neither started early nor ran on.
        EXPECT_EQ(sector_at(lba - 1), ide_pattern_sector(lba - 1));
        EXPECT_EQ(sector_at(lba + t.sectors), ide_pattern_sector(lba + t.sectors));
    }
}

// The multiple commands move up to 128 sectors per interrupt: 3 sectors need one interrupt, and
// 256 need two. The single-sector commands raise one for each of their 3 sectors.
INSTANTIATE_TEST_SUITE_P(Commands, IdeTransferTest,
                         ::testing::Values(Transfer{"ReadSectors", 0x20, false, false, 3, 3, 3},
                                           Transfer{"ReadMultiple", 0xC4, false, false, 3, 3, 1},
                                           Transfer{"ReadMultipleCount0Is256", 0xC4, false, false, 0, 256, 2},
                                           Transfer{"ReadSectorsExt", 0x24, false, true, 3, 3, 3},
                                           Transfer{"ReadMultipleExt", 0x29, false, true, 3, 3, 1},
                                           Transfer{"WriteSectors", 0x30, true, false, 3, 3, 3},
                                           Transfer{"WriteMultiple", 0xC5, true, false, 3, 3, 1},
                                           Transfer{"WriteSectorsExt", 0x34, true, true, 3, 3, 3},
                                           Transfer{"WriteMultipleExt", 0x39, true, true, 3, 3, 1}),
                         [](const ::testing::TestParamInfo<Transfer> &info) {
                             return std::string(info.param.name);
                         });

// CHS addresses translate through the logical geometry and wrap the sector
// number into the next head and cylinder.
TEST_F(IdeMachineTest, ChsReadWrapsIntoTheNextCylinder) {
    set_path(machine_config.ide_path[0], make_disk("disk.nhd"));
    power_on();
    select(0, 0);
    out(0x644, 2);
    // With 4 heads and 17 sectors: (2 * 4 + 3) * 17 + 17 - 1 = 203.
    out(0x646, 17); // cylinder 2, head 3, sector 17: LBA 203
    out(0x648, 2);
    out(0x64A, 0);
    // The low four bits are head 3; the LBA bit, 40h, is clear, so the registers are taken as
    // cylinder, head and sector.
    out(0x64C, 0xA3);
    out(0x64E, 0x20);
    EXPECT_EQ(read_block(), ide_pattern_sector(203));
    // Sector 17 of head 3 is the last of its cylinder, so the next one is cylinder 3, head 0,
    // sector 1: 3 * 4 * 17 = 204.
    EXPECT_EQ(read_block(), ide_pattern_sector(204));
}

// A command with its input registers and the expected status and error. 41h with 04h is an aborted
// command; 50h is a normal end.
struct CommandCase {
    const char *name;
    uint8_t unit; // 0 hard disk, 2 CD-ROM
    uint8_t features, count, command;
    uint8_t status, error;
};

TEST_F(IdeMachineTest, CommandAnswers) {
    set_path(machine_config.ide_path[0], make_disk("disk.nhd"));
    set_path(machine_config.cd_path[2], make_iso("cd.iso"));
    power_on();
    const CommandCase cases[] = {
        {"SET MULTIPLE 3", 0, 0, 3, 0xC6, 0x41, 0x04},
        {"SET MULTIPLE 16", 0, 0, 16, 0xC6, 0x50, 0x00},
        {"RECALIBRATE on a CD", 2, 0, 0, 0x1F, 0x41, 0x04},
        {"5Ah on a disk", 0, 0, 0, 0x5A, 0x41, 0x04},
        {"5Ah on a CD", 2, 0, 0, 0x5A, 0x41, 0x04},
        {"RECALIBRATE", 0, 0, 0, 0x1F, 0x50, 0x00},
        {"SET FEATURES 03h", 0, 3, 0, 0xEF, 0x50, 0x00},
        {"SET FEATURES 44h", 0, 0x44, 0, 0xEF, 0x41, 0x04},
        {"SMART on a disk", 0, 0, 0, 0xB0, 0x41, 0x04},
        {"IDLE IMMEDIATE", 0, 0, 0, 0xE1, 0x50, 0x00},
        {"DOOR LOCK on a CD", 2, 0, 0, 0xDE, 0x40, 0x00},
    };
    for (const CommandCase &c : cases) {
        SCOPED_TRACE(c.name);
        // The unit number splits into bank and device: unit 2 is bank 1, device 0.
        select(c.unit >> 1, c.unit & 1);
        out(0x642, c.features);
        out(0x644, c.count);
        clear_irq();
        out(0x64E, c.command);
        // An aborted command raises its interrupt too, so a waiting guest is woken either way.
        EXPECT_TRUE(took_irq());
        // The error register counts only with ERR.
        if (c.status & 0x01)
            EXPECT_EQ(in(0x642), c.error);
        else
            (void)in(0x642);
        // An aborted command's 41h has become 40h here, because the error register was read first.
        EXPECT_EQ(in(0x64E), c.status & ~0x01) << "reading the error register clears ERR";
    }
    // SET MULTIPLE 16 took: IDENTIFY reports it.
    select(0, 0);
    // 0110h is the valid bit 0100h plus 10h, the 16 sectors set above; the refused value 3 left no
    // trace.
    EXPECT_EQ(identify(0xEC)[59], 0x0110);
}

// F8h answers in the task file, with one interrupt and no data phase.
TEST_F(IdeMachineTest, ReadNativeMaxAddress) {
    set_path(machine_config.ide_path[0], make_disk("disk.nhd"));
    power_on();
    select(0, 0);
    clear_irq();
    out(0x64E, 0xF8);
    EXPECT_TRUE(took_irq());
    // The alternate status is used so that reading it does not disturb the interrupt state.
    EXPECT_EQ(in(0x74C) & kIdeDrq, 0);
    EXPECT_EQ(in16(), 0xFFFF);
    EXPECT_FALSE(took_irq());
    // The address has 28 bits: 24 from three registers and the top four from the device register,
    // whose high half holds selection bits and is masked off.
    const uint32_t last = in(0x646) | in(0x648) << 8 | in(0x64A) << 16 | (in(0x64C) & 0x0F) << 24;
    EXPECT_EQ(last, kTotal - 1);
}

TEST_F(IdeMachineTest, FlushCompletesTwentyThousandClocksLater) {
    set_path(machine_config.ide_path[0], make_disk("disk.nhd"));
    power_on();
    select(0, 0);
    clear_irq();
    out(0x64E, 0xE7);
    // The command is only scheduled at this point; its completion waits in the event queue.
    EXPECT_EQ(event_remaining(EVENT_IDE), 20000);
    // C0h has the busy bit 80h set. After the event it is clear, and 40h remains.
    EXPECT_EQ(in(0x74C), 0xC0);
    EXPECT_FALSE(took_irq());
    // Running a frame lets the clock pass the 20000 clocks, so the event fires.
    pccore_exec_frame(0);
    EXPECT_TRUE(took_irq());
    EXPECT_EQ(in(0x74C), 0x40);
}

// The read delay of the system port's setting: busy, then the block and the
// interrupt when the delay has passed.
TEST_F(IdeMachineTest, ReadDelayHoldsTheBlockBack) {
    set_path(machine_config.ide_path[0], make_disk("disk.nhd"));
    power_on();
    // Setting 7 is the read delay, in units of 256 clocks as the event below shows: 5 * 256 =
    // 1280.
    EXPECT_EQ(sysport("changeconfig", 7, 5), "5");
    EXPECT_EQ(sysport("getconfig", 7, 0), "5");
    select(0, 0);
    task_lba28(0, 1, 7);
    clear_irq();
    out(0x64E, 0x20);
    EXPECT_EQ(event_remaining(EVENT_IDE), 1280);
    // D0h is busy without DRQ; the data port must answer FFFFh until the event has run.
    EXPECT_EQ(in(0x74C), 0xD0);
    EXPECT_EQ(in16(), 0xFFFF) << "no data before DRQ";
    pccore_exec_frame(0);
    EXPECT_TRUE(took_irq());
    EXPECT_EQ(in(0x74C), 0x58);
    EXPECT_EQ(read_block(), ide_pattern_sector(7));
}

// The write delay: each finished block is busy until the delay has passed,
// then the next block is asked for (or the command ends) with the interrupt.
TEST_F(IdeMachineTest, WriteDelayHoldsEachBlock) {
    const std::string disk = make_disk("disk.nhd");
    set_path(machine_config.ide_path[0], disk);
    power_on();
    // Setting 8 is the write delay, here 2 * 256 = 512 clocks.
    EXPECT_EQ(sysport("changeconfig", 8, 2), "2");
    select(0, 0);
    task_lba28(0, 2, 40);
    clear_irq();
    out(0x64E, 0x30);
    for (uint32_t s = 0; s < 2; ++s) {
        SCOPED_TRACE(s);
        // The first block is asked for at once. In the second round this shows that the event, not
        // the end of the first block, brought DRQ back.
        ASSERT_EQ(in(0x74C), 0x58);
        write_block(ide_pattern_sector(s, 0x33));
        EXPECT_EQ(event_remaining(EVENT_IDE), 512);
        EXPECT_EQ(in(0x74C), 0xD0);
        // The interrupt must wait for the delay as well, or the guest would send the next block
        // into a busy device.
        EXPECT_FALSE(took_irq());
        pccore_exec_frame(0);
        EXPECT_TRUE(took_irq());
    }
    EXPECT_EQ(in(0x64E), 0x50);
    // Closes the handles so that buffered writes are in the file before it is read.
    sxsi_release_handles();
    const Bytes image = read_file(disk);
    // The command started at sector 40, so its second block, written with s = 1, is sector 41 of
    // the image.
    EXPECT_EQ(Bytes(image.begin() + 512 + 41 * 512, image.begin() + 512 + 42 * 512),
              ide_pattern_sector(1, 0x33));
}

// EXECUTE DEVICE DIAGNOSTIC answers without an interrupt; DEVICE RESET
// with one. A missing device 1 shows in device 0's error register.
TEST_F(IdeMachineTest, DiagnosticAndDeviceReset) {
    set_path(machine_config.ide_path[0], make_disk("disk.nhd"));
    set_path(machine_config.cd_path[2], make_iso("cd.iso"));
    power_on();
    // The bytes low and high tell the device types apart: 00h 00h for the disk, 14h EBh for the
    // packet device.
    struct Case {
        uint8_t bank, command;
        bool interrupt;
        uint8_t low, high, status;
    } cases[] = {{0, 0x90, false, 0x00, 0x00, 0x50},
                 {0, 0x08, true, 0x00, 0x00, 0x50},
                 {1, 0x90, false, 0x14, 0xEB, 0x00}};
    for (const Case &c : cases) {
        SCOPED_TRACE(int(c.command));
        select(c.bank, 0);
        // Fills the registers with other values, so the signature read below cannot be left over
        // from before.
        task_lba28(0, 9, 0x345678);
        clear_irq();
        out(0x64E, c.command);
        EXPECT_EQ(took_irq(), c.interrupt);
        EXPECT_EQ(in(0x644), 0x01);
        EXPECT_EQ(in(0x646), 0x01);
        EXPECT_EQ(in(0x648), c.low);
        EXPECT_EQ(in(0x64A), c.high);
        EXPECT_EQ(in(0x74C), c.status);
        // The low bits 01h mean that the device passed; bit 80h reports the missing device 1.
        EXPECT_EQ(in(0x642), 0x81);
    }
}

TEST_F(IdeMachineTest, StatusReadAcknowledgesAlternateStatusDoesNot) {
    set_path(machine_config.ide_path[0], make_disk("disk.nhd"));
    power_on();
    select(0, 0);
    // Clears the work-area flag so that the interrupt can be seen setting it.
    main_memory[0x55F] = 0;
    out(0x64E, 0x10);
    ASSERT_TRUE(irq9());
    EXPECT_EQ(main_memory[0x55F] & 1, 1) << "the disk BIOS's flag without an IDE ROM";
    // The alternate status gives the same value but leaves the interrupt line up.
    EXPECT_EQ(in(0x74C), 0x50);
    EXPECT_TRUE(irq9());
    // Reading the main status port takes the interrupt line down and clears the work-area flag
    // with it.
    EXPECT_EQ(in(0x64E), 0x50);
    EXPECT_FALSE(irq9());
    EXPECT_EQ(main_memory[0x55F] & 1, 0);
    EXPECT_EQ(ide_state.bank[0], 0x80);

    // nIEN: no interrupt at all.
    out(0x74C, kIdeNien);
    // The same command as above raised an interrupt, so the silence here is due to the nIEN bit.
    out(0x64E, 0x10);
    EXPECT_FALSE(irq9());
}

TEST_F(IdeMachineTest, SoftwareResetGivesBothSignatures) {
    set_path(machine_config.ide_path[0], make_disk("disk.nhd"));
    set_path(machine_config.cd_path[2], make_iso("cd.iso"));
    power_on();
    struct Case {
        uint8_t bank;
        uint8_t count, sector, low, high, status, error;
    } cases[] = {{0, 0x01, 0x01, 0x00, 0x00, 0x50, 0x01}, {1, 0x01, 0x01, 0x14, 0xEB, 0x51, 0x01}};
    for (const Case &c : cases) {
        SCOPED_TRACE(int(c.bank));
        select(c.bank, 0);
        task_lba28(0, 9, 0x123456);
        // The reset has two steps: the status reads 00h while the bit is held, and the signature
        // is checked once it is released.
        out(0x74C, kIdeSrst);
        EXPECT_EQ(in(0x74C), 0x00);
        out(0x74C, 0x00);
        EXPECT_EQ(in(0x644), c.count);
        EXPECT_EQ(in(0x646), c.sector);
        EXPECT_EQ(in(0x648), c.low);
        EXPECT_EQ(in(0x64A), c.high);
        // The status is compared before the error register is read, since that read clears ERR and
        // would turn the CD-ROM's 51h into 50h.
        EXPECT_EQ(in(0x74C), c.status);
        EXPECT_EQ(in(0x642), c.error);
    }
}

TEST_F(IdeMachineTest, CdromSignatureIdentifyAndPacketSeam) {
    set_path(machine_config.cd_path[2], make_iso("cd.iso"));
    power_on();
    // Port 432h switches to bank 1. The signature must be there from power-on, without a reset or
    // a command.
    out(0x432, 0x01);
    EXPECT_EQ(in(0x644), 0x01);
    EXPECT_EQ(in(0x646), 0x01);
    EXPECT_EQ(in(0x648), 0x14);
    EXPECT_EQ(in(0x64A), 0xEB);
    EXPECT_EQ(ide_unit(2).media, 0x83);

    clear_irq();
    // A packet device refuses ECh, the hard disk's IDENTIFY, but leaves its signature in the
    // registers, which tells the guest to use A1h instead.
    out(0x64E, 0xEC);
    EXPECT_TRUE(took_irq());
    // The status is read before the error register here, so ERR is still visible in 41h.
    EXPECT_EQ(in(0x64E), 0x41);
    EXPECT_EQ(in(0x642), 0x04);
    EXPECT_EQ(in(0x648), 0x14);
    EXPECT_EQ(in(0x64A), 0xEB);
    EXPECT_EQ(identify(0xA1).at(0), 0x8580);

    // PACKET: twelve bytes through the data port, no interrupt before the
    // command block; the command layer answers with a check condition.
    clear_irq();
    out(0x64E, 0xA0);
    EXPECT_FALSE(took_irq());
    EXPECT_EQ(in(0x74C) & 0x58, 0x58);
    // The low two bits of the count register name the phase: 01h is a command going to the device,
    // 03h is status coming back.
    EXPECT_EQ(in(0x644) & 0x03, 0x01) << "command phase";
    // Six zero words make the twelve-byte command block; its first byte, 00h, is TEST UNIT READY.
    for (int i = 0; i < 6; ++i)
        out16(0);
    EXPECT_TRUE(took_irq());
    EXPECT_EQ(in(0x644), 0x03) << "status phase";
    // The mask picks out busy, DRQ and ERR: the command has ended, asks for no data and reports an
    // error.
    EXPECT_EQ(in(0x74C) & 0x89, 0x01);

    // Ejecting the disc clears the medium bits.
    ASSERT_EQ(sxsi_open(2, ""), 0);
    EXPECT_EQ(ide_unit(2).media & 0x0D, 0x00);
}

// Bank registers: presence bits, the other bank's devices, the hand-off of
// the disk BIOS's pending device bits.
TEST_F(IdeMachineTest, BankRegisters) {
    // Bank 0 gets both devices and bank 1 just a master, so the presence bits must change with the
    // bank.
    set_path(machine_config.ide_path[0], make_disk("disk0.nhd"));
    set_path(machine_config.ide_path[1], make_disk("disk1.nhd"));
    set_path(machine_config.cd_path[2], make_iso("cd.iso"));
    power_on();
    EXPECT_EQ(in(0x430), 0x40) << "the lone CD-ROM on unit 2; a slave on bank 0";
    EXPECT_EQ(in(0x433), 0x00);
    out(0x432, 0x01);
    EXPECT_EQ(in(0x432), 0x01);
    EXPECT_EQ(in(0x430), 0x00) << "no slave on bank 1";
    // This port read 00h before the switch, so the 02h comes from selecting bank 1.
    EXPECT_EQ(in(0x433), 0x02);
    EXPECT_EQ(in(0x435), 0x00);
    EXPECT_EQ(in(0x74E), 0xFE) << "device 0, head 0";

    // The write to port 430h moves the pending bits on: the 07h of 5BBh ends up in 5BAh, and 5BBh
    // is cleared.
    main_memory[0x5BA] = 0x01;
    main_memory[0x5BB] = 0x07;
    out(0x430, 0x00);
    EXPECT_EQ(main_memory[0x5BA], 0x07);
    EXPECT_EQ(main_memory[0x5BB], 0x00);

    // A bank above 1 answers FFh for every register.
    out(0x432, 0x10);
    EXPECT_EQ(in(0x64E), 0xFF);
    EXPECT_EQ(in(0x74C), 0xFF);
    // Goes back to a bank that exists before the remaining port is tested.
    out(0x432, 0x00);

    // Port 1E8Eh opens pages DA000h-DC000h.
    EXPECT_EQ(in(0x1E8E), 0x80);
    out(0x1E8E, 0x81);
    EXPECT_EQ(in(0x1E8E), 0x81);
}

// Images whose sectors are not 512 bytes stay with the disk BIOS.
TEST_F(IdeMachineTest, OtherSectorSizesShowNoDevice) {
    set_path(machine_config.ide_path[0], make_disk("disk256.nhd", 20, 8, 33, 256));
    power_on();
    // The image itself is open; the IDE controller alone declines to show it.
    ASSERT_NE(sxsi_get_image_path(0), nullptr);
    select(0, 0);
    EXPECT_EQ(in(0x64E), 0xFF);
    EXPECT_EQ(ide_unit(0).type, kIdeNone);
    // Tries a whole write anyway: with no device there, neither the command nor the data may reach
    // the image.
    out(0x644, 1);
    out(0x64E, 0x30);
    write_block(Bytes(512, 0xEE));
    const Bytes image = read_file(dir.path("disk256.nhd"));
    Bytes first = ide_pattern_sector(0);
    // The pattern is made for 512 bytes, but a sector of this image holds the first 256 of them.
    first.resize(256);
    EXPECT_EQ(Bytes(image.begin() + 512, image.begin() + 768), first) << "the image is untouched";
}

// A ROM file size and a disk geometry, and whether the ROM is expected to load with them.
struct RomCase {
    const char *name;
    uint32_t size;
    uint32_t heads, sectors;
    bool loaded;
};

TEST_F(IdeMachineTest, IdeBiosRomLoadsOnlyWhole) {
    const RomCase cases[] = {{"8 KB, 8 heads, 17 sectors", 8192, 8, 17, true},
                             {"one byte short", 8191, 8, 17, false},
                             {"a disk of another geometry", 8192, 4, 17, false}};
    bool powered = false;
    for (const RomCase &c : cases) {
        SCOPED_TRACE(c.name);
        // From the second round on, the previous machine is shut down before the configuration is
        // filled in again.
        if (powered) pccore_term();
        powered = true;
        configure_plain_machine(machine_config);
        // All of D0000h-DFFFFh writable, so that the ROM's two pages show.
        machine_config.use_ram_d = 1;
        machine_config.ide_bios = 1;
        machine_config.auto_ide_bios = 1;
        machine_config.use_external_bios = 1;
        // The empty name gives the scratch folder itself with a trailing slash, so the ROM is
        // looked for among this test's files.
        set_path(machine_config.bios_dir, dir.path(""));
        // The pattern tells a shifted or partial copy from a whole one.
        Bytes rom(c.size);
        for (uint32_t i = 0; i < c.size; ++i)
            rom[i] = uint8_t(i * 5 + 1);
        write_file(dir.path("ide.rom"), rom);
        set_path(machine_config.ide_path[0], make_disk("disk.nhd", 10, c.heads, c.sectors));
        power_on();
        EXPECT_EQ(ide_state.rom_loaded, c.loaded ? 1 : 0);
        if (c.loaded) {
            EXPECT_STREQ(ide_state.rom_name, "ide.rom");
            // D8000h up to DA000h is 8192 bytes, the whole ROM.
            EXPECT_EQ(Bytes(main_memory + 0xD8000, main_memory + 0xDA000), rom);
            // The bytes at these two places are 51h and FCh, so a zero that got through would
            // show.
            memory_write8(0xD8010, 0x00);
            memory_write8(0xD9FFF, 0x00);
            EXPECT_EQ(memory_read8(0xD8010), rom[0x10]) << "read-only";
            EXPECT_EQ(memory_read8(0xD9FFF), rom[0x1FFF]);
            // The first address behind the ROM checks that the write protection ends with it.
            memory_write8(0xDA000, 0x12);
            EXPECT_EQ(memory_read8(0xDA000), 0x12) << "the next page stays writable";
            // With the ROM, the interrupt leaves the work-area flag alone.
            main_memory[0x55F] = 0;
            select(0, 0);
            out(0x64E, 0x10);
            // The same command set this flag in the test without a ROM.
            EXPECT_EQ(main_memory[0x55F], 0);
        } else {
            // A ROM that is refused leaves FFh at its place and no part of the file.
            EXPECT_EQ(main_memory[0xD8000], 0xFF);
        }
    }
}

} // namespace

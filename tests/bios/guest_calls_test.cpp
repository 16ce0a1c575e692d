// The disk, block move, PCI and timer BIOS called by a guest program with
// INT on a booted machine whose disks come from the configuration: the
// results and the carry come back through the ROM stubs' IRET.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cpu/cpu.h"
#include "cpu/segments.h"
#include "bus/memory.h"
#include "machine/pccore.h"
#include "storage/sxsi.h"
#include "tests/machine/plain_machine.h"
#include "tests/storage/hdd_images.h"

extern const uint8_t int_calls_program[];
extern const size_t int_calls_program_size;
extern const uint8_t sysport_call_program[];
extern const size_t sysport_call_program_size;

namespace {

constexpr uint32_t kProgram = 0x8000;
constexpr uint32_t kDone = 0x06F0;
constexpr uint32_t kList = 0x0700;
constexpr uint32_t kEntry = 24;
constexpr uint32_t kBlock = 0x6000; // the system port's register block
constexpr uint16_t kBuffer = 0x2000; // segment of the read buffer
constexpr uint16_t kTables = 0x1000; // segment of the block move descriptors

struct Call {
    uint8_t interrupt;
    uint16_t ax, bx, cx, dx, si, di, bp, es;
};
struct Result {
    uint16_t ax, flags, dx;
};

uint8_t pattern(uint32_t s, uint32_t i) {
    return uint8_t(s * 5 + i);
}

class GuestCallsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        Bytes data(680 * 512);
        for (uint32_t s = 0; s < 680; s++)
            for (uint32_t i = 0; i < 512; i++)
                data[s * 512 + i] = pattern(s, i);
        const std::string ide = dir_.path("ide.nhd"), scsi = dir_.path("scsi.hdi");
        write_file(ide, concat(nhd_header(512, 10, 4, 17, 512), data));
        write_file(scsi, concat(hdi_header(4096, 680 * 512, 512, 17, 4, 10), data));
        configure_plain_machine(machine_config);
        machine_config.itf_work = 0;
        machine_config.pci_enable = 1;
        machine_config.ide_type[0] = 1; // hard disk
        std::strcpy(machine_config.ide_path[0], ide.c_str());
        std::strcpy(machine_config.scsi_path[0], scsi.c_str());
        pccore_init();
        pccore_reset();
        for (int frame = 0; frame < 200 && cpu_state.sreg[SEG_CS] != 0xE800; frame++)
            pccore_exec_frame(0);
    }
    void TearDown() override { pccore_term(); }

    std::vector<Result> run(const std::vector<Call> &calls) {
        start(calls);
        for (int frame = 0; frame < 100 && !main_memory[kDone]; frame++)
            pccore_exec_frame(0);
        return results(calls.size());
    }
    // Loads the program and its list and points the CPU at it.
    void start(const std::vector<Call> &calls) {
        std::memcpy(&main_memory[kProgram], int_calls_program, int_calls_program_size);
        memory_store16(&main_memory[kDone], 0);
        memory_store16(&main_memory[kList], uint16_t(calls.size()));
        for (size_t i = 0; i < calls.size(); i++) {
            uint8_t *e = &main_memory[kList + 2 + kEntry * i];
            const Call &c = calls[i];
            e[0] = c.interrupt;
            const uint16_t words[8] = {c.ax, c.bx, c.cx, c.dx, c.si, c.di, c.bp, c.es};
            for (int w = 0; w < 8; w++)
                memory_store16(e + 2 + 2 * w, words[w]);
        }
        cpu_init_segment_real(SEG_CS, 0x0800, &cpu_state.sreg_cache[SEG_CS]);
        cpu_state.eip = 0;
        cpu_state.halted = 0;
    }
    std::vector<Result> results(size_t count) {
        EXPECT_TRUE(main_memory[kDone]) << "the calls did not return";
        std::vector<Result> results;
        for (size_t i = 0; i < count; i++) {
            const uint8_t *e = &main_memory[kList + 2 + kEntry * i];
            results.push_back({memory_load16(e + 18), memory_load16(e + 20), memory_load16(e + 22)});
        }
        return results;
    }

    ScratchDir dir_;
};

TEST_F(GuestCallsTest, ResultsAndCarryReachTheCaller) {
    // Block move descriptors at 1000:0000: 64 KB from the read buffer to 3000:0000.
    uint8_t *d = &main_memory[kTables << 4];
    std::memset(d, 0, 0x30);
    memory_store16(d + 0x10, 0xFFFF);
    memory_store32(d + 0x12, kBuffer << 4);
    memory_store16(d + 0x18, 0xFFFF);
    memory_store32(d + 0x1A, 0x30000);
    const std::vector<Call> calls = {
        {0x1B, 0x8400, 0, 0, 0, 0, 0, 0, 0},                // IDE unit 0 sense: drive type 0Fh
        {0x1B, 0x0600, 0, 7, 0, 0, 0, 0, kBuffer},          // read 64 KB from sector 7
        {0x1B, 0x0680, 0x200, 0, 0x0011, 0, 0, 0, kBuffer}, // DL = sectors per track
        {0x1B, 0x0620, 0x200, 679, 0, 0, 0, 0, 0x4000},     // SCSI id 0, its last sector
        {0x1B, 0x0D80, 0, 0, 0x0001, 0, 0, 0, 0},           // format with DL not 0
        {0x1F, 0x9000, 0, 0, 0, 0, 0, 0, kTables},          // block move, CX = 0
        {0x1A, 0xB101, 0, 0, 0x1234, 0, 0, 0, 0},           // PCI installation check
        {0x1A, 0xB10A, 0, 0, 0x1234, 0, 0xFE, 0, 0},        // a dword at FEh: 87h
        {0x1C, 0x8000, 0, 0, 0, 0, 0, 0, 0},                // tick count
    };
    const std::vector<Result> r = run(calls);
    ASSERT_EQ(r.size(), calls.size());
    struct Expect {
        uint8_t ah;
        bool carry;
    } expect[] = {{0x0F, false}, {0x00, false}, {0xD0, true}, {0x00, false}, {0x30, true},
                  {0x90, false}, {0x00, false}, {0x87, true}, {0x80, false}};
    for (size_t i = 0; i < calls.size(); i++) {
        EXPECT_EQ(r[i].ax >> 8, expect[i].ah) << i;
        EXPECT_EQ((r[i].flags & FLAG_CF) != 0, expect[i].carry) << i;
    }
    EXPECT_EQ(r[0].dx, 0x0411); // 4 heads, 17 sectors
    EXPECT_EQ(r[6].dx, 0x4350); // "PC" of "PCI " through the stub's POP DX
    // The 64 KB read (sectors 7-134) was moved on to 3000:0000 by INT 1Fh;
    // the SCSI read put sector 679 at 4000:0000.
    bool same = true;
    for (uint32_t i = 0; i < 0x10000 && same; i++)
        same = main_memory[0x30000 + i] == pattern(7 + i / 512, i % 512);
    EXPECT_TRUE(same);
    for (uint32_t i = 0; i < 512; i++)
        ASSERT_EQ(main_memory[0x40000 + i], pattern(679, i)) << i;
}

// A whole-unit format of a 40 MiB SCSI unit goes on over many frames while
// the guest waits in its call, through INT 1Bh or through the system port's
// "scsibios": the image fills with E5h a step at a time, and the call
// returns AH = 0 once every sector holds it.
TEST_F(GuestCallsTest, WholeUnitFormatProceedsInStepsUntilItReturns) {
    // 80 cylinders of 8 heads and 128 sectors of 512 bytes, at SCSI id 0.
    const std::string path = dir_.path("big.nhd");
    const Bytes header = nhd_header(512, 80, 8, 128, 512);
    const size_t data = size_t{80} * 8 * 128 * 512;
    for (const bool sysport : {false, true}) {
        SCOPED_TRACE(sysport ? "scsibios" : "INT 1Bh");
        write_file(path, header);
        std::filesystem::resize_file(path, header.size() + data);
        sxsi_close(0x20);
        ASSERT_EQ(sxsi_set_device_type(0x20, SXSI_DEVICE_HDD), 0);
        ASSERT_EQ(sxsi_open(0x20, path.c_str()), 0);

        const std::vector<Call> calls = {{0x1B, 0x8D20, 0, 0, 0, 0, 0, 0, 0}};
        start(calls);
        if (sysport) {
            std::memcpy(&main_memory[kProgram], sysport_call_program, sysport_call_program_size);
            std::memset(&main_memory[kBlock], 0, 24);
            memory_store16(&main_memory[kBlock], 0x8D20);
            main_memory[kBlock + 22] = 0x03; // carry set: the call must clear it
        }
        int partly_formatted = 0;
        for (int frame = 0; frame < 5000 && !main_memory[kDone]; frame++) {
            pccore_exec_frame(0);
            if (main_memory[kDone]) break;
            // Seen from the host between frames: a prefix formatted, the rest not yet.
            std::ifstream file(path, std::ios::binary);
            char first = 0, last = 0;
            file.seekg(std::streamoff(header.size())).read(&first, 1);
            file.seekg(-1, std::ios::end).read(&last, 1);
            if (uint8_t(first) == 0xE5 && last == 0) partly_formatted++;
        }
        if (sysport) {
            EXPECT_TRUE(main_memory[kDone]) << "the call did not return";
            EXPECT_EQ(memory_load16(&main_memory[kBlock]), 0x0020);
            EXPECT_EQ(main_memory[kBlock + 22] & FLAG_CF, 0);
        } else {
            const std::vector<Result> r = results(1);
            EXPECT_EQ(r[0].ax, 0x0020);
            EXPECT_FALSE(r[0].flags & FLAG_CF);
        }
        EXPECT_GE(partly_formatted, 2);
        const Bytes image = read_file(path);
        ASSERT_EQ(image.size(), header.size() + data);
        EXPECT_TRUE(std::equal(header.begin(), header.end(), image.begin()));
        EXPECT_EQ(size_t(std::count(image.begin() + header.size(), image.end(), 0xE5)), data);
    }
}

} // namespace

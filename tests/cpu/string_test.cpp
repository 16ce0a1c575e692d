// String instructions and REP: one element of each, the repetition's
// counts, clocks and ZF stops, the restart when a slice runs out, and the
// fast paths, which must leave exactly what the element loop leaves (memory,
// registers, clocks, faults) slice by slice.
#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <vector>

#include "tests/cpu/delivery_fixture.h"
#include "tests/cpu/insn_fixture.h"
#include "tests/cpu/segment_tables.h"

namespace {

using insn::kData;
using insn::kExtra;
using testbus::bus;
using testbus::PortWrite;

TEST(String, OneElement) {
    struct Case {
        const char *name;
        std::vector<uint8_t> code;
        bool down;
        uint32_t esi, edi, eax;
        uint32_t esi_after, edi_after, eax_after;
        uint32_t extra_after; // dword at ES:0010h
        int32_t clocks;
    } cases[] = {
        // clang-format off
        {"MOVSB", {0xA4}, false, 0x20, 0x10, 0, 0x21, 0x11, 0, 0x00000021, 5},
        {"MOVSW down", {0xA5}, true, 0x20, 0x10, 0, 0x1E, 0x0E, 0, 0x00002221, 5},
        {"MOVSD", {0x66, 0xA5}, false, 0x20, 0x10, 0, 0x24, 0x14, 0, 0x24232221, 5},
        {"MOVSB source wraps at 64K", {0xA4}, false, 0xABCDFFFF, 0x10, 0, 0xABCD0000, 0x11, 0, 0x000000FF, 5},
        {"MOVSB source from CS", {0x2E, 0xA4}, false, 0x0, 0x10, 0, 0x1, 0x11, 0, 0x0000002E, 5},
        {"LODSW", {0xAD}, false, 0x20, 0, 0xFFFF0000, 0x22, 0, 0xFFFF2221, 0, 5},
        {"LODSB from ES", {0x26, 0xAC}, false, 0x40, 0, 0, 0x41, 0, 0x77, 0, 5},
        {"STOSD down", {0x66, 0xAB}, true, 0, 0x10, 0xCAFEBABE, 0, 0x0C, 0xCAFEBABE, 0xCAFEBABE, 3},
        {"STOSB ignores a segment prefix", {0x2E, 0xAA}, false, 0, 0x10, 0x99, 0, 0x11, 0x99, 0x00000099, 3},
        {"SCASB", {0xAE}, false, 0, 0x40, 0x77, 0, 0x41, 0x77, 0, 7},
        {"CMPSB", {0xA6}, false, 0x20, 0x40, 0, 0x21, 0x41, 0, 0, 8},
        {"MOVSB with 32-bit addresses", {0x67, 0xA4}, false, 0x10020, 0x10, 0, 0x10021, 0x11, 0, 0x00000055, 5},
        // clang-format on
    };
    for (const Case &c : cases) {
        insn::setup();
        for (uint32_t i = 0; i < 0x10; i++)
            testbus::poke(kData + 0x20 + i, {uint8_t(0x21 + i)});
        testbus::poke(kData + 0xFFFF, {0xFF});
        testbus::poke(kData + 0x10020, {0x55});
        testbus::poke(kExtra + 0x40, {0x77});
        if (c.down) cpu_state.eflags |= FLAG_DF;
        cpu_state.regs[REG_ESI] = c.esi;
        cpu_state.regs[REG_EDI] = c.edi;
        cpu_state.regs[REG_EAX] = c.eax;
        ASSERT_EQ(insn::step(c.code), 0) << c.name;
        EXPECT_EQ(cpu_state.regs[REG_ESI], c.esi_after) << c.name;
        EXPECT_EQ(cpu_state.regs[REG_EDI], c.edi_after) << c.name;
        EXPECT_EQ(cpu_state.regs[REG_EAX], c.eax_after) << c.name;
        const uint32_t extra = testbus::peek16(kExtra + 0x10) | uint32_t(testbus::peek16(kExtra + 0x12))
                                                                    << 16;
        EXPECT_EQ(extra, c.extra_after) << c.name;
        EXPECT_EQ(insn::clocks_used(), c.clocks) << c.name;
    }
}

TEST(String, CompareFlags) {
    // CMPSB compares source with destination: 21h - 77h = AAh borrows.
    insn::setup();
    testbus::poke(kData + 0x20, {0x21});
    testbus::poke(kExtra + 0x40, {0x77});
    cpu_state.regs[REG_ESI] = 0x20;
    cpu_state.regs[REG_EDI] = 0x40;
    ASSERT_EQ(insn::step({0xA6}), 0);
    EXPECT_EQ(cpu_state.eflags & 0xD5, FLAG_CF | FLAG_SF | FLAG_AF | FLAG_PF);
    // SCASB compares the accumulator with ES:DI: equal.
    insn::setup();
    testbus::poke(kExtra + 0x40, {0x77});
    cpu_state.regs[REG_EAX] = 0x77;
    cpu_state.regs[REG_EDI] = 0x40;
    ASSERT_EQ(insn::step({0x2E, 0xAE}), 0);
    EXPECT_EQ(cpu_state.eflags & 0xD5, FLAG_ZF | FLAG_PF);
}

TEST(String, PortForms) {
    insn::setup();
    testbus::script_read(0x0D00, {0xAB});
    testbus::poke(kData + 0x20, {0x34, 0x12});
    cpu_state.regs[REG_EDX] = 0x0D00;
    cpu_state.regs[REG_ESI] = 0x20;
    cpu_state.regs[REG_EDI] = 0x30;
    ASSERT_EQ(insn::step({0x6C, 0x6F}), 0); // INSB
    ASSERT_EQ(testbus::step(), 0);          // OUTSW
    EXPECT_EQ(testbus::peek8(kExtra + 0x30), 0xAB);
    EXPECT_EQ(cpu_state.regs[REG_EDI], 0x31u);
    EXPECT_EQ(cpu_state.regs[REG_ESI], 0x22u);
    EXPECT_EQ(bus.port_writes, (std::vector<PortWrite>{{0xD00, 0x34}, {0xD01, 0x12}}));
    EXPECT_EQ(insn::clocks_used(), 12 + 14);
}

// INS reads the port before it writes memory: a write fault comes after the
// port was read. OUTS reads memory first: a read fault touches no port.
TEST(String, PortFormsFaultOrder) {
    insn::setup();
    insn::enter_protected();
    delivery::install();
    cpu_state.sreg_cache[SEG_ES] = insn::data_segment(kExtra, 0xFFFF, 0, false);
    testbus::script_read(0x0D00, {0xAB, 0xCD});
    cpu_state.regs[REG_EDX] = 0x0D00;
    EXPECT_EQ(insn::step({0x6C}), CPU_JUMP_EXCEPTION);
    EXPECT_TRUE(delivery::delivered(EXC_GP));
    EXPECT_EQ(bus.port_reads[0x0D00].size(), 1u); // one byte consumed
    EXPECT_EQ(cpu_state.regs[REG_EDI], 0u);

    insn::setup();
    insn::enter_protected();
    delivery::install();
    cpu_state.sreg_cache[SEG_DS].limit = 0x0F;
    cpu_state.regs[REG_EDX] = 0x0D00;
    cpu_state.regs[REG_ESI] = 0x20;
    EXPECT_EQ(insn::step({0x6E}), CPU_JUMP_EXCEPTION);
    EXPECT_TRUE(delivery::delivered(EXC_GP));
    EXPECT_TRUE(bus.port_writes.empty());
    EXPECT_EQ(cpu_state.regs[REG_ESI], 0x20u);
}

TEST(String, RepCountsClocksAndZf) {
    struct {
        const char *name;
        std::vector<uint8_t> code;
        uint32_t ecx;
        uint32_t ecx_after, esi_after;
        int32_t clocks;
    } cases[] = {
        // clang-format off
        {"REP MOVSB of 100 bytes", {0xF3, 0xA4}, 100, 0, 0x100 + 100, 5 + 100 * 5},
        {"REP MOVSB with CX 0", {0xF3, 0xA4}, 0, 0, 0x100, 5},
        {"CX 0 under 16-bit addressing keeps ECX", {0xF3, 0xA4}, 0x00050000, 0x00050000, 0x100, 5},
        {"REPE MOVSB ignores ZF", {0xF3, 0xA4}, 10, 0, 0x10A, 55},
        {"REPNE MOVSB ignores ZF", {0xF2, 0xA4}, 10, 0, 0x10A, 55},
        {"REPE CMPSB stops on the third", {0xF3, 0xA6}, 10, 7, 0x103, 5 + 3 * 8},
        {"REPNE CMPSB with CX 1 compares once", {0xF2, 0xA6}, 1, 0, 0x101, 5 + 8},
        {"REPNE SCASB finds the third", {0xF2, 0xAE}, 10, 7, 0x100, 5 + 3 * 7},
        {"REP LODSW", {0xF3, 0xAD}, 4, 0, 0x108, 5 + 4 * 5},
        {"REP STOSD with ECX", {0x67, 0x66, 0xF3, 0xAB}, 3, 0, 0x100, 5 + 3 * 3},
        // clang-format on
    };
    // Source and destination equal except at offset 2; ES:0102h holds AL.
    for (bool fast : {false, true}) {
        for (const auto &c : cases) {
            insn::setup();
            for (uint32_t i = 0; i < 0x100; i++) {
                testbus::poke(kData + 0x100 + i, {uint8_t(i)});
                testbus::poke(kExtra + 0x200 + i, {uint8_t(i == 2 ? 0xEE : i)});
            }
            testbus::poke(kExtra + 0x102, {0x5A});
            cpu_state.regs[REG_EAX] = 0x5A;
            cpu_state.regs[REG_ECX] = c.ecx;
            cpu_state.regs[REG_ESI] = 0x100;
            cpu_state.regs[REG_EDI] = c.code[1] == 0xAE ? 0x100 : 0x200;
            testbus::poke(insn::kCode, c.code);
            if (fast) {
                testbus::poke(insn::kCode + c.code.size(), {0xEB, 0xFE}); // JMP $
                testbus::execute(10000);
            } else {
                ASSERT_EQ(testbus::step(), 0) << c.name;
            }
            EXPECT_EQ(cpu_state.regs[REG_ECX], c.ecx_after) << c.name << " fast " << fast;
            EXPECT_EQ(cpu_state.regs[REG_ESI], c.esi_after) << c.name << " fast " << fast;
            if (!fast) {
                EXPECT_EQ(insn::clocks_used(), c.clocks) << c.name;
                EXPECT_EQ(cpu_state.eip, c.code.size()) << c.name;
            }
        }
    }
}

TEST(String, RepStosdResumesInTheNextSlice) {
    insn::setup();
    cpu_state.regs[REG_EAX] = 0x01020304;
    cpu_state.regs[REG_ECX] = 20;
    cpu_state.regs[REG_EDI] = 0x100;
    testbus::poke(insn::kCode + 0x40, {0x66, 0xF3, 0xAB, 0xEB, 0xFE});
    cpu_state.eip = 0x40;
    testbus::execute(5 + 3 * 7 - 2); // the seventh element runs the clock out
    EXPECT_EQ(cpu_state.eip, 0x40u); // back at the first prefix byte
    EXPECT_EQ(cpu_state.regs[REG_ECX], 13u);
    EXPECT_EQ(cpu_state.regs[REG_EDI], 0x100u + 7 * 4);
    EXPECT_EQ(cpu_state.remain_clock, -2);
    testbus::execute(5 + 3 * 13);
    EXPECT_EQ(cpu_state.eip, 0x43u);
    EXPECT_EQ(cpu_state.regs[REG_ECX], 0u);
    EXPECT_EQ(cpu_state.regs[REG_EDI], 0x100u + 20 * 4);
    EXPECT_EQ(cpu_state.remain_clock, 0);
    for (uint32_t i = 0; i < 20; i++)
        EXPECT_EQ(testbus::peek16(kExtra + 0x100 + 4 * i), 0x0304) << i;
    EXPECT_EQ(testbus::peek16(kExtra + 0x100 + 4 * 20), 0);
}

// ---- Fast paths against the element loop ----------------------------------------------------

// A device on the 32 KB at A8000h that records every access and charges a
// wait of two clocks for each, as VRAM does.
struct DeviceAccess {
    char kind; // 'r' or 'w'
    uint32_t address, value, size;
    bool operator==(const DeviceAccess &) const = default;
};
std::vector<DeviceAccess> device_log;
uint8_t device_ram[0x8000];
template <typename T> T device_read(uint32_t a) {
    T v;
    std::memcpy(&v, device_ram + (a & 0x7FFF), sizeof(T));
    device_log.push_back({'r', a, v, sizeof(T)});
    cpu_state.remain_clock -= 2;
    return v;
}
template <typename T> void device_write(uint32_t a, T v) {
    std::memcpy(device_ram + (a & 0x7FFF), &v, sizeof(T));
    device_log.push_back({'w', a, v, sizeof(T)});
    cpu_state.remain_clock -= 2;
}
constexpr MemoryHandlerSet kDevice = {device_read<uint8_t>,   device_write<uint8_t>, device_read<uint16_t>,
                                      device_write<uint16_t>, device_read<uint32_t>, device_write<uint32_t>};

struct Scenario {
    const char *name;
    std::vector<uint8_t> code; // the REP instruction; a JMP $ follows it
    uint16_t ds, es;
    uint32_t esi, edi, ecx;
    bool down;
    uint32_t region, size; // physical bytes compared
    bool a20 = true;
    // Nonzero: protected mode with paging (identity map), this page absent,
    // and the run ends at the #PF handler.
    uint32_t absent_page = 0;
    // The EMS window at C0000h, its first frame on 70000h, its second on
    // 7C000h.
    bool ems = false;
};

// The #PF handler of a paging scenario: what the fault left, then the end.
std::vector<uint32_t> fault_entry;
void record_fault_entry() {
    fault_entry = {cpu_state.regs[REG_ESI], cpu_state.regs[REG_EDI], cpu_state.regs[REG_ECX],
                   uint32_t(cpu_state.remain_clock), cpu_state.cr2};
    cpu_end_slice();
}

struct Outcome {
    std::vector<uint32_t> regs; // ESI EDI ECX EIP remain EFLAGS, after every slice
    std::vector<uint8_t> memory;
    std::vector<DeviceAccess> device;
};

// Runs a scenario in slices of `slice` clocks until the instruction is done,
// through the element loop (the DMA path steps one instruction at a time)
// or with the fast paths.
Outcome run(const Scenario &s, int32_t slice, bool fast) {
    insn::setup();
    memory_set_slot(kSlotPlaneA8, kDevice);
    if (s.ems) {
        memory_set_slot(kSlotEmsFirst, memory_ems_handlers);
        memory_set_slot(kSlotEmsFirst + 1, memory_ems_handlers);
        cpu_map_ems_page(0, 0x70000);
        cpu_map_ems_page(1, 0x7C000);
    }
    for (uint32_t i = 0; i < sizeof device_ram; i++)
        device_ram[i] = uint8_t(i * 7);
    device_log.clear();
    for (uint32_t i = 0; i < s.size; i++)
        testbus::poke(s.region + i, {uint8_t(i * 13 + 1)});
    testbus::set_segment(SEG_DS, s.ds);
    testbus::set_segment(SEG_ES, s.es);
    cpu_state.regs[REG_ESI] = s.esi;
    cpu_state.regs[REG_EDI] = s.edi;
    cpu_state.regs[REG_ECX] = s.ecx;
    cpu_state.regs[REG_EAX] = 0xA5C3E781;
    if (s.down) cpu_state.eflags |= FLAG_DF;
    std::vector<uint8_t> code = s.code;
    code.insert(code.end(), {0xEB, 0xFE});
    testbus::poke(insn::kCode, code);
    testbus::set_a20(s.a20);
    fault_entry.clear();
    if (s.absent_page) {
        insn::enter_protected(0);
        delivery::install();
        pm::enable_paging();
        memory_write32(pm::kPageTable0 + (s.absent_page >> 12) * 4, 0);
        cpu_tlb_flush_all();
        testbus::install(0xF1, record_fault_entry);
        testbus::poke(delivery::handler(EXC_PF), {0xF1});
    }
    bus.dma_active = fast ? 0 : 1;
    Outcome out;
    for (int guard = 0; guard < 100000 && cpu_state.eip != s.code.size() && fault_entry.empty(); guard++) {
        testbus::execute(slice);
        out.regs.insert(out.regs.end(),
                        {cpu_state.regs[REG_ESI], cpu_state.regs[REG_EDI], cpu_state.regs[REG_ECX],
                         cpu_state.eip, uint32_t(cpu_state.remain_clock), cpu_get_eflags()});
    }
    out.regs.insert(out.regs.end(), fault_entry.begin(), fault_entry.end());
    for (uint32_t i = 0; i < s.size; i++)
        out.memory.push_back(testbus::peek8(s.region + i));
    out.device = device_log;
    return out;
}

// In slices of each size, the fast paths leave what the element loop
// leaves: registers, clocks and EFLAGS after every slice, memory, device
// traffic, and the state at a page fault.
void expect_paths_agree(const Scenario &s, std::initializer_list<int32_t> slices) {
    for (int32_t slice : slices) {
        const Outcome element = run(s, slice, false);
        const Outcome fast = run(s, slice, true);
        EXPECT_EQ(fast.regs, element.regs) << s.name << " slice " << slice;
        EXPECT_EQ(fast.memory, element.memory) << s.name << " slice " << slice;
        EXPECT_EQ(fast.device, element.device) << s.name << " slice " << slice;
        EXPECT_FALSE(element.regs.empty()) << s.name;
        if (s.absent_page) { // the run ended in the #PF handler: CR2 last
            EXPECT_EQ(element.regs.back() & ~0xFFFu, s.absent_page) << s.name << " slice " << slice;
        }
    }
}

TEST(String, FastPathsMatchTheElementLoop) {
    const Scenario scenarios[] = {
        // clang-format off
        {"MOVSB forward", {0xF3, 0xA4}, 0x5000, 0x6000, 0x10, 0x20, 1000, false, 0x50000, 0x20000},
        {"MOVSB overlapping by one replicates", {0xF3, 0xA4}, 0x5000, 0x5000, 0x100, 0x101, 700, false, 0x50000,
         0x1000},
        {"MOVSW down, overlapping", {0xF3, 0xA5}, 0x5000, 0x5000, 0x400, 0x401, 300, true, 0x50000, 0x1000},
        {"MOVSD, source wraps at 64K", {0x66, 0xF3, 0xA5}, 0x5000, 0x6000, 0xFF00, 0x0, 200, false, 0x50000,
         0x20000},
        {"MOVSD down across 0", {0x66, 0xF3, 0xA5}, 0x5000, 0x6000, 0x40, 0x8000, 100, true, 0x50000, 0x20000},
        {"MOVSB up to text VRAM", {0xF3, 0xA4}, 0x5000, 0x9FF0, 0x0, 0x0, 0x200, false, 0x9F000, 0x2000},
        {"MOVSW into a device", {0xF3, 0xA5}, 0x5000, 0xA800, 0x10, 0x7F00, 0x100, false, 0x50000, 0x100},
        {"MOVSB from a device", {0xF3, 0xA4}, 0xA800, 0x6000, 0x7FF0, 0x0, 0x40, false, 0x60000, 0x100},
        {"STOSB over the BIOS byte at 457h", {0xF3, 0xAA}, 0, 0, 0, 0x400, 0x100, false, 0x0, 0x600},
        {"STOSW over the BIOS byte at 457h", {0xF3, 0xAB}, 0, 0, 0, 0x400, 0x100, false, 0x0, 0x600},
        {"STOSD down", {0x66, 0xF3, 0xAB}, 0, 0x6000, 0, 0x1000, 0x300, true, 0x60000, 0x2000},
        {"STOSB into a device", {0xF3, 0xAA}, 0, 0xA800, 0, 0x10, 0x50, false, 0x60000, 0x10},
        {"MOVSB into extended memory", {0x67, 0xF3, 0xA4}, 0x5000, 0x0000, 0x0, 0x200000, 0x3000, false,
         0x200000, 0x4000},
        {"MOVSB with A20 folding", {0x67, 0xF3, 0xA4}, 0x5000, 0xFFFF, 0x0, 0x0, 0x40, false, 0x0, 0x100, false},
        // Bytes are i * 13 + 1 from the region's start, so AL (81h) matches
        // at 80h in every 100h, and stretches 100h apart are equal.
        {"REPNE SCASB finds AL", {0xF2, 0xAE}, 0, 0x6000, 0, 0x10, 1000, false, 0x60000, 0x1000},
        {"REPE SCASB stops at once", {0xF3, 0xAE}, 0, 0x6000, 0, 0x10, 1000, false, 0x60000, 0x1000},
        {"REPNE SCASD down, no match", {0x66, 0xF2, 0xAF}, 0, 0x6000, 0, 0xF00, 0x300, true, 0x60000, 0x1000},
        {"REPE CMPSB over equal stretches", {0xF3, 0xA6}, 0x6000, 0x6000, 0x10, 0x110, 0x300, false, 0x60000,
         0x1000},
        {"REPE CMPSW down to a difference", {0xF3, 0xA7}, 0x6000, 0x6000, 0x800, 0x900, 0x600, true, 0x60000,
         0x1000},
        {"REPNE CMPSB, source wraps at 64K", {0xF2, 0xA6}, 0x5000, 0x6000, 0xFFF0, 0x0, 0x100, false, 0x50000,
         0x20000},
        {"REPNE SCASW from a device", {0xF2, 0xAF}, 0, 0xA800, 0, 0x7F00, 0x100, false, 0x60000, 0x10},
        // Paging: the first element runs the ordinary way to the end of its
        // page; the block after it starts on the absent page.
        {"STOSB into an absent page", {0xF3, 0xAA}, 0, 0x6000, 0, 0x1FFF, 0x800, false, 0x60000, 0x3000, true,
         0x62000},
        {"MOVSW, destination page absent", {0xF3, 0xA5}, 0x5000, 0x6000, 0x0, 0x1FFE, 0x800, false, 0x60000,
         0x3000, true, 0x62000},
        {"MOVSD down, source page absent", {0x66, 0xF3, 0xA5}, 0x5000, 0x6000, 0x1000, 0x2FFC, 0x200, true,
         0x60000, 0x3000, true, 0x50000},
        {"REPNE SCASB into an absent page", {0xF2, 0xAE}, 0, 0x6000, 0, 0x1FF0, 0x800, false, 0x60000, 0x3000, true,
         0x62000},
        {"REPE CMPSD, source page absent", {0x66, 0xF3, 0xA7}, 0x6000, 0x6000, 0x1F00, 0x0, 0x200, false, 0x60000,
         0x3000, true, 0x62000},
        // Through the rows: the EMS window's frames (a move across the end
        // of the first, onto the second's other RAM), the device both ways
        // and on both sides, and a device page that is absent.
        {"MOVSW out of the EMS window across its frames", {0xF3, 0xA5}, 0xC000, 0x6000, 0x3E00, 0x0, 0x800, false,
         0x60000, 0x20000, true, 0, true},
        {"MOVSD down into the EMS window", {0x66, 0xF3, 0xA5}, 0x5000, 0xC000, 0x1000, 0x4100, 0x300, true,
         0x50000, 0x30000, true, 0, true},
        {"STOSW into the EMS window", {0xF3, 0xAB}, 0, 0xC000, 0, 0x3FF0, 0x1000, false, 0x70000, 0x10000, true, 0,
         true},
        {"MOVSW from a device into the device, down", {0xF3, 0xA5}, 0xA800, 0xA800, 0x7000, 0x7F00, 0x700, true,
         0x60000, 0x10},
        {"MOVSB from the EMS window into a device", {0xF3, 0xA4}, 0xC000, 0xA800, 0x3FF0, 0x10, 0x300, false,
         0x70000, 0x10000, true, 0, true},
        {"STOSD into a device, a page of it absent", {0x66, 0xF3, 0xAB}, 0, 0xA800, 0, 0x0F00, 0x200, false, 0x60000,
         0x10, true, 0xA9000},
        {"REPNE CMPSW, the EMS window against a device", {0xF2, 0xA7}, 0xC000, 0xA800, 0x3F00, 0x0, 0x400, false,
         0x70000, 0x10000, true, 0, true},
        {"REPNE SCASB through the EMS window's frames", {0xF2, 0xAE}, 0, 0xC000, 0, 0x3F00, 0x600, false, 0x70000,
         0x10000, true, 0, true},
        // clang-format on
    };
    for (const Scenario &s : scenarios)
        expect_paths_agree(s, {37, 4000, 10000000});
}

// Short repetitions, which the fast paths take at once from the first
// element on: slices that end before, at and after the first element, the
// first element itself on an absent page, a device or the BIOS byte.
TEST(String, ShortRepetitionsMatchTheElementLoop) {
    const Scenario scenarios[] = {
        // clang-format off
        {"MOVSW, eight words", {0xF3, 0xA5}, 0x5000, 0x6000, 0x100, 0x200, 8, false, 0x50000, 0x20000},
        {"MOVSB, two bytes, overlapping", {0xF3, 0xA4}, 0x5000, 0x5000, 0x100, 0x101, 2, false, 0x50000, 0x1000},
        {"MOVSD down, three", {0x66, 0xF3, 0xA5}, 0x5000, 0x6000, 0x40, 0x80, 3, true, 0x50000, 0x20000},
        {"MOVSW, destination wraps at 64K", {0xF3, 0xA5}, 0x5000, 0x6000, 0x10, 0xFFFC, 6, false, 0x50000,
         0x20000},
        {"STOSB, four over the BIOS byte", {0xF3, 0xAA}, 0, 0, 0, 0x455, 4, false, 0x0, 0x600},
        {"STOSW, five into a device", {0xF3, 0xAB}, 0, 0xA800, 0, 0x10, 5, false, 0x60000, 0x10},
        {"STOSB, the first element on an absent page", {0xF3, 0xAA}, 0, 0x6000, 0, 0x2000, 9, false, 0x60000,
         0x3000, true, 0x62000},
        {"MOVSW, the first source element on an absent page", {0xF3, 0xA5}, 0x6000, 0x6000, 0x2000, 0x100, 9,
         false, 0x60000, 0x3000, true, 0x62000},
        // Real-mode moves done whole over conventional RAM, and their edges.
        {"MOVSB down, 64 overlapping by one", {0xF3, 0xA4}, 0x5000, 0x5000, 0x200, 0x201, 64, true, 0x50000,
         0x1000},
        {"MOVSW, 65 words", {0xF3, 0xA5}, 0x5000, 0x6000, 0x100, 0x200, 65, false, 0x50000, 0x20000},
        {"MOVSB, source from ES", {0x26, 0xF3, 0xA4}, 0x5001, 0x6000, 0x100, 0x300, 20, false, 0x50000, 0x20000},
        {"MOVSW, source wraps at 64K", {0xF3, 0xA5}, 0x5000, 0x6000, 0xFFF8, 0x100, 8, false, 0x58000, 0x10000},
        {"MOVSB over the BIOS byte at 457h", {0xF3, 0xA4}, 0x5000, 0, 0x100, 0x450, 16, false, 0x0, 0x600},
        {"MOVSW over the BIOS byte at 457h", {0xF3, 0xA5}, 0x5000, 0, 0x100, 0x450, 16, false, 0x0, 0x600},
        {"MOVSW out of the last words below A0000h", {0xF3, 0xA5}, 0x9FFF, 0x6000, 0x8, 0x100, 8, false, 0x60000,
         0x200},
        {"MOVSW down, source wraps below 0", {0xF3, 0xA5}, 0x5000, 0x6000, 0x4, 0x100, 8, true, 0x50000, 0x20000},
        // clang-format on
    };
    for (const Scenario &s : scenarios)
        expect_paths_agree(s, {3, 6, 12, 37, 10000000});
}

// A fault in the middle of a repetition: the elements before it are done
// and counted, the faulting one changed nothing; both paths agree.
TEST(String, FaultInTheMiddleOfARepetition) {
    for (bool fast : {false, true}) {
        insn::setup();
        insn::enter_protected();
        cpu_state.sreg_cache[SEG_ES].limit = 0x1FF;
        cpu_state.regs[REG_EDI] = 0x100;
        cpu_state.regs[REG_ECX] = 0x200;
        cpu_state.regs[REG_EAX] = 0x77;
        testbus::poke(insn::kCode, {0xF3, 0xAA, 0xEB, 0xFE});
        bus.dma_active = fast ? 0 : 1;
        testbus::execute(100000);
        EXPECT_TRUE(insn::faulted(EXC_GP)) << fast;
        EXPECT_EQ(cpu_state.eip, 0u) << fast;
        // DI 1FFh, the limit, is the last element stored.
        EXPECT_EQ(cpu_state.regs[REG_EDI], 0x200u) << fast;
        EXPECT_EQ(cpu_state.regs[REG_ECX], 0x200u - 0x100) << fast;
        EXPECT_EQ(testbus::peek8(kExtra + 0x1FF), 0x77) << fast;
        EXPECT_EQ(testbus::peek8(kExtra + 0x200), 0x00) << fast;
    }
}

} // namespace

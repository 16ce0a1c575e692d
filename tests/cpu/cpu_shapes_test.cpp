// The programs of the CPU shapes benchmark (bench/cpu_shapes.asm) that close
// with a HLT, run for a few passes on the machine the benchmark gives them:
// with the decoded-instruction cache off and on, in odd slices that end
// inside the loops, every slice must end in the same state; one instruction
// a slice must end where both do; and memory (VRAM included) must agree.
#include <gtest/gtest.h>

#include <vector>

#include "cpu/decoded.h"
#include "tests/cpu/cpu_shapes_setup.h"
#include "tests/cpu/slice_snapshot.h"

extern const uint8_t shapes_test_program[];
extern const size_t shapes_test_program_size;

namespace {

using cpu_shapes::Mode;
using cpu_shapes::Program;

constexpr uint32_t kPasses = 5;

struct Outcome {
    std::vector<SliceSnapshot> slices; // after every slice (not kept for single steps)
    SliceSnapshot last;
    std::vector<uint8_t> memory;
};

// Runs `p` for kPasses passes, its data seeded with a word a page, in
// slices of `slice` clocks.
Outcome run(const Program &p, bool cached, int32_t slice) {
    cpu_decode_cache = cached;
    cpu_decode_cache_flush();
    cpu_shapes::prepare(p, shapes_test_program, shapes_test_program_size, kPasses);
    if (p.mode == Mode::Vm86) testbus::poke(pm::handler(EXC_GP), {0xF4}); // the HLT faults to a HLT
    for (uint32_t i = 0; i < 4; i++)
        if (p.data[i]) memory_write16(p.data[i] + 2 * i, uint16_t(0x1234 + i));
    Outcome r;
    for (int i = 0; i < 400000 && !cpu_state.halted; i++) {
        testbus::execute(slice);
        if (slice > 1) r.slices.push_back(SliceSnapshot::take());
    }
    cpu_decode_cache = true;
    r.last = SliceSnapshot::take();
    r.last.remain_clock = 0; // slices of other lengths leave other clocks
    r.memory.assign(main_memory, main_memory + kMainMemorySize);
    // (The programs stay below 5 MB.)
    r.memory.insert(r.memory.end(), extended_memory.buffer, extended_memory.buffer + (4u << 20));
    for (uint32_t a = 0xA8000; a < 0xA9000; a++) // the graphics plane the copy writes
        r.memory.push_back(memory_read8(a));
    return r;
}

TEST(CpuShapesTest, SameResultCacheOffOnAndOneInstructionAtATime) {
    // What each program leaves in the first word or dword of its data after
    // kPasses passes (the ADD of 3, the copy's first word).
    struct Case {
        Program program;
        uint32_t expect; // the word the ADD of 3 lands on (its seed plus 3 a pass), the copy's first
    };
    const Case cases[] = {
        {{"rmw in RAM", 0x5800, 7, false, 0, false, Mode::Real, {0x10000}}, 3 * kPasses},
        {{"rmw in the EMS frame", 0x5800, 7, false, 0x50000, false, Mode::Real, {0xB8000}}, 3 * kPasses},
        {{"rmw in an upper memory block", 0x5800, 7, false, 0, false, Mode::Real, {0xD0000}}, 3 * kPasses},
        {{"rmw, virtual-8086 mode", 0x5800, 7, false, 0, false, Mode::Vm86, {0xC8000}}, 3 * kPasses},
        {{"rmw, 32-bit", 0x5C00, 7, false, 0, false, Mode::Flat, {0xC000}}, 0x1234 + 3 * kPasses},
        {{"rmw, 32-bit at 4 MB", 0x5C00, 7, false, 0, false, Mode::Flat, {0x400000}}, 0x1234 + 3 * kPasses},
        {{"rmw, 32-bit at 4 MB, paged", 0x5C00, 7, false, 0, false, Mode::Paged, {0x400000}}, 0x1234 + 3 * kPasses},
        {{"two pages", 0x6000, 6, false, 0, false, Mode::Real, {0x08000, 0x48000, 0x08000, 0x48000}}, 0},
        {{"four pages", 0x6000, 6, false, 0, false, Mode::Real, {0x08000, 0x48000, 0x88000, 0xC8000}}, 0},
        {{"two pages, virtual-8086", 0x6000, 6, false, 0, false, Mode::Vm86, {0x08000, 0x48000, 0x08000, 0x48000}},
         0},
        {{"three pages, virtual-8086", 0x6000, 6, false, 0, false, Mode::Vm86, {0x08000, 0x48000, 0x88000, 0x08000}},
         0},
        {{"four pages, virtual-8086", 0x6000, 6, false, 0, false, Mode::Vm86, {0x08000, 0x48000, 0x88000, 0xC8000}},
         0},
        {{"two pages, paged", 0x6400, 6, false, 0, false, Mode::Paged, {0x308000, 0x348000, 0x308000, 0x348000}}, 0},
        {{"three pages, paged", 0x6400, 6, false, 0, false, Mode::Paged, {0x308000, 0x348000, 0x388000, 0x308000}},
         0},
        {{"four pages, paged", 0x6400, 6, false, 0, false, Mode::Paged, {0x308000, 0x348000, 0x388000, 0x3C8000}},
         0},
        {{"a CR3 load every pass, then two pages", 0x6C00, 5, false, 0, false, Mode::Paged,
          {0x308000, 0x349000, 0x38A000, 0x3CB000}},
         0},
        {{"copy into VRAM, virtual-8086", 0x6800, 2053, false, 0, true, Mode::Vm86, {0x68000, 0xA8000}}, 0x1234},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.program.name);
        const Program &p = c.program;
        std::vector<Outcome> runs;
        for (const auto &[cached, slice] : {std::pair{false, 37}, std::pair{true, 37}, std::pair{true, 1}}) {
            runs.push_back(run(p, cached, slice));
            ASSERT_TRUE(cpu_state.halted) << "cache " << cached << ", slices of " << slice;
            EXPECT_EQ(cpu_state.regs[REG_EBP], 0u);
            if (c.expect) {
                const bool segmented = p.mode == Mode::Real || p.mode == Mode::Vm86;
                const uint32_t at = p.slot == 0x6800 ? 0xA8000 : p.data[0] + (segmented ? 0x8000 : 0);
                EXPECT_EQ(memory_read16(at), c.expect);
            }
        }
        ASSERT_EQ(runs[0].slices.size(), runs[1].slices.size());
        for (size_t i = 0; i < runs[0].slices.size(); i++)
            ASSERT_TRUE(runs[0].slices[i] == runs[1].slices[i]) << "after slice " << i;
        EXPECT_TRUE(runs[1].last == runs[2].last);
        EXPECT_TRUE(runs[0].memory == runs[1].memory);
        EXPECT_TRUE(runs[1].memory == runs[2].memory);
    }
}

} // namespace

namespace {

// Up to four pages that share a TLB slot, used in turn for 200 passes, stay
// in the TLB together: no walk replaces an entry another page still needs,
// so the pages the decoded records remember stay good (a few drops of the
// remembered pages, at the start, not several a pass), under paging in
// 32-bit code and in virtual-8086 mode.
TEST(CpuShapesTest, PagesSharingATlbSlotStayTogether) {
    const Program cases[] = {
        {"two pages, paged", 0x6400, 6, false, 0, false, Mode::Paged, {0x308000, 0x348000, 0x308000, 0x348000}},
        {"four pages, paged", 0x6400, 6, false, 0, false, Mode::Paged, {0x308000, 0x348000, 0x388000, 0x3C8000}},
        {"four pages 1 MB apart, paged", 0x6400, 6, false, 0, false, Mode::Paged,
         {0x108000, 0x208000, 0x308000, 0x408000}},
        {"three pages, virtual-8086", 0x6000, 6, false, 0, false, Mode::Vm86, {0x08000, 0x48000, 0x88000, 0x08000}},
        {"four pages, virtual-8086", 0x6000, 6, false, 0, false, Mode::Vm86, {0x08000, 0x48000, 0x88000, 0xC8000}},
    };
    for (const Program &p : cases) {
        SCOPED_TRACE(p.name);
        cpu_decode_cache_flush();
        cpu_shapes::prepare(p, shapes_test_program, shapes_test_program_size, 200);
        if (p.mode == Mode::Vm86) testbus::poke(pm::handler(EXC_GP), {0xF4});
        const uint64_t before = cpu_host_epoch;
        for (int i = 0; i < 100 && !cpu_state.halted; i++)
            testbus::execute(100000);
        ASSERT_TRUE(cpu_state.halted);
        EXPECT_EQ(cpu_state.regs[REG_EBP], 0u);
        EXPECT_LT(cpu_host_epoch - before, 16u);
    }
}

} // namespace

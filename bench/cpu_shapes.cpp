// Host cost of guest code shapes where a block cache could lose against the
// interpreter, each with the decoded-instruction cache off (argument 0) and
// on (argument 1):
//
// - DataAfterRet: a routine that increments a variable lying right after
//   its RET, called every pass;
// - StoreNext: a store into the immediate of the next instruction;
// - PatchCall: a store into a routine's immediate, then a call to it;
// - HotBlocks/N: N distinct blocks (two ALU instructions and a short JMP
//   each) run one after another, the working set a big program has;
//   HotBlocksTwoOrders/N the same blocks run in two orders by turns;
//   ShortBlocks/N blocks of two instructions (`add ax,bx / jmp short`);
// - Globals: MOV AX,[moffs] and the other direct-offset forms (A0h-A3h);
// - Mixed: calls with frames, a string move, MUL/DIV, a far call, INT, a
//   jump table, LOOP, PUSHA/POPA;
// - Scan: REPNE SCASB over 64 bytes;
// - Straight: the loop of bench_cpu_loop (16-bit), straight ALU code;
//   StraightEms the same from the EMS window at C0000h; Straight32 the
//   loop with 32-bit operands;
// - RepMovsEms: REP MOVSW of 4 KB out of the EMS window into RAM;
// - Vram: a sprite drawn with MOVSW into a graphics plane, a GRCG tile fill
//   with REP STOSW and the sprite again through the GRCG's read-modify-write
//   (the machine's own VRAM rows and GRCG ports);
// - Interp: a bytecode interpreter, LODSB and a jump through a table of
//   256 handlers;
// - CStyle: a call with two arguments to a function with a frame,
//   BP-relative arguments and locals, IMUL, IDIV and LEAVE;
// - Functions/K: 32-bit protected mode, a loop calling 192 small C-style
//   functions one after another and 16 through a pointer table: K 0 with
//   paging and the functions spread over 8 pages, K 1 the same unpaged at
//   4 MB, K 2 with paging and the code on one page, K 3 the same with the
//   table on that page too;
// - CStyleVm86: CStyle in virtual-8086 mode under paging, as under EMM386;
// - LoadOpStore16 (and Vm86): globals loaded, changed and stored back;
// - AluImm, AluReg: the ALU group (80h/81h/83h) on globals with immediates,
//   and the same with register sources;
// - LoadOpStore32 (Ds16, Paged): 32-bit code loading, changing and storing
//   globals, flat, through a 16-bit data segment, under paging; Rmw32
//   (Paged): the same work as read-modify-write forms;
// - RmwRam, RmwEms, RmwUmb: read-modify-writes of 16-bit globals in RAM, in
//   the EMS frame at C0000h and in D8000h; RmwRam32, RmwExt32 (Paged): the
//   same in 32-bit code in conventional memory and at 4 MB;
// - Pages<N>: loads and read-modify-writes on N pages 256 KB apart in turn
//   (pages that share a slot of a 64-entry TLB), real, virtual-8086 and
//   paged 32-bit; Pages4Apart the same on pages one page further apart each;
// - CopyVramVm86: REP MOVSW of 4 KB from 68000h into graphics VRAM at
//   A8000h in virtual-8086 mode; CopyVramApartVm86 the same from 69000h;
// - Cr3Reload: a CR3 load, then a load and an add on two other pages;
// - ShortBlocksImm/N: ShortBlocks with `add ax,imm16`.
//
// The guests run in real mode from cpu_shapes.asm (1000:0000) or a
// generated chain of blocks (4000:0000). Every benchmark runs a fixed count
// of slices after a warm-up, so one run is one measurement: under
//   valgrind --tool=callgrind --toggle-collect='*measured_slice*' bench_cpu_shapes
// the inclusive count of measured_slice divided by the "instructions"
// counter is the host instructions per guest instruction (REP elements count
// as guest instructions).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <utility>
#include <vector>

#include "cpu/decoded.h"
#include "tests/cpu/cpu_shapes_setup.h"

extern const uint8_t cpu_shapes_program[];
extern const size_t cpu_shapes_program_size;

namespace {

constexpr int32_t kSliceClocks = 200000;
constexpr int kSlices = 40;
constexpr uint32_t kStartPasses = 0x7FFFFFFF; // EBP: never reaches zero

// The timed part, a function of its own for callgrind's toggle.
[[gnu::noinline]] void measured_slice() {
    testbus::execute(kSliceClocks);
}

void prepare(uint16_t cs, uint16_t ip) {
    testbus::reset();
    cpu_shapes::prepare_segments(cs, ip, kStartPasses);
}

void run(benchmark::State &state, int64_t per_pass) {
    cpu_decode_cache = state.range(0) != 0;
    cpu_decode_cache_flush();
    testbus::execute(kSliceClocks); // warm-up: blocks decoded, pages seen
    const uint32_t start = cpu_state.regs[REG_EBP];
    for (auto _ : state)
        measured_slice();
    const int64_t passes = int64_t(start - cpu_state.regs[REG_EBP]);
    if (cpu_state.halted || passes <= 0) state.SkipWithError("the guest stopped looping");
    state.counters["MIPS"] =
        benchmark::Counter(double(passes * per_pass) / 1e6, benchmark::Counter::kIsRate);
    state.counters["instructions"] = double(passes * per_pass);
    cpu_decode_cache = true;
}

using cpu_shapes::Mode;
using cpu_shapes::Program;

// A program of cpu_shapes.asm on its machine.
void run_program(benchmark::State &state, const Program &p) {
    cpu_shapes::prepare(p, cpu_shapes_program, cpu_shapes_program_size, kStartPasses);
    run(state, p.per_pass);
}

constexpr Program kPrograms[] = {
    {"BM_ShapeDataAfterRet", 0x000, 5}, {"BM_ShapeStoreNext", 0x400, 5}, {"BM_ShapePatchCall", 0x800, 7},
    {"BM_ShapeGlobals", 0xC00, 7},      {"BM_ShapeMixed", 0x1000, 51},  {"BM_ShapeScan", 0x1400, 69},
    {"BM_ShapeStraight", 0x1800, 9},    {"BM_ShapeStraightEms", 0x1800, 9, true},
    {"BM_ShapeStraight32", 0x1C00, 9},
    {"BM_ShapeRepMovsEms", 0x2000, 2053, false, 0x50000},
    {"BM_ShapeVram", 0x2400, 886, false, 0, true},
    {"BM_ShapeInterp", 0x2800, 9},
    {"BM_ShapeCStyle", 0x4000, 21},
    {"BM_ShapeCStyleVm86", 0x4000, 21, false, 0, false, Mode::Vm86},
    {"BM_ShapeLoadOpStore16", 0x4400, 8},
    {"BM_ShapeLoadOpStore16Vm86", 0x4400, 8, false, 0, false, Mode::Vm86},
    {"BM_ShapeAluImm", 0x4800, 9},
    {"BM_ShapeAluReg", 0x4C00, 9},
    {"BM_ShapeLoadOpStore32", 0x5000, 8, false, 0, false, Mode::Flat},
    {"BM_ShapeLoadOpStore32Ds16", 0x5000, 8, false, 0, false, Mode::Ds16},
    {"BM_ShapeLoadOpStore32Paged", 0x5000, 8, false, 0, false, Mode::Paged},
    {"BM_ShapeRmw32", 0x5400, 4, false, 0, false, Mode::Flat},
    {"BM_ShapeRmw32Paged", 0x5400, 4, false, 0, false, Mode::Paged},
    {"BM_ShapeRmwRam", 0x5800, 7, false, 0, false, Mode::Real, {0x10000}},
    {"BM_ShapeRmwEms", 0x5800, 7, false, 0x50000, false, Mode::Real, {0xB8000}},
    {"BM_ShapeRmwUmb", 0x5800, 7, false, 0, false, Mode::Real, {0xD0000}},
    {"BM_ShapeRmwRam32", 0x5C00, 7, false, 0, false, Mode::Flat, {0xC000}},
    {"BM_ShapeRmwExt32", 0x5C00, 7, false, 0, false, Mode::Flat, {0x400000}},
    {"BM_ShapeRmwExt32Paged", 0x5C00, 7, false, 0, false, Mode::Paged, {0x400000}},
    // Pages 256 KB apart (one slot of a 64-entry TLB) used in turn, and
    // pages one page further apart each ("Apart").
    {"BM_ShapePages2", 0x6000, 6, false, 0, false, Mode::Real, {0x08000, 0x48000, 0x08000, 0x48000}},
    {"BM_ShapePages4", 0x6000, 6, false, 0, false, Mode::Real, {0x08000, 0x48000, 0x88000, 0xC8000}},
    {"BM_ShapePages2Vm86", 0x6000, 6, false, 0, false, Mode::Vm86, {0x08000, 0x48000, 0x08000, 0x48000}},
    {"BM_ShapePages3Vm86", 0x6000, 6, false, 0, false, Mode::Vm86, {0x08000, 0x48000, 0x88000, 0x08000}},
    {"BM_ShapePages4Vm86", 0x6000, 6, false, 0, false, Mode::Vm86, {0x08000, 0x48000, 0x88000, 0xC8000}},
    {"BM_ShapePages4ApartVm86", 0x6000, 6, false, 0, false, Mode::Vm86, {0x08000, 0x49000, 0x8A000, 0xCB000}},
    {"BM_ShapePages2Paged", 0x6400, 6, false, 0, false, Mode::Paged, {0x308000, 0x348000, 0x308000, 0x348000}},
    {"BM_ShapePages3Paged", 0x6400, 6, false, 0, false, Mode::Paged, {0x308000, 0x348000, 0x388000, 0x308000}},
    {"BM_ShapePages4Paged", 0x6400, 6, false, 0, false, Mode::Paged, {0x308000, 0x348000, 0x388000, 0x3C8000}},
    {"BM_ShapePages4ApartPaged", 0x6400, 6, false, 0, false, Mode::Paged, {0x308000, 0x349000, 0x38A000, 0x3CB000}},
    // A CR3 load every pass, then two pages.
    {"BM_ShapeCr3Reload", 0x6C00, 5, false, 0, false, Mode::Paged, {0x308000, 0x349000, 0x38A000, 0x3CB000}},
    // A buffer copied into graphics VRAM at A8000h: from 68000h (256 KB
    // below) and from 69000h.
    {"BM_ShapeCopyVramVm86", 0x6800, 2053, false, 0, true, Mode::Vm86, {0x68000, 0xA8000}},
    {"BM_ShapeCopyVramApartVm86", 0x6800, 2053, false, 0, true, Mode::Vm86, {0x69000, 0xA8000}},
};

// N blocks of `body` (ending in `jmp short next`, `size` instructions), the
// last one closing the pass with `dec ebp / jnz` instead of the JMP (one
// more instruction a pass).
void run_blocks(benchmark::State &state, std::initializer_list<uint8_t> body, int64_t size) {
    const auto blocks = uint32_t(state.range(1));
    std::vector<uint8_t> code;
    for (uint32_t i = 0; i < blocks; i++)
        code.insert(code.end(), body);
    code.resize(code.size() - 2);
    const int32_t back = -int32_t(code.size() + 6);
    code.insert(code.end(), {0x66, 0x4D, 0x0F, 0x85, uint8_t(back), uint8_t(back >> 8)});
    prepare(0x4000, 0);
    testbus::poke(0x40000, code);
    run(state, int64_t(blocks) * size + 1);
}
// `add ax,bx / xor dx,ax / jmp short next`.
void BM_ShapeHotBlocks(benchmark::State &state) {
    run_blocks(state, {0x01, 0xD8, 0x31, 0xC2, 0xEB, 0x00}, 3);
}
// `add ax,bx / jmp short next`.
void BM_ShapeShortBlocks(benchmark::State &state) {
    run_blocks(state, {0x01, 0xD8, 0xEB, 0x00}, 2);
}

// `add ax,1234h / jmp short next`.
void BM_ShapeShortBlocksImm(benchmark::State &state) {
    run_blocks(state, {0x05, 0x34, 0x12, 0xEB, 0x00}, 2);
}

// N blocks run in one order on even passes and in another on odd ones (SI
// counts the passes): `add ax,bx / xor dx,ax / test si,1 / jnz <odd next>`,
// then `jmp <even next>`. Blocks are decoded in the order the first pass
// meets them, so the other order reaches them all over the cache.
void BM_ShapeHotBlocksTwoOrders(benchmark::State &state) {
    const auto blocks = uint32_t(state.range(1));
    constexpr uint32_t kSize = 15;
    const uint32_t end = blocks * kSize;
    std::vector<uint8_t> code(end + 8);
    // Two cycles through every block from block 0, each closing at `end`.
    uint32_t seed = 12345;
    const auto order = [&] {
        std::vector<uint32_t> o(blocks);
        for (uint32_t i = 0; i < blocks; i++)
            o[i] = i;
        for (uint32_t i = blocks - 1; i > 1; i--) {
            seed = seed * 1103515245 + 12345;
            std::swap(o[i], o[1 + (seed >> 8) % i]);
        }
        std::vector<uint32_t> next(blocks);
        for (uint32_t i = 0; i < blocks; i++)
            next[o[i]] = i + 1 < blocks ? o[i + 1] * kSize : end;
        return next;
    };
    const std::vector<uint32_t> even = order(), odd = order();
    const auto rel16 = [&](uint32_t at, uint32_t from, uint32_t to) {
        const uint32_t d = to - from;
        code[at] = uint8_t(d);
        code[at + 1] = uint8_t(d >> 8);
    };
    for (uint32_t i = 0; i < blocks; i++) {
        const uint32_t at = i * kSize;
        const uint8_t body[] = {0x01, 0xD8, 0x31, 0xC2, 0xF7, 0xC6, 0x01, 0x00, 0x0F, 0x85, 0, 0, 0xE9, 0, 0};
        std::copy(std::begin(body), std::end(body), code.begin() + at);
        rel16(at + 10, at + 12, odd[i]);
        rel16(at + 13, at + 15, even[i]);
    }
    const uint8_t close[] = {0x46, 0x66, 0x4D, 0x0F, 0x85, 0, 0}; // inc si / dec ebp / jnz 0
    std::copy(std::begin(close), std::end(close), code.begin() + end);
    rel16(end + 5, end + 7, 0);
    prepare(0x4000, 0);
    testbus::poke(0x40000, code);
    // Four instructions a block on odd passes, five on even ones, three to close.
    run(state, (int64_t(blocks) * 9 + 6) / 2);
}

// 192 functions `mov eax,[esp+4] / add eax,i / xor edx,eax / ret`, called
// as `push ebx / call f / add esp,4`, then 16 of them through a table with
// `call [table + 4k]`, the pass closed by `dec ebp / jnz`.
void BM_ShapeFunctions(benchmark::State &state) {
    constexpr uint32_t kFunctions = 192, kThroughTable = 16, kFunctionSize = 10;
    const auto layout = state.range(1);
    const uint32_t base = layout == 1 ? 0x400000 : 0x200000;
    std::vector<uint8_t> main;
    const auto u32 = [](std::vector<uint8_t> &v, uint32_t x) {
        for (int i = 0; i < 4; i++)
            v.push_back(uint8_t(x >> (8 * i)));
    };
    const uint32_t main_size = kFunctions * 9 + kThroughTable * 6 + 7;
    const auto at = [&](uint32_t i) { // where function i lies
        if (layout >= 2) return base + ((main_size + 15) & ~15u) + i * kFunctionSize;
        return base + 0x1000 * (1 + i % 8) + (i / 8) * 16;
    };
    const uint32_t table = layout == 3 ? (at(kFunctions) + 15) & ~15u : base + 0x9000;
    for (uint32_t i = 0; i < kFunctions; i++) {
        main.insert(main.end(), {0x53, 0xE8}); // push ebx / call rel32
        u32(main, at(i) - (base + uint32_t(main.size()) + 4));
        main.insert(main.end(), {0x83, 0xC4, 0x04}); // add esp,4
    }
    for (uint32_t k = 0; k < kThroughTable; k++) {
        main.insert(main.end(), {0xFF, 0x15}); // call [table + 4k]
        u32(main, table + 4 * k);
    }
    main.insert(main.end(), {0x4D, 0x0F, 0x85}); // dec ebp / jnz top
    u32(main, uint32_t(0) - uint32_t(main.size() + 4));
    pm::setup();
    if (layout != 1) pm::enable_paging();
    testbus::poke(base, main);
    for (uint32_t i = 0; i < kFunctions; i++)
        testbus::poke(at(i), {0x8B, 0x44, 0x24, 0x04, 0x83, 0xC0, uint8_t(i), 0x31, 0xC2, 0xC3});
    for (uint32_t k = 0; k < kThroughTable; k++)
        memory_write32(table + 4 * k, at(k * 37 % kFunctions));
    cpu_state.eip = base;
    cpu_state.regs[REG_EBP] = kStartPasses;
    run(state, kFunctions * 7 + kThroughTable * 5 + 2);
}

void functions(benchmark::internal::Benchmark *b) {
    for (int64_t layout : {0, 1, 2, 3})
        for (int64_t on : {0, 1})
            b->Args({on, layout});
    b->Iterations(kSlices)->Unit(benchmark::kMillisecond);
}
void two_orders(benchmark::internal::Benchmark *b) { // 15 bytes a block: up to 4,096 in a segment
    for (int64_t n : {1536, 4096})
        for (int64_t on : {0, 1})
            b->Args({on, n});
    b->Iterations(kSlices)->Unit(benchmark::kMillisecond);
}
void shapes(benchmark::internal::Benchmark *b) {
    b->Arg(0)->Arg(1)->Iterations(kSlices)->Unit(benchmark::kMillisecond);
}
void hot_blocks(benchmark::internal::Benchmark *b) {
    for (int64_t n : {1536, 2048, 4096, 8192})
        for (int64_t on : {0, 1})
            b->Args({on, n});
    b->Iterations(kSlices)->Unit(benchmark::kMillisecond);
}

} // namespace

BENCHMARK(BM_ShapeHotBlocks)->Apply(hot_blocks);
BENCHMARK(BM_ShapeShortBlocks)->Apply(hot_blocks);
BENCHMARK(BM_ShapeShortBlocksImm)->Apply(hot_blocks);
BENCHMARK(BM_ShapeHotBlocksTwoOrders)->Apply(two_orders);
BENCHMARK(BM_ShapeFunctions)->Apply(functions);

int main(int argc, char **argv) {
    for (const Program &p : kPrograms)
        benchmark::RegisterBenchmark(p.name, [p](benchmark::State &state) { run_program(state, p); })
            ->Apply(shapes);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

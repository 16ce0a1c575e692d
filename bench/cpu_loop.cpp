// Throughput of one small integer loop, in millions of instructions per
// second (counter MIPS), in the four settings a PC-98 program meets it:
//
//   top: add eax,ebx / xor edx,eax / rol edx,3 / mov [di],edx /
//        mov ebx,[di+4] / sub ebx,esi / inc esi / dec ecx / jnz top
//
// - RealMode32: 32-bit operands (66h prefixes) in 16-bit real-mode code;
// - RealMode16: the same with 16-bit registers, only `dec ecx` 32-bit;
// - ProtectedFlat / ProtectedPaging: the 32-bit encoding in a flat 32-bit
//   code segment, with paging off and with 4 KB identity-mapped pages.
//
// Each runs with the decoded-instruction cache off (argument 0, the
// interpreter alone) and on (argument 1). The "instructions" counter is the
// guest instruction count of the whole run, for dividing a callgrind count.
//
// The data lives on another page than the code. ECX starts high enough
// never to reach zero, so the instruction count is nine per decrement.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "cpu/decoded.h"
#include "tests/cpu/segment_tables.h"

namespace {

const std::vector<uint8_t> kBody32In16 = {
    0x66, 0x01, 0xD8,       // add eax,ebx
    0x66, 0x31, 0xC2,       // xor edx,eax
    0x66, 0xC1, 0xC2, 0x03, // rol edx,3
    0x66, 0x89, 0x15,       // mov [di],edx
    0x66, 0x8B, 0x5D, 0x04, // mov ebx,[di+4]
    0x66, 0x29, 0xF3,       // sub ebx,esi
    0x66, 0x46,             // inc esi
    0x66, 0x49,             // dec ecx
};
const std::vector<uint8_t> kBody16 = {
    0x01, 0xD8,       // add ax,bx
    0x31, 0xC2,       // xor dx,ax
    0xC1, 0xC2, 0x03, // rol dx,3
    0x89, 0x15,       // mov [di],dx
    0x8B, 0x5D, 0x04, // mov bx,[di+4]
    0x29, 0xF3,       // sub bx,si
    0x46,             // inc si
    0x66, 0x49,       // dec ecx
};
const std::vector<uint8_t> kBody32 = {
    0x01, 0xD8,       // add eax,ebx
    0x31, 0xC2,       // xor edx,eax
    0xC1, 0xC2, 0x03, // rol edx,3
    0x89, 0x17,       // mov [edi],edx
    0x8B, 0x5F, 0x04, // mov ebx,[edi+4]
    0x29, 0xF3,       // sub ebx,esi
    0x46,             // inc esi
    0x49,             // dec ecx
};
constexpr int64_t kInstructionsPerPass = 9;
constexpr int32_t kSliceClocks = 1 << 20;
constexpr uint32_t kStartCount = 0x7FFFFFFF;

// The body followed by `jnz top`.
std::vector<uint8_t> loop(const std::vector<uint8_t> &body) {
    std::vector<uint8_t> code = body;
    code.push_back(0x75);
    code.push_back(uint8_t(-int(body.size() + 2)));
    return code;
}

void run(benchmark::State &state, uint32_t code_address) {
    cpu_decode_cache = state.range(0) != 0;
    cpu_state.regs[REG_ECX] = kStartCount;
    int64_t passes = 0;
    for (auto _ : state) {
        const uint32_t before = cpu_state.regs[REG_ECX];
        testbus::execute(kSliceClocks);
        passes += before - cpu_state.regs[REG_ECX];
        if (cpu_state.regs[REG_ECX] < 0x1000000) cpu_state.regs[REG_ECX] = kStartCount;
    }
    if (cpu_state.eip - code_address > 0x40) state.SkipWithError("the loop left its code");
    benchmark::DoNotOptimize(cpu_state.regs[REG_EDX]);
    state.counters["MIPS"] =
        benchmark::Counter(double(passes * kInstructionsPerPass) / 1e6, benchmark::Counter::kIsRate);
    state.counters["instructions"] = double(passes * kInstructionsPerPass);
    cpu_decode_cache = true;
}

// Code at 1000:0000, data at 1000:2000 (two pages further on).
void run_real_mode(benchmark::State &state, const std::vector<uint8_t> &body) {
    testbus::reset();
    testbus::real_mode_at(0x1000, 0);
    testbus::set_segment(SEG_DS, 0x1000);
    testbus::poke(0x10000, loop(body));
    cpu_state.regs[REG_EDI] = 0x2000;
    run(state, 0);
}

// Code at 200000h, data at 210000h, both in extended memory.
void run_protected(benchmark::State &state, bool paging) {
    pm::setup();
    if (paging) pm::enable_paging();
    constexpr uint32_t kCode = 0x200000;
    testbus::poke(kCode, loop(kBody32));
    cpu_state.eip = kCode;
    cpu_state.regs[REG_EDI] = 0x210000;
    run(state, kCode);
}

void BM_CpuLoopRealMode32(benchmark::State &state) {
    run_real_mode(state, kBody32In16);
}
void BM_CpuLoopRealMode16(benchmark::State &state) {
    run_real_mode(state, kBody16);
}
void BM_CpuLoopProtectedFlat(benchmark::State &state) {
    run_protected(state, false);
}
void BM_CpuLoopProtectedPaging(benchmark::State &state) {
    run_protected(state, true);
}
BENCHMARK(BM_CpuLoopRealMode32)->Arg(0)->Arg(1);
BENCHMARK(BM_CpuLoopRealMode16)->Arg(0)->Arg(1);
BENCHMARK(BM_CpuLoopProtectedFlat)->Arg(0)->Arg(1);
BENCHMARK(BM_CpuLoopProtectedPaging)->Arg(0)->Arg(1);

} // namespace

BENCHMARK_MAIN();

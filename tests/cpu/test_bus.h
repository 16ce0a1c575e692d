#pragma once
// The CPU test bus: a machine reduced to what the processor touches, shared
// by every CPU test and the CPU benchmarks.
//
// - Memory: the machine's physical dispatch with every row turned into plain
//   RAM and 14 MB of extended memory, so 0-EFFFFFh is one flat RAM array;
//   the A20 gate is the CPU record's a20_mask (set_a20).
// - Ports: every port of the machine's port dispatch answers through a stub
//   that records each byte written and serves scripted byte reads (FFh when
//   nothing is scripted).
// - Hooks: the BIOS trap, the machine reset of a panic and the DMA step are
//   recorded instead of reaching the machine.
// - Identity: an Intel P6 (Pentium III) or AMD K6 preset.
//
// Header-only so the benchmarks can use it too. Faults unwind with a
// non-local jump, so step/execute go through cpu_run_guarded.
#include <cstdint>
#include <cstring>
#include <deque>
#include <initializer_list>
#include <map>
#include <vector>

#include "cpu/cpu.h"
#include "cpu/cpuid.h"
#include "cpu/exception.h"
#include "cpu/exec.h"
#include "cpu/segments.h"
#include "bus/iocore.h"
#include "bus/memory.h"
#include "machine/pccore.h"

namespace testbus {

inline constexpr uint32_t kFlatEnd = 0xF00000; // plain RAM below this
inline constexpr uint32_t kExtendedSize = kFlatEnd - 0x100000;

struct PortWrite {
    uint16_t port;
    uint8_t value;
    bool operator==(const PortWrite &) const = default;
};

struct Bus {
    std::vector<PortWrite> port_writes;                 // every byte written, in order
    std::map<uint16_t, std::deque<uint8_t>> port_reads; // scripted answers per port
    std::vector<uint32_t> bios_traps;                   // addresses passed to bios_trap
    int machine_resets = 0;                             // panics that reset the machine
    int dma_steps = 0;                                  // DMA steps run
    uint8_t dma_active = 0;                             // what the CPU sees as the DMA flag
};
inline Bus bus;

enum class Model { IntelP6, AmdK6, Intel386 };

inline void port_out(uint16_t port, uint8_t value) {
    bus.port_writes.push_back({port, value});
}
inline uint8_t port_in(uint16_t port) {
    auto it = bus.port_reads.find(port);
    if (it == bus.port_reads.end() || it->second.empty()) return 0xFF;
    const uint8_t value = it->second.front();
    it->second.pop_front();
    return value;
}
inline void script_read(uint16_t port, std::initializer_list<uint8_t> bytes) {
    for (uint8_t b : bytes)
        bus.port_reads[port].push_back(b);
}

// The identity the machine's power-on reset would build for the preset.
inline void set_identity(Model model) {
    CpuidInfo &id = cpuid_info;
    std::memset(&id, 0, sizeof id);
    id.version = 1;
    auto text = [](char *dst, size_t size, const char *src) {
        std::memset(dst, 0, size);
        std::strncpy(dst, src, size - 1);
    };
    switch (model) {
    case Model::IntelP6: // Pentium III
        text(id.vendor, sizeof id.vendor, "GenuineIntel");
        text(id.brand, sizeof id.brand, "Intel(R) Pentium(R) III CPU ");
        id.family = 6, id.model = 7, id.stepping = 2;
        id.features = 0x03888113;
        break;
    case Model::AmdK6: // K6-2
        text(id.vendor, sizeof id.vendor, "AuthenticAMD");
        text(id.brand, sizeof id.brand, "AMD-K6(tm) 3D processor ");
        id.family = 5, id.model = 8, id.stepping = 12;
        id.features = 0x00800113;
        id.features_ext = 0x80000000;
        break;
    case Model::Intel386:
        text(id.vendor, sizeof id.vendor, "GenuineIntel");
        text(id.brand, sizeof id.brand, "Intel(R) 80386 Processor ");
        id.family = 3, id.model = 0, id.stepping = 8;
        id.eflags_mask = 0x40000;
        break;
    }
}

inline void set_a20(bool enabled) {
    cpu_state.a20_mask = enabled ? 0xFFFFFFFFu : 0x000FFFFFu;
}

// A fresh CPU on a fresh, zeroed flat bus.
inline void reset(Model model = Model::IntelP6) {
    static bool built = false;
    if (!built) {
        cpu_startup();
        iocore_create();
        iocore_build();
        for (uint32_t port = 0; port < 0x10000; port++) {
            iocore_attach_out(port, port_out);
            iocore_attach_in(port, port_in);
        }
        built = true;
    }
    bus = Bus{};
    set_identity(model);
    pccore = PcCoreState{};
    pccore.multiplier = 1;
    pccore.real_clock = 500000000;
    iocore.wait = 0;
    memory_install_plain_ram();
    cpu_set_extended_memory(kExtendedSize);
    std::memset(main_memory, 0, kMainMemorySize);
    std::memset(extended_memory.buffer, 0, extended_memory.size);
    cpu_build_opcode_tables(); // undo what a test patched in
    cpu_reset();
    cpu_first_fault = {0xFFFFFFFF, 0xFFFFFFFF};
    cpu_hooks = CpuHooks{};
    cpu_hooks.machine_reset = [] { bus.machine_resets++; };
    cpu_hooks.bios_trap = [](uint32_t address) { bus.bios_traps.push_back(address); };
    cpu_hooks.dma_step = [] { bus.dma_steps++; };
    cpu_hooks.dma_active = &bus.dma_active;
    set_a20(true);
}

// Physical memory, written through the same dispatch the CPU uses.
inline void poke(uint32_t physical, std::initializer_list<uint8_t> bytes) {
    for (uint8_t b : bytes)
        memory_write8(physical++, b);
}
inline void poke(uint32_t physical, const std::vector<uint8_t> &bytes) {
    for (uint8_t b : bytes)
        memory_write8(physical++, b);
}
inline void poke16(uint32_t physical, uint16_t value) {
    memory_write16(physical, value);
}
inline uint8_t peek8(uint32_t physical) {
    return memory_read8(physical);
}
inline uint16_t peek16(uint32_t physical) {
    return memory_read16(physical);
}

// Real-mode interrupt vector `vector` -> seg:off.
inline void set_ivt(uint32_t vector, uint16_t seg, uint16_t off) {
    poke16(vector * 4, off);
    poke16(vector * 4 + 2, seg);
}
// Word at SS:SP + n (real mode).
inline uint16_t stack_word(uint32_t n) {
    return peek16(cpu_state.sreg_cache[SEG_SS].base + ((cpu_state.regs[REG_ESP] + n) & 0xFFFF));
}
// A one-byte opcode slot for a test's own handler, in both rows (undone by
// reset). A REP fast path of that opcode would bypass the handler, so it goes.
inline void install(uint8_t opcode, OpcodeHandler handler) {
    opcode_table[0][opcode] = handler;
    opcode_table[1][opcode] = handler;
    opcode_rep_table[0][opcode] = nullptr;
    opcode_rep_table[1][opcode] = nullptr;
}

// Real mode, CS:IP = cs:ip, 16-bit code, every other segment 0.
inline void real_mode_at(uint16_t cs, uint16_t ip) {
    for (uint32_t i = 0; i < 6; i++)
        load_segreg(i, 0, 13);
    load_segreg(SEG_CS, cs, 13);
    cpu_state.eip = ip;
}
inline void set_segment(uint32_t index, uint16_t selector) {
    load_segreg(index, selector, 13);
}

// One instruction; returns 0, CPU_JUMP_EXCEPTION or CPU_JUMP_PANIC.
inline int step() {
    return cpu_run_guarded(cpu_step);
}
// One slice of `clocks`.
inline void execute(int32_t clocks) {
    cpu_state.remain_clock = clocks;
    cpu_state.slice_clock = clocks;
    cpu_execute();
}

} // namespace testbus

#pragma once
// The machine each program of bench/cpu_shapes.asm runs on, shared by the
// CPU shapes benchmark and the test that runs the same programs with the
// decoded-instruction cache off, on and one instruction at a time.
#include <cstdint>
#include <vector>

#include "bus/memory.h"
#include "core/machine_config.h"
#include "cpu/paging.h"
#include "display/crtc.h"
#include "display/vramctrl.h"
#include "tests/cpu/segment_tables.h"

namespace cpu_shapes {

// Where a program runs: real mode; virtual-8086 mode under paging (the
// first 4 MB mapped to themselves, user pages), as under EMM386; 32-bit
// protected mode, flat, with a 16-bit data segment (base 50000h, limit
// FFFFh) as DS, or flat under paging (the first 8 MB mapped to themselves).
enum class Mode { Real, Vm86, Flat, Ds16, Paged };

// A program of cpu_shapes.asm: name, slot, instructions a pass.
struct Program {
    const char *name;
    uint16_t slot;
    int64_t per_pass;
    bool ems = false;   // run at C000h through an EMS frame that maps 10000h
    uint32_t frame = 0; // else, when not 0: the EMS frame maps this at C0000h
    bool vram = false;  // the machine's VRAM rows and GRCG ports
    Mode mode = Mode::Real;
    // When not 0, the data the program works on: in real and virtual-8086
    // mode the linear bases of DS, ES, FS and GS; in 32-bit code ESI, EDI,
    // EBX and ECX.
    uint32_t data[4] = {};
};

// Real-mode segments (or virtual-8086 ones): code at cs:ip, DS = ES = CS.
inline void prepare_segments(uint16_t cs, uint16_t ip, uint32_t passes) {
    testbus::real_mode_at(cs, ip);
    testbus::set_segment(SEG_DS, cs);
    testbus::set_segment(SEG_ES, cs);
    testbus::set_segment(SEG_SS, 0x3000);
    cpu_state.regs[REG_ESP] = 0xFFF0;
    cpu_state.regs[REG_EBP] = passes;
}

// The machine, the registers and the program of `p` at 1000:slot (or
// C000:slot through the EMS window, or linear 10000h + slot in 32-bit code),
// EBP = passes.
inline void prepare(const Program &p, const uint8_t *blob, size_t size, uint32_t passes) {
    if (p.mode == Mode::Real) {
        testbus::reset();
        prepare_segments(p.ems ? 0xC000 : 0x1000, p.slot, passes);
    } else if (p.mode == Mode::Vm86) {
        pm::setup();
        pm::enable_paging();
        for (uint32_t page = 0; page < 0x110; page++)
            memory_write32(pm::kPageTable0 + page * 4, page << 12 | 7);
        cpu_set_eflags(FLAG_VM | FLAG_IOPL, FLAG_VM | FLAG_IOPL);
        prepare_segments(0x1000, p.slot, passes);
    } else {
        pm::setup();
        if (p.mode == Mode::Paged) {
            pm::enable_paging();
            for (uint32_t page = 0; page < 1024; page++)
                pm::map(page, pm::linear_page(page), 3);
        }
        if (p.mode == Mode::Ds16) load_segreg(SEG_DS, pm::kData16, EXC_GP);
        cpu_state.eip = 0x10000 + p.slot;
        cpu_state.regs[REG_EBP] = passes;
    }
    constexpr uint32_t kSegs[] = {SEG_DS, SEG_ES, SEG_FS, SEG_GS};
    constexpr uint32_t kRegs[] = {REG_ESI, REG_EDI, REG_EBX, REG_ECX};
    for (int i = 0; i < 4; i++) {
        if (!p.data[i]) continue;
        if (p.mode == Mode::Real || p.mode == Mode::Vm86)
            testbus::set_segment(kSegs[i], uint16_t(p.data[i] >> 4));
        else
            cpu_state.regs[kRegs[i]] = p.data[i];
    }
    testbus::poke(0x10000, std::vector<uint8_t>(blob, blob + size));
    testbus::set_ivt(0x60, 0x1000, 0x1380);
    if (p.ems || p.frame) {
        memory_set_slot(kSlotEmsFirst, memory_ems_handlers);
        memory_set_slot(kSlotEmsFirst + 1, memory_ems_handlers);
        cpu_map_ems_page(0, p.ems ? 0x10000 : p.frame);
    }
    if (p.vram) {
        crtc_reset(machine_config);
        memory_reset_handlers();
        crtc_bind();
        vramctrl_reset();
    }
}

} // namespace cpu_shapes

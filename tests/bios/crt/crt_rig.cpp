/*
 * Runs guest code on one booted machine, passing registers through a block of guest memory.
 * crt_rig_boot comes first; crt_rig_start then copies in the program and registers and points
 * CS:EIP at it, and crt_rig_run executes frames until the done byte is set. The state stays in the
 * global machine, so a second crt_rig_run carries on where the first stopped.
 */
#include "crt_rig.h"

#include <cstring>

#include "bios/bios.h"
#include "cpu/cpu.h"
#include "cpu/segments.h"
#include "bus/memory.h"
#include "machine/pccore.h"
#include "tests/bios/message_boot.h"

extern const uint8_t int18_call_program[];
extern const size_t int18_call_program_size;

namespace {

constexpr uint32_t kProgram = 0x8000;
// Block layout in bytes: 0-17 registers in, 20-37 registers out, 38-39 flags, 40 done.
constexpr uint32_t kDone = kGuestBlock + 40;
bool booted = false;

void store_regs(uint32_t at, const GuestRegs &r) {
    const uint16_t words[9] = {r.ax, r.bx, r.cx, r.dx, r.si, r.di, r.bp, r.ds, r.es};
    for (int i = 0; i < 9; i++) memory_store16(&main_memory[at + 2 * i], words[i]);
}

GuestRegs load_regs(uint32_t at) {
    uint16_t w[9];
    for (int i = 0; i < 9; i++) w[i] = memory_load16(&main_memory[at + 2 * i]);
    return GuestRegs{w[0], w[1], w[2], w[3], w[4], w[5], w[6], w[7], w[8]};
}

} // namespace

void crt_rig_boot() {
    if (booted) return;
    boot_plain_machine_to_message();
    booted = true;
}

void crt_rig_shutdown() {
    if (!booted) return;
    pccore_term();
    booted = false;
}

GuestCall crt_rig_start(const GuestRegs &in) {
    std::memcpy(&main_memory[kProgram], int18_call_program, int18_call_program_size);
    // Also clears the last call's done byte, or crt_rig_run would stop at once; the registers must
    // be stored after this.
    std::memset(&main_memory[kGuestBlock], 0, 42);
    store_regs(kGuestBlock, in);
    cpu_init_segment_real(SEG_CS, 0x0800, &cpu_state.sreg_cache[SEG_CS]);
    cpu_state.eip = 0;
    cpu_state.halted = 0;
    return GuestCall{};
}

GuestCall crt_rig_run(int frames) {
    for (int frame = 0; frame < frames && !main_memory[kDone]; frame++) pccore_exec_frame(0);
    GuestCall call{};
    call.done = main_memory[kDone] != 0;
    call.out = load_regs(kGuestBlock + 20);
    call.flags = memory_load16(&main_memory[kGuestBlock + 38]);
    return call;
}

void crt_rig_frames(int frames) {
    for (int frame = 0; frame < frames; frame++) pccore_exec_frame(0);
}

void crt_rig_put_keys(const uint16_t *words, int count) {
    for (int i = 0; i < count; i++) memory_store16(&main_memory[0x0502 + 2 * i], words[i]);
    memory_store16(&main_memory[0x0524], 0x0502);
    // The tail does not wrap here, so count must stay below 16: two words give 0506h, but 16 would
    // give 0522h, past the last slot at 0520h.
    memory_store16(&main_memory[0x0526], uint16_t(0x0502 + 2 * count));
    main_memory[0x0528] = uint8_t(count);
}

#pragma once
// Flag control and the virtual-interrupt rules shared by PUSHF, POPF, CLI,
// STI, IRET and INT n.
//
// With CR4.VME set, a virtual-8086 task running below IOPL 3 does not fault
// on the 16-bit PUSHF, POPF, CLI, STI and IRET: they work on the virtual
// interrupt flag (VIF) instead of IF, and the pushed FLAGS image shows VIF
// in the IF position with IOPL 3. STI, and a POPF or IRET that would set the
// virtual IF, fault while VIP (a virtual interrupt is pending) is set, so the
// monitor can deliver it. CR4.PVI gives CLI and STI the same meaning for
// protected-mode code at CPL 3.
#include <cstdint>

#include "cpu/cpu.h"

inline constexpr uint32_t CR4_VME = 1u << 0;
inline constexpr uint32_t CR4_PVI = 1u << 1;

// FLAGS images as pushed: VM and RF never appear; OF comes from ovflag.
inline constexpr uint32_t FLAGS_IMAGE16 = 0x00007FD7;
inline constexpr uint32_t FLAGS_IMAGE32 = 0x003C7FD7;

inline uint32_t cpu_iopl() {
    return (cpu_state.eflags & FLAG_IOPL) >> 12;
}
// Virtual-8086 mode below IOPL 3, where the instructions that touch IF are
// sensitive.
inline bool cpu_vm86_sensitive() {
    return cpu_state.vm86 && cpu_iopl() < 3;
}
inline bool cpu_vme_enabled() {
    return cpu_state.cr4 & CR4_VME;
}

inline uint16_t cpu_flags_image16() {
    return uint16_t(cpu_get_eflags() & FLAGS_IMAGE16);
}
// What a VME task sees of FLAGS: VIF as IF, IOPL 3.
inline uint16_t cpu_flags_virtual_image16() {
    const uint32_t flags = cpu_get_eflags();
    return uint16_t((flags & FLAGS_IMAGE16 & ~(FLAG_IF | FLAG_IOPL)) | ((flags & FLAG_VIF) ? FLAG_IF : 0) |
                    FLAG_IOPL);
}

// POPF and IRET end the slice when they change what decides whether an
// interrupt or a trap comes next (IF, TF, VIF, VIP, IOPL), the mode (VM) or
// return from a nested task, so that an interrupt the new flags allow is
// taken before the next instruction; otherwise the slice goes on.
inline void cpu_end_slice_if_flags_changed(uint32_t before) {
    constexpr uint32_t kDecisive = FLAG_IF | FLAG_TF | FLAG_VIF | FLAG_VIP | FLAG_IOPL | FLAG_VM;
    if (((before ^ cpu_state.eflags) & kDecisive) || (before & FLAG_NT)) cpu_end_slice();
}

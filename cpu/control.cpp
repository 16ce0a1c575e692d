// Near control transfer and software interrupts: JMP, Jcc, JCXZ, LOOP,
// CALL, RET, the far forms of real and virtual-8086 mode, IRET, INT n, INT3,
// INT1, INTO, BOUND, ENTER and LEAVE. Protected-mode far transfers are
// handed to cpu/far_transfer.h.
#include <type_traits>
#include <utility>

#include "cpu/access.h"
#include "cpu/alu.h"
#include "cpu/alu_forms.h"
#include "cpu/ea.h"
#include "cpu/exception.h"
#include "cpu/exec.h"
#include "cpu/far_transfer.h"
#include "cpu/flagctl.h"
#include "cpu/segments.h"
#include "cpu/stack.h"

namespace {

// ---- Shared steps -----------------------------------------------------------------------

// Steps over n instruction bytes that are not needed (a branch not taken).
inline void skip(uint32_t n) {
    cpu_state.eip = (cpu_state.eip + n) & cpu_eip_mask();
}
// rel8 targets wrap at 64 KB unless the operand size is 32 bits.
inline void jump_rel8() {
    const uint32_t disp = cpu_fetch_sb();
    const uint32_t target = cpu_state.eip + disp;
    cpu_jump_to(cpu_state.op32 ? target : target & 0xFFFF);
}
inline void jump_rel16() {
    const uint32_t disp = cpu_fetch_w();
    cpu_jump_to((cpu_state.eip + disp) & 0xFFFF);
}
inline void jump_rel32() {
    const uint32_t disp = cpu_fetch_d();
    cpu_jump_to(cpu_state.eip + disp);
}

// The second part of a memory operand (far pointer, BOUND pair) sits `delta`
// bytes further on, inside the same address-size wrap.
inline uint32_t ea_next(uint32_t offset, uint32_t delta) {
    return cpu_state.addr32 ? offset + delta : (offset + delta) & 0xFFFF;
}

inline bool protected_not_vm86() {
    return cpu_state.protected_mode && !cpu_state.vm86;
}

// In real and virtual-8086 mode a far target is checked against the limit
// of the code segment it will be, which is always the real-mode 64 KB, not
// against whatever the current CS cache holds.
inline void real_far_check(uint32_t offset) {
    if (offset > 0xFFFF) exception(EXC_GP, 0);
}
void real_far_load(uint16_t selector, uint32_t offset) {
    cpu_load_cs_real(selector);
    cpu_state.eip = offset;
}

// ---- JMP --------------------------------------------------------------------------------

void JMP_Jb() {
    cpu_state.remain_clock -= 7;
    jump_rel8();
}
void JMP_Jw() {
    cpu_state.remain_clock -= 7;
    jump_rel16();
}
void JMP_Jd() {
    cpu_state.remain_clock -= 7;
    jump_rel32();
}

// The target of an indirect near JMP or CALL: register form 7 clocks,
// memory form 11; a word target is zero-extended.
template <typename T> uint32_t near_target(uint32_t m) {
    if (m >= 0xC0) {
        cpu_state.remain_clock -= 7;
        return *Operand<T>::rm(m);
    }
    cpu_state.remain_clock -= 11;
    const uint32_t offset = cpu_ea(m);
    return Operand<T>::read(cpu_state.ea_seg, offset);
}
void JMP_Ew(uint32_t m) {
    cpu_jump_to(near_target<uint16_t>(m));
}
void JMP_Ed(uint32_t m) {
    cpu_jump_to(near_target<uint32_t>(m));
}

// A far pointer in memory: the offset (word or doubleword), then the selector.
template <typename T, void (*Transfer)(uint16_t, uint32_t)> void far_indirect(uint32_t m, int32_t clocks) {
    if (m >= 0xC0) exception(EXC_UD, 0);
    cpu_state.remain_clock -= clocks;
    const uint32_t at = cpu_ea(m);
    const uint32_t offset = Operand<T>::read(cpu_state.ea_seg, at);
    Transfer(cpu_virtual_memory_read_w(cpu_state.ea_seg, ea_next(at, sizeof(T))), offset);
}

void far_jump(uint16_t selector, uint32_t offset) {
    if (protected_not_vm86()) return cpu_far_jmp_pm(selector, offset);
    real_far_check(offset);
    real_far_load(selector, offset);
}
// The offset comes first in the instruction, then the selector.
void JMP_Apw() {
    cpu_state.remain_clock -= 11;
    const uint32_t offset = cpu_fetch_w();
    far_jump(uint16_t(cpu_fetch_w()), offset);
}
void JMP_Apd() {
    cpu_state.remain_clock -= 11;
    const uint32_t offset = cpu_fetch_d();
    far_jump(uint16_t(cpu_fetch_w()), offset);
}
void JMP_Epw(uint32_t m) {
    far_indirect<uint16_t, far_jump>(m, 11);
}
void JMP_Epd(uint32_t m) {
    far_indirect<uint32_t, far_jump>(m, 11);
}

// ---- Conditional jumps, JCXZ, LOOP -------------------------------------------------------

template <uint32_t CC> void Jcc_Jb() {
    if (!cpu_condition(CC)) {
        cpu_state.remain_clock -= 2;
        return skip(1);
    }
    cpu_state.remain_clock -= 7;
    jump_rel8();
}
template <uint32_t CC> void Jcc_Jw() {
    if (!cpu_condition(CC)) {
        cpu_state.remain_clock -= 2;
        return skip(2);
    }
    cpu_state.remain_clock -= 7;
    jump_rel16();
}
template <uint32_t CC> void Jcc_Jd() {
    if (!cpu_condition(CC)) {
        cpu_state.remain_clock -= 2;
        return skip(4);
    }
    cpu_state.remain_clock -= 7;
    jump_rel32();
}

// The counter of JCXZ and LOOP is chosen by the address size.
inline uint32_t counter() {
    return cpu_state.addr32 ? cpu_state.regs[REG_ECX] : cpu_state.regs[REG_ECX] & 0xFFFF;
}
inline void count_down() {
    if (cpu_state.addr32)
        cpu_state.regs[REG_ECX]--;
    else
        cpu_reg16(REG_ECX)--;
}

void JCXZ() {
    if (counter() != 0) {
        cpu_state.remain_clock -= 4;
        return skip(1);
    }
    cpu_state.remain_clock -= 8;
    jump_rel8();
}

// The counter moves only after the jump has been checked, so a target beyond
// the CS limit faults with the counter unchanged.
enum class LoopKind { Always, WhileEqual, WhileNotEqual };
template <LoopKind Kind> void loop() {
    bool taken = counter() != 1;
    if (Kind == LoopKind::WhileEqual) taken = taken && (cpu_state.eflags & FLAG_ZF);
    if (Kind == LoopKind::WhileNotEqual) taken = taken && !(cpu_state.eflags & FLAG_ZF);
    if (!taken) {
        cpu_state.remain_clock -= 4;
        skip(1);
    } else {
        cpu_state.remain_clock -= 8;
        jump_rel8();
    }
    count_down();
}
void LOOPNE() {
    loop<LoopKind::WhileNotEqual>();
}
void LOOPE() {
    loop<LoopKind::WhileEqual>();
}
void LOOP() {
    loop<LoopKind::Always>();
}

// ---- CALL and RET -------------------------------------------------------------------------

// The return offset is the EIP after the instruction (its low half for the
// 16-bit form).
template <typename T, void (*Push)(T)> void call_near(uint32_t target) {
    if (target > cpu_state.sreg_cache[SEG_CS].limit) exception(EXC_GP, 0);
    Push(T(cpu_state.eip));
    cpu_state.eip = target;
}
void CALL_Jw() {
    cpu_state.remain_clock -= 7;
    cpu_stack_arm_rollback();
    const uint32_t disp = cpu_fetch_w();
    call_near<uint16_t, cpu_push16>((cpu_state.eip + disp) & 0xFFFF);
    cpu_stack_disarm_rollback();
}
void CALL_Jd() {
    cpu_state.remain_clock -= 7;
    cpu_stack_arm_rollback();
    const uint32_t disp = cpu_fetch_d();
    call_near<uint32_t, cpu_push32>(cpu_state.eip + disp);
    cpu_stack_disarm_rollback();
}
void CALL_Ew(uint32_t m) {
    call_near<uint16_t, cpu_push16>(near_target<uint16_t>(m));
}
void CALL_Ed(uint32_t m) {
    call_near<uint32_t, cpu_push32>(near_target<uint32_t>(m));
}

// Word forms push CS and IP, doubleword forms CS zero-extended and EIP.
template <bool Dword> void far_call(uint16_t selector, uint32_t offset) {
    if (protected_not_vm86()) return cpu_far_call_pm(selector, offset);
    real_far_check(offset);
    using T = std::conditional_t<Dword, uint32_t, uint16_t>;
    if (uint8_t *frame = cpu_stack_real_push_host(2 * sizeof(T))) [[likely]] {
        memory_store<T>(frame + sizeof(T), cpu_state.sreg[SEG_CS]);
        memory_store<T>(frame, T(cpu_state.eip));
        cpu_stack_move(0u - 2 * uint32_t(sizeof(T)));
        return real_far_load(selector, offset);
    }
    cpu_stack_arm_rollback();
    if (Dword) {
        cpu_push32(cpu_state.sreg[SEG_CS]);
        cpu_push32(cpu_state.eip);
    } else {
        cpu_push16(cpu_state.sreg[SEG_CS]);
        cpu_push16(uint16_t(cpu_state.eip));
    }
    real_far_load(selector, offset);
    cpu_stack_disarm_rollback();
}
void CALL_Apw() {
    cpu_state.remain_clock -= 13;
    const uint32_t offset = cpu_fetch_w();
    far_call<false>(uint16_t(cpu_fetch_w()), offset);
}
void CALL_Apd() {
    cpu_state.remain_clock -= 13;
    const uint32_t offset = cpu_fetch_d();
    far_call<true>(uint16_t(cpu_fetch_w()), offset);
}
void CALL_Epw(uint32_t m) {
    far_indirect<uint16_t, far_call<false>>(m, 16);
}
void CALL_Epd(uint32_t m) {
    far_indirect<uint32_t, far_call<true>>(m, 16);
}

template <bool Dword> void near_return(uint32_t release) {
    cpu_stack_arm_rollback();
    cpu_jump_to(Dword ? cpu_pop32() : cpu_pop16());
    cpu_stack_move(release);
    cpu_stack_disarm_rollback();
}
void RETN_w() {
    cpu_state.remain_clock -= 11;
    near_return<false>(0);
}
void RETN_d() {
    cpu_state.remain_clock -= 11;
    near_return<true>(0);
}
void RETN_Iw_w() {
    cpu_state.remain_clock -= 11;
    near_return<false>(cpu_fetch_w());
}
void RETN_Iw_d() {
    cpu_state.remain_clock -= 11;
    near_return<true>(cpu_fetch_w());
}

// Offset, then selector (the low half of a doubleword in the 32-bit form).
template <bool Dword> void far_return(uint32_t release) {
    if (protected_not_vm86()) return cpu_far_ret_pm(release);
    using T = std::conditional_t<Dword, uint32_t, uint16_t>;
    if (const uint8_t *frame = cpu_stack_real_host(cpu_stack_top(), 2 * sizeof(T))) [[likely]] {
        const uint32_t offset = memory_load<T>(frame);
        real_far_check(offset);
        real_far_load(uint16_t(memory_load<T>(frame + sizeof(T))), offset);
        return cpu_stack_move(2 * uint32_t(sizeof(T)) + release);
    }
    cpu_stack_arm_rollback();
    const uint32_t offset = Dword ? cpu_pop32() : cpu_pop16();
    const uint16_t selector = uint16_t(Dword ? cpu_pop32() : cpu_pop16());
    real_far_check(offset);
    real_far_load(selector, offset);
    cpu_stack_move(release);
    cpu_stack_disarm_rollback();
}
void RETF_w() {
    cpu_state.remain_clock -= 15;
    far_return<false>(0);
}
void RETF_d() {
    cpu_state.remain_clock -= 15;
    far_return<true>(0);
}
void RETF_Iw_w() {
    cpu_state.remain_clock -= 15;
    far_return<false>(cpu_fetch_w());
}
void RETF_Iw_d() {
    cpu_state.remain_clock -= 15;
    far_return<true>(cpu_fetch_w());
}

// ---- IRET ---------------------------------------------------------------------------------

struct IretFrame {
    uint32_t eip;
    uint16_t cs;
    uint32_t flags;
};
template <bool Dword> [[gnu::always_inline]] inline IretFrame pop_iret_frame() {
    using T = std::conditional_t<Dword, uint32_t, uint16_t>;
    if (const uint8_t *at = cpu_stack_real_host(cpu_stack_top(), 3 * sizeof(T))) [[likely]] {
        cpu_stack_move(3 * uint32_t(sizeof(T)));
        return {memory_load<T>(at), uint16_t(memory_load<T>(at + sizeof(T))), memory_load<T>(at + 2 * sizeof(T))};
    }
    IretFrame frame;
    frame.eip = Dword ? cpu_pop32() : cpu_pop16();
    frame.cs = uint16_t(Dword ? cpu_pop32() : cpu_pop16());
    frame.flags = Dword ? cpu_pop32() : cpu_pop16();
    return frame;
}

// Real mode: IF and IOPL (and RF for IRETD) besides the always-written set;
// a 16-bit IRET writes the zero-extended word, so AC and ID come back 0.
template <bool Dword> void iret_real() {
    cpu_stack_arm_rollback();
    const IretFrame frame = pop_iret_frame<Dword>();
    real_far_check(frame.eip);
    real_far_load(frame.cs, frame.eip);
    cpu_set_eflags_checked(frame.flags, Dword ? FLAG_IF | FLAG_IOPL | FLAG_RF : FLAG_IF | FLAG_IOPL);
    cpu_stack_disarm_rollback();
}

// Virtual-8086 mode. At IOPL 3 IRET writes the popped image (a word
// zero-extended, as in real mode) with IF and RF, never IOPL or VM. Below
// IOPL 3 only the 16-bit form under CR4.VME runs: it changes the low 16 bits
// except IF and IOPL, and the popped IF goes to VIF; a popped TF, or a popped
// IF while a virtual interrupt is pending, traps to the monitor instead.
template <bool Dword> void iret_vm86() {
    const bool virtual_if = cpu_iopl() < 3;
    if (virtual_if && (Dword || !cpu_vme_enabled())) exception(EXC_GP, 0);
    cpu_stack_arm_rollback();
    const IretFrame frame = pop_iret_frame<Dword>();
    if (virtual_if) {
        if ((frame.flags & FLAG_TF) || ((frame.flags & FLAG_IF) && (cpu_state.eflags & FLAG_VIP)))
            exception(EXC_GP, 0);
    }
    real_far_check(frame.eip);
    real_far_load(frame.cs, frame.eip);
    if (virtual_if) {
        const uint32_t upper = cpu_get_eflags() & 0xFFFF0000u & ~FLAG_VIF;
        const uint32_t vif = (frame.flags & FLAG_IF) ? FLAG_VIF : 0;
        cpu_set_eflags_checked(upper | frame.flags | vif, FLAG_VIF);
    } else {
        cpu_set_eflags_checked(frame.flags, FLAG_IF | FLAG_RF);
    }
    cpu_stack_disarm_rollback();
}

template <bool Dword> void iret() {
    cpu_state.remain_clock -= 22;
    const uint32_t before = cpu_state.eflags;
    if (cpu_state.vm86)
        iret_vm86<Dword>();
    else if (cpu_state.protected_mode)
        IRET_pm();
    else
        iret_real<Dword>();
    cpu_end_slice_if_flags_changed(before);
}
void IRET() {
    iret<false>();
}
void IRETD() {
    iret<true>();
}

// ---- Software interrupts -------------------------------------------------------------------

void software_interrupt(uint32_t vector) {
    interrupt(vector, INTR_SOFTWARE, 0, 0);
}

void INT3() {
    cpu_state.remain_clock -= 33;
    software_interrupt(EXC_BP);
}
void INT1() {
    cpu_state.remain_clock -= 33;
    software_interrupt(EXC_DB);
}
void INTO() {
    if (!cpu_state.ovflag) {
        cpu_state.remain_clock -= 3;
        return;
    }
    cpu_state.remain_clock -= 35;
    software_interrupt(EXC_OF);
}

// Descriptor-table and TSS reads are supervisor accesses.
uint32_t system_read(uint32_t linear, uint32_t n) {
    if (cpu_state.paging)
        return n == 1 ? cpu_linear_memory_read_b(linear, ACCESS_KIND_DATA)
                      : cpu_linear_memory_read_w(linear, ACCESS_KIND_DATA);
    return n == 1 ? memory_read8(linear) : memory_read16(linear);
}

// The interrupt-redirection bitmap: 32 bytes just below the I/O map base of
// a 32-bit TSS, one bit per vector; a clear bit sends INT n of a VME task to
// its own real-mode vector table. A 16-bit TSS, or a map outside the TSS
// limit, redirects nothing.
bool interrupt_redirected(uint32_t vector) {
    const SegmentDescriptor &tss = cpu_state.tr_cache;
    if (!tss.valid || tss.segment || !(tss.type & 8) || tss.limit < 0x67) return false;
    const uint32_t byte = system_read(tss.base + 0x66, 2) - 32 + (vector >> 3);
    if (byte > tss.limit) return false;
    return !((system_read(tss.base + byte, 1) >> (vector & 7)) & 1);
}

// Delivery through the task's real-mode vector table at linear 0, as an 8086
// would take it. At IOPL 3 IF is cleared; below it the pushed image carries
// VIF as IF with IOPL 3, and VIF is cleared instead.
void interrupt_vm86_redirect(uint32_t vector) {
    cpu_state.remain_clock -= 20;
    cpu_stack_arm_rollback();
    const uint32_t kind = ACCESS_KIND_USER | ACCESS_KIND_DATA;
    const uint32_t entry = vector * 4;
    const uint16_t ip = cpu_state.paging ? cpu_linear_memory_read_w(entry, kind) : memory_read16(entry);
    const uint16_t cs =
        cpu_state.paging ? cpu_linear_memory_read_w(entry + 2, kind) : memory_read16(entry + 2);
    const bool virtual_if = cpu_iopl() < 3;
    cpu_push16(virtual_if ? cpu_flags_virtual_image16() : cpu_flags_image16());
    cpu_push16(cpu_state.sreg[SEG_CS]);
    cpu_push16(uint16_t(cpu_state.eip));
    cpu_state.eflags &= ~(FLAG_TF | (virtual_if ? FLAG_VIF : FLAG_IF));
    cpu_state.trap = 0;
    real_far_load(cs, ip);
    cpu_stack_disarm_rollback();
}

// In virtual-8086 mode INT n is IOPL-sensitive: below IOPL 3 it traps to the
// monitor (before the vector is even fetched) unless CR4.VME lets the
// redirection bitmap send it to the task's own vector table.
void INT_Ib() {
    cpu_state.remain_clock -= 37;
    if (!cpu_state.vm86) return software_interrupt(cpu_fetch_b());
    const bool vme = cpu_vme_enabled();
    if (cpu_iopl() < 3 && !vme) exception(EXC_GP, 0);
    const uint32_t vector = cpu_fetch_b();
    if (vme) {
        if (interrupt_redirected(vector)) return interrupt_vm86_redirect(vector);
        if (cpu_iopl() < 3) exception(EXC_GP, 0);
    }
    software_interrupt(vector);
}

// ---- BOUND, ENTER, LEAVE ---------------------------------------------------------------------

// Signed bounds; the upper one is read only when the lower test passed.
template <typename T> void bound() {
    using Signed = std::make_signed_t<T>;
    cpu_state.remain_clock -= 13;
    const uint32_t m = cpu_fetch_b();
    if (m >= 0xC0) exception(EXC_UD, 0);
    const uint32_t at = cpu_ea(m);
    const Signed index = Signed(T(cpu_state.regs[(m >> 3) & 7]));
    if (index < Signed(Operand<T>::read(cpu_state.ea_seg, at))) exception(EXC_BR, 0);
    if (index > Signed(Operand<T>::read(cpu_state.ea_seg, ea_next(at, sizeof(T))))) exception(EXC_BR, 0);
}
void BOUND_GwMa() {
    bound<uint16_t>();
}
void BOUND_GdMa() {
    bound<uint32_t>();
}

// ENTER size, level: push (E)BP, copy level - 1 frame pointers of the outer
// procedures, push the new frame pointer, then reserve `size` bytes. A write
// at the final stack pointer is probed first, so a frame that does not fit
// (#SS on the limit, #PF on an absent page) faults before any register or
// byte changes.
template <typename T, void (*Push)(T)> void enter() {
    const uint32_t size = cpu_fetch_w();
    const uint32_t level = cpu_fetch_b() & 0x1F;
    cpu_state.remain_clock -= level == 0 ? 11 : level == 1 ? 15 : 12 + 4 * (level - 1);
    const uint32_t bytes = uint32_t(sizeof(T)) * (level == 0 ? 1 : level + 1) + size;
    cpu_virtual_memory_probe_write(SEG_SS, cpu_stack_offset(0u - bytes), sizeof(T));
    cpu_stack_arm_rollback();
    Push(T(cpu_state.regs[REG_EBP]));
    const T frame = T(cpu_state.regs[REG_ESP]);
    if (level > 0) {
        uint32_t pointer = cpu_state.regs[REG_EBP];
        for (uint32_t i = 1; i < level; i++) {
            pointer -= sizeof(T);
            if (!cpu_state.stack_32) pointer &= 0xFFFF;
            Push(Operand<T>::read(SEG_SS, pointer));
        }
        Push(frame);
    }
    if constexpr (sizeof(T) == 2)
        cpu_reg16(REG_EBP) = frame;
    else
        cpu_state.regs[REG_EBP] = frame;
    cpu_stack_move(0u - size);
    cpu_stack_disarm_rollback();
}
void ENTER_w() {
    enter<uint16_t, cpu_push16>();
}
void ENTER_d() {
    enter<uint32_t, cpu_push32>();
}

void LEAVE() {
    cpu_state.remain_clock -= 4;
    cpu_stack_arm_rollback();
    if (cpu_state.stack_32)
        cpu_state.regs[REG_ESP] = cpu_state.regs[REG_EBP];
    else
        cpu_reg16(REG_ESP) = cpu_reg16(REG_EBP);
    if (cpu_state.op32)
        cpu_state.regs[REG_EBP] = cpu_pop32();
    else
        cpu_reg16(REG_EBP) = cpu_pop16();
    cpu_stack_disarm_rollback();
}

template <uint32_t... CC> void install_conditions(std::integer_sequence<uint32_t, CC...>) {
    ((opcode_table[0][0x70 + CC] = opcode_table[1][0x70 + CC] = Jcc_Jb<CC>), ...);
    ((opcode_table_0f[0][0x80 + CC] = Jcc_Jw<CC>), ...);
    ((opcode_table_0f[1][0x80 + CC] = Jcc_Jd<CC>), ...);
}

} // namespace

void install_control() {
    install_conditions(std::make_integer_sequence<uint32_t, 16>{});
    static constexpr struct {
        uint8_t opcode;
        OpcodeHandler word, dword;
    } kRows[] = {
        {0xEB, JMP_Jb, JMP_Jb},
        {0xE9, JMP_Jw, JMP_Jd},
        {0xEA, JMP_Apw, JMP_Apd},
        {0xE3, JCXZ, JCXZ},
        {0xE0, LOOPNE, LOOPNE},
        {0xE1, LOOPE, LOOPE},
        {0xE2, LOOP, LOOP},
        {0xE8, CALL_Jw, CALL_Jd},
        {0x9A, CALL_Apw, CALL_Apd},
        {0xC3, RETN_w, RETN_d},
        {0xC2, RETN_Iw_w, RETN_Iw_d},
        {0xCB, RETF_w, RETF_d},
        {0xCA, RETF_Iw_w, RETF_Iw_d},
        {0xCF, IRET, IRETD},
        {0xCC, INT3, INT3},
        {0xF1, INT1, INT1},
        {0xCE, INTO, INTO},
        {0xCD, INT_Ib, INT_Ib},
        {0x62, BOUND_GwMa, BOUND_GdMa},
        {0xC8, ENTER_w, ENTER_d},
        {0xC9, LEAVE, LEAVE},
    };
    for (const auto &r : kRows) {
        opcode_table[0][r.opcode] = r.word;
        opcode_table[1][r.opcode] = r.dword;
    }
    GroupModrmHandler *const group5_w = opcode_group_table.modrm[GROUP5_W];
    GroupModrmHandler *const group5_d = opcode_group_table.modrm[GROUP5_D];
    group5_w[2] = CALL_Ew;
    group5_d[2] = CALL_Ed;
    group5_w[3] = CALL_Epw;
    group5_d[3] = CALL_Epd;
    group5_w[4] = JMP_Ew;
    group5_d[4] = JMP_Ed;
    group5_w[5] = JMP_Epw;
    group5_d[5] = JMP_Epd;
}

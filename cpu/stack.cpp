// Stack instructions: PUSH and POP of registers, immediates, memory and
// segment registers, PUSHA and POPA. (PUSHF/POPF are flag control, the
// pushes of CALL, ENTER and LEAVE are control transfer.)
#include "cpu/stack.h"

#include <utility>

#include "cpu/alu_forms.h"
#include "cpu/ea.h"
#include "cpu/exception.h"
#include "cpu/exec.h"
#include "cpu/segments.h"

namespace {

// ---- General registers (50-5F) -----------------------------------------------------

// PUSH SP pushes the value SP had before the push.
template <uint32_t R> void PUSH_r16() {
    cpu_state.remain_clock -= 3;
    cpu_push16(cpu_reg16(R));
}
template <uint32_t R> void PUSH_r32() {
    cpu_state.remain_clock -= 3;
    cpu_push32(cpu_state.regs[R]);
}
// POP SP and POP ESP: the popped value replaces the incremented pointer.
template <uint32_t R> void POP_r16() {
    cpu_state.remain_clock -= 5;
    const uint16_t value = cpu_pop16();
    cpu_reg16(R) = value;
}
template <uint32_t R> void POP_r32() {
    cpu_state.remain_clock -= 5;
    const uint32_t value = cpu_pop32();
    cpu_state.regs[R] = value;
}

// ---- Immediates (68, 6A) -------------------------------------------------------------

void PUSH_Ib() {
    cpu_state.remain_clock -= 3;
    const uint32_t value = cpu_fetch_sb();
    if (cpu_state.op32)
        cpu_push32(value);
    else
        cpu_push16(uint16_t(value));
}
void PUSH_Iw() {
    cpu_state.remain_clock -= 3;
    cpu_push16(uint16_t(cpu_fetch_w()));
}
void PUSH_Id() {
    cpu_state.remain_clock -= 3;
    cpu_push32(cpu_fetch_d());
}

// ---- Memory operands (FF /6, 8F) ---------------------------------------------------------

// The operand is read before anything is pushed.
template <typename T, void (*Push)(T)> void push_rm(uint32_t m) {
    if (m >= 0xC0) {
        cpu_state.remain_clock -= 2;
        return Push(*Operand<T>::rm(m));
    }
    cpu_state.remain_clock -= 5;
    const uint32_t offset = cpu_ea(m);
    Push(Operand<T>::read(cpu_state.ea_seg, offset));
}
void PUSH_Ew(uint32_t m) {
    push_rm<uint16_t, cpu_push16>(m);
}
void PUSH_Ed(uint32_t m) {
    push_rm<uint32_t, cpu_push32>(m);
}

// The pop comes before the ModR/M byte is even fetched, so an address built
// on ESP sees the incremented pointer; a fault in the store puts ESP back.
// The reg field is not examined.
template <typename T, T (*Pop)()> void pop_rm() {
    cpu_state.remain_clock -= 5;
    cpu_stack_arm_rollback();
    const T value = Pop();
    const uint32_t m = cpu_fetch_b();
    if (m >= 0xC0) {
        *Operand<T>::rm(m) = value;
    } else {
        const uint32_t offset = cpu_ea(m);
        Operand<T>::write(cpu_state.ea_seg, offset, value);
    }
    cpu_stack_disarm_rollback();
}
void POP_Ew() {
    pop_rm<uint16_t, cpu_pop16>();
}
void POP_Ed() {
    pop_rm<uint32_t, cpu_pop32>();
}

// ---- Segment registers (06 0E 16 1E, 07 17 1F, 0F A0 A1 A8 A9) ----------------------------

template <uint32_t S> void PUSH16_Sreg() {
    cpu_state.remain_clock -= 3;
    cpu_push16(cpu_state.sreg[S]);
}
// Four bytes: the selector zero-extended.
template <uint32_t S> void PUSH32_Sreg() {
    cpu_state.remain_clock -= 3;
    cpu_push32(cpu_state.sreg[S]);
}

// A load that faults (#GP, #SS, #NP) finds ESP restored. After POP SS the
// next instruction runs in the same step, so SS:ESP change as one.
template <uint32_t S, typename Pop> void pop_sreg(Pop pop) {
    cpu_state.remain_clock -= 5;
    cpu_stack_arm_rollback();
    const uint16_t selector = uint16_t(pop());
    load_segreg(S, selector, EXC_GP);
    cpu_stack_disarm_rollback();
    if (S == SEG_SS) cpu_open_shadow();
}
template <uint32_t S> void POP16_Sreg() {
    pop_sreg<S>(cpu_pop16);
}
template <uint32_t S> void POP32_Sreg() {
    pop_sreg<S>(cpu_pop32);
}

// ---- PUSHA, POPA (60, 61) ------------------------------------------------------------------

// EAX ECX EDX EBX, the stack pointer of before the instruction, EBP ESI EDI.
template <typename T, void (*Push)(T)> void push_all() {
    cpu_stack_arm_rollback();
    const T original_sp = T(cpu_state.regs[REG_ESP]);
    for (uint32_t r = REG_EAX; r <= REG_EDI; r++)
        Push(r == REG_ESP ? original_sp : T(cpu_state.regs[r]));
    cpu_stack_disarm_rollback();
}
void PUSHA() {
    cpu_state.remain_clock -= 17;
    push_all<uint16_t, cpu_push16>();
}
void PUSHAD() {
    cpu_state.remain_clock -= 17;
    push_all<uint32_t, cpu_push32>();
}

// Every slot is read before any register changes, so a fault on the last
// slot leaves all of them (and ESP) as they were. The stored SP is skipped.
template <typename T, T (*Pop)()> void pop_all(void (*store)(uint32_t, T)) {
    cpu_stack_arm_rollback();
    T values[8];
    for (uint32_t r = 8; r-- > 0;)
        values[r] = Pop();
    cpu_stack_disarm_rollback();
    for (uint32_t r = REG_EAX; r <= REG_EDI; r++)
        if (r != REG_ESP) store(r, values[r]);
}
void POPA() {
    cpu_state.remain_clock -= 19;
    pop_all<uint16_t, cpu_pop16>([](uint32_t r, uint16_t v) { cpu_reg16(r) = v; });
}
void POPAD() {
    cpu_state.remain_clock -= 19;
    pop_all<uint32_t, cpu_pop32>([](uint32_t r, uint32_t v) { cpu_state.regs[r] = v; });
}

template <uint32_t... R> void install_registers(std::integer_sequence<uint32_t, R...>) {
    ((opcode_table[0][0x50 + R] = PUSH_r16<R>), ...);
    ((opcode_table[1][0x50 + R] = PUSH_r32<R>), ...);
    ((opcode_table[0][0x58 + R] = POP_r16<R>), ...);
    ((opcode_table[1][0x58 + R] = POP_r32<R>), ...);
}

} // namespace

void install_stack() {
    install_registers(std::make_integer_sequence<uint32_t, 8>{});
    for (int row = 0; row < 2; row++)
        opcode_table[row][0x6A] = PUSH_Ib;
    opcode_table[0][0x68] = PUSH_Iw;
    opcode_table[1][0x68] = PUSH_Id;
    opcode_table[0][0x8F] = POP_Ew;
    opcode_table[1][0x8F] = POP_Ed;
    opcode_group_table.modrm[GROUP5_W][6] = PUSH_Ew;
    opcode_group_table.modrm[GROUP5_D][6] = PUSH_Ed;
    opcode_table[0][0x60] = PUSHA;
    opcode_table[1][0x60] = PUSHAD;
    opcode_table[0][0x61] = POPA;
    opcode_table[1][0x61] = POPAD;

    opcode_table[0][0x06] = PUSH16_Sreg<SEG_ES>;
    opcode_table[1][0x06] = PUSH32_Sreg<SEG_ES>;
    opcode_table[0][0x0E] = PUSH16_Sreg<SEG_CS>;
    opcode_table[1][0x0E] = PUSH32_Sreg<SEG_CS>;
    opcode_table[0][0x16] = PUSH16_Sreg<SEG_SS>;
    opcode_table[1][0x16] = PUSH32_Sreg<SEG_SS>;
    opcode_table[0][0x1E] = PUSH16_Sreg<SEG_DS>;
    opcode_table[1][0x1E] = PUSH32_Sreg<SEG_DS>;
    opcode_table_0f[0][0xA0] = PUSH16_Sreg<SEG_FS>;
    opcode_table_0f[1][0xA0] = PUSH32_Sreg<SEG_FS>;
    opcode_table_0f[0][0xA8] = PUSH16_Sreg<SEG_GS>;
    opcode_table_0f[1][0xA8] = PUSH32_Sreg<SEG_GS>;

    opcode_table[0][0x07] = POP16_Sreg<SEG_ES>;
    opcode_table[1][0x07] = POP32_Sreg<SEG_ES>;
    opcode_table[0][0x17] = POP16_Sreg<SEG_SS>;
    opcode_table[1][0x17] = POP32_Sreg<SEG_SS>;
    opcode_table[0][0x1F] = POP16_Sreg<SEG_DS>;
    opcode_table[1][0x1F] = POP32_Sreg<SEG_DS>;
    opcode_table_0f[0][0xA1] = POP16_Sreg<SEG_FS>;
    opcode_table_0f[1][0xA1] = POP32_Sreg<SEG_FS>;
    opcode_table_0f[0][0xA9] = POP16_Sreg<SEG_GS>;
    opcode_table_0f[1][0xA9] = POP32_Sreg<SEG_GS>;
}

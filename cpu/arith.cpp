// Integer arithmetic: ADD ADC SUB SBB CMP, INC DEC NEG, MUL IMUL, DIV IDIV.
//
// The flag arithmetic lives in cpu/alu.h and the operand forms in
// cpu/alu_forms.h; this file names every form and installs it.
#include "cpu/alu.h"
#include "cpu/alu_forms.h"
#include "cpu/exception.h"
#include "cpu/exec.h"
#include "cpu/muldiv.h"

namespace {

// ---- ADD ADC SUB SBB CMP ----------------------------------------------------------
// E,G and G,E cost 7 with a memory operand, 2 with registers; CMP only reads
// memory and costs 5 there; acc,imm costs 2.

constexpr OpcodeHandler ADD_EbGb = alu_form_EG<uint8_t, alu_add<uint8_t>, 7, 2>;
constexpr OpcodeHandler ADD_EwGw = alu_form_EG<uint16_t, alu_add<uint16_t>, 7, 2>;
constexpr OpcodeHandler ADD_EdGd = alu_form_EG<uint32_t, alu_add<uint32_t>, 7, 2>;
// Here the reg-field register is the destination and the E operand, register or memory, is only a
// source. The direction is carried by the form template alone; the kernel is the same alu_add as
// in the E,G trio above.
constexpr OpcodeHandler ADD_GbEb = alu_form_GE<uint8_t, alu_add<uint8_t>, 7, 2>;
constexpr OpcodeHandler ADD_GwEw = alu_form_GE<uint16_t, alu_add<uint16_t>, 7, 2>;
constexpr OpcodeHandler ADD_GdEd = alu_form_GE<uint32_t, alu_add<uint32_t>, 7, 2>;
// The accumulator forms have no ModRM byte and so no memory variant, which is why they take one
// clock count instead of a memory and register pair.
constexpr OpcodeHandler ADD_ALIb = alu_form_acc<uint8_t, alu_add<uint8_t>, 2>;
constexpr OpcodeHandler ADD_AXIw = alu_form_acc<uint16_t, alu_add<uint16_t>, 2>;
constexpr OpcodeHandler ADD_EAXId = alu_form_acc<uint32_t, alu_add<uint32_t>, 2>;

// ADC also adds the incoming CF, so multiword sums work: FFFFFFFFh + 1 in the low half leaves 0
// with CF set, and ADC then carries that 1 into the high half.
constexpr OpcodeHandler ADC_EbGb = alu_form_EG<uint8_t, alu_adc<uint8_t>, 7, 2>;
constexpr OpcodeHandler ADC_EwGw = alu_form_EG<uint16_t, alu_adc<uint16_t>, 7, 2>;
constexpr OpcodeHandler ADC_EdGd = alu_form_EG<uint32_t, alu_adc<uint32_t>, 7, 2>;
constexpr OpcodeHandler ADC_GbEb = alu_form_GE<uint8_t, alu_adc<uint8_t>, 7, 2>;
constexpr OpcodeHandler ADC_GwEw = alu_form_GE<uint16_t, alu_adc<uint16_t>, 7, 2>;
constexpr OpcodeHandler ADC_GdEd = alu_form_GE<uint32_t, alu_adc<uint32_t>, 7, 2>;
constexpr OpcodeHandler ADC_ALIb = alu_form_acc<uint8_t, alu_adc<uint8_t>, 2>;
constexpr OpcodeHandler ADC_AXIw = alu_form_acc<uint16_t, alu_adc<uint16_t>, 2>;
constexpr OpcodeHandler ADC_EAXId = alu_form_acc<uint32_t, alu_adc<uint32_t>, 2>;

constexpr OpcodeHandler SUB_EbGb = alu_form_EG<uint8_t, alu_sub<uint8_t>, 7, 2>;
constexpr OpcodeHandler SUB_EwGw = alu_form_EG<uint16_t, alu_sub<uint16_t>, 7, 2>;
constexpr OpcodeHandler SUB_EdGd = alu_form_EG<uint32_t, alu_sub<uint32_t>, 7, 2>;
// Direction matters for subtraction: this trio computes G - E into G, while the E,G trio computes
// E - G into E.
constexpr OpcodeHandler SUB_GbEb = alu_form_GE<uint8_t, alu_sub<uint8_t>, 7, 2>;
constexpr OpcodeHandler SUB_GwEw = alu_form_GE<uint16_t, alu_sub<uint16_t>, 7, 2>;
constexpr OpcodeHandler SUB_GdEd = alu_form_GE<uint32_t, alu_sub<uint32_t>, 7, 2>;
constexpr OpcodeHandler SUB_ALIb = alu_form_acc<uint8_t, alu_sub<uint8_t>, 2>;
constexpr OpcodeHandler SUB_AXIw = alu_form_acc<uint16_t, alu_sub<uint16_t>, 2>;
constexpr OpcodeHandler SUB_EAXId = alu_form_acc<uint32_t, alu_sub<uint32_t>, 2>;

// SBB subtracts the incoming CF as a borrow: 5 - 3 gives 2 with CF clear and 1 with CF set. It
// therefore depends on the flags left by the previous instruction.
constexpr OpcodeHandler SBB_EbGb = alu_form_EG<uint8_t, alu_sbb<uint8_t>, 7, 2>;
constexpr OpcodeHandler SBB_EwGw = alu_form_EG<uint16_t, alu_sbb<uint16_t>, 7, 2>;
constexpr OpcodeHandler SBB_EdGd = alu_form_EG<uint32_t, alu_sbb<uint32_t>, 7, 2>;
constexpr OpcodeHandler SBB_GbEb = alu_form_GE<uint8_t, alu_sbb<uint8_t>, 7, 2>;
constexpr OpcodeHandler SBB_GwEw = alu_form_GE<uint16_t, alu_sbb<uint16_t>, 7, 2>;
constexpr OpcodeHandler SBB_GdEd = alu_form_GE<uint32_t, alu_sbb<uint32_t>, 7, 2>;
constexpr OpcodeHandler SBB_ALIb = alu_form_acc<uint8_t, alu_sbb<uint8_t>, 2>;
constexpr OpcodeHandler SBB_AXIw = alu_form_acc<uint16_t, alu_sbb<uint16_t>, 2>;
constexpr OpcodeHandler SBB_EAXId = alu_form_acc<uint32_t, alu_sbb<uint32_t>, 2>;

// The trailing false is passed only by the CMP forms, whose difference goes to the flags and is
// not stored. Dropping it would select the template's default, the one used by operations that do
// store their result.
constexpr OpcodeHandler CMP_EbGb = alu_form_EG<uint8_t, alu_cmp<uint8_t>, 5, 2, false>;
constexpr OpcodeHandler CMP_EwGw = alu_form_EG<uint16_t, alu_cmp<uint16_t>, 5, 2, false>;
constexpr OpcodeHandler CMP_EdGd = alu_form_EG<uint32_t, alu_cmp<uint32_t>, 5, 2, false>;
constexpr OpcodeHandler CMP_GbEb = alu_form_GE<uint8_t, alu_cmp<uint8_t>, 5, 2, false>;
constexpr OpcodeHandler CMP_GwEw = alu_form_GE<uint16_t, alu_cmp<uint16_t>, 5, 2, false>;
constexpr OpcodeHandler CMP_GdEd = alu_form_GE<uint32_t, alu_cmp<uint32_t>, 5, 2, false>;
constexpr OpcodeHandler CMP_ALIb = alu_form_acc<uint8_t, alu_cmp<uint8_t>, 2, false>;
constexpr OpcodeHandler CMP_AXIw = alu_form_acc<uint16_t, alu_cmp<uint16_t>, 2, false>;
constexpr OpcodeHandler CMP_EAXId = alu_form_acc<uint32_t, alu_cmp<uint32_t>, 2, false>;

// Group 1 members: the dispatcher has charged 7 or 2 clocks (CMP included)
// and fetched the immediate, sign-extended for 83h.
constexpr auto ADD_EbIb_reg = alu_group_reg<uint8_t, alu_add<uint8_t>>;
constexpr auto ADD_EbIb_mem = alu_group_mem<uint8_t, alu_add<uint8_t>>;
// The word and doubleword members serve both 81h and 83h, since the immediate is already at
// operand width when they run: an 83h byte of F0h arrives as FFF0h for a word operand.
constexpr auto ADD_EwIw_reg = alu_group_reg<uint16_t, alu_add<uint16_t>>;
constexpr auto ADD_EwIw_mem = alu_group_mem<uint16_t, alu_add<uint16_t>>;
constexpr auto ADD_EdId_reg = alu_group_reg<uint32_t, alu_add<uint32_t>>;
constexpr auto ADD_EdId_mem = alu_group_mem<uint32_t, alu_add<uint32_t>>;
constexpr auto ADC_EbIb_reg = alu_group_reg<uint8_t, alu_adc<uint8_t>>;
constexpr auto ADC_EbIb_mem = alu_group_mem<uint8_t, alu_adc<uint8_t>>;
constexpr auto ADC_EwIw_reg = alu_group_reg<uint16_t, alu_adc<uint16_t>>;
constexpr auto ADC_EwIw_mem = alu_group_mem<uint16_t, alu_adc<uint16_t>>;
constexpr auto ADC_EdId_reg = alu_group_reg<uint32_t, alu_adc<uint32_t>>;
constexpr auto ADC_EdId_mem = alu_group_mem<uint32_t, alu_adc<uint32_t>>;
constexpr auto SBB_EbIb_reg = alu_group_reg<uint8_t, alu_sbb<uint8_t>>;
constexpr auto SBB_EbIb_mem = alu_group_mem<uint8_t, alu_sbb<uint8_t>>;
constexpr auto SBB_EwIw_reg = alu_group_reg<uint16_t, alu_sbb<uint16_t>>;
constexpr auto SBB_EwIw_mem = alu_group_mem<uint16_t, alu_sbb<uint16_t>>;
constexpr auto SBB_EdId_reg = alu_group_reg<uint32_t, alu_sbb<uint32_t>>;
constexpr auto SBB_EdId_mem = alu_group_mem<uint32_t, alu_sbb<uint32_t>>;
constexpr auto SUB_EbIb_reg = alu_group_reg<uint8_t, alu_sub<uint8_t>>;
constexpr auto SUB_EbIb_mem = alu_group_mem<uint8_t, alu_sub<uint8_t>>;
constexpr auto SUB_EwIw_reg = alu_group_reg<uint16_t, alu_sub<uint16_t>>;
constexpr auto SUB_EwIw_mem = alu_group_mem<uint16_t, alu_sub<uint16_t>>;
constexpr auto SUB_EdId_reg = alu_group_reg<uint32_t, alu_sub<uint32_t>>;
constexpr auto SUB_EdId_mem = alu_group_mem<uint32_t, alu_sub<uint32_t>>;
// CMP uses the _ro templates because it has no result to store. With the plain group templates it
// would be treated like SUB, as an operation that updates its operand.
constexpr auto CMP_EbIb_reg = alu_group_reg_ro<uint8_t, alu_cmp<uint8_t>>;
constexpr auto CMP_EbIb_mem = alu_group_mem_ro<uint8_t, alu_cmp<uint8_t>>;
constexpr auto CMP_EwIw_reg = alu_group_reg_ro<uint16_t, alu_cmp<uint16_t>>;
constexpr auto CMP_EwIw_mem = alu_group_mem_ro<uint16_t, alu_cmp<uint16_t>>;
constexpr auto CMP_EdId_reg = alu_group_reg_ro<uint32_t, alu_cmp<uint32_t>>;
constexpr auto CMP_EdId_mem = alu_group_mem_ro<uint32_t, alu_cmp<uint32_t>>;

// ---- INC DEC ---------------------------------------------------------------------------

// Register in the opcode: 2 clocks.
template <typename T, AluKernel<T> Op, uint32_t R> void step_register() {
    // R is a template argument, so each register gets its own handler and nothing has to be
    // decoded at run time. The kernel signature takes two operands, and the 0 only fills the
    // second one. INC and DEC have kernels of their own instead of using alu_add with 1 because on
    // x86 they leave CF unchanged.
    cpu_charge(2);
    // The word branch goes through cpu_reg16 so that the upper half of the register survives: INC
    // AX on 1234FFFFh gives 12340000h, not 12350000h. Only 2-byte and 4-byte types may be used
    // here; a byte type would fall into the other branch and address the whole 32-bit register.
    if constexpr (sizeof(T) == 2)
        cpu_reg16(R) = Op(cpu_reg16(R), 0);
    else
        cpu_state.regs[R] = Op(cpu_state.regs[R], 0);
}
template <uint32_t R> void inc_w() {
    step_register<uint16_t, alu_inc<uint16_t>, R>();
}
template <uint32_t R> void inc_d() {
    step_register<uint32_t, alu_inc<uint32_t>, R>();
}
template <uint32_t R> void dec_w() {
    step_register<uint16_t, alu_dec<uint16_t>, R>();
}
template <uint32_t R> void dec_d() {
    step_register<uint32_t, alu_dec<uint32_t>, R>();
}

// The 16-bit handlers use the REG_E** indices as well, because AX and EAX share one register slot
// and only the width of the access differs.
constexpr OpcodeHandler INC_AX = inc_w<REG_EAX>, INC_CX = inc_w<REG_ECX>, INC_DX = inc_w<REG_EDX>,
                        INC_BX = inc_w<REG_EBX>, INC_SP = inc_w<REG_ESP>, INC_BP = inc_w<REG_EBP>,
                        INC_SI = inc_w<REG_ESI>, INC_DI = inc_w<REG_EDI>;
constexpr OpcodeHandler INC_EAX = inc_d<REG_EAX>, INC_ECX = inc_d<REG_ECX>, INC_EDX = inc_d<REG_EDX>,
                        INC_EBX = inc_d<REG_EBX>, INC_ESP = inc_d<REG_ESP>, INC_EBP = inc_d<REG_EBP>,
                        INC_ESI = inc_d<REG_ESI>, INC_EDI = inc_d<REG_EDI>;
constexpr OpcodeHandler DEC_AX = dec_w<REG_EAX>, DEC_CX = dec_w<REG_ECX>, DEC_DX = dec_w<REG_EDX>,
                        DEC_BX = dec_w<REG_EBX>, DEC_SP = dec_w<REG_ESP>, DEC_BP = dec_w<REG_EBP>,
                        DEC_SI = dec_w<REG_ESI>, DEC_DI = dec_w<REG_EDI>;
constexpr OpcodeHandler DEC_EAX = dec_d<REG_EAX>, DEC_ECX = dec_d<REG_ECX>, DEC_EDX = dec_d<REG_EDX>,
                        DEC_EBX = dec_d<REG_EBX>, DEC_ESP = dec_d<REG_ESP>, DEC_EBP = dec_d<REG_EBP>,
                        DEC_ESI = dec_d<REG_ESI>, DEC_EDI = dec_d<REG_EDI>;

// Group 4 and 5 members: 5 clocks on memory, 2 on a register.
constexpr GroupModrmHandler INC_Eb = alu_form_unary<uint8_t, alu_inc<uint8_t>, 5, 2>;
constexpr GroupModrmHandler INC_Ew = alu_form_unary<uint16_t, alu_inc<uint16_t>, 5, 2>;
constexpr GroupModrmHandler INC_Ed = alu_form_unary<uint32_t, alu_inc<uint32_t>, 5, 2>;
constexpr GroupModrmHandler DEC_Eb = alu_form_unary<uint8_t, alu_dec<uint8_t>, 5, 2>;
constexpr GroupModrmHandler DEC_Ew = alu_form_unary<uint16_t, alu_dec<uint16_t>, 5, 2>;
constexpr GroupModrmHandler DEC_Ed = alu_form_unary<uint32_t, alu_dec<uint32_t>, 5, 2>;

// ---- NEG (group 3: 7 clocks on memory, 2 on a register) ------------------------------------

constexpr GroupModrmHandler NEG_Eb = alu_form_unary<uint8_t, alu_neg<uint8_t>, 7, 2>;
constexpr GroupModrmHandler NEG_Ew = alu_form_unary<uint16_t, alu_neg<uint16_t>, 7, 2>;
constexpr GroupModrmHandler NEG_Ed = alu_form_unary<uint32_t, alu_neg<uint32_t>, 7, 2>;

// ---- MUL IMUL (cpu/muldiv.h) -----------------------------------------------------------

void MUL_ALEb(uint32_t m) {
    // The two numbers given to alu_read_rm are clocks, memory first and register second. The type
    // it returns also tells cpu_mul_acc the width, so changing the type here changes which
    // accumulator registers take part: a byte product goes to AX, a word product to DX:AX, a
    // doubleword product to EDX:EAX.
    cpu_mul_acc(alu_read_rm<uint8_t, 16, 13>(m));
}
void MUL_AXEw(uint32_t m) {
    cpu_mul_acc(alu_read_rm<uint16_t, 24, 21>(m));
}
void MUL_EAXEd(uint32_t m) {
    cpu_mul_acc(alu_read_rm<uint32_t, 24, 21>(m));
}
void IMUL_ALEb(uint32_t m) {
    // The operand is passed as an unsigned type here too; the signed reading belongs to
    // cpu_imul_acc. The difference shows in the full product: FFh times FFh is FE01h for MUL but
    // 0001h for IMUL, which sees -1 times -1.
    cpu_imul_acc(alu_read_rm<uint8_t, 16, 13>(m));
}
void IMUL_AXEw(uint32_t m) {
    cpu_imul_acc(alu_read_rm<uint16_t, 24, 21>(m));
}
void IMUL_EAXEd(uint32_t m) {
    cpu_imul_acc(alu_read_rm<uint32_t, 24, 21>(m));
}

// Two- and three-operand IMUL: the low half into the reg-field register.
// The immediate follows the address bytes, so it is fetched after the read.
void IMUL_GwEw() {
    const uint32_t m = cpu_fetch_b();
    // The operand is read before the destination is touched, so a fault on the memory access
    // leaves the register as it was. In this two-operand form the old register value is also a
    // factor, unlike in the immediate forms below.
    const uint16_t src = alu_read_rm<uint16_t, 27, 21>(m);
    *cpu_reg16_reg[m] = cpu_imul_low<uint16_t>(*cpu_reg16_reg[m], src);
}
void IMUL_GdEd() {
    const uint32_t m = cpu_fetch_b();
    const uint32_t src = alu_read_rm<uint32_t, 27, 21>(m);
    *cpu_reg32_reg[m] = cpu_imul_low<uint32_t>(*cpu_reg32_reg[m], src);
}
void IMUL_GwEwIb() {
    const uint32_t m = cpu_fetch_b();
    // This read consumes any displacement bytes, which leaves the instruction pointer at the
    // immediate. Fetching the immediate earlier would take an address byte for it. The
    // sign-extended byte is then cut to a word: FEh becomes FFFEh, or -2, and a source of 5 gives
    // FFF6h, or -10.
    const uint16_t src = alu_read_rm<uint16_t, 24, 21>(m);
    *cpu_reg16_reg[m] = cpu_imul_low<uint16_t>(src, uint16_t(cpu_fetch_sb()));
}
void IMUL_GdEdIb() {
    const uint32_t m = cpu_fetch_b();
    // No cast is needed on the byte immediate in this form, because the fetch already sign-extends
    // it to the full 32 bits.
    const uint32_t src = alu_read_rm<uint32_t, 24, 21>(m);
    *cpu_reg32_reg[m] = cpu_imul_low<uint32_t>(src, cpu_fetch_sb());
}
void IMUL_GwEwIw() {
    const uint32_t m = cpu_fetch_b();
    const uint16_t src = alu_read_rm<uint16_t, 24, 21>(m);
    *cpu_reg16_reg[m] = cpu_imul_low<uint16_t>(src, uint16_t(cpu_fetch_w()));
}
void IMUL_GdEdId() {
    const uint32_t m = cpu_fetch_b();
    const uint32_t src = alu_read_rm<uint32_t, 24, 21>(m);
    *cpu_reg32_reg[m] = cpu_imul_low<uint32_t>(src, cpu_fetch_d());
}

// ---- DIV IDIV (25 clocks on memory, 17 on a register; cpu/muldiv.h) ----------------------

template <typename T, bool (*Divide)(T)> void divide(T src) {
    // Divide returns false when the division cannot be done, and this is the only place that turns
    // it into #DE. Each helper must therefore reject both a zero divisor and a quotient too wide
    // for its register: AX = 0200h divided by the byte 1 gives 200h, which AL cannot hold.
    if (!Divide(src)) exception(EXC_DE, 0);
}
void DIV_ALEb(uint32_t m) {
    // The operand is read while the argument is being evaluated, so a memory fault is raised
    // before any division and takes precedence over a divide error.
    divide<uint8_t, cpu_div_acc<uint8_t>>(alu_read_rm<uint8_t, 25, 17>(m));
}
void DIV_AXEw(uint32_t m) {
    divide<uint16_t, cpu_div_acc<uint16_t>>(alu_read_rm<uint16_t, 25, 17>(m));
}
void DIV_EAXEd(uint32_t m) {
    divide<uint32_t, cpu_div_acc<uint32_t>>(alu_read_rm<uint32_t, 25, 17>(m));
}
void IDIV_ALEb(uint32_t m) {
    // IDIV shares the wrapper and the clocks with DIV; the choice of cpu_idiv_acc alone makes the
    // division signed, since src stays an unsigned type.
    divide<uint8_t, cpu_idiv_acc<uint8_t>>(alu_read_rm<uint8_t, 25, 17>(m));
}
void IDIV_AXEw(uint32_t m) {
    divide<uint16_t, cpu_idiv_acc<uint16_t>>(alu_read_rm<uint16_t, 25, 17>(m));
}
void IDIV_EAXEd(uint32_t m) {
    divide<uint32_t, cpu_idiv_acc<uint32_t>>(alu_read_rm<uint32_t, 25, 17>(m));
}

} // namespace

// Fills this file's slots in the shared dispatch tables. In opcode_table and opcode_table_0f the
// first index is the operand size, 0 for word and 1 for doubleword. The slots do not overlap those
// set by install_bit or install_control, so these three can run in any order.
void install_arith() {
    // Each row starts with the base opcode and the group 1 column, and the column is the base
    // divided by 8: 28h gives 5 for SUB. Columns 1, 4 and 6 are absent because they belong to OR,
    // AND and XOR. Handlers are matched by position, and since many share a type, swapping two of
    // them would still compile.
    static constexpr TwoOperandRow kRows[] = {
        {0x00, 0, ADD_EbGb, ADD_EwGw, ADD_EdGd, ADD_GbEb, ADD_GwEw, ADD_GdEd, ADD_ALIb, ADD_AXIw, ADD_EAXId,
         ADD_EbIb_reg, ADD_EbIb_mem, ADD_EwIw_reg, ADD_EwIw_mem, ADD_EdId_reg, ADD_EdId_mem},
        {0x10, 2, ADC_EbGb, ADC_EwGw, ADC_EdGd, ADC_GbEb, ADC_GwEw, ADC_GdEd, ADC_ALIb, ADC_AXIw, ADC_EAXId,
         ADC_EbIb_reg, ADC_EbIb_mem, ADC_EwIw_reg, ADC_EwIw_mem, ADC_EdId_reg, ADC_EdId_mem},
        {0x18, 3, SBB_EbGb, SBB_EwGw, SBB_EdGd, SBB_GbEb, SBB_GwEw, SBB_GdEd, SBB_ALIb, SBB_AXIw, SBB_EAXId,
         SBB_EbIb_reg, SBB_EbIb_mem, SBB_EwIw_reg, SBB_EwIw_mem, SBB_EdId_reg, SBB_EdId_mem},
        {0x28, 5, SUB_EbGb, SUB_EwGw, SUB_EdGd, SUB_GbEb, SUB_GwEw, SUB_GdEd, SUB_ALIb, SUB_AXIw, SUB_EAXId,
         SUB_EbIb_reg, SUB_EbIb_mem, SUB_EwIw_reg, SUB_EwIw_mem, SUB_EdId_reg, SUB_EdId_mem},
        {0x38, 7, CMP_EbGb, CMP_EwGw, CMP_EdGd, CMP_GbEb, CMP_GwEw, CMP_GdEd, CMP_ALIb, CMP_AXIw, CMP_EAXId,
         CMP_EbIb_reg, CMP_EbIb_mem, CMP_EwIw_reg, CMP_EwIw_mem, CMP_EdId_reg, CMP_EdId_mem},
    };
    for (const TwoOperandRow &row : kRows)
        alu_install_two_operand(row);

    // Columns follow the x86 register numbering, AX CX DX BX SP BP SI DI, with INC in 0-7 and DEC
    // in 8-15. Entry [1][11] is DEC_EBX and lands at opcode 4Bh in the doubleword table.
    static constexpr OpcodeHandler kIncDec[2][16] = {
        {INC_AX, INC_CX, INC_DX, INC_BX, INC_SP, INC_BP, INC_SI, INC_DI, //
         DEC_AX, DEC_CX, DEC_DX, DEC_BX, DEC_SP, DEC_BP, DEC_SI, DEC_DI},
        {INC_EAX, INC_ECX, INC_EDX, INC_EBX, INC_ESP, INC_EBP, INC_ESI, INC_EDI, //
         DEC_EAX, DEC_ECX, DEC_EDX, DEC_EBX, DEC_ESP, DEC_EBP, DEC_ESI, DEC_EDI},
    };
    for (int row = 0; row < 2; row++)
        for (int r = 0; r < 16; r++)
            opcode_table[row][0x40 + r] = kIncDec[row][r];

    auto &g = opcode_group_table.modrm;
    // Group 4 holds byte operations, so one entry serves both operand sizes, while group 5 needs a
    // word and a doubleword set. Group 5 columns 2-5 are filled by install_control with the
    // indirect calls and jumps.
    g[GROUP4][0] = INC_Eb;
    g[GROUP4][1] = DEC_Eb;
    g[GROUP5_W][0] = INC_Ew;
    g[GROUP5_W][1] = DEC_Ew;
    g[GROUP5_D][0] = INC_Ed;
    g[GROUP5_D][1] = DEC_Ed;

    // Group 3 columns 3-7: NEG MUL IMUL DIV IDIV (TEST and NOT are logic).
    static constexpr GroupModrmHandler kGroup3[3][5] = {
        {NEG_Eb, MUL_ALEb, IMUL_ALEb, DIV_ALEb, IDIV_ALEb},
        {NEG_Ew, MUL_AXEw, IMUL_AXEw, DIV_AXEw, IDIV_AXEw},
        {NEG_Ed, MUL_EAXEd, IMUL_EAXEd, DIV_EAXEd, IDIV_EAXEd},
    };
    // GROUP3_B + size requires the byte, word and doubleword groups to be numbered consecutively
    // in that order. For size 2 and col 3 this puts DIV_EAXEd in column 6 of the doubleword group.
    for (uint32_t size = 0; size < 3; size++)
        for (uint32_t col = 0; col < 5; col++)
            g[GROUP3_B + size][3 + col] = kGroup3[size][col];

    opcode_table_0f[0][0xAF] = IMUL_GwEw;
    opcode_table_0f[1][0xAF] = IMUL_GdEd;
    // 69h carries an immediate of the operand size and 6Bh a sign-extended byte, so the two
    // opcodes need separate handlers even though the multiplication is the same.
    opcode_table[0][0x69] = IMUL_GwEwIw;
    opcode_table[1][0x69] = IMUL_GdEdId;
    opcode_table[0][0x6B] = IMUL_GwEwIb;
    opcode_table[1][0x6B] = IMUL_GdEdIb;
}

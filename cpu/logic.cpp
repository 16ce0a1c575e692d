// Bitwise logic: AND OR XOR NOT, TEST, and SETcc.
//
// AND, OR, XOR and TEST clear CF, OF and AF (the last one the architecture
// leaves undefined) and take SF, ZF and PF from the result (cpu/alu.h).
#include "cpu/alu.h"
#include "cpu/alu_forms.h"
#include "cpu/exec.h"

namespace {

// ---- AND OR XOR ---------------------------------------------------------------------
// E,G and G,E cost 7 with a memory operand, 2 with registers; acc,imm 3.

constexpr OpcodeHandler AND_EbGb = alu_form_EG<uint8_t, alu_and<uint8_t>, 7, 2>;
// Each operation comes in three widths because the operand size picks the handler through the
// opcode table, not at run time: in the slots written directly below, row 0 takes the word form
// and row 1 the dword form.
constexpr OpcodeHandler AND_EwGw = alu_form_EG<uint16_t, alu_and<uint16_t>, 7, 2>;
constexpr OpcodeHandler AND_EdGd = alu_form_EG<uint32_t, alu_and<uint32_t>, 7, 2>;
// In the G,E direction the register is the destination, so a memory operand is only a source here,
// while E,G has to write it back.
constexpr OpcodeHandler AND_GbEb = alu_form_GE<uint8_t, alu_and<uint8_t>, 7, 2>;
constexpr OpcodeHandler AND_GwEw = alu_form_GE<uint16_t, alu_and<uint16_t>, 7, 2>;
constexpr OpcodeHandler AND_GdEd = alu_form_GE<uint32_t, alu_and<uint32_t>, 7, 2>;
// The accumulator forms carry one clock count instead of two: they have no ModR/M byte, so there
// is no memory case to tell apart.
constexpr OpcodeHandler AND_ALIb = alu_form_acc<uint8_t, alu_and<uint8_t>, 3>;
constexpr OpcodeHandler AND_AXIw = alu_form_acc<uint16_t, alu_and<uint16_t>, 3>;
constexpr OpcodeHandler AND_EAXId = alu_form_acc<uint32_t, alu_and<uint32_t>, 3>;

constexpr OpcodeHandler OR_EbGb = alu_form_EG<uint8_t, alu_or<uint8_t>, 7, 2>;
constexpr OpcodeHandler OR_EwGw = alu_form_EG<uint16_t, alu_or<uint16_t>, 7, 2>;
constexpr OpcodeHandler OR_EdGd = alu_form_EG<uint32_t, alu_or<uint32_t>, 7, 2>;
constexpr OpcodeHandler OR_GbEb = alu_form_GE<uint8_t, alu_or<uint8_t>, 7, 2>;
constexpr OpcodeHandler OR_GwEw = alu_form_GE<uint16_t, alu_or<uint16_t>, 7, 2>;
constexpr OpcodeHandler OR_GdEd = alu_form_GE<uint32_t, alu_or<uint32_t>, 7, 2>;
constexpr OpcodeHandler OR_ALIb = alu_form_acc<uint8_t, alu_or<uint8_t>, 3>;
constexpr OpcodeHandler OR_AXIw = alu_form_acc<uint16_t, alu_or<uint16_t>, 3>;
constexpr OpcodeHandler OR_EAXId = alu_form_acc<uint32_t, alu_or<uint32_t>, 3>;

constexpr OpcodeHandler XOR_EbGb = alu_form_EG<uint8_t, alu_xor<uint8_t>, 7, 2>;
constexpr OpcodeHandler XOR_EwGw = alu_form_EG<uint16_t, alu_xor<uint16_t>, 7, 2>;
constexpr OpcodeHandler XOR_EdGd = alu_form_EG<uint32_t, alu_xor<uint32_t>, 7, 2>;
constexpr OpcodeHandler XOR_GbEb = alu_form_GE<uint8_t, alu_xor<uint8_t>, 7, 2>;
constexpr OpcodeHandler XOR_GwEw = alu_form_GE<uint16_t, alu_xor<uint16_t>, 7, 2>;
constexpr OpcodeHandler XOR_GdEd = alu_form_GE<uint32_t, alu_xor<uint32_t>, 7, 2>;
constexpr OpcodeHandler XOR_ALIb = alu_form_acc<uint8_t, alu_xor<uint8_t>, 3>;
constexpr OpcodeHandler XOR_AXIw = alu_form_acc<uint16_t, alu_xor<uint16_t>, 3>;
constexpr OpcodeHandler XOR_EAXId = alu_form_acc<uint32_t, alu_xor<uint32_t>, 3>;

// Group 1 members (the dispatcher charged 7 or 2 and fetched the immediate).
constexpr auto AND_EbIb_reg = alu_group_reg<uint8_t, alu_and<uint8_t>>;
// Register and memory members are separate functions because the dispatcher already knows which
// kind of operand it has by the time it has charged the clocks. Neither member may charge again or
// fetch the immediate.
constexpr auto AND_EbIb_mem = alu_group_mem<uint8_t, alu_and<uint8_t>>;
constexpr auto AND_EwIw_reg = alu_group_reg<uint16_t, alu_and<uint16_t>>;
constexpr auto AND_EwIw_mem = alu_group_mem<uint16_t, alu_and<uint16_t>>;
constexpr auto AND_EdId_reg = alu_group_reg<uint32_t, alu_and<uint32_t>>;
constexpr auto AND_EdId_mem = alu_group_mem<uint32_t, alu_and<uint32_t>>;
constexpr auto OR_EbIb_reg = alu_group_reg<uint8_t, alu_or<uint8_t>>;
constexpr auto OR_EbIb_mem = alu_group_mem<uint8_t, alu_or<uint8_t>>;
constexpr auto OR_EwIw_reg = alu_group_reg<uint16_t, alu_or<uint16_t>>;
constexpr auto OR_EwIw_mem = alu_group_mem<uint16_t, alu_or<uint16_t>>;
constexpr auto OR_EdId_reg = alu_group_reg<uint32_t, alu_or<uint32_t>>;
constexpr auto OR_EdId_mem = alu_group_mem<uint32_t, alu_or<uint32_t>>;
constexpr auto XOR_EbIb_reg = alu_group_reg<uint8_t, alu_xor<uint8_t>>;
constexpr auto XOR_EbIb_mem = alu_group_mem<uint8_t, alu_xor<uint8_t>>;
constexpr auto XOR_EwIw_reg = alu_group_reg<uint16_t, alu_xor<uint16_t>>;
constexpr auto XOR_EwIw_mem = alu_group_mem<uint16_t, alu_xor<uint16_t>>;
constexpr auto XOR_EdId_reg = alu_group_reg<uint32_t, alu_xor<uint32_t>>;
constexpr auto XOR_EdId_mem = alu_group_mem<uint32_t, alu_xor<uint32_t>>;

// ---- TEST -------------------------------------------------------------------------------

constexpr OpcodeHandler TEST_EbGb = alu_form_EG<uint8_t, alu_test<uint8_t>, 7, 2, false>;
// The trailing false sets TEST apart from the AND forms: the flags are taken from the AND of the
// operands, but the result is dropped and neither operand is written. There is no G,E version, as
// AND gives the same result in either order.
constexpr OpcodeHandler TEST_EwGw = alu_form_EG<uint16_t, alu_test<uint16_t>, 7, 2, false>;
constexpr OpcodeHandler TEST_EdGd = alu_form_EG<uint32_t, alu_test<uint32_t>, 7, 2, false>;
constexpr OpcodeHandler TEST_ALIb = alu_form_acc<uint8_t, alu_test<uint8_t>, 3, false>;
constexpr OpcodeHandler TEST_AXIw = alu_form_acc<uint16_t, alu_test<uint16_t>, 3, false>;
constexpr OpcodeHandler TEST_EAXId = alu_form_acc<uint32_t, alu_test<uint32_t>, 3, false>;

// Group 3 columns 0 and 1: the operand (6 clocks on memory, 2 on a
// register), then the immediate that follows the address bytes.
template <typename T> void test_immediate(uint32_t m) {
    // The operand must be read first because doing so consumes any displacement bytes. With 32-bit
    // addressing, F6 45 10 01 tests the byte at EBP+10h against 01; fetching the immediate first
    // would take the displacement 10h for it.
    const T value = alu_read_rm<T, 6, 2>(m);
    alu_test<T>(value, T(Operand<T>::imm()));
}
constexpr GroupModrmHandler TEST_EbIb = test_immediate<uint8_t>;
constexpr GroupModrmHandler TEST_EwIw = test_immediate<uint16_t>;
constexpr GroupModrmHandler TEST_EdId = test_immediate<uint32_t>;

// ---- NOT (group 3 column 2: 5 clocks on memory, 2 on a register; no flags) -------------

template <typename T> T invert(T d, T) {
    // The cast matters for the narrow types: ~ works on a promoted int, so for the byte 0Fh it
    // gives FFFFFFF0h, and the cast cuts that back to F0h. The second parameter is ignored and
    // only gives the function a two-operand signature.
    return T(~d);
}
constexpr GroupModrmHandler NOT_Eb = alu_form_unary<uint8_t, invert<uint8_t>, 5, 2>;
constexpr GroupModrmHandler NOT_Ew = alu_form_unary<uint16_t, invert<uint16_t>, 5, 2>;
constexpr GroupModrmHandler NOT_Ed = alu_form_unary<uint32_t, invert<uint32_t>, 5, 2>;

// ---- SETcc (0F 90-9F: 3 clocks on memory, 2 on a register; no flags) ----------------------
// The condition is read before the ModR/M byte; the reg field is ignored and
// only the byte operand is written.

template <uint32_t CC> void set_on_condition() {
    // CC is the low four bits of the opcode, fixed at compile time. 0F 94 runs with CC 4 and
    // stores 1 if ZF is set, else 0; the whole byte is replaced either way.
    const uint8_t value = cpu_condition(CC) ? 1 : 0;
    const uint32_t m = cpu_fetch_b();
    // Values from C0h up have both mod bits set and name a register: C1h is CL, while 41h is a
    // memory operand. The register table is indexed by the whole ModR/M byte, not just its low
    // three bits.
    if (m >= 0xC0) {
        cpu_charge(2);
        *cpu_reg8_rm[m] = value;
        return;
    }
    cpu_charge(3);
    // Keep this as its own statement. The write takes ea_seg after cpu_ea has run, and folding the
    // call into the argument list would lose that order, since C++ leaves argument evaluation
    // order open.
    const uint32_t off = cpu_ea(m);
    cpu_virtual_memory_write_b(cpu_state.ea_seg, off, value);
}
// Codes come in pairs, the odd one being the negation of the even one before it: 4 is equal, 5 is
// not equal.
constexpr OpcodeHandler SETO_Eb = set_on_condition<0x0>, SETNO_Eb = set_on_condition<0x1>,
                        SETB_Eb = set_on_condition<0x2>, SETAE_Eb = set_on_condition<0x3>,
                        SETE_Eb = set_on_condition<0x4>, SETNE_Eb = set_on_condition<0x5>,
                        SETBE_Eb = set_on_condition<0x6>, SETA_Eb = set_on_condition<0x7>,
                        SETS_Eb = set_on_condition<0x8>, SETNS_Eb = set_on_condition<0x9>,
                        SETP_Eb = set_on_condition<0xA>, SETNP_Eb = set_on_condition<0xB>,
                        SETL_Eb = set_on_condition<0xC>, SETGE_Eb = set_on_condition<0xD>,
                        SETLE_Eb = set_on_condition<0xE>, SETG_Eb = set_on_condition<0xF>;

} // namespace

// Runs from cpu_build_opcode_tables, after the tables are cleared and before the decode cache is
// flushed.
void install_logic() {
    // The first number is the base opcode, the second the group 1 column, which is the base
    // divided by 8: 20h gives 4 for AND. The handlers are positional and many share a type, so two
    // swapped entries would still compile.
    static constexpr TwoOperandRow kRows[] = {
        {0x08, 1, OR_EbGb, OR_EwGw, OR_EdGd, OR_GbEb, OR_GwEw, OR_GdEd, OR_ALIb, OR_AXIw, OR_EAXId,
         OR_EbIb_reg, OR_EbIb_mem, OR_EwIw_reg, OR_EwIw_mem, OR_EdId_reg, OR_EdId_mem},
        {0x20, 4, AND_EbGb, AND_EwGw, AND_EdGd, AND_GbEb, AND_GwEw, AND_GdEd, AND_ALIb, AND_AXIw, AND_EAXId,
         AND_EbIb_reg, AND_EbIb_mem, AND_EwIw_reg, AND_EwIw_mem, AND_EdId_reg, AND_EdId_mem},
        {0x30, 6, XOR_EbGb, XOR_EwGw, XOR_EdGd, XOR_GbEb, XOR_GwEw, XOR_GdEd, XOR_ALIb, XOR_AXIw, XOR_EAXId,
         XOR_EbIb_reg, XOR_EbIb_mem, XOR_EwIw_reg, XOR_EwIw_mem, XOR_EdId_reg, XOR_EdId_mem},
    };
    for (const TwoOperandRow &row : kRows)
        alu_install_two_operand(row);

    // Byte opcodes ignore the operand size, so both rows get the same handler.
    for (int row = 0; row < 2; row++) {
        opcode_table[row][0x84] = TEST_EbGb;
        opcode_table[row][0xA8] = TEST_ALIb;
    }
    // One opcode, two widths: the row decides between word and dword.
    opcode_table[0][0x85] = TEST_EwGw;
    opcode_table[1][0x85] = TEST_EdGd;
    opcode_table[0][0xA9] = TEST_AXIw;
    opcode_table[1][0xA9] = TEST_EAXId;

    // Group 3 columns 0-2: TEST, TEST (the same member), NOT.
    static constexpr GroupModrmHandler kGroup3[3][2] = {
        {TEST_EbIb, NOT_Eb},
        {TEST_EwIw, NOT_Ew},
        {TEST_EdId, NOT_Ed},
    };
    // size counts byte, word, dword, so kGroup3 must stay in the order of the consecutive group
    // entries starting at GROUP3_B. Columns 3 to 7 are not touched here.
    for (uint32_t size = 0; size < 3; size++) {
        auto &g = opcode_group_table.modrm[GROUP3_B + size];
        g[0] = g[1] = kGroup3[size][0];
        g[2] = kGroup3[size][1];
    }

    // The position in this array is the condition code, so the order must not change: entry 4,
    // SETE, lands at 0F 94.
    static constexpr OpcodeHandler kSet[16] = {
        SETO_Eb, SETNO_Eb, SETB_Eb, SETAE_Eb, SETE_Eb, SETNE_Eb, SETBE_Eb, SETA_Eb,
        SETS_Eb, SETNS_Eb, SETP_Eb, SETNP_Eb, SETL_Eb, SETGE_Eb, SETLE_Eb, SETG_Eb,
    };
    // SETcc writes a byte whatever the operand size, hence identical rows.
    for (int row = 0; row < 2; row++)
        for (int cc = 0; cc < 16; cc++)
            opcode_table_0f[row][0x90 + cc] = kSet[cc];
}

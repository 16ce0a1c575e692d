// IN and OUT with an immediate or a DX port number. The privilege check and
// the device wait belong to the port layer (cpu/io.h); a denied access
// faults there before any device is touched, with the accumulator unchanged.
#include "cpu/access.h"
#include "cpu/exec.h"
#include "cpu/io.h"

namespace {

// Consumes the immediate byte from the instruction stream, so a handler must call it exactly once;
// it reaches ports 0 to FFh only.
inline uint32_t port_imm() {
    return cpu_fetch_b();
}
// The upper half of EDX is ignored: 12340060h selects port 60h.
inline uint32_t port_dx() {
    return cpu_state.regs[REG_EDX] & 0xFFFF;
}

// The port source is a template argument, so one body serves both the immediate and the DX form.
// Clocks are charged first, so an access that faults has already paid them.
template <uint32_t (*Port)()> void in8() {
    cpu_state.remain_clock -= 12;
    cpu_reg8(0) = cpu_io_in8(Port());
}
template <uint32_t (*Port)()> void in16() {
    cpu_state.remain_clock -= 12;
    cpu_reg16(REG_EAX) = cpu_io_in16(Port());
}
template <uint32_t (*Port)()> void in32() {
    cpu_state.remain_clock -= 12;
    cpu_state.regs[REG_EAX] = cpu_io_in32(Port());
}
template <uint32_t (*Port)()> void out8() {
    cpu_state.remain_clock -= 10;
    // Only the low byte goes out: with EAX 12345678h the port receives 78h.
    cpu_io_out8(Port(), uint8_t(cpu_state.regs[REG_EAX]));
}
template <uint32_t (*Port)()> void out16() {
    cpu_state.remain_clock -= 10;
    cpu_io_out16(Port(), uint16_t(cpu_state.regs[REG_EAX]));
}
template <uint32_t (*Port)()> void out32() {
    cpu_state.remain_clock -= 10;
    cpu_io_out32(Port(), cpu_state.regs[REG_EAX]);
}

void IN_ALIb() {
    in8<port_imm>();
}
void IN_AXIb() {
    in16<port_imm>();
}
void IN_EAXIb() {
    in32<port_imm>();
}
void IN_ALDX() {
    in8<port_dx>();
}
void IN_AXDX() {
    in16<port_dx>();
}
void IN_EAXDX() {
    in32<port_dx>();
}
void OUT_IbAL() {
    out8<port_imm>();
}
void OUT_IbAX() {
    out16<port_imm>();
}
void OUT_IbEAX() {
    out32<port_imm>();
}
void OUT_DXAL() {
    out8<port_dx>();
}
void OUT_DXAX() {
    out16<port_dx>();
}
void OUT_DXEAX() {
    out32<port_dx>();
}

} // namespace

// The first table index is the operand size, 0 for 16-bit and 1 for 32-bit. The byte forms put the
// same handler in both, since operand size does not affect AL; the others switch between AX and
// EAX.
void install_inout() {
    static constexpr struct {
        uint8_t opcode;
        OpcodeHandler word, dword;
    } kRows[] = {
        {0xE4, IN_ALIb, IN_ALIb},   {0xE5, IN_AXIb, IN_EAXIb},   {0xEC, IN_ALDX, IN_ALDX},
        {0xED, IN_AXDX, IN_EAXDX},  {0xE6, OUT_IbAL, OUT_IbAL},  {0xE7, OUT_IbAX, OUT_IbEAX},
        {0xEE, OUT_DXAL, OUT_DXAL}, {0xEF, OUT_DXAX, OUT_DXEAX},
    };
    for (const auto &r : kRows) {
        opcode_table[0][r.opcode] = r.word;
        opcode_table[1][r.opcode] = r.dword;
    }
}

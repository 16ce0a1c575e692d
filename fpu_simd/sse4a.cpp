// The SSE4a instructions of the AMD models: the scalar non-temporal stores
// MOVNTSD and MOVNTSS and the bit-field instructions EXTRQ and INSERTQ.
// A field is a length L (0 meaning 64) and an index I, both 0-63; nothing
// checks L + I, so a field past bit 63 gives what the shifts give. Only the
// low qword of the changed register changes.
#include "cpu/exec.h"
#include "fpu_simd/simd.h"

using namespace simd;

namespace {

uint64_t field_mask(uint32_t length) {
    return length == 0 ? ~0ull : (1ull << length) - 1;
}
uint64_t extract(uint64_t value, uint32_t length, uint32_t index) {
    return (value >> index) & field_mask(length);
}
uint64_t insert(uint64_t into, uint64_t from, uint32_t length, uint32_t index) {
    const uint64_t mask = field_mask(length);
    return (into & ~(mask << index)) | ((from & mask) << index);
}

// Register operands, or the two qwords of a memory operand (which name no
// register of their own).
XmmRegister source(uint32_t modrm) {
    return xmm_source128<Pattern::Later>(modrm);
}

void MOVNTSD_MsdVsd() {
    const uint32_t modrm = enter<Gate::Sse4a>();
    if (is_register(modrm)) invalid_form();
    sse_store64(cpu_ea(modrm), xmm_reg(reg_field(modrm)).q[0]);
}
void MOVNTSS_MssVss() {
    const uint32_t modrm = enter<Gate::Sse4a>();
    if (is_register(modrm)) invalid_form();
    store32(cpu_ea(modrm), xmm_reg(reg_field(modrm)).d[0]);
}

// 66 0F 78 /0: the register is the r/m field. With a memory operand there is
// none: the 16 bytes are read (and can fault), then the form is undefined.
void EXTRQ_UdqIbIb() {
    const uint32_t modrm = enter<Gate::Sse4a>();
    source(modrm);
    const uint32_t length = cpu_fetch_b() & 0x3F;
    const uint32_t index = cpu_fetch_b() & 0x3F;
    if (!is_register(modrm)) invalid_form();
    uint64_t &x = xmm_reg(rm_field(modrm)).q[0];
    x = extract(x, length, index);
}
void EXTRQ_VdqUdq() {
    const uint32_t modrm = enter<Gate::Sse4a>();
    const XmmRegister s = source(modrm);
    uint64_t &d = xmm_reg(reg_field(modrm)).q[0];
    d = extract(d, uint32_t(s.q[0]) & 0x3F, uint32_t(s.q[0] >> 8) & 0x3F);
}
void INSERTQ_VdqUdqIbIb() {
    const uint32_t modrm = enter<Gate::Sse4a>();
    const XmmRegister s = source(modrm);
    const uint32_t length = cpu_fetch_b() & 0x3F;
    const uint32_t index = cpu_fetch_b() & 0x3F;
    uint64_t &d = xmm_reg(reg_field(modrm)).q[0];
    d = insert(d, s.q[0], length, index);
}
void INSERTQ_VdqUdq() {
    const uint32_t modrm = enter<Gate::Sse4a>();
    const XmmRegister s = source(modrm);
    uint64_t &d = xmm_reg(reg_field(modrm)).q[0];
    d = insert(d, s.q[0], uint32_t(s.q[1]) & 0x3F, uint32_t(s.q[1] >> 8) & 0x3F);
}

} // namespace

void install_sse4a() {
    opcode_table_f20f[0x2B] = MOVNTSD_MsdVsd;
    opcode_table_f30f[0x2B] = MOVNTSS_MssVss;
    opcode_table_660f[0x78] = EXTRQ_UdqIbIb;
    opcode_table_660f[0x79] = EXTRQ_VdqUdq;
    opcode_table_f20f[0x78] = INSERTQ_VdqUdqIbIb;
    opcode_table_f20f[0x79] = INSERTQ_VdqUdq;
}

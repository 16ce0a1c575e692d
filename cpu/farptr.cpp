// LES, LDS, LSS, LFS, LGS: a far pointer from memory into a segment register
// and a general register. The segment register is loaded (with every
// protected-mode check) before the general register is written, so a fault
// leaves the destination unchanged. They charge no clocks.
#include "cpu/access.h"
#include "cpu/ea.h"
#include "cpu/exception.h"
#include "cpu/exec.h"
#include "cpu/segments.h"

namespace {

template <uint32_t Seg, bool Wide> void load_far_pointer() {
    const uint32_t m = cpu_fetch_b();
    if (m >= 0xC0) exception(EXC_UD, 0);
    const uint32_t offset = cpu_ea(m);
    const uint32_t seg = cpu_state.ea_seg;
    const uint32_t pointer = Wide ? cpu_virtual_memory_read_d(seg, offset) : cpu_virtual_memory_read_w(seg, offset);
    const uint16_t selector = cpu_virtual_memory_read_w(seg, offset + (Wide ? 4 : 2));
    load_segreg(Seg, selector, EXC_GP);
    if (Wide)
        *cpu_reg32_reg[m] = pointer;
    else
        *cpu_reg16_reg[m] = uint16_t(pointer);
}

void LES_GwMp() { load_far_pointer<SEG_ES, false>(); }
void LES_GdMp() { load_far_pointer<SEG_ES, true>(); }
void LDS_GwMp() { load_far_pointer<SEG_DS, false>(); }
void LDS_GdMp() { load_far_pointer<SEG_DS, true>(); }
void LSS_GwMp() { load_far_pointer<SEG_SS, false>(); }
void LSS_GdMp() { load_far_pointer<SEG_SS, true>(); }
void LFS_GwMp() { load_far_pointer<SEG_FS, false>(); }
void LFS_GdMp() { load_far_pointer<SEG_FS, true>(); }
void LGS_GwMp() { load_far_pointer<SEG_GS, false>(); }
void LGS_GdMp() { load_far_pointer<SEG_GS, true>(); }

} // namespace

void install_farptr() {
    opcode_table[0][0xC4] = LES_GwMp;
    opcode_table[1][0xC4] = LES_GdMp;
    opcode_table[0][0xC5] = LDS_GwMp;
    opcode_table[1][0xC5] = LDS_GdMp;
    opcode_table_0f[0][0xB2] = LSS_GwMp;
    opcode_table_0f[1][0xB2] = LSS_GdMp;
    opcode_table_0f[0][0xB4] = LFS_GwMp;
    opcode_table_0f[1][0xB4] = LFS_GdMp;
    opcode_table_0f[0][0xB5] = LGS_GwMp;
    opcode_table_0f[1][0xB5] = LGS_GdMp;
}

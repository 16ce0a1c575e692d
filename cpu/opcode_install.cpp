// The list of instruction families. Each installs its slots from one
// function; a family added later puts its declaration in cpu/exec.h and one
// call here. Order matters only where two families would write the same
// slot, which they must not.
#include "cpu/decoded.h"
#include "cpu/exec.h"

void cpu_build_opcode_tables() {
    cpu_clear_opcode_tables();
    install_core();
    install_identity();
    install_arith();
    install_logic();
    install_decimal();
    install_shift();
    install_bit();
    install_datamove();
    install_stack();
    install_flagctl();
    install_control();
    install_inout();
    install_string();
    install_farptr();
    install_system();
    install_msr();
    install_mmx();
    install_sse();
    install_sse2();
    install_sse2_int();
    install_sse3();
    install_sse4a();
    install_crc_popcnt();
    install_sse_mmx_ext();
    install_amd3dnow();
    install_ssse3();
    install_sse41();
    install_sse42();
    // Records hold group members and decide by the tables they were built from.
    cpu_decode_cache_flush();
}

#pragma once
// The execution loop and the opcode tables.
//
// How an instruction is found: `cpu_run`/`cpu_step` fetch the opcode byte at
// CS:EIP, run any prefix handlers (`opcode_info` bit 0), then call
// `opcode_table[op32][opcode]`. A handler takes no arguments: it fetches its
// own ModR/M byte, displacement and immediates (cpu_fetch_* below, or the
// effective-address tables of cpu/ea.h), charges its clocks to
// `cpu_state.remain_clock` before touching any operand, and reports faults
// through `exception` (cpu/exception.h), which never returns.
//
// How a family installs itself: each instruction family has one function
// `install_<family>()` that writes its slots (a row written once) into the
// tables below; cpu_build_opcode_tables() starts from tables full of #UD and
// calls every installer in a fixed order (cpu/opcode_install.cpp holds the
// list: a new family adds its declaration below and one call there).
// Byte-size handlers go into both rows of a two-row table, word and dword
// handlers into row 0 and row 1. The SIMD families install themselves here
// like any other; only the x87 slots (D8-DF, 0F AE) are patched at every
// reset through fpu_initialize (fpu_simd/fpu.h).
//
// Faults and panics unwind to cpu_execute with a non-local jump: no object
// with a non-trivial destructor may live in any frame between cpu_execute and
// a handler, and no C++ exception may cross a handler.
#include <csetjmp>
#include <cstdint>

#include "cpu/cpu.h"

// ---- Handler shapes -------------------------------------------------------------

using OpcodeHandler = void (*)();
// A REP fast path takes over a whole repetition (count of 2 or more),
// including the restart at the end of the slice.
using RepHandler = void (*)(uint32_t mode);
enum RepMode : uint32_t {
    REP_MODE_PLAIN = 0, // REP on an instruction that ignores ZF (either prefix)
    REP_MODE_REPE = 1,  // F3 on CMPS/SCAS: stop when ZF = 0
    REP_MODE_REPNE = 2, // F2 on CMPS/SCAS: stop when ZF = 1
};

// Group members. The ALU and shift groups get their operand decoded by the
// dispatcher: a pointer to the register, or the offset (segment in ea_seg),
// plus the immediate / count (shift-by-one rows get 1, which they ignore).
using GroupReg8Handler = void (*)(uint8_t *operand, uint32_t src);
using GroupReg16Handler = void (*)(Reg16 *operand, uint32_t src);
using GroupReg32Handler = void (*)(uint32_t *operand, uint32_t src);
using GroupMemHandler = void (*)(uint32_t offset, uint32_t src);
// The other groups get the ModR/M byte and decode their operand themselves.
using GroupModrmHandler = void (*)(uint32_t modrm);

// ---- Tables -------------------------------------------------------------------

// opcode_info bits
inline constexpr uint8_t OPINFO_PREFIX = 0x01; // runs inside the prefix loop
inline constexpr uint8_t OPINFO_REP = 0x02;    // string instruction that REP repeats
inline constexpr uint8_t OPINFO_REP_ZF = 0x80; // under REP, also ends on ZF

extern OpcodeHandler opcode_table[2][256]; // one-byte map; row = op32
extern uint8_t opcode_info[256];
extern RepHandler opcode_rep_table[2][256];   // REP fast paths (null: the generic loop)
extern OpcodeHandler opcode_table_0f[2][256]; // two-byte map; row = op32
// Prefix maps of the two-byte space (null = not in this map). A 66 prefix
// wins over F2/F3; without a match the plain 0F row runs.
extern OpcodeHandler opcode_table_660f[256];
extern OpcodeHandler opcode_table_f20f[256];
extern OpcodeHandler opcode_table_f30f[256];
// Three-byte maps, reachable only when CPUID announces SSSE3 (ECX bit 9).
extern OpcodeHandler opcode_table_0f38[256];
extern OpcodeHandler opcode_table_660f38[256];
extern OpcodeHandler opcode_table_f20f38[2][256]; // CRC32 forms, by operand size
extern OpcodeHandler opcode_table_0f3a[256];
extern OpcodeHandler opcode_table_660f3a[256];

// The ALU and shift groups: one register row and one memory row per width.
struct OperandGroupRows {
    GroupReg8Handler reg8[8];
    GroupMemHandler mem8[8];
    GroupReg16Handler reg16[8];
    GroupMemHandler mem16[8];
    GroupReg32Handler reg32[8];
    GroupMemHandler mem32[8];
};
enum OperandGroup : uint32_t {
    GROUP1 = 0,          // 80-83: ADD OR ADC SBB AND SUB XOR CMP
    GROUP2_BY_ONE = 1,   // D0, D1: ROL ROR RCL RCR SHL SHR SHL SAR
    GROUP2_BY_COUNT = 2, // C0, C1 (imm8), D2, D3 (CL)
    OPERAND_GROUPS = 3,
};
enum ModrmGroup : uint32_t {
    GROUP3_B = 0, // F6: TEST TEST NOT NEG MUL IMUL DIV IDIV
    GROUP3_W,     // F7, 16-bit
    GROUP3_D,     // F7, 32-bit
    GROUP4,       // FE: INC DEC
    GROUP5_W,     // FF, 16-bit: INC DEC CALL CALLF JMP JMPF PUSH
    GROUP5_D,     // FF, 32-bit
    GROUP6,       // 0F 00: SLDT STR LLDT LTR VERR VERW
    GROUP7,       // 0F 01: SGDT SIDT LGDT LIDT SMSW - LMSW INVLPG
    GROUP8_W,     // 0F BA, 16-bit: BT BTS BTR BTC (columns 4-7)
    GROUP8_D,     // 0F BA, 32-bit
    GROUP9,       // 0F C7: CMPXCHG8B (column 1)
    MODRM_GROUPS,
};
struct OpcodeGroupTable {
    OperandGroupRows operand[OPERAND_GROUPS];
    GroupModrmHandler modrm[MODRM_GROUPS][8];
};
extern OpcodeGroupTable opcode_group_table;
// 0F 01 with ModR/M C8h (MONITOR) and C9h (MWAIT) bypass the Grp7 row.
extern OpcodeHandler opcode_monitor;
extern OpcodeHandler opcode_mwait;

// Fills every table with #UD (and the group rows with their #UD twins), sets
// opcode_info, then runs every install_<family>(). Called by cpu_init.
void cpu_build_opcode_tables();
// The first half of it: every slot #UD or empty, opcode_info cleared.
void cpu_clear_opcode_tables();

// ---- Installers ------------------------------------------------------------------

void install_core();     // prefixes, escapes, group dispatchers, NOP, LEA, XLAT, SALC, UD2
void install_identity(); // CPUID
void install_arith();    // ADD ADC SUB SBB CMP INC DEC NEG MUL IMUL DIV IDIV
void install_logic();    // AND OR XOR NOT TEST SETcc
void install_decimal();  // DAA DAS AAA AAS AAM AAD
void install_shift();    // group 2 (ROL ... SAR), SHLD SHRD
void install_bit();      // BT BTS BTR BTC BSF BSR
void install_datamove(); // MOV, MOV Sreg, CMOVcc, XCHG, BSWAP, XADD, CMPXCHG(8B), MOVSX/MOVZX, CBW..CDQ
void install_stack();    // PUSH, POP, PUSHA, POPA
void install_flagctl();  // CLC STC CMC CLD STD, LAHF SAHF, PUSHF POPF, CLI STI
void install_control();  // JMP, Jcc, LOOP, CALL, RET, IRET, INT n, BOUND, ENTER, LEAVE
void install_inout();    // IN, OUT
void install_string();   // MOVS CMPS SCAS LODS STOS INS OUTS and their REP fast paths
void install_farptr();   // LES LDS LSS LFS LGS
void install_system();   // Grp6, Grp7, LAR LSL ARPL CLTS INVD WBINVD, MOV CRn/DRn/TRn, RSM, HLT
void install_msr();      // RDMSR WRMSR RDTSC RDPMC SYSENTER SYSEXIT
void install_mmx();      // MMX (fpu_simd/mmx.cpp)
void install_sse();      // SSE single precision and the SSE-handled prefixed slots (fpu_simd/sse.cpp)
void install_sse2();     // SSE2 double precision, conversions and moves (fpu_simd/sse2.cpp)
void install_sse2_int(); // SSE2 128-bit integer, PADDQ/PSUBQ/PMULUDQ on MMX, MOVNTI (fpu_simd/sse2_int.cpp)
void install_sse3();     // SSE3, and MONITOR/MWAIT as #UD (fpu_simd/sse3.cpp)
void install_sse4a();    // SSE4a (fpu_simd/sse4a.cpp)
void install_crc_popcnt(); // CRC32 and POPCNT (fpu_simd/crc_popcnt.cpp)
void install_sse_mmx_ext(); // SSE integer extensions on MMX, prefetch and hint NOPs (fpu_simd/sse_mmx_ext.cpp)
void install_amd3dnow();    // 3DNow!, FEMMS, PREFETCH/PREFETCHW (fpu_simd/amd3dnow.cpp)
void install_ssse3();    // SSSE3, MMX and XMM forms (fpu_simd/ssse3.cpp)
void install_sse41();    // SSE4.1 of the 66 0F 38 and 66 0F 3A maps (fpu_simd/sse41.cpp)
void install_sse42();    // SSE4.2 string compares and PCMPGTQ (fpu_simd/sse42.cpp)

// ---- Running ----------------------------------------------------------------------

// One slice: runs until remain_clock <= 0 (or a panic). Delivers an interrupt
// queued by cpu_interrupt first, inside the jump scope.
void cpu_execute();
// Exactly one instruction, prefixes included, with the generic REP loop.
void cpu_step();
// Instructions until remain_clock <= 0, with the REP fast paths.
void cpu_run();
// An interrupt from outside the instruction stream (the interrupt controllers
// pass software = 0). Outside cpu_execute it is queued and delivered at the
// start of the next slice, inside the jump scope; inside it, at once.
void cpu_interrupt(uint32_t vector, int software);
// Fatal emulator state: resets the machine, stops the frame, never returns.
[[noreturn]] void cpu_panic(const char *format, ...) __attribute__((format(printf, 1, 2)));
// Trace hook: formats and discards.
void cpu_trace(const char *format, ...) __attribute__((format(printf, 1, 2)));
// The NOP hook into the BIOS.
void cpu_bios_trap();

// Runs `fn` inside a jump scope of its own, for callers outside cpu_execute
// (tests, host-side tools) that call into code which can fault. Returns 0
// when `fn` returned, CPU_JUMP_EXCEPTION after a delivered fault and
// CPU_JUMP_PANIC after a panic.
int cpu_run_guarded(void (*fn)());

// The text of the last panic (message, a newline and the register dump).
const char *cpu_panic_text();

// Drops a queued interrupt and an open shadow (CPU reset).
void cpu_exec_reset();

// The handler of every empty slot: #UD without error code.
void cpu_undefined_opcode();

// The jump target of faults (value 1) and panics (value 2). Only cpu_execute
// sets it; exception and cpu_panic jump to it.
extern jmp_buf cpu_jmpbuf;
inline constexpr int CPU_JUMP_EXCEPTION = 1;
inline constexpr int CPU_JUMP_PANIC = 2;

// Interrupt shadow (STI, MOV SS, POP SS): the instruction that follows runs
// with no slice end, interrupt, DMA step or single-step trap in between. The
// handler calls this; it ends the slice and the loop runs the one shadowed
// instruction. An instruction inside a shadow cannot open another one, so a
// run of STIs cannot hold the loop.
void cpu_open_shadow();

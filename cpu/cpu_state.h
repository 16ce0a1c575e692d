#pragma once
// The processor's whole architectural and bookkeeping state, as one plain
// record. The byte image of `CpuState` is the "CPU286" chunk of a state file,
// so every field keeps its width and offset (checked below). Devices charge
// their waits to `remain_clock`; the scheduler owns `slice_clock` and
// `clock_total` between slices.
#include <cstddef>
#include <cstdint>

#include "fpu_simd/float80.h"

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the register file relies on a little-endian host");

// Segment register index: the order of `sreg` and `sreg_cache`, and the
// value every memory accessor takes.
enum SegmentIndex : uint32_t { SEG_ES = 0, SEG_CS = 1, SEG_SS = 2, SEG_DS = 3, SEG_FS = 4, SEG_GS = 5 };

// General register numbers, as encoded in ModR/M and in opcode low bits.
enum RegisterIndex : uint32_t {
    REG_EAX = 0,
    REG_ECX = 1,
    REG_EDX = 2,
    REG_EBX = 3,
    REG_ESP = 4,
    REG_EBP = 5,
    REG_ESI = 6,
    REG_EDI = 7
};

// EFLAGS bits.
inline constexpr uint32_t FLAG_CF = 1u << 0;
inline constexpr uint32_t FLAG_PF = 1u << 2;
inline constexpr uint32_t FLAG_AF = 1u << 4;
inline constexpr uint32_t FLAG_ZF = 1u << 6;
inline constexpr uint32_t FLAG_SF = 1u << 7;
inline constexpr uint32_t FLAG_TF = 1u << 8;
inline constexpr uint32_t FLAG_IF = 1u << 9;
inline constexpr uint32_t FLAG_DF = 1u << 10;
inline constexpr uint32_t FLAG_OF = 1u << 11;
inline constexpr uint32_t FLAG_IOPL = 3u << 12;
inline constexpr uint32_t FLAG_NT = 1u << 14;
inline constexpr uint32_t FLAG_RF = 1u << 16;
inline constexpr uint32_t FLAG_VM = 1u << 17;
inline constexpr uint32_t FLAG_AC = 1u << 18;
inline constexpr uint32_t FLAG_VIF = 1u << 19;
inline constexpr uint32_t FLAG_VIP = 1u << 20;
inline constexpr uint32_t FLAG_ID = 1u << 21;

// CR0 bits.
inline constexpr uint32_t CR0_PE = 1u << 0;
inline constexpr uint32_t CR0_MP = 1u << 1;
inline constexpr uint32_t CR0_EM = 1u << 2;
inline constexpr uint32_t CR0_TS = 1u << 3;
inline constexpr uint32_t CR0_ET = 1u << 4;
inline constexpr uint32_t CR0_NE = 1u << 5;
inline constexpr uint32_t CR0_WP = 1u << 16;
inline constexpr uint32_t CR0_AM = 1u << 18;
inline constexpr uint32_t CR0_NW = 1u << 29;
inline constexpr uint32_t CR0_CD = 1u << 30;
inline constexpr uint32_t CR0_PG = 1u << 31;

// CR4 bits beyond the virtual-interrupt pair (CR4_VME, CR4_PVI in cpu/flagctl.h).
inline constexpr uint32_t CR4_DE = 1u << 3;          // DR4/DR5 no longer alias DR6/DR7
inline constexpr uint32_t CR4_PGE = 1u << 7;         // global pages
inline constexpr uint32_t CR4_PCE = 1u << 8;         // RDPMC at every level
inline constexpr uint32_t CR4_OSFXSR = 1u << 9;      // FXSAVE/FXRSTOR and SSE enabled
inline constexpr uint32_t CR4_OSXMMEXCPT = 1u << 10; // SIMD exceptions as #XM

// `access_marks` bits of a segment cache: which checks no longer need to run.
inline constexpr uint8_t ACCESS_READ_CHECKED = 1u << 0;  // the full read check has passed
inline constexpr uint8_t ACCESS_WRITE_CHECKED = 1u << 1; // the full write check has passed
inline constexpr uint8_t ACCESS_WHOLE_RANGE = 1u << 2;   // every offset is inside the limit
// What the full check leaves for the inline accessors, one bit to test each:
inline constexpr uint8_t ACCESS_READ_FREE = 1u << 3;  // reads need no check (read checked, whole range)
inline constexpr uint8_t ACCESS_WRITE_FREE = 1u << 4; // writes need no check
inline constexpr uint8_t ACCESS_READ_UP = 1u << 5;    // reads need only the expand-up limit test
inline constexpr uint8_t ACCESS_WRITE_UP = 1u << 6;   // writes need only the expand-up limit test

// A decoded descriptor; also the hidden cache of every segment register,
// LDTR and TR.
struct SegmentDescriptor {
    uint32_t base;        // segment base; gates: low 16 bits hold the target selector
    uint32_t gate_offset; // call/interrupt/trap gate target offset, else 0
    uint32_t limit;       // byte limit after granularity; gates: low byte = parameter count
    uint8_t code;         // 1 for a code segment
    uint8_t granularity;  // G bit
    uint8_t rw;           // readable (code) or writable (data)
    uint8_t ec;           // conforming (code) or expand-down (data)
    uint8_t valid;        // usable segment or gate
    uint8_t present;      // P bit
    uint8_t type;         // 4-bit type field
    uint8_t dpl;          // descriptor privilege level
    uint8_t rpl;          // RPL of the loaded selector; in the CS cache this is the CPL
    uint8_t segment;      // S bit: 1 code/data, 0 system
    uint8_t big;          // D/B bit; TSS and gates: the 32-bit form
    uint8_t access_marks; // ACCESS_* bits
};

// One XMM register, viewed at every lane width.
union XmmRegister {
    uint8_t b[16];
    uint16_t w[8];
    uint32_t d[4];
    uint64_t q[2];
};

struct CpuState {
    uint32_t regs[8];                // 000 EAX ECX EDX EBX ESP EBP ESI EDI
    uint16_t sreg[6];                // 020 ES CS SS DS FS GS selectors
    uint32_t eflags;                 // 02C EFLAGS image; OF lives in ovflag
    uint32_t eip;                    // 030 instruction pointer
    uint32_t prev_eip;               // 034 EIP at the start of the instruction
    uint32_t prev_esp;               // 038 ESP to restore when esp_rollback is set
    uint32_t test_reg[8];            // 03C TR0-TR7 (TR3-TR7 on the 386 and 486; no effect)
    uint32_t dr[8];                  // 05C DR0-DR7
    uint16_t gdtr_limit;             // 07C
    uint16_t reserved_07e;           // 07E
    uint32_t gdtr_base;              // 080
    uint16_t idtr_limit;             // 084
    uint16_t reserved_086;           // 086
    uint32_t idtr_base;              // 088
    uint16_t ldtr;                   // 08C LDT selector
    uint16_t tr;                     // 08E task register selector
    uint32_t cr0;                    // 090
    uint32_t cr1;                    // 094 only shown in the dump
    uint32_t cr2;                    // 098 page-fault linear address
    uint32_t cr3;                    // 09C
    uint32_t cr4;                    // 0A0
    uint32_t mxcsr;                  // 0A4 SSE control and status
    SegmentDescriptor sreg_cache[6]; // 0A8 hidden part of each segment register
    SegmentDescriptor ldtr_cache;    // 138 loaded LDT
    SegmentDescriptor tr_cache;      // 150 current TSS
    uint32_t a20_mask;               // 168 physical address mask; FFFFFh = A20 off
    uint32_t ovflag;                 // 16C OF, non-zero means set
    uint8_t stack_32;                // 170 SS is a 32-bit stack
    uint8_t reset_request;           // 171 CPU-only reset asked by port F0h
    uint8_t trap;                    // 172 single-step armed
    uint8_t page_wp;                 // 173 10h when CR0.WP is set
    uint8_t protected_mode;          // 174 copy of CR0.PE
    uint8_t paging;                  // 175 copy of CR0.PG
    uint8_t vm86;                    // 176 copy of EFLAGS.VM in protected mode
    uint8_t user_mode;               // 177 8 when CPL is 3
    uint8_t halted;                  // 178 set by HLT
    uint8_t reserved_179;            // 179
    uint8_t task_trap;               // 17A T bit of the last TSS switched to (bit 6)
    uint8_t esp_rollback;            // 17B restore prev_esp on a fault
    uint32_t pdbr;                   // 17C CR3 & FFFFF000h
    uint32_t reserved_180;           // 180 (the I/O map is read from the TSS at each check)
    uint16_t reserved_184;           // 184
    uint8_t exception_nesting;       // 186 exceptions being raised
    uint8_t last_exception;          // 187 vector raised last
    uint8_t op32;                    // 188 operand size of this instruction
    uint8_t addr32;                  // 189 address size of this instruction
    uint8_t rep_prefix;              // 18A 0, F2h or F3h
    uint8_t seg_override;            // 18B a segment prefix was seen
    uint32_t ea_seg;                 // 18C segment index of the memory operand
    uint8_t default_op32;            // 190 CS descriptor D bit
    uint8_t default_addr32;          // 191 CS descriptor D bit
    uint8_t default_rep_prefix;      // 192 always 0
    uint8_t default_seg_override;    // 193 always 0
    uint32_t default_ea_seg;         // 194 always FFFFFFFFh
    uint16_t fpu_control;            // 198 x87 control word
    uint16_t fpu_status;             // 19A x87 status word
    uint16_t fpu_env_offset;         // 19C operand-offset word of the environment
    uint8_t reserved_19e[10];        // 19E
    uint16_t fpu_data_selector;      // 1A8 selector of the last x87 memory operand
    uint16_t reserved_1aa;           // 1AA
    uint32_t fpu_data_offset;        // 1AC offset of the last x87 memory operand
    uint32_t fpu_top;                // 1B0 stack top 0-7
    uint32_t reserved_1b4;           // 1B4
    Float80 fpu_reg[8];              // 1B8 ST/MM registers
    uint8_t fpu_work[16];            // 238 x87 work slot, the FPU unit's own
    uint32_t fpu_tag[8];             // 248 per-register tags, 3 = empty
    uint32_t fpu_control_state;      // 268 the FPU unit's own
    uint32_t fpu_round;              // 26C rounding control 0-3
    uint8_t reserved_270[160];       // 270
    XmmRegister xmm[8];              // 310 XMM0-XMM7
    uint8_t reserved_390[16];        // 390
    uint8_t mmx_mode;                // 3A0 x87 registers in MMX use
    uint8_t reserved_3a1[7];         // 3A1
    uint8_t cpu_type;                // 3A8 SW3 bit 7 (CPU lineage), kept by CPU resets
    uint8_t itf_bank;                // 3A9 ITF ROM bank mapped in
    uint16_t ram_write_mask;         // 3AA write enables of guarded RAM pages
    int32_t remain_clock;            // 3AC clocks left in the slice
    int32_t slice_clock;             // 3B0 clocks granted to the slice
    uint32_t clock_total;            // 3B4 sum of finished slices (wraps)
    uint64_t tsc_clock;              // 3B8 time-stamp clock kept by the frame loop
};

extern CpuState cpu_state;

// Bytes cleared by a CPU-only reset: everything before `cpu_type`.
inline constexpr size_t CPU_STATE_VOLATILE_SIZE = 0x3A8;

// The chunk image is binding; the compiler must lay the record out exactly.
static_assert(sizeof(SegmentDescriptor) == 24);
static_assert(offsetof(SegmentDescriptor, gate_offset) == 4);
static_assert(offsetof(SegmentDescriptor, limit) == 8);
static_assert(offsetof(SegmentDescriptor, code) == 12);
static_assert(offsetof(SegmentDescriptor, granularity) == 13);
static_assert(offsetof(SegmentDescriptor, rw) == 14);
static_assert(offsetof(SegmentDescriptor, ec) == 15);
static_assert(offsetof(SegmentDescriptor, valid) == 16);
static_assert(offsetof(SegmentDescriptor, present) == 17);
static_assert(offsetof(SegmentDescriptor, type) == 18);
static_assert(offsetof(SegmentDescriptor, dpl) == 19);
static_assert(offsetof(SegmentDescriptor, rpl) == 20);
static_assert(offsetof(SegmentDescriptor, segment) == 21);
static_assert(offsetof(SegmentDescriptor, big) == 22);
static_assert(offsetof(SegmentDescriptor, access_marks) == 23);
static_assert(sizeof(XmmRegister) == 16);

static_assert(sizeof(CpuState) == 960);
static_assert(offsetof(CpuState, regs) == 0x000);
static_assert(offsetof(CpuState, sreg) == 0x020);
static_assert(offsetof(CpuState, eflags) == 0x02C);
static_assert(offsetof(CpuState, eip) == 0x030);
static_assert(offsetof(CpuState, prev_eip) == 0x034);
static_assert(offsetof(CpuState, prev_esp) == 0x038);
static_assert(offsetof(CpuState, test_reg) == 0x03C);
static_assert(offsetof(CpuState, dr) == 0x05C);
static_assert(offsetof(CpuState, gdtr_limit) == 0x07C);
static_assert(offsetof(CpuState, gdtr_base) == 0x080);
static_assert(offsetof(CpuState, idtr_limit) == 0x084);
static_assert(offsetof(CpuState, idtr_base) == 0x088);
static_assert(offsetof(CpuState, ldtr) == 0x08C);
static_assert(offsetof(CpuState, tr) == 0x08E);
static_assert(offsetof(CpuState, cr0) == 0x090);
static_assert(offsetof(CpuState, cr1) == 0x094);
static_assert(offsetof(CpuState, cr2) == 0x098);
static_assert(offsetof(CpuState, cr3) == 0x09C);
static_assert(offsetof(CpuState, cr4) == 0x0A0);
static_assert(offsetof(CpuState, mxcsr) == 0x0A4);
static_assert(offsetof(CpuState, sreg_cache) == 0x0A8);
static_assert(offsetof(CpuState, ldtr_cache) == 0x138);
static_assert(offsetof(CpuState, tr_cache) == 0x150);
static_assert(offsetof(CpuState, a20_mask) == 0x168);
static_assert(offsetof(CpuState, ovflag) == 0x16C);
static_assert(offsetof(CpuState, stack_32) == 0x170);
static_assert(offsetof(CpuState, reset_request) == 0x171);
static_assert(offsetof(CpuState, trap) == 0x172);
static_assert(offsetof(CpuState, page_wp) == 0x173);
static_assert(offsetof(CpuState, protected_mode) == 0x174);
static_assert(offsetof(CpuState, paging) == 0x175);
static_assert(offsetof(CpuState, vm86) == 0x176);
static_assert(offsetof(CpuState, user_mode) == 0x177);
static_assert(offsetof(CpuState, halted) == 0x178);
static_assert(offsetof(CpuState, task_trap) == 0x17A);
static_assert(offsetof(CpuState, esp_rollback) == 0x17B);
static_assert(offsetof(CpuState, pdbr) == 0x17C);
static_assert(offsetof(CpuState, reserved_180) == 0x180);
static_assert(offsetof(CpuState, reserved_184) == 0x184);
static_assert(offsetof(CpuState, exception_nesting) == 0x186);
static_assert(offsetof(CpuState, last_exception) == 0x187);
static_assert(offsetof(CpuState, op32) == 0x188);
static_assert(offsetof(CpuState, addr32) == 0x189);
static_assert(offsetof(CpuState, rep_prefix) == 0x18A);
static_assert(offsetof(CpuState, seg_override) == 0x18B);
static_assert(offsetof(CpuState, ea_seg) == 0x18C);
static_assert(offsetof(CpuState, default_op32) == 0x190);
static_assert(offsetof(CpuState, default_addr32) == 0x191);
static_assert(offsetof(CpuState, default_rep_prefix) == 0x192);
static_assert(offsetof(CpuState, default_ea_seg) == 0x194);
static_assert(offsetof(CpuState, fpu_control) == 0x198);
static_assert(offsetof(CpuState, fpu_status) == 0x19A);
static_assert(offsetof(CpuState, fpu_env_offset) == 0x19C);
static_assert(offsetof(CpuState, fpu_data_selector) == 0x1A8);
static_assert(offsetof(CpuState, fpu_data_offset) == 0x1AC);
static_assert(offsetof(CpuState, fpu_top) == 0x1B0);
static_assert(offsetof(CpuState, fpu_reg) == 0x1B8);
static_assert(offsetof(CpuState, fpu_work) == 0x238);
static_assert(offsetof(CpuState, fpu_tag) == 0x248);
static_assert(offsetof(CpuState, fpu_control_state) == 0x268);
static_assert(offsetof(CpuState, fpu_round) == 0x26C);
static_assert(offsetof(CpuState, xmm) == 0x310);
static_assert(offsetof(CpuState, mmx_mode) == 0x3A0);
static_assert(offsetof(CpuState, cpu_type) == 0x3A8);
static_assert(offsetof(CpuState, itf_bank) == 0x3A9);
static_assert(offsetof(CpuState, ram_write_mask) == 0x3AA);
static_assert(offsetof(CpuState, remain_clock) == 0x3AC);
static_assert(offsetof(CpuState, slice_clock) == 0x3B0);
static_assert(offsetof(CpuState, clock_total) == 0x3B4);
static_assert(offsetof(CpuState, tsc_clock) == 0x3B8);
static_assert(CPU_STATE_VOLATILE_SIZE == offsetof(CpuState, cpu_type));
// The decode block (op32 .. ea_seg) is reloaded from its defaults as one 8-byte copy.
static_assert(offsetof(CpuState, default_op32) - offsetof(CpuState, op32) == 8);

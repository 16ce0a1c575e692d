// The execution loop: prefixes, escapes, the REP driver, single-stepping,
// interrupt shadows, the BIOS NOP trap, real-mode interrupt delivery and
// exceptions up to the triple fault.
//
// The instruction families are not needed: where a test wants an
// instruction with a known cost it installs its own handler in a free slot.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "cpu/access.h"
#include "cpu/exception.h"
#include "tests/cpu/delivery_fixture.h"
#include "tests/cpu/segment_tables.h"
#include "tests/cpu/test_bus.h"

namespace {

using testbus::bus;

constexpr uint16_t kCodeSeg = 0x1000; // code at 10000h
constexpr uint32_t kCode = 0x10000;
constexpr uint16_t kHandlerSeg = 0x2000; // interrupt handlers at 20000h + vector x 10h
constexpr uint16_t kStackSeg = 0x3000;

// Test instructions.
constexpr uint8_t kTick = 0xF1;   // 10 clocks, nothing else
constexpr uint8_t kSetTf = 0x9D;  // TF and IF set, slice ended (as POPF does)
constexpr uint8_t kShadow = 0xFB; // IF set, shadow opened (as STI does)
int ticks;
void TICK() {
    cpu_state.remain_clock -= 10;
    ticks++;
}
void SET_TF() {
    cpu_set_eflags(cpu_get_eflags() | FLAG_TF | FLAG_IF, FLAG_TF | FLAG_IF);
    cpu_end_slice();
}
void OPEN_SHADOW() {
    cpu_state.remain_clock -= 2;
    cpu_set_eflags(cpu_get_eflags() | FLAG_IF, FLAG_IF);
    cpu_open_shadow();
}

// Real mode at 1000:0000 with a stack at 3000:0100 and every vector pointing
// at its own handler address (2000:vector x 10h).
void setup(testbus::Model model = testbus::Model::IntelP6) {
    testbus::reset(model);
    testbus::real_mode_at(kCodeSeg, 0);
    testbus::set_segment(SEG_SS, kStackSeg);
    cpu_state.regs[REG_ESP] = 0x100;
    for (uint32_t v = 0; v < 256; v++)
        testbus::set_ivt(v, kHandlerSeg, uint16_t(v * 0x10));
    ticks = 0;
    testbus::install(kTick, TICK);
    testbus::install(kSetTf, SET_TF);
    testbus::install(kShadow, OPEN_SHADOW);
}

// Where a delivered interrupt went and what it pushed.
void expect_delivered(uint32_t vector, uint16_t pushed_ip, uint16_t pushed_cs = kCodeSeg) {
    EXPECT_EQ(cpu_state.sreg[SEG_CS], kHandlerSeg) << "vector " << vector;
    EXPECT_EQ(cpu_state.eip, vector * 0x10) << "vector " << vector;
    EXPECT_EQ(testbus::stack_word(0), pushed_ip) << "vector " << vector;
    EXPECT_EQ(testbus::stack_word(2), pushed_cs) << "vector " << vector;
}

// ---- Prefixes and escapes ---------------------------------------------------------

TEST(Prefixes, SevenOperandSizePrefixesAreOneNop) {
    setup();
    testbus::poke(kCode, {0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x90});
    EXPECT_EQ(testbus::step(), 0);
    EXPECT_EQ(cpu_state.eip, 8u);
    EXPECT_EQ(cpu_state.prev_eip, 0u);
}

TEST(Prefixes, EighthPrefixRaisesUdAtTheFirstPrefix) {
    setup();
    testbus::poke(kCode + 4, {0x26, 0x2E, 0x36, 0x3E, 0x64, 0x65, 0x66, 0x67, 0x90});
    cpu_state.eip = 4;
    EXPECT_EQ(testbus::step(), CPU_JUMP_EXCEPTION);
    expect_delivered(EXC_UD, 4);
}

// LOCK runs only before a read-modify-write form with a memory destination;
// anything else, a register destination included, is #UD at the first
// prefix with nothing changed. Where the lock is taken the instruction runs
// as without it. DS = 0, BX = 200h: the operand is the word at 200h.
TEST(Prefixes, LockOnlyBeforeLockableMemoryForms) {
    struct {
        const char *name;
        std::vector<uint8_t> code;
        bool runs;
    } cases[] = {
        // clang-format off
        {"ADD [BX],AX", {0xF0, 0x01, 0x07}, true},
        {"after a segment prefix", {0x3E, 0xF0, 0x01, 0x07}, true},
        {"SUB byte [BX],5", {0xF0, 0x80, 0x2F, 0x05}, true},
        {"NOT word [BX]", {0xF0, 0xF7, 0x17}, true},
        {"DEC word [BX]", {0xF0, 0xFF, 0x0F}, true},
        {"XCHG [BX],AX", {0xF0, 0x87, 0x07}, true},
        {"BTS [BX],AX", {0xF0, 0x0F, 0xAB, 0x07}, true},
        {"BTC word [BX],3", {0xF0, 0x0F, 0xBA, 0x3F, 0x03}, true},
        {"XADD [BX],AX", {0xF0, 0x0F, 0xC1, 0x07}, true},
        {"CMPXCHG [BX],CX", {0xF0, 0x0F, 0xB1, 0x0F}, true},
        {"ADD AX,[BX] (register destination)", {0xF0, 0x03, 0x07}, false},
        {"ADD [BX],AX with a register ModR/M", {0xF0, 0x01, 0xC0}, false},
        {"CMP [BX],AX", {0xF0, 0x39, 0x07}, false},
        {"CMP word [BX],5 (80-83 /7)", {0xF0, 0x83, 0x3F, 0x05}, false},
        {"TEST word [BX],AX", {0xF0, 0x85, 0x07}, false},
        {"MOV [BX],AX", {0xF0, 0x89, 0x07}, false},
        {"MUL word [BX]", {0xF0, 0xF7, 0x27}, false},
        {"INC AX", {0xF0, 0x40}, false},
        {"PUSH word [BX] (FF /6)", {0xF0, 0xFF, 0x37}, false},
        {"BT [BX],AX", {0xF0, 0x0F, 0xA3, 0x07}, false},
        {"BT word [BX],3 (0F BA /4)", {0xF0, 0x0F, 0xBA, 0x27, 0x03}, false},
        {"CMPXCHG8B with a register (0F C7 /1)", {0xF0, 0x0F, 0xC7, 0xC8}, false},
        {"NOP", {0xF0, 0x90}, false},
        {"MOVSB", {0xF0, 0xA4}, false},
        // clang-format on
    };
    for (const auto &c : cases) {
        setup();
        testbus::set_segment(SEG_DS, 0);
        cpu_state.regs[REG_EBX] = 0x200;
        cpu_state.regs[REG_EAX] = 0x1111;
        testbus::poke(0x200, {0x34, 0x12});
        testbus::poke(kCode + 4, c.code);
        cpu_state.eip = 4;
        const int result = testbus::step();
        if (c.runs) {
            EXPECT_EQ(result, 0) << c.name;
            EXPECT_EQ(cpu_state.eip, 4 + c.code.size()) << c.name;
        } else {
            EXPECT_EQ(result, CPU_JUMP_EXCEPTION) << c.name;
            expect_delivered(EXC_UD, 4);
            EXPECT_EQ(testbus::peek16(0x200), 0x1234) << c.name;
            EXPECT_EQ(cpu_state.regs[REG_EAX], 0x1111u) << c.name;
        }
    }
}

int marked;
void MARK_66() {
    marked = 0x66;
}
void MARK_F2() {
    marked = 0xF2;
}
void MARK_F3() {
    marked = 0xF3;
}
void MARK_0F38() {
    marked = 0x38;
}

TEST(Prefixes, OperandSizeMapWinsOverRepMaps) {
    // 0F 04 and 0F 0A are undefined in every map, so the markers are alone there.
    struct {
        std::vector<uint8_t> code;
        int marked; // 0: #UD through the plain 0F row
    } cases[] = {
        {{0x66, 0xF3, 0x0F, 0x04}, 0x66},
        {{0xF3, 0x66, 0x0F, 0x04}, 0x66},
        {{0xF3, 0x0F, 0x04}, 0xF3},
        {{0xF2, 0x0F, 0x04}, 0xF2},
        {{0x0F, 0x04}, 0},
        {{0x66, 0x0F, 0x0A}, 0},
    };
    for (const auto &c : cases) {
        setup();
        opcode_table_660f[0x04] = MARK_66;
        opcode_table_f20f[0x04] = MARK_F2;
        opcode_table_f30f[0x04] = MARK_F3;
        testbus::poke(kCode, c.code);
        marked = 0;
        const int result = testbus::step();
        EXPECT_EQ(marked, c.marked) << c.code.size();
        EXPECT_EQ(result, c.marked ? 0 : CPU_JUMP_EXCEPTION);
        if (!c.marked) expect_delivered(EXC_UD, 0);
    }
}

TEST(Prefixes, ThreeByteEscapeNeedsSsse3) {
    setup();
    opcode_table_0f38[0x00] = MARK_0F38;
    testbus::poke(kCode, {0x0F, 0x38, 0x00});
    marked = 0;
    EXPECT_EQ(testbus::step(), CPU_JUMP_EXCEPTION);
    expect_delivered(EXC_UD, 0);
    EXPECT_EQ(marked, 0);

    setup();
    cpuid_info.features_ecx |= CPUID_ECX_SSSE3;
    opcode_table_0f38[0x00] = MARK_0F38;
    testbus::poke(kCode, {0x0F, 0x38, 0x00});
    EXPECT_EQ(testbus::step(), 0);
    EXPECT_EQ(marked, 0x38);
    EXPECT_EQ(cpu_state.eip, 3u);
}

// ---- Small instructions ---------------------------------------------------------

TEST(SmallInstructions, Table) {
    struct {
        const char *name;
        std::vector<uint8_t> code;
        uint32_t eax, ebx, esi; // before
        bool cf;                // before
        uint32_t want_eax;      // after (when no fault)
        bool fault;             // #UD expected
    } cases[] = {
        {"LEA AX,[BX+SI+4]", {0x8D, 0x40, 0x04}, 0xAAAAAAAA, 0x1000, 0xFFFE, false, 0xAAAA1002, false},
        {"LEA EAX,[BX+SI+4]", {0x66, 0x8D, 0x40, 0x04}, 0xAAAAAAAA, 0x1000, 0xFFFE, false, 0x00001002, false},
        {"LEA EAX,[EBX+ESI]", {0x66, 0x67, 0x8D, 0x04, 0x33}, 0, 0x80000000, 0x80000001, false, 1, false},
        {"LEA AX,AX", {0x8D, 0xC0}, 0, 0, 0, false, 0, true},
        {"SALC with CF", {0xD6}, 0x12345600, 0, 0, true, 0x123456FF, false},
        {"SALC without CF", {0xD6}, 0x123456AA, 0, 0, false, 0x12345600, false},
        {"XLAT wraps at 64K", {0xD7}, 0x1, 0xFFFF, 0, false, 0x5A, false},
        {"XLAT with 32-bit address", {0x67, 0xD7}, 0x1, 0x1FFFF, 0, false, 0xA5, false},
        {"XLAT with ES", {0x26, 0xD7}, 0x0, 0x10, 0, false, 0xC3, false},
        {"UD2", {0x0F, 0x0B}, 0, 0, 0, false, 0, true},
        {"0F B9", {0x0F, 0xB9}, 0, 0, 0, false, 0, true},
        {"LOADALL286", {0x0F, 0x05}, 0, 0, 0, false, 0, true},
        {"LOADALL on P6", {0x0F, 0x07}, 0, 0, 0, false, 0, true},
        {"unassigned 0F FF", {0x0F, 0xFF}, 0, 0, 0, false, 0, true},
    };
    for (const auto &c : cases) {
        setup();
        testbus::set_segment(SEG_DS, 0x5000);
        testbus::set_segment(SEG_ES, 0x8000);
        testbus::poke(0x50000, {0x5A});
        testbus::poke(0x70000, {0xA5});
        testbus::poke(0x80010, {0xC3});
        cpu_state.regs[REG_EAX] = c.eax;
        cpu_state.regs[REG_EBX] = c.ebx;
        cpu_state.regs[REG_ESI] = c.esi;
        if (c.cf) cpu_state.eflags |= FLAG_CF;
        testbus::poke(kCode, c.code);
        const int result = testbus::step();
        if (c.fault) {
            EXPECT_EQ(result, CPU_JUMP_EXCEPTION) << c.name;
            expect_delivered(EXC_UD, 0);
        } else {
            EXPECT_EQ(result, 0) << c.name;
            EXPECT_EQ(cpu_state.regs[REG_EAX], c.want_eax) << c.name;
            EXPECT_EQ(cpu_state.eip, c.code.size()) << c.name;
        }
    }
}

// Neither LOADALL is emulated: 0F 05 and 0F 07 are #UD on every model,
// the 386 included, and never stop the machine.
TEST(SmallInstructions, LoadallIsUndefinedOnEveryModel) {
    for (testbus::Model model : {testbus::Model::Intel386, testbus::Model::IntelP6, testbus::Model::AmdK6}) {
        for (uint8_t second : {0x05, 0x07}) {
            setup(model);
            testbus::poke(kCode, {0x0F, second});
            EXPECT_EQ(testbus::step(), CPU_JUMP_EXCEPTION) << int(second);
            expect_delivered(EXC_UD, 0);
            EXPECT_EQ(bus.machine_resets, 0);
        }
    }
}

TEST(SmallInstructions, EipWrapsInA16BitSegment) {
    setup();
    cpu_state.eip = 0xFFFF;
    testbus::poke(kCode + 0xFFFF, {0x90});
    EXPECT_EQ(testbus::step(), 0);
    EXPECT_EQ(cpu_state.eip, 0u);
}

// ---- BIOS trap ----------------------------------------------------------------------

TEST(BiosTrap, NopInTheBiosAreaCallsTheBios) {
    for (uint16_t ip : {0x8000, 0x7FFF, 0xFFFF}) {
        setup();
        testbus::real_mode_at(0xF000, ip);
        testbus::poke(0xF0000 + ip, {0x90});
        EXPECT_EQ(testbus::step(), 0);
        const std::vector<uint32_t> want =
            ip >= 0x8000 ? std::vector<uint32_t>{0xF0000u + ip} : std::vector<uint32_t>{};
        EXPECT_EQ(bus.bios_traps, want) << ip;
    }
}

// ---- Interrupts and exceptions ---------------------------------------------------------

void int21() {
    cpu_interrupt(0x21, 1);
}

TEST(Interrupts, RealModeIntThroughTheIvtWrapsSp) {
    setup();
    cpu_state.regs[REG_ESP] = 0xABCD0000; // only SP moves
    cpu_state.eip = 0x1234;
    cpu_state.eflags = 0x2 | FLAG_IF | FLAG_TF | FLAG_AC | FLAG_RF | FLAG_CF;
    cpu_state.ovflag = 1;
    cpu_state.trap = 1;
    cpu_state.remain_clock = 100;
    testbus::set_ivt(0x21, 0x4000, 0x0042);
    ASSERT_EQ(cpu_run_guarded(int21), 0);
    EXPECT_EQ(cpu_state.regs[REG_ESP], 0xABCDFFFAu);
    EXPECT_EQ(testbus::stack_word(0), 0x1234);
    EXPECT_EQ(testbus::stack_word(2), kCodeSeg);
    EXPECT_EQ(testbus::stack_word(4), 0x2 | FLAG_IF | FLAG_TF | FLAG_OF | FLAG_CF);
    EXPECT_EQ(cpu_state.sreg[SEG_CS], 0x4000);
    EXPECT_EQ(cpu_state.sreg_cache[SEG_CS].base, 0x40000u);
    EXPECT_EQ(cpu_state.eip, 0x42u);
    EXPECT_EQ(cpu_state.eflags & (FLAG_IF | FLAG_TF | FLAG_AC | FLAG_RF), 0u);
    EXPECT_EQ(cpu_state.trap, 0);
    EXPECT_EQ(cpu_state.remain_clock, 80);
}

TEST(Interrupts, QueuedExternalInterruptIsDeliveredFirstAndEndsHlt) {
    for (uint8_t halted : {0, 1}) {
        setup();
        cpu_state.eip = 0x20;
        cpu_state.halted = halted;
        testbus::poke(kCode + 0x20, {kTick});
        cpu_interrupt(0x30, 0); // outside a slice: queued
        EXPECT_EQ(cpu_state.eip, 0x20u);
        testbus::poke(0x20300, {kTick});
        testbus::execute(5);
        // Delivered before the first instruction, then one tick in the handler.
        EXPECT_EQ(testbus::stack_word(0), 0x20 + halted);
        EXPECT_EQ(cpu_state.eip, 0x301u);
        EXPECT_EQ(cpu_state.halted, 0);
        EXPECT_EQ(ticks, 1);
    }
}

TEST(Exceptions, UndefinedOpcodeRestartsTheInstruction) {
    setup();
    testbus::poke(kCode + 0x10, {0x2E, 0x0F, 0xFF});
    cpu_state.eip = 0x10;
    EXPECT_EQ(testbus::step(), CPU_JUMP_EXCEPTION);
    expect_delivered(EXC_UD, 0x10);
    EXPECT_EQ(cpu_state.exception_nesting, 0);
    EXPECT_EQ(cpu_state.last_exception, EXC_UD);
}

TEST(SmallInstructions, SegmentOfNopsGivesTheSliceBack) {
    // EIP wraps inside a 64 KB segment of NOPs: the slice must still end.
    setup();
    for (uint32_t i = 0; i < 0x10000; i += 0x100) testbus::poke(kCode + i, std::vector<uint8_t>(0x100, 0x90));
    cpu_state.eip = 0;
    testbus::execute(100000);
    EXPECT_LE(cpu_state.remain_clock, 0);
}

TEST(Exceptions, FaultLoopGivesTheSliceBack) {
    // The #UD vector points at UD2 itself: every instruction faults, and the
    // slice must still end once the delivery costs have used it up.
    setup();
    testbus::poke(kCode, {0x0F, 0x0B});
    testbus::poke(EXC_UD * 4, {0x00, 0x00, 0x00, 0x10});
    cpu_state.eip = 0;
    testbus::execute(1000);
    EXPECT_LE(cpu_state.remain_clock, 0);
    EXPECT_EQ(cpu_state.eip, 0u);
}

uint32_t g_vector, g_code;
void raise() {
    exception(g_vector, g_code);
}

TEST(Exceptions, RestartPointByVector) {
    struct {
        uint32_t vector;
        bool restart;
    } cases[] = {{0, true},  {1, true},  {3, false}, {4, false}, {5, true},
                 {6, true},  {7, true},  {8, false}, {10, true}, {11, true},
                 {12, true}, {13, true}, {14, true}, {16, true}, {17, true}};
    for (const auto &c : cases) {
        setup();
        cpu_state.prev_eip = 0x40;
        cpu_state.eip = 0x44;
        // A rollback armed by an instruction that popped before faulting.
        cpu_state.prev_esp = 0x100;
        cpu_state.regs[REG_ESP] = 0x104;
        cpu_state.esp_rollback = 1;
        g_vector = c.vector, g_code = 0x1234;
        EXPECT_EQ(cpu_run_guarded(raise), CPU_JUMP_EXCEPTION) << c.vector;
        expect_delivered(c.vector, c.restart ? 0x40 : 0x44);
        EXPECT_EQ(cpu_state.regs[REG_ESP], (c.restart ? 0x100u : 0x104u) - 6) << c.vector;
    }
    for (uint32_t unknown : {9u, 15u, 18u, 255u}) {
        setup();
        g_vector = unknown;
        EXPECT_EQ(cpu_run_guarded(raise), CPU_JUMP_PANIC);
        EXPECT_EQ(std::strncmp(cpu_panic_text(), "exception: unknown exception", 28), 0);
    }
}

void external20() {
    cpu_interrupt(0x20, 0);
}
void page_fault() {
    exception(EXC_PF, 2);
}

TEST(Exceptions, FaultsDuringDelivery) {
    // A #GP while delivering a #PF becomes a double fault.
    setup();
    cpu_state.idtr_limit = 8 * 4 + 3; // vectors up to 8
    EXPECT_EQ(cpu_run_guarded(page_fault), CPU_JUMP_EXCEPTION);
    EXPECT_EQ(cpu_state.eip, 8u * 0x10);
    EXPECT_EQ(cpu_state.last_exception, EXC_DF);
    EXPECT_EQ(cpu_first_fault.vector, uint32_t(EXC_PF));

    // A #GP while delivering an external interrupt stays a #GP.
    setup();
    cpu_state.idtr_limit = 13 * 4 + 3; // vectors up to 13
    cpu_state.last_exception = EXC_PF; // stale from long ago: no effect
    EXPECT_EQ(cpu_run_guarded(external20), CPU_JUMP_EXCEPTION);
    EXPECT_EQ(cpu_state.eip, 13u * 0x10);
    EXPECT_EQ(cpu_state.last_exception, EXC_GP);
    EXPECT_EQ(cpu_first_fault.vector, uint32_t(EXC_GP));
    EXPECT_EQ(cpu_first_fault.error_code, 0x20u * 4 + 2);
}

TEST(Exceptions, IntWithAnEmptyIdtEndsInATripleFault) {
    setup();
    cpu_state.idtr_limit = 0;
    frame_control.frame_running = 1;
    testbus::poke(kCode, {kTick, kTick});
    cpu_interrupt(0x21, 1);
    testbus::execute(1000); // must return
    EXPECT_EQ(bus.machine_resets, 1);
    EXPECT_EQ(frame_control.frame_running, 0);
    EXPECT_EQ(std::strncmp(cpu_panic_text(), "exception: catch triple fault!\n", 31), 0);
    EXPECT_EQ(cpu_first_fault.vector, uint32_t(EXC_GP));
    EXPECT_EQ(cpu_first_fault.error_code, 0x21u * 4 + 2);
    EXPECT_EQ(ticks, 0);
}

// ---- REP -------------------------------------------------------------------------------

int elements;
std::vector<uint32_t> fast_modes;
void ELEMENT() {
    cpu_state.remain_clock -= 10;
    elements++;
}
// Clears ZF on the third element, sets it otherwise.
void COMPARE_ELEMENT() {
    elements++;
    if (elements == 3)
        cpu_state.eflags &= ~FLAG_ZF;
    else
        cpu_state.eflags |= FLAG_ZF;
}
void FAST(uint32_t mode) {
    fast_modes.push_back(mode);
    cpu_reg16(REG_ECX) = 0;
}

void setup_rep() {
    setup();
    elements = 0;
    fast_modes.clear();
    testbus::install(0xA4, ELEMENT);
    testbus::install(0xA6, COMPARE_ELEMENT);
}

TEST(Rep, SliceEndRestartsAtTheFirstPrefixWithTheCountKept) {
    setup_rep();
    testbus::poke(kCode, {0x2E, 0xF3, 0xA4, kTick});
    cpu_state.regs[REG_ECX] = 0xFFFF0064; // CX = 100
    testbus::execute(55);                 // 5 for the REP, 5 elements
    EXPECT_EQ(elements, 5);
    EXPECT_EQ(cpu_state.regs[REG_ECX], 0xFFFF005Fu);
    EXPECT_EQ(cpu_state.eip, 0u);
    EXPECT_EQ(cpu_state.prev_eip, 0u);
    testbus::execute(960); // the other 95 elements, then the tick
    EXPECT_EQ(elements, 100);
    EXPECT_EQ(cpu_state.regs[REG_ECX], 0xFFFF0000u);
    EXPECT_EQ(ticks, 1);
}

TEST(Rep, CountsAndZfStops) {
    struct {
        const char *name;
        std::vector<uint8_t> code;
        uint32_t ecx;
        int elements;
        uint32_t ecx_after;
        int32_t clocks; // charged
    } cases[] = {
        {"count 0 charges 5", {0xF3, 0xA4}, 0, 0, 0, 5},
        {"CX only with 16-bit addresses", {0xF3, 0xA4}, 0x00010000, 0, 0x00010000, 5},
        {"REPE stops on ZF=0", {0xF3, 0xA6}, 10, 3, 7, 5},
        {"REPNE stops on ZF=1", {0xF2, 0xA6}, 10, 1, 9, 5},
        {"F2 on MOVS is plain REP", {0xF2, 0xA4}, 3, 3, 0, 35},
    };
    for (const auto &c : cases) {
        setup_rep();
        testbus::poke(kCode, c.code);
        cpu_state.regs[REG_ECX] = c.ecx;
        cpu_state.remain_clock = 1000000;
        EXPECT_EQ(testbus::step(), 0) << c.name;
        if (c.clocks) {
            EXPECT_EQ(cpu_state.remain_clock, 1000000 - c.clocks) << c.name;
        }
        EXPECT_EQ(elements, c.elements) << c.name;
        EXPECT_EQ(cpu_state.regs[REG_ECX], c.ecx_after) << c.name;
    }
    // The 67h case: 10001h elements through ECX.
    setup_rep();
    testbus::poke(kCode, {0x67, 0xF3, 0xA4});
    cpu_state.regs[REG_ECX] = 0x00010001;
    cpu_state.remain_clock = 0x7FFFFFFF;
    EXPECT_EQ(testbus::step(), 0);
    EXPECT_EQ(elements, 0x10001);
}

TEST(Rep, FastPathsTakeCountsOfTwoOrMore) {
    struct {
        std::vector<uint8_t> code;
        uint32_t ecx;
        std::vector<uint32_t> modes;
        int elements;
    } cases[] = {
        {{0xF3, 0xA4}, 2, {REP_MODE_PLAIN}, 0},
        {{0xF2, 0xA4}, 5, {REP_MODE_PLAIN}, 0},
        {{0xF3, 0xA6}, 5, {REP_MODE_REPE}, 0},
        {{0xF2, 0xA6}, 5, {REP_MODE_REPNE}, 0},
        {{0xF3, 0xA4}, 1, {}, 1},
    };
    for (const auto &c : cases) {
        setup_rep();
        opcode_rep_table[0][0xA4] = FAST;
        opcode_rep_table[0][0xA6] = FAST;
        testbus::poke(kCode, c.code);
        testbus::poke(kCode + 2, {kTick});
        cpu_state.regs[REG_ECX] = c.ecx;
        testbus::execute(10); // cpu_run: fast paths allowed
        EXPECT_EQ(fast_modes, c.modes);
        EXPECT_EQ(elements, c.elements);
    }
    // cpu_step always runs the generic loop.
    setup_rep();
    opcode_rep_table[0][0xA4] = FAST;
    testbus::poke(kCode, {0xF3, 0xA4});
    cpu_state.regs[REG_ECX] = 4;
    cpu_state.remain_clock = 1000;
    EXPECT_EQ(testbus::step(), 0);
    EXPECT_TRUE(fast_modes.empty());
    EXPECT_EQ(elements, 4);
}

// ---- Single-step, DMA and shadows ------------------------------------------------------

TEST(Trap, EveryInstructionIsFollowedByInt1) {
    setup();
    testbus::poke(kCode, {kTick, kTick, kTick});
    cpu_set_eflags(0x2 | FLAG_TF | FLAG_IF, ~0u);
    ASSERT_EQ(cpu_state.trap, 1);
    testbus::poke(0x20010, {kTick, kTick});
    testbus::execute(25); // tick (10) + INT 1 (20)
    expect_delivered(EXC_DB, 1);
    EXPECT_EQ(cpu_state.dr[6] & 0x4000, 0x4000u);
    EXPECT_EQ(cpu_state.trap, 0);
    EXPECT_EQ(ticks, 1);
    EXPECT_EQ(bus.dma_steps, 1); // the slow loop steps DMA after every instruction

    // Single-step is an exception IF does not mask: TF alone traps too.
    setup();
    testbus::poke(kCode, {kTick, kTick, kTick});
    cpu_set_eflags(0x2 | FLAG_TF, ~0u);
    ASSERT_EQ(cpu_state.trap, 1);
    testbus::execute(25);
    expect_delivered(EXC_DB, 1);
    EXPECT_EQ(ticks, 1);
}

TEST(Trap, TheInstructionThatSetsTfIsNotTrapped) {
    setup();
    testbus::poke(kCode, {kSetTf, kTick, kTick});
    testbus::execute(100); // SET_TF ends the slice
    EXPECT_EQ(cpu_state.eip, 1u);
    EXPECT_EQ(cpu_state.trap, 1);
    EXPECT_EQ(cpu_state.sreg[SEG_CS], kCodeSeg);
    testbus::execute(30); // the tick is trapped
    expect_delivered(EXC_DB, 2);

    // Inside the stepping loop: a handler that sets TF again (as IRET does)
    // is not trapped at once, so one event gives one INT 1 frame.
    setup();
    testbus::poke(kCode, {kTick, kTick});
    testbus::poke(0x20010, {kSetTf, kTick});
    cpu_set_eflags(0x2 | FLAG_TF | FLAG_IF, ~0u);
    testbus::execute(40);
    EXPECT_EQ(cpu_state.regs[REG_ESP], 0x100u - 6);
    EXPECT_EQ(cpu_state.eip, 0x11u);
}

// When delivering the single-step #DB itself faults, the fault is taken
// with the address after the traced instruction, never the traced
// instruction again (it has completed). Traced: a NOP at CS:0.
TEST(Trap, FaultDeliveringTheTrapSavesTheNextInstruction) {
    struct {
        const char *name;
        bool absent_gate; // else: the #DB gate keeps CPL 3, whose stack page is absent
        uint32_t vector, error_code;
    } cases[] = {
        {"#DB gate not present", true, EXC_NP, EXC_DB * 8 + 2},
        {"#PF on the #DB frame", false, EXC_PF, 6},
    };
    for (const auto &c : cases) {
        insn::setup();
        insn::enter_protected(c.absent_gate ? 0 : 3);
        delivery::install();
        if (c.absent_gate) {
            memory_write8(delivery::kIdt + EXC_DB * 8 + 5, 0x0E); // present bit clear
        } else {
            // A conforming ring-0 segment runs the #DB handler at CPL 3, on
            // the interrupted stack; user pages for the code, none for the stack.
            delivery::put_descriptor(delivery::kGdt + 0x20, 0, 0xFFFFF, 0x9E, 0xC);
            cpu_state.gdtr_limit = 0x27;
            memory_write16(delivery::kIdt + EXC_DB * 8 + 2, 0x20);
            pm::enable_paging();
            memory_write32(pm::kPageTable0 + (insn::kCode >> 12) * 4, insn::kCode | 7);
            memory_write32(pm::kPageTable0 + (insn::kStack >> 12) * 4, 0);
            cpu_tlb_flush_all();
        }
        testbus::poke(insn::kCode, {0x90, 0x90});
        cpu_set_eflags(0x2 | FLAG_TF | FLAG_IF, ~0u);
        const uint32_t flags = cpu_get_eflags();
        const uint16_t cs = cpu_state.sreg[SEG_CS];
        testbus::execute(1);
        ASSERT_TRUE(delivery::delivered(c.vector)) << c.name;
        const delivery::Frame f = delivery::frame(true);
        EXPECT_EQ(f.error_code, c.error_code) << c.name;
        EXPECT_EQ(f.eip, 1u) << c.name;
        EXPECT_EQ(f.cs, cs) << c.name;
        EXPECT_EQ(f.eflags, flags) << c.name;
        if (!c.absent_gate) {
            EXPECT_EQ(cpu_state.cr2, insn::kStack + insn::kStackTop - 4) << c.name;
            EXPECT_EQ(f.esp, insn::kStackTop) << c.name;
        }
    }
}

TEST(Dma, OneStepAfterEveryInstruction) {
    setup();
    bus.dma_active = 1;
    testbus::poke(kCode, {kTick, kTick, kTick, kTick});
    testbus::execute(30);
    EXPECT_EQ(ticks, 3);
    EXPECT_EQ(bus.dma_steps, 3);
}

TEST(Shadow, TheNextInstructionRunsBeforeTheSliceEnds) {
    setup();
    testbus::poke(kCode, {kShadow, kTick, kTick});
    testbus::execute(1000);
    EXPECT_EQ(ticks, 1);
    EXPECT_EQ(cpu_state.eip, 2u);
    EXPECT_EQ(cpu_state.remain_clock, -10);
}

TEST(Shadow, ASegmentFullOfStiDoesNotHoldTheLoop) {
    setup();
    for (uint32_t i = 0; i < 0x10000; i++)
        main_memory[kCode + i] = kShadow;
    testbus::execute(1000);
    EXPECT_EQ(cpu_state.eip, 2u); // the opener and the one it protects
    testbus::execute(1000);
    EXPECT_EQ(cpu_state.eip, 4u);
}

TEST(Shadow, NoTrapBetweenTheOpenerAndItsInstruction) {
    setup();
    testbus::poke(kCode, {kShadow, kTick, kTick});
    cpu_set_eflags(0x2 | FLAG_TF | FLAG_IF, ~0u);
    testbus::execute(100);
    // One INT 1, after the protected tick.
    expect_delivered(EXC_DB, 2);
    EXPECT_EQ(cpu_state.regs[REG_ESP], 0x100u - 6);
}

} // namespace

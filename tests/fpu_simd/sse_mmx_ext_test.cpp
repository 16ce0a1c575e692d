// The SSE integer instructions on MMX registers, MASKMOVQ and MOVNTQ, the
// prefetch hints and hint NOPs, through the guest: element edge cases, the
// gate and the MMX-mode entry, the forms that are #UD, and the width, order
// and place of every memory access.
#include <gtest/gtest.h>

#include "cpu/cpuid.h"
#include "tests/fpu_simd/simd_fixture.h"

namespace {

using namespace simdtest;

// Every opcode of the SSE-on-MMX table, with a register form that is valid.
struct Opcode {
    // The byte after 0F. No entry needs a prefix, so this byte alone names the instruction.
    uint8_t op;
    // Set when the instruction ends in an imm8. form_of() then has to append one, or the
    // instruction would take the next byte in memory as its immediate.
    bool immediate;
    // Set for 0F E7 alone, whose register form is #UD and so could not serve as the valid form.
    bool memory_only;
};
const Opcode kOpcodes[] = {
    {0x70, true, false},  {0xC4, true, false},  {0xC5, true, false},  {0xD7, false, false},
    {0xDA, false, false}, {0xDE, false, false}, {0xE0, false, false}, {0xE3, false, false},
    {0xE4, false, false}, {0xE7, false, true},  {0xEA, false, false}, {0xEE, false, false},
    {0xF6, false, false}, {0xF7, false, false},
};

// Builds 0F, opcode, ModRM and, where needed, a zero immediate. For {0xC4, true, false} that is 0F
// C4 rr(0, 1) 00, four bytes; for 0xE7 it is 0F E7 mbx(0), three bytes.
Bytes form_of(const Opcode &o) {
    Bytes code{0x0F, o.op, o.memory_only ? mbx(0) : rr(0, 1)};
    if (o.immediate) code.push_back(0);
    return code;
}

// Runs each opcode of the table under each gate state. The "EM and TS" row fixes the priority:
// with both bits set the result is #UD, and #NM appears only when TS stands alone.
TEST(SseMmxGate, SseBitThenEmThenTsAndTheMmxEntry) {
    struct {
        const char *name;
        testbus::Model model;
        uint32_t cr0_bits;
        uint32_t vector; // 0: runs
    } cases[] = {
        {"K6-2: MMX without SSE", testbus::Model::AmdK6, 0, EXC_UD},
        {"EM", testbus::Model::IntelP6, CR0_EM, EXC_UD},
        {"EM and TS", testbus::Model::IntelP6, CR0_EM | CR0_TS, EXC_UD},
        {"TS", testbus::Model::IntelP6, CR0_TS, EXC_NM},
        {"open", testbus::Model::IntelP6, 0, 0},
    };
    // Taken once as the price of an exception delivery by itself. A refused instruction must cost
    // exactly this, which shows that its own 2 clocks are not charged when the gate stops it.
    const int32_t delivery = delivery_clocks();
    for (const auto &c : cases) {
        for (const Opcode &o : kOpcodes) {
            SCOPED_TRACE(testing::Message() << c.name << " 0F " << std::hex << int(o.op));
            setup(c.model);
            cpu_state.cr0 |= c.cr0_bits;
            // 0F F7 stores through EDI and not through its ModRM operand, so the address has to be
            // set for that entry.
            cpu_state.regs[REG_EDI] = 0x200;
            // A nonzero top makes both outcomes visible: the MMX entry resets it to 0, while an
            // instruction stopped at the gate must leave the 5.
            cpu_state.fpu_top = 5;
            const insn::Outcome out = exec(form_of(o));
            if (c.vector) {
                EXPECT_TRUE(insn::delivered(c.vector));
                EXPECT_EQ(out.clocks, delivery);
                EXPECT_EQ(cpu_state.mmx_mode, 0);
                EXPECT_EQ(cpu_state.fpu_top, 5u);
            } else {
                EXPECT_FALSE(out.faulted);
                EXPECT_EQ(out.clocks, 2);
                EXPECT_EQ(cpu_state.mmx_mode, 1);
                EXPECT_EQ(cpu_state.fpu_top, 0u);
                // The entry touches the whole register file, not just the operands: all eight tags
                // become 0 and all eight sign/exponent fields become FFFF, even for MOVNTQ, which
                // writes no MMX register.
                for (int i = 0; i < 8; i++) {
                    EXPECT_EQ(cpu_state.fpu_tag[i], 0u);
                    EXPECT_EQ(cpu_state.fpu_reg[i].sign_exponent, 0xFFFF);
                }
            }
        }
    }
}

struct ElementCase {
    const char *name;
    Bytes code; // D = MM0, S = MM1 or [BX]
    uint64_t d, s, want;
};

TEST(SseMmxElements, EdgeCases) {
    // The averages round up and need one bit more than the element: (FFFF + FFFF + 1) >> 1 is FFFF
    // only if the carry is kept. PMULHUW takes the high half of FFFE0001. PSADBW of 0 against FF
    // sums 8 x 255 = 7F8h, and the next row sums 255 + 255 + 2 = 200h. In PSHUFW each two-bit
    // field picks a source word, so 1Bh (fields 3, 2, 1, 0 from the low end) reverses and E4h
    // copies. PINSRW uses only the low two bits of its immediate: 5 & 3 = 1.
    const ElementCase cases[] = {
        {"PAVGB FF,FF", {0x0F, 0xE0, rr(0, 1)}, 0xFF, 0xFF, 0xFF},
        {"PAVGB 00,01", {0x0F, 0xE0, rr(0, 1)}, 0x00, 0x01, 0x01},
        {"PAVGW FFFF,FFFF", {0x0F, 0xE3, rr(0, 1)}, 0xFFFF, 0xFFFF, 0xFFFF},
        {"PAVGW memory", {0x0F, 0xE3, mbx(0)}, 0x0001000300050007, 0x0002000400060008, 0x0002000400060008},
        {"PMAXSW memory", {0x0F, 0xEE, mbx(0)}, 0x00000007FFFB0001, 0x0002FFF800030000, 0x0002000700030001},
        {"PMAXSW 8000 is -32768", {0x0F, 0xEE, rr(0, 1)}, 0x8000, 0x7FFF, 0x7FFF},
        {"PMINSW memory", {0x0F, 0xEA, mbx(0)}, 0x00000007FFFB0001, 0x0002FFF800030000, 0x0000FFF8FFFB0000},
        {"PMAXUB 80 is 128", {0x0F, 0xDE, rr(0, 1)}, 0x80, 0x7F, 0x80},
        {"PMINUB", {0x0F, 0xDA, rr(0, 1)}, 0x80FF, 0x7F01, 0x7F01},
        {"PMULHUW FFFF x FFFF", {0x0F, 0xE4, rr(0, 1)}, 0xFFFF, 0xFFFF, 0xFFFE},
        {"PSADBW 0 vs FF", {0x0F, 0xF6, rr(0, 1)}, 0, ~0ull, 0x7F8},
        {"PSADBW clears words 1-3", {0x0F, 0xF6, rr(0, 1)}, 0xFFFF000000000003, 0x0000000000000001, 0x200},
        {"PSHUFW 1B reverses", {0x0F, 0x70, rr(0, 0), 0x1B}, 0x0004000300020001, 0, 0x0001000200030004},
        {"PSHUFW 00 copies word 0 of S",
         {0x0F, 0x70, rr(0, 1), 0x00},
         0,
         0x1111222233334444,
         0x4444444444444444},
        {"PSHUFW memory", {0x0F, 0x70, mbx(0), 0xE4}, 0, 0x1111222233334444, 0x1111222233334444},
        {"PINSRW imm 5 replaces word 1, high EAX ignored",
         {0x0F, 0xC4, 0xC0, 0x05},
         ~0ull,
         0,
         0xFFFFFFFF5678FFFF},
        {"PINSRW memory word", {0x0F, 0xC4, mbx(0), 0x03}, 0, 0xBEEF, 0xBEEF000000000000},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        setup();
        // The upper half is nonzero so that PINSRW would show it if more than the low word 5678
        // were inserted.
        cpu_state.regs[REG_EAX] = 0x12345678;
        mm(0) = c.d;
        mm(1) = c.s;
        // S goes to memory as well as to MM1, low dword first, so one row layout serves both the
        // register and the [BX] forms.
        put32(kOperand, uint32_t(c.s));
        put32(kOperand + 4, uint32_t(c.s >> 32));
        const insn::Outcome out = exec(c.code);
        EXPECT_FALSE(out.faulted);
        // Checks that the whole instruction was consumed, including the immediate that follows
        // ModRM in the shuffle and insert rows.
        EXPECT_EQ(cpu_state.eip, c.code.size());
        EXPECT_EQ(mm(0), c.want) << std::hex << mm(0);
        // Only rows with MM1 as the source operand check that it survived; the others read memory,
        // MM0 or EAX.
        if (c.code[2] == rr(0, 1)) {
            EXPECT_EQ(mm(1), c.s);
        }
    }
}

TEST(SseMmxElements, GeneralRegisterResults) {
    // The word index wraps as in PINSRW: 7 & 3 = 3 selects the top word, ABCD. PMOVMSKB gathers
    // the sign bits of bytes 7 and 0 into bits 7 and 0, giving 81h.
    struct {
        const char *name;
        Bytes code;
        uint64_t mm1;
        uint32_t want_eax;
    } cases[] = {
        {"PEXTRW eax, mm1, 7 takes word 3", {0x0F, 0xC5, rr(0, 1), 0x07}, 0xABCD000000000000, 0xABCD},
        {"PEXTRW zero-extends", {0x0F, 0xC5, rr(0, 1), 0x00}, 0x8001, 0x8001},
        {"PMOVMSKB", {0x0F, 0xD7, rr(0, 1)}, 0x8000000000000080, 0x81},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        setup();
        cpu_state.fpu_top = 3;
        // All ones beforehand, so a result that wrote only the low 8 or 16 bits would leave FFs
        // above it and fail the compare.
        cpu_state.regs[REG_EAX] = 0xFFFFFFFF;
        mm(1) = c.mm1;
        EXPECT_FALSE(exec(c.code).faulted);
        EXPECT_EQ(cpu_state.regs[REG_EAX], c.want_eax);
        EXPECT_EQ(cpu_state.mmx_mode, 1);
        EXPECT_EQ(cpu_state.fpu_top, 0u);
    }
}

// Memory forms of PEXTRW and PMOVMSKB and the register form of MOVNTQ: #UD
// after the MMX-mode entry, with the registers untouched.
TEST(SseMmxForms, WrongFormsAreUndefinedAfterTheMmxEntry) {
    const Bytes cases[] = {
        {0x0F, 0xC5, mbx(0), 0x01},
        {0x0F, 0xD7, mbx(0)},
        {0x0F, 0xE7, rr(0, 1)},
    };
    for (const Bytes &code : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << int(code[1]));
        setup();
        cpu_state.regs[REG_EAX] = 0x1234;
        // Two different nonzero values, so a copy in either direction between the registers would
        // be noticed.
        mm(0) = 0x55, mm(1) = 0x66;
        exec(code);
        EXPECT_TRUE(insn::delivered(EXC_UD));
        // Unlike an instruction refused at the gate, which leaves mmx_mode at 0, these pass the
        // gate and switch the mode before the operand form is rejected.
        EXPECT_EQ(cpu_state.mmx_mode, 1);
        EXPECT_EQ(cpu_state.regs[REG_EAX], 0x1234u);
        EXPECT_EQ(mm(0), 0x55u);
        EXPECT_EQ(mm(1), 0x66u);
    }
}

// The width and order of every data access on the recording row.
TEST(SseMmxForms, MemoryAccessPattern) {
    struct {
        const char *name;
        Bytes code;
        // The order of the entries matters, since the vectors are compared element by element. For
        // MASKMOVQ both halves of the mask must be read before the first byte is stored, and
        // unselected bytes must cause no access at all.
        std::vector<Access> want; // offsets from the row's base
    } cases[] = {
        {"PAVGB reads two dwords", {0x0F, 0xE0, mbx(0)}, {{'r', 4, kOperand}, {'r', 4, kOperand + 4}}},
        {"PSHUFW reads two dwords", {0x0F, 0x70, mbx(0), 0}, {{'r', 4, kOperand}, {'r', 4, kOperand + 4}}},
        {"PINSRW reads one word", {0x0F, 0xC4, mbx(0), 0}, {{'r', 2, kOperand}}},
        {"MOVNTQ writes two dwords", {0x0F, 0xE7, mbx(0)}, {{'w', 4, kOperand}, {'w', 4, kOperand + 4}}},
        {"MASKMOVQ memory mask, then the bytes",
         {0x0F, 0xF7, mbx(0)},
         {{'r', 4, kOperand}, {'r', 4, kOperand + 4}, {'w', 1, 0x300}, {'w', 1, 0x307}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        setup();
        cpu_state.regs[REG_EDI] = 0x300;
        record_ds();
        // As one quadword this is 8000000000000080h: the top bits of bytes 0 and 7 are set, which
        // selects 300h and 307h in the MASKMOVQ row. The other rows do not depend on the value.
        put32(kOperand, 0x80);
        put32(kOperand + 4, 0x80000000);
        // Has to come after the operand is written and right before the instruction, so that only
        // the instruction's own accesses are compared.
        accesses.clear();
        EXPECT_FALSE(exec(c.code).faulted);
        // The rows are const and hold offsets, so a copy is shifted by the real-mode base, segment
        // times 16.
        std::vector<Access> want = c.want;
        for (Access &a : want)
            a.address += uint32_t(kRecordSeg) << 4;
        EXPECT_EQ(accesses, want);
    }
}

TEST(SseMmxForms, MaskmovqWritesMaskedBytesInDsAtEdi) {
    // Byte i of the data goes to EDI + i when bit 7 of mask byte i is set. With 16-bit addressing
    // only DI counts and each byte address wraps by itself: FFFEh + 7 = 10005h becomes 0005h, and
    // the 1234h above DI is ignored.
    struct {
        const char *name;
        Bytes code;
        bool addr32;
        uint32_t edi;
        std::vector<uint32_t> offsets; // of bytes 0 and 7, as written
    } cases[] = {
        {"bytes 0 and 7", {0x0F, 0xF7, rr(0, 1)}, false, 0x200, {0x200, 0x207}},
        {"ES override still writes DS", {0x26, 0x0F, 0xF7, rr(0, 1)}, false, 0x200, {0x200, 0x207}},
        {"DI wraps at FFFFh", {0x0F, 0xF7, rr(0, 1)}, false, 0x1234FFFE, {0xFFFE, 0x0005}},
        {"32-bit addressing uses EDI", {0x67, 0x0F, 0xF7, rr(0, 1)}, true, 0x300, {0x300, 0x307}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        setup();
        // Fills the whole 64 KiB segment again for each case, so unselected bytes can be told from
        // written ones even where the range wraps.
        for (uint32_t i = 0; i < 0x10000; i += 4)
            put32(i, 0xEEEEEEEE);
        cpu_state.regs[REG_EDI] = c.edi;
        mm(0) = 0x1122334455667788; // data
        mm(1) = 0x8000000000000080; // mask: bytes 0 and 7
        EXPECT_FALSE(exec(c.code).faulted);
        // The address register is only read; the instruction does not advance it as a string store
        // would.
        EXPECT_EQ(cpu_state.regs[REG_EDI], c.edi);
        const uint32_t ds = cpu_state.sreg_cache[SEG_DS].base;
        EXPECT_EQ(memory_read8(ds + c.offsets[0]), 0x88);
        EXPECT_EQ(memory_read8(ds + c.offsets[1]), 0x11);
        // Nothing in between: bytes 1-6 keep the fill.
        for (uint32_t i = 1; i < 7; i++)
            EXPECT_EQ(memory_read8(ds + ((c.offsets[0] + i) & 0xFFFF)), 0xEE) << i;
        // The same offset in ES must still hold 0, so a store that followed the 26h override would
        // be caught here.
        EXPECT_EQ(memory_read8(cpu_state.sreg_cache[SEG_ES].base + c.offsets[0]), 0);
    }
}

// 0F 18 and 0F 19-1F: no gate, no CR0 test, 2 clocks, the address decoded
// (displacement consumed) and never accessed, the x87 state untouched.
TEST(SseHints, PrefetchAndHintNopsDecodeWithoutAccess) {
    const uint8_t kOps[] = {0x18, 0x19, 0x1A, 0x1B, 0x1C, 0x1D, 0x1E, 0x1F};
    for (uint8_t op : kOps) {
        for (uint8_t reg = 0; reg < 8; reg++) {
            SCOPED_TRACE(testing::Message() << std::hex << int(op) << " /" << int(reg));
            setup(testbus::Model::Intel386); // no SSE, no MMX
            // Both bits are set because either one would fault an instruction that tested CR0.
            cpu_state.cr0 |= CR0_EM | CR0_TS;
            record_ds();
            // Mod 2 with r/m 7, and the loop value in the reg field: /3 gives 80h | 18h | 7 = 9Fh.
            // The instruction is 5 bytes long, so the EIP check fails if the disp16 is skipped.
            const Bytes code = {0x0F, op, uint8_t(0x80 | reg << 3 | 7), 0x34, 0x12}; // [BX+1234h]
            const insn::Outcome out = exec(code);
            EXPECT_FALSE(out.faulted);
            EXPECT_EQ(out.clocks, 2);
            EXPECT_EQ(cpu_state.eip, code.size());
            EXPECT_TRUE(accesses.empty());
            EXPECT_EQ(cpu_state.mmx_mode, 0);
            // The register form is one byte shorter still.
            EXPECT_EQ(exec({0x0F, op, uint8_t(0xC0 | reg << 3)}).faulted, false);
            EXPECT_EQ(cpu_state.eip, 3u);
        }
    }
}

// In protected mode a disp32 far beyond the 64 KiB data limit: a read there
// faults (#GP), while the prefetch and CLFLUSH decode it and go on.
TEST(SseHints, UnmappedAddressesDoNotFault) {
    // The 67h prefix selects 32-bit addressing, where ModRM 05h means a bare disp32, stored low
    // byte first. This read is the control: it proves that the address does fault when it is
    // accessed, which gives the passing cases below their meaning.
    const Bytes far_read = {0x67, 0x0F, 0x6F, 0x05, 0x00, 0x00, 0x00, 0x40}; // MOVQ mm0, [40000000h]
    setup();
    insn::enter_protected();
    EXPECT_EQ(exec_protected(far_read), int64_t(EXC_GP));

    // The ModRM bytes 05h, 0Dh and 3Dh differ only in the reg field (0, 1 and 7); all of them take
    // the same disp32.
    const Bytes cases[] = {
        {0x67, 0x0F, 0x18, 0x05, 0x00, 0x00, 0x00, 0x40}, // PREFETCHNTA
        {0x67, 0x0F, 0x18, 0x0D, 0x00, 0x00, 0x00, 0x40}, // PREFETCHT0
        {0x67, 0x0F, 0x1F, 0x05, 0x00, 0x00, 0x00, 0x40}, // NOP Ev
        {0x67, 0x0F, 0xAE, 0x3D, 0x00, 0x00, 0x00, 0x40}, // CLFLUSH
    };
    for (const Bytes &code : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << int(code[2]) << " " << int(code[3]));
        setup();
        insn::enter_protected();
        // exec_protected() gives the vector of a fault, as in the control above, and -1 when there
        // was none.
        EXPECT_EQ(exec_protected(code), -1);
        EXPECT_EQ(cpu_state.eip, code.size());
    }
}

} // namespace

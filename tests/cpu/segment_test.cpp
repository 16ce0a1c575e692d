// Descriptor decoding and segment register loads in protected mode, with
// the GDT/LDT/IDT of segment_tables.h: the fault table (vector and error
// code as the delivered handler sees them), the limit checks of loaded
// segments, LLDT and the far-pointer loads.
#include <gtest/gtest.h>

#include "cpu/access.h"
#include "tests/cpu/segment_tables.h"

namespace {

uint32_t g_index;
uint16_t g_selector;

void load() {
    load_segreg(g_index, g_selector, EXC_GP);
}

// A fault delivered through the IDT: the handler runs with the error code on
// top of the ring-0 stack.
void expect_delivered(uint32_t vector, uint32_t code) {
    EXPECT_EQ(cpu_state.eip, pm::handler(vector));
    EXPECT_EQ(pm::stack_dword(0), code);
}

TEST(SegmentLoad, FaultTable) {
    struct Row {
        uint8_t cpl;
        uint32_t index;
        uint16_t selector;
        int vector; // -1: loads
        uint32_t code;
    } rows[] = {
        {0, SEG_DS, 0x0000, -1, 0},                      // null into a data register
        {0, SEG_SS, 0x0000, EXC_GP, 0},                  // null SS
        {0, SEG_DS, pm::kNotPresent, EXC_NP, 0x38},      //
        {0, SEG_SS, pm::kNotPresent, EXC_SS, 0x38},      //
        {0, SEG_DS, pm::kExecOnly, EXC_GP, 0x40},        // not readable
        {3, SEG_DS, pm::kConforming | 3, -1, 0},         // readable conforming code, any level
        {0, SEG_SS, pm::kData3, EXC_GP, 0x20},           // SS DPL/RPL not CPL
        {0, SEG_SS, pm::kReadOnly, EXC_GP, 0x50},        // SS not writable
        {0, SEG_SS, pm::kCode0, EXC_GP, 0x08},           // SS code
        {3, SEG_DS, pm::kData0 | 3, EXC_GP, 0x10},       // DPL below CPL
        {0, SEG_ES, pm::kData0 | 3, EXC_GP, 0x10},       // DPL below RPL
        {0, SEG_FS, 0x0078, EXC_GP, 0x78},               // beyond the GDT limit
        {0, SEG_GS, pm::kTssSel, EXC_GP, 0x28},          // system descriptor
        {0, SEG_DS, pm::kBadGate, EXC_GP, 0x70},         // gate with reserved bits: not valid
        {0, SEG_DS, 0x0004, EXC_GP, 0x04},               // LDT selector, no LDT loaded
        {0, SEG_DS, pm::kData16, -1, 0},                 //
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(testing::Message() << "sreg " << r.index << " selector " << std::hex << r.selector);
        pm::setup();
        pm::enter_ring(r.cpl);
        const uint16_t before = cpu_state.sreg[r.index];
        g_index = r.index;
        g_selector = r.selector;
        const int result = pm::guarded(load);
        if (r.vector < 0) {
            EXPECT_EQ(result, 0);
            EXPECT_EQ(cpu_state.sreg[r.index], r.selector);
            continue;
        }
        ASSERT_EQ(result, CPU_JUMP_EXCEPTION);
        expect_delivered(uint32_t(r.vector), r.code);
        EXPECT_EQ(cpu_state.sreg[r.index], before);
    }
}

TEST(SegmentLoad, NullDataSegmentFaultsOnUse) {
    pm::setup();
    load_segreg(SEG_DS, 0, EXC_GP);
    EXPECT_FALSE(cpu_state.sreg_cache[SEG_DS].valid);
    ASSERT_EQ(pm::guarded([] { cpu_virtual_memory_read_b(SEG_DS, 0); }), CPU_JUMP_EXCEPTION);
    expect_delivered(EXC_GP, 0);
}

TEST(SegmentLoad, SetsAccessedBitAndLoadsFromLdt) {
    pm::setup();
    load_segreg(SEG_DS, pm::kData16, EXC_GP);
    EXPECT_TRUE(memory_read32(pm::kGdt + pm::kData16 + 4) & 0x100);
    EXPECT_EQ(cpu_state.sreg_cache[SEG_DS].base, 0x50000u);

    cpu_load_ldtr(pm::kLdtSel, EXC_GP);
    load_segreg(SEG_ES, 0x0004, EXC_GP);
    EXPECT_EQ(cpu_state.sreg_cache[SEG_ES].base, 0x60000u);
    EXPECT_EQ(cpu_state.sreg[SEG_ES], 0x0004);
    // Entry 1 has DPL 1: RPL 3 is too weak, RPL 1 at CPL 0 loads.
    g_index = SEG_FS;
    g_selector = 0x000F;
    ASSERT_EQ(pm::guarded(load), CPU_JUMP_EXCEPTION);
    expect_delivered(EXC_GP, 0x000C);
    pm::enter_ring(0);
    load_segreg(SEG_FS, 0x000D, EXC_GP);
    EXPECT_EQ(cpu_state.sreg[SEG_FS], 0x000D);
}

TEST(SegmentLoad, DescriptorDecoding) {
    pm::setup();
    EXPECT_EQ(pm::parsed(pm::kDownG).limit, 0x00001FFFu); // 4 KB units, expand-down too
    EXPECT_EQ(pm::parsed(pm::kUpG).limit, 0x00001FFFu);
    EXPECT_FALSE(pm::parsed(pm::kBadGate).valid);
    const SegmentDescriptor tss = pm::parsed(pm::kTssSel);
    EXPECT_TRUE(tss.valid);
    EXPECT_EQ(tss.type, 11);
    EXPECT_EQ(tss.base, pm::kTss);

    SelectorInfo info;
    EXPECT_EQ(cpu_parse_selector(&info, 0x0004), SELECTOR_NO_LDT);
    EXPECT_EQ(cpu_parse_selector(&info, 0x0003), SELECTOR_NULL);
    EXPECT_EQ(cpu_parse_selector(&info, 0x0078), SELECTOR_LIMIT);
    EXPECT_EQ(cpu_parse_selector(&info, pm::kBadGate), SELECTOR_INVALID);
    EXPECT_EQ(cpu_parse_selector(&info, pm::kCode3), SELECTOR_OK);
    EXPECT_EQ(info.rpl, 3);
    EXPECT_EQ(info.addr, pm::kGdt + 0x18);
}

// Reads through loaded segments: an expand-up segment holds offsets up to
// its limit, an expand-down one from limit + 1 to its top, and SS reports
// #SS instead of #GP.
TEST(SegmentLoad, LimitChecksOfLoadedSegments) {
    struct Row {
        uint32_t seg;
        uint16_t selector;
        uint32_t offset;
        uint32_t size;
        int vector; // -1: passes
    } rows[] = {
        {SEG_DS, pm::kData16, 0xFFFF, 1, -1},      {SEG_DS, pm::kData16, 0x10000, 1, EXC_GP},
        {SEG_DS, pm::kData16, 0x10001, 1, EXC_GP}, {SEG_DS, pm::kData16, 0xFFFE, 2, -1},
        {SEG_DS, pm::kData16, 0xFFFF, 2, EXC_GP},  {SEG_DS, pm::kData16, 0xFFFC, 4, -1},
        {SEG_DS, pm::kData16, 0xFFFD, 4, EXC_GP},  {SEG_DS, pm::kDownG, 0x2000, 4, -1},
        {SEG_DS, pm::kDownG, 0x1FFF, 1, EXC_GP},   {SEG_DS, pm::kDownG, 0xFFFE, 2, -1},
        {SEG_DS, pm::kDownG, 0xFFFF, 2, EXC_GP},   {SEG_DS, pm::kUpG, 0x1FFF, 1, -1},
        {SEG_DS, pm::kUpG, 0x2000, 1, EXC_GP},     {SEG_SS, pm::kData16, 0x10000, 1, EXC_SS},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(testing::Message() << std::hex << r.selector << " offset " << r.offset << " size "
                                        << r.size);
        pm::setup();
        static Row current;
        current = r;
        load_segreg(r.seg, r.selector, EXC_GP);
        if (r.seg == SEG_SS) cpu_state.regs[REG_ESP] = 0x100;
        const int result = pm::guarded([] {
            switch (current.size) {
            case 1: cpu_virtual_memory_read_b(current.seg, current.offset); break;
            case 2: cpu_virtual_memory_read_w(current.seg, current.offset); break;
            default: cpu_virtual_memory_read_d(current.seg, current.offset); break;
            }
        });
        if (r.vector < 0) {
            EXPECT_EQ(result, 0);
            continue;
        }
        ASSERT_EQ(result, CPU_JUMP_EXCEPTION);
        EXPECT_EQ(cpu_first_fault.vector, uint32_t(r.vector));
        EXPECT_EQ(cpu_first_fault.error_code, 0u);
        if (r.seg != SEG_SS) {
            EXPECT_EQ(pm::stack_dword(0), 0u);
        }
    }
}

TEST(SegmentLoad, Lldt) {
    pm::setup();
    cpu_load_ldtr(pm::kLdtSel, EXC_GP);
    EXPECT_EQ(cpu_state.ldtr, pm::kLdtSel);
    EXPECT_EQ(cpu_state.ldtr_cache.base, pm::kLdt);
    cpu_load_ldtr(0, EXC_GP);
    EXPECT_EQ(cpu_state.ldtr, 0);
    EXPECT_FALSE(cpu_state.ldtr_cache.valid);

    struct Row {
        uint16_t selector;
        uint32_t vector_arg;
        uint32_t vector;
    } rows[] = {
        {0x0034, EXC_GP, EXC_GP},           // TI set: always
        {pm::kData0, EXC_GP, EXC_GP},       // not an LDT
        {0x0078, EXC_GP, EXC_GP},           // beyond the GDT
        {pm::kLdtSel | 2, EXC_TS, EXC_NP},  // (made not present below)
        {pm::kLdtSel | 1, EXC_TS, EXC_TS},  // task switch form
    };
    static Row current;
    for (size_t i = 0; i < std::size(rows); i++) {
        const Row &r = rows[i];
        SCOPED_TRACE(testing::Message() << "row " << i);
        pm::setup();
        pm::set_gdt(pm::kLdtSel, pm::descriptor(pm::kLdt, 0x0F, 0x02, 0)); // not present
        current = r;
        if (i == 3) current.vector_arg = EXC_GP;
        ASSERT_EQ(pm::guarded([] { cpu_load_ldtr(current.selector, current.vector_arg); }),
                  CPU_JUMP_EXCEPTION);
        EXPECT_EQ(cpu_first_fault.vector, r.vector);
        EXPECT_EQ(cpu_first_fault.error_code, r.selector); // RPL bits kept
    }
}

TEST(FarPointerLoad, LdsLssAndFaults) {
    pm::setup();
    // DS:[100h] = 12345678h, selector 58h (16-bit data at 50000h); code at 500h.
    memory_write32(0x100, 0x12345678);
    memory_write16(0x104, pm::kData16);
    testbus::poke(0x500, {0xC5, 0x1D, 0x00, 0x01, 0x00, 0x00}); // LDS EBX,[100h]
    cpu_state.eip = 0x500;
    ASSERT_EQ(testbus::step(), 0);
    EXPECT_EQ(cpu_state.regs[REG_EBX], 0x12345678u);
    EXPECT_EQ(cpu_state.sreg[SEG_DS], pm::kData16);
    EXPECT_EQ(cpu_state.sreg_cache[SEG_DS].base, 0x50000u);

    // LSS with a selector SS cannot take: #GP(selector), ESP untouched.
    pm::setup();
    memory_write32(0x100, 0xAABBCCDD);
    memory_write16(0x104, pm::kReadOnly);
    testbus::poke(0x500, {0x0F, 0xB2, 0x25, 0x00, 0x01, 0x00, 0x00}); // LSS ESP,[100h]
    cpu_state.eip = 0x500;
    ASSERT_EQ(testbus::step(), CPU_JUMP_EXCEPTION);
    EXPECT_EQ(cpu_first_fault.vector, uint32_t(EXC_GP));
    EXPECT_EQ(cpu_first_fault.error_code, pm::kReadOnly);
    EXPECT_EQ(cpu_state.regs[REG_ESP] + 16, pm::kRing0Stack); // only the fault frame

    // Register operand: #UD.
    pm::setup();
    testbus::poke(0x500, {0xC4, 0xC0});
    cpu_state.eip = 0x500;
    ASSERT_EQ(testbus::step(), CPU_JUMP_EXCEPTION);
    EXPECT_EQ(cpu_first_fault.vector, uint32_t(EXC_UD));
    EXPECT_EQ(cpu_state.eip, pm::handler(EXC_UD));
}

TEST(FarPointerLoad, RealModeLes) {
    testbus::reset();
    testbus::real_mode_at(0x1000, 0);
    testbus::poke(0x200, {0x34, 0x12, 0x00, 0x70});
    testbus::poke(0x10000, {0xC4, 0x3E, 0x00, 0x02}); // LES DI,[200h]
    ASSERT_EQ(testbus::step(), 0);
    EXPECT_EQ(cpu_state.regs[REG_EDI] & 0xFFFF, 0x1234u);
    EXPECT_EQ(cpu_state.sreg[SEG_ES], 0x7000);
    EXPECT_EQ(cpu_state.sreg_cache[SEG_ES].base, 0x70000u);
}

} // namespace

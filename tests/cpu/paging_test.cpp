// The paging unit on page tables built in the test bus: #PF error codes and
// CR2, accessed and dirty bits, TLB refills and flushes, and page-crossing
// accesses, which translate both pages before any byte moves.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cpu/access.h"
#include "cpu/alu.h"
#include "cpu/decoded.h"
#include "tests/cpu/segment_tables.h"

namespace {

// Linear pages 400000h + n x 1000h used below.
enum : uint32_t {
    kUserRw = 0,     // user, writable
    kSupervisor = 1, // supervisor, writable
    kUserRo = 2,     // user, read-only
    kAbsent = 3,     // not present
    kBeforeHole = 4, // user, writable; the next page is absent
    kHole = 5,
    kSplitLow = 6,  // user, writable; its successor maps far away
    kSplitHigh = 7, //
};
constexpr uint32_t kPhys = 0x500000;
constexpr uint32_t kSplitHighPhys = 0x5A0000;

void setup(bool write_protect = false) {
    pm::setup();
    pm::enable_paging(write_protect);
    pm::map(kUserRw, kPhys + 0x0000, 7);
    pm::map(kSupervisor, kPhys + 0x1000, 3);
    pm::map(kUserRo, kPhys + 0x2000, 5);
    pm::map(kBeforeHole, kPhys + 0x4000, 7);
    pm::map(kSplitLow, kPhys + 0x6000, 7);
    pm::map(kSplitHigh, kSplitHighPhys, 7);
}

struct Access {
    uint32_t linear;
    uint32_t size; // 1, 2, 4, 8, 10
    bool write;
    uint64_t value;
};
Access g_access;

Float80 make_f80(uint64_t significand) {
    Float80 value{};
    value.significand = significand;
    value.sign_exponent = 0x4321;
    return value;
}
uint64_t g_read;

void run_access() {
    const Access &a = g_access;
    if (a.write) {
        switch (a.size) {
        case 1: cpu_virtual_memory_write_b(SEG_DS, a.linear, uint8_t(a.value)); break;
        case 2: cpu_virtual_memory_write_w(SEG_DS, a.linear, uint16_t(a.value)); break;
        case 4: cpu_virtual_memory_write_d(SEG_DS, a.linear, uint32_t(a.value)); break;
        case 8: cpu_virtual_memory_write_q(SEG_DS, a.linear, a.value); break;
        default: cpu_virtual_memory_write_f80(SEG_DS, a.linear, make_f80(a.value)); break;
        }
        return;
    }
    switch (a.size) {
    case 1: g_read = cpu_virtual_memory_read_b(SEG_DS, a.linear); break;
    case 2: g_read = cpu_virtual_memory_read_w(SEG_DS, a.linear); break;
    case 4: g_read = cpu_virtual_memory_read_d(SEG_DS, a.linear); break;
    case 8: g_read = cpu_virtual_memory_read_q(SEG_DS, a.linear); break;
    default: g_read = cpu_virtual_memory_read_f80(SEG_DS, a.linear).significand; break;
    }
}

int access(uint32_t linear, uint32_t size, bool write, uint64_t value = 0) {
    g_access = {linear, size, write, value};
    return pm::guarded(run_access);
}

TEST(Paging, PageFaultErrorCodesAndCr2) {
    struct Row {
        uint8_t cpl;
        bool wp;
        uint32_t page;
        bool write;
        int code; // -1: allowed
    } rows[] = {
        {3, false, kUserRw, true, -1},      {3, false, kSupervisor, true, 7}, // user write, supervisor page
        {3, false, kSupervisor, false, 5},  {3, false, kAbsent, false, 4},    // user read, not present
        {3, false, kAbsent, true, 6},       {3, false, kUserRo, false, -1},   //
        {3, false, kUserRo, true, 7},       {0, false, kUserRo, true, -1},    // WP clear: supervisor writes
        {0, true, kUserRo, true, 3},        {0, true, kSupervisor, true, -1}, // WP set: not to read-only
        {0, false, kAbsent, false, 0},      {0, false, kAbsent, true, 2},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(testing::Message() << "cpl " << int(r.cpl) << " wp " << r.wp << " page " << r.page
                                        << " write " << r.write);
        setup(r.wp);
        pm::enter_ring(r.cpl);
        const uint32_t linear = pm::linear_page(r.page) + 0x123;
        const int result = access(linear, 4, r.write, 0xCAFEF00D);
        if (r.code < 0) {
            EXPECT_EQ(result, 0);
            continue;
        }
        ASSERT_EQ(result, CPU_JUMP_EXCEPTION);
        EXPECT_EQ(cpu_first_fault.vector, uint32_t(EXC_PF));
        EXPECT_EQ(cpu_first_fault.error_code, uint32_t(r.code));
        EXPECT_EQ(cpu_state.cr2, linear);
        // Delivered to the ring-0 handler with the code on its stack.
        EXPECT_EQ(cpu_state.eip, pm::handler(EXC_PF));
        EXPECT_EQ(pm::stack_dword(0), uint32_t(r.code));
    }
}

TEST(Paging, AccessedAndDirtyBits) {
    setup();
    const uint32_t linear = pm::linear_page(kUserRw);
    memory_write32(kPhys + 0x10, 0x11223344);
    ASSERT_EQ(access(linear + 0x10, 4, false), 0);
    EXPECT_EQ(g_read, 0x11223344u);
    EXPECT_EQ(pm::pte(kUserRw) & 0x60, 0x20u); // accessed, not dirty
    EXPECT_TRUE(memory_read32(pm::kPageDir + 4) & 0x20);
    // The first write after a read-filled TLB entry walks again and sets D.
    ASSERT_EQ(access(linear + 0x10, 4, true, 0x55667788), 0);
    EXPECT_EQ(pm::pte(kUserRw) & 0x60, 0x60u);
    EXPECT_EQ(memory_read32(kPhys + 0x10), 0x55667788u);
}

// The page's accessed bit, and its dirty bit on a write, are set only when
// the access passes the rights check: a protection fault leaves both as
// they were.
TEST(Paging, RightsFaultLeavesAccessedAndDirtyAlone) {
    struct {
        const char *name;
        uint8_t cpl;
        bool wp;
        uint32_t page;
        bool write;
        bool faults;
    } cases[] = {
        {"user write to a read-only page", 3, false, kUserRo, true, true},
        {"user read of a supervisor page", 3, false, kSupervisor, false, true},
        {"supervisor write to a read-only page, WP set", 0, true, kUserRo, true, true},
        {"user read of a read-only page passes", 3, false, kUserRo, false, false},
        {"supervisor write, WP clear, passes", 0, false, kUserRo, true, false},
    };
    for (const auto &c : cases) {
        setup(c.wp);
        pm::enter_ring(c.cpl);
        const uint32_t before = pm::pte(c.page);
        const int result = access(pm::linear_page(c.page) + 0x20, 2, c.write, 0x1234);
        if (c.faults) {
            ASSERT_EQ(result, CPU_JUMP_EXCEPTION) << c.name;
            EXPECT_EQ(cpu_first_fault.vector, uint32_t(EXC_PF)) << c.name;
            EXPECT_EQ(cpu_first_fault.error_code & 1, 1u) << c.name;
            EXPECT_EQ(pm::pte(c.page), before) << c.name;
        } else {
            ASSERT_EQ(result, 0) << c.name;
            EXPECT_EQ(pm::pte(c.page) & 0x60, c.write ? 0x60u : 0x20u) << c.name;
        }
    }
}

// An instruction whose fetch or whose read-modify-write operand runs from
// the last bytes of a present page into an absent one: #PF for the absent
// page (CR2 its first byte), delivered with the instruction's own address,
// and nothing written to the present page.
TEST(Paging, FetchAndReadModifyWriteAcrossIntoAnAbsentPage) {
    struct {
        const char *name;
        uint8_t cpl;
        std::vector<uint8_t> code; // at kBeforeHole + offset
        uint32_t offset;
        uint32_t error_code;
    } cases[] = {
        // clang-format off
        {"MOV EAX,imm32 fetched across", 0, {0xB8, 0x11, 0x22, 0x33, 0x44}, 0xFFD, 0},
        {"the same at CPL 3", 3, {0xB8, 0x11, 0x22, 0x33, 0x44}, 0xFFD, 4},
        {"ADD [EBX],EAX, dword across", 0, {0x01, 0x03}, 0x100, 2},
        {"NOT dword [EBX] at CPL 3", 3, {0xF7, 0x13}, 0x100, 6},
        // clang-format on
    };
    for (const auto &c : cases) {
        setup();
        pm::enter_ring(c.cpl);
        const uint32_t page = pm::linear_page(kBeforeHole);
        memory_write32(kPhys + 0x4FFC, 0xA1B2C3D4);
        testbus::poke(kPhys + 0x4000 + c.offset, c.code);
        const uint32_t last_bytes = memory_read32(kPhys + 0x4FFC);
        cpu_state.regs[REG_EBX] = page + 0xFFE; // the operand: two bytes here, the rest in the hole
        cpu_state.regs[REG_EAX] = 0x01010101;
        cpu_state.eip = page + c.offset;
        const uint32_t esp = cpu_state.regs[REG_ESP];
        const uint16_t cs = cpu_state.sreg[SEG_CS];
        ASSERT_EQ(testbus::step(), CPU_JUMP_EXCEPTION) << c.name;
        EXPECT_EQ(cpu_state.cr2, pm::linear_page(kHole)) << c.name;
        EXPECT_EQ(cpu_state.eip, pm::handler(EXC_PF)) << c.name;
        EXPECT_EQ(testbus::bus.machine_resets, 0) << c.name;
        EXPECT_EQ(pm::stack_dword(0), c.error_code) << c.name;
        EXPECT_EQ(pm::stack_dword(4), page + c.offset) << c.name;
        EXPECT_EQ(pm::stack_dword(8), cs) << c.name;
        if (c.cpl == 3) {
            EXPECT_EQ(pm::stack_dword(16), esp) << c.name;
        }
        EXPECT_EQ(cpu_state.regs[REG_EAX], 0x01010101u) << c.name;
        EXPECT_EQ(memory_read32(kPhys + 0x4FFC), last_bytes) << c.name;
    }
}

TEST(Paging, TlbKeepsTranslationsUntilFlushed) {
    setup();
    const uint32_t linear = pm::linear_page(kUserRw);
    memory_write8(kPhys, 0xAA);
    memory_write8(kPhys + 0x8000, 0xBB);
    ASSERT_EQ(access(linear, 1, false), 0);
    EXPECT_EQ(g_read, 0xAAu);
    pm::map(kUserRw, kPhys + 0x8000, 7 | 0x100); // global makes no difference
    ASSERT_EQ(access(linear, 1, false), 0);
    EXPECT_EQ(g_read, 0xAAu); // the guest has not flushed yet
    cpu_tlb_flush_page(linear);
    ASSERT_EQ(access(linear, 1, false), 0);
    EXPECT_EQ(g_read, 0xBBu);
    pm::map(kUserRw, kPhys, 7 | 0x100);
    ASSERT_EQ(access(linear, 1, false), 0);
    EXPECT_EQ(g_read, 0xBBu);
    cpu_set_cr3(pm::kPageDir); // every entry, global or not, misses
    ASSERT_EQ(access(linear, 1, false), 0);
    EXPECT_EQ(g_read, 0xAAu);
}

TEST(Paging, PageCrossingAccesses) {
    struct Row {
        uint32_t offset; // in the first page
        uint32_t size;
        bool write;
    } rows[] = {
        {0xFFF, 2, false}, {0xFFE, 4, true}, {0xFFD, 4, false}, {0xFFF, 4, true},  {0xFF9, 8, true},
        {0xFFC, 8, false}, {0xFFF, 8, true}, {0xFF8, 10, true}, {0xFF7, 10, false}, {0xFFF, 2, true},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(testing::Message() << std::hex << "offset " << r.offset << " size " << r.size);
        // Across two mapped pages: the bytes land on both physical pages.
        setup();
        for (uint32_t i = 0; i < 16; i++) {
            memory_write8(kPhys + 0x6FF0 + i, uint8_t(0xF0 + i));
            memory_write8(kSplitHighPhys + i, uint8_t(0x80 + i));
        }
        const uint32_t linear = pm::linear_page(kSplitLow) + r.offset;
        const uint64_t value = 0x0807060504030201ull;
        ASSERT_EQ(access(linear, r.size, r.write, value), 0);
        const uint32_t first = 0x1000 - r.offset;
        for (uint32_t i = 0; i < r.size; i++) {
            const uint32_t physical = i < first ? kPhys + 0x6000 + r.offset + i : kSplitHighPhys + (i - first);
            const uint8_t byte = memory_read8(physical);
            if (r.write) {
                const uint8_t expected = i < 8 ? uint8_t(value >> (8 * i)) : uint8_t(0x4321 >> (8 * (i - 8)));
                EXPECT_EQ(byte, expected) << "byte " << i;
            } else if (i < 8) {
                EXPECT_EQ(uint8_t(g_read >> (8 * i)), byte) << "byte " << i;
            }
        }

        // Before an absent page: #PF for its first byte, nothing moved.
        setup();
        const uint32_t hole = pm::linear_page(kBeforeHole) + r.offset;
        for (uint32_t i = 0; i < 16; i++)
            memory_write8(kPhys + 0x4FF0 + i, 0x5A);
        ASSERT_EQ(access(hole, r.size, r.write, value), CPU_JUMP_EXCEPTION);
        EXPECT_EQ(cpu_first_fault.vector, uint32_t(EXC_PF));
        EXPECT_EQ(cpu_first_fault.error_code, r.write ? 2u : 0u);
        EXPECT_EQ(cpu_state.cr2, pm::linear_page(kHole));
        for (uint32_t i = 0; i < 16; i++)
            EXPECT_EQ(memory_read8(kPhys + 0x4FF0 + i), 0x5A);
    }
}

// A 10-byte operand up to page offset FF6h stays in its page; at FF7h it
// needs the next one.
TEST(Paging, EightyBitAccessFitsUpToFF6) {
    for (uint32_t offset : {0xFF5u, 0xFF6u, 0xFF7u}) {
        SCOPED_TRACE(offset);
        for (bool write : {false, true}) {
            setup();
            const int result = access(pm::linear_page(kBeforeHole) + offset, 10, write, 0x1122334455667788ull);
            if (offset <= 0xFF6) {
                EXPECT_EQ(result, 0); // the absent page was never looked at
            } else {
                ASSERT_EQ(result, CPU_JUMP_EXCEPTION);
                EXPECT_EQ(cpu_state.cr2, pm::linear_page(kHole));
            }
        }
    }
}

TEST(Paging, CodeFetchAndReadModifyWriteTranslate) {
    setup();
    pm::map(kSplitLow, 0x10000, 7); // code page
    testbus::poke(0x10000, {0x90, 0x90});
    cpu_state.eip = pm::linear_page(kSplitLow);
    ASSERT_EQ(testbus::step(), 0);
    EXPECT_EQ(cpu_state.eip, pm::linear_page(kSplitLow) + 1);

    memory_write16(kPhys + 0x40, 0x00FF);
    ASSERT_EQ(pm::guarded([] {
                  cpu_virtual_memory_rmw_w(
                      SEG_DS, pm::linear_page(kUserRw) + 0x40,
                      [](uint16_t old, uint32_t arg) { return uint16_t(old + arg); }, 1);
              }),
              0);
    EXPECT_EQ(memory_read16(kPhys + 0x40), 0x0100);
    EXPECT_EQ(pm::pte(kUserRw) & 0x60, 0x60u);

    // A code fetch from an absent page: #PF with the code-fetch's user bit only.
    pm::setup();
    pm::enable_paging();
    cpu_state.eip = pm::linear_page(kAbsent);
    ASSERT_EQ(testbus::step(), CPU_JUMP_EXCEPTION);
    EXPECT_EQ(cpu_first_fault.vector, uint32_t(EXC_PF));
    EXPECT_EQ(cpu_first_fault.error_code, 0u);
    EXPECT_EQ(cpu_state.cr2, pm::linear_page(kAbsent));
}

} // namespace

// BTS, BTR and BTC on memory are read-modify-writes checked as writes before
// anything is touched: on an absent page #PF with W set, on a read-only
// page at CPL 3 #PF with the page's accessed bit, memory and CF as they
// were. BT only reads (W clear; a read-only page is fine and marked
// accessed), and a register bit offset reaching past the addressed dword
// faults at the page it reaches, or works there. Single-stepped, and in
// slices with the decoded-instruction cache off and on.
TEST(Paging, BitTestsOnMemoryFaultAsWrites) {
    constexpr uint32_t kWord = 0x12345678; // bit 5 set
    struct {
        const char *name;
        std::vector<uint8_t> code; // operand [EBX]; bit offset in EAX
        uint32_t page;             // EBX = its linear address + 100h
        uint32_t eax;
        int error_code;    // -1: no fault
        uint32_t reached;  // the page of the operand (of the fault)
        uint32_t word_out; // no fault: the dword there afterwards
    } cases[] = {
        // clang-format off
        {"BTS [EBX],EAX on an absent page", {0x0F, 0xAB, 0x03}, kAbsent, 5, 6, kAbsent, 0},
        {"BTR [EBX],AX on an absent page", {0x66, 0x0F, 0xB3, 0x03}, kAbsent, 5, 6, kAbsent, 0},
        {"BTC DWORD [EBX],5 on an absent page", {0x0F, 0xBA, 0x3B, 0x05}, kAbsent, 0, 6, kAbsent, 0},
        {"BTS WORD [EBX],5 on an absent page", {0x66, 0x0F, 0xBA, 0x2B, 0x05}, kAbsent, 0, 6, kAbsent, 0},
        {"BT [EBX],EAX on an absent page", {0x0F, 0xA3, 0x03}, kAbsent, 5, 4, kAbsent, 0},
        {"BTS [EBX],EAX on a read-only page", {0x0F, 0xAB, 0x03}, kUserRo, 5, 7, kUserRo, 0},
        {"BTR DWORD [EBX],5 on a read-only page", {0x0F, 0xBA, 0x33, 0x05}, kUserRo, 0, 7, kUserRo, 0},
        {"BTC [EBX],AX on a read-only page", {0x66, 0x0F, 0xBB, 0x03}, kUserRo, 5, 7, kUserRo, 0},
        {"BT [EBX],EAX on a read-only page", {0x0F, 0xA3, 0x03}, kUserRo, 5, -1, kUserRo, kWord},
        // 8005h reaches 1000h bytes up, -7FFBh 1000h bytes down.
        {"BTS [EBX],EAX into the read-only page above", {0x0F, 0xAB, 0x03}, kSupervisor, 0x8005, 7, kUserRo, 0},
        {"BT [EBX],EAX into the absent page above", {0x0F, 0xA3, 0x03}, kUserRo, 0x8005, 4, kAbsent, 0},
        {"BTR [EBX],EAX into the writable page below", {0x0F, 0xB3, 0x03}, kUserRo, 0xFFFF8005u, -1, kSupervisor,
         kWord & ~0x20u},
        // clang-format on
    };
    enum class Way { SingleSteps, CacheOff, CacheOn };
    for (const auto &c : cases) {
        for (const Way how : {Way::SingleSteps, Way::CacheOff, Way::CacheOn}) {
            SCOPED_TRACE(std::string(c.name) + (how == Way::SingleSteps ? ", single steps"
                                                : how == Way::CacheOff  ? ", cache off"
                                                                        : ", cache on"));
            setup();
            pm::map(kSupervisor, kPhys + 0x1000, 7); // user-writable here
            pm::enter_ring(3);
            const uint32_t code_at = 0x180000; // identity-mapped, made user code
            memory_write32(pm::kPageTable0 + (code_at >> 12) * 4, code_at | 7);
            testbus::poke(code_at, c.code);
            testbus::poke(code_at + uint32_t(c.code.size()), {0xF4}); // #GP at CPL 3
            testbus::poke(pm::handler(EXC_PF), {0xF4});
            testbus::poke(pm::handler(EXC_GP), {0xF4});
            memory_write32(kPhys + 0x1100, kWord);
            memory_write32(kPhys + 0x2100, kWord);
            const uint32_t ro_pte = pm::pte(kUserRo);
            cpu_state.regs[REG_EBX] = pm::linear_page(c.page) + 0x100;
            cpu_state.regs[REG_EAX] = c.eax;
            cpu_flags_byte() &= uint8_t(~FLAG_CF);
            cpu_state.cr2 = 0;
            cpu_state.eip = code_at;
            cpu_tlb_flush_all();
            if (how == Way::SingleSteps) {
                testbus::step();
            } else {
                cpu_decode_cache = how == Way::CacheOn;
                for (int i = 0; i < 8 && !cpu_state.halted; i++)
                    testbus::execute(23);
                cpu_decode_cache = true;
            }
            if (c.error_code < 0) {
                EXPECT_EQ(cpu_state.cr2, 0u);
                EXPECT_EQ(cpu_flags_byte() & FLAG_CF, FLAG_CF);
                EXPECT_EQ(memory_read32(kPhys + (c.reached - kUserRw) * 0x1000 + 0x100), c.word_out);
                EXPECT_EQ(pm::pte(c.reached) & 0x20, 0x20u);
                continue;
            }
            ASSERT_EQ(cpu_state.sreg[SEG_CS], pm::kCode0);
            EXPECT_EQ(cpu_state.eip & ~1u, pm::handler(EXC_PF));
            EXPECT_EQ(pm::stack_dword(0), uint32_t(c.error_code));
            EXPECT_EQ(pm::stack_dword(4), code_at); // the instruction restarts
            EXPECT_EQ(cpu_state.cr2 & ~0xFFFu, pm::linear_page(c.reached));
            EXPECT_EQ(cpu_flags_byte() & FLAG_CF, 0);
            EXPECT_EQ(memory_read32(kPhys + 0x1100), kWord);
            EXPECT_EQ(memory_read32(kPhys + 0x2100), kWord);
            // A write refused on the read-only page leaves its accessed bit.
            if (c.reached == kUserRo) {
                EXPECT_EQ(pm::pte(kUserRo), ro_pte);
            }
        }
    }
}

// IN and OUT: port numbers from the immediate or DX, operand widths, and
// the I/O permission bitmap that protected mode consults in virtual-8086
// mode and above the IOPL.
#include <gtest/gtest.h>

#include <vector>

#include "tests/cpu/delivery_fixture.h"
#include "tests/cpu/insn_fixture.h"

namespace {

using testbus::bus;
using testbus::PortWrite;

// Ports 0D00h-0D03h decode all address lines, so a word or doubleword is
// split into byte accesses in port order.
TEST(InOut, Forms) {
    struct {
        const char *name;
        std::vector<uint8_t> code;
        uint32_t edx, eax;
        uint32_t eax_after;
        std::vector<PortWrite> writes;
        int32_t clocks;
    } cases[] = {
        // clang-format off
        {"IN AL,F0h", {0xE4, 0xF0}, 0, 0x11223344, 0x1122335A, {}, 12},
        {"IN AL,DX reaches the same port", {0xEC}, 0xFFFF00F0, 0x11223344, 0x1122335A, {}, 12},
        {"IN AX,DX keeps the upper half", {0xED}, 0x0D00, 0x11223344, 0x1122BBAA, {}, 12},
        {"IN EAX,DX", {0x66, 0xED}, 0x0D00, 0x11223344, 0xDDCCBBAA, {}, 12},
        {"OUT F0h,AL", {0xE6, 0xF0}, 0, 0x11223344, 0x11223344, {{0xF0, 0x44}}, 10},
        {"OUT DX,AX", {0xEF}, 0x0D00, 0x11223344, 0x11223344, {{0xD00, 0x44}, {0xD01, 0x33}}, 10},
        {"OUT DX,EAX",
         {0x66, 0xEF},
         0x0D00,
         0x11223344,
         0x11223344,
         {{0xD00, 0x44}, {0xD01, 0x33}, {0xD02, 0x22}, {0xD03, 0x11}},
         10},
        {"OUT DX,AL", {0xEE}, 0x12340D01, 0x11223344, 0x11223344, {{0xD01, 0x44}}, 10},
        // clang-format on
    };
    for (const auto &c : cases) {
        insn::setup();
        testbus::script_read(0xF0, {0x5A});
        testbus::script_read(0xD00, {0xAA});
        testbus::script_read(0xD01, {0xBB});
        testbus::script_read(0xD02, {0xCC});
        testbus::script_read(0xD03, {0xDD});
        cpu_state.regs[REG_EDX] = c.edx;
        cpu_state.regs[REG_EAX] = c.eax;
        ASSERT_EQ(insn::step(c.code), 0) << c.name;
        EXPECT_EQ(cpu_state.regs[REG_EAX], c.eax_after) << c.name;
        EXPECT_EQ(bus.port_writes, c.writes) << c.name;
        EXPECT_EQ(insn::clocks_used(), c.clocks) << c.name;
    }
}

// A word at port 3FFh needs bit 7 of bitmap byte 7Fh and bit 0 of byte 80h,
// so the bitmap must be longer than 80h bytes.
TEST(InOut, Vm86BitmapWordAt3FFh) {
    struct {
        const char *name;
        uint16_t bitmap_length;
        uint8_t byte_7f, byte_80;
        bool allowed;
    } cases[] = {
        // clang-format off
        {"bitmap ends at byte 7Fh", 0x80, 0x00, 0x00, false},
        {"both bits clear", 0x81, 0x00, 0x00, true},
        {"port 3FFh denied", 0x81, 0x80, 0x00, false},
        {"port 400h denied", 0x81, 0x00, 0x01, false},
        {"only port 3FEh denied", 0x81, 0x40, 0x00, true},
        // clang-format on
    };
    constexpr uint32_t kTss = 0x8F000;
    constexpr uint16_t kMap = 0x1000;
    constexpr uint32_t kBitmap = kTss + kMap;
    for (const auto &c : cases) {
        insn::setup();
        insn::enter_vm86(3, false); // IOPL 3 does not spare the bitmap in virtual-8086 mode
        insn::set_tss(kTss, kMap, kMap + c.bitmap_length);
        delivery::install();
        testbus::poke(kBitmap + 0x7F, {c.byte_7f, c.byte_80});
        cpu_state.regs[REG_EDX] = 0x3FF;
        const int result = insn::step({0xEF});
        if (c.allowed) {
            EXPECT_EQ(result, 0) << c.name;
            EXPECT_EQ(cpu_state.eip, 1u) << c.name;
            EXPECT_FALSE(bus.port_writes.empty()) << c.name;
        } else {
            EXPECT_EQ(result, CPU_JUMP_EXCEPTION) << c.name;
            EXPECT_TRUE(delivery::delivered(EXC_GP)) << c.name;
            EXPECT_EQ(delivery::frame(true).error_code, 0u) << c.name;
            EXPECT_EQ(delivery::frame(true).eip, 0u) << c.name;
            EXPECT_TRUE(bus.port_writes.empty()) << c.name;
            EXPECT_EQ(insn::clocks_used(), 10 + 200) << c.name; // the OUT, then the #GP delivered
        }
    }
}

// Protected mode consults the bitmap only above the IOPL; an IN that is
// refused leaves the accumulator alone.
TEST(InOut, ProtectedModePrivilege) {
    struct {
        uint8_t cpl;
        uint32_t iopl;
        bool allowed;
    } cases[] = {{0, 0, true}, {3, 3, true}, {3, 0, false}, {1, 0, false}};
    for (const auto &c : cases) {
        insn::setup();
        insn::enter_protected(c.cpl);
        cpu_state.eflags = 0x2 | (c.iopl << 12);
        insn::set_tss(0x7F000, 0x68, 0x67); // a TSS without a bitmap denies everything checked
        delivery::install();
        cpu_state.regs[REG_EAX] = 0x1234;
        const int result = insn::step({0xE4, 0x40});
        EXPECT_EQ(result, c.allowed ? 0 : CPU_JUMP_EXCEPTION) << int(c.cpl) << " " << c.iopl;
        if (!c.allowed) {
            EXPECT_TRUE(delivery::delivered(EXC_GP)) << int(c.cpl) << " " << c.iopl;
        }
        EXPECT_EQ(cpu_state.regs[REG_EAX], c.allowed ? 0x12FFu : 0x1234u) << int(c.cpl) << " " << c.iopl;
    }
}

// The map base is read from the TSS at each check: a guest that moves it
// past the TSS limit after LTR (here with a MOV into its own TSS) gets
// #GP(0) for the very next checked port, delivered with the OUT's address.
TEST(InOut, MapBaseReadAtEachCheck) {
    struct {
        const char *name;
        bool vm86;
    } cases[] = {{"CPL 3 above IOPL 0", false}, {"virtual-8086 mode, IOPL 3", true}};
    for (const auto &c : cases) {
        insn::setup();
        if (c.vm86)
            insn::enter_vm86(3, false);
        else
            insn::enter_protected(3);
        delivery::install();
        memory_write16(delivery::kTss + 0x66, 0x100); // a bitmap of zeros: every port allowed
        // DS reaches the TSS: MOV [66h],AX; OUT DX,AL.
        cpu_state.sreg_cache[SEG_DS].base = delivery::kTss;
        cpu_state.regs[REG_EAX] = delivery::kTssLimit + 1;
        cpu_state.regs[REG_EDX] = 0x40;
        testbus::poke(insn::kCode, {0xEE, 0xA3, 0x66, 0x00, 0xEE});
        ASSERT_EQ(testbus::step(), 0) << c.name;
        EXPECT_EQ(testbus::bus.port_writes.size(), 1u) << c.name;
        ASSERT_EQ(testbus::step(), 0) << c.name;
        const uint32_t flags = cpu_get_eflags();
        EXPECT_EQ(testbus::step(), CPU_JUMP_EXCEPTION) << c.name;
        EXPECT_TRUE(delivery::delivered(EXC_GP)) << c.name;
        const delivery::Frame f = delivery::frame(true);
        EXPECT_EQ(f.error_code, 0u) << c.name;
        EXPECT_EQ(f.eip, 4u) << c.name;
        EXPECT_EQ(f.cs, c.vm86 ? insn::kCodeSeg : insn::kCodeSeg | 3u) << c.name;
        EXPECT_EQ(f.eflags, flags) << c.name;
        EXPECT_EQ(f.esp, insn::kStackTop) << c.name;
        EXPECT_EQ(testbus::bus.port_writes.size(), 1u) << c.name;
    }
}

} // namespace

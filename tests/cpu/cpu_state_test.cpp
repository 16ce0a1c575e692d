// The CPU record: reset values, the EFLAGS and CR3 writers, CPUID and the
// register dump.
#include <gtest/gtest.h>

#include <string>

#include "cpu/cpu.h"
#include "cpu/cpuid.h"
#include "cpu/exec.h"
#include "tests/cpu/test_bus.h"

namespace {

// Calls the CPU's state writers and its CPUID handler directly, without running instructions, and
// compares the global cpu_state record they leave with literal values. EFLAGS are read back
// through cpu_get_eflags because overflow is held apart in ovflag. The CPUID tests load a leaf
// into EAX, call the handler and gather the four result registers; the brand string is pieced
// together from three such calls. cpu_state, cpuid_info and pccore are globals, so a value one
// check sets stays in force for the later checks of the same test.
uint32_t eflags_image() {
    return cpu_get_eflags();
}

TEST(CpuReset, PowerOnValues) {
    for (auto model : {testbus::Model::IntelP6, testbus::Model::Intel386}) {
        testbus::reset(model);
        // A stale count, so that the zero expected below has to come from cpu_reset itself.
        cpu_state.remain_clock = 1234;
        cpu_reset();
        const CpuState &c = cpu_state;
        // The same 672h is expected for both models: this reset value does not follow the CPU that
        // is selected.
        EXPECT_EQ(c.regs[REG_EDX], 0x00000672u);
        for (uint32_t r : {REG_EAX, REG_ECX, REG_EBX, REG_ESP, REG_EBP, REG_ESI, REG_EDI})
            EXPECT_EQ(c.regs[r], 0u);
        EXPECT_EQ(c.eflags, 0x00000002u);
        EXPECT_EQ(c.sreg[SEG_CS], 0xF000);
        // The base is not selector * 16 (F0000h) here. With EIP = FFF0h it makes the x86 reset
        // vector FFFFFFF0h, which the a20_mask expected below cuts to FFFF0h.
        EXPECT_EQ(c.sreg_cache[SEG_CS].base, 0xFFFF0000u);
        EXPECT_EQ(c.sreg_cache[SEG_CS].limit, 0xFFFFu);
        EXPECT_EQ(c.sreg_cache[SEG_DS].base, 0u);
        EXPECT_EQ(c.sreg_cache[SEG_DS].access_marks, 3);
        EXPECT_EQ(c.eip, 0xFFF0u);
        EXPECT_EQ(c.dr[6], 0xFFFF1FF0u);
        EXPECT_EQ(c.gdtr_limit, 0xFFFF);
        EXPECT_EQ(c.idtr_limit, 0xFFFF);
        EXPECT_EQ(c.ldtr_cache.limit, 0xFFFFu);
        EXPECT_EQ(c.tr_cache.limit, 0xFFFFu);
        EXPECT_EQ(c.mxcsr, 0x1F80u);
        EXPECT_EQ(c.default_ea_seg, 0xFFFFFFFFu);
        EXPECT_EQ(c.a20_mask, 0x000FFFFFu);
        EXPECT_EQ(c.remain_clock, 0);
        // FPU present (P6) or not (the 80386 preset has no FPU bit).
        EXPECT_EQ(c.cr0, model == testbus::Model::IntelP6 ? 0x60000010u : 0x60000024u);
        // The state FNINIT leaves: 037Fh masks all x87 exceptions, and tag 3 marks a register as
        // empty. It is expected on the model without an FPU too.
        EXPECT_EQ(c.fpu_control, 0x037F);
        EXPECT_EQ(c.fpu_tag[5], 3u);
    }
}

// The kept fields get values that differ from a fresh reset, and EAX gets 5 so that its zero
// afterwards shows the register side really was reset.
TEST(CpuReset, KeepClocksPreservesTheMachineSide) {
    testbus::reset();
    cpu_state.remain_clock = 111;
    cpu_state.slice_clock = 222;
    cpu_state.clock_total = 333;
    cpu_state.cpu_type = 1;
    cpu_state.itf_bank = 1;
    cpu_state.ram_write_mask = 0xFFFF;
    // This clock is not among the kept ones: 444 must read 0 after the reset.
    cpu_state.tsc_clock = 444;
    cpu_state.regs[REG_EAX] = 5;
    cpu_reset_keep_clocks();
    EXPECT_EQ(cpu_state.remain_clock, 111);
    EXPECT_EQ(cpu_state.slice_clock, 222);
    EXPECT_EQ(cpu_state.clock_total, 333u);
    EXPECT_EQ(cpu_state.cpu_type, 1);
    EXPECT_EQ(cpu_state.itf_bank, 1);
    EXPECT_EQ(cpu_state.ram_write_mask, 0xFFFF);
    EXPECT_EQ(cpu_state.tsc_clock, 0u);
    EXPECT_EQ(cpu_state.regs[REG_EAX], 0u);
    EXPECT_EQ(cpu_state.eip, 0xFFF0u);
}

// One write through cpu_set_eflags. The before value is a whole image with OF in bit 11, which the
// loop splits between eflags and ovflag; the trap field is the expected value of cpu_state.trap.
struct EflagsCase {
    const char *name;
    uint32_t before; // eflags before (OF taken into ovflag)
    uint32_t value;
    uint32_t mask;
    uint32_t after; // architectural image after
    uint8_t trap;
};

TEST(CpuSetEflags, Cases) {
    // Bit 1 reads as 1 even when cleared under a full mask, and bits 3, 5, 15 and 22 to 31 are
    // never stored. So FFFFFFFFh comes back as 003F7FD7h, and FFC08028h, exactly the remaining
    // bits, as 2.
    const EflagsCase cases[] = {
        {"all clear", 0x00000ED7, 0x00000000, 0xFFFFFFFF, 0x00000002, 0},
        {"reserved bits never stored", 0x00000002, 0xFFC08028, 0xFFFFFFFF, 0x00000002, 0},
        {"every writable bit", 0x00000002, 0xFFFFFFFF, 0xFFFFFFFF, 0x003F7FD7, 1},
        {"mask limits the write", 0x00000002, 0x000008C1, 0x00000001, 0x00000003, 0},
        {"OF through ovflag", 0x00000002, 0x00000800, 0x00000800, 0x00000802, 0},
        {"TF alone arms the trap", 0x00000002, 0x00000100, 0xFFFFFFFF, 0x00000102, 1},
        {"TF and IF arm the trap", 0x00000002, 0x00000300, 0xFFFFFFFF, 0x00000302, 1},
        {"clearing IF leaves it armed", 0x00000302, 0x00000100, 0xFFFFFFFF, 0x00000102, 1},
        {"clearing TF disarms", 0x00000302, 0x00000200, 0xFFFFFFFF, 0x00000202, 0},
    };
    for (const auto &c : cases) {
        testbus::reset();
        cpu_state.eflags = c.before & ~FLAG_OF;
        cpu_state.ovflag = c.before & FLAG_OF;
        // The trap byte starts at 0, so a 1 afterwards must come from this call. In the case that
        // clears only IF, it comes from the TF that is still set in the value.
        cpu_state.trap = 0;
        cpu_set_eflags(c.value, c.mask);
        EXPECT_EQ(eflags_image(), c.after) << c.name;
        // Only zero against non-zero is compared, so the setter is free in which value it puts in
        // ovflag.
        EXPECT_EQ(cpu_state.ovflag != 0, (c.after & FLAG_OF) != 0) << c.name;
        EXPECT_EQ(cpu_state.trap, c.trap) << c.name;
    }
}

TEST(CpuSetEflags, CheckedFormGatesInterruptBitsAndModelBits) {
    testbus::reset();
    // IF/IOPL only where the caller allows them; status flags always.
    cpu_set_eflags_checked(0x000032C5, 0);
    // Of 32C5h, IF (200h) and IOPL (3000h) are held back by the zero permission mask; C5h passes
    // and the fixed bit 1 makes it C7h.
    EXPECT_EQ(eflags_image(), 0x000000C7u);
    cpu_set_eflags_checked(0x000032C5, FLAG_IF | FLAG_IOPL);
    EXPECT_EQ(eflags_image(), 0x000032C7u);
    // AC is writable on a P6 and never on the 80386.
    cpu_set_eflags_checked(FLAG_AC | 2, 0);
    // AC got through with a permission mask of 0, so it depends on the CPU model and not on what
    // the caller allows.
    EXPECT_EQ(eflags_image() & FLAG_AC, FLAG_AC);
    testbus::reset(testbus::Model::Intel386);
    cpu_set_eflags_checked(FLAG_AC | 2, 0);
    EXPECT_EQ(eflags_image() & FLAG_AC, 0u);
}

TEST(CpuSetEflags, VmInProtectedModeEntersV86) {
    testbus::reset();
    // Only the selectors are written, not their cached descriptors, so the bases checked below
    // must be worked out by the mode switch: 1234h * 16 = 12340h.
    cpu_state.sreg[SEG_DS] = 0x1234;
    cpu_state.sreg[SEG_SS] = 0x2000;
    cpu_state.sreg[SEG_CS] = 0x3000;
    cpu_state.protected_mode = 1;
    // Starts from 32-bit sizes, since entering virtual-8086 mode has to bring back the 16-bit code
    // and stack defaults.
    cpu_state.default_op32 = cpu_state.op32 = 1;
    cpu_state.stack_32 = 1;
    cpu_set_eflags(FLAG_VM | 2, FLAG_VM);
    EXPECT_EQ(cpu_state.vm86, 1);
    EXPECT_EQ(cpu_state.sreg_cache[SEG_DS].base, 0x12340u);
    EXPECT_EQ(cpu_state.sreg_cache[SEG_SS].base, 0x20000u);
    EXPECT_EQ(cpu_state.sreg_cache[SEG_CS].base, 0x30000u);
    EXPECT_EQ(cpu_state.sreg_cache[SEG_DS].limit, 0xFFFFu);
    EXPECT_EQ(cpu_state.sreg_cache[SEG_DS].dpl, 3);
    // Virtual-8086 code runs at privilege level 3, whatever the level was before the switch.
    EXPECT_EQ(cpu_cpl(), 3);
    EXPECT_EQ(cpu_state.user_mode, 8);
    EXPECT_EQ(cpu_state.default_op32, 0);
    EXPECT_EQ(cpu_state.stack_32, 0);
    // Leaving it only clears the mode byte.
    cpu_set_eflags(2, FLAG_VM);
    EXPECT_EQ(cpu_state.vm86, 0);
    // The old base survives: clearing VM here does not rebuild the segment caches, so whoever
    // leaves the mode must load the segments it needs afterwards.
    EXPECT_EQ(cpu_state.sreg_cache[SEG_DS].base, 0x12340u);

    // In real mode VM is just a bit.
    testbus::reset();
    cpu_set_eflags(FLAG_VM | 2, FLAG_VM);
    // The VM bit is stored but the mode is not entered, so the vm86 byte, not the flag, tells
    // whether virtual-8086 mode is active.
    EXPECT_EQ(cpu_state.vm86, 0);
    EXPECT_EQ(cpu_state.eflags & FLAG_VM, FLAG_VM);
    EXPECT_EQ(cpu_cpl(), 0);
}

TEST(CpuModes, Cr3AndCpl) {
    testbus::reset();
    cpu_set_cr3(0x12345678);
    // Of the low twelve bits 678h only 18h (PWT and PCD) is kept in cr3; pdbr drops those too and
    // holds the bare page directory address.
    EXPECT_EQ(cpu_state.cr3, 0x12345018u);
    EXPECT_EQ(cpu_state.pdbr, 0x12345000u);
    cpu_set_cpl(7);
    // An out-of-range level is brought back into 0 to 3, here to 3.
    EXPECT_EQ(cpu_cpl(), 3);
    EXPECT_EQ(cpu_state.user_mode, 8);
    cpu_set_cpl(1);
    // Paging counts level 1 as supervisor, so user_mode falls back to 0.
    EXPECT_EQ(cpu_state.user_mode, 0);
    cpu_state.op32 = cpu_state.addr32 = cpu_state.stack_32 = 1;
    cpu_set_protected_mode(1);
    EXPECT_EQ(cpu_state.protected_mode, 1);
    EXPECT_EQ(cpu_cpl(), 0);
    // The OR is zero only if all three size bytes were cleared: protected mode starts in 16-bit
    // code at level 0, although the level was 1 before the call.
    EXPECT_EQ(cpu_state.op32 | cpu_state.addr32 | cpu_state.stack_32, 0);
}

// ---- CPUID ----------------------------------------------------------------------

struct CpuidRegs {
    uint32_t eax, ebx, ecx, edx;
    bool operator==(const CpuidRegs &) const = default;
};

// Fills EBX, ECX and EDX with distinct patterns first, so a leaf the handler ignores shows up as
// the patterns coming back, with EAX still holding the leaf number.
CpuidRegs cpuid(uint32_t leaf) {
    cpu_state.regs[REG_EAX] = leaf;
    cpu_state.regs[REG_EBX] = 0xB0B0B0B0;
    cpu_state.regs[REG_ECX] = 0xC0C0C0C0;
    cpu_state.regs[REG_EDX] = 0xD0D0D0D0;
    cpu_cpuid();
    return {cpu_state.regs[REG_EAX], cpu_state.regs[REG_EBX], cpu_state.regs[REG_ECX],
            cpu_state.regs[REG_EDX]};
}

// Each leaf yields 16 bytes in the order EAX, EBX, ECX, EDX. Appending with an explicit length
// keeps the NUL padding, so the result is 48 bytes long. Copying the words as bytes relies on a
// little-endian host.
std::string brand_text() {
    std::string text;
    for (uint32_t leaf = 0x80000002; leaf <= 0x80000004; leaf++) {
        const CpuidRegs r = cpuid(leaf);
        for (uint32_t word : {r.eax, r.ebx, r.ecx, r.edx})
            text.append(reinterpret_cast<const char *>(&word), 4);
    }
    return text;
}

// The argument must not exceed 48 characters, or the unsigned subtraction wraps.
std::string padded(const std::string &s) {
    return s + std::string(48 - s.size(), '\0');
}

constexpr uint32_t kGenu = 0x756E6547, kIneI = 0x49656E69, kNtel = 0x6C65746E; // "Genu" "ineI" "ntel"
constexpr uint32_t kAuth = 0x68747541, kEnti = 0x69746E65, kCAMD = 0x444D4163; // "Auth" "enti" "cAMD"

TEST(Cpuid, IntelP6) {
    testbus::reset(testbus::Model::IntelP6);
    pccore.real_clock = 500000000;
    // The vendor string reads EBX, EDX, ECX, while the struct lists ECX before EDX; that is why
    // "ntel" stands before "ineI" here.
    EXPECT_EQ(cpuid(0), (CpuidRegs{1, kGenu, kNtel, kIneI}));
    // The P6 preset announces CLFSH, so EBX carries the CLFLUSH line size.
    EXPECT_EQ(cpuid(1), (CpuidRegs{0x00000672, 0x00000800, 0x00000000, 0x03888113}));
    EXPECT_EQ(cpuid(2), (CpuidRegs{1, 0, 0, 0x43}));
    EXPECT_EQ(cpuid(0x80000000), (CpuidRegs{0x80000004, 0, 0, 0}));
    EXPECT_EQ(cpuid(0x80000001), (CpuidRegs{0, 0, 0, 0}));
    EXPECT_EQ(brand_text(), padded("Intel(R) Pentium(R) III CPU 500 MHz"));
    // Leaves nobody answers change nothing.
    EXPECT_EQ(cpuid(3), (CpuidRegs{3, 0xB0B0B0B0, 0xC0C0C0C0, 0xD0D0D0D0}));
    EXPECT_EQ(cpuid(0x80000005), (CpuidRegs{0x80000005, 0xB0B0B0B0, 0xC0C0C0C0, 0xD0D0D0D0}));
    // The brand follows the clock.
    pccore.real_clock = 1996800 * 100;
    // 199,680,000 Hz prints as 199: the megahertz are cut, not rounded.
    EXPECT_EQ(brand_text(), padded("Intel(R) Pentium(R) III CPU 199 MHz"));
    // Feature bits outside what CPUID exposes stay hidden.
    cpuid_info.features = 0xFFFFFFFF;
    cpuid_info.features_ecx = 0xFFFFFFFF;
    // The masks are applied when the leaf is read, so a bit set in cpuid_info.features is not
    // enough to make it visible to a program.
    EXPECT_EQ(cpuid(1).edx, 0x07888913u);
    EXPECT_EQ(cpuid(1).ecx, 0x00980201u);
}

TEST(Cpuid, AmdK6) {
    testbus::reset(testbus::Model::AmdK6);
    pccore.real_clock = 2457600 * 100;
    EXPECT_EQ(cpuid(0), (CpuidRegs{1, kAuth, kCAMD, kEnti}));
    EXPECT_EQ(cpuid(1), (CpuidRegs{0x0000058C, 0, 0, 0x00800113}));
    EXPECT_EQ(cpuid(2), (CpuidRegs{0, 0, 0, 0}));
    // Unlike the Intel preset, which returns zeros here, this one repeats the vendor string beside
    // the highest extended leaf.
    EXPECT_EQ(cpuid(0x80000000), (CpuidRegs{0x80000004, kAuth, kCAMD, kEnti}));
    // The extended signature reports family 6 where leaf 1 reports 5, and EDX bit 31 announces
    // 3DNow!.
    EXPECT_EQ(cpuid(0x80000001), (CpuidRegs{0x0000068C, 0, 0, 0x80000000}));
    EXPECT_EQ(brand_text(), padded("AMD-K6(tm) 3D processor 245 MHz"));
}

TEST(Cpuid, SignatureEncodings) {
    struct {
        // A family above 15 stores 15 in bits 8 to 11 and the rest from bit 20: 16 gives
        // 00100F00h. A model above 15 is split the same way, its high digit going to bit 16: 17h
        // gives 00010070h.
        uint32_t family, model, stepping, eax;
    } cases[] = {{6, 7, 2, 0x672}, {15, 2, 9, 0xF29}, {16, 2, 3, 0x00100F23}, {6, 0x17, 6, 0x00010676}};
    testbus::reset();
    for (const auto &c : cases) {
        cpuid_info.family = c.family, cpuid_info.model = c.model, cpuid_info.stepping = c.stepping;
        EXPECT_EQ(cpuid(1).eax, c.eax) << c.family << "/" << c.model;
    }
}

TEST(Cpuid, LongBrandIsCut) {
    char buffer[kCpuBrandSize];
    cpu_format_brand(buffer, std::string(70, 'x').c_str(), 500);
    // 63 characters and the terminator are the most that is kept; with 70 the clock is lost
    // altogether. The 60 characters below leave just enough room for "500".
    EXPECT_EQ(std::string(buffer), std::string(63, 'x'));
    cpu_format_brand(buffer, std::string(60, 'x').c_str(), 500);
    EXPECT_EQ(std::string(buffer), std::string(60, 'x') + "500");
}

// ---- Register dump ------------------------------------------------------------------

TEST(CpuRegisterDump, ResetCpu) {
    testbus::reset();
    cpu_reset();
    EXPECT_STREQ(
        cpu_register_dump(),
        "eax=00000000 ecx=00000000 edx=00000672 ebx=00000000\n"
        "esp=00000000 ebp=00000000 esi=00000000 edi=00000000\n"
        "eip=0000fff0 prev_eip=00000000\n"
        "cs=f000 ss=0000 ds=0000 es=0000 fs=0000 gs=0000\n"
        "eflag=00000002 [ ID=0 VIP=0 VIF=0 AC=0 VM=0 RF=0 NT=0 IOPL=0 NV UP DI TF=0 PL NZ NA PO NC ]\n"
        "gdtr=00000000:ffff idtr=00000000:ffff\n"
        "ldtr=0000(00000000:ffff) tr=0000(00000000:ffff)\n"
        "cr0=60000010 cr1=00000000 cr2=00000000 cr3=00000000 cr4=00000000 mxcsr=00001f80");
}

TEST(CpuRegisterDump, EveryFlagSet) {
    testbus::reset();
    // A different value in each register, so two swapped fields in the dump would show.
    for (uint32_t r = 0; r < 8; r++)
        cpu_state.regs[r] = 0x11111111u * (r + 1);
    cpu_state.eip = 0x12345678;
    cpu_state.prev_eip = 0x12345670;
    // Indexed by segment number, ES, CS, SS, DS, FS, GS, which is not the order the dump prints
    // them in.
    const uint16_t sel[6] = {0x0010, 0x0008, 0x0018, 0x0020, 0x0028, 0x0030};
    for (int i = 0; i < 6; i++)
        cpu_state.sreg[i] = sel[i];
    // Written straight into the field, so the VM bit does not trigger the mode switch that
    // cpu_set_eflags could make.
    cpu_state.eflags = 0x003F7FD7;
    cpu_state.ovflag = 0x80;
    cpu_state.gdtr_base = 0x00100000, cpu_state.gdtr_limit = 0x00FF;
    cpu_state.idtr_base = 0x00200000, cpu_state.idtr_limit = 0x07FF;
    cpu_state.ldtr = 0x0038, cpu_state.ldtr_cache.base = 0x00300000, cpu_state.ldtr_cache.limit = 0x1F;
    cpu_state.tr = 0x0040, cpu_state.tr_cache.base = 0x00400000, cpu_state.tr_cache.limit = 0x67;
    cpu_state.cr0 = 0x80000011, cpu_state.cr1 = 1, cpu_state.cr2 = 0xDEADBEEF, cpu_state.cr3 = 0x00005000;
    cpu_state.cr4 = 0x00000200, cpu_state.mxcsr = 0x1F80;
    EXPECT_STREQ(
        cpu_register_dump(),
        "eax=11111111 ecx=22222222 edx=33333333 ebx=44444444\n"
        "esp=55555555 ebp=66666666 esi=77777777 edi=88888888\n"
        "eip=12345678 prev_eip=12345670\n"
        "cs=0008 ss=0018 ds=0020 es=0010 fs=0028 gs=0030\n"
        "eflag=003f7fd7 [ ID=1 VIP=1 VIF=1 AC=1 VM=1 RF=1 NT=1 IOPL=3 OV DN EI TF=1 NG ZR AC PE CY ]\n"
        "gdtr=00100000:00ff idtr=00200000:07ff\n"
        "ldtr=0038(00300000:001f) tr=0040(00400000:0067)\n"
        "cr0=80000011 cr1=00000001 cr2=deadbeef cr3=00005000 cr4=00000200 mxcsr=00001f80");
}

} // namespace

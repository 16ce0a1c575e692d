// Machine init, power-on reset and term: the fixed call orders, the memory
// the power-on leaves, the CPU start address and the CPU identity.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "cpu/cpuid.h"
#include "display/display.h"
#include "bus/event.h"
#include "core/timing.h"
#include "machine_test_support.h"

namespace {

using Steps = std::vector<std::string>;

// Joins the parts in the order given, so a long expected trace can be put together from named
// lists. Elements of an initializer_list are const, so the steps are copied and the named lists
// stay whole.
Steps concat(std::initializer_list<Steps> parts) {
    Steps all;
    for (const Steps &p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

// The trace is compared as a whole vector, so a step that is added, left out, repeated or moved
// fails the test. A change to the start-up sequence has to be made here at the same place.
const Steps kInitOrder = {
    "cpu_startup", "vfilter_create", "vfilter_configure", "palette_build_lcd_tone_table", "palette_setup_lcd",
    "palette_build_skipline_levels", "display_geometry_reset", "sxsi_initialize", "font_init", "font_load",
    "text_layer_init", "graph_layer_init", "gdc_draw_init", "fdd_initialize", "fmboard_construct",
    "pccore_sound_setup", "sound_create", "beep_init", "beep_set_volume", "tms3631_init_frequency_table",
    "tms3631_init_volume_table", "classic_fm_init", "classic_fm_set_volume", "classic_ssg_init", "classic_ssg_set_volume",
    "rhythm_init", "rhythm_set_volume", "adpcm_set_rate", "adpcm_set_volume", "pcm86_set_rate",
    "pcm86_set_volume", "cs4231_set_rate", "ct1741_set_rate", "amd98_init", "classic_opl_init", "classic_opl_set_volume",
    "rs232c_release_port", "mpu98ii_construct", "smpu98_construct", "pc9861k_init", "iocore_create",
    "hostdrv_initialize",
};

// This list and the three after it must stay above kResetOrder: objects of one source file are
// initialised from top to bottom, and concat() would otherwise copy vectors that are not built
// yet.
const Steps kDeviceResets = {
    "cgrom_reset", "crtc_reset", "dmac_reset", "gdc_reset", "fdc_reset", "keyboard_reset", "nmiio_reset",
    "pic_reset", "printer_reset", "rs232c_reset", "systemport_reset", "upd4990_reset", "toggle_reset",
    "pit_reset", "mouse_reset", "artic_reset", "egc_reset", "sysport_reset", "necio_reset", "epson_reset",
    "emsio_reset", "pci_reset",
};
const Steps kBoardResets = {
    "ide_reset", "clvga_reset", "wab_reset", "scsi_reset", "pc9861k_reset", "gpib_reset", "pegc_reset",
    "mpu98ii_reset", "smpu98_reset",
};
// Same order as kDeviceResets, with cpuio_bind added in second place; that device has no step
// among the resets.
const Steps kDeviceBinds = {
    "cgrom_bind", "cpuio_bind", "crtc_bind", "dmac_bind", "gdc_bind", "fdc_bind", "keyboard_bind", "nmiio_bind",
    "pic_bind", "printer_bind", "rs232c_bind", "systemport_bind", "upd4990_bind", "toggle_bind", "pit_bind",
    "mouse_bind", "artic_bind", "egc_bind", "sysport_bind", "necio_bind", "epson_bind", "emsio_bind", "pci_bind",
};
// Not simply kBoardResets with other endings: wab is bound before clvga but reset after it, so
// neither list can be derived from the other.
const Steps kBoardBinds = {
    "ide_bind", "wab_bind", "clvga_bind", "scsi_bind", "pc9861k_bind", "gpib_bind", "pegc_bind", "mpu98ii_bind",
    "smpu98_bind",
};

// The power-on with the IDE interface selected (SW2 bit 5): all four units get their kinds.
const Steps kResetOrder = concat({
    {"fpu_initialize", "sxsi_set_device_type", "sxsi_set_device_type", "sxsi_set_device_type",
     "sxsi_set_device_type", "event_reset_all", "cpu_reset", "cpu_set_extended_memory", "font_build_chargraph",
     "mount_remount_all", "sxsi_scsi_attached", "sound_change_clock", "beep_change_clock", "sound_reset",
     "fdd_reset_hook", "bios_clear_text_vram", "iocore_reset"},
    kDeviceResets,
    {"cbus_reset"},
    kBoardResets,
    {"fmboard_reset", "memory_reset_handlers", "memory_select_rom_handlers", "iocore_build", "iocore_bind"},
    kDeviceBinds,
    {"cbus_bind"},
    kBoardBinds,
    {"fmboard_bind", "fdd_seek_reset", "wab_relay_sound_init", "calendar_reset", "vramctrl_reset", "palette_update",
     "bios_initialize", "hostdrv_reinitialize", "timing_reset", "timing_set_speed", "keystat_init"},
});

// A name stands once for each call, hence fdd_eject four times in a row. The order matters as much
// as the names: vfilter_get_config, for one, comes before vfilter_destroy.
const Steps kTermOrder = {
    "gpib_term", "hostdrv_reset", "amd98_release", "rhythm_release", "beep_deinit", "sound_destroy",
    "fmboard_destruct", "fdd_eject", "fdd_eject", "fdd_eject", "fdd_eject", "iocore_destroy", "pc9861k_term",
    "smpu98_destruct", "mpu98ii_destruct", "rs232c_term", "printer_term", "texthook_flush", "texthook_close",
    "sxsi_trash_all", "vfilter_get_config", "vfilter_destroy", "cpu_set_extended_memory",
};

// A plain TEST and not the MachineTest fixture, because the fixture's SetUp() already runs
// pccore_init() and pccore_reset() with no hook installed, and its TearDown() would run
// pccore_term() once more.
TEST(MachineOrderTest, InitResetAndTermCallEverySubsystemInTheFixedOrder) {
    configure_plain_machine(machine_config);
    machine_trace.clear();
    // The hook has to be in place before pccore_init(), or the first steps go unrecorded.
    pccore_trace_hook = record_step;

    pccore_init();
    EXPECT_EQ(traced_steps(), kInitOrder);

    // Emptying the trace between the phases lets each comparison see the steps of one call only.
    machine_trace.clear();
    pccore_reset();
    EXPECT_EQ(traced_steps(), kResetOrder);

    machine_trace.clear();
    pccore_term();
    EXPECT_EQ(traced_steps(), kTermOrder);
    // The hook is a global that outlives the test; left set, it would go on recording during the
    // set-up of whatever test runs next.
    pccore_trace_hook = nullptr;
}

TEST(MachineOrderTest, SasiMachineOnlyDropsUnitsTwoAndThree) {
    configure_plain_machine(machine_config);
    // Clears bit 5 of SW2, which the plain configuration has set: with it, kResetOrder expects
    // four sxsi_set_device_type steps.
    machine_config.dip_sw[1] &= ~0x20;
    pccore_init();
    // Drops what an earlier test left in the trace. The hook goes in only after pccore_init(), so
    // the count further down covers the power-on alone.
    machine_trace.clear();
    pccore_trace_hook = record_step;
    pccore_reset();
    pccore_trace_hook = nullptr;
    const Steps steps = traced_steps();
    // The trace holds step names without arguments, so this counts calls: two here against four
    // with the bit set.
    EXPECT_EQ(std::count(steps.begin(), steps.end(), "sxsi_set_device_type"), 2);
    EXPECT_EQ(pccore.disk_if, 0);
    pccore_term();
}

using PowerOnTest = MachineTest;

TEST_F(PowerOnTest, ClearsMemoryInThePattern) {
    // 5Ah is neither of the two fill values 00h and FFh, so a cell that still reads 5Ah afterwards
    // was left alone by the power-on. This also overwrites the HLT the fixture put at FFFF0h,
    // which does not matter because no frame is run here.
    std::memset(main_memory, 0x5A, kMainMemorySize);
    pccore_reset();
    // Offsets index main_memory directly, and many sit on both sides of an edge to pin it to the
    // byte: 117FFFh is the last cleared byte of the font area (110000h + 8000h - 1), and 118000h
    // is the first one kept.
    struct Spot {
        uint32_t offset;
        uint8_t value;
    } spots[] = {
        {0x000000, 0x00}, {0x09FFFF, 0x00}, {0x0A8000, 0x00}, // RAM and graphics page 0
        {0x0BFFFF, 0x00}, {0x0C0000, 0xFF}, {0x0D8000, 0xFF}, // C-bus window open
        {0x0E7FFF, 0xFF}, {0x0E8100, 0x00}, {0x0FFFE0, 0x00}, // ROM area cleared around the BIOS image
        {0x10FFFF, 0x00}, {0x110000, 0x00}, {0x117FFF, 0x00}, // first 8000h of the font area
        {0x118000, 0x5A}, {0x193FFF, 0x5A},                   // the rest of the font area kept
        {0x1A8000, 0x00}, {0x1BFFFF, 0x00}, {0x1E0000, 0x00}, {0x1E7FFF, 0x00}, // graphics page 1
        {0x1C8000, 0x5A}, {0x1DFFFF, 0x5A}, // EPSON bank kept; the BIOS rebuilds its own banks
        {0x1C0000, 0xB2}, {0x1E8000, 0xEB}, {0x1FFFF0, 0xEA}, // copies of the ITF (MOV DL,0) and the ROM
    };
    for (const Spot &s : spots) EXPECT_EQ(main_memory[s.offset], s.value) << std::hex << s.offset;
}

TEST_F(PowerOnTest, TextVramClearedUpToTheMemorySwitches) {
    // ASSERT stops at the first wrong cell; with EXPECT a broken clear would report up to 4096
    // failures from this loop alone.
    for (uint32_t a = 0xA0000; a < 0xA2000; a += 2) {
        ASSERT_EQ(memory_load16(&main_memory[a]), 0x0020) << std::hex << a;
    }
    // Only the even bytes are looked at, the last one at A3FDEh.
    for (uint32_t a = 0xA2000; a < 0xA3FE0; a += 2) ASSERT_EQ(main_memory[a], 0xE1) << std::hex << a;
    EXPECT_EQ(main_memory[0xA3FE0], 0x00); // the cell before the switches is spared too
    // The switches lie four bytes apart, so switch 7 is at the base + 28. The power-on has to fill
    // them from the configuration after the clear.
    for (uint32_t i = 0; i < 8; ++i) {
        EXPECT_EQ(main_memory[kMemorySwitchBase + 4 * i], machine_config.mem_sw[i]) << i;
    }
}

TEST_F(PowerOnTest, CpuStartsAtTheResetVector) {
    EXPECT_EQ(cpu_state.sreg[SEG_CS], 0xF000);
    // The cached base is state of its own beside the selector and must agree with it: F000h x 16 =
    // F0000h. With EIP FFF0h the first fetch is at FFFF0h, where the fixture places its HLT.
    EXPECT_EQ(cpu_state.sreg_cache[SEG_CS].base, 0xF0000u);
    EXPECT_EQ(cpu_state.eip, 0xFFF0u);
    EXPECT_EQ(cpu_state.regs[REG_EDX], 0x672u);
    EXPECT_EQ(cpu_state.cpu_type, 0); // SW3 bit 7 clear
    EXPECT_EQ(cpu_state.ram_write_mask, 0);
    EXPECT_EQ(extended_memory.size, 0x100000u);
}

TEST_F(PowerOnTest, SwitchesAndModelReachTheCpuRecord) {
    // Each row sets all three inputs, so none is inherited from the row before. The first two rows
    // differ in bit 7 of SW3 only (7Bh and FBh), which switches both the CPU type and the extended
    // memory.
    struct Case {
        uint8_t sw3;
        const char *model;
        uint8_t use_ram_d;
        uint8_t cpu_type;
        uint16_t ram_write_mask;
        uint32_t ext_size;
    } cases[] = {
        {0x7B, "VX", 0, 0, 0x0000, 0x100000},
        {0xFB, "VX", 0, 1, 0x0000, 0},        // V30 lineage: no extended memory
        {0x7B, "EPSON", 0, 0, 0xFFFF, 0x100000},
        {0x7B, "VM", 1, 0, 0xFFFF, 0x100000},
    };
    for (const Case &c : cases) {
        machine_config.dip_sw[2] = c.sw3;
        std::strcpy(machine_config.model, c.model);
        machine_config.use_ram_d = c.use_ram_d;
        // The configuration reaches the CPU record through a reset, so each row needs its own.
        pccore_reset();
        EXPECT_EQ(cpu_state.cpu_type, c.cpu_type) << c.model;
        EXPECT_EQ(cpu_state.ram_write_mask, c.ram_write_mask) << c.model;
        EXPECT_EQ(extended_memory.size, c.ext_size) << c.model;
    }
}

TEST_F(PowerOnTest, SpeedZeroBecomesOne) {
    machine_config.emu_speed = 0;
    pccore_reset();
    // The corrected value is written back to the configuration, not just used for the timing. 1 x
    // 128 / 100 is 1.28 and is cut to 1.
    EXPECT_EQ(machine_config.emu_speed, 1u);
    EXPECT_EQ(frame_timing.speed, 1u); // 1 x 128 / 100
    // 250 x 128 / 100 = 320 exactly, so a setting of 100 corresponds to 128 in frame_timing.
    machine_config.emu_speed = 250;
    pccore_reset();
    EXPECT_EQ(frame_timing.speed, 320u);
}

TEST_F(PowerOnTest, SyncCopiesGuestSwitchesBack) {
    std::vector<std::string> steps;
    main_memory[kMemorySwitchBase + 4 * 2] = 0x99; // the guest rewrote memory switch 2
    // pccore.dip_sw is the running machine's copy and machine_config.dip_sw the configured one;
    // the sync carries the first into the second. XOR makes the two differ whatever the bit was.
    pccore.dip_sw[0] ^= 0x04;                      // and SW1 through the software DIP port
    machine_trace.clear();
    pccore_trace_hook = record_step;
    pccore_sync_switches();
    EXPECT_EQ(machine_config.mem_sw[2], 0x99);
    // The plain configuration has SW1 = 3Eh, so 3Ah is expected.
    EXPECT_EQ(machine_config.dip_sw[0], 0x3E ^ 0x04);
    // Two switches changed, yet the host is told once. TearDown() takes the hook out again.
    EXPECT_EQ(traced_steps(), Steps{"host_status_set"});

    machine_trace.clear();
    pccore_sync_switches(); // nothing differs any more: the host is not told again
    EXPECT_TRUE(machine_trace.empty());
}

// ---- CPU identity ------------------------------------------------------------------------

struct PresetRow {
    // The number handed to pccore_apply_cpu_preset(). The columns edx, ext_edx and ecx are
    // compared with cpu_features, cpu_features_ext and cpu_features_ecx.
    uint32_t preset;
    uint32_t family, model, stepping, edx, ext_edx, ecx, eflags_mask;
    const char *vendor;
    const char *brand;
};

// The brands end in a blank that counts, since they are compared as whole strings. Bit 0 of edx
// tells whether there is an x87; of the rows that go through a reset, only presets 1 and 2 have it
// clear.
const PresetRow kPresetRows[] = {
    {1, 3, 0, 8, 0, 0, 0, 0x40000, "GenuineIntel", "Intel(R) 80386 Processor "},
    {2, 4, 2, 3, 0, 0, 0, 0, "GenuineIntel", "Intel(R) i486SX Processor "},
    {3, 4, 1, 3, 1, 0, 0, 0, "GenuineIntel", "Intel(R) i486DX Processor "},
    {4, 5, 2, 5, 0x113, 0, 0, 0, "GenuineIntel", "Intel(R) Pentium(R) Processor "},
    {5, 5, 4, 4, 0x800113, 0, 0, 0, "GenuineIntel", "Intel(R) Pentium(R) with MMX "},
    {6, 6, 1, 1, 0x1008113, 0, 0, 0, "GenuineIntel", "Intel(R) Pentium(R) Pro CPU "},
    {7, 6, 3, 3, 0x1808113, 0, 0, 0, "GenuineIntel", "Intel(R) Pentium(R) II CPU "},
    {8, 6, 7, 2, 0x3888113, 0, 0, 0, "GenuineIntel", "Intel(R) Pentium(R) III CPU "},
    {9, 6, 9, 5, 0x7888113, 0, 0, 0, "GenuineIntel", "Intel(R) Pentium(R) M processor "},
    {10, 15, 2, 4, 0x7888113, 0, 1, 0, "GenuineIntel", "Intel(R) Pentium(R) 4 CPU "},
    {15, 5, 8, 12, 0x800113, 0x80000000, 0, 0, "AuthenticAMD", "AMD-K6(tm) 3D processor "},
    {16, 5, 9, 1, 0x800113, 0x80000000, 0, 0, "AuthenticAMD", "AMD-K6(tm) 3D+ Processor "},
    {17, 6, 1, 2, 0x808113, 0xC0000000, 0, 0, "AuthenticAMD", "AMD-K7(tm) Processor "},
    {18, 6, 6, 2, 0x3888113, 0xC0000000, 0, 0, "AuthenticAMD", "AMD Athlon(tm) XP "},
    {255, 0, 0, 0, 0, 0, 0, 0, "Quenbrasalix", "Fenu Processor "},
};

TEST_F(PowerOnTest, EveryPresetWritesItsIdentityAndTheResetTakesIt) {
    for (const PresetRow &r : kPresetRows) {
        // Starts from a value that no preset leaves, so the 0 expected below proves that the
        // preset wrote the field.
        machine_config.cpu_brand_id = -1;
        pccore_apply_cpu_preset(r.preset);
        const MachineConfig &c = machine_config;
        EXPECT_EQ(c.cpu_family, r.family) << r.preset;
        EXPECT_EQ(c.cpu_model, r.model) << r.preset;
        EXPECT_EQ(c.cpu_stepping, r.stepping) << r.preset;
        EXPECT_EQ(c.cpu_features, r.edx) << r.preset;
        EXPECT_EQ(c.cpu_features_ext, r.ext_edx) << r.preset;
        EXPECT_EQ(c.cpu_features_ecx, r.ecx) << r.preset;
        EXPECT_EQ(c.cpu_eflags_mask, r.eflags_mask) << r.preset;
        EXPECT_STREQ(c.cpu_vendor, r.vendor) << r.preset;
        EXPECT_STREQ(c.cpu_brand, r.brand) << r.preset;
        EXPECT_EQ(c.cpu_brand_id, 0) << r.preset;
        if (r.preset == 255) continue; // its all-zero identity is the emulator's own model, below

        pccore_reset();
        // The reset works out vendor and brand again from family and model, so these checks also
        // hold the preset table to the reset's own table: both must give the same strings.
        EXPECT_STREQ(cpuid_info.vendor, r.vendor) << r.preset;
        EXPECT_STREQ(cpuid_info.brand, r.brand) << r.preset;
        EXPECT_EQ(cpuid_info.family, r.family) << r.preset;
        EXPECT_EQ(cpuid_info.model, r.model) << r.preset;
        EXPECT_EQ(cpuid_info.features, r.edx & kCpuidEdxMask) << r.preset;
        // Needs no mask, unlike the features above: the bits these rows use, 80000000h and
        // C0000000h here and 1 in ecx, all pass the reset's masks.
        EXPECT_EQ(cpuid_info.features_ext, r.ext_edx) << r.preset;
        EXPECT_EQ(cpuid_info.features_ecx, r.ecx) << r.preset;
        EXPECT_EQ(cpuid_info.eflags_mask, r.eflags_mask) << r.preset;
        EXPECT_EQ(cpuid_info.brand_id, 0u) << r.preset;
        // CR0.ET/EM follow whether the preset has an x87.
        EXPECT_EQ(cpu_state.cr0 & CR0_EM, (r.edx & 1) ? 0u : CR0_EM) << r.preset;
    }
}

TEST_F(PowerOnTest, PresetWithoutRowKeepsTheIdentity) {
    // Covers 0, the gap between presets 10 and 15, and the first number after 18. Comparing the
    // whole record catches a write to any field, also one that has no check of its own.
    for (uint32_t preset : {0u, 11u, 12u, 13u, 14u, 19u}) {
        const MachineConfig before = machine_config;
        pccore_apply_cpu_preset(preset);
        EXPECT_EQ(std::memcmp(&before, &machine_config, sizeof before), 0) << preset;
    }
}

TEST_F(PowerOnTest, FenuPresetBecomesTheFullFeaturedOwnModel) {
    pccore_apply_cpu_preset(kCpuPresetFenu);
    pccore_reset();
    EXPECT_STREQ(machine_config.cpu_vendor, "Quenbrasalix");
    // The preset itself writes the name without "II" and an all-zero identity, as its row above
    // shows. The longer name and family 6, model 7, stepping 2 come from the reset.
    EXPECT_STREQ(machine_config.cpu_brand, "Fenu Processor II ");
    EXPECT_STREQ(cpuid_info.vendor, "Quenbrasalix");
    EXPECT_STREQ(cpuid_info.brand, "Fenu Processor II ");
    EXPECT_EQ(cpuid_info.family, 6u);
    EXPECT_EQ(cpuid_info.model, 7u);
    EXPECT_EQ(cpuid_info.stepping, 2u);
    // The same value that all ones are masked down to in
    // ConfiguredIdentityIsMaskedAndTheBrandIndexDerived: the own model has every feature the reset
    // lets through. The two ecx words below match that test as well.
    EXPECT_EQ(cpuid_info.features, 0x07888913u);
    EXPECT_EQ(cpuid_info.features_ext, 0xC0000000u);
    EXPECT_EQ(cpuid_info.features_ecx, 0x00980201u);
    EXPECT_EQ(cpuid_info.features_ext_ecx, 0x40u);
    EXPECT_EQ(cpuid_info.eflags_mask, 0u);
    EXPECT_EQ(cpuid_info.brand_id, 0u);
}

TEST_F(PowerOnTest, BrandAndVendorFollowFamilyAndModel) {
    // Bit 31 of ext_edx is the AMD bit, and some rows depend on it: family 6, model 1 gives a
    // different vendor with and without it. A combination that no row accepts falls back to the
    // emulator's own vendor and brand.
    struct Case {
        uint32_t family, model, ext_edx;
        const char *vendor;
        const char *brand;
    } cases[] = {
        {3, 0, 0x80000000, "GenuineIntel", "Intel(R) 80386 Processor "}, // rows without the Intel condition
        {5, 2, 0, "GenuineIntel", "Intel(R) Pentium(R) Processor "},
        {6, 15, 0, "GenuineIntel", "Intel(R) Core(TM)2 CPU "},
        {6, 23, 0, "GenuineIntel", "Intel(R) Core(TM)2 CPU SSE4.1 "},
        {6, 37, 0, "GenuineIntel", "Intel(R) Core(TM) i3/5/7 CPU "},
        {6, 1, 0, "GenuineIntel", "Intel(R) Pentium(R) Pro CPU "},
        {6, 1, 0x80000000, "AuthenticAMD", "AMD-K7(tm) Processor "}, // the AMD bit skips the Intel row
        {5, 8, 0, "AuthenticAMD", "AMD-K6(tm) 3D processor "},
        {15, 4, 0x80000000, "AuthenticAMD", "AMD Athlon(tm) 64 Processor "},
        {15, 44, 0x80000000, "AuthenticAMD", "AMD Athlon(tm) 64 Processor "},
        {16, 2, 0x80000000, "AuthenticAMD", "AMD Phenom(tm) Processor "},
        {6, 7, 0x80000000, "Quenbrasalix", "Fenu Processor "}, // AMD with an Intel-only model
        {7, 0, 0, "Quenbrasalix", "Fenu Processor "},
    };
    for (const Case &c : cases) {
        machine_config.cpu_family = c.family;
        machine_config.cpu_model = c.model;
        // Held constant, so that only family, model and the AMD bit can decide the names.
        machine_config.cpu_features = 0x113;
        machine_config.cpu_features_ext = c.ext_edx;
        pccore_reset();
        // The reset stores the names in the configuration as well as in cpuid_info, so both are
        // checked. Strings left by the case before are replaced and have no influence.
        EXPECT_STREQ(machine_config.cpu_vendor, c.vendor) << c.family << "/" << c.model;
        EXPECT_STREQ(machine_config.cpu_brand, c.brand) << c.family << "/" << c.model;
        EXPECT_STREQ(cpuid_info.vendor, c.vendor) << c.family << "/" << c.model;
        EXPECT_STREQ(cpuid_info.brand, c.brand) << c.family << "/" << c.model;
    }
}

TEST_F(PowerOnTest, ConfiguredIdentityIsMaskedAndTheBrandIndexDerived) {
    machine_config.cpu_family = 6;
    machine_config.cpu_model = 7;
    // All ones go in, so what comes out is the mask itself. A feature newly supported by the CPU
    // core changes the expected values below.
    machine_config.cpu_features = 0xFFFFFFFF;
    machine_config.cpu_features_ext = 0x7FFFFFFF; // Intel: bit 31 clear
    machine_config.cpu_features_ecx = 0xFFFFFFFF;
    machine_config.cpu_features_ext_ecx = 0xFFFFFFFF;
    machine_config.cpu_eflags_mask = 0xFFFFFFFF;
    machine_config.allow_mov_cs = 1;
    // -1 asks the reset to derive the brand index; any other value used here is taken as it is.
    machine_config.cpu_brand_id = -1;
    pccore_reset();
    EXPECT_EQ(cpuid_info.features, 0x07888913u);
    // Bits 31 and 30 pass the mask, as C0000000h does for preset 17; with bit 31 clear in the
    // input only 40000000h remains.
    EXPECT_EQ(cpuid_info.features_ext, 0x40000000u);
    EXPECT_EQ(cpuid_info.features_ecx, 0x00980201u);
    EXPECT_EQ(cpuid_info.features_ext_ecx, 0x40u);
    EXPECT_EQ(cpuid_info.eflags_mask, 0x40000u);
    EXPECT_EQ(cpuid_info.mov_cs_allowed, 1);
    EXPECT_EQ(cpuid_info.brand_id, 2u); // "Intel(R) Pentium(R) III CPU"

    struct Case {
        uint32_t family, model;
        int32_t brand_id;
        uint32_t expect;
    } cases[] = {{6, 9, -1, 22}, {15, 2, -1, 9}, {6, 1, -1, 0}, {6, 7, 5, 5}};
    // Family 6, model 1 has no index and gives 0, not -1. The last row has the same model as the
    // check above but a configured index, so 5 wins over the derived 2.
    for (const Case &c : cases) {
        machine_config.cpu_family = c.family;
        machine_config.cpu_model = c.model;
        // Set anew for each case, so nothing an earlier reset may have left in the field can
        // count.
        machine_config.cpu_brand_id = c.brand_id;
        pccore_reset();
        EXPECT_EQ(cpuid_info.brand_id, c.expect) << c.family << "/" << c.model;
    }
}

} // namespace

// Reset and boot set-up traps and the BIOS work area (0000:0400h-05FFh).
#include <cstring>
#include <initializer_list>

#include "bios/bios.h"
#include "bios/bios_internal.h"
#include "bios/bios_services.h"
#include "bios/rom_image.h"
#include "cpu/cpu.h"
#include "display/crtc.h"
#include "display/gdc.h"
#include "display/pegc.h"
#include "board/calendar.h"
#include "bus/iocore.h"
#include "core/machine_config.h"
#include "bus/memory.h"
#include "core/pccore.h"
#include "sound/fmboard.h"
#include "storage/storage.h"

int32_t bios_ide_unit_map[4] = {0, 1, 2, 3};

namespace {

// Memory switch n (1-8), kept in the unused attribute bytes of text VRAM.
constexpr uint32_t memory_switch_address(uint32_t n) {
    return 0xA3FE2 + 4 * (n - 1);
}
constexpr uint8_t kMemorySwitchDefaults[8] = {0x48, 0x05, 0x04, 0x00, 0x01, 0x00, 0x00, 0x6E};

struct PortWrite {
    uint16_t port;
    uint8_t value;
};

// Chipset set-up of the reset path, in order: DMA controller (bank mode,
// bank registers, master clear, command), interval timer (channel 0 mode 0
// count 0, channel 1 mode 3 count 04CDh, channel 2 mode 3), interrupt
// controllers (master vector 08h with the slave on IR7, slave vector 10h,
// masks 7Dh and 71h).
constexpr PortWrite kResetPortWrites[] = {
    {0x29, 0x00}, {0x29, 0x01}, {0x29, 0x02}, {0x29, 0x03}, {0x27, 0x00}, {0x21, 0x00}, {0x23, 0x00},
    {0x25, 0x00}, {0x1B, 0x00}, {0x11, 0x40}, {0x77, 0x30}, {0x71, 0x00}, {0x71, 0x00}, {0x77, 0x76},
    {0x73, 0xCD}, {0x73, 0x04}, {0x77, 0xB6}, {0x00, 0x11}, {0x02, 0x08}, {0x02, 0x80}, {0x02, 0x1D},
    {0x08, 0x11}, {0x0A, 0x10}, {0x0A, 0x07}, {0x0A, 0x09}, {0x02, 0x7D}, {0x0A, 0x71},
};

void store16(uint32_t address, uint16_t value) {
    memory_store16(&main_memory[address], value);
}

void clear_memory() {
    std::memset(&main_memory[0x00000], 0, 0xA0000);
    std::memset(&main_memory[0x100000], 0, 0x10000);
    if (extended_memory.buffer) std::memset(extended_memory.buffer, 0, extended_memory.size);
    for (uint32_t page : {0u, 0x100000u}) {
        std::memset(&main_memory[page + 0xA8000], 0, 0x18000);
        std::memset(&main_memory[page + 0xE0000], 0, 0x8000);
    }
    std::memset(pegc_vram, 0, sizeof pegc_vram);
    bios_clear_text_vram(0x0020, 0xE1);
}

void set_vectors() {
    for (uint32_t n = 0; n < 0x20; n++) {
        store16(4 * n, memory_load16(&main_memory[kBiosStubAddress + 0x40 + 2 * n]));
        store16(4 * n + 2, kBiosStubSegment);
    }
    store16(4 * 0x1E, 0x0000); // the message routine at E800:0000
    store16(4 * 0x1E + 2, 0xE800);
}

void set_carry(bool on) {
    if (on)
        cpu_state.eflags |= FLAG_CF;
    else
        cpu_state.eflags &= ~FLAG_CF;
}


// The units with any device, with a hard disk and with a CD-ROM (bits 0-3);
// rebuilds the unit map from the same device types.
void scan_ide_units(uint8_t &any_device, uint8_t &hard_disk, uint8_t &cd_rom) {
    any_device = hard_disk = cd_rom = 0;
    int types[4];
    for (int unit = 0; unit < 4; unit++) {
        types[unit] = sxsi_get_device_type(uint32_t(unit));
        if (types[unit] != kSxsiNone) any_device |= uint8_t(1u << unit);
        if (types[unit] == kSxsiHardDisk) hard_disk |= uint8_t(1u << unit);
        if (types[unit] == kSxsiCdRom) cd_rom |= uint8_t(1u << unit);
    }
    bios_build_ide_unit_map(types, bios_ide_unit_map);
}

void setup_ide_work_area() {
    uint8_t any_device, hard_disk, cd_rom;
    scan_ide_units(any_device, hard_disk, cd_rom);
    main_memory[kBiosUnitsAddress] = any_device;
    main_memory[0x05BB] = hard_disk;
    main_memory[0x05BA] = cd_rom == 0x04 ? hard_disk : any_device;
    if (machine_config.winnt_fix && !(any_device & 0x0A)) {
        main_memory[0x0457] = uint8_t(((hard_disk & 1) ? 0x90 : 0x38) | ((hard_disk & 4) ? 0x42 : 0x07));
        main_memory[0x05B0] = 0xFF;
    }
}

} // namespace

// Sets the FM timers of the sound board so that a guest polling them at
// start-up sees them run: ports 188h/18Ah, and on the 118 family its own
// FM pair when both of its interrupt settings agree. The configured board
// decides whether to preset at all, the board fitted now how.
void bios_preset_fm_timers() {
    if (!(pccore.model & 0x3E) || !(pccore.sound_board & 0x7E)) return;
    uint8_t control = 0x3F;
    bool board_118_pair = false;
    switch (sound_board_id) {
    case 0x42:
    case 0x60:
    case 0x64:
    case 0x70: control = 0x30; break;
    case 0x08:
    case 0x45:
    case 0x46:
    case 0x68:
        if (machine_config.snd118_irq_fm == machine_config.snd118_irq_pcm) {
            control = 0x30;
            board_118_pair = true;
        }
        break;
    default: break;
    }
    iocore_out8(0x188, 0x27);
    iocore_out8(0x18A, control);
    if (board_118_pair) {
        iocore_out8(machine_config.snd118_io, 0x27);
        iocore_out8(machine_config.snd118_io + 2u, 0x30);
    }
}

void bios_setup_timer_ticks() {
    CalendarTime now{};
    calendar_get_datetime(&now);
    const uint32_t seconds = (uint32_t(now.hour) * 60 + now.minute) * 60 + now.second;
    const uint32_t ticks = seconds * 32 + uint32_t(now.millisecond) * 32 / 1000;
    main_memory[0x04F1] = uint8_t(ticks);
    main_memory[0x04F2] = uint8_t(ticks >> 8);
    main_memory[0x04F3] = uint8_t((ticks >> 16) | 0x40);
    main_memory[0x04F4] = uint8_t(ticks >> 24);
}

void bios_build_ide_unit_map(const int (&device_type)[4], int32_t (&map)[4]) {
    // The BIOS numbers the hard disks first and the CD-ROM drives after them,
    // each in unit order; the numbers left over point at an empty unit, so a
    // call for them finds no device.
    int next = 0;
    for (int kind : {kSxsiHardDisk, kSxsiCdRom})
        for (int unit = 0; unit < 4; unit++)
            if (device_type[unit] == kind) map[next++] = unit;
    int32_t last_empty = 0;
    for (int unit = 0; unit < 4; unit++)
        if (device_type[unit] == kSxsiNone) last_empty = unit;
    while (next < 4) map[next++] = last_empty;
}

void bios_setup_work_area() {
    const uint8_t dip1 = pccore.dip_sw[0], dip2 = pccore.dip_sw[1], dip3 = pccore.dip_sw[2];
    const uint8_t msw3 = main_memory[memory_switch_address(3)];
    const uint8_t msw5 = main_memory[memory_switch_address(5)];
    const bool ide = pccore.disk_if & kDiskIfIde;
    const uint32_t grcg = crtc_state.chip_level;

    main_memory[0x0480] = (dip3 & 0x80) ? 0x00 : 0x03;
    main_memory[0x0500] = uint8_t(0x01 | ((msw5 & 0xF0) != 0x20 ? 0x02 : 0x00));
    main_memory[0x054C] = uint8_t(((dip1 & 0x80) ? 0 : 0x01) | (grcg ? 0x02 : 0) |
                                  ((gdc.monitor_flags & kGdcMonitorAnalog) ? 0x04 : 0) | 0x08 |
                                  ((dip1 & 0x01) ? 0 : 0x40));
    main_memory[0x054D] = uint8_t(0x18 | ((dip2 & 0x80) ? 0 : 0x20) | (grcg == 3 ? 0x40 : 0));
    main_memory[0x0501] = uint8_t((msw3 & 7) | 0x20 | ((pccore.cpu_mode & 0x20) ? 0x80 : 0) |
                                  ((dip3 & 0x80) ? 0x40 : 0));
    const uint32_t mb = pccore.ext_mem_mb;
    main_memory[0x0401] = uint8_t((mb < 14 ? mb : 14) * 8);
    if (mb >= 15) store16(0x0594, uint16_t(mb - 15));
    main_memory[0x053B] = 0x0F;
    store16(0x05CC, 0x1AD7); // 640 KB floppy parameter pointers
    store16(0x05CE, kBiosStubSegment);
    store16(0x05F8, 0x1AAF); // 1 MB floppy parameter pointers
    store16(0x05FA, kBiosStubSegment);
    if ((msw5 & 0xF0) == 0x20)
        bios_set_fdd_equipment(0, false);
    else
        bios_set_fdd_equipment(3, false);
    main_memory[0x0493] = 0xFF;
    main_memory[0x05CA] = 0xFF;
    main_memory[0x0597] |= 0x84;
    main_memory[0x045C] = 0x40;
    if (ide) {
        setup_ide_work_area();
    } else {
        main_memory[kBiosUnitsAddress] &= 0xF0;
        main_memory[0x05BA] &= 0xF0;
    }
    main_memory[kBiosMachineFlagsAddress] = uint8_t((main_memory[kBiosMachineFlagsAddress] & 0x4F) | 0x10);
    // The machine identification byte: the first letter of the model name.
    if (machine_config.model[0] != 0) main_memory[kBiosModelByteAddress] = uint8_t(machine_config.model[0]);
    main_memory[0x045B] |= 0x80;
    main_memory[0xF8E84] |= 0x2C;
    main_memory[0x05B8] = 0;
    main_memory[0xF8E82] |= 0x04;
    bios_setup_timer_ticks();
    main_memory[0x0481] |= 0x40;
    const int fdc_drives = bios_fdc_equipment();
    if (fdc_drives >= 0) main_memory[0x05AE] |= uint8_t(fdc_drives);
    if (ide) {
        main_memory[0x0480] |= 0x80;
        // Initialise IDE unit 0 as INT 1Bh AX = 8300h would, without the
        // interrupt frame that call would update.
        cpu_reg16(REG_EAX) = 0x8300;
        const uint8_t status = bios_sasi_initialize();
        cpu_reg8(REG_EAX + 4) = status; // AH
    }
}

void bios_reset_trap() {
    crtc_bios_reset();
    gdc_preset();
    for (const PortWrite &write : kResetPortWrites) iocore_out8(write.port, write.value);
    clear_memory();
    set_vectors();
    bios_keyboard_initialize();
    bios_setup_work_area();
    bios_graph_on_off();
    if (machine_config.itf_work) {
        // OUT DX,AL; JMP FAR FFFF:0000: map the ITF bank and enter it.
        static const uint8_t enter_itf[6] = {0xEE, 0xEA, 0x00, 0x00, 0xFF, 0xFF};
        std::memcpy(&main_memory[0x04F8], enter_itf, sizeof enter_itf);
        cpu_reg16(REG_EDX) = 0x043D;
        cpu_reg8(REG_EAX) = 0x10;
        set_carry(false);
    } else {
        for (uint32_t n = 1; n <= 8; n++) main_memory[memory_switch_address(n)] = kMemorySwitchDefaults[n - 1];
        set_carry(true);
    }
}

void bios_boot_setup_trap() {
    clear_memory();
    set_vectors();
    bios_keyboard_initialize();
    bios_setup_work_area();
    set_vectors();
    const uint8_t dip2 = pccore.dip_sw[1];
    bios_crt_set_mode(uint8_t(((dip2 >> 3) & 1) | ((dip2 >> 1) & 2) | 4));
    bios_preset_fm_timers();
}

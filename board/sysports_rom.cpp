// The NEC ROM bank ports, the EPSON shadow RAM ports and the EMS page registers.
#include <algorithm>
#include <cstring>

#include "bus/cpu_link.h"
#include "bus/iocore.h"
#include "bus/memory.h"
#include "core/pccore.h"
#include "board/sysports.h"

NecioState necio_state;
EpsonState epson_state;
EmsioState emsio_state;

namespace {

// 43Dh values that switch the ITF ROM bank in place of the BIOS ROM.
constexpr uint8_t kItfBankOn = 0x10;
constexpr uint8_t kItfBankOff = 0x12;

bool is_epson() {
    return pccore.model & kPcModelEpsonBit;
}

// ---- NEC

void out_439(uint16_t, uint8_t value) {
    necio_state.port439 = value;
}
void out_43b(uint16_t, uint8_t value) {
    necio_state.port43b = value & 0x04;
}
uint8_t in_43b(uint16_t) {
    return necio_state.port43b;
}

void out_nec_bank(uint16_t, uint8_t value) {
    if (value == kItfBankOn) cpu_state.itf_bank = 1;
    if (value == kItfBankOff) cpu_state.itf_bank = 0;
}

// ---- EPSON

// 43Fh: 42h lets 43Dh switch the shadow bank, 40h stops it.
void out_epson_shadow(uint16_t, uint8_t value) {
    if (value == 0x42) epson_state.shadow |= kEpsonShadowEnable;
    if (value == 0x40) epson_state.shadow &= ~kEpsonShadowEnable;
}

void out_epson_bank(uint16_t, uint8_t value) {
    const bool enabled = epson_state.shadow & kEpsonShadowEnable;
    switch (value) {
    case kItfBankOn: cpu_state.itf_bank = 1; break;
    case kItfBankOff: cpu_state.itf_bank = 0; break;
    case 0x02:
        if (enabled) {
            epson_state.shadow |= kEpsonBankSelected;
            cpu_state.itf_bank = 1;
        }
        break;
    case 0x00:
        if (enabled) {
            epson_state.shadow &= ~kEpsonBankSelected;
            cpu_state.itf_bank = 0;
        }
        break;
    default: break;
    }
}

// Copies between the ROM area and the RAM banks behind it (offsets into
// main_memory): E8000h-F7FFFh is the ROM as the CPU sees it, 1C0000h the spare
// bank, 1C8000h-1DFFFFh the RAM behind the ROM area, 1E8000h-1FFFFFh the bank
// that slot reads show while the bank is switched in.
void copy_memory(uint32_t to, uint32_t from, uint32_t length) {
    std::memmove(main_memory + to, main_memory + from, length);
}

void copy_rom_to_bank() {
    copy_memory(0x1E8000, 0x0E8000, 0x10000);
    copy_memory(0x1F8000, 0x1C0000, 0x8000);
}

// C07h: shadow RAM copy commands.
void out_epson_copy(uint16_t, uint8_t value) {
    switch (value) {
    case 0x2A:
    case 0x2B: copy_memory(0x1E8000, 0x1C8000, 0x18000); break;
    case 0x2C:
    case 0x2D: copy_rom_to_bank(); break;
    case 0xA6:
        copy_memory(0x1C8000, 0x0E8000, 0x10000);
        copy_memory(0x1D8000, 0x1C0000, 0x8000);
        copy_rom_to_bank();
        break;
    case 0xE6:
        copy_memory(0x1D8000, 0x1C0000, 0x8000);
        copy_memory(0x1F8000, 0x1C0000, 0x8000);
        break;
    default: break;
    }
}

uint8_t in_epson_reset_code(uint16_t) {
    return epson_state.reset_code;
}
uint8_t in_zero(uint16_t) {
    return 0x00;
}

// ---- EMS: 8E1h-8E7h the four frames, 8E9h the bank.

constexpr uint32_t kEmsFrameBase = 0xC0000;
constexpr uint32_t kEmsFrameSize = 0x4000;

void out_ems_frame(uint16_t port, uint8_t value) {
    const uint32_t frame = (port >> 1) & 3;
    const uint32_t bank = emsio_state.bank;
    uint32_t address = 0;
    if (bank == 0) {
        address = kEmsFrameBase + frame * kEmsFrameSize;
    } else if (bank <= emsio_state.limit) {
        address = bank * 0x100000 + (value & 0xFC) * 0x1000u;
    } else {
        return; // no such bank
    }
    emsio_state.frame[frame] = address;
    cpu_map_ems_page(frame, address);
}

void out_ems_bank(uint16_t, uint8_t value) {
    emsio_state.bank = value & 0x0F;
}

uint8_t in_ems_bank(uint16_t) {
    const uint8_t bank = emsio_state.bank;
    return (bank >= 1 && bank <= emsio_state.limit) ? 0x00 : 0xFF;
}

} // namespace

void necio_reset(const MachineConfig &) {
    necio_state.port439 = 0xFF;
    necio_state.port43b = 0;
}

void necio_bind() {
    iocore_attach_out(0x439, out_439);
    if (is_epson()) return; // the EPSON ports take 43Bh-43Fh
    iocore_attach_out(0x43B, out_43b);
    iocore_attach_in(0x43B, in_43b);
    iocore_attach_out(0x43D, out_nec_bank);
}

void epson_reset(const MachineConfig &) {
    epson_state.reset_code = 0x52;
    epson_state.shadow = 0;
}

void epson_bind() {
    if (!is_epson()) return;
    iocore_attach_out(0x43F, out_epson_shadow);
    iocore_attach_out(0x43D, out_epson_bank);
    iocore_attach_out(0xC07, out_epson_copy);
    iocore_attach_in(0xC03, in_epson_reset_code);
    iocore_attach_in(0xC13, in_zero);
    iocore_attach_in(0xC14, in_zero);
}

void emsio_reset(const MachineConfig &) {
    emsio_state = EmsioState{};
    emsio_state.limit = static_cast<uint8_t>(std::min<uint16_t>(pccore.ext_mem_mb, 255));
    for (uint32_t i = 0; i < 4; ++i)
        emsio_state.frame[i] = kEmsFrameBase + i * kEmsFrameSize;
}

void emsio_bind() {
    // Also puts a loaded state's frames back in place.
    for (uint32_t i = 0; i < 4; ++i)
        cpu_map_ems_page(i, emsio_state.frame[i]);
    if (emsio_state.limit == 0) return;
    for (uint32_t port = 0x8E1; port <= 0x8E7; port += 2)
        iocore_attach_out(port, out_ems_frame);
    iocore_attach_out(0x8E9, out_ems_bank);
    iocore_attach_in(0x8E9, in_ems_bank);
}

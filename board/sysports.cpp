// NMI enable, the system 8255, the toggle ports, the CPU control ports, the
// software DIP switches and the printer port.
#include "board/sysports.h"

#include <bit>

#include "bus/cpu_link.h"
#include "core/host_platform.h"
#include "board/calendar.h"
#include "bus/event.h"
#include "bus/iocore.h"
#include "bus/memory.h"
#include "core/pccore.h"
#include "bus/pic.h"
#include "board/rs232c.h"
#include "sound/sound.h"

NmiioState nmiio_state;
SystemPortState systemport_state;
PrinterSink printer_sink;

namespace {

constexpr uint32_t kRs232cIrq = 4;
// Most of the main-board chips decode only A1-A3 of their 16-port block
// (every even or every odd port): attach through the system block mask.
constexpr uint32_t kBoardMask = 0xCF1;

// A chip with n registers on every other port from `base`, repeated through
// its block (n = 8: no repeat). Null entries are registers it does not answer.
template <uint32_t N>
void attach_board_chip(uint32_t base, const IoOutHandler (&out)[N], const IoInHandler (&in)[N]) {
    iocore_attach_out_masked(base, kBoardMask, out, N);
    iocore_attach_in_masked(base, kBoardMask, in, N);
}

// System port C bits.
constexpr uint8_t kPortCTxEnables = 0x06; // TxRDY and TxEMPTY interrupt enables
constexpr uint8_t kPortCTxEmpty = 0x04;
constexpr uint8_t kPortCBeepOff = 0x08;

// Each read of 55h flips it (not saved).
uint8_t toggle_value;

// ---- NMI: any even port 50h-5Eh; bit 1 of the port chooses disable or enable.

void out_nmi_disable(uint16_t, uint8_t) {
    nmiio_state.enabled = 0;
}
void out_nmi_enable(uint16_t, uint8_t) {
    nmiio_state.enabled = 1;
}

// ---- System 8255 (31h port A, 33h port B, 35h port C, 37h control)

// 35h port C: writing it whole.
void out_port_c(uint16_t, uint8_t value) {
    if ((value ^ systemport_state.port_c) & kPortCTxEmpty) rs232c_transmit_pending();
    systemport_state.port_c = value;
    beep_sysport_output();
}

// 37h: bit set/reset of port C (mode words, above 0Fh, are not taken).
void out_control(uint16_t, uint8_t value) {
    if (value > 0x0F) return;
    uint8_t &c = systemport_state.port_c;
    const uint8_t bit = static_cast<uint8_t>(1u << (value >> 1));
    c = (value & 1) ? (c | bit) : (c & ~bit);
    if (bit == kPortCBeepOff) beep_sysport_output();
    if (bit == kPortCTxEmpty) {
        rs232c_transmit_pending();
        if (c & kPortCTxEnables) pic_raise_irq(kRs232cIrq);
    }
}

// 31h port A: DIP switch 2.
uint8_t in_port_a(uint16_t) {
    return pccore.dip_sw[1];
}

// 33h port B: bits 5-7 the RS-232C modem inputs, bit 3 DIP switch 1-1
// (inverted), bit 0 the uPD4990's DATA OUT.
uint8_t in_port_b(uint16_t) {
    const uint8_t inputs =
        static_cast<uint8_t>((rs232c_modem_lines() & 0xE0) | ((pccore.dip_sw[0] & 0x01) << 3));
    return static_cast<uint8_t>((inputs ^ 0x08) | (upd4990_state.data_out & 1));
}

uint8_t in_port_c(uint16_t) {
    return systemport_state.port_c;
}

// ---- Toggle ports: 51h reads 0, 55h alternates 00h and FFh.

uint8_t in_zero(uint16_t) {
    return 0x00;
}
uint8_t in_toggle(uint16_t) {
    return toggle_value ^= 0xFF;
}

// ---- CPU ports (F0h reset, F2h A20 on, F6h A20 control)

constexpr uint32_t kA20Off = 0x000FFFFF;
constexpr uint32_t kA20On = 0xFFFFFFFF;

bool a20_enabled() {
    return cpu_state.a20_mask & 0x00100000;
}

// F0h: resets the processor only (memory and devices keep their state), at
// the next slice boundary; the BIOS tells the two kinds of reset apart by
// the EPSON reset code and the shutdown code in memory.
void out_cpu_reset(uint16_t, uint8_t) {
    epson_state.reset_code = (cpu_state.cr0 & CR0_PE) ? 0x50 : 0x52;
    memory_set_a20_mask(kA20Off);
    cpu_state.reset_request = 1;
    event_force_exit();
}

void out_a20_enable(uint16_t, uint8_t) {
    memory_set_a20_mask(kA20On);
}

void out_a20_control(uint16_t, uint8_t value) {
    if (value == 0x02) memory_set_a20_mask(kA20On);
    if (value == 0x03) memory_set_a20_mask(kA20Off);
}

uint8_t in_cpu_f0(uint16_t) {
    return (pccore.sound_board & 0x80) ? 0x18 : 0x00;
}
uint8_t in_cpu_f2(uint16_t) {
    return a20_enabled() ? 0xFE : 0xFF;
}
uint8_t in_cpu_f6(uint16_t) {
    return static_cast<uint8_t>((a20_enabled() ? 0x00 : 0x01) | (nmiio_state.enabled ? 0x02 : 0x00));
}

// ---- Printer (40h data, 42h status)

void out_printer_data(uint16_t, uint8_t value) {
    if (printer_sink) printer_sink(value);
}

// 42h: 84h, bit 5 the 8 MHz clock lineage, bit 4 DIP switch 1-3, bit 3 DIP
// switch 1-8, bit 1 the CPU lineage switch.
uint8_t in_printer_status(uint16_t) {
    const uint8_t sw1 = pccore.dip_sw[0];
    const uint8_t lineage =
        (pccore.model & kPcModelEpsonBit) ? (pccore.dip_sw[2] >> 7) & 1 : cpu_state.cpu_type & 1;
    return static_cast<uint8_t>(0x84 | (pccore.cpu_mode & kCpuMode8MHzLine) | ((sw1 >> 4) & 0x08) |
                                ((sw1 << 2) & 0x10) | (lineage << 1));
}

// ---- Software DIP switches

bool odd_parity(uint8_t value) {
    return std::popcount(value) & 1;
}

// `value` with `parity_bit` set when needed to make the byte odd.
uint8_t with_parity(uint8_t value, uint8_t parity_bit) {
    return odd_parity(value) ? value : static_cast<uint8_t>(value | parity_bit);
}

void set_bits(uint8_t &target, uint8_t mask, uint8_t value) {
    target = static_cast<uint8_t>((target & ~mask) | (value & mask));
}

} // namespace

void nmiio_reset(const MachineConfig &) {
    nmiio_state = NmiioState{};
}

void nmiio_bind() {
    static constexpr IoOutHandler kNmi[] = {out_nmi_disable, out_nmi_enable};
    iocore_attach_out_masked(0x50, kBoardMask, kNmi, 2);
}

void systemport_reset(const MachineConfig &) {
    systemport_state.port_c = 0xF9;
    beep_sysport_output();
}

void systemport_bind() {
    // Four registers, repeated at 39h-3Fh.
    static constexpr IoOutHandler kOut[] = {nullptr, nullptr, out_port_c, out_control};
    static constexpr IoInHandler kIn[] = {in_port_a, in_port_b, in_port_c, nullptr};
    attach_board_chip(0x31, kOut, kIn);
}

void toggle_reset(const MachineConfig &) {
    toggle_value = 0xFF;
}

void toggle_bind() {
    static constexpr IoInHandler kIn[] = {in_zero, nullptr, in_toggle, nullptr}; // 51h, 53h, 55h, 57h
    iocore_attach_in_masked_all(0x51, 0xF9, kIn, 4);
}

void cpuio_bind() {
    static constexpr IoOutHandler kOut[] = {out_cpu_reset, out_a20_enable, nullptr, out_a20_control,
                                            nullptr,       nullptr,        nullptr, nullptr};
    static constexpr IoInHandler kIn[] = {in_cpu_f0, in_cpu_f2, nullptr, in_cpu_f6,
                                          nullptr,   nullptr,   nullptr, nullptr};
    attach_board_chip(0xF0, kOut, kIn);
}

// Nothing to let go of: printer bytes go to `printer_sink`, which its installer owns.
void printer_reset(const MachineConfig &) {}
void printer_term() {}

void printer_bind() {
    static constexpr IoOutHandler kOut[] = {out_printer_data, nullptr, nullptr, nullptr,
                                            nullptr,          nullptr, nullptr, nullptr};
    static constexpr IoInHandler kIn[] = {nullptr, in_printer_status, nullptr, nullptr,
                                          nullptr, nullptr,           nullptr, nullptr};
    attach_board_chip(0x40, kOut, kIn);
}

// The switch bytes each port carries:
//   841Eh  SW1 bits 2-7                       parity bit 0
//   851Eh  SW2 except bit 4                   parity bit 4
//   861Eh  SW3 bits 0-6                       parity bit 7
//   871Eh  SW2 bit 4 in bit 5, beep volume in bits 2-3, parity bit 7
//   8E1Eh  SW3 bit 7 in bit 4                 parity bit 7
void swdip_write(uint16_t port, uint8_t value) {
    if (!odd_parity(value)) return;
    uint8_t *sw = pccore.dip_sw;
    switch ((port >> 8) & 0x0F) {
    case 0x4: set_bits(sw[0], 0xFC, value); break;
    case 0x5: set_bits(sw[1], 0xEF, value); break;
    case 0x6: set_bits(sw[2], 0x7F, value); break;
    case 0x7: {
        set_bits(sw[1], 0x10, static_cast<uint8_t>(value >> 1));
        const uint8_t volume = (value >> 2) & 3;
        if (volume != machine_config.beep_volume) {
            machine_config.beep_volume = volume;
            beep_set_volume(volume);
            host_status_set(1);
        }
        break;
    }
    case 0xE: set_bits(sw[2], 0x80, static_cast<uint8_t>(value << 3)); break;
    default: break;
    }
}

uint8_t swdip_read(uint16_t port) {
    const uint8_t *sw = pccore.dip_sw;
    switch ((port >> 8) & 0x0F) {
    case 0x4: return with_parity(sw[0] & 0xFC, 0x01);
    case 0x5: return with_parity(sw[1] & 0xEF, 0x10);
    case 0x6: return with_parity(sw[2] & 0x7F, 0x80);
    case 0x7:
        return with_parity(
            static_cast<uint8_t>(((sw[1] & 0x10) << 1) | ((machine_config.beep_volume & 3) << 2)), 0x80);
    case 0xE: return with_parity(static_cast<uint8_t>((sw[2] & 0x80) >> 3), 0x80);
    default: return 0xFF;
    }
}

// The RS-232C reads its interrupt enables from port C.
uint8_t systemport_port_c() { return systemport_state.port_c; }

#pragma once
// The small I/O devices of the PC-98 main board:
// - NMI enable ports (50h-5Eh even);
// - the system 8255 (31h-37h odd): DIP switch reads, the beeper gate, the
//   RS-232C interrupt enables, the uPD4990 data bit;
// - toggle ports 51h and 55h (on every I/O page);
// - CPU control ports F0h, F2h, F6h (CPU reset, A20);
// - the software DIP switches at 8n1Eh;
// - NEC ROM bank ports 439h-43Dh and the EPSON shadow RAM ports;
// - the EMS page registers 8E1h-8E9h;
// - the printer port (40h data, 42h status).
// Each has a reset (from the configuration) and a bind (its ports); the
// records below are saved raw in the state file.
#include <cstdint>

struct MachineConfig;

// Saved raw as chunk "NMIIO".
struct NmiioState {
    uint32_t enabled; // 0 NMI disabled, 1 enabled
};
static_assert(sizeof(NmiioState) == 4);

// Saved raw as chunk "SYSTEMPORT". Port C bits: 0 RS-232C receive interrupt
// enable, 1-2 transmit interrupt enables, 3 beeper off (0 = sound).
struct SystemPortState {
    uint8_t port_c;
};
static_assert(sizeof(SystemPortState) == 1);

// Saved raw as chunk "NECIO".
struct NecioState {
    uint8_t port439; // last byte written to 439h
    uint8_t port43b; // bit 2 of the last write to 43Bh
};
static_assert(sizeof(NecioState) == 2);

// EpsonState.shadow
inline constexpr uint8_t kEpsonShadowEnable = 0x01; // 43Dh may switch the bank
inline constexpr uint8_t kEpsonBankSelected = 0x02; // the bank is selected through the shadow

// Saved in chunk "EPSON" (before two banks of main_memory), EPSON machines only.
struct EpsonState {
    uint8_t reset_code; // C03h: 52h, or 50h after a CPU reset from protected mode
    uint8_t shadow;     // kEpsonShadowEnable | kEpsonBankSelected
};
static_assert(sizeof(EpsonState) == 2);

// Saved raw as chunk "EMSIO".
struct EmsioState {
    uint8_t limit;       // highest bank: extended memory in MB, at most 255 (0: no EMS ports)
    uint8_t bank;        // bank selected at 8E9h (0-15)
    uint8_t reserved[2]; // 0
    uint32_t frame[4];   // physical address shown in each 16 KB frame at C0000h-CFFFFh
};
static_assert(sizeof(EmsioState) == 20);

extern NmiioState nmiio_state;
extern SystemPortState systemport_state;
extern NecioState necio_state;
extern EpsonState epson_state;
extern EmsioState emsio_state;

void nmiio_reset(const MachineConfig &config);
void nmiio_bind();
void systemport_reset(const MachineConfig &config);
void systemport_bind();
void toggle_reset(const MachineConfig &config);
void toggle_bind();
void cpuio_bind();
void necio_reset(const MachineConfig &config);
void necio_bind();
void epson_reset(const MachineConfig &config);
void epson_bind();
void emsio_reset(const MachineConfig &config);
void emsio_bind();
void printer_reset(const MachineConfig &config);
void printer_bind();

// Software DIP switch ports 8n1Eh, reached through the unattached-port
// handlers for every port with (port AND F0FFh) = 801Eh. Writes need odd
// parity and change pccore.dip_sw (and beep_volume); reads carry a parity bit.
void swdip_write(uint16_t port, uint8_t value);
uint8_t swdip_read(uint16_t port);

// Where printer bytes go. The host platform's printer end point accepts and
// drops every byte, which is what a null sink does; the session or a test
// may install one.
using PrinterSink = void (*)(uint8_t byte);
extern PrinterSink printer_sink;
// Machine teardown: the printer holds no host end point of its own, so there
// is nothing to release.
void printer_term();

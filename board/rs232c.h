#pragma once
// The RS-232C interface: the main board's second 8251 at ports 30h (data)
// and 32h (mode, command and status), IRQ 4, its baud clock from interval
// timer channel 2, plus the FIFO extension at 130h-13Ah with a 64-byte
// receive ring, a 256-byte transmit ring and a speed register of its own.
// The line ends in the host's comm device for id 0 (core/host_platform.h); the
// interrupt enables are bits 0-2 of the system 8255's port C.
#include <cstddef>
#include <cstdint>

struct MachineConfig;
struct HostCommDevice;

// RS232CState.status: the 8251 status bits this interface keeps
inline constexpr uint8_t kRs232cTxReady = 0x01;
inline constexpr uint8_t kRs232cRxReady = 0x02;
inline constexpr uint8_t kRs232cTxEmpty = 0x04;

// RS232CState.command: the last 8251 command byte
inline constexpr uint8_t kRs232cCmdTxEnable = 0x01;
inline constexpr uint8_t kRs232cCmdDtr = 0x02;
inline constexpr uint8_t kRs232cCmdRxEnable = 0x04;
inline constexpr uint8_t kRs232cCmdErrorReset = 0x10;
inline constexpr uint8_t kRs232cCmdRts = 0x20;
inline constexpr uint8_t kRs232cCmdInternalReset = 0x40;

// Saved raw (chunk "RS232C", 20 bytes).
struct RS232CState {
    uint8_t status;        // kRs232cTxReady | kRs232cRxReady | kRs232cTxEmpty
    uint8_t data;          // the received byte presented at 30h
    uint8_t send;          // 1: a transmit interrupt came due while it was masked
    uint8_t reserved0;     // 0
    uint8_t phase;         // 0 after a software reset, 1 expecting the mode byte, 2 command bytes
    uint8_t command;       // kRs232cCmd* bits
    uint8_t command_known; // 0: bind installs the default command 27h
    uint8_t reserved1;     // 0
    uint32_t zero_count;   // consecutive 00h/02h bytes written to the command port
    uint32_t char_clocks;  // character time in baud-clock periods, from the mode byte
    uint8_t mode;          // the 8251 mode byte
    uint8_t reserved2[3];  // 0
};
static_assert(sizeof(RS232CState) == 20);
static_assert(offsetof(RS232CState, zero_count) == 8);
static_assert(offsetof(RS232CState, char_clocks) == 12);
static_assert(offsetof(RS232CState, mode) == 16);

// RS232CFifoState.irq_id: why IRQ 4 was raised
inline constexpr uint8_t kRs232cIrqNone = 0;
inline constexpr uint8_t kRs232cIrqTransmit = 1;
inline constexpr uint8_t kRs232cIrqReceive = 2;
inline constexpr uint8_t kRs232cIrqRxEmptied = 3;

// The FIFO extension's registers. Saved raw (chunk "RS232CFIFO", 4 bytes).
struct RS232CFifoState {
    uint8_t irq_id;  // kRs232cIrq* in bits 0-2
    uint8_t iir;     // the interrupt identification value last read at 136h
    uint8_t control; // 138h: bit 0 FIFO mode
    uint8_t speed;   // 13Ah: bit 7 set: the low nibble picks the baud rate
};
static_assert(sizeof(RS232CFifoState) == 4);

inline constexpr uint32_t kRs232cRxRing = 64;
inline constexpr uint32_t kRs232cTxRing = 256;

// Not saved. The rings count modulo their size; the byte at rx_read is the
// one presented in the data register.
struct RS232CPort {
    HostCommDevice *device; // the comm device of id 0, or null
    uint8_t (*port_c)();    // system 8255 port C (interrupt enables); bind sets systemport_port_c
    uint8_t rx_ring[kRs232cRxRing];
    uint8_t rx_read;      // 0-63
    uint8_t rx_write;     // 0-63
    uint8_t rx_idle;      // character times since the last read, modulo 16
    uint8_t tx_read;      // 0-255
    uint8_t tx_write;     // 0-255
    uint8_t tx_blocked;   // the device refused a byte
    uint8_t modem_status; // the value last read at 134h
    uint8_t tx_ring[kRs232cTxRing];
};

extern RS232CState rs232c;
extern RS232CFifoState rs232c_fifo;
extern RS232CPort rs232c_port;

// Releases the device, sets the registers to their reset values and creates
// the device again.
void rs232c_reset(const MachineConfig &config);
// 30h/32h (and their copies up to 3Eh) and the FIFO ports 130h-13Ah.
void rs232c_bind();
// Machine init and shutdown: the device is released when one is open.
void rs232c_release_port();
void rs232c_term();
// A state file's blob for the port (its first word its whole size): the
// device is released, created anew and handed the blob.
void rs232c_restore_port_state(const uint8_t *blob);
// Before a state load: the reset message to the device, when one is open.
void rs232c_comm_reset();
// After a state load: the FIFO speed register's rate to the device.
void rs232c_apply_fifo_speed(uint8_t speed);
// What the interval timer's channel 2 drives and reads: one character time
// of the line, the host serial port created on first use, the 8251 mode
// byte, the FIFO board's speed register, the character time in baud-clock
// periods (from the mode byte), and a baud rate (0: none to send) with the
// mode byte sent to the host serial port when one exists.
void rs232c_tick();
void rs232c_open_port();
uint8_t rs232c_mode_byte();
uint8_t rs232c_fifo_speed();
uint32_t rs232c_char_clocks();
void rs232c_host_speed(uint32_t rate, uint8_t mode);
// The modem lines for the system port's port B: 0 while a device is open.
uint8_t rs232c_modem_lines();
// The system port's transmit-interrupt enable (port C bit 2) changed: a
// transmit interrupt is due when next allowed.
void rs232c_transmit_pending();

// The port handlers.
void rs232c_write_data(uint16_t port, uint8_t value);         // 30h
void rs232c_write_fifo_data(uint16_t port, uint8_t value);    // 130h
void rs232c_write_command(uint16_t port, uint8_t value);      // 32h, 132h
uint8_t rs232c_read_data(uint16_t port);                      // 30h
uint8_t rs232c_read_fifo_data(uint16_t port);                 // 130h
uint8_t rs232c_read_status(uint16_t port);                    // 32h
uint8_t rs232c_read_line_status(uint16_t port);               // 132h
uint8_t rs232c_read_modem_status(uint16_t port);              // 134h
uint8_t rs232c_read_interrupt_id(uint16_t port);              // 136h
void rs232c_write_fifo_control(uint16_t port, uint8_t value); // 138h
uint8_t rs232c_read_fifo_control(uint16_t port);
void rs232c_write_speed(uint16_t port, uint8_t value); // 13Ah
uint8_t rs232c_read_speed(uint16_t port);

// What the RS-232C reads from the system 8255: port C. Until the system port
// exists, machine/rs232c_seams_stub.cpp answers its reset value F9h.
uint8_t systemport_port_c();

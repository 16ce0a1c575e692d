// The RS-232C 8251 and its FIFO extension, over the host comm device.
#include "board/rs232c.h"

#include "core/host_platform.h"
#include "bus/iocore.h"
#include "bus/pic.h"
#include "board/pit.h"

RS232CState rs232c;
RS232CFifoState rs232c_fifo;
RS232CPort rs232c_port = [] {
    RS232CPort port{};
    port.port_c = systemport_port_c;
    return port;
}();

namespace {

constexpr uint32_t kRs232cIrq = 4;
constexpr uint8_t kTxReadyBelow = 0xC1; // the FIFO reports TxRDY while fewer bytes wait
constexpr uint32_t kTxBackedUp = 128;   // more waiting than this: tell the device a burst backs up
constexpr uint32_t kRxAlertFrom = 0x31; // this many waiting bytes raise a receive interrupt
constexpr uint32_t kRxFull = kRs232cRxRing - 1;
constexpr uint8_t kIrqIdMask = 0x07;
constexpr uint8_t kFifoMode = 0x01;       // 138h bit 0
constexpr uint8_t kSpeedOwnRate = 0x80;   // 13Ah bit 7
constexpr uint8_t kDefaultCommand = 0x27; // transmit and receive on, DTR and RTS on
// System 8255 port C: the RS-232C interrupt enables.
constexpr uint8_t kPortCRxIrq = 0x01;
constexpr uint8_t kPortCTxIrqs = 0x06;
constexpr uint8_t kPortCTxReadyIrq = 0x02;

HostCommDevice *device() {
    return rs232c_port.device;
}

bool fifo_mode() {
    return rs232c_fifo.control & kFifoMode;
}

uint8_t port_c() {
    return rs232c_port.port_c ? rs232c_port.port_c() : 0xF9;
}

uint32_t rx_waiting() {
    return (rs232c_port.rx_write - rs232c_port.rx_read) % kRs232cRxRing;
}

uint32_t tx_waiting() {
    return uint8_t(rs232c_port.tx_write - rs232c_port.tx_read);
}

void rx_advance(uint8_t &pos) {
    pos = (pos + 1) % kRs232cRxRing;
}

intptr_t message(uint32_t msg, intptr_t param = 0) {
    HostCommDevice *dev = device();
    return dev ? dev->message(dev, msg, param) : 0;
}

template <typename T> intptr_t pointer_param(T *value) {
    return reinterpret_cast<intptr_t>(value);
}

uint8_t line_errors() {
    uint8_t errors = 0;
    message(HOST_COMM_READ_LINE_ERRORS, pointer_param(&errors));
    return errors;
}

void raise_transmit_irq() {
    rs232c.send = 0;
    rs232c_fifo.irq_id = kRs232cIrqTransmit;
    pic_raise_irq(kRs232cIrq);
}

// A transmission finished: interrupt now when allowed, else when next allowed.
void transmit_done() {
    if (port_c() & kPortCTxIrqs)
        raise_transmit_irq();
    else
        rs232c.send = 1;
}

void set_tx_ready_by_fill() {
    if (tx_waiting() < kTxReadyBelow)
        rs232c.status |= kRs232cTxReady;
    else
        rs232c.status &= uint8_t(~kRs232cTxReady);
}

// Writes the transmit ring out from its read position until the device
// refuses a byte (false) or the ring is empty (true).
bool drain_ring(HostCommDevice *dev) {
    while (tx_waiting()) {
        set_tx_ready_by_fill();
        if (!dev->write(dev, rs232c_port.tx_ring[rs232c_port.tx_read])) return false;
        rs232c_port.tx_read++;
    }
    rs232c.status |= kRs232cTxReady | kRs232cTxEmpty;
    dev->end_block(dev);
    return true;
}

// Retries a byte the device refused; on success the rest follows.
void flush_transmit() {
    HostCommDevice *dev = device();
    if ((rs232c.status & kRs232cTxEmpty) || !dev) return;
    dev->write_retry(dev);
    if (!dev->ready(dev)) return;
    if (fifo_mode()) {
        if (tx_waiting()) rs232c_port.tx_read++; // the retried byte is out
        set_tx_ready_by_fill();
        if ((rs232c.status & kRs232cTxReady) && (port_c() & kPortCTxIrqs)) raise_transmit_irq();
        if (!drain_ring(dev)) return;
    } else {
        rs232c.status |= kRs232cTxReady | kRs232cTxEmpty;
    }
    transmit_done();
}

// A byte into the transmit FIFO and as much of the FIFO out as the device
// takes. False when the device refused a byte, which ends the data write.
bool fifo_write(HostCommDevice *dev, uint8_t value) {
    if (tx_waiting() == kRs232cTxRing - 1) rs232c_port.tx_read++; // full: the oldest byte is lost
    rs232c.status &= uint8_t(~kRs232cTxEmpty);
    set_tx_ready_by_fill();
    rs232c_port.tx_ring[rs232c_port.tx_write++] = value;
    if (drain_ring(dev)) return true;
    if (tx_waiting() > kTxBackedUp) dev->begin_block(dev);
    if (!(rs232c.status & (kRs232cTxReady | kRs232cTxEmpty))) return false;
    if (port_c() & kPortCTxIrqs) raise_transmit_irq();
    rs232c_port.tx_blocked = 1;
    return false;
}

void write_data(uint8_t value) {
    if (!(rs232c.command & kRs232cCmdTxEnable)) return;
    if (HostCommDevice *dev = device()) {
        flush_transmit();
        if (fifo_mode()) {
            if (!fifo_write(dev, value)) return;
        } else if (!dev->write(dev, value)) {
            rs232c.status &= uint8_t(~(kRs232cTxReady | kRs232cTxEmpty));
            rs232c_port.tx_blocked = 1;
            return;
        } else {
            rs232c.status |= kRs232cTxReady | kRs232cTxEmpty;
        }
    }
    if (rs232c_port.tx_blocked && (port_c() & kPortCTxIrqs))
        raise_transmit_irq();
    else
        rs232c.send = 1;
    rs232c_port.tx_blocked = 0;
}

// The byte presented in the data register is handed over; the next one
// waiting (if any) takes its place. Returns the byte handed over.
uint8_t take_received() {
    const uint8_t value = rs232c.data;
    if (rx_waiting()) {
        rx_advance(rs232c_port.rx_read);
        rs232c.data = rs232c_port.rx_ring[rs232c_port.rx_read];
    }
    rs232c_port.rx_idle = 0;
    return value;
}

// One character time of the receiver: a byte from the device into the ring
// and the ring's oldest byte into the data register. True when a receive
// interrupt is due.
bool receive_character(bool fifo) {
    bool discarded = false;
    // A full ring, or a byte left unread for 16 character times, is overrun.
    if (rx_waiting() == kRxFull || (rx_waiting() && rs232c_port.rx_idle == 0)) {
        rx_advance(rs232c_port.rx_read);
        discarded = true;
    }
    HostCommDevice *dev = device();
    uint8_t byte;
    if ((rs232c.command & kRs232cCmdRxEnable) && dev && dev->read(dev, &byte)) {
        rs232c_port.rx_ring[rs232c_port.rx_write] = byte;
        rx_advance(rs232c_port.rx_write);
    }
    if (!rx_waiting()) return false;
    rs232c.data = rs232c_port.rx_ring[rs232c_port.rx_read];
    if ((rs232c.status & kRs232cRxReady) && !discarded) return false;
    rs232c.status |= kRs232cRxReady;
    if (fifo) {
        rs232c_fifo.irq_id = kRs232cIrqReceive;
        return true;
    }
    return port_c() & kPortCRxIrq;
}

// Character time in baud-clock periods for an 8251 mode byte:
//   bits 0-1  baud factor: 0 synchronous, 1 x1, 2 x16, 3 x64
//   bits 2-3  character length 5-8 bits
//   bit 4     parity enable
//   bits 6-7  stop bits: 1, 1, 1.5 (10b), 2 (11b)
uint32_t char_clocks_of(uint8_t mode) {
    if (!(mode & 3)) return 0xA0;
    const uint32_t length = (mode >> 2) & 3;
    const uint32_t parity = (mode >> 4) & 1;
    const uint32_t stop = (mode >> 6) == 2 ? 3 : (mode >> 6) == 3 ? 4 : 2;
    const uint32_t half_bits = 2 * (length + parity) + stop + 10;
    switch (mode & 3) {
    case 1: return half_bits / 2;
    case 2: return half_bits * 8;
    default: return half_bits * 32;
    }
}

// The FIFO speed register's baud rates by low nibble; 0 leaves the rate to
// the interval timer.
constexpr uint32_t kFifoRates[16] = {0,     115200, 57600, 38400, 28800, 0, 19200, 0,
                                     14400, 0,      0,     0,     9600,  0, 0,     0};

void send_fifo_speed(uint8_t speed) {
    uint32_t rate = kFifoRates[speed & 0x0F];
    if (rate)
        message(HOST_COMM_SET_SPEED, pointer_param(&rate));
    else
        pit_rs232c_speed(pit.ch[PIT_RS232C].count);
}

} // namespace

// --- life cycle -------------------------------------------------------------------

void rs232c_reset(const MachineConfig &) {
    rs232c_release_port();
    rs232c = RS232CState{};
    rs232c.status = kRs232cTxReady | kRs232cTxEmpty;
    rs232c.data = 0xFF;
    rs232c.send = 1;
    rs232c.command_known = 1;
    rs232c.char_clocks = 0xA0;
    rs232c_fifo = RS232CFifoState{};
    RS232CPort &p = rs232c_port;
    p.rx_read = p.rx_write = p.rx_idle = 0;
    p.tx_read = p.tx_write = p.tx_blocked = 0;
    p.modem_status = 0;
    p.device = host_comm_create(HOST_COMM_RS232C, 0);
}

void rs232c_bind() {
    const IoOutHandler out[2] = {rs232c_write_data, rs232c_write_command};
    const IoInHandler in[2] = {rs232c_read_data, rs232c_read_status};
    iocore_attach_out_masked(0x30, 0xCF1, out, 2);
    iocore_attach_in_masked(0x30, 0xCF1, in, 2);
    iocore_attach_out(0x130, rs232c_write_fifo_data);
    iocore_attach_in(0x130, rs232c_read_fifo_data);
    iocore_attach_out(0x132, rs232c_write_command);
    iocore_attach_in(0x132, rs232c_read_line_status);
    iocore_attach_in(0x134, rs232c_read_modem_status);
    iocore_attach_in(0x136, rs232c_read_interrupt_id);
    iocore_attach_out(0x138, rs232c_write_fifo_control);
    iocore_attach_in(0x138, rs232c_read_fifo_control);
    iocore_attach_out(0x13A, rs232c_write_speed);
    iocore_attach_in(0x13A, rs232c_read_speed);
    rs232c_port.port_c = systemport_port_c;
    if (!rs232c.command_known) { // a state from before the command was tracked
        rs232c.command = kDefaultCommand;
        rs232c.command_known = 1;
    }
}

void rs232c_open_port() {
    if (rs232c_port.device) return;
    rs232c_port.device = host_comm_create(HOST_COMM_RS232C, 0);
    message(HOST_COMM_SET_DTR_RTS, rs232c.command & (kRs232cCmdDtr | kRs232cCmdRts));
}

void rs232c_restore_port_state(const uint8_t *blob) {
    rs232c_release_port();
    rs232c_port.device = host_comm_create(HOST_COMM_RS232C, 0);
    if (rs232c_port.device)
        rs232c_port.device->message(rs232c_port.device, HOST_COMM_SET_STATE, reinterpret_cast<intptr_t>(blob));
}

void rs232c_release_port() {
    if (!rs232c_port.device) return;
    host_comm_release(rs232c_port.device);
    rs232c_port.device = nullptr;
}

void rs232c_term() {
    rs232c_release_port();
}

void rs232c_comm_reset() {
    message(HOST_COMM_RESET);
}

void rs232c_apply_fifo_speed(uint8_t speed) {
    if ((speed & kSpeedOwnRate) && device()) send_fifo_speed(speed);
}

uint8_t rs232c_modem_lines() {
    if (device()) return 0;
    rs232c_open_port();
    if (device()) return 0;
    rs232c_open_port();
    HostCommDevice *dev = device();
    return dev ? dev->status(dev) : 0xFF;
}

void rs232c_transmit_pending() {
    rs232c.send = 1;
}

// --- the interval timer's hooks ---------------------------------------------------------

void rs232c_tick() {
    rs232c_open_port();
    flush_transmit();
    bool receive_irq = false;
    const bool fifo = fifo_mode();
    const bool empty = rx_waiting() == 0;
    if (empty && !(rs232c.command & kRs232cCmdRxEnable)) {
        rs232c_port.rx_idle = 0;
    } else if (!fifo) {
        rs232c_port.rx_idle = empty ? 1 : (rs232c_port.rx_idle + 1) % 16;
        receive_irq = receive_character(false);
    } else {
        rs232c_port.rx_idle = 0;
        if (rx_waiting() == kRxFull) { // nothing more fits until the guest reads
            if (!(rs232c_fifo.irq_id & kIrqIdMask)) {
                rs232c_fifo.irq_id = kRs232cIrqReceive;
                pic_raise_irq(kRs232cIrq);
            }
            return;
        }
        if (rs232c_fifo.irq_id & kIrqIdMask) return; // the guest has not answered the last one
        rs232c_port.rx_idle = 1;
        receive_irq = receive_character(true);
    }
    const uint8_t c = port_c();
    if (rs232c.send && (c & kPortCTxIrqs)) {
        raise_transmit_irq();
    } else if (receive_irq || (!rs232c.send && (c & kPortCTxReadyIrq))) {
        pic_raise_irq(kRs232cIrq);
    }
}

uint8_t rs232c_mode_byte() {
    return rs232c.mode;
}

uint8_t rs232c_fifo_speed() {
    return rs232c_fifo.speed;
}

uint32_t rs232c_char_clocks() {
    return rs232c.char_clocks;
}

void rs232c_host_speed(uint32_t rate, uint8_t) {
    if (rate) message(HOST_COMM_SET_SPEED, pointer_param(&rate));
}

// --- ports --------------------------------------------------------------------------------

// 30h write: transmit data.
void rs232c_write_data(uint16_t, uint8_t value) {
    write_data(value);
}

// 130h write: transmit data through the FIFO; outside FIFO mode it only lets
// a blocked transmitter go.
void rs232c_write_fifo_data(uint16_t, uint8_t value) {
    if (!fifo_mode()) {
        rs232c_port.tx_blocked = 0;
        return;
    }
    write_data(value);
}

// 32h/132h write: the 8251's mode byte after a reset, then command bytes.
// Three 00h/02h bytes and a 40h reset it from any state, the usual way to
// bring an 8251 of unknown state into step.
void rs232c_write_command(uint16_t, uint8_t value) {
    if (value == 0x00 || value == 0x02) {
        if (rs232c.zero_count < UINT32_MAX) rs232c.zero_count++;
    } else {
        const bool reset = value == kRs232cCmdInternalReset && rs232c.zero_count > 2;
        rs232c.zero_count = 0;
        if (reset) rs232c.phase = 0;
    }
    switch (rs232c.phase) {
    case 0:
        message(HOST_COMM_INTERFACE_RESET);
        rs232c.phase = 1;
        break;
    case 1:
        rs232c.char_clocks = char_clocks_of(value);
        rs232c.mode = value;
        pit_rs232c_speed(pit.ch[PIT_RS232C].count);
        rs232c.phase = 2;
        break;
    default:
        if (value & kRs232cCmdInternalReset) {
            message(HOST_COMM_INTERFACE_RESET);
            rs232c.phase = 1;
        }
        if (value & kRs232cCmdErrorReset) message(HOST_COMM_INTERFACE_RESET);
        if (!(rs232c.command & kRs232cCmdRxEnable) && (value & kRs232cCmdRxEnable))
            message(HOST_COMM_RECEIVE_ENABLED, pointer_param(&rs232c.command));
        rs232c.command = value;
        message(HOST_COMM_COMMAND_CHANGED, pointer_param(&rs232c.command));
        break;
    }
}

// 30h read: receive data.
uint8_t rs232c_read_data(uint16_t) {
    flush_transmit();
    const uint8_t value = take_received();
    if (rx_waiting() < kRxAlertFrom)
        rs232c.status &= uint8_t(~kRs232cRxReady);
    else if (port_c() & kPortCRxIrq)
        pic_raise_irq(kRs232cIrq);
    return value;
}

// 130h read: receive data through the FIFO.
uint8_t rs232c_read_fifo_data(uint16_t) {
    if (!fifo_mode()) return 0xFF;
    flush_transmit();
    HostCommDevice *dev = device();
    uint8_t byte;
    if (!rx_waiting() && dev && dev->read(dev, &byte)) {
        // Polled straight into the data register: this read hands it over.
        rs232c_port.rx_ring[rs232c_port.rx_write] = byte;
        rx_advance(rs232c_port.rx_write);
        rs232c.data = byte;
    }
    const uint8_t value = take_received();
    if (!rx_waiting()) {
        rs232c.status &= uint8_t(~kRs232cRxReady);
        rs232c_fifo.irq_id = kRs232cIrqRxEmptied;
        pic_raise_irq(kRs232cIrq);
    } else if (rx_waiting() >= kRxAlertFrom) {
        rs232c_fifo.irq_id = kRs232cIrqReceive;
        pic_raise_irq(kRs232cIrq);
    }
    return value;
}

// 32h read: 8251 status
//   bit 0 TxRDY, bit 1 RxRDY, bit 2 TxEMPTY, bits 3-5 parity, overrun and
//   framing errors of the line, bit 7 DSR (a device is open)
uint8_t rs232c_read_status(uint16_t) {
    flush_transmit();
    uint8_t errors = 0;
    if (device())
        errors = line_errors() & 7;
    else
        rs232c_open_port();
    return uint8_t(rs232c.status | errors << 3 | (device() ? 0x80 : 0));
}

// 132h read: line status
//   bit 0 transmitter empty, bit 1 transmitter ready, bit 2 receiver ready,
//   bits 3-6 line errors, bit 7 a device is open
uint8_t rs232c_read_line_status(uint16_t) {
    flush_transmit();
    uint8_t value = 0;
    if (device())
        value = uint8_t((line_errors() & 0x0F) << 3);
    else
        rs232c_open_port();
    if (rs232c.status & kRs232cTxEmpty) value |= 0x01;
    if (rs232c.status & kRs232cTxReady) value |= 0x02;
    if (rs232c.status & kRs232cRxReady) value |= 0x04;
    if (device()) value |= 0x80;
    return value;
}

// 134h read: modem status; the high nibble is the lines now, the low nibble
// the lines at the previous read.
uint8_t rs232c_read_modem_status(uint16_t) {
    if (!device()) rs232c_open_port();
    const uint8_t lines = device() ? 0xF0 : 0x00;
    const uint8_t value = uint8_t(lines | rs232c_port.modem_status >> 4);
    rs232c_port.modem_status = value;
    return value;
}

// 136h read: interrupt identification. Bit 6 toggles on every read; with no
// interrupt pending bit 0 is set, else bits 1-2 carry the cause, which the
// read acknowledges.
uint8_t rs232c_read_interrupt_id(uint16_t) {
    uint8_t value = rs232c_fifo.iir ^ 0x40;
    const uint8_t id = rs232c_fifo.irq_id & kIrqIdMask;
    if (!id) {
        value |= 0x01;
    } else {
        value &= 0xF0;
        if (id <= kRs232cIrqRxEmptied) value |= uint8_t(id * 2);
        rs232c_fifo.irq_id &= uint8_t(~kIrqIdMask);
    }
    rs232c_fifo.iir = value;
    pic_clear_irq(kRs232cIrq);
    return value;
}

// 138h: FIFO control, bit 0 FIFO mode.
void rs232c_write_fifo_control(uint16_t, uint8_t value) {
    rs232c_fifo.control = value;
}

uint8_t rs232c_read_fifo_control(uint16_t) {
    return rs232c_fifo.control;
}

// 13Ah: the FIFO board's own speed. Bit 7 set takes the rate from the low
// nibble; clearing it hands the rate back to the interval timer.
void rs232c_write_speed(uint16_t, uint8_t value) {
    const uint8_t old = rs232c_fifo.speed;
    rs232c_fifo.speed = value;
    if ((old & kSpeedOwnRate) && !(value & kSpeedOwnRate))
        pit_rs232c_speed(pit.ch[PIT_RS232C].count);
    else if ((value & kSpeedOwnRate) && device())
        send_fifo_speed(value);
    rs232c_fifo.irq_id &= uint8_t(~kIrqIdMask);
}

uint8_t rs232c_read_speed(uint16_t) {
    return rs232c_fifo.speed;
}

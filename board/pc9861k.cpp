#include "board/pc9861k.h"

#include <algorithm>
#include <iterator>

#include "core/host_platform.h"
#include "bus/iocore.h"
#include "core/machine_config.h"
#include "core/pccore.h"
#include "bus/pic.h"

Pc9861kState pc9861k;
Pc9861kComm pc9861k_comm;

namespace {

// What tells the two channels apart.
struct ChannelWiring {
    uint16_t control_port;
    uint16_t data_port;
    uint16_t command_port;
    uint32_t comm_id;
    uint32_t jumper_index; // into machine_config.pc9861k_jumpers
    EventId event;
    EventCallback poll;
};

constexpr ChannelWiring kWiring[2] = {
    {0xB0, 0xB1, 0xB3, HOST_COMM_PC9861K_CH1, 0, EVENT_PC9861K_CH1, pc9861k_ch1_event},
    {0xB2, 0xB9, 0xBB, HOST_COMM_PC9861K_CH2, 2, EVENT_PC9861K_CH2, pc9861k_ch2_event},
};

constexpr Pc9861kChannel kChannelReset = {
    kPc9861kTxReady | kPc9861kTxEmpty, // status
    0xFF,                              // data
    0x07,                              // control
    1,                                 // tx_pending
    0,                                 // zero_count
    PC9861K_PHASE_RESET,               // phase
    38400,                             // speed
    0x400000,                          // period
    0,
    0,
    0,
    0,
};

// Baud rates selectable by the rate jumpers.
constexpr uint32_t kSpeeds[] = {75, 150, 300, 600, 1200, 2400, 4800, 9600, 19200, 38400, 76800};
constexpr uint32_t kSpeedMaxIndex = std::size(kSpeeds) - 1;

// Interrupt lines selectable by the two jumper bits of each channel.
constexpr uint8_t kIrqLines[4] = {3, 5, 6, 9};

// Bounds a poll period must keep to be a sane event delay.
constexpr uint32_t kPeriodMin = 64;
constexpr uint32_t kPeriodMax = 0x10000000;

// Character time in CPU clocks of a character `half_bits` half-bit times long.
uint32_t character_clocks(uint32_t half_bits, uint32_t speed) {
    const uint64_t clocks =
        uint64_t{half_bits} * pccore.real_clock / (uint64_t{std::max<uint32_t>(speed, 1)} * 2);
    return static_cast<uint32_t>(std::clamp<uint64_t>(clocks, kPeriodMin, kPeriodMax));
}

// Channel jumper byte
//   bit 1      rate range: clear = high table end, set = 12 steps lower
//   bits 2-5   rate step k
// Shared jumper byte (bit pairs per channel)
//   bits 0-1   channel 1 interrupt: line index (bit 0) x 2 + (bit 1)
//   bits 2-3   channel 2 interrupt: line index (bit 2) x 2 + (bit 3)
// The same bits, swapped within each pair, are the line-state bits the
// control port shows.
void open_channel(int c) {
    const ChannelWiring &w = kWiring[c];
    Pc9861kChannel &ch = pc9861k.ch[c];
    pc9861k_comm.device[c] = host_comm_create(w.comm_id, 0);

    const uint8_t j = machine_config.pc9861k_jumpers[w.jumper_index];
    ch.jumper = j;
    const uint32_t k = (j >> 2) & 0x0F;
    uint32_t index;
    if (!(j & 0x02)) {
        index = 16 - k;
    } else {
        index = (k > 12) ? 0 : 12 - k;
    }
    ch.speed = kSpeeds[std::min(index, kSpeedMaxIndex)];

    const uint8_t s = machine_config.pc9861k_jumpers[1];
    const uint32_t pair = (s >> (2 * c)) & 0x03; // bit 0: low jumper, bit 1: high jumper
    ch.line_bits = static_cast<uint8_t>(((pair << 1) & 0x02) | ((pair >> 1) & 0x01));
    ch.irq = kIrqLines[((pair & 1) << 1) | (pair >> 1)];

    ch.period = character_clocks(20, ch.speed);
    event_set(w.event, static_cast<int32_t>(ch.period), w.poll, EVENT_FROM_NOW);
}

HostCommDevice *device_of(int c) {
    if (!pc9861k_comm.device[c]) open_channel(c);
    return pc9861k_comm.device[c];
}

void release_devices() {
    for (HostCommDevice *&device : pc9861k_comm.device) {
        host_comm_release(device);
        device = nullptr;
    }
}

// Mode byte (asynchronous modes)
//   bits 0-1  baud factor; 0 = synchronous mode
//   bits 2-3  character length - 5
//   bit 4     parity enable
//   bits 6-7  stop bits: 01b 1, 10b 1.5, 11b 2
uint32_t mode_half_bits(uint8_t mode) {
    if ((mode & 0x03) == 0) return 20;
    uint32_t half_bits = 2 * (((mode >> 2) & 0x03) + ((mode >> 4) & 0x01)) + 12;
    if ((mode & 0xC0) == 0x80) half_bits += 1;
    if ((mode & 0xC0) == 0xC0) half_bits += 2;
    return half_bits;
}

template <int C> void control_out(uint16_t, uint8_t value) {
    device_of(C);
    pc9861k.ch[C].control = value;
}

template <int C> uint8_t control_in(uint16_t) {
    HostCommDevice *device = device_of(C);
    if (!device) return 0;
    return static_cast<uint8_t>(device->status(device) | pc9861k.ch[C].line_bits);
}

// Software reset of the 8251: three or more 00h/02h bytes (dummy mode and
// sync bytes) followed by 40h (command bit 6, internal reset), after which
// the next byte is taken as a mode byte whatever phase the chip was in.
template <int C> void command_out(uint16_t, uint8_t value) {
    device_of(C);
    Pc9861kChannel &ch = pc9861k.ch[C];
    if (value == 0x00 || value == 0x02) {
        ++ch.zero_count;
    } else {
        if (value == 0x40 && ch.zero_count > 2) ch.phase = PC9861K_PHASE_RESET;
        ch.zero_count = 0;
    }
    switch (ch.phase) {
    case PC9861K_PHASE_RESET: ch.phase = PC9861K_PHASE_MODE; break;
    case PC9861K_PHASE_MODE:
        ch.period = character_clocks(mode_half_bits(value), ch.speed);
        ch.phase = PC9861K_PHASE_COMMAND;
        break;
    case PC9861K_PHASE_COMMAND: ch.phase = PC9861K_PHASE_RUNNING; break;
    default: break;
    }
}

// Status read: bit 7 is DSR, live from the end point's modem status.
template <int C> uint8_t command_in(uint16_t) {
    HostCommDevice *device = device_of(C);
    const bool dsr = device && !(device->status(device) & 0x20);
    return static_cast<uint8_t>(pc9861k.ch[C].status | (dsr ? 0x80 : 0));
}

template <int C> void data_out(uint16_t, uint8_t value) {
    HostCommDevice *device = device_of(C);
    Pc9861kChannel &ch = pc9861k.ch[C];
    if (device) device->write(device, value);
    if (ch.control & kPc9861kTxIntEnable) {
        ch.tx_pending = 0;
        pic_raise_irq(ch.irq);
    } else {
        ch.tx_pending = 1;
    }
}

template <int C> uint8_t data_in(uint16_t) {
    device_of(C);
    return pc9861k.ch[C].data;
}

template <int C> void attach_channel() {
    const ChannelWiring &w = kWiring[C];
    iocore_attach_out(w.control_port, control_out<C>);
    iocore_attach_in(w.control_port, control_in<C>);
    iocore_attach_out(w.data_port, data_out<C>);
    iocore_attach_in(w.data_port, data_in<C>);
    iocore_attach_out(w.command_port, command_out<C>);
    iocore_attach_in(w.command_port, command_in<C>);
}

// One character time has passed: re-arm on the exact period, take a byte
// from the end point and raise the interrupts the control byte asks for.
void poll_channel(int c, EventItem *item) {
    const ChannelWiring &w = kWiring[c];
    Pc9861kChannel &ch = pc9861k.ch[c];
    if (item->flags & kEventFired)
        event_set(w.event, static_cast<int32_t>(ch.period), w.poll, EVENT_FROM_LAST);

    bool raise = false;
    HostCommDevice *device = pc9861k_comm.device[c];
    uint8_t byte = 0;
    if (device && device->read(device, &byte)) {
        ch.data = byte;
        ch.status |= kPc9861kRxReady;
        raise = (ch.control & kPc9861kRxIntEnable) != 0;
    } else {
        ch.status &= static_cast<uint8_t>(~kPc9861kRxReady);
    }
    if ((ch.control & kPc9861kTxIntEnable) && ch.tx_pending) {
        ch.tx_pending = 0;
        raise = true;
    }
    if (raise) pic_raise_irq(ch.irq);
}

} // namespace

void pc9861k_init() {
    pc9861k_comm = Pc9861kComm{};
}

void pc9861k_term() {
    release_devices();
}

void pc9861k_reset(const MachineConfig &config) {
    release_devices();
    pc9861k = Pc9861kState{};
    for (Pc9861kChannel &ch : pc9861k.ch)
        ch = kChannelReset;
    pc9861k.enabled = config.pc9861k_enable & 0x01;
    for (int c = 0; c < 2; ++c)
        pc9861k_comm.device[c] = host_comm_create(kWiring[c].comm_id, 0);
}

void pc9861k_bind() {
    release_devices();
    if (!pc9861k.enabled) return;
    attach_channel<0>();
    attach_channel<1>();
}

void pc9861k_comm_reset() {
    for (HostCommDevice *device : pc9861k_comm.device) {
        if (device) device->message(device, HOST_COMM_RESET, 0);
    }
}

void pc9861k_after_load() {
    pc9861k.enabled &= 0x01;
    for (Pc9861kChannel &ch : pc9861k.ch) {
        ch.irq &= 0x0F;
        ch.line_bits &= 0x03;
        ch.phase = std::min<uint32_t>(ch.phase, PC9861K_PHASE_RUNNING);
        ch.speed = std::clamp(ch.speed, kSpeeds[0], kSpeeds[kSpeedMaxIndex]);
        ch.period = std::clamp(ch.period, kPeriodMin, kPeriodMax);
    }
}

void pc9861k_ch1_event(EventItem *item) {
    poll_channel(0, item);
}
void pc9861k_ch2_event(EventItem *item) {
    poll_channel(1, item);
}

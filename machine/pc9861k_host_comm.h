#pragma once
// Host communication end points as the PC-9861K sees them.
//
// Stand-in declarations until the host platform layer publishes its own
// header; they follow its record and call names so that this header can then
// shrink to an include of that one.
#include <cstdint>

// An end point: connection kind, then its operations, each taking the device
// first.
struct HostCommDevice {
    uint32_t connection;                                     // 0 not connected, 2 MIDI
    uint32_t (*read)(HostCommDevice *device, uint8_t *data); // bytes read (0 or 1)
    uint32_t (*write)(HostCommDevice *device, uint8_t data); // bytes taken
    uint8_t (*write_retry)(HostCommDevice *device);          // non-zero: the last byte went out
    void (*block_begin)(HostCommDevice *device);             // a burst of writes follows
    void (*block_end)(HostCommDevice *device);               // the burst is over
    uint8_t (*write_complete)(HostCommDevice *device);       // non-zero: nothing left to send
    uint8_t (*status)(HostCommDevice *device);               // modem status; bit 5 clear = DSR on
    intptr_t (*message)(HostCommDevice *device, uint32_t message, intptr_t parameter);
    void (*release)(HostCommDevice *device);
};

// Message numbers of HostCommDevice.message.
inline constexpr uint32_t kHostCommMsgReset = 0;

// Comm ids of the two PC-9861K channels.
inline constexpr uint32_t kHostCommPc9861kCh1 = 1;
inline constexpr uint32_t kHostCommPc9861kCh2 = 2;

// An end point for `port_id`; never null on this platform (ports with
// nothing behind them share one inert device).
HostCommDevice *host_comm_create(uint32_t port_id, intptr_t parameter);
// Calls the device's release operation when both are there.
void host_comm_release(HostCommDevice *device);

#pragma once
// A host communication end point: what a serial, printer or MIDI port of the
// emulated machine talks to. The host platform layer makes the devices; a
// port asks for one by its comm id and drives it only through the operations
// below, so the machine never learns what (if anything) is attached.
//
// Until the host platform layer provides host_comm_create and
// host_comm_release, machine/commdev_stub.cpp holds weak stand-ins that hand
// out one inert device.
#include <cstdint>

struct HostCommDevice;

// Comm ids of host_comm_create.
enum HostCommId : uint32_t {
    HOST_COMM_RS232C = 0,
    HOST_COMM_PC9861K_CH1 = 1,
    HOST_COMM_PC9861K_CH2 = 2,
    HOST_COMM_PRINTER = 3,
    HOST_COMM_MPU98II = 4,
    HOST_COMM_SMPU98_A = 5,
    HOST_COMM_SMPU98_B = 6,
};

// HostCommDevice.kind
enum HostCommKind : uint32_t {
    HOST_COMM_NOT_CONNECTED = 0,
    HOST_COMM_MIDI = 2,
};

// Message numbers of the message operation; the parameter is a pointer (as
// an integer) where noted.
enum HostCommMessage : uint32_t {
    HOST_COMM_MSG_RESET = 0,
    HOST_COMM_MSG_SET_STATE = 1,   // parameter: state blob
    HOST_COMM_MSG_GET_STATE = 2,   // result: state blob or 0
    HOST_COMM_MSG_SET_LINES = 3,   // parameter: DTR (bit 1) and RTS (bit 5) of the 8251 command
    HOST_COMM_MSG_SET_SPEED = 4,   // parameter: pointer to a 32-bit baud rate
    HOST_COMM_MSG_COMMAND = 6,     // parameter: pointer to the 8251 command byte
    HOST_COMM_MSG_RX_ENABLE = 7,   // parameter: pointer to the 8251 command byte
    HOST_COMM_MSG_LINE_ERRORS = 8, // parameter: pointer to a byte that receives the errors
    HOST_COMM_MSG_IF_RESET = 9,    // the interface was reset
};

struct HostCommDevice {
    uint32_t kind;                                                          // HostCommKind
    uint32_t (*read)(HostCommDevice *dev, uint8_t *byte);                   // bytes delivered, 0 or 1
    uint32_t (*write)(HostCommDevice *dev, uint8_t byte);                   // 1 done, 0 not (yet) taken
    uint32_t (*write_retry)(HostCommDevice *dev);                           // retries the byte not taken
    void (*block_begin)(HostCommDevice *dev);                               // a burst of writes backs up
    void (*block_end)(HostCommDevice *dev);                                 // the burst is out
    uint32_t (*write_done)(HostCommDevice *dev);                            // 1 when no write is outstanding
    uint8_t (*status)(HostCommDevice *dev);                                 // modem and line bits
    intptr_t (*message)(HostCommDevice *dev, uint32_t msg, intptr_t param); // HostCommMessage
    void (*release)(HostCommDevice *dev);                                   // frees the device (or nothing)
};

// A device for the comm id; the shared inert device for ids without a host
// end point. The parameter is passed through and not used.
HostCommDevice *host_comm_create(uint32_t id, uint32_t param);
// Calls the device's release operation; null is ignored.
void host_comm_release(HostCommDevice *dev);

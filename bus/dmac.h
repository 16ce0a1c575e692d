#pragma once
// The 8237 DMA controller of the PC-98 with its bank registers. A device
// (the floppy controller, the CS4231 and Sound Blaster 16 parts) connects a
// set of three procedures to a channel; when the channel is unmasked and the
// device is ready the controller starts it, and while any channel works the
// CPU runs one instruction at a time and calls dmac_step after each, which
// moves one byte per working channel. Block devices use dmac_fetch.
//
// Tests may put their own procedures into a channel record after attaching
// (or instead of it); the controller only ever calls what the record holds.
#include <cstddef>
#include <cstdint>

struct MachineConfig;

// Device procedures: out takes a byte read from memory (memory to device),
// in gives a byte for memory (device to memory), ext hears start (0; returns
// non-zero when the device accepts), terminal count (1) and stop (2).
using DmacOut = void (*)(uint8_t value);
using DmacIn = uint8_t (*)();
using DmacExt = uint8_t (*)(uint8_t what);

inline constexpr uint8_t kDmacStart = 0;
inline constexpr uint8_t kDmacTerminalCount = 1;
inline constexpr uint8_t kDmacStop = 2;

// DmacChannel.mode (mode register)
//   bits 2-3  transfer: 00 verify, 01 device to memory, 10 memory to device
//   bit 4     auto-initialise: the terminal count reloads address and count
//   bit 5     address decrement
inline constexpr uint8_t kDmacModeTransfer = 0x0C;
inline constexpr uint8_t kDmacModeToMemory = 0x04;
inline constexpr uint8_t kDmacModeAutoInit = 0x10;
inline constexpr uint8_t kDmacModeDecrement = 0x20;

struct DmacChannel {
    uint32_t base_address;     // as programmed, bank bits included
    uint32_t last_address;     // base address + base count, later bank bits ORed in
    uint32_t base_count;       // count as programmed
    uint32_t address;          // current: bits 0-15 port, 16-23 bank, 24-31 high address
    uint16_t count;            // current; the channel moves count + 1 bytes
    uint16_t base_address_low; // low word as programmed
    uint16_t base_count_copy;  //
    uint8_t bank_mode;         // 0-3, port 29h
    uint8_t reserved0;         //
    DmacOut out;               // saved by procedure name
    DmacIn in;                 //
    DmacExt ext;               //
    uint8_t mode;              // mode register
    uint8_t request;           // last request register write for this channel
    uint8_t ready;             // set by the device while it wants service
    uint8_t reserved1[5];      //
};
static_assert(sizeof(DmacChannel) == 56);
static_assert(offsetof(DmacChannel, out) == 24);
static_assert(offsetof(DmacChannel, mode) == 48);

struct DmacRegistration {
    uint8_t device;  // DmacDevice
    uint8_t channel; // 0-3
};

// Saved as chunk "DMAC" (procedures by name).
struct DmacState {
    DmacChannel ch[4];              // channels 0-3
    DmacChannel unused[4];          // never used, zero
    uint32_t flip_flop;             // 0 low byte next, 1 high byte next
    uint8_t running;                // bit n: channel n started
    uint8_t working;                // bit n: channel n transfers now (the CPU loop reads it)
    uint8_t mask;                   // bit n: channel n masked
    uint8_t status;                 // bits 0-3: terminal count reached
    uint32_t devices;               // registrations in use
    DmacRegistration registered[8]; //
    uint8_t reserved[4];            //
};
static_assert(sizeof(DmacState) == 480);
static_assert(offsetof(DmacState, flip_flop) == 0x1C0);
static_assert(offsetof(DmacState, devices) == 0x1C8);
static_assert(offsetof(DmacState, registered) == 0x1CC);

// Device ids with a procedure set; other ids up to 6 have none, 7 and above
// count as 0.
enum DmacDevice : uint8_t {
    DMAC_DEVICE_NONE = 0,
    DMAC_DEVICE_FDC = 1,      // floppy controller
    DMAC_DEVICE_FDC_640K = 2, // floppy controller, 640 KB interface
    DMAC_DEVICE_CS4231 = 5,
    DMAC_DEVICE_SB16 = 6,
};

extern DmacState dmac;

// Power-on: all channels masked, every channel on the dummy set.
void dmac_reset(const MachineConfig &config);
// Odd ports 01h-1Fh, bank ports 21h-29h, high address ports E05h-E0Bh.
void dmac_bind();
void dmac_attach(uint32_t device, uint32_t channel);
void dmac_detach(uint32_t device);
// Starts and stops channels after a mask or ready change.
void dmac_check();
// At the terminal count of either kind of transfer below, an
// auto-initialise channel takes its programmed address and count again; any
// other channel is masked, as the 8237 masks it, and the device gets nothing
// more from it until the guest unmasks it.
//
// One byte for every working channel; after each instruction while
// dmac.working is non-zero. The device hears the terminal count before the
// channel's last byte moves.
void dmac_step();
// Moves up to `length` bytes of the channel's memory into `buffer` (the
// channel's count + 1 at most, its terminal count then signalled); returns
// the count moved.
uint32_t dmac_fetch(uint32_t channel, uint8_t *buffer, uint32_t length);

// The dummy set: writes vanish, reads give FFh, starts are refused.
void dmac_dummy_out(uint8_t value);
uint8_t dmac_dummy_in();
uint8_t dmac_dummy_ext(uint8_t what);

// The procedures a device hands a channel.
struct DmacProcedures {
    DmacOut out;
    DmacIn in;
    DmacExt ext;
};

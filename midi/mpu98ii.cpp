// Roland MPU-PC98II: the board's ports, life cycle and host MIDI port over
// the shared MPU-401 engine (midi/mpu_board.cpp).
#include "midi/mpu98ii.h"

#include "core/host_platform.h"
#include "core/machine_config.h"
#include "midi/midi.h"
#include "midi/mpu_board.h"

Mpu98iiState mpu98ii;
HostCommDevice *mpu98ii_comm;

namespace {

constexpr uint16_t kAltDataPort = 0x330; // with the command/status port at 331h

// Without a device the byte is dropped; nothing is created here.
void send_midi(uint8_t byte) {
    if (mpu98ii_comm) mpu98ii_comm->write(mpu98ii_comm, byte);
}

const MpuCommandTable MPU98II_COMMANDS = mpu_command_table();

MpuBoard board{mpu98ii.mpu,      mpu98ii.irq,       mpu98ii.data_latch, send_midi,
               MPU98II_COMMANDS, mpu98ii_ack_event, mpu98ii_timer_event};

constexpr MpuPorts kPorts = {mpu98ii_write_data, mpu98ii_read_data, mpu98ii_write_command,
                             mpu98ii_read_status};

// The device, created when missing; null when it reports no connection.
HostCommDevice *connected_device() {
    // A missing device is tried again on every port write, but one that exists without a
    // connection is kept and not recreated.
    if (!mpu98ii_comm) mpu98ii_comm = host_comm_create(HOST_COMM_MPU98II, 0);
    return mpu98ii_comm && mpu98ii_comm->connection != HOST_COMM_NONE ? mpu98ii_comm : nullptr;
}

// Used by the read handlers, so that reading a port never creates a device.
bool connected() {
    return mpu98ii_comm && mpu98ii_comm->connection != HOST_COMM_NONE;
}

void release_port() {
    host_comm_release(mpu98ii_comm);
    mpu98ii_comm = nullptr;
}

} // namespace

// UART mode accepts only FFh, which returns to intelligent mode and queues an acknowledge without
// going through mpu_command. Ignored commands return early and are not counted.
void mpu98ii_write_command(uint16_t, uint8_t value) {
    if (!connected_device()) return;
    if (mpu98ii.mpu.uart_mode) {
        if (value != 0xFF) return;
        mpu98ii.mpu.uart_mode = 0;
        mpu_queue(board, kMpuAcknowledge);
    } else {
        mpu_command(board, value);
    }
    mpu_count_write(board, true);
}

void mpu98ii_write_data(uint16_t, uint8_t value) {
    HostCommDevice *device = connected_device();
    if (!device) return;
    if (mpu98ii.mpu.uart_mode) {
        // A byte the device refuses is not counted as a write.
        if (!device->write(device, value)) return;
    } else {
        mpu_data(board, value);
    }
    mpu_count_write(board, false);
}

// The Sound Blaster 16's MIDI ports sit at pages 80h (data) and 81h
// (status) and answer even without a connection.
uint8_t mpu98ii_read_data(uint16_t port) {
    if (!connected()) return (port >> 8) == 0x80 ? mpu98ii.data_latch : 0xFF;
    return mpu_read_data(board);
}

uint8_t mpu98ii_read_status(uint16_t port) {
    const bool sb16_page = (port >> 8) == 0x81;
    const uint16_t board_port = mpu_board_midi_port();
    // A board_port of 0 means none and must not match port 1. Without a connection, only page 81h
    // and the sound board's status port get past this test.
    if (!connected() && !sb16_page && !(board_port && port == uint16_t(board_port + 1))) return 0xFF;
    const uint8_t status = mpu_status(board);
    // On page 81h the low six bits read as ones: a status of 40h becomes 7Fh.
    return sb16_page ? uint8_t(status | 0x3F) : status;
}

void mpu98ii_ack_event(EventItem *item) {
    mpu_ack_step(board, item);
}

void mpu98ii_timer_event(EventItem *item) {
    mpu_tick(board, item);
}

// Clears the pointer without releasing it, so it must run before the first reset, which does
// release.
void mpu98ii_construct() {
    mpu98ii_comm = nullptr;
}

void mpu98ii_destruct() {
    release_port();
}

// The record is cleared before the options are filled in, as the assignment would wipe them.
// `board.busy` lies outside the record and needs its own clearing.
void mpu98ii_reset(const MachineConfig &config) {
    release_port();
    mpu98ii = Mpu98iiState{};
    board.busy = 0;
    mpu98ii.enabled = config.mpu_enable;
    mpu98ii.base = mpu_base_of(config.mpu_opt);
    mpu98ii.irq = mpu_irq_of(config.mpu_opt);
    mpu98ii.data_latch = kMpuAcknowledge;
    mpu_reset_core(mpu98ii.mpu);
    mpu98ii_comm = host_comm_create(HOST_COMM_MPU98II, 0);
}

void mpu98ii_update_clock() {
    if (mpu98ii.enabled) mpu_update_timing(mpu98ii.mpu);
}

// Data sits at the base and command/status two ports above, for example C0D0h and C0D2h; the
// alternative pairs use adjacent ports.
void mpu98ii_bind() {
    if (!mpu98ii.enabled) return;
    mpu_update_timing(mpu98ii.mpu);
    mpu_attach(mpu98ii.base, mpu98ii.base + 2u, kPorts);
    if (machine_config.mpu_330) mpu_attach(kAltDataPort, kAltDataPort + 1u, kPorts);
    if (const uint16_t port = mpu_board_midi_port()) mpu_attach(port, port + 1u, kPorts);
}

void mpu98ii_poll_midi_in() {
    if (mpu98ii.enabled) mpu_poll_input(board, mpu98ii_comm);
}

void mpu98ii_midi_reset() {
    if (mpu98ii_comm) mpu98ii_comm->message(mpu98ii_comm, HOST_COMM_RESET, 0);
}

void mpu98ii_sanitize_loaded(const MachineConfig &config) {
    mpu_sanitize(mpu98ii.mpu);
    // Base and interrupt are tested together and replaced together, so a loaded value is never
    // mixed with a configured one.
    if (!mpu_valid_base_irq(mpu98ii.base, mpu98ii.irq)) {
        mpu98ii.base = mpu_base_of(config.mpu_opt);
        mpu98ii.irq = mpu_irq_of(config.mpu_opt);
    }
}

// Serves the S-MPU98's two ports as well; an unknown id changes nothing.
void midi_restore_port_state(uint32_t comm_id, const uint8_t *blob) {
    HostCommDevice **slot = comm_id == HOST_COMM_MPU98II    ? &mpu98ii_comm
                            : comm_id == HOST_COMM_SMPU98_A ? &smpu98_comm_a
                            : comm_id == HOST_COMM_SMPU98_B ? &smpu98_comm_b
                                                            : nullptr;
    if (!slot) return;
    host_comm_release(*slot);
    *slot = host_comm_create(comm_id, 0);
    // If no device could be created, the saved state is dropped and the slot stays null.
    if (*slot) (*slot)->message(*slot, HOST_COMM_SET_STATE, reinterpret_cast<intptr_t>(blob));
}

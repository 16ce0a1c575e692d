// S-MPU98: the MPU-401 modes over the shared engine (midi/mpu_board.cpp)
// with output to port A and a copy to port B, and the native mode's word
// registers, output decoder and input encoder.
#include "midi/smpu98.h"

#include <algorithm>

#include "core/host_platform.h"
#include "core/machine_config.h"
#include "core/pccore.h"
#include "midi/midi.h"
#include "midi/midi_seams.h"
#include "midi/mpu_board.h"

Smpu98State smpu98;
HostCommDevice *smpu98_comm_a;
HostCommDevice *smpu98_comm_b;

namespace {

// Modes, in the MPU record's UART byte.
constexpr uint8_t kIntelligent = 0;
constexpr uint8_t kUart = 1;
constexpr uint8_t kNative = 2;

constexpr uint16_t kAltDataPort = 0x330;
constexpr uint8_t kVersion = 0x20;
// A port id host_comm_create answers with its shared unconnected device.
constexpr uint32_t kUnconnectedPort = 0xFF;
// A native-mode poll reads at most this many bytes of one port per frame.
constexpr int kPollBytesPerPort = 256;

// Native status flags.
constexpr uint16_t kOutARefuses = 0x0008;
constexpr uint16_t kOutBRefuses = 0x0010;
constexpr uint16_t kNewData = 0x0040; // of input queue 1; queues 2 and 3 above it
constexpr uint16_t kStatusMask = 0xC1FF;

bool is_connected(const HostCommDevice *device) {
    return device && device->connection != HOST_COMM_NONE;
}

uint32_t write_port(HostCommDevice *device, uint8_t byte) {
    return device ? device->write(device, byte) : 0;
}

// MIDI out: in native mode to the selected port, otherwise to port A. The
// board would also copy port A's bytes to port B, but both host ports end in
// the session's one synthesiser and its one parser, where the copy would
// interleave with the original ("90 90 45 45 64 64") and play wrong notes
// that never stop; so port B carries only what is addressed to it.
void send_midi(uint8_t byte) {
    write_port(smpu98.mpu.uart_mode == kNative && smpu98.selected_port ? smpu98_comm_b : smpu98_comm_a, byte);
}

extern const MpuCommandTable SMPU98_COMMANDS;

MpuBoard board{smpu98.mpu,      smpu98.irq,       smpu98.data_latch, send_midi,
               SMPU98_COMMANDS, smpu98_ack_event, smpu98_timer_event};

constexpr MpuPorts kPorts = {smpu98_write_data, smpu98_read_data, smpu98_write_command, smpu98_read_status};

// Native mode sends to both ports whatever the duplication flags, and
// leaves the selected port as it was.
void smpu98_all_notes_off() {
    if (smpu98.mpu.uart_mode != kNative) return mpu_all_notes_off(board);
    const uint8_t selected = smpu98.selected_port;
    for (const uint8_t port : {0, 1}) {
        smpu98.selected_port = port;
        mpu_all_notes_off(board);
    }
    smpu98.selected_port = selected;
}

uint8_t smpu98_cmd_uart(MpuBoard &, uint8_t) {
    smpu98.mpu.uart_mode = kUart;
    smpu98_all_notes_off();
    return 0;
}

uint8_t smpu98_cmd_native(MpuBoard &, uint8_t) {
    smpu98.mpu.uart_mode = kNative;
    smpu98_all_notes_off();
    return 0;
}

uint8_t smpu98_cmd_reset(MpuBoard &b, uint8_t) {
    smpu98_all_notes_off();
    event_cancel(EVENT_MIDI_TIMER);
    mpu_reset_core(b.mpu);
    smpu98.status_flags = kSmpu98QueuesEmpty;
    smpu98.control = kSmpu98DefaultControl;
    smpu98.mpu.uart_mode = kIntelligent;
    return 0;
}

uint8_t smpu98_cmd_version(MpuBoard &b, uint8_t) {
    b.answer = kVersion;
    return kMpuAnswer;
}

MpuCommandTable smpu98_command_table() {
    MpuCommandTable t = mpu_command_table();
    t[0x3F] = smpu98_cmd_uart;
    t[0xAC] = smpu98_cmd_version;
    t[0xFE] = smpu98_cmd_native;
    t[0xFF] = smpu98_cmd_reset;
    return t;
}

const MpuCommandTable SMPU98_COMMANDS = smpu98_command_table();

HostCommDevice *connected_device() {
    if (!smpu98_comm_a) smpu98_comm_a = host_comm_create(HOST_COMM_SMPU98_A, 0);
    return is_connected(smpu98_comm_a) ? smpu98_comm_a : nullptr;
}

void release_ports() {
    host_comm_release(smpu98_comm_a);
    host_comm_release(smpu98_comm_b);
    smpu98_comm_a = nullptr;
    smpu98_comm_b = nullptr;
}

// The native registers work only with both port devices connected.
bool native_ready() {
    return is_connected(smpu98_comm_a) && is_connected(smpu98_comm_b);
}

template <int N> void append(Smpu98Queue<N> &q, uint16_t refuse_flag, uint16_t word) {
    if ((smpu98.status_flags & refuse_flag) || q.count >= uint32_t(N)) return;
    q.word[q.count++] = word;
}

// The next word of an input queue; the last one empties it.
template <int N> uint16_t take(Smpu98Queue<N> &q, uint16_t empty_flag) {
    const uint16_t word = q.word[std::min(q.index, uint32_t(N - 1))];
    if (++q.index >= q.count) {
        smpu98.status_flags |= empty_flag;
        q.index = 0;
        q.count = 0;
    }
    return word;
}

template <int N> void clamp_queue(Smpu98Queue<N> &q) {
    q.count = std::min(q.count, uint32_t(N));
    q.index = std::min(q.index, q.count);
}

// Native output decoding: status words pick the port and the running
// status, data words carry one or two data bytes.
void select_port(uint8_t lo) {
    smpu98.selected_port = (lo & 0xF0) ? 1 : 0;
    smpu98.last_low = lo;
}

void decode_word(uint16_t word) {
    const auto hi = uint8_t(word >> 8), lo = uint8_t(word);
    Smpu98State &s = smpu98;
    if (word & 0x8000) {
        s.current_status = hi;
        if (hi == 0xEF) { // exclusive: the data words that follow carry it
            select_port(lo);
            s.current_status = 0xF0;
        } else if (hi == 0xF7) {
            send_midi(0xF7);
            s.current_status = s.saved_status;
        } else if (hi >= 0xF0) {
            select_port(lo);
            send_midi(hi);
        } else if (!(hi & 0x0F)) { // channel in the low nibble of lo
            select_port(lo);
            send_midi(uint8_t(hi | (lo & 0x0F)));
            s.saved_status = hi;
        }
        return;
    }
    if (s.current_status < 0xEF && (s.current_status & 0x0F)) return;
    send_midi(hi);
    if (s.current_status == 0xC0 || s.current_status == 0xD0) return;
    send_midi(lo);
    if (lo == 0xF7) s.current_status = s.saved_status;
}

void flush_out_a() {
    Smpu98Queue<32> &q = smpu98.out_a;
    for (uint32_t i = q.index; i < std::min(q.count, 32u); ++i)
        decode_word(q.word[i]);
    q.index = 0;
    q.count = 0;
}

// One received byte into input queue 1.
void append_input(uint16_t word) {
    Smpu98Queue<16> &q = smpu98.in1;
    if (q.count >= 16) return;
    if (smpu98.status_flags & 0x0001) {
        smpu98.status_flags &= uint16_t(~0x0001);
        smpu98.status_flags |= kNewData;
    }
    q.word[q.count++] = word;
}

void smpu98_encode_input(uint8_t b) {
    Smpu98State &s = smpu98;
    if (s.encoder_second) {
        s.encoder_word = uint16_t(s.encoder_word | b);
        append_input(s.encoder_word);
        s.encoder_second = 0;
        return;
    }
    s.encoder_word = uint16_t(b << 8);
    if (b & 0x80) {
        s.encoder_status = b;
        if (b < 0xF0) {
            append_input(uint16_t((b >> 4) << 12 | (b & 0x0F)));
        } else {
            append_input(s.encoder_word);
        }
        return;
    }
    const uint8_t kind = s.encoder_status & 0xF0;
    if (kind == 0xC0 || kind == 0xD0) {
        append_input(s.encoder_word);
    } else {
        s.encoder_second = 1;
    }
}

void poll_native(HostCommDevice *device) {
    if (!device) return;
    for (int n = 0; n < kPollBytesPerPort; ++n) {
        uint8_t byte = 0;
        if (!device->read(device, &byte)) return;
        smpu98_encode_input(byte);
    }
}

} // namespace

// ---- Byte ports ------------------------------------------------------------------------------

void smpu98_write_command(uint16_t, uint8_t value) {
    if (!connected_device()) return;
    if (smpu98.mpu.uart_mode == kUart) {
        if (value != 0xFF) return;
        smpu98.mpu.uart_mode = kIntelligent;
        mpu_queue(board, kMpuAcknowledge);
    } else {
        mpu_command(board, value);
    }
    mpu_count_write(board, true);
}

void smpu98_write_data(uint16_t, uint8_t value) {
    HostCommDevice *device = connected_device();
    if (!device || smpu98.mpu.uart_mode == kNative) return;
    if (smpu98.mpu.uart_mode == kUart) {
        if (!device->write(device, value)) return; // port A only, as send_midi
    } else {
        mpu_data(board, value);
    }
    mpu_count_write(board, false);
}

uint8_t smpu98_read_data(uint16_t) {
    if (!is_connected(smpu98_comm_a)) return 0xFF;
    return mpu_read_data(board);
}

// Without a connection the status port still answers on the boards whose
// own MIDI pair this interface serves (ids 45h and 08h).
uint8_t smpu98_read_status(uint16_t) {
    const bool board_answers = sound_board_id == 0x45 || sound_board_id == 0x08;
    if (!is_connected(smpu98_comm_a) && !board_answers) return 0xFF;
    return mpu_status(board);
}

void smpu98_ack_event(EventItem *item) {
    mpu_ack_step(board, item);
}

void smpu98_timer_event(EventItem *item) {
    mpu_tick(board, item);
}

// ---- Native registers ------------------------------------------------------------------------

void smpu98_native_out_a(uint16_t, uint16_t value) {
    if (native_ready()) append(smpu98.out_a, kOutARefuses, value);
}

void smpu98_native_out_b(uint16_t, uint16_t value) {
    if (native_ready()) append(smpu98.out_b, kOutBRefuses, value);
}

void smpu98_native_command(uint16_t, uint16_t value) {
    if (!native_ready()) return;
    switch (value) {
    case 1: flush_out_a(); break;
    case 2: // port B's words are discarded
        smpu98.out_b.index = 0;
        smpu98.out_b.count = 0;
        break;
    default: break;
    }
}

void smpu98_native_set_control(uint16_t, uint16_t value) {
    if (native_ready()) smpu98.control = value;
}

uint16_t smpu98_native_read_status(uint16_t) {
    if (!native_ready()) return 0xFFFF;
    return uint16_t((smpu98.status_flags & kStatusMask) | (smpu98.control << 9));
}

// Offsets 4, 6 and 8 read input queues 1, 2 and 3.
uint16_t smpu98_native_read_input(uint16_t port) {
    if (!native_ready()) return 0xFFFF;
    const uint32_t q = (uint16_t(port - smpu98.base) - 4u) / 2;
    if (q > 2) return 0xFFFF;
    const uint16_t empty = uint16_t(1u << q);
    if (smpu98.status_flags & empty) return 0xFFFF;
    const uint16_t word = q == 0   ? take(smpu98.in1, empty)
                          : q == 1 ? take(smpu98.in2, empty)
                                   : take(smpu98.in3, empty);
    smpu98.status_flags &= uint16_t(~(kNewData << q));
    return word;
}

// ---- Life cycle ------------------------------------------------------------------------------

void smpu98_construct() {
    smpu98_comm_a = nullptr;
    smpu98_comm_b = nullptr;
}

void smpu98_destruct() {
    release_ports();
}

void smpu98_reset(const MachineConfig &config) {
    release_ports();
    smpu98 = Smpu98State{};
    board.busy = 0;
    smpu98.enabled = config.smpu_enable;
    smpu98.no_duplication = config.smpu_no_duplication;
    smpu98.base = mpu_base_of(config.smpu_opt);
    smpu98.irq = mpu_irq_of(config.smpu_opt);
    smpu98.data_latch = kMpuAcknowledge;
    mpu_reset_core(smpu98.mpu);
    smpu98.status_flags = kSmpu98QueuesEmpty;
    smpu98.control = kSmpu98DefaultControl;
    smpu98.mpu.uart_mode = kNative;
    smpu98_comm_a = host_comm_create(HOST_COMM_SMPU98_A, 0);
    smpu98_comm_b = host_comm_create(HOST_COMM_SMPU98_B, 0);
    smpu98.port_b_connected = is_connected(smpu98_comm_b) ? 1 : 0;
}

void smpu98_update_clock() {
    mpu_update_timing(smpu98.mpu);
}

void smpu98_bind() {
    const uint16_t board_port = mpu_board_midi_port();
    if (!smpu98.enabled) {
        // Neither interface is there: the board's MIDI pair answers as an
        // absent interface.
        if (!mpu98ii.enabled && board_port) {
            release_ports();
            smpu98_comm_a = host_comm_create(kUnconnectedPort, 0);
            smpu98_comm_b = host_comm_create(kUnconnectedPort, 0);
            mpu_attach(board_port, board_port + 1u, kPorts);
        }
        return;
    }
    mpu_update_timing(smpu98.mpu);
    mpu_attach(smpu98.base, smpu98.base + 2u, kPorts);
    if (mpu98ii.enabled) return;
    if (machine_config.mpu_330) mpu_attach(kAltDataPort, kAltDataPort + 1u, kPorts);
    if (board_port) mpu_attach(board_port, board_port + 1u, kPorts);
}

void smpu98_poll_midi_in() {
    if (!smpu98.enabled) return;
    if (smpu98.mpu.uart_mode != kNative) return mpu_poll_input(board, smpu98_comm_a);
    poll_native(smpu98_comm_a);
    poll_native(smpu98_comm_b);
}

void smpu98_midi_reset() {
    if (smpu98_comm_a) smpu98_comm_a->message(smpu98_comm_a, HOST_COMM_RESET, 0);
    if (is_connected(smpu98_comm_b)) smpu98_comm_b->message(smpu98_comm_b, HOST_COMM_RESET, 0);
}

void smpu98_sanitize_loaded(const MachineConfig &config) {
    mpu_sanitize(smpu98.mpu);
    if (smpu98.mpu.uart_mode > kNative) smpu98.mpu.uart_mode = kNative;
    clamp_queue(smpu98.out_a);
    clamp_queue(smpu98.in1);
    clamp_queue(smpu98.out_b);
    clamp_queue(smpu98.in2);
    clamp_queue(smpu98.in3);
    if (!mpu_valid_base_irq(smpu98.base, smpu98.irq)) {
        smpu98.base = mpu_base_of(config.smpu_opt);
        smpu98.irq = mpu_irq_of(config.smpu_opt);
    }
}

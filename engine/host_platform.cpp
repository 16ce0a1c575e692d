// Host platform layer: clocks, pointer, pad, communication end points,
// status flags and drive-activity lamps.
#include "core/host_platform.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>

#include "engine/media_bays.h"
#include "engine/midi_port_state.h"
#include "engine/session.h"

namespace {

struct HostMouseState {
    int16_t x; // motion gathered since the last clearing read
    int16_t y;
    uint8_t buttons; // HOST_MOUSE_LEFT / HOST_MOUSE_RIGHT set = released
};

constexpr uint8_t PAD_IDLE = 0xFF;
constexpr uint8_t MOUSE_RELEASED = HOST_MOUSE_LEFT | HOST_MOUSE_RIGHT;

HostMouseState host_mouse{0, 0, MOUSE_RELEASED};
uint8_t host_pad = PAD_IDLE;
uint32_t host_status = 0;      // change flags
uint32_t host_drive_bits = 0;  // activity since the last take
uint8_t host_sysport_flag = 0;     // set at start-up, cleared after each system port command
uint8_t host_poweroff_pending = 0; // the guest asked for power-off during this frame

struct HostMidiSinkPair {
    HostMidiSink callback;
    Pc98Session *session;
};
HostMidiSinkPair midi_sink{nullptr, nullptr};

int16_t add_motion(int16_t motion, int32_t delta) {
    const int64_t sum = int64_t{motion} + delta;
    return static_cast<int16_t>(std::clamp<int64_t>(sum, -HOST_MOUSE_MOTION_LIMIT, HOST_MOUSE_MOTION_LIMIT));
}

// ---- Communication end points ----------------------------------------------

uint32_t comm_read_nothing(HostCommDevice *, uint8_t *) {
    return 0;
}
uint32_t comm_write_nowhere(HostCommDevice *, uint8_t) {
    return 0;
}
uint8_t comm_write_retry(HostCommDevice *) {
    return 1;
}
void comm_no_op(HostCommDevice *) {}
uint32_t comm_ready(HostCommDevice *) {
    return 1;
}
uint8_t comm_inert_status(HostCommDevice *) {
    return 0xF0; // no carrier, no data set ready: nothing is plugged in
}
intptr_t comm_no_message(HostCommDevice *, uint32_t, intptr_t) {
    return 0;
}

// The one device behind every port that has nothing attached; never freed.
HostCommDevice inert_device = {
    .connection = HOST_COMM_NONE,
    .read = comm_read_nothing,
    .write = comm_write_nowhere,
    .write_retry = comm_write_retry,
    .begin_block = comm_no_op,
    .end_block = comm_no_op,
    .ready = comm_ready,
    .status = comm_inert_status,
    .message = comm_no_message,
    .release = comm_no_op,
};

void midi_send(uint8_t byte) {
    if (midi_sink.callback) midi_sink.callback(midi_sink.session, byte);
}

// A MIDI port: the bytes go to the session's synthesiser, and what they set
// up is kept, so that a saved session's synthesiser is set up again after a
// load (message get state / set state).
struct MidiPortDevice {
    HostCommDevice device; // first: the port's handle points here
    MidiPortState state;
};

MidiPortState &port_state(HostCommDevice *device) {
    return reinterpret_cast<MidiPortDevice *>(device)->state;
}

// The state blob: a 16-byte head (whole size, "MIDS", version 2, zero), then
// the port's record. Version 1 is the record without its sostenuto bits.
constexpr uint32_t kMidiBlobMagic = 0x5344494D; // "MIDS"
constexpr uint32_t kMidiBlobVersion = 2;
constexpr uint32_t kMidiBlobHead = 16;
constexpr uint32_t kMidiBlobSize = kMidiBlobHead + sizeof(MidiPortState);
constexpr uint32_t kMidiBlobSizeVersion1 = kMidiBlobHead + kMidiPortStateSizeWithoutSostenuto;

uint32_t midi_write(HostCommDevice *device, uint8_t byte) {
    midi_port_state_byte(port_state(device), byte);
    midi_send(byte);
    return 1;
}

uint8_t midi_status(HostCommDevice *) {
    return 0;
}

intptr_t midi_message(HostCommDevice *device, uint32_t message, intptr_t parameter) {
    MidiPortState &state = port_state(device);
    if (message == HOST_COMM_RESET) {
        // A reset of the interface puts the synthesiser into General MIDI mode.
        static constexpr uint8_t gm_system_on[] = {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7};
        midi_port_state_reset(state);
        for (const uint8_t byte : gm_system_on) {
            midi_port_state_byte(state, byte);
            if (midi_sink.callback) midi_send(byte);
        }
    } else if (message == HOST_COMM_GET_STATE) {
        // Freed by the caller with std::free.
        auto *blob = static_cast<uint8_t *>(std::malloc(kMidiBlobSize));
        if (!blob) return 0;
        const uint32_t head[4] = {kMidiBlobSize, kMidiBlobMagic, kMidiBlobVersion, 0};
        std::memcpy(blob, head, sizeof head);
        std::memcpy(blob + kMidiBlobHead, &state, sizeof state);
        return reinterpret_cast<intptr_t>(blob);
    } else if (message == HOST_COMM_SET_STATE && parameter) {
        // A blob of another make or size is ignored: the port starts afresh.
        const auto *blob = reinterpret_cast<const uint8_t *>(parameter);
        uint32_t head[4];
        std::memcpy(head, blob, sizeof head);
        const bool current = head[0] == kMidiBlobSize && head[2] == kMidiBlobVersion;
        const bool version1 = head[0] == kMidiBlobSizeVersion1 && head[2] == 1;
        if (head[1] != kMidiBlobMagic || (!current && !version1)) return 0;
        state = MidiPortState{};
        std::memcpy(&state, blob + kMidiBlobHead, head[0] - kMidiBlobHead);
        midi_port_state_replay(state, midi_send);
        // The receiver's gathering state is the replay's now; the record follows it.
        state.sysex_length = std::min<uint8_t>(state.sysex_length, sizeof state.sysex);
        state.pending_count = std::min<uint8_t>(state.pending_count, 3);
        // A channel message is at most three bytes long: a longer one would
        // gather past the record's three.
        state.expected = std::min<uint8_t>(state.expected, 3);
    }
    return 0;
}

void midi_release(HostCommDevice *device) {
    delete reinterpret_cast<MidiPortDevice *>(device);
}

} // namespace

// ---- Clocks -----------------------------------------------------------------

uint32_t host_clock_ms() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint32_t>(static_cast<uint64_t>(now.tv_sec) * 1000 +
                                 static_cast<uint64_t>(now.tv_nsec) / 1000000);
}

int host_localtime(HostDateTime *out) {
    if (!out) return 1;
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    tm local{};
    localtime_r(&now.tv_sec, &local);
    *out = {.year = static_cast<uint16_t>(local.tm_year + 1900),
            .month = static_cast<uint16_t>(local.tm_mon + 1),
            .weekday = static_cast<uint16_t>(local.tm_wday),
            .day = static_cast<uint16_t>(local.tm_mday),
            .hour = static_cast<uint16_t>(local.tm_hour),
            .minute = static_cast<uint16_t>(local.tm_min),
            .second = static_cast<uint16_t>(std::min(local.tm_sec, 59)), // a leap second reads as :59
            .milliseconds = static_cast<uint16_t>(now.tv_nsec / 1000000)};
    return 0;
}

// ---- Pointer ----------------------------------------------------------------

void host_mouse_reset() {
    host_mouse = {0, 0, MOUSE_RELEASED};
}

void host_mouse_move(int32_t dx, int32_t dy) {
    host_mouse.x = add_motion(host_mouse.x, dx);
    host_mouse.y = add_motion(host_mouse.y, dy);
}

int host_mouse_button(int code) {
    switch (code) {
    case HOST_MOUSE_LEFT_DOWN: host_mouse.buttons &= ~HOST_MOUSE_LEFT; return 1;
    case HOST_MOUSE_LEFT_UP: host_mouse.buttons |= HOST_MOUSE_LEFT; return 1;
    case HOST_MOUSE_RIGHT_DOWN: host_mouse.buttons &= ~HOST_MOUSE_RIGHT; return 1;
    case HOST_MOUSE_RIGHT_UP: host_mouse.buttons |= HOST_MOUSE_RIGHT; return 1;
    default: return 0;
    }
}

uint8_t host_mouse_read(int16_t *x, int16_t *y, int clear) {
    if (x) *x = host_mouse.x;
    if (y) *y = host_mouse.y;
    if (clear) host_mouse.x = host_mouse.y = 0;
    return host_mouse.buttons;
}

// ---- Pad ----------------------------------------------------------------------

void host_pad_init() {
    host_pad = PAD_IDLE;
}

void host_pad_reset() {
    host_pad = PAD_IDLE;
}

void host_pad_set(uint8_t bits) {
    host_pad = bits;
}

uint8_t host_pad_read() {
    return host_pad;
}

int host_pad_available() {
    return 1;
}

// ---- Communication end points ------------------------------------------------

void host_midi_set_sink(HostMidiSink sink, Pc98Session *session) {
    midi_sink = {sink, sink ? session : nullptr};
}

void host_comm_init() {}

HostCommDevice *host_comm_create(uint32_t port, uint32_t) {
    if (port != HOST_COMM_MPU98II && port != HOST_COMM_SMPU98_A && port != HOST_COMM_SMPU98_B)
        return &inert_device;
    auto *midi = new (std::nothrow) MidiPortDevice{};
    if (!midi) return &inert_device;
    midi_port_state_reset(midi->state);
    midi->device = HostCommDevice{
        .connection = HOST_COMM_MIDI,
        .read = comm_read_nothing,
        .write = midi_write,
        .write_retry = comm_write_retry,
        .begin_block = comm_no_op,
        .end_block = comm_no_op,
        .ready = comm_ready,
        .status = midi_status,
        .message = midi_message,
        .release = midi_release,
    };
    return &midi->device;
}

void host_comm_release(HostCommDevice *device) {
    if (device && device->release) device->release(device);
}

// ---- Status flags and lamps -------------------------------------------------

void host_status_reset() {
    host_status = 0;
    host_drive_bits = 0;
}

void host_led_clear() {
    host_drive_bits = 0;
}

void host_status_set(uint32_t bits) {
    host_status |= bits;
}

uint32_t host_status_bits() {
    return host_status;
}

void host_led_fdd(uint32_t drive) {
    drive &= 0xFF;
    if (drive < 4) host_drive_bits |= HOST_LED_FDD0 << drive;
}

void host_led_sxsi(uint32_t unit) {
    unit &= 0xFF;
    if (unit < 4) {
        host_drive_bits |= HOST_LED_IDE0 << unit;
    } else if (unit >= 0x20 && unit < 0x24) {
        host_drive_bits |= HOST_LED_SCSI0 << (unit - 0x20);
    }
}

uint32_t host_led_take() {
    const uint32_t bits = host_drive_bits;
    host_drive_bits = 0;
    return bits;
}

void host_machine_reset_notify() {}

void host_cdrom_notify(int) {}

void host_floppy_insert_failed(int drive) {
    media_floppy_insert_failed(drive);
}

void host_media_replaced(bool floppy, uint32_t drive) {
    media_image_replaced(floppy, drive);
}

void host_sysport_flag_set() {
    host_sysport_flag = 1;
}

void host_sysport_flag_clear() {
    host_sysport_flag = 0;
}

void host_poweroff_request() {
    host_poweroff_pending = 1;
}

bool host_poweroff_take() {
    const bool pending = host_poweroff_pending != 0;
    host_poweroff_pending = 0;
    return pending;
}

int host_platform_init() {
    return 0;
}

// ---- Services this platform does not offer ----------------------------------

HostFont *host_font_create(const char *, int) {
    return nullptr;
}

const uint8_t *host_font_get_glyph(HostFont *, uint32_t) {
    return nullptr;
}

void host_font_destroy(HostFont *) {}

void host_empty_text(char *buffer, uint32_t size) {
    if (buffer && size) buffer[0] = '\0';
}

void host_log(int32_t level, const char *text, bool once) {
    static_assert(kHostLogInfo == CORE_LOG_INFO && kHostLogError == CORE_LOG_ERROR);
    Pc98Session *session = active_session.load();
    if (!session) return;
    if (once) {
        std::vector<std::string> &sent = session->logged_once;
        if (std::find(sent.begin(), sent.end(), text) != sent.end()) return;
        sent.emplace_back(text);
    }
    session_log(session, level, text);
}

// The Sound Blaster 16 board: port map, OPL3 and classic OPL chip 1 with the
// OPL detection sequence, the game port, the MIDI ports, and the board's
// reset, bind and unbind.
#include "sound/sb16.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "cpu/cpu_state.h"
#include "cpu/msr.h"
#include "core/host_platform.h"
#include "bus/event.h"
#include "core/machine_config.h"
#include "core/pccore.h"
#include "midi/mpu98ii.h"
#include "midi/smpu98.h"
#include "sound/opl.h"
#include "sound/opl3_chip.h"
#include "sound/stream.h"

namespace {

constexpr uint8_t kOplCapability = 0x18;
constexpr uint8_t kDetected = 0xC0;                              // status after the detection sequence
constexpr uint8_t kDetectSequence[4] = {0x60, 0x80, 0xFF, 0x21}; // to 04h, 04h, 02h, 04h
constexpr uint8_t kMidiNotReady = 0x40;
constexpr uint32_t kGameDivisor = 1430;                          // base clock x max multiplier / this: full axis

// Not saved.
struct Board {
    uint8_t detect;          // 0-4: steps of the detection sequence seen
    uint8_t pad;             // host pad at the trigger
    uint8_t game;            // game-port state
    uint64_t game_start;     // time-stamp clock at the trigger
    uint8_t at_bound;        // the AT aliases are attached
};
Board board;

Opl3Chip *opl3() {
    return opl3_chips[kSb16Opl3Slot];
}

OplChip *opl() {
    return &opl_chips[kSb16OplChip];
}

// ---- OPL --------------------------------------------------------------------------------------

void opl_address0(uint16_t, uint8_t value) {
    opl()->s.latch[0] = value;
    opl3_write(opl3(), 0, value);
}

// The classic chip is never bound on these sets (its generator may never
// have been reset): the write goes to its image alone, as bank 1's does.
void opl_data0(uint16_t, uint8_t value) {
    opl3_write(opl3(), 1, value);
    opl()->s.reg[opl()->s.latch[0]] = value;
}

// The data port the detection routines use: a timer sequence that ends
// with both timer flags reported.
void opl_data0_detect(uint16_t port, uint8_t value) {
    const uint8_t latch = opl()->s.latch[0];
    if ((latch == 0x02 || latch == 0x04) && board.detect < 4 && value == kDetectSequence[board.detect])
        ++board.detect;
    else
        board.detect = value == kDetectSequence[0] ? 1 : 0;
    opl_data0(port, value);
}

void opl_address1(uint16_t, uint8_t value) {
    opl()->s.latch[1] = value;
    opl3_write(opl3(), 2, value);
}

void opl_data1(uint16_t, uint8_t value) {
    opl3_write(opl3(), 3, value);
    opl_write_bank1(opl(), opl()->s.latch[1], value);
}

uint8_t opl_status0_detect(uint16_t) {
    return board.detect == 4 ? kDetected : opl3_read(opl3(), 0);
}

uint8_t opl_status0(uint16_t) {
    return opl3_read(opl3(), 0);
}

uint8_t opl_status1(uint16_t) {
    return opl3_read(opl3(), 1);
}

// ---- Game port --------------------------------------------------------------------------------

// The time-stamp clock at the current instruction.
uint64_t game_now() {
    const uint64_t multiplier = std::max<uint32_t>(pccore.multiplier, 1);
    const uint64_t pending = cpu_state.remain_clock > 0
                                 ? uint64_t(cpu_state.remain_clock) * pccore.max_multiplier / multiplier
                                 : 0;
    return cpu_state.tsc_clock > pending ? cpu_state.tsc_clock - pending : 0;
}

// Buttons: pad bits 6-7 to bits 4-5, pad bits 4-5 to bits 6-7.
uint8_t game_buttons(uint8_t pad) {
    return uint8_t(((pad >> 6) & 3) << 4 | ((pad >> 4) & 3) << 6);
}

// The time of one axis from its two pad bits (active low: the first is up
// or left, the second down or right).
uint64_t axis_time(uint8_t bits, uint64_t full) {
    if (bits == 3) return full / 2;
    if (bits == 2) return full / 100;
    return full - full / 100;
}

// ---- Port map ---------------------------------------------------------------------------------

uint8_t read_ff(uint16_t) {
    return 0xFF;
}

// At base + offset.
constexpr Ct1741Port kBoardPorts[] = {
    {0x2000, opl_address0, opl_status0_detect}, {0xC800, opl_address0, opl_status0_detect},
    {0x2100, opl_data0_detect, nullptr},        {0xC900, opl_data0_detect, nullptr},
    {0x2200, opl_address1, opl_status1},        {0xCA00, opl_address1, opl_status1},
    {0x2300, opl_data1, nullptr},               {0xCB00, opl_data1, nullptr},
    {0x2800, opl_address0, opl_status0},        {0x2900, opl_data0, nullptr},
    {0x0400, sb16_game_trigger, sb16_game_read}, {0x0500, sb16_game_trigger, sb16_game_read},
    {0x0600, sb16_game_trigger, sb16_game_read}, {0x0700, sb16_game_trigger, sb16_game_read},
    {0x8000, sb16_midi_write_data, sb16_midi_read_data},
    {0x8100, sb16_midi_write_command, sb16_midi_read_status},
};

// The AT-compatible aliases, at their own addresses.
constexpr Ct1741Port kAtPorts[] = {
    {0x388, opl_address0, opl_status0_detect},
    {0x389, opl_data0_detect, nullptr},
    {0x38A, opl_address1, opl_status1},
    {0x38B, opl_data1, nullptr},
    {0x224, ct1741_mixer_write_index, ct1741_mixer_read_index},
    {0x225, ct1741_mixer_write_data_at, ct1741_mixer_read_data_at},
    {0x226, ct1741_dsp_write_reset, read_ff},
    {0x22A, nullptr, ct1741_dsp_read_data},
    {0x22C, ct1741_dsp_write, ct1741_dsp_read_write_status},
    {0x22D, nullptr, read_ff},
    {0x22E, nullptr, ct1741_dsp_read_status},
    {0x22F, nullptr, ct1741_dsp_ack_irq16},
};

int16_t fm_lines[4][kOpl3BufferFrames];

} // namespace

// ---- Life cycle -------------------------------------------------------------------------------

void sb16_reset(const MachineConfig &config) {
    // The OPL3 is made for one output rate; a state load fills it before
    // the bind, so it exists from here on.
    Opl3Chip *&chip = opl3_chips[kSb16Opl3Slot];
    if (chip && chip->state.host_rate == sound_stream.rate) {
        opl3_reset(chip, sound_stream.rate);
    } else {
        opl3_destroy(chip);
        chip = opl3_create(kOpl3BoardClock, sound_stream.rate);
    }
    opl_reset(opl(), kOplCapability);

    Ct1741State &s = ct1741;
    std::memset(&s, 0, offsetof(Ct1741State, stereo));
    s.base = config.sb16_io;
    s.irq = uint8_t(config.sb16_dma_irq >> 8);
    const uint8_t channel = uint8_t(config.sb16_dma_irq);
    s.dma_channel = channel == 0 || channel == 3 ? channel : kCt1741NoChannel;
    ct1741_mixer_reset();
    ct1741_dsp_reset();
    board.detect = 0;
}

void sb16_bind() {
    ct1741_mixer_bind();
    ct1741_dsp_bind();
    ct1741_attach_ports(ct1741.base, kBoardPorts, std::size(kBoardPorts));
    board.at_bound = machine_config.sb16_flag ? 1 : 0;
    if (board.at_bound) ct1741_attach_ports(0, kAtPorts, std::size(kAtPorts));
    Opl3Chip *&chip = opl3_chips[kSb16Opl3Slot];
    if (!chip) chip = opl3_create(kOpl3BoardClock, sound_stream.rate);
    // Only the OPL3 sounds on these sets: classic chip 1 keeps the image.
    if (chip) sound_register_stream(chip, sb16_opl3_render);
}

void sb16_unbind() {
    ct1741_mixer_unbind();
    ct1741_dsp_unbind();
    ct1741_detach_ports(ct1741.base, kBoardPorts, std::size(kBoardPorts));
    if (board.at_bound) ct1741_detach_ports(0, kAtPorts, std::size(kAtPorts));
    board.at_bound = 0;
    event_cancel(EVENT_SB16);
}

void sb16_after_load() {
    ct1741_after_load();
}

void sb16_destroy_opl3() {
    opl3_destroy(opl3_chips[kSb16Opl3Slot]);
    opl3_chips[kSb16Opl3Slot] = nullptr;
}

// ---- FM renderer ------------------------------------------------------------------------------

void sb16_opl3_render(void *user, int32_t *pcm, uint32_t frames) {
    auto *chip = static_cast<Opl3Chip *>(user);
    const Ct1741State &s = ct1741;
    int16_t *const outputs[4] = {fm_lines[0], fm_lines[1], fm_lines[2], fm_lines[3]};
    const int64_t level = machine_config.vol_fm;
    const int64_t left = s.volume[kCt1741MixFmLeft] * level * 2 / 255;
    const int64_t right = s.volume[kCt1741MixFmRight] * level * 2 / 255;
    while (frames) {
        const uint32_t n = std::min(frames, kOpl3BufferFrames);
        opl3_generate(chip, outputs, n);
        for (uint32_t i = 0; i < n; ++i) {
            pcm[2 * i] += int32_t((fm_lines[0][i] * left * s.volume[kCt1741MixMasterLeft] / 255) >> 6);
            pcm[2 * i + 1] += int32_t((fm_lines[1][i] * right * s.volume[kCt1741MixMasterRight] / 255) >> 6);
        }
        pcm += 2 * n;
        frames -= n;
    }
}

// ---- MIDI -------------------------------------------------------------------------------------

namespace {
// The interface behind the ports, switched to UART mode: the MPU-PC98II
// when enabled, else the S-MPU98 when enabled.
enum class MidiTarget { None, Mpu98ii, Smpu98 };

MidiTarget midi_target() {
    if (mpu98ii.enabled) {
        mpu98ii.mpu.uart_mode = 1;
        return MidiTarget::Mpu98ii;
    }
    if (smpu98.enabled) {
        smpu98.mpu.uart_mode = 1;
        return MidiTarget::Smpu98;
    }
    return MidiTarget::None;
}
} // namespace

void sb16_midi_write_data(uint16_t port, uint8_t value) {
    switch (midi_target()) {
    case MidiTarget::Mpu98ii: mpu98ii_write_data(port, value); break;
    case MidiTarget::Smpu98: smpu98_write_data(port, value); break;
    case MidiTarget::None: break;
    }
}

void sb16_midi_write_command(uint16_t port, uint8_t value) {
    switch (midi_target()) {
    case MidiTarget::Mpu98ii: mpu98ii_write_command(port, value); break;
    case MidiTarget::Smpu98: smpu98_write_command(port, value); break;
    case MidiTarget::None: break;
    }
}

uint8_t sb16_midi_read_data(uint16_t port) {
    switch (midi_target()) {
    case MidiTarget::Mpu98ii: return mpu98ii_read_data(port);
    case MidiTarget::Smpu98: return smpu98_read_data(port);
    case MidiTarget::None: break;
    }
    return 0x00;
}

uint8_t sb16_midi_read_status(uint16_t port) {
    switch (midi_target()) {
    case MidiTarget::Mpu98ii: return mpu98ii_read_status(port);
    case MidiTarget::Smpu98: return uint8_t(smpu98_read_status(port) & ~kMidiNotReady);
    case MidiTarget::None: break;
    }
    return 0x00;
}

// ---- Game port --------------------------------------------------------------------------------

void sb16_game_trigger(uint16_t, uint8_t) {
    board.pad = host_pad_read();
    board.game = uint8_t(0x0F | game_buttons(board.pad));
    board.game_start = game_now();
    cpu_tsc_state.read_count = 0;
}

uint8_t sb16_game_read(uint16_t) {
    board.game = uint8_t((board.game & 0x0F) | game_buttons(host_pad_read()));
    const uint8_t result = board.game;
    uint64_t full = uint64_t{pccore.base_clock} * pccore.max_multiplier / kGameDivisor;
    if (!(cpu_tsc_state.read_count && machine_config.const_tsc))
        full = full * pccore.max_multiplier / std::max<uint32_t>(pccore.multiplier, 1);
    uint64_t time1, time0;
    if (machine_config.sb16_options[0]) {
        time1 = time0 = full / 100;
    } else {
        time1 = axis_time(board.pad & 3, full);
        time0 = axis_time((board.pad >> 2) & 3, full);
    }
    const uint64_t elapsed = game_now() - board.game_start;
    if (elapsed >= time0) board.game &= uint8_t(~0x01);
    if (elapsed >= time1) board.game &= uint8_t(~0x02);
    return result;
}

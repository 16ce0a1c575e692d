// The PC-9801-118 family set-up: the OPNA and OPL3 ports, the identity and
// identification ports, the WaveStar's mixer and mode switch.
#include "sound/board118.h"

#include <algorithm>

#include "bus/cbus.h"
#include "bus/iocore.h"
#include "core/machine_config.h"
#include "sound/boards_opn.h"
#include "sound/classic_fm.h"
#include "sound/classic_ssg.h"
#include "sound/cs4231.h"
#include "sound/fmboard.h"
#include "sound/fmtimer.h"
#include "sound/opl.h"
#include "sound/opl3_chip.h"
#include "sound/opna.h"
#include "sound/pcm86.h"
#include "sound/rhythm.h"
#include "sound/sound.h"
#include "sound/stream.h"

// Gives the 118-family sets and the WaveStar their I/O ports by joining the OPNA, OPL3 and codec
// emulations. board118_reset picks the OPNA chip and prepares the chips, then board118_bind takes
// port numbers from the codec's table, attaches the handlers and records the ports, so that
// board118_unbind can detach the same ones. Guest writes then go from the handlers to the chip
// chosen by board118_chip or to OPL3 slot 0, whose samples opl3_render mixes into the stream. The
// Mate-X sets stop early in reset and bind and get only the identity and 881Eh ports here. On the
// WaveStar, a byte sequence guards the switch of A460h-A46Eh between PCM86 and codec.
uint32_t board118_chip;

// Placeholder: the board's own driver writes a sequence that is not public.
const uint16_t kWavestarUnlockKey[kWavestarUnlockLength] = {0x100, 0x100, 0x100, 0x100, 0x100};

namespace {

constexpr uint8_t kUnits118 = 0x9F; // timers, SSG, FM 1-6, rhythm, S98 log
constexpr uint32_t kFmStereo38 = kClassicFmStereo | 0x38;
constexpr uint32_t kFmStereo07 = kClassicFmStereo | 0x07;
constexpr uint8_t kIdentity118 = 0x80;
constexpr uint8_t kIdentityMatex = 0x70;
constexpr uint8_t kIdentityWavestar = 0x41;
constexpr uint16_t kPort881E = 0x881E;
constexpr uint16_t kPort4D2 = 0x04D2;
constexpr uint16_t kPortUnlock = 0xA462;
constexpr uint16_t kPortMode = 0xA464;
constexpr uint16_t kPortPcmFirst = 0xA460;
constexpr uint16_t kPortPcmLast = 0xA46E;
constexpr uint8_t kStateUnlocked = 0x0B;

// Not saved: the identification registers and the WaveStar's unlock.
struct Board118Runtime {
    uint8_t identity;     // identity byte of the set
    uint8_t index_148e;   // index A
    uint8_t value_148f;   // value V
    uint8_t index_548e;   // index Z
    uint8_t byte_4d2;     // WaveStar
    uint8_t unlock;       // unlock position 0-5
    uint8_t state;        // A464h state byte
    // bind fills the port fields from cs4231.port and unbind detaches by them, so a later change
    // to the codec's table cannot make it detach the wrong ports.
    uint16_t opn_base;    // OPN ports attached at bind (0: none)
    uint16_t identity_port;
    uint16_t opl3_port;
    uint16_t ident_148e;
    uint16_t ident_548e;
    uint16_t port_486;
};
Board118Runtime board;

// Sets for which reset stops after the OPNA reset and the codec set-up, and bind after the
// identity and 881Eh ports. OPL3, FM timer line and identification registers are not set up for
// them here.
bool mate_x() {
    const uint32_t id = sound_board_id;
    return id == SOUND_BOARD_86_MATEX_SB16 || id == SOUND_BOARD_MATEX_SB16 || id == SOUND_BOARD_MATEX ||
           id == SOUND_BOARD_86_MATEX;
}
bool beside_86(uint32_t id) {
    return id == SOUND_BOARD_86_118_SB16 || id == SOUND_BOARD_86_118;
}
bool wavestar() {
    return sound_board_id == SOUND_BOARD_WAVESTAR;
}

// Looked up on each access, so board118_chip must hold its new value before anything in reset
// calls this.
OpnaChip *chip() {
    return &opna_chips[board118_chip];
}

// ---- OPNA ports ---------------------------------------------------------------------------
// latch[0] is the address of both banks, latch[1] the bank flag.

uint8_t in_status(uint16_t) {
    uint8_t v = chip()->s.timer_status;
    // Codec register 10 bit 1 enables its interrupt and register 24 bits 4-6 are its pending
    // flags. A pending codec interrupt therefore also shows in status bit 1, the place of the
    // timer B flag.
    if ((cs4231.reg[10] & 0x02) && (cs4231.reg[24] & 0x70)) v |= 0x02;
    return v;
}
void out_address(uint16_t, uint8_t v) {
    OpnaChip *c = chip();
    c->s.latch[0] = v;
    c->s.latch[1] = 0;
    c->s.bus = v;
}
void out_data(uint16_t, uint8_t v) {
    OpnaChip *c = chip();
    c->s.bus = v;
    // Data written here after a bank 1 address is dropped, but the bus has already taken the byte,
    // so in_data still returns it.
    if (c->s.latch[1]) return;
    // The YMF288 has no CSM mode: 27h bit 7 never reaches the chip.
    if (c->s.latch[0] == 0x27) v &= 0x7F;
    opna_write_reg(c, c->s.latch[0], v);
}
uint8_t in_data(uint16_t) {
    const OpnaChip *c = chip();
    const uint8_t reg = c->s.latch[0];
    if (c->s.latch[1]) return c->s.bus;
    if (reg == 0x0E) return fmboard_joystick_read(c);
    if (reg <= 0x0F) return opna_read_reg(c, reg);
    // Register FFh answers 1, the chip's ID. Any other register above 0Fh reads back the last byte
    // put on the bus by an address or data write.
    return reg == 0xFF ? 1 : c->s.bus;
}
void out_address1(uint16_t, uint8_t v) {
    OpnaChip *c = chip();
    // With the extension off, bank 1 addresses are ignored and the latch keeps its bank 0 address;
    // in_status1 and out_data1 test the same flag.
    if (!c->s.extend) return;
    c->s.latch[0] = v;
    c->s.latch[1] = 1;
    c->s.bus = v;
}
uint8_t in_status1(uint16_t) {
    const OpnaChip *c = chip();
    return c->s.extend ? uint8_t(c->s.timer_status & 3) : 0xFF;
}
void out_data1(uint16_t, uint8_t v) {
    OpnaChip *c = chip();
    if (!c->s.extend) return;
    c->s.bus = v;
    // Written only when the last address came through the bank 1 port, the mirror of the test in
    // out_data.
    if (c->s.latch[1]) opna_write_ext_reg(c, c->s.latch[0], v);
}

constexpr IoOutHandler kOpnOut[4] = {out_address, out_data, out_address1, out_data1};
constexpr IoInHandler kOpnIn[4] = {in_status, in_data, in_status1, nullptr};

// ---- OPL3 ports ---------------------------------------------------------------------------
// Slot 0 sounds; classic OPL chip 0 keeps the image for its status and the
// saved state.

OplChip *opl() {
    return &opl_chips[0];
}
void out_opl3_address0(uint16_t, uint8_t v) {
    opl()->s.latch[0] = v;
    opl3_write(opl3_chips[0], 0, v);
}
// The classic chip is never bound here (its generator may never have been
// reset): the write goes to its image alone, as bank 1's does.
void out_opl3_data0(uint16_t, uint8_t v) {
    opl()->s.reg[opl()->s.latch[0]] = v;
    opl3_write(opl3_chips[0], 1, v);
}
void out_opl3_address1(uint16_t, uint8_t v) {
    opl()->s.latch[1] = v;
    opl3_write(opl3_chips[0], 2, v);
}
void out_opl3_data1(uint16_t, uint8_t v) {
    opl_write_bank1(opl(), opl()->s.latch[1], v);
    opl3_write(opl3_chips[0], 3, v);
}
uint8_t in_opl3_status0(uint16_t) {
    return opl3_read(opl3_chips[0], 0);
}
uint8_t in_opl3_status1(uint16_t) {
    return opl3_read(opl3_chips[0], 1);
}

// FM level of the codec's extra register 30h (left) or 31h (right).
int32_t opl3_level(uint8_t reg) {
    // An attenuation turned into a factor: bit 7 mutes, otherwise 00h gives 31, 08h gives 23 and
    // 1Fh gives 0.
    return (reg & 0x80) ? 0 : 31 - (reg & 0x1F);
}

// Adds to what is already in pcm. The gains are read once per call, so a level change takes effect
// at the next call. The line buffers are static, so calls must not overlap.
void opl3_render(void *user, int32_t *pcm, uint32_t frames) {
    Opl3Chip *opl3 = static_cast<Opl3Chip *>(user);
    static int16_t lines[4][kOpl3BufferFrames];
    int16_t *const outputs[4] = {lines[0], lines[1], lines[2], lines[3]};
    const int64_t g = machine_config.vol_fm;
    // 64 bits wide so that sample times gain cannot overflow. With vol_fm 64 and register 30h at 0
    // the gain is 64 * 31 = 1984, and a sample of 1000 adds 1000 * 1984 >> 9 = 3875.
    const int64_t left = g * opl3_level(cs4231.extra[0x30]);
    const int64_t right = g * opl3_level(cs4231.extra[0x31]);
    while (frames) {
        // Requests longer than the line buffers are rendered in pieces. The chip fills four lines,
        // of which only the first two are mixed.
        const uint32_t n = std::min(frames, kOpl3BufferFrames);
        opl3_generate(opl3, outputs, n);
        for (uint32_t i = 0; i < n; ++i) {
            pcm[2 * i] += int32_t((lines[0][i] * left) >> 9);
            pcm[2 * i + 1] += int32_t((lines[1][i] * right) >> 9);
        }
        pcm += 2 * n;
        frames -= n;
    }
}

// ---- Identity and identification ------------------------------------------------------------

void out_identity(uint16_t, uint8_t v) {
    board118_extension(v);
}
uint8_t in_identity(uint16_t) {
    // Bit 0 reports the extension flag last stored in board_id. A set with identity 80h reads 81h
    // while it is on; the WaveStar's 41h has the bit set either way.
    return uint8_t((cs4231.board_id & 1) | board.identity);
}
uint8_t in_881e(uint16_t) {
    if (!mate_x()) return 0xDC;
    const uint8_t q = cs4231.irq;
    // The top bit is set only for IRQ 2 and 3: E4h for them, 64h for the others, where the sum
    // wraps in 8 bits. Adding F8h to q * 8 is (q - 1) * 8 modulo 256. IRQ 3 gives E4h | 10h = F4h,
    // IRQ 5 gives 64h | 20h = 64h.
    const uint8_t high = uint8_t((((q & 0xFE) == 2) ? 0 : 0x80) + 0xE4);
    return uint8_t(high | ((q * 8 + 0xF8) & 0xFF));
}
void out_148e(uint16_t, uint8_t v) {
    board.index_148e = v;
}
uint8_t in_148e(uint16_t) {
    return board.index_148e;
}
void out_148f(uint16_t, uint8_t v) {
    board.value_148f = v;
}
uint8_t in_148f(uint16_t) {
    switch (board.index_148e) {
    case 0x00: return 0xF3;
    case 0x04: return 0x00;
    case 0x05:
        // The only index whose answer depends on the byte last written to this port: 04h and 0Ch
        // answer 04h, 00h answers 00h, the rest FFh.
        if (board.value_148f == 0x0C || board.value_148f == 0x04) return 0x04;
        return board.value_148f == 0 ? 0x00 : 0xFF;
    case 0x21: return 0x00;
    case 0xFF: return 0x05;
    default: return 0xFF;
    }
}
void out_548e(uint16_t, uint8_t v) {
    board.index_548e = v;
}
uint8_t in_548e(uint16_t) {
    return board.index_548e;
}
uint8_t in_548f(uint16_t) {
    switch (board.index_548e) {
    case 0x00: return 0xE8;
    case 0x01: return 0xFE;
    case 0x02: return 0x40;
    case 0x03: return 0x30;
    case 0x04: return 0xFF;
    case 0x20: return 0x04;
    case 0x40: return 0x20;
    default: return 0x00;
    }
}
uint8_t in_zero(uint16_t) {
    return 0;
}
void out_4d2(uint16_t, uint8_t v) {
    board.byte_4d2 = v;
}
uint8_t in_4d2(uint16_t) {
    return board.byte_4d2;
}
uint8_t in_ff(uint16_t) {
    return 0xFF;
}

// A null handler leaves that direction of the port as it was, so a port that changes owner is
// detached first.
void attach(uint32_t port, IoOutHandler out, IoInHandler in) {
    if (out) iocore_attach_out(port, out);
    if (in) iocore_attach_in(port, in);
}
void detach(uint32_t port) {
    iocore_detach_out(port);
    iocore_detach_in(port);
}

// ---- WaveStar ---------------------------------------------------------------------------------

// The codec's ports as the WaveStar's A464h-A46Ch show them in codec mode.
template <int Offset> void out_codec(uint16_t, uint8_t v) {
    // The codec port is worked out at each access, so the window follows the codec's base. One
    // function per offset is needed because the guest's own port number is ignored.
    cs4231_config_port_write(uint16_t(cs4231.port[kCs4231PortWss] + Offset), v);
}
template <int Offset> uint8_t in_codec(uint16_t) {
    return cs4231_config_port_read(uint16_t(cs4231.port[kCs4231PortWss] + Offset));
}

// The FM side's volumes at a master level of 0-15.
void wavestar_volumes(uint32_t level) {
    const MachineConfig &c = machine_config;
    cs4231.extra[kCs4231ExtraMaster] = uint8_t(level);
    // Scaled with truncation, level 15 being the configured volume: level 8 of a volume of 64
    // gives 512 / 15 = 34.
    const uint32_t fm = level * c.vol_fm / 15;
    const uint32_t ssg = level * c.vol_ssg / 15;
    const uint32_t rhythm = level * c.vol_rhythm / 15;
    // Comes before the first setter, so that the new volumes apply only from this sync on.
    sound_sync();
    classic_fm_set_volume(fm);
    classic_ssg_set_volume(ssg);
    rhythm_set_volume(rhythm);
    if (opna_engine_switch) {
        opna_set_fm_volume_all(fm);
        opna_set_psg_volume_all(ssg);
        opna_set_rhythm_volume_all(rhythm);
    }
    for (OpnaChip &chip : opna_chips) rhythm_update_levels(&chip.rhythm);
}

// A466h writes below 20h are the WaveStar's master volume; the byte then
// goes on to the port's owner (the PCM86's volume port, or the codec's B+4
// in codec mode).
IoOutHandler pcm86_a466;
void wavestar_master_from_port(uint8_t v) {
    // The low four bits are an attenuation and are inverted: 00h is level 15, 03h is 12, 0Fh is 0.
    // Bit 4 has no effect, so 13h is also 12. Values from 20h up leave the master level alone.
    if (v < 0x20) wavestar_volumes(uint32_t(~v) & 0x0F);
}
void out_a466_codec(uint16_t port, uint8_t v) {
    wavestar_master_from_port(v);
    out_codec<4>(port, v);
}
void out_a466_pcm86(uint16_t port, uint8_t v) {
    wavestar_master_from_port(v);
    if (pcm86_a466) pcm86_a466(port, v);
}
void attach_a466_pcm86() {
    // The handler found on the port is kept and called by the wrapper, so the PCM86 must have
    // attached its ports before this runs.
    pcm86_a466 = iocore.page[0xA4]->out[0x66];
    if (pcm86_a466 == out_a466_pcm86) return;
    iocore_attach_out(0xA466, out_a466_pcm86);
}

} // namespace

uint8_t board118_line_beside_86(const MachineConfig &config, uint8_t line) {
    // The 86's timer line is IRQ 3, 13, 10 or 12 by its jumper bits 2-3.
    static constexpr uint8_t kLine86[4] = {3, 13, 10, 12};
    // The jumper bits are swapped to form the index: bit 2 counts 2 and bit 3 counts 1. With only
    // bit 2 set the 86 is on IRQ 10, so a wanted line of 10 becomes 3, while 5 stays 5. If the 86
    // itself is on 3, a wanted 3 becomes 12.
    const uint32_t jumper = ((config.snd86_opt & 0x04) ? 2u : 0u) | ((config.snd86_opt & 0x08) ? 1u : 0u);
    if (line != kLine86[jumper]) return line;
    return jumper == 0 ? 12 : 3;
}

// Returns the new position, kWavestarUnlockLength meaning complete. A wrong byte that equals the
// first key entry counts as a new start: for a key beginning 1, 2, 3, the writes 1, 2, 1 give
// positions 1, 2, 1. From the complete position any further byte falls back to 1 or 0. Key entries
// are 16-bit, so one above FFh matches no byte.
uint8_t wavestar_unlock_advance(const uint16_t key[kWavestarUnlockLength], uint8_t position, uint8_t value) {
    if (position < kWavestarUnlockLength && value == key[position]) return uint8_t(position + 1);
    return value == key[0] ? 1 : 0;
}

void board118_reset(const MachineConfig &config) {
    const uint32_t id = sound_board_id;
    // Also clears the recorded ports, so an earlier set has to be unbound before this.
    board = Board118Runtime{};
    board118_chip = (id == SOUND_BOARD_86_MATEX_SB16 || id == SOUND_BOARD_86_118_SB16 || id == SOUND_BOARD_86_MATEX ||
                     id == SOUND_BOARD_86_118 || id == SOUND_BOARD_WAVESTAR)
                        ? 1
                        : 0;
    OpnaChip *c = chip();
    opna_reset(c, kUnits118);
    if (mate_x()) {
        cs4231_config(config, id);
        return;
    }
    uint8_t line = config.snd118_irq_fm;
    if (id == SOUND_BOARD_WAVESTAR) line = 12;
    else if (beside_86(id)) line = board118_line_beside_86(config, config.snd118_irq_pcm);
    uint8_t jumper = 0;
    switch (line) {
    case 3: jumper = 0x10; break;
    case 10: jumper = 0x90; break;
    case 12: jumper = 0xD0; break;
    case 13: jumper = 0x50; break;
    default: break;
    }
    // Each chip has its own pair of timer events, so the timers of an 86 on chip 0 and of this
    // board on chip 1 do not disturb each other.
    if (board118_chip == 0)
        fmtimer_set_irq(c, jumper, EVENT_FM1_TIMER_A, EVENT_FM1_TIMER_B);
    else
        fmtimer_set_irq(c, jumper, EVENT_FM2_TIMER_A, EVENT_FM2_TIMER_B);
    opl_reset(opl(), 0x18);
    classic_fm_set_config(&c->fm, 3, kFmStereo38);
    cs4231_config(config, id);
    if (beside_86(id)) {
        // Moves the OPN ports away from the 86's: if both are at 188h, this board goes to 288h; if
        // both are at 288h, to 388h. It has to happen before bind, which reads the port from the
        // codec's table.
        const uint16_t port86 = (config.snd86_opt & 0x01) ? 0x188 : 0x288;
        if (cs4231.port[kCs4231PortOpn] == port86) cs4231.port[kCs4231PortOpn] += 0x100;
        // Beside an 86 the extension is on from the start, and the identity port's bit 0 and the
        // chip's flag must agree. The chip then runs with 6 FM channels instead of the 3 set
        // above.
        cs4231.board_id |= 1;
        c->s.extend = 1;
        classic_fm_set_config(&c->fm, 6, kFmStereo07);
    }
    if (config.snd118_rom && !beside_86(id)) soundrom_load_named(0xCC000, "118");
    fmboard_set_extension(board118_extension);
    // The OPL3 is made for one output rate; a state load needs it before
    // the bind, so it is made here too.
    Opl3Chip *&opl3 = opl3_chips[0];
    // A chip already made for this rate is only reset. The slot is held by reference, so a
    // replacement lands in opl3_chips itself.
    if (opl3 && opl3->state.host_rate == sound_stream.rate) {
        opl3_reset(opl3, sound_stream.rate);
    } else {
        opl3_destroy(opl3);
        opl3 = opl3_create(kOpl3BoardClock, sound_stream.rate);
    }
    // The level is kept in the codec's extra registers, so it is set after cs4231_config.
    if (id == SOUND_BOARD_WAVESTAR) wavestar_volumes(15);
}

void board118_bind() {
    cs4231_bind();
    const uint32_t id = sound_board_id;
    // Set here and not in reset alone, because reset clears the whole runtime record.
    board.identity = mate_x() ? kIdentityMatex : id == SOUND_BOARD_WAVESTAR ? kIdentityWavestar : kIdentity118;
    board.identity_port = cs4231.port[kCs4231PortIdentity];
    if (mate_x()) {
        attach(board.identity_port, out_identity, in_identity);
        attach(kPort881E, nullptr, in_881e);
        return;
    }
    board.opn_base = cs4231.port[kCs4231PortOpn];
    if (board.opn_base) {
        opna_bind(chip());
        cbus_attach_sound_ports(board.opn_base, kOpnOut, kOpnIn);
    }
    board.opl3_port = cs4231.port[kCs4231PortOpl3];
    attach(board.opl3_port, out_opl3_address0, in_opl3_status0);
    attach(board.opl3_port + 1, out_opl3_data0, nullptr);
    attach(board.opl3_port + 2, out_opl3_address1, in_opl3_status1);
    attach(board.opl3_port + 3, out_opl3_data1, nullptr);
    if (!opl3_chips[0]) opl3_chips[0] = opl3_create(kOpl3BoardClock, sound_stream.rate);
    // The stream is given the chip's pointer, so a chip that reset made anew needs a bind before
    // it is heard.
    if (opl3_chips[0]) sound_register_stream(opl3_chips[0], opl3_render);
    attach(board.identity_port, out_identity, in_identity);
    if (wavestar()) {
        attach(kPort4D2, out_4d2, in_4d2);
        attach(kPortUnlock, wavestar_unlock_write, in_ff);
        attach(kPortMode, wavestar_mode_write, wavestar_mode_read);
        // Wraps the A466h handler present at this moment, so the PCM86 has to be bound before this
        // board.
        attach_a466_pcm86();
    }
    board.ident_148e = cs4231.port[kCs4231PortIdent148E];
    board.ident_548e = cs4231.port[kCs4231PortIdent548E];
    board.port_486 = uint16_t(cs4231.port[kCs4231PortId480] + 6);
    attach(board.ident_148e, out_148e, in_148e);
    attach(board.ident_148e + 1, out_148f, in_148f);
    attach(board.ident_548e, out_548e, in_548e);
    attach(board.ident_548e + 1, nullptr, in_548f);
    attach(board.port_486, nullptr, in_zero);
    attach(kPort881E, nullptr, in_881e);
}

// Relies on sound_board_id still naming the set that was bound: mate_x and wavestar decide from it
// which ports to release.
void board118_unbind() {
    cs4231_unbind();
    detach(board.identity_port);
    detach(kPort881E);
    if (mate_x()) return;
    if (board.opn_base) cbus_detach_sound_ports(board.opn_base);
    for (uint32_t i = 0; i < 4; ++i) detach(board.opl3_port + i);
    if (wavestar()) {
        for (uint32_t port : {kPort4D2, kPortUnlock, kPortMode}) detach(port);
    }
    // The casts are needed because adding 1 yields an int, and all elements of the braced list
    // must have one type.
    for (uint32_t port : {board.ident_148e, uint16_t(board.ident_148e + 1), board.ident_548e, uint16_t(board.ident_548e + 1),
                          board.port_486})
        detach(port);
}

void board118_extension(uint8_t on) {
    // The whole byte is kept, but only bit 0 reaches the chip and the identity port's reading.
    cs4231.board_id = on;
    opna_board_extension(board118_chip, on & 1);
}

void board118_after_load() {
    // The WaveStar's FM levels follow its master level, which the set's
    // reset put back to full.
    if (wavestar()) wavestar_volumes(std::min<uint32_t>(cs4231.extra[kCs4231ExtraMaster], 15));
}

void wavestar_set_volume_from_codec(uint8_t value) {
    const MachineConfig &c = machine_config;
    const uint8_t clipped = std::min<uint8_t>(value, 15);
    // The codec value is an attenuation: 5 gives level 10, and anything from 15 up gives silence.
    // Register 2 keeps the limited value, not the byte written.
    wavestar_volumes(15u - clipped);
    classic_opl_set_volume(c.vol_fm);
    cs4231.reg[2] = clipped;
}

void wavestar_unlock_write(uint16_t, uint8_t value) {
    board.unlock = wavestar_unlock_advance(kWavestarUnlockKey, board.unlock, value);
    if (board.unlock == kWavestarUnlockLength) board.state = kStateUnlocked;
}

void wavestar_mode_write(uint16_t, uint8_t value) {
    // The position is left as it is, so further mode writes are accepted until another byte
    // arrives at A462h. A value of 4 selects the codec, any other the PCM86.
    if (board.unlock == kWavestarUnlockLength) {
        const bool codec = value == 4;
        cs4231.extra[kCs4231ExtraCodecMode] = codec;
        board.state = codec ? 0x0C : 0x08;
        wavestar_select();
    }
    // Applies whatever the unlock position is, and replaces the 08h that a write of 9 has just set
    // above.
    if (value == 9) board.state = 0xFF;
}

uint8_t wavestar_mode_read(uint16_t) {
    if (board.unlock != kWavestarUnlockLength) {
        board.state = 0;
        return 0xFF;
    }
    const uint8_t v = board.state;
    // A state is reported once, then reads alternate between 0 and FFh: after 08h the guest sees
    // 08h, 00h, FFh, 00h.
    board.state = v == 0 ? 0xFF : 0;
    return v;
}

void wavestar_select() {
    if (cs4231.extra[kCs4231ExtraCodecMode]) {
        // The lines are stored before they are set to none below, for the way back to PCM86 mode.
        // The WaveStar's own OPNA is chip 1, so chip 0 here is the other one.
        cs4231.extra[kCs4231ExtraOpnLine] = opna_chips[0].s.irq;
        cs4231.extra[kCs4231ExtraPcm86Line] = pcm86.irq;
        // Clears all eight even ports, A462h and A464h among them, which is why those two are
        // attached again in both branches.
        for (uint32_t port = kPortPcmFirst; port <= kPortPcmLast; port += 2) detach(port);
        attach(0xA466, out_a466_codec, in_codec<4>);
        attach(0xA468, out_codec<5>, in_codec<5>);
        attach(0xA46A, out_codec<6>, in_codec<6>);
        attach(0xA46C, out_codec<7>, in_codec<7>);
        // In codec mode reads of A464h go to the codec, not to the state byte, while writes still
        // reach the mode switch so that the guest can return.
        attach(kPortMode, wavestar_mode_write, in_codec<3>);
        attach(kPortUnlock, wavestar_unlock_write, in_ff);
        pcm86.irq = kCs4231None;
        opna_chips[0].s.irq = kCs4231None;
    } else {
        for (uint32_t port = kPortPcmFirst; port <= kPortPcmLast; port += 2) detach(port);
        // The order matters: the PCM86 puts its handlers back first, then A466h is wrapped around
        // its volume port, and A462h and A464h are claimed last.
        pcm86_attach_ports();
        attach_a466_pcm86();
        attach(kPortUnlock, wavestar_unlock_write, in_ff);
        attach(kPortMode, wavestar_mode_write, wavestar_mode_read);
        pcm86.irq = cs4231.extra[kCs4231ExtraPcm86Line];
        opna_chips[0].s.irq = cs4231.extra[kCs4231ExtraOpnLine];
    }
}

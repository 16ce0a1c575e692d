// OPN and OPNA boards: their resets, binds, unbinds and port handlers.
//
// Port handlers have no user value, so each one is a template over the chip
// it serves: a chip number 0-4, or kSpeakChip for the chip the Speak Board
// was reset on. Handler kinds (latch 0 and 1 are the chip's bank address
// latches, bus its data-bus byte):
//   out: A0 latch 0; A0b latch 0 and bus; D0 bank-0 write; D0b bus and
//        bank-0 write; A1 latch 1; A1g/D1g the same for bank 1, only while
//        the chip's extend byte is set; D1 bank-1 write.
//   in:  TS timer status of a chip; TS3 the same AND 3; ST status; STg
//        status while extended, else FFh; RJb joystick at 0Eh, registers
//        up to 0Fh, else the bus; RJ1b the same with register FFh giving 1;
//        RJ joystick or register; R register; P bank-0 shadow; E1g bank 1
//        (08h and 0Fh) while extended, else the bus or FFh; E1s bank 1 (08h
//        and 0Fh), else the bank-0 shadow at latch 0.
#include "sound/boards_opn.h"

#include <initializer_list>

#include "bus/cbus.h"
#include "bus/event.h"
#include "core/machine_config.h"
#include "sound/classic_fm.h"
#include "sound/classic_ssg.h"
#include "sound/fmboard.h"
#include "sound/fmtimer.h"
#include "sound/opl.h"
#include "sound/opna.h"
#include "sound/pcm86.h"
#include "sound/s98.h"
#include "sound/stream.h"

uint32_t speakboard_chip;

namespace {

constexpr int kSpeakChip = -1;

// Port groups (the port is base + 2k for handler k).
constexpr uint32_t kPort088 = 0x088;
constexpr uint32_t kPort188 = 0x188;
constexpr uint32_t kPort288 = 0x288;
constexpr uint32_t kPort488 = 0x488;
constexpr uint32_t kPort588 = 0x588;
// The chip's base field: 100h moves a board from 188h to 088h (26K-style
// jumpers) or to 288h (the 86).
constexpr uint16_t kBaseMoved = 0x100;

// Unit sets.
constexpr uint8_t kUnits26k = 0x87;      // timers, SSG, FM 1-3, S98 log
constexpr uint8_t kUnits86 = 0x9F;       // + FM 4-6, rhythm
constexpr uint8_t kUnits86Adpcm = 0xBF;  // + ADPCM
constexpr uint8_t kUnits26kBeside86 = 0x06;
constexpr uint8_t kUnitsSpeak = 0xFF;
constexpr uint8_t kUnitsSparkSecond = 0x4C;
constexpr uint8_t kUnitsOtomiSecond = 0x7F;
constexpr uint8_t kUnitsOtomi86 = 0x3E;
// The Orchestra boards that drive the chip's generators themselves: timers,
// SSG and FM, without the chip's own S98 log (their data port logs).
constexpr uint8_t kUnitsOrchestraDirect = 0x07;

// FM channel layouts (classic_fm_set_config).
constexpr uint32_t kFmStereo38 = kClassicFmStereo | 0x38;
constexpr uint32_t kFmStereo07 = kClassicFmStereo | 0x07;
constexpr uint32_t kFmStereo0F = kClassicFmStereo | 0x0F;
constexpr uint32_t kFmStereo3F = kClassicFmStereo | 0x3F;

// Interrupt jumpers for fmtimer_set_irq: bits 6-7 pick the line, bit 4
// connects it.
constexpr uint8_t kJumperIrq12 = 0xD0;
constexpr uint8_t kJumperIrq10 = 0x90;

// S98 devices of the chips that log through their board.
constexpr uint8_t kS98Bank0 = 0;
constexpr uint8_t kS98Second = 2;
constexpr uint8_t kS98Opl3 = 3;

// Registers whose (reg AND B4h) = B4h are the pan registers that the
// Orchestra boards keep for themselves.
constexpr uint8_t kPanMask = 0xB4;

OpnaChip *chip0() {
    return &opna_chips[0];
}

template <int N> OpnaChip *chip() {
    if constexpr (N == kSpeakChip) {
        return &opna_chips[speakboard_chip < 2 ? speakboard_chip : 0];
    } else {
        return &opna_chips[N];
    }
}

// ---- Port handlers -----------------------------------------------------------------

template <int N> void out_a0(uint16_t, uint8_t v) {
    chip<N>()->s.latch[0] = v;
}
template <int N> void out_a0b(uint16_t, uint8_t v) {
    OpnaChip *c = chip<N>();
    c->s.latch[0] = v;
    c->s.bus = v;
}
template <int N> void out_d0(uint16_t, uint8_t v) {
    OpnaChip *c = chip<N>();
    opna_write_reg(c, c->s.latch[0], v);
}
// Bank-0 write also logged as the second device (the chip's own units do
// not log).
template <int N> void out_d0_logged(uint16_t, uint8_t v) {
    OpnaChip *c = chip<N>();
    s98_write_reg(kS98Second, c->s.latch[0], v);
    opna_write_reg(c, c->s.latch[0], v);
}
template <int N> void out_d0b(uint16_t, uint8_t v) {
    OpnaChip *c = chip<N>();
    c->s.bus = v;
    opna_write_reg(c, c->s.latch[0], v);
}
template <int N> void out_d0b_logged(uint16_t, uint8_t v) {
    OpnaChip *c = chip<N>();
    c->s.bus = v;
    s98_write_reg(kS98Second, c->s.latch[0], v);
    opna_write_reg(c, c->s.latch[0], v);
}
template <int N> void out_a1(uint16_t, uint8_t v) {
    chip<N>()->s.latch[1] = v;
}
template <int N> void out_a1g(uint16_t, uint8_t v) {
    OpnaChip *c = chip<N>();
    if (!c->s.extend) return;
    c->s.latch[1] = v;
    c->s.bus = v;
}
template <int N> void out_d1(uint16_t, uint8_t v) {
    OpnaChip *c = chip<N>();
    opna_write_ext_reg(c, c->s.latch[1], v);
}
template <int N> void out_d1g(uint16_t, uint8_t v) {
    OpnaChip *c = chip<N>();
    if (!c->s.extend) return;
    c->s.bus = v;
    opna_write_ext_reg(c, c->s.latch[1], v);
}

template <int N> uint8_t in_ts(uint16_t) {
    return chip<N>()->s.timer_status;
}
template <int N> uint8_t in_ts3(uint16_t) {
    return chip<N>()->s.timer_status & 3;
}
template <int N> uint8_t in_st(uint16_t) {
    return opna_read_status(chip<N>());
}
template <int N> uint8_t in_stg(uint16_t) {
    OpnaChip *c = chip<N>();
    return c->s.extend ? opna_read_status(c) : 0xFF;
}
template <int N> uint8_t in_rjb(uint16_t) {
    const OpnaChip *c = chip<N>();
    const uint8_t reg = c->s.latch[0];
    if (reg == 0x0E) return fmboard_joystick_read(c);
    if (reg <= 0x0F) return opna_read_reg(c, reg);
    return c->s.bus;
}
template <int N> uint8_t in_rj1b(uint16_t port) {
    return chip<N>()->s.latch[0] == 0xFF ? 1 : in_rjb<N>(port);
}
template <int N> uint8_t in_rj(uint16_t) {
    const OpnaChip *c = chip<N>();
    const uint8_t reg = c->s.latch[0];
    return reg == 0x0E ? fmboard_joystick_read(c) : opna_read_reg(c, reg);
}
template <int N> uint8_t in_r(uint16_t) {
    const OpnaChip *c = chip<N>();
    return opna_read_reg(c, c->s.latch[0]);
}
template <int N> uint8_t in_p(uint16_t) {
    const OpnaChip *c = chip<N>();
    return opna_peek_reg(c, c->s.latch[0]);
}
bool bank1_readable(uint8_t reg) {
    return reg == 0x0F || reg == 0x08;
}
template <int N> uint8_t in_e1g(uint16_t) {
    OpnaChip *c = chip<N>();
    if (!c->s.extend) return 0xFF;
    return bank1_readable(c->s.latch[1]) ? opna_read_ext_reg(c, c->s.latch[1]) : c->s.bus;
}
template <int N> uint8_t in_e1s(uint16_t) {
    OpnaChip *c = chip<N>();
    return bank1_readable(c->s.latch[1]) ? opna_read_ext_reg(c, c->s.latch[1]) : opna_peek_reg(c, c->s.latch[0]);
}

// OPL chips beside the OPN: address latch, write through to the chip, and
// the Multimedia Orchestra's store into the register shadow alone.
template <int K> void opl_out_latch(uint16_t, uint8_t v) {
    opl_chips[K].s.latch[0] = v;
}
template <int K> void opl_out_write(uint16_t, uint8_t v) {
    OplChip *opl = &opl_chips[K];
    opl_write(opl, opl->s.latch[0], v);
}
template <int K> void opl_out_store(uint16_t, uint8_t v) {
    OplChip *opl = &opl_chips[K];
    opl->s.reg[opl->s.latch[0]] = v;
    s98_write_reg(K == 2 ? kS98Second : kS98Opl3, opl->s.latch[0], v);
}
template <int K> uint8_t opl_in_status(uint16_t) {
    return opl_read_status(&opl_chips[K]);
}
template <int K> uint8_t opl_in_data(uint16_t) {
    return opl_read_data(&opl_chips[K]);
}

bool is_pan_register(uint8_t reg) {
    return (reg & kPanMask) == kPanMask;
}

// Multimedia Orchestra: the pan registers stay as the bind set them.
void mmo_out_data(uint16_t, uint8_t v) {
    OpnaChip *c = chip0();
    const uint8_t reg = c->s.latch[0];
    if (is_pan_register(reg)) return;
    if (reg != 0x0F) s98_write_reg(kS98Bank0, reg, v);
    opna_write_reg(c, reg, v);
}
uint8_t mmo_in_data(uint16_t) {
    OpnaChip *c = chip0();
    const uint8_t reg = c->s.latch[0];
    if (reg == 0x0E) return fmboard_joystick_read(c);
    if (reg <= 0x0F) return classic_ssg_get_reg(&c->psg, reg);
    return c->s.bus;
}

// Little Orchestra L: the same pan rule, with the bus.
void lol_out_data(uint16_t, uint8_t v) {
    OpnaChip *c = chip0();
    const uint8_t reg = c->s.latch[0];
    if (is_pan_register(reg)) return;
    c->s.bus = v;
    s98_write_reg(kS98Bank0, reg, v);
    opna_write_reg(c, reg, v);
}

// ---- Port tables -----------------------------------------------------------------

struct PortGroup {
    IoOutHandler out[4];
    IoInHandler in[4];
};

constexpr PortGroup k26k = {{out_a0b<0>, out_d0b<0>, nullptr, nullptr}, {in_ts<0>, in_rjb<0>, nullptr, nullptr}};
template <int N> constexpr PortGroup k86 = {{out_a0b<N>, out_d0b<N>, out_a1g<N>, out_d1g<N>},
                                            {in_ts<N>, in_rj1b<N>, in_stg<N>, in_e1g<N>}};
constexpr PortGroup k26kBeside86 = {{out_a0b<1>, out_d0b_logged<1>, nullptr, nullptr},
                                    {in_ts<1>, in_rjb<1>, nullptr, nullptr}};
constexpr PortGroup kOrchestra = {{out_a0b<0>, out_d0b<0>, opl_out_latch<2>, opl_out_write<2>},
                                  {in_ts<0>, in_rjb<0>, opl_in_status<2>, opl_in_data<2>}};
template <int N> constexpr PortGroup kSpeak = {{out_a0<N>, out_d0<N>, out_a1<N>, out_d1<N>},
                                               {in_st<N>, in_rj<N>, in_st<N>, in_e1s<N>}};
// The second chip of the Spark Board and Otomi-chan's third and fourth:
// their status ports show a timer chip's flags.
template <int N, int T> constexpr PortGroup kTimerless = {{out_a0<N>, out_d0<N>, out_a1<N>, out_d1<N>},
                                                          {in_ts<T>, in_r<N>, in_ts3<T>, in_p<N>}};
constexpr PortGroup kSparkSecond = {{out_a0<1>, out_d0_logged<1>, out_a1<1>, out_d1<1>},
                                    {in_ts<0>, in_r<1>, in_ts3<0>, in_p<1>}};
constexpr PortGroup kOtomi86 = {{out_a0b<4>, out_d0b<4>, out_a1g<4>, out_d1g<4>},
                                {in_ts<4>, in_rj1b<4>, in_ts<4>, in_e1g<4>}};
constexpr PortGroup kMmOrchestra = {{out_a0b<0>, mmo_out_data, opl_out_latch<2>, opl_out_store<2>},
                                    {in_ts<0>, mmo_in_data, opl_in_status<2>, opl_in_data<2>}};
constexpr PortGroup kMmOrchestraOpl = {{opl_out_latch<2>, opl_out_store<2>, opl_out_latch<3>, opl_out_store<3>},
                                       {opl_in_status<2>, opl_in_data<2>, opl_in_status<3>, opl_in_data<3>}};
constexpr PortGroup kLittleOrchestra = {{out_a0b<0>, lol_out_data, nullptr, nullptr},
                                        {in_ts<0>, in_rjb<0>, nullptr, nullptr}};

void attach(uint32_t base, const PortGroup &group) {
    cbus_attach_sound_ports(base, group.out, group.in);
}

// ---- Reset helpers -----------------------------------------------------------------

// The 26K-style jumper byte (snd26_opt, spb_opt): bits 0-2 ROM slot, bit 4
// 188h (else 088h), bits 6-7 the timer line, always connected.
uint8_t jumper26_timer(uint8_t jumper) {
    return uint8_t((jumper & kFmTimerJumperLine) | kFmTimerJumperConnect);
}
uint16_t jumper26_base(uint8_t jumper) {
    return (jumper & 0x10) ? 0 : kBaseMoved;
}
uint32_t port_26(const OpnaChip *c) {
    return kPort188 - c->s.base;
}
uint32_t port_86(const OpnaChip *c) {
    return kPort188 + c->s.base;
}

// snd86_opt: bit 0 188h (else 288h), bit 1 the "86" ROM, bits 2-4 the timer
// jumper (bit 2 line bit 7, bit 3 line bit 6, bit 4 connect).
uint8_t jumper86_timer(uint8_t jumper) {
    return uint8_t(((jumper & 0x04) ? 0x80 : 0) | ((jumper & 0x08) ? 0x40 : 0) | ((jumper & 0x10) ? 0x10 : 0));
}
void load_86_rom(uint8_t jumper) {
    if (jumper & 0x02) soundrom_load_named(0xCC000, "86");
}

// One chip of a set-up: its units, its timer line (chips 0 and 1 only) and
// its FM channel layout.
void setup_chip(uint32_t n, uint8_t units, uint32_t fm_channels, uint32_t fm_flags) {
    OpnaChip *c = &opna_chips[n];
    opna_reset(c, units);
    classic_fm_set_config(&c->fm, fm_channels, fm_flags);
}
void setup_timer(uint32_t n, uint8_t jumper) {
    const EventId a = n == 0 ? EVENT_FM1_TIMER_A : EVENT_FM2_TIMER_A;
    const EventId b = n == 0 ? EVENT_FM1_TIMER_B : EVENT_FM2_TIMER_B;
    fmtimer_set_irq(&opna_chips[n], jumper, a, b);
}
// The base field and ROM slot of a 26K-style jumper on chip n.
void setup_jumper26(uint32_t n, uint8_t jumper, const char *rom_tag) {
    opna_chips[n].s.base = jumper26_base(jumper);
    soundrom_load_slot(jumper & 7, rom_tag);
}

// The Orchestra boards that register their chip's generators themselves:
// FM channels and SSG set again from the registers (a load leaves the
// generators reset), then the SSG pan and the FM pan, which the pan
// registers never reach.
void bind_direct(uint8_t ssg_pan, uint8_t fm_pan) {
    OpnaChip *c = chip0();
    opna_replay_classic(c);
    for (uint32_t ch = 0; ch < 3; ++ch) classic_ssg_set_pan(&c->psg, ch, ssg_pan);
    for (uint32_t reg = 0xB4; reg <= 0xB6; ++reg) classic_fm_set_reg(&c->fm, 0, reg, fm_pan);
    sound_register_stream(&c->fm, classic_fm_render);
    sound_register_stream(&c->psg, classic_ssg_render);
}

void setup_otomi(const MachineConfig &config) {
    setup_chip(0, kUnitsSpeak, 6, kFmStereo3F);
    setup_chip(1, kUnitsOtomiSecond, 6, kFmStereo3F);
    setup_chip(2, kUnitsSparkSecond, 6, kFmStereo3F);
    setup_chip(3, kUnitsSparkSecond, 6, kFmStereo3F);
    const uint8_t first = jumper26_timer(config.spb_opt);
    setup_timer(0, first);
    setup_timer(1, first == kJumperIrq12 ? kJumperIrq10 : kJumperIrq12);
    setup_jumper26(0, config.spb_opt, "SPB");
}

void bind_otomi_ports() {
    attach(kPort188, kSpeak<1>);
    attach(kPort588, kTimerless<3, 1>);
    attach(kPort088, kSpeak<0>);
    attach(kPort488, kTimerless<2, 0>);
}

void unbind_otomi_ports() {
    for (uint32_t base : {kPort188, kPort588, kPort088, kPort488}) cbus_detach_sound_ports(base);
}

} // namespace

bool opna_extension_restoring;

// The extension switch of an 86 on chip n: the second bank and six FM
// channels on, or three channels with every rhythm instrument dumped. A state
// load applies the saved switch again without the dump, which would silence
// what the saved machine was playing.
void opna_board_extension(uint32_t n, uint8_t on) {
    OpnaChip *c = &opna_chips[n];
    c->s.extend = on;
    if (on) {
        classic_fm_set_config(&c->fm, 6, kFmStereo07);
    } else {
        classic_fm_set_config(&c->fm, 3, 0x07);
        if (!opna_extension_restoring) opna_write_reg(c, 0x10, 0xFF);
    }
}

// ---- PC-9801-26K ----------------------------------------------------------------------

void board26k_reset(const MachineConfig &config) {
    setup_chip(0, kUnits26k, 3, 0);
    setup_timer(0, jumper26_timer(config.snd26_opt));
    setup_jumper26(0, config.snd26_opt, "26");
}

void board26k_bind() {
    opna_bind(chip0());
    attach(port_26(chip0()), k26k);
}

void board26k_unbind() {
    cbus_detach_sound_ports(port_26(chip0()));
}

// ---- PC-9801-86 -----------------------------------------------------------------------

void board86_reset(const MachineConfig &config, Board86Variant variant) {
    const bool wavestar = variant == BOARD86_WAVESTAR;
    setup_chip(0, variant == BOARD86_ADPCM ? kUnits86Adpcm : kUnits86, 3, kFmStereo38);
    setup_timer(0, wavestar ? kJumperIrq12 : jumper86_timer(config.snd86_opt));
    load_86_rom(config.snd86_opt);
    chip0()->s.base = (wavestar || (config.snd86_opt & 0x01)) ? 0 : kBaseMoved;
    fmboard_set_extension(board86_extension);
    pcm86_set_jumper(wavestar ? uint8_t(config.snd86_opt | 0x1C) : config.snd86_opt);
}

void board86_bind() {
    opna_bind(chip0());
    pcm86_bind();
    attach(port_86(chip0()), k86<0>);
}

void board86_unbind() {
    cbus_detach_sound_ports(port_86(chip0()));
    pcm86_unbind();
}

void board86_extension(uint8_t on) {
    opna_board_extension(0, on);
}

// ---- PC-9801-26K + 86 ------------------------------------------------------------------

void board26k86_reset(const MachineConfig &config) {
    setup_chip(0, kUnits86, 3, kFmStereo38);
    setup_chip(1, kUnits26kBeside86, 3, 0);
    const uint8_t timer86 = jumper86_timer(config.snd86_opt);
    uint8_t timer26 = jumper26_timer(config.snd26_opt);
    // Two boards on one line would steal each other's interrupts.
    if (timer26 == timer86) timer26 = timer86 == kJumperIrq12 ? kJumperIrq10 : kJumperIrq12;
    setup_timer(0, timer86);
    setup_timer(1, timer26);
    load_86_rom(config.snd86_opt);
    opna_chips[0].s.base = 0;
    opna_chips[1].s.base = kBaseMoved;
    fmboard_set_extension(board26k86_extension);
    pcm86_set_jumper(config.snd86_opt);
}

void board26k86_bind() {
    opna_bind(&opna_chips[0]);
    opna_bind(&opna_chips[1]);
    pcm86_bind();
    attach(kPort088, k26kBeside86);
    attach(kPort188, k86<0>);
}

void board26k86_unbind() {
    cbus_detach_sound_ports(kPort088);
    cbus_detach_sound_ports(kPort188);
    pcm86_unbind();
}

void board26k86_extension(uint8_t on) {
    opna_board_extension(0, on);
}

// ---- Sound Orchestra, Sound Orchestra-V ---------------------------------------------------

void orchestra_reset(const MachineConfig &config, bool v) {
    setup_chip(0, kUnits26k, 3, 0);
    opl_reset(&opl_chips[2], v ? 0x22 : 0x06);
    setup_timer(0, jumper26_timer(config.snd26_opt));
    setup_jumper26(0, config.snd26_opt, "26");
}

void orchestra_bind() {
    opna_bind(chip0());
    opl_bind(&opl_chips[2]);
    attach(port_26(chip0()), kOrchestra);
}

void orchestra_unbind() {
    cbus_detach_sound_ports(port_26(chip0()));
}

// ---- Multimedia Orchestra -------------------------------------------------------------------

void mmorchestra_reset(const MachineConfig &config) {
    setup_chip(0, kUnitsOrchestraDirect, 3, kFmStereo07);
    opl_reset(&opl_chips[2], 0x06);
    opl_reset(&opl_chips[3], 0x06);
    setup_timer(0, jumper26_timer(config.snd26_opt));
    setup_jumper26(0, config.snd26_opt, "MO");
}

void mmorchestra_bind() {
    bind_direct(2, 0x40);
    attach(port_26(chip0()), kMmOrchestra);
    attach(kPort288, kMmOrchestraOpl);
}

void mmorchestra_unbind() {
    cbus_detach_sound_ports(port_26(chip0()));
    cbus_detach_sound_ports(kPort288);
}

// ---- Little Orchestra L ---------------------------------------------------------------------

void lorchestra_reset(const MachineConfig &config) {
    setup_chip(0, kUnitsOrchestraDirect, 3, kFmStereo07);
    setup_timer(0, jumper26_timer(config.snd26_opt));
    setup_jumper26(0, config.snd26_opt, "26");
}

void lorchestra_bind() {
    bind_direct(1, 0x80);
    attach(port_26(chip0()), kLittleOrchestra);
}

void lorchestra_unbind() {
    cbus_detach_sound_ports(port_26(chip0()));
}

// ---- Speak Board ------------------------------------------------------------------------------

void speakboard_reset(const MachineConfig &config, uint32_t n) {
    speakboard_chip = n;
    setup_chip(n, kUnitsSpeak, 6, kFmStereo3F);
    opna_chips[n].s.extend = 1;
    setup_timer(n, jumper26_timer(config.spb_opt));
    setup_jumper26(n, config.spb_opt, "SPB");
}

void speakboard_bind() {
    OpnaChip *c = chip<kSpeakChip>();
    opna_bind(c);
    attach(port_26(c), kSpeak<kSpeakChip>);
}

void speakboard_unbind() {
    cbus_detach_sound_ports(port_26(chip<kSpeakChip>()));
}

// ---- Spark Board ------------------------------------------------------------------------------

void sparkboard_reset(const MachineConfig &config) {
    speakboard_chip = 0;
    setup_chip(0, kUnitsSpeak, 6, kFmStereo0F);
    setup_chip(1, kUnitsSparkSecond, 6, kFmStereo0F);
    opna_chips[0].s.extend = 1;
    opna_chips[1].s.extend = 1;
    setup_timer(0, jumper26_timer(config.spb_opt));
    setup_jumper26(0, config.spb_opt, "SPB");
}

void sparkboard_bind() {
    opna_bind(&opna_chips[0]);
    opna_bind(&opna_chips[1]);
    const uint32_t base = port_26(chip0());
    attach(base, kSpeak<0>);
    attach(base + 0x400, kSparkSecond);
}

void sparkboard_unbind() {
    const uint32_t base = port_26(chip0());
    cbus_detach_sound_ports(base);
    cbus_detach_sound_ports(base + 0x400);
}

// ---- Otomi-chan x2, Otomi-chan x2 + 86 ---------------------------------------------------------

void otomi_reset(const MachineConfig &config) {
    setup_otomi(config);
}

void otomi_bind() {
    for (uint32_t n = 0; n < 4; ++n) opna_bind(&opna_chips[n]);
    bind_otomi_ports();
}

void otomi_unbind() {
    unbind_otomi_ports();
}

void otomi86_reset(const MachineConfig &config) {
    setup_otomi(config);
    setup_chip(4, kUnitsOtomi86, 3, kFmStereo38);
    fmboard_set_extension(otomi86_extension);
    // The 86's interrupt line from its own jumper (bits 2-4); the board
    // identity (bits 5-7) stays that of this set.
    pcm86_set_jumper(config.snd86_opt & 0x1C);
}

void otomi86_bind() {
    for (uint32_t n = 0; n < kOpnaChips; ++n) opna_bind(&opna_chips[n]);
    pcm86_bind();
    bind_otomi_ports();
    attach(kPort288, kOtomi86);
}

void otomi86_unbind() {
    unbind_otomi_ports();
    cbus_detach_sound_ports(kPort288);
    pcm86_unbind();
}

void otomi86_extension(uint8_t on) {
    opna_board_extension(4, on);
}

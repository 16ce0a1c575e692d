#pragma once
// The PC-9801-118 family set-up: the 118, the Mate-X PCM and the WaveStar,
// alone or beside a PC-9801-86 and a Sound Blaster 16. It places an OPNA
// (YMF288 class: FM, SSG and rhythm) on chip 0, or on chip 1 when an 86
// owns chip 0, the OPL3 of slot 0 (every write mirrored into classic OPL
// chip 0, which keeps the image but does not sound), the CS4231 codec, an
// identity port and some identification ports. The Mate-X family is the
// codec alone. The WaveStar adds a master volume for the FM side and a
// switch that would give A460h-A46Eh to the codec.
//
// Ports beside the codec's (sound/cs4231.h):
//   OPN base B (188h, 288h beside an 86 on 188h), mirrored every 1000h:
//     B    address (bank 0), timer status (+ bit 1: the codec's interrupt)
//     B+2  data (27h bit 7, CSM, is held off), SSG/joystick reads
//     B+4  bank-1 address, B+6 bank-1 data: only while extended
//   1488h-148Bh  OPL3 (address/data of bank 0, address/data of bank 1)
//   A460h (B460h beside an 86)  identity: write the extension switch,
//          read (board byte AND 1) OR identity byte
//   148Eh/148Fh, 548Eh/548Fh  identification index/data pairs
//   486h reads 0; 881Eh reads DCh (Mate-X: from the codec's line)
//   WaveStar: 4D2h a byte of storage; A462h unlock sequence; A464h mode
#include <cstdint>

struct MachineConfig;

// The OPNA chip of the set-up: 1 when an 86 sits on chip 0.
extern uint32_t board118_chip;

// The WaveStar's configuration unlock sequence written to A462h. The real
// sequence is not public, so the codec mode stays locked: this placeholder
// holds a byte (100h) no guest write can match.
inline constexpr uint32_t kWavestarUnlockLength = 5;
extern const uint16_t kWavestarUnlockKey[kWavestarUnlockLength];

// The 118's line beside an 86: a line equal to the 86's OPN timer line
// moves to IRQ 12 (86 on IRQ 3) or IRQ 3.
uint8_t board118_line_beside_86(const MachineConfig &config, uint8_t line);
// One byte of the unlock machine: the next position (0-5) after `value` at
// `position`; a wrong byte restarts it, counting as the first byte when it
// equals the key's first.
uint8_t wavestar_unlock_advance(const uint16_t key[kWavestarUnlockLength], uint8_t position, uint8_t value);

void board118_reset(const MachineConfig &config);
void board118_bind();
void board118_unbind();
// The extension switch (fmboard_extension of these sets, and the identity
// port): board byte, the OPNA's second bank, six FM channels.
void board118_extension(uint8_t on);
// The WaveStar's mixer from a codec I2 write: master volume, FM/SSG/rhythm
// and OPL volumes; stores min(value, 15) as I2.
void wavestar_set_volume_from_codec(uint8_t value);
// After a state load: the WaveStar's master level applied again.
void board118_after_load();
// Gives A460h-A46Eh to the codec (codec mode) or back to the PCM86.
void wavestar_select();
// The A462h/A464h handlers (the unlock and mode machine).
void wavestar_unlock_write(uint16_t port, uint8_t value);
void wavestar_mode_write(uint16_t port, uint8_t value);
uint8_t wavestar_mode_read(uint16_t port);

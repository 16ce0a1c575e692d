#pragma once
// The C-bus boards built around OPN (YM2203) and OPNA (YM2608) chips:
// PC-9801-26K, PC-9801-86, the 26K+86 pair, Sound Orchestra and -V,
// Multimedia Orchestra, Little Orchestra L, Speak Board, Spark Board and
// Otomi-chan x2 (with and without an 86). Each set-up is a reset (chips and
// their units, timer jumper, FM channel layout, ROM, base port), a bind
// (chip replay, ports, renderers) and an unbind (ports detached); the board
// catalogue (sound/fmboard.h) calls them.
//
// Every port group is four ports, base, base+2, base+4 and base+6, repeated
// in all 16 pages 1000h apart (cbus_attach_sound_ports).
#include <cstdint>

struct MachineConfig;

// How board86_reset builds the PC-9801-86.
enum Board86Variant : uint8_t {
    BOARD86_PLAIN = 0,   // without the ADPCM unit
    BOARD86_ADPCM = 1,   // with the ADPCM unit
    BOARD86_WAVESTAR = 2 // the WaveStar's 86 side: fixed at 188h, timer line IRQ 12
};

// The chip the Speak Board's ports address (0, or 1 beside an 86).
extern uint32_t speakboard_chip;

void board26k_reset(const MachineConfig &config);
void board26k_bind();
void board26k_unbind();

void board86_reset(const MachineConfig &config, Board86Variant variant);
void board86_bind();
void board86_unbind();

void board26k86_reset(const MachineConfig &config);
void board26k86_bind();
void board26k86_unbind();

// Sound Orchestra (`v` false) and Sound Orchestra-V (`v` true).
void orchestra_reset(const MachineConfig &config, bool v);
void orchestra_bind();
void orchestra_unbind();

void mmorchestra_reset(const MachineConfig &config);
void mmorchestra_bind();
void mmorchestra_unbind();

void lorchestra_reset(const MachineConfig &config);
void lorchestra_bind();
void lorchestra_unbind();

// The Speak Board on OPNA chip `chip` (0 alone, 1 beside an 86).
void speakboard_reset(const MachineConfig &config, uint32_t chip);
void speakboard_bind();
void speakboard_unbind();

void sparkboard_reset(const MachineConfig &config);
void sparkboard_bind();
void sparkboard_unbind();

void otomi_reset(const MachineConfig &config);
void otomi_bind();
void otomi_unbind();

void otomi86_reset(const MachineConfig &config);
void otomi86_bind();
void otomi86_unbind();

// The extension switch of an 86-style OPNA on chip n: the second bank and
// six FM channels on, or three channels with every rhythm instrument dumped.
void opna_board_extension(uint32_t chip, uint8_t on);
// Set by the state load while it applies the saved extension switches: no
// rhythm dump then.
extern bool opna_extension_restoring;

// The extension switches of the sets with an 86 (fmboard_extension).
void board86_extension(uint8_t on);
void board26k86_extension(uint8_t on);
void otomi86_extension(uint8_t on);

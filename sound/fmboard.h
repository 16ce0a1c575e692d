#pragma once
// The sound board catalogue: which set of C-bus sound boards the machine
// carries (one `SoundBoardId`, chosen by the option "sound_board"), in which
// order the set's boards are reset, bound and unbound, the "FMBOARD" state
// chunk that holds every sound chip of the set, the sound ROM of the boards
// and the joystick connector on the OPN/OPNA boards' SSG port A.
//
// A set is one board or a combination that fits one machine (for example a
// PC-9801-86 with a Speak Board). The boards themselves live in
// sound/boards_opn.cpp (OPN and OPNA boards) and in the modules of the other
// boards; the catalogue only dispatches to them.
#include <cstdint>

struct MachineConfig;
struct OpnaChip;
struct StatsaveHandle;

enum SoundBoardId : uint8_t {
    SOUND_BOARD_NONE = 0x00,
    SOUND_BOARD_14 = 0x01,
    SOUND_BOARD_26K = 0x02,
    SOUND_BOARD_86 = 0x04,
    SOUND_BOARD_26K_86 = 0x06,
    SOUND_BOARD_118 = 0x08,
    SOUND_BOARD_86_ADPCM = 0x14,
    SOUND_BOARD_SPEAK = 0x20,
    SOUND_BOARD_LITTLE_ORCHESTRA_L = 0x22,
    SOUND_BOARD_86_SPEAK = 0x24,
    SOUND_BOARD_MULTIMEDIA_ORCHESTRA = 0x26,
    SOUND_BOARD_OTOMI = 0x30,
    SOUND_BOARD_ORCHESTRA = 0x32,
    SOUND_BOARD_SPARK = 0x40,
    SOUND_BOARD_SB16 = 0x41,
    SOUND_BOARD_86_MATEX_SB16 = 0x42,
    SOUND_BOARD_MATEX_SB16 = 0x43,
    SOUND_BOARD_86_SB16 = 0x44,
    SOUND_BOARD_118_SB16 = 0x45,
    SOUND_BOARD_86_118_SB16 = 0x46,
    SOUND_BOARD_OTOMI_86 = 0x50,
    SOUND_BOARD_MATEX = 0x60,
    SOUND_BOARD_86_MATEX = 0x64,
    SOUND_BOARD_86_118 = 0x68,
    SOUND_BOARD_WAVESTAR = 0x70,
    SOUND_BOARD_AMD98 = 0x80,
    SOUND_BOARD_ORCHESTRA_V = 0x82,
};

// Bits of fmboard_part_mask: which chip records the set's "FMBOARD" chunk
// carries, in the chunk's order below.
inline constexpr uint32_t kFmboardPartTms3631 = 0x001;
inline constexpr uint32_t kFmboardPartOpna0 = 0x002; // OPNA chip n: 002h << n, n = 0-4
inline constexpr uint32_t kFmboardPartAmd98 = 0x040;
inline constexpr uint32_t kFmboardPartPcm86 = 0x080;
inline constexpr uint32_t kFmboardPartCs4231 = 0x100;
inline constexpr uint32_t kFmboardPartOpl = 0x200; // all eight OPL chips and the eight OPL3 slots
inline constexpr uint32_t kFmboardPartSb16 = 0x400;

// One row of the catalogue.
struct SoundBoardInfo {
    uint8_t id;            // SoundBoardId
    const char *option;    // the "sound_board" choice that selects it
    uint16_t part_mask;    // kFmboardPart*
};

// The 27 rows in the order of their ids: row `index`, or null past the last.
inline constexpr uint32_t kSoundBoardCount = 27;
const SoundBoardInfo *fmboard_catalogue_row(uint32_t index);
// The row of `id`, or null for an id the catalogue does not know.
const SoundBoardInfo *fmboard_find(uint32_t id);
// The id of a "sound_board" choice: "None" gives 00h, an unknown text 04h.
uint8_t fmboard_id_of_option(const char *text);
// The part mask of `id` (0 for an unknown id).
uint32_t fmboard_part_mask(uint32_t id);

// The id of the set that is reset and bound now.
extern uint32_t sound_board_id;

// Machine start and termination.
void fmboard_construct();
void fmboard_destruct();
// Resets the beeper and the chips, then runs the set-up resets of `id`
// (an unknown id acts as 00h). Called by the power-on, the "FMBOARD" reader
// and the board change of the emulator system port.
void fmboard_reset(const MachineConfig &config, uint32_t id);
// Attaches the set's ports and registers its renderers, the beeper last.
void fmboard_bind();
// Detaches every port the set's bind attached.
void fmboard_unbind();

// The set's extension switch: it turns the OPNA's second register bank on
// or off (the PCM86 board byte, the 118's identity port and state loads
// call it). Cleared by every fmboard_reset.
using FmboardExtension = void (*)(uint8_t on);
extern FmboardExtension fmboard_extension;
void fmboard_set_extension(FmboardExtension callback);
void fmboard_call_extension(uint32_t value);

// Joystick connector on SSG port A (register 0Eh) of an OPN/OPNA chip:
// bits 0-5 the pad (active low), bits 6-7 the board's interrupt jumper.
extern uint8_t fmboard_rapidfire;
uint8_t fmboard_joystick_read(const OpnaChip *chip);

// The "FMBOARD" chunk. Save: 0 or -1. Load: 0; the warning bit of
// statsave_load for a chunk of the older layout (skipped: the set keeps its
// reset state) or for a chip whose record is of another unit set (that chip
// keeps its reset state); or -1 when a part is cut short or holds what no
// board could have saved. The check reads the chunk as the load would and
// gives -1 in the same cases, changing nothing: the load of a checked chunk
// never fails.
int fmboard_save_state(StatsaveHandle *handle);
int fmboard_check_state(StatsaveHandle *handle);
int fmboard_load_state(StatsaveHandle *handle);

// Sound ROMs: 16 KB images, "sound" + tag + ".rom" in the firmware folder,
// copied into guest memory. 0 when loaded, 1 when the file is missing or
// short (guest memory then stays as it was). A ROM at D0000h or D4000h
// write-protects its four pages.
inline constexpr uint32_t kSoundRomSize = 0x4000;
int soundrom_load(uint32_t address, const char *tag);
// The tagged name, then "sound.rom".
int soundrom_load_named(uint32_t address, const char *tag);
// Slot 0-3 is C8000h + slot x 4000h (tagged name, then "sound.rom"); slots
// 4-7 load nothing. The slot is bits 0-2 of a board's jumper byte.
int soundrom_load_slot(uint32_t slot, const char *tag);
// Forgets the last ROM loaded; guest memory is left alone.
void soundrom_reset();
// Loads the last ROM again (the emulator system port asks for it).
void soundrom_reload();

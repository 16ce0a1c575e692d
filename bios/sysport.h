#pragma once
// The emulator's own system port at 07EDh/07EFh. Guest software written for
// this machine (the built-in ITF, host-drive redirector drivers, tools that
// read the clock or change settings) types a text command byte by byte into
// 07EFh, after shifting a 32-bit parameter in through 07EDh, and reads a
// short text answer back from 07EFh. A command runs inside the guest's OUT
// and may read and change the CPU registers.
#include <cstddef>
#include <cstdint>

struct MachineConfig;

inline constexpr uint32_t kSysportRingSize = 16;
inline constexpr uint32_t kSysportAnswerSize = 16; // 15 characters and the terminator

// Chunk "RQ7SYSPORT", saved raw: the layout is the file format. The two
// positions are taken modulo 16 wherever they index, so a loaded file can
// never point outside the buffers.
struct SysportState {
    uint8_t ring[kSysportRingSize];  // 00 the last 16 bytes written to 07EFh
    char answer[kSysportAnswerSize]; // 10 answer text, zero-terminated
    int32_t ring_position;           // 20 next ring byte, 0-15
    int32_t answer_position;         // 24 next answer byte, 0-15
    uint32_t parameter;              // 28 shifted in through OUT 07EDh
    uint32_t readback;               // 2C rotated out through IN 07EDh
};
static_assert(sizeof(SysportState) == 48);
static_assert(offsetof(SysportState, ring_position) == 0x20);
static_assert(offsetof(SysportState, readback) == 0x2C);

extern SysportState sysport_state;

// Machine reset: clears the record. Bind: attaches IN/OUT 07EDh and 07EFh.
void sysport_reset(const MachineConfig &config);
void sysport_bind();

// The four port handlers.
void sysport_out_param(uint16_t port, uint8_t value);   // OUT 07EDh
void sysport_out_command(uint16_t port, uint8_t value); // OUT 07EFh
uint8_t sysport_in_param(uint16_t port);                // IN 07EDh
uint8_t sysport_in_answer(uint16_t port);               // IN 07EFh

// Sets the answer (at most 15 characters, the rest cut) and rewinds the
// read position. The formatting form writes printf-style first.
void sysport_set_answer(const char *text);
void sysport_format_answer(const char *format, ...) __attribute__((format(printf, 1, 2)));

// ---- Seams to the devices the commands reach ---------------------------------
// Each module that owns the hardware defines these.

// One disk BIOS call on the CPU registers, as INT 1Bh would make it: AH
// receives the status. "sasibios": the SASI/IDE table with the unit
// selection and boot countdown of INT 1Bh; "scsibios": the SCSI table for
// drive AL, false (AH untouched) when the call did one step of a longer job
// and must be made again with the same registers; "scsi_dev": the SCSI
// board's low-level device call.
void bios_sasi_sysport_call();
bool bios_scsi_sysport_call();
void scsi_bios_call();

// Host-drive commands; each sets its own answer.
void hostdrv_sysport_open();
void hostdrv_sysport_close();
void hostdrv_sysport_intr();
void hostdrv_sysport_setn();

// The interrupt lines of the sound parts the configuration commands name.
enum SysportSoundLine : int {
    SYSPORT_LINE_OPNA1 = 0, // first OPNA chip
    SYSPORT_LINE_OPNA2,     // second OPNA chip
    SYSPORT_LINE_PCM86,
    SYSPORT_LINE_CS4231,
    SYSPORT_LINE_SB16,    // setting it also recomputes the mixer's select code
    SYSPORT_LINE_MPU98II, // only while that interface is enabled
    SYSPORT_LINE_SMPU98,
};
// The part's line (FFh: none), or kSysportNotFitted when the part is absent.
inline constexpr uint8_t kSysportNotFitted = 254;
uint8_t sysport_sound_line(SysportSoundLine part);
void sysport_set_sound_line(SysportSoundLine part, uint8_t line);
// Changes the fitted sound board (ROM reset, stream reset, board reset and
// bind, FM timer preset, MIDI take-over, CD-DA stream); returns the board id
// fitted afterwards.
uint8_t sysport_change_sound_board(uint8_t id);
// Loads the sound ROM again.
void sysport_reload_sound_rom();
// The MIDI interfaces' side of a board change: a PC-9801-118 set lends its
// MIDI port pair to the MPU interface. Release detaches the pair the old
// set (08h, 45h) lent; take-over attaches it for the new set (08h, 45h,
// 46h, 68h) and moves the MPU-PC98II to IRQ 10 when the 118's MIDI
// interrupt setting asks for it.
void sysport_midi_release(uint8_t old_id);
void sysport_midi_take_over(uint8_t new_id);
// The IDE interrupt delays (storage/ide.h) and the accelerator model
// (wab/wab.h) are the devices' own calls.

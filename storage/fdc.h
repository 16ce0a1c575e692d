#pragma once
// The uPD765A floppy disk controller's register record. The image layer
// (storage/fdd.h) and the floppy BIOS work on it directly; the controller's
// ports, commands and timing build on the same record.
#include <cstddef>
#include <cstdint>

inline constexpr uint32_t kFdcBufferSize = 32768;

// Saved whole as state chunk "FDC"; the layout is part of the state file.
struct FdcState {
    uint8_t equip;        // bit d set: drive d is installed
    uint8_t port_4be;     // 1: port 4BEh is bound
    uint8_t density;      // interface density: 1 = 640 KB media, 2 = 1 MB media
    uint8_t us;           // current drive 0-3
    uint8_t hd;           // head select 0-1
    uint8_t mt;           // multi-track bit of the last command
    uint8_t mf;           // 40h MFM, 0 FM; FFh (set by the BIOS) = either
    uint8_t sk;           // skip bit of the last command
    uint8_t eot;          // end of track (last sector number)
    uint8_t gpl;          // gap length
    uint8_t dtl;          // data length
    uint8_t c;            // ID register C (cylinder)
    uint8_t h;            // ID register H (head)
    uint8_t r;            // ID register R (sector)
    uint8_t n;            // ID register N (size code: 128 << N bytes)
    uint8_t srt;          // SPECIFY step rate
    uint8_t hut;          // SPECIFY head unload time
    uint8_t hlt;          // SPECIFY head load time
    uint8_t nd;           // SPECIFY: 1 = non-DMA mode
    uint8_t stp;          // scan step
    uint8_t ncn;          // new cylinder of the last SEEK
    uint8_t sc;           // sectors per track of FORMAT
    uint8_t fill;         // fill byte D of FORMAT
    uint8_t msr;          // main status: 80h RQM, 40h DIO, 20h non-DMA, 10h busy, bits 0-3 seeking
    uint8_t int_pending;  // 1 after the interrupt fired, until every status word is read
    uint8_t last_byte;    // last byte read from the data port
    uint8_t tc;           // terminal count seen
    uint8_t id_counter;   // READ ID rotation counter
    uint8_t control;      // last value written to the control port
    uint8_t mode;         // port BEh: bit 0 1 MB interface, bit 1 density, bit 2 ready-change interrupts
    uint8_t reg_4be;      // last value written to port 4BEh
    uint32_t status[4];   // per drive ST0, ST1, ST2 bytes; non-zero = interrupt status pending
    uint8_t pcn[4];       // present cylinder of each drive
    uint8_t drive144[4];  // 1.44 MB mode bit of each drive
    uint32_t phase;       // 0 command, 1 parameters, 3 data in, 4 result, 5 data out, 6 end of sector
    uint32_t param_index; // parameter bytes received
    uint32_t param_left;  // parameter bytes still expected
    uint32_t buf_index;   // data or result bytes moved
    uint32_t buf_left;    // data or result bytes still to move
    uint8_t command;      // the command byte
    uint8_t params[8];    // parameter bytes
    uint8_t buffer[kFdcBufferSize]; // sector data, FORMAT IDs or result bytes
    uint8_t change_countdown[4];    // frames until a drive's delayed interrupt (0 = none)
    uint8_t change_st0[4];          // ST0 that the delayed interrupt reports
    // Per drive, the cylinder of the last SEEK: a READ or WRITE whose C
    // differs moves the head to C (an implied seek) unless the drive still
    // stands where that SEEK put it. Zero in states of older builds, as
    // after a reset.
    uint8_t seek_cylinder[4];
    uint8_t reserved[27];           // zero; keeps the chunk at its fixed size
};
static_assert(offsetof(FdcState, status) == 32);
static_assert(offsetof(FdcState, buffer) == 85);
static_assert(offsetof(FdcState, seek_cylinder) == 32861);
static_assert(offsetof(FdcState, reserved) == 32865);
static_assert(sizeof(FdcState) == 32892);

extern FdcState fdc;

struct EventItem;

// FdcState.phase
inline constexpr uint32_t FDC_PHASE_COMMAND = 0;
inline constexpr uint32_t FDC_PHASE_PARAMS = 1;
inline constexpr uint32_t FDC_PHASE_DATA_IN = 3;  // host to controller
inline constexpr uint32_t FDC_PHASE_RESULT = 4;
inline constexpr uint32_t FDC_PHASE_DATA_OUT = 5; // controller to host
inline constexpr uint32_t FDC_PHASE_END_SECTOR = 6;

// Result phase: seven bytes ST0 (head and unit, or the image's), ST1, ST2,
// C, H, R, N; the drive's status word is cleared, the DMA request dropped
// and the interrupt queued.
void fdc_result_phase();
// The same with ST0-ST2 taken from the current drive's status word.
void fdc_result_from_status();
// Before a transfer: no disk (48h) or, for a write, a protected disk (40h,
// ST1 02h) ends the command in the result phase and answers 0; else 1.
int fdc_check_ready(bool write);
// Machine initialisation: drives 0 and 1 installed, the mounts since forgotten.
void fdc_equipment_initialize();
// Event 22: the controller's interrupt.
void fdc_irq_event(EventItem *item);
// Queues the controller's interrupt 512 clocks from now.
void fdc_queue_interrupt();
// A loaded record whose indexes or phase are out of range becomes a reset
// controller.
void fdc_sanitize_loaded();
// Event 21: the floppy BIOS's seek busy time is over.
void fdd_busy_off_event(EventItem *item);
// The floppy BIOS moved drive's head to `cylinder`, transferring `amount`
// bytes: the seek sound and the busy time that follows.
void fdd_seek_move(int drive, uint8_t cylinder, uint32_t amount);
bool fdd_seek_busy();
// After a state load: no busy time survives.
void fdd_seek_after_load();

// The controller's DMA procedures ("dofd", "difd", "defd"), handed to the
// DMA controller for its channel.
void fdc_dma_out(uint8_t value);
uint8_t fdc_dma_in();
uint8_t fdc_dma_ext(uint8_t what);

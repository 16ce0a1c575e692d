#pragma once
// S98 register log: a recorder of sound-chip register writes in the body
// format of an S98 file. Each write becomes three bytes (device, register,
// value); elapsed ticks become sync commands in front of the next write.
// Bytes gather in a 32 KB buffer that goes to the file whenever it fills.
//
// Nothing in the machine opens a log, so the logger stays closed and every
// call returns at once; `s98_open_for_test` exists for the tests that check
// the byte format.
#include <cstdint>
#include <cstdio>

inline constexpr uint32_t kS98BufferSize = 32768;

// Command bytes of the log body.
inline constexpr uint8_t kS98Sync = 0xFF;     // one tick
inline constexpr uint8_t kS98SyncLong = 0xFE; // n ticks: n - 2 follows, 7 bits a byte, low group first
inline constexpr uint8_t kS98End = 0xFD;      // end of the body

struct S98Logger {
    std::FILE *file;        // open log, or null
    uint32_t pending_waits; // ticks not yet written
    uint32_t position;      // bytes used in `buffer`
    uint8_t buffer[kS98BufferSize];
};

extern S98Logger s98_logger;

// Session creation: no log.
void s98_init();
// Logs one register write; device 0 is bank 0 of an OPNA, 1 its bank 1.
void s98_write_reg(uint8_t device, uint8_t reg, uint8_t value);
// Writes the pending ticks as sync commands and clears the count.
void s98_flush_wait();
// Ends the body (FDh), writes the buffer out and closes the file. Nothing
// without an open log.
void s98_close();

// Tests only. Opens `path` for writing as the log body (no file header);
// false when it cannot be created. A log already open is closed first.
bool s98_open_for_test(const char *path);
// Tests only. Counts `ticks` ticks of the log clock, as the tick event of a
// full implementation would; nothing without an open log.
void s98_count_ticks_for_test(uint32_t ticks);

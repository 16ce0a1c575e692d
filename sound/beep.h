#pragma once
// The PC-98 beeper: a speaker driven by channel 1 of the interval timer and
// gated by bit 3 of system port C (0 = speaker on). Guests use it two ways:
// - tone: the channel runs as a rate or square-wave generator (PIT modes
//   2/3) and the program switches the speaker on and off; every on/off
//   change is kept with its time, and a square tone of the programmed pitch
//   sounds while the speaker is on;
// - PIT-DAC: the channel runs one-shot (PIT modes 0/1) and the program
//   writes counts at a high rate; every count is logged with the clock of
//   its write and played back as a sample level from that clock on (a count
//   that did not run out before the next write sounds as silence).
// The renderer is registered with the sound stream after every other source.
#include <cstddef>
#include <cstdint>

// BeepState.mode: bits 2-3 of the channel 1 control word.
enum BeepMode : uint8_t {
    BEEP_PIT_DAC = 0, // PIT modes 0/1
    BEEP_TONE = 1,    // PIT modes 2/3
    // 2 and 3 (PIT modes 4-7) are silent
};

inline constexpr uint32_t kBeepEventSlots = 256;
// From this many changes between two renders on, each change renders first.
inline constexpr uint32_t kBeepEventSyncFrom = 128;
// The PIT-DAC log holds this many counts (a power of two: indexes wrap).
inline constexpr uint32_t kBeepPcmLogSize = 0x100000;
inline constexpr uint32_t kBeepPcmLogMask = kBeepPcmLogSize - 1;

struct BeepEvent {
    uint32_t time;  // since the previous event (or the list start), 16.16 output samples
    uint32_t level; // 0 or 1
};

// Saved raw as chunk "BEEP" (2,108 bytes).
struct BeepState {
    uint16_t tone_phase;     // square-tone phase accumulator
    uint16_t tone_step;      // phase increment per quarter sample; 0 = no tone
    uint32_t sysport_enable; // 1 while port C bit 3 is 0
    // The timer count the tone step was computed from, so that a load at
    // another output rate can compute it again; 0 in records of older builds.
    uint32_t tone_count;
    uint8_t mode;            // BeepMode; 2 and 3 silent
    uint8_t reserved1[3];
    uint32_t pit_output;     // last level the timer reported (0/1)
    uint32_t level;          // pit_output AND sysport_enable
    uint32_t start_level;    // level at the start of the event list
    // The tone step and phase carry 16 more bits below the ones above (0 in
    // records of older builds): a step truncated to whole units leaves low
    // tones up to a semitone flat.
    uint32_t tone_step_fraction; // 1/65536 of a step unit
    uint32_t tone_phase_fraction;
    uint32_t tone_rate;      // the output rate the step was made for; 0 in older records
    uint32_t list_clock;     // CPU clock of the last event (or of the list restart)
    uint32_t pcm_read;       // PIT-DAC log read index, 0-FFFFFh
    uint32_t pcm_write;      // PIT-DAC log write index: the next entry
    uint32_t pcm_clock;      // CPU clock of the last log write
    uint32_t event_count;    // events since the list restart, 0-256
    BeepEvent events[kBeepEventSlots];
};
static_assert(sizeof(BeepState) == 2108);
static_assert(offsetof(BeepState, tone_count) == 8);
static_assert(offsetof(BeepState, mode) == 12);
static_assert(offsetof(BeepState, tone_step_fraction) == 28);
static_assert(offsetof(BeepState, list_clock) == 40);
static_assert(offsetof(BeepState, event_count) == 56);
static_assert(offsetof(BeepState, events) == 60);

// Not saved: set up at machine start and at clock changes.
struct BeepConfig {
    uint32_t rate;       // output rate in Hz, 0 without a stream
    uint32_t volume;     // 0 (silent) - 3
    uint32_t clock_step; // 16.16 output samples per CPU clock
};

// The counts the timer wrote on channel 1 in PIT-DAC mode, with the CPU
// clock of each write. Not saved.
struct BeepPcmLog {
    uint16_t values[kBeepPcmLogSize];
    uint32_t clocks[kBeepPcmLogSize];
};

// The DC level removed from PIT-DAC samples when "beep_no_offset" is on: the
// mean of the first 500 such samples since the program started. Never
// cleared (not even by a machine reset). The sum is 64-bit: 500 samples of a
// count of 65535 at volume 3 do not fit 32 bits.
struct BeepOffsetEstimate {
    int32_t mean;
    int32_t count;
    int64_t sum;
};

extern BeepState beep_state;
extern BeepConfig beep_config;
extern BeepPcmLog beep_pcm_log;
extern BeepOffsetEstimate beep_offset_estimate;

// Life cycle.
void beep_init(uint32_t rate); // rate, volume 2
void beep_deinit();
void beep_set_volume(uint8_t volume); // AND 3
void beep_change_clock();             // the clock step for pccore.real_clock
void beep_reset();                    // all of beep_state cleared, tone mode
// The event list starts again at the stream's last sync clock.
void beep_restart_list();
// Brings a "BEEP" record read from a state file into range: log indexes
// AND FFFFFh, event count at most 256, mode 0-3; the tone step is computed
// again for the present output rate (the file's may differ).
void beep_sanitize_loaded();

// What of the PIT-DAC log a saved state carries, in a chunk beside "BEEP"
// (whose layout is fixed): the count playing at the save, the guest's pace
// before it and the newest counts not yet played. Without it a load was
// silent (or clicked) until new counts showed the pace again.
inline constexpr uint32_t kBeepPcmKept = 16;
struct BeepPcmRecord {
    uint32_t playing; // 1: entry 0 is the count playing at the save
    uint32_t pace;    // the guest's pace before it in clocks, 0 unknown
    uint32_t count;   // entries, 0 to kBeepPcmKept, oldest first
    uint32_t reserved;
    uint32_t clocks[kBeepPcmKept];
    uint16_t values[kBeepPcmKept];
};
BeepPcmRecord beep_pcm_record();
// After "BEEP" was loaded and sanitised: puts the entries back at the end
// of the log (the write index as loaded) and the playback where it was.
void beep_pcm_restore(const BeepPcmRecord &record);

// The render callback (user: &beep_state).
void beep_render(void *user, int32_t *pcm, uint32_t frames);

// Hooks of the interval timer (channel 1).
void beep_set_frequency(uint16_t count); // pitch from the count (modes 2-7, and at reset)
void beep_set_mode(uint8_t ctrl);        // the channel's new control word
void beep_pit_output(int level);         // the channel's output changed
// A count byte written on channel 1: logged while in PIT-DAC mode. A
// `high_byte` completes the entry the low byte began; any other write is a
// new entry.
void beep_pcm_log_write(uint16_t value, int high_byte);
// A channel 1 control word: the log starts over when nothing was written to
// it for 20,000,000 clocks.
void beep_pcm_log_restart();

// Hook of the system port: port C changed (bit 3 = 0 is speaker on).
void beep_sysport_output();

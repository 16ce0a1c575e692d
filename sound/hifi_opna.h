#pragma once
// The high-accuracy OPNA engine object: one self-contained YM2608 per chip
// that renders FM (six channels and the LFO), SSG, ADPCM and rhythm into one
// stereo stream at the output rate. The chip front end reaches it only
// through the flat calls of sound/hifi.h; this header is for the engine's
// own units (sound/hifi_units.h) and their tests.
//
// The object is a small class chain with virtual slots in this order:
// HifiTimerBase (set status, reset status, timer-A overflow, reset),
// HifiOpnBase (+ interrupt), HifiOpna (its own reset, the destructor). The
// slots are taken per register write or reset, never per sample.
//
// The engine's timers are never counted: the guest's timers run in the
// front end (sound/fmtimer.h). Its status bits only gate its own interrupt
// operation, which does nothing; the guest reads the front end's status.
#include <cstdint>

#include "sound/hifi_fm.h"
#include "sound/hifi_units.h"

// Built once by the first engine construction; the FM core's tables live in
// hifi_fm_tables.
struct HifiTables {
    int32_t level[160];  // entry i + 32: 65536 x 2^(-i/8) - 1 for i = -32..127 (rhythm levels)
    int32_t lfo_pm[256]; // LFO step -> PM level (the step itself)
    int32_t lfo_am[256]; // LFO step -> AM level: a triangle 252..0..252 in steps of 4; -1 first while unbuilt
};
extern HifiTables hifi_tables;

class HifiTimerBase {
  public:
    virtual void set_status(uint32_t bits) = 0;
    virtual void reset_status(uint32_t bits) = 0;
    virtual void timer_a_overflow();
    virtual void reset();

    uint8_t status = 0;          // timer flags (unused: the timers never count here)
    uint8_t timer_control = 0;   // register 27h
    uint8_t timer_a_reg[2] = {}; // registers 24h, 25h
    uint32_t timer_a_period = 0; // in timer steps
    uint32_t timer_a_count = 0;
    uint32_t timer_b_period = 0;
    uint32_t timer_b_count = 0;
    uint32_t timer_step = 0; // one timer tick in 1/65536 microsecond

  protected:
    HifiTimerBase() = default;
    ~HifiTimerBase() = default;
    void set_timer_control(uint8_t value);
};

class HifiOpnBase : public HifiTimerBase {
  public:
    void set_status(uint32_t bits) override;
    void reset_status(uint32_t bits) override;
    void timer_a_overflow() override;
    void reset() override;
    virtual void interrupt(bool on);

    int32_t fm_volume = 16384;   // 16384 = 0 dB
    uint32_t chip_clock = 0;     // half the clock given to init
    uint32_t prescaled_rate = 0; // output rate once the prescaler is set
    uint32_t output_rate = 0;
    uint32_t status_word = 0;   // bits 0-4
    HifiChannel *csm = nullptr; // channel index 2
    uint8_t prescaler = 0;      // 0-2 (registers 2Dh-2Fh)
    HifiFmClock clock{};
    HifiSsg ssg;
    uint8_t pan[6] = {};        // bit 1 left, bit 0 right
    uint8_t freq_latch[9] = {}; // A4h-A6h, 1A4h-1A6h, ACh-AEh
    uint8_t reg22 = 0;          // LFO control
    uint32_t reg29 = 0;         // bit 7: channels 4-6 on; bits 0-4 interrupt enables
    uint32_t status_mask = 0;
    uint32_t status_next = 0;
    uint32_t lfo_counter = 0;      // bits 22-15 are the LFO step
    uint32_t lfo_step = 0;         // added per output sample, 0 while the LFO is off
    uint32_t freq[6] = {};         // block << 11 | F-number per channel
    uint32_t special_freq[3] = {}; // channel index 2 in special mode: A8h-AAh
    HifiAdpcm adpcm;
    uint32_t rhythm_mask = 0; // bit i mutes rhythm instrument i
    HifiChannel ch[6];
    uint32_t lfo_steps[8] = {}; // LFO step per frequency code, from the prescaler

  protected:
    HifiOpnBase();
    ~HifiOpnBase() = default;
};

class HifiOpna final : public HifiOpnBase {
  public:
    HifiOpna();
    void reset() override;
    virtual ~HifiOpna();

    // Chip clock in Hz (the board's; the chip halves it) and output rate.
    void init(uint32_t clock_hz, uint32_t rate);
    // Prescaler 0-2; `force` recomputes even when the index is unchanged.
    void set_prescaler(uint32_t p, bool force);
    // Chip samples per output sample in 1/128, unrounded.
    double exact_fm_ratio() const;
    // Address 000h-1FFh.
    void set_reg(uint32_t addr, uint8_t value);
    // Adds the FM channels into interleaved left/right.
    void mix_fm(int32_t *pcm, uint32_t frames);

    HifiRhythmSet rhythm;

  private:
    void set_lfo(uint8_t value);
    void key_control(uint8_t value);
    template <bool kLfo> void mix_channels(int32_t *pcm, uint32_t frames, uint32_t active, uint32_t lfo);
};

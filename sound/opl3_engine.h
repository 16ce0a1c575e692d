#pragma once
// The FM synthesis of the Yamaha YMF262 (OPL3), one native sample at a time:
// 36 operators in 18 channels over two register banks (the second bank is
// reachable in OPL3 mode only), two- and four-operator channels, the rhythm
// section on channels 6-8, amplitude and pitch LFO, the noise register, eight
// waveforms and four output lines. The native rate is the chip clock / 288:
// 50,000 Hz for the 14.4 MHz of the boards.
//
// The timers and the IRQ line belong to the chip wrapper (sound/opl3_chip.h),
// which decides at each status read whether a timer ran out: the host link
// below ignores every timer request, so the engine's own timers never run.
// The engine is used only through that wrapper.
#include <cstddef>
#include <cstdint>

inline constexpr uint32_t kOpl3Channels = 18;
inline constexpr uint32_t kOpl3Operators = 36;
inline constexpr uint32_t kOpl3Registers = 0x200; // bank 0 at 000h, bank 1 at 100h
inline constexpr uint32_t kOpl3Prescale = 8;      // clocks x 36 per native sample
inline constexpr size_t kOpl3EngineStateSize = 1002;

// Envelope states; a reset operator is in release.
enum Opl3EnvelopeState : uint8_t {
    OPL3_ENV_ATTACK = 1,
    OPL3_ENV_DECAY = 2,
    OPL3_ENV_SUSTAIN = 3,
    OPL3_ENV_RELEASE = 4,
};

// One operator: what the state saves, then the parameters prepared from the
// registers (rebuilt at every preparation of its channel).
struct Opl3Operator {
    uint16_t reg_offset;   // 00h-05h, 08h-0Dh, 10h-15h, plus 100h in bank 1
    uint32_t phase;        // 10.10 fixed point into the 1024-entry waveform
    uint16_t attenuation;  // 0-1023, 1023 = silent
    uint8_t env_state;     // Opl3EnvelopeState
    uint8_t flag;          // 0 after every clock
    uint8_t previous_key;  // keyed at the last preparation (0/1)
    uint8_t key_state;     // bit 0 key from B0h, bit 1 rhythm key from BDh
    uint8_t key_edge;      // a key went from off to on since the last preparation

    const uint16_t *waveform; // one of the engine's eight tables
    uint32_t phase_step;      // per sample, without vibrato
    uint16_t block_freq;      // block (bits 10-12) and F-number (bits 0-9)
    uint16_t total_level;     // 40h level plus key scaling, in attenuation units
    uint16_t sustain_level;   // in attenuation units
    uint8_t multiple;         // frequency multiple x 2
    uint8_t vibrato;          // 20h bit 6
    uint8_t am_mask;          // FFh when 20h bit 7 puts the AM LFO on the level
    uint8_t rate[5];          // envelope rate 0-63 per state (state 0: 63)
    uint8_t env_rate;         // rate of the current state
    uint16_t env_tick;        // 1 << (env_rate / 4): the bit of the rate's ticks
    uint16_t level;           // attenuation + total level
};

struct Opl3Channel {
    uint16_t reg_offset;   // 0-8, plus 100h in bank 1
    int16_t feedback[2];   // first operator's last two outputs, older first
    int16_t last_output;   // first operator's output of this sample
    Opl3Operator *op[4];   // two, four (four-operator channel) or none (its partner)

    uint8_t feedback_shift; // 10 - FB, 0 without feedback
    uint8_t routing;        // outputs 0-3 the result goes to, one bit each
    uint16_t connection;    // four-operator connection word
};

class Opl3Interface;

// The engine. The three virtual operations after the destructor are the
// interface's way back in (timer, interrupt check, mode register); the
// per-sample path calls none of them.
class Opl3Engine {
  public:
    explicit Opl3Engine(Opl3Interface &link);
    virtual ~Opl3Engine();
    Opl3Engine(const Opl3Engine &) = delete;
    Opl3Engine &operator=(const Opl3Engine &) = delete;

    // A timer ran out: timer 0 sets status bit 40h, timer 1 bit 20h, and the
    // timer is armed again. Nothing calls it while the host ignores timers.
    virtual void timer_expired(uint32_t timer);
    virtual void check_interrupts();
    // Register 04h (IRQ reset, timer masks and starts).
    virtual void mode_write(uint8_t value);

    Opl3Interface *link;
    uint32_t env_counter;   // +4 per native sample
    uint8_t status;         // bit 7 IRQ, 6 timer 1, 5 timer 2
    uint8_t prescale;       // 8
    uint8_t irq_mask;       // 60h
    uint8_t irq_state;
    uint8_t timer_a_running;
    uint8_t timer_b_running;
    uint8_t reserved;
    uint32_t modified;      // channels to prepare before the next sample
    uint32_t samples_since_prepare;
    uint16_t am_counter;    // 0-13439
    uint16_t pm_counter;
    uint32_t noise;         // the noise shift register
    uint8_t am_value;       // this sample's AM attenuation
    int8_t pm_offset;       // this sample's vibrato offset
    uint8_t regs[kOpl3Registers];
    uint16_t waveforms[8][1024]; // bits 0-14 attenuation (log scale), bit 15 sign
    Opl3Channel channels[kOpl3Channels];
    Opl3Operator operators[kOpl3Operators];
};

// The engine's link to its host and the chip's bus side: the address latch
// the ports select, then the engine. Timer, busy and IRQ requests are
// ignored here (the wrapper keeps the timers), external memory reads 0.
class Opl3Interface {
  public:
    Opl3Interface();
    virtual ~Opl3Interface();
    Opl3Interface(const Opl3Interface &) = delete;
    Opl3Interface &operator=(const Opl3Interface &) = delete;

    virtual void mode_write(uint8_t value); // to the engine's mode write
    virtual void check_interrupts();        // to the engine's interrupt check
    virtual void set_timer(uint32_t timer, int32_t duration_clocks);
    virtual void set_busy_end(uint32_t clocks);
    virtual bool is_busy();
    virtual void update_irq(bool asserted);
    virtual uint8_t external_read(uint32_t address);
    virtual void external_write(uint32_t address, uint8_t value);

    Opl3Engine *engine;
    uint16_t address; // 000h-1FFh
    Opl3Engine core;
};

// Registers 0, all operators silent in release, mode register 0. The
// envelope counter, LFO counters and noise register run on.
void opl3_engine_reset(Opl3Interface &chip);
// Port write: offset AND 3 is 0 (address, bank 0), 1 (data), 2 (address,
// bank 1; reaches bank 1 only in OPL3 mode or for register 05h), 3 (data).
void opl3_engine_write(Opl3Interface &chip, uint32_t offset, uint8_t value);
void opl3_engine_write_reg(Opl3Engine &engine, uint16_t reg, uint8_t value);
// Status byte of a port: port 0 the status (timer bits as unmasked by 04h),
// the others FFh.
uint8_t opl3_engine_status(const Opl3Engine &engine, uint32_t port);
// Renders `frames` native samples into `buffer` as four 32-bit values each
// (outputs 0-3, each in -32768..32767). True when any value was not 0.
bool opl3_engine_generate(Opl3Engine &engine, int32_t *buffer, uint32_t frames);

// The 1,002-byte state blob: `out` receives it; `opl3_state_load` reads one
// (missing bytes read as 0) and brings its values into range.
void opl3_state_save(Opl3Interface &chip, uint8_t *out);
void opl3_state_load(Opl3Interface &chip, const uint8_t *data, size_t size);

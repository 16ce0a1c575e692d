#pragma once
// The CT1741 DSP of the Sound Blaster 16 (version 4.12) and the board's
// mixer. The DSP takes commands and data on its write port, answers through
// a 64-byte queue, plays 8- and 16-bit mono or stereo PCM fetched by one DMA
// channel (0 or 3) into a 1 KB ring paced by event 29, plays single bytes
// written directly (10h), raises its interrupt at each block's end and mixes
// into the stream with the mixer's voice and master volumes. Recording
// commands keep their timing and interrupts but move no data.
//
// The board's ports (sound/sb16.h) reach these handlers; the record is part
// of "FMBOARD", saved whole, so its layout below is the file format.
#include <cstddef>
#include <cstdint>

#include "bus/iocore.h"

struct EventItem;

inline constexpr uint32_t kCt1741RingSize = 1024;
inline constexpr uint32_t kCt1741QueueSize = 64;
inline constexpr uint32_t kCt1741DirectSize = 16384;
inline constexpr uint8_t kCt1741NoChannel = 0xFF;

// Ct1741State.format
enum Ct1741Format : uint32_t {
    CT1741_FORMAT_NONE = 0,
    CT1741_FORMAT_ADPCM2 = 1,
    CT1741_FORMAT_ADPCM26 = 2,
    CT1741_FORMAT_ADPCM4 = 3,
    CT1741_FORMAT_PCM8 = 4,
    CT1741_FORMAT_PCM16 = 5,
};

// Ct1741State.mode
enum Ct1741Mode : uint32_t {
    CT1741_MODE_IDLE = 0,
    CT1741_MODE_DIRECT = 1,
    CT1741_MODE_OUTPUT = 2,
    CT1741_MODE_PAUSED = 3,
    CT1741_MODE_INPUT = 5,
};

// Mixer registers with a meaning of their own.
inline constexpr uint8_t kCt1741MixMasterLeft = 0x30;
inline constexpr uint8_t kCt1741MixMasterRight = 0x31;
inline constexpr uint8_t kCt1741MixVoiceLeft = 0x32;
inline constexpr uint8_t kCt1741MixVoiceRight = 0x33;
inline constexpr uint8_t kCt1741MixFmLeft = 0x34;
inline constexpr uint8_t kCt1741MixFmRight = 0x35;
inline constexpr uint8_t kCt1741MixIrqStatus = 0x82; // 40h + bit 0 (8-bit) / bit 1 (16-bit)

struct Ct1741State {
    // Mixer part, cleared by every board reset.
    uint8_t irq;              // 0: 3, 5, 10 or 12
    uint8_t dma_channel;      // 1: 0 or 3; FFh none
    uint16_t base;            // 2: base port (low part)
    uint8_t mixer_index;      // 4
    uint8_t mixer_reg[256];   // 5
    uint8_t reserved0[3];     // 261
    uint32_t volume[256];     // 264: 255 = full, by register number
    // DSP part.
    uint8_t stereo;           // 1288
    uint8_t paused_format;    // 1289: the format a continue (D4h) plays again
    uint8_t auto_init;        // 1290
    uint8_t reserved2;        //
    uint32_t format;          // 1292: Ct1741Format
    // 1296: the player's position between renders, in DSP frames (0-1): a
    // load that dropped it would shift single-cycle playback by up to a
    // frame. 0 in records of older builds, where these bytes were reserved.
    double play_fraction;
    uint32_t block;           // 1304: bytes (frames for 16-bit) per block
    uint8_t reserved4[2060];  //
    uint64_t attached;        // 3368: channel + 1 of the running link, 0 none (rebuilt after a load)
    uint8_t reserved5[4];     //
    uint32_t ring_size;       // 3380: 1024
    uint32_t ring_count;      // 3384: bytes in the ring
    uint32_t ring_read;       // 3388
    uint8_t reserved6[12];    //
    uint8_t ring[kCt1741RingSize]; // 3404
    uint32_t output_rate;     // 4428
    uint8_t auto_init_copy;   // 4432: kept when D9h/DAh clears auto_init
    uint8_t word_channel;     // 4433: 16-bit transfer with doubled counts and addresses
    uint8_t reserved7[2];     //
    uint32_t saved_count;     // 4436: the channel's own before doubling
    uint32_t saved_address;   // 4440
    uint8_t reserved8[4];     //
    uint8_t reset_state;      // 4448: 0 normal, 1 in reset, 2 after C6h
    uint8_t command;          // 4449: being collected, 0 none
    uint8_t needed;           // 4450: data bytes it takes
    uint8_t reserved9[65];    //
    uint8_t data[64];         // 4516
    uint32_t received;        // 4580
    uint8_t reserved10[4];    //
    uint8_t answer[kCt1741QueueSize]; // 4588
    uint32_t answer_read;     // 4652
    uint32_t answer_count;    // 4656
    uint8_t test_reg;         // 4660
    uint8_t reserved11[3];    //
    uint32_t busy;            // 4664: write-status bit 7
    uint32_t mode;            // 4668: Ct1741Mode
    uint32_t rate;            // 4672: Hz
    uint8_t irq_select;       // 4676: mixer 80h code
    uint8_t dma_select;       // 4677: mixer 81h code
    uint8_t last_command;     // 4678
    uint8_t reserved12;       //
    uint32_t run_bytes;       // 4680: taken from the channel in this run
    uint32_t block_done;      // 4684: bytes of the current block
    uint8_t speaker;          // 4688: FFh on
    uint8_t midi_blocked;     // 4689: 38h sends only while 0
    uint8_t reserved13[6];    //
};
static_assert(sizeof(Ct1741State) == 4696);
static_assert(offsetof(Ct1741State, volume) == 264);
static_assert(offsetof(Ct1741State, stereo) == 1288);
static_assert(offsetof(Ct1741State, format) == 1292);
static_assert(offsetof(Ct1741State, play_fraction) == 1296);
static_assert(offsetof(Ct1741State, block) == 1304);
static_assert(offsetof(Ct1741State, attached) == 3368);
static_assert(offsetof(Ct1741State, ring_size) == 3380);
static_assert(offsetof(Ct1741State, ring) == 3404);
static_assert(offsetof(Ct1741State, output_rate) == 4428);
static_assert(offsetof(Ct1741State, saved_count) == 4436);
static_assert(offsetof(Ct1741State, reset_state) == 4448);
static_assert(offsetof(Ct1741State, data) == 4516);
static_assert(offsetof(Ct1741State, answer) == 4588);
static_assert(offsetof(Ct1741State, test_reg) == 4660);
static_assert(offsetof(Ct1741State, rate) == 4672);
static_assert(offsetof(Ct1741State, run_bytes) == 4680);
static_assert(offsetof(Ct1741State, speaker) == 4688);

extern Ct1741State ct1741;

// ---- DSP ------------------------------------------------------------------------------------

// Board reset, after the mixer's: rate 22,050, select codes from the line
// and channel, the channel attached, ring and queue empty.
void ct1741_dsp_reset();
// Registers the renderer and attaches the DSP ports; the unbind detaches them.
void ct1741_dsp_bind();
void ct1741_dsp_unbind();
// After a state load: a record outside its ranges resets the DSP; the
// channel link is rebuilt from the channel byte.
void ct1741_after_load();

// The port handlers.
void ct1741_dsp_write_reset(uint16_t port, uint8_t value);
uint8_t ct1741_dsp_read_reset(uint16_t port);
void ct1741_dsp_write(uint16_t port, uint8_t value);
uint8_t ct1741_dsp_read_data(uint16_t port);
uint8_t ct1741_dsp_read_write_status(uint16_t port);
uint8_t ct1741_dsp_read_status(uint16_t port);
uint8_t ct1741_dsp_ack_irq16(uint16_t port);

// The DMA procedure set "dect" and event 29 "ectd".
uint8_t ct1741_dma_proc(uint8_t what);
void ct1741_dma_event(EventItem *item);
// The stream renderer (user: the record).
void ct1741_render(void *user, int32_t *pcm, uint32_t frames);

// Mixer codes: 80h from the line (3: 1, 5: 8, 10: 2, 12: 4, else 0), 81h
// from the channel (0: 01h, 3: 02h, else 0).
uint8_t ct1741_irq_select_code(uint8_t irq);
uint8_t ct1741_dma_select_code(uint8_t channel);
void ct1741_set_irq(uint8_t code);
void ct1741_set_dma(uint8_t code);
void ct1741_raise_irq();
void ct1741_clear_irq();

// One port of the board's map: at base + offset, either direction optional.
struct Ct1741Port {
    uint16_t offset;
    IoOutHandler out;
    IoInHandler in;
};
void ct1741_attach_ports(uint32_t base, const Ct1741Port *ports, size_t count);
void ct1741_detach_ports(uint32_t base, const Ct1741Port *ports, size_t count);

// ---- Mixer ----------------------------------------------------------------------------------

// Registers and volume words to their power-on values (index 00h does the same).
void ct1741_mixer_reset();
void ct1741_mixer_write_index(uint16_t port, uint8_t value);
uint8_t ct1741_mixer_read_index(uint16_t port);
void ct1741_mixer_write_data(uint16_t port, uint8_t value);
uint8_t ct1741_mixer_read_data(uint16_t port);
// The AT-compatible data port (225h): the 80h and 81h codes in AT numbering.
void ct1741_mixer_write_data_at(uint16_t port, uint8_t value);
uint8_t ct1741_mixer_read_data_at(uint16_t port);
void ct1741_mixer_bind();
void ct1741_mixer_unbind();

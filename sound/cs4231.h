#pragma once
// The CS4231 codec of the PC-9801-118 family (118, Mate-X PCM, WaveStar and
// their pairings with the 86 and the Sound Blaster 16): playback only. The
// guest reaches 32 indexed registers through an index/data pair, feeds a
// 2 KB ring by DMA (paced by event slot 19) or by programmed I/O, and the
// renderer plays the ring with linear interpolation at the output rate.
//
// Ports (WSS base B = F40h). B+0..B+7 and the extra pair F4Ah/F4Bh are not
// attached: the machine's default handlers forward them here while the
// codec is configured.
//   B+0  configuration: bits 0-2 DMA channel, bits 3-5 interrupt line
//   B+3  reads 04h            B+4  index: bits 0-4 register, bit 6 mode change
//   B+5  indexed register     B+6  status: bit 0 interrupt, bit 1 playback
//                                  data ready, bit 4 over/underrun
//   B+7  programmed I/O data (reads 80h)
//   F4Ah/F4Bh  extra register index/data (30h/31h: the OPL3's FM levels)
//   C24h index, C2Bh/C2Dh low/high byte of the port table (the binds read it)
//   480h/481h  a 256-byte identification table
// Indexed registers used here:
//   I6/I7   left/right output: bit 7 mute, bits 0-5 attenuation in 1.5 dB
//   I8      format: bit 0 crystal, bits 1-3 divisor, bits 4-7 sample format
//   I9      bit 0 playback enable, bit 6 programmed I/O
//   I10     bit 1 interrupt enable
//   I11     bit 5 auto-calibration in progress, bit 6 sample over/underrun
//   I14/I15 sample count (high/low)
//   I24     bit 4 playback interrupt
#include <cstddef>
#include <cstdint>

struct EventItem;
struct MachineConfig;

// Port table entries.
inline constexpr int kCs4231PortWss = 0;      // WSS base, F40h
inline constexpr int kCs4231PortIdentity = 1; // identity port, A460h or B460h
inline constexpr int kCs4231PortOpn = 4;      // OPN base of the board's OPNA
inline constexpr int kCs4231PortExtra = 5;    // extra register pair, F4Ah
inline constexpr int kCs4231PortIdent548E = 6;
inline constexpr int kCs4231PortOpl3 = 9;     // 1488h
inline constexpr int kCs4231PortMidi = 10;    // MIDI port pair, 148Ch
inline constexpr int kCs4231PortId480 = 11;   // 480h (+6: a read-only port)
inline constexpr int kCs4231PortIdent148E = 14;

inline constexpr uint32_t kCs4231RingSize = 2048;
inline constexpr uint8_t kCs4231None = 0xFF; // no interrupt line, no DMA channel

// Extra registers of the WaveStar (kept in the codec's extra area).
inline constexpr uint8_t kCs4231ExtraOpnLine = 0xFC;   // chip 0's saved timer line
inline constexpr uint8_t kCs4231ExtraPcm86Line = 0xFD; // the PCM86's saved line
inline constexpr uint8_t kCs4231ExtraCodecMode = 0xFE; // 1 = the codec owns A460h-A46Eh
inline constexpr uint8_t kCs4231ExtraMaster = 0xFF;    // master volume 0-15

// Chunk "FMBOARD" carries this record raw.
struct Cs4231State {
    uint32_t ring_size;        // 2048
    uint32_t buffered;         // bytes in the ring
    uint32_t read_index;       // 0-7FFh
    uint32_t write_index;      // 0-7FFh
    uint32_t position;         // resampler: bits 12+ frames, 0-11 fraction
    uint32_t step;             // 4096 x codec rate / output rate
    uint8_t configured;        // 1 after the board set the codec up
    uint8_t port_config_index; // port C24h
    uint8_t irq;               // FFh = none
    uint8_t dma_channel;       // FFh = none
    uint16_t port[16];         // port table
    uint8_t config;            // port B+0
    uint8_t index;             // port B+4
    uint8_t status;            // port B+6
    uint8_t reserved0;
    uint8_t board_id;          // identity port board byte: bit 0 the OPNA's second bank
    uint8_t extra_index;       // port F4Ah
    uint8_t reserved1[6];
    uint8_t reg[32];           // indexed registers I0-I31
    uint8_t ring[2048];        // playback ring
    uint8_t extra[256];        // extra registers by the F4Ah index
    uint32_t dma_counter;      // bytes toward the next sample-count interrupt
};
static_assert(sizeof(Cs4231State) == 2412);
static_assert(offsetof(Cs4231State, port) == 28);
static_assert(offsetof(Cs4231State, config) == 60);
static_assert(offsetof(Cs4231State, board_id) == 64);
static_assert(offsetof(Cs4231State, reg) == 72);
static_assert(offsetof(Cs4231State, ring) == 104);
static_assert(offsetof(Cs4231State, extra) == 2152);
static_assert(offsetof(Cs4231State, dma_counter) == 2408);
extern Cs4231State cs4231;

// Output rate of the stream (0: nothing plays, no DMA pacing).
void cs4231_set_rate(uint32_t rate);
// Every board reset: the codec back to unconfigured.
void cs4231_reset();
// The 118-family resets: lines, port table and register defaults for the
// set `id` (SoundBoardId).
void cs4231_config(const MachineConfig &config, uint32_t id);
// Renderer, the port-configuration and identification ports, the DMA channel.
void cs4231_bind();
void cs4231_unbind();
// After a state load: ring positions and counts brought into the ring.
void cs4231_after_load();

// The WSS window (B+0..B+7) and the extra pair, from the default handlers.
void cs4231_config_port_write(uint16_t port, uint8_t value);
uint8_t cs4231_config_port_read(uint16_t port);
void cs4231_ext_port_write(uint16_t port, uint8_t value);
uint8_t cs4231_ext_port_read(uint16_t port);

void cs4231_set_indexed_reg(uint32_t index, uint8_t value);
// Port B+7.
void cs4231_pio_write(uint8_t value);
// The DMA channel's start (0) / stop (2) notice ("decs").
uint8_t cs4231_dma_proc(uint8_t what);
// Event slot 19 ("ecsd"): fetches from the DMA channel into the ring.
void cs4231_dma_event(EventItem *item);
// Copies up to `wanted` bytes of the DMA channel into the ring from
// `position` on (wrapping); returns the count copied.
uint32_t cs4231_dma_fetch(uint32_t channel, uint8_t *ring, uint32_t position, uint32_t wanted);
// Renderer on the stream (user: &cs4231).
void cs4231_render(void *user, int32_t *pcm, uint32_t frames);

// The codec rate of an I8 value (crystal and divisor bits) in Hz.
uint32_t cs4231_codec_rate(uint8_t i8);
// Bytes per frame of an I8 value's format bits.
uint32_t cs4231_frame_bytes(uint8_t i8);
// Output gain of an I6/I7 value (1024 = 0 dB).
int32_t cs4231_gain(uint8_t value);

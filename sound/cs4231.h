#pragma once
// The CS4231 codec of the PC-9801-118 family, as far as the machine core
// needs it: while the codec is configured, ports nobody attached fall through
// to its Windows Sound System configuration window (8 ports from the WSS base)
// and its 2-port extra register window.
#include <cstddef>
#include <cstdint>

// Port table entries read by the machine core.
inline constexpr int kCs4231PortWss = 0;   // WSS base, F40h
inline constexpr int kCs4231PortExtra = 5; // extra register pair, F4Ah

// Chunk "FMBOARD" carries this record raw.
struct Cs4231State {
    uint32_t ring_size;      // 2048
    uint32_t buffered;       // bytes in the ring
    uint32_t read_index;     // 0-7FFh
    uint32_t write_index;    // 0-7FFh
    uint32_t position;       // resampler: bits 12+ frames, 0-11 fraction
    uint32_t step;           // 4096 x codec rate / output rate
    uint8_t configured;      // 1 after the board set the codec up
    uint8_t port_config_index; // port C24h
    uint8_t irq;             // FFh = none
    uint8_t dma_channel;     // FFh = none
    uint16_t port[16];       // port table
    uint8_t config;          // port F40h
    uint8_t index;           // port F44h
    uint8_t status;          // port F46h
    uint8_t reserved0;
    uint8_t board_id;        // identity port board byte
    uint8_t extra_index;     // port F4Ah
    uint8_t reserved1[6];
    uint8_t reg[32];         // indexed registers I0-I31
    uint8_t ring[2048];      // playback ring
    uint8_t extra[252];      // extra registers
    uint32_t dma_counter;    // bytes toward the next sample-count interrupt
    uint8_t reserved2[4];
};
static_assert(sizeof(Cs4231State) == 2412);
static_assert(offsetof(Cs4231State, port) == 28);
static_assert(offsetof(Cs4231State, reg) == 72);
static_assert(offsetof(Cs4231State, extra) == 2152);
extern Cs4231State cs4231;

// Every board reset: the codec back to unconfigured.
void cs4231_reset();
void cs4231_config_port_write(uint16_t port, uint8_t value);
uint8_t cs4231_config_port_read(uint16_t port);
void cs4231_ext_port_write(uint16_t port, uint8_t value);
uint8_t cs4231_ext_port_read(uint16_t port);

#pragma once
// The two cascaded 8259A interrupt controllers of the PC-98: the master takes
// IRQ 0-7 at ports 00h/02h, the slave IRQ 8-15 at 08h/0Ah and is wired to
// master input 7. Devices raise and clear request lines; before every CPU
// slice the frame loop asks pic_deliver_irq to hand the best acceptable
// request to the CPU.
//
// Two PC-98 habits are built in: a timer request that arrives while IRQ 0 is
// masked only lives for a short while (event slot 17), and a retrace request
// (IRQ 2) that arrives while IRQ 2 is in service is left for the next retrace.
#include <cstddef>
#include <cstdint>

struct MachineConfig;
struct EventItem;

// One 8259A. Saved raw (chunk "PIC", master then slave).
struct PicUnit {
    uint8_t icw[4];      // ICW1, ICW2 (vector base), ICW3 (cascade), ICW4
    uint8_t imr;         // interrupt mask register
    uint8_t isr;         // in-service register
    uint8_t irr;         // request register
    uint8_t ocw3;        // last OCW3: bit 0 read ISR, bit 5 special mask mode
    uint8_t pri;         // level with the highest priority (0-7)
    uint8_t icw_step;    // next ICW expected at the odd port; 0 = none
    uint8_t reserved[2]; // 0
};
static_assert(sizeof(PicUnit) == 12);
static_assert(offsetof(PicUnit, imr) == 4);
static_assert(offsetof(PicUnit, icw_step) == 9);

inline constexpr uint32_t kPicMaster = 0;
inline constexpr uint32_t kPicSlave = 1;

struct PicState {
    PicUnit unit[2]; // kPicMaster, kPicSlave
};
static_assert(sizeof(PicState) == 24);

extern PicState pic;

// Power-on: master vectors 08h-0Fh, slave 10h-17h, ICW sequences done.
void pic_reset(const MachineConfig &config);
// Ports 00h/02h (master) and 08h/0Ah (slave).
void pic_bind();
// Request line 0-15 (bit 3 selects the slave).
void pic_raise_irq(uint32_t irq);
void pic_clear_irq(uint32_t irq);
// Hands the best acceptable request to the CPU (cpu_interrupt, hardware),
// when the CPU takes interrupts. Called before each slice.
void pic_deliver_irq();
// Event slot 17 ("epic"): the masked timer request expires.
void pic_event(EventItem *item);

// The port handlers (even port: ICW1/OCW2/OCW3 and IRR/ISR; odd port: ICW2-4,
// OCW1 and IMR); bit 3 of the port selects the unit.
void pic_write_even(uint16_t port, uint8_t value);
void pic_write_odd(uint16_t port, uint8_t value);
uint8_t pic_read_even(uint16_t port);
uint8_t pic_read_odd(uint16_t port);

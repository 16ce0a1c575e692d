// INT 1Ah with AH bit 4: the printer BIOS on the parallel port (data at 40h,
// BUSY as port 42h bit 2, the strobe and the port set-up through 37h and 46h).
#include <utility>

#include "bios/bios_services.h"

#include "cpu/cpu.h"
#include "bus/iocore.h"
#include "bus/memory.h"

namespace {

// Port 42h bit 2: the printer takes a byte (not busy).
uint8_t printer_ready() {
    return (iocore_inp8(0x42) >> 2) & 1;
}

void set_ah(uint8_t value) {
    cpu_reg8(REG_EAX + 4) = value;
}

// AH = 30h: CX bytes from ES:BX, as long as the printer takes them.
void output_block() {
    uint16_t cx = cpu_reg16(REG_ECX);
    uint16_t bx = cpu_reg16(REG_EBX);
    uint8_t ah = cx ? 0 : 2;
    while (cx) {
        if (!printer_ready()) {
            ah = 2;
            break;
        }
        iocore_out8(0x40, memory_read8((uint32_t(cpu_state.sreg[SEG_ES]) << 4) + bx));
        bx++;
        cx--;
    }
    cpu_reg16(REG_EBX) = bx;
    cpu_reg16(REG_ECX) = cx;
    set_ah(ah);
}

} // namespace

// INT 1Ah with AH bit 4 clear.
void bios_printer_status() {
    set_ah(cpu_reg8(REG_EAX + 4) == 4 ? 2 : 0);
}

void bios_printer_call() {
    const uint8_t ah = cpu_reg8(REG_EAX + 4);
    switch (ah & 0x0F) {
    case 0:
        if (ah == 0x30) {
            output_block();
            return;
        }
        // Initialise: the printer's 8255 (46h) set up between a set and a
        // reset of system port C bit 6.
        for (const auto &[port, value] :
             {std::pair<uint16_t, uint8_t>{0x37, 0x0D}, {0x46, 0x82}, {0x46, 0x0F}, {0x37, 0x0C}})
            iocore_out8(port, value);
        set_ah(printer_ready());
        return;
    case 1:
        if (printer_ready()) {
            set_ah(1);
            iocore_out8(0x40, cpu_reg8(REG_EAX));
        } else {
            set_ah(2);
        }
        return;
    case 2: set_ah(printer_ready()); return;
    default: set_ah(0); return;
    }
}

// INT 1Bh: picks the device class from the DA/UA in AL, hands the call to an
// expansion ROM that claimed the class, or runs the hard-disk or floppy
// service and reports the status in AH and in the caller's saved carry.
#include "bios/bios_internal.h"
#include "bios/bios_services.h"
#include "bios/sysport.h"

#include "cpu/cpu.h"
#include "cpu/cpu_state.h"
#include "bus/memory.h"

namespace {

// Per device class, the segment high byte of an expansion ROM serving it.
constexpr uint16_t kRomClassTable = 0x04B0;
// Where a claiming ROM's INT 1Bh entry sits in its segment.
constexpr uint16_t kRomEntry = 0x0018;

struct FloppyKind {
    uint8_t bits;
    bool is_144;
    bool double_step;
};

// The drive kind of each floppy class (bit 0: 1 MB interface, bit 1:
// high-density media).
bool floppy_kind(uint8_t device_class, FloppyKind &kind) {
    switch (device_class) {
    case 0x1: kind = {1, false, false}; return true;
    case 0x3:
    case 0xB: kind = {3, true, false}; return true;
    case 0x5: kind = {0, false, true}; return true;
    case 0x7: kind = {0, false, false}; return true;
    case 0x9: kind = {3, false, false}; return true;
    case 0xF: kind = {2, false, false}; return true;
    default: return false;
    }
}

// The registers a claiming ROM finds below the caller's frame, in the order
// they are pushed: DS, SI, DI, ES, BP, DX, CX, BX, AX.
void hand_off_to_rom(uint8_t rom) {
    const uint16_t ss = cpu_state.sreg[SEG_SS];
    const uint16_t words[9] = {cpu_state.sreg[SEG_DS], cpu_reg16(REG_ESI), cpu_reg16(REG_EDI),
                               cpu_state.sreg[SEG_ES], cpu_reg16(REG_EBP), cpu_reg16(REG_EDX),
                               cpu_reg16(REG_ECX),     cpu_reg16(REG_EBX), cpu_reg16(REG_EAX)};
    uint16_t sp = cpu_reg16(REG_ESP);
    for (uint16_t word : words) {
        sp = uint16_t(sp - 2);
        memory_segoff_write16(ss, sp, word);
    }
    cpu_reg16(REG_ESP) = sp;
    cpu_reg16(REG_EBP) = sp;
    cpu_state.sreg[SEG_DS] = 0;
    cpu_reg16(REG_EBX) = kRomClassTable;
    cpu_reg16(REG_EAX) = uint16_t(rom << 8);
    cpu_state.sreg[SEG_CS] = uint16_t(rom << 8);
    cpu_state.eip = kRomEntry;
}

} // namespace

void bios_set_saved_carry(uint16_t offset, bool on) {
    const uint16_t ss = cpu_state.sreg[SEG_SS];
    const uint16_t at = uint16_t(cpu_reg16(REG_ESP) + offset);
    uint16_t flags = memory_segoff_read16(ss, at);
    flags = on ? uint16_t(flags | FLAG_CF) : uint16_t(flags & ~FLAG_CF);
    memory_segoff_write16(ss, at, flags);
}

void bios_disk_call() {
    const uint8_t al = cpu_reg8(REG_EAX);
    const uint8_t device_class = al >> 4;
    if (device_class == 0xC) {
        // The SCSI board's own device call reports for itself.
        scsi_bios_call();
        return;
    }
    if (device_class != 0x2 && device_class != 0xA) {
        const uint8_t rom = memory_segoff_read8(0, uint16_t(kRomClassTable + device_class));
        if (rom != 0) {
            hand_off_to_rom(rom);
            return;
        }
    }
    uint8_t status = 0x40;
    FloppyKind kind;
    if (device_class == 0x0 || device_class == 0x8)
        status = bios_sasi_disk_call();
    else if (device_class == 0x2 || device_class == 0xA) {
        status = bios_scsi_disk_call();
        if (bios_scsi_call_unfinished()) {
            // One step done: the slice ends, and the trap NOP runs again with
            // the registers as the caller left them. Interrupts the caller
            // allows are taken in between, as during a real controller's
            // long command.
            cpu_state.eip = (cpu_state.eip - 1) & 0xFFFF;
            if (cpu_state.remain_clock > 0) cpu_state.remain_clock = -1;
            return;
        }
    } else if (floppy_kind(device_class, kind))
        status = bios_fdd_call(kind.bits, kind.is_144, kind.double_step);
    cpu_reg8(REG_EAX + 4) = status; // AH
    bios_set_saved_carry(kSavedFlagsInt, status >= 0x20);
}

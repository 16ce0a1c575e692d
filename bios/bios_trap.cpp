// The trap dispatcher: a NOP in F8000h-FFFFFh lands here with its linear
// address, and the table below runs the service behind it.
#include "bios/bios.h"
#include "bios/bios_internal.h"
#include "bios/bios_services.h"
#include "bios/rom_image.h"
#include "cpu/cpu.h"
#include "cpu/exec.h"
#include "bus/event.h"
#include "bus/memory.h"
#include "board/pci.h"

int32_t bios_boot_countdown;

namespace {

void charge(int32_t clocks) {
    cpu_state.remain_clock -= clocks;
}

// As STI: interrupts on, single-step armed again from TF.
void set_interrupt_flag() {
    cpu_state.eflags |= FLAG_IF;
    cpu_state.trap = (cpu_state.eflags & FLAG_TF) ? 1 : 0;
}

uint16_t ip() {
    return uint16_t(cpu_state.eip);
}

// Services that may queue port traffic for a virtual-8086 guest: the
// replay starts only when the service did not move IP itself.
void run_replaying(void (*service)()) {
    biosioemu.count = 0;
    const uint16_t before = ip();
    service();
    if (ip() == before)
        biosioemu_start();
    else
        biosioemu.count = 0;
}

void int1a_call() {
    const uint8_t function = uint8_t(cpu_reg16(REG_EAX) >> 8);
    if (function == 0xB4)
        pci_bios_call_b4();
    else if (function == 0xB1)
        pci_bios_call_real();
    else
        bios_printer_call();
}

void bootstrap(bool jump) {
    bios_boot_countdown = 150;
    charge(2000);
    const uint16_t segment = bios_boot();
    if (!jump || !segment) return;
    set_interrupt_flag();
    cpu_state.sreg[SEG_CS] = segment;
    cpu_state.eip = 0;
}

// The ITF memory count with `fast_memcheck`: the NOP replaces the count
// decrement, stepping by the patched step word instead of one.
void itf_memory_count_step() {
    const uint16_t word = memory_load16(&main_memory[kItfBankBase + kItfCountStep]);
    const uint16_t step = word >= 128 ? uint16_t(word / 128) : 1;
    const uint16_t ss = cpu_state.sreg[SEG_SS];
    const uint16_t offset = uint16_t(cpu_reg16(REG_EBP) + 6);
    const uint16_t count = memory_segoff_read16(ss, offset);
    if (count <= step)
        cpu_state.eflags |= FLAG_ZF;
    else
        cpu_state.eflags &= ~FLAG_ZF;
    memory_segoff_write16(ss, offset, count > step ? uint16_t(count - step) : 0);
    cpu_state.eip = (cpu_state.eip + 2) & 0xFFFF;
}

constexpr uint32_t kLioFirst = 0xF9950;
constexpr uint32_t kLioServices = 17;
constexpr uint32_t kLioWait = 0xF9994;

} // namespace

void bios_trap(uint32_t address) {
    if (cpu_state.itf_bank) {
        if (address == 0xF9724) itf_memory_count_step();
        return;
    }
    switch (address) {
    case 0xFD880: bios_reset_trap(); return;
    case 0xFD884: bios_boot_setup_trap(); return;
    case 0xFD888: charge(500); bios_int09(); return;
    case 0xFD88C: charge(500); bios_rs232c_interrupt(); return;
    case 0xFD890: charge(500); bios_fdc_interrupt_2dd(); return;
    case 0xFD894: charge(500); bios_fdc_interrupt_2hd(); return;
    case 0xFD898: charge(200); run_replaying(bios_int18); return;
    case 0xFD89A:
    case 0xFD8AA:
    case 0xFD8AE: biosioemu_step(); return;
    case 0xFD89C: charge(200); bios_rs232c_call(); return;
    case 0xFD8A0: charge(200); bios_printer_status(); return;
    case 0xFD8A4: charge(200); int1a_call(); return;
    case 0xFD8A8:
        charge(200);
        set_interrupt_flag();
        run_replaying(bios_disk_call);
        return;
    case 0xFD8AC: charge(200); run_replaying(bios_timer_call); return;
    case 0xFD8B0: charge(200); bios_int1f(); return;
    case 0xFD8B4:
        set_interrupt_flag();
        bios_fdd_wait();
        return;
    case 0xFFFE8: bootstrap(true); return;
    case 0xFFFEC: bootstrap(false); return;
    case kLioWait:
        // Sit on the NOP until the GDC has finished drawing.
        if (event_is_queued(EVENT_GDC_DRAW)) {
            cpu_state.eip = (cpu_state.eip - 1) & 0xFFFF;
            cpu_state.remain_clock = -1;
        }
        return;
    default: break;
    }
    if (address >= kLioFirst && address < kLioFirst + 4 * kLioServices && (address & 3) == 0) {
        charge(500);
        lio_call(int((address - kLioFirst) / 4));
    }
}

void bios_trap_protected(uint32_t eip) {
    if (pci_state.bios32_entry != 0 && eip == pci_state.bios32_entry) {
        charge(200);
        pci_bios_call();
    }
}

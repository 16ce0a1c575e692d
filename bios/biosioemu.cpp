// BIOS I/O replay: port traffic queued by a service for a virtual-8086 guest
// is executed as real IN/OUT instructions at the stub's placeholder byte.
#include <cstring>

#include "bios/bios.h"
#include "cpu/cpu.h"
#include "bus/memory.h"

BiosIoEmuState biosioemu;

namespace {

void push_entry(uint8_t kind, uint16_t port, uint32_t data) {
    if (!biosioemu.enable || biosioemu.count >= kBiosIoEmuEntries) return;
    biosioemu.entries[biosioemu.count++] = BiosIoEmuEntry{kind, 0, port, data};
}

uint8_t &code_at_ip() {
    const uint32_t address = (uint32_t(cpu_state.sreg[SEG_CS]) << 4) + (cpu_state.eip & 0xFFFF);
    return main_memory[address & 0xFFFFF];
}

// Turns the placeholder at CS:IP into the top entry's IN or OUT.
void prepare_top_entry() {
    const BiosIoEmuEntry &entry = biosioemu.entries[--biosioemu.count];
    cpu_reg16(REG_EDX) = entry.port;
    const bool wide = entry.kind & kBiosIoEmuWide;
    if (entry.kind & kBiosIoEmuIn) {
        code_at_ip() = wide ? 0xED : 0xEC; // IN AX,DX / IN AL,DX
    } else {
        code_at_ip() = wide ? 0xEF : 0xEE; // OUT DX,AX / OUT DX,AL
        if (wide)
            cpu_state.regs[REG_EAX] = entry.data;
        else
            cpu_reg8(REG_EAX) = uint8_t(entry.data);
    }
}

} // namespace

void biosioemu_queue_out(uint16_t port, uint8_t value) {
    push_entry(0, port, value);
}

void biosioemu_queue_in(uint16_t port) {
    push_entry(kBiosIoEmuIn, port, 0);
}

void biosioemu_queue_out_first(uint16_t port, uint8_t value) {
    if (!biosioemu.enable || biosioemu.count >= kBiosIoEmuEntries) return;
    std::memmove(&biosioemu.entries[1], &biosioemu.entries[0], biosioemu.count * sizeof(BiosIoEmuEntry));
    biosioemu.entries[0] = BiosIoEmuEntry{0, 0, port, value};
    biosioemu.count++;
}

bool biosioemu_active() {
    return biosioemu.enable && cpu_state.protected_mode && (cpu_state.eflags & FLAG_VM);
}

void biosioemu_start() {
    if (!biosioemu.enable) return;
    if (biosioemu.count == 0) {
        cpu_state.eip = (cpu_state.eip + 2) & 0xFFFF; // over placeholder and replay NOP
        return;
    }
    biosioemu.saved_eax = cpu_state.regs[REG_EAX];
    biosioemu.saved_edx = cpu_state.regs[REG_EDX];
    prepare_top_entry();
}

// The replay NOP after each executed entry.
void biosioemu_step() {
    if (!biosioemu.enable) return;
    if (biosioemu.count == 0) {
        cpu_state.regs[REG_EAX] = biosioemu.saved_eax;
        cpu_state.regs[REG_EDX] = biosioemu.saved_edx;
        biosioemu.saved_eax = 0;
        biosioemu.saved_edx = 0;
        return;
    }
    cpu_state.eip = (cpu_state.eip - 2) & 0xFFFF;
    prepare_top_entry();
}

int biosioemu_load(const void *data, size_t length) {
    BiosIoEmuState loaded;
    if (length != sizeof loaded) {
        biosioemu.count = 0;
        return -1;
    }
    std::memcpy(&loaded, data, sizeof loaded);
    if (loaded.count > kBiosIoEmuEntries) {
        biosioemu.count = 0;
        return -1;
    }
    biosioemu = loaded;
    return 0;
}

// INT 1Fh: the block move between two 24-bit bases above or below 1 MB, and
// the PCI BIOS reached through AH = CCh.
#include <algorithm>

#include "bios/bios.h"
#include "bios/bios_internal.h"
#include "bios/bios_services.h"

#include "cpu/cpu.h"
#include "bus/memory.h"
#include "board/pci.h"

namespace {

constexpr uint32_t kPiece = 256;
constexpr uint32_t kA20Off = 0x000FFFFF;
constexpr uint32_t kA20Open = 0xFFFFFFFF;

struct Descriptor {
    uint32_t limit; // highest offset allowed
    uint32_t base;  // 24 bits
};

Descriptor descriptor_at(uint32_t address) {
    uint8_t d[5];
    memory_read_block(address, d, sizeof d);
    return {uint32_t(d[0] | d[1] << 8), uint32_t(d[2] | d[3] << 8 | d[4] << 16)};
}

// Copies CX bytes (0: 65536) from source base + SI to destination base + DI
// with every address line open; true when a limit stopped it.
bool block_move() {
    const uint32_t table = (uint32_t(cpu_state.sreg[SEG_ES]) << 4) + cpu_reg16(REG_EBX);
    const Descriptor source = descriptor_at(table + 0x10);
    const Descriptor destination = descriptor_at(table + 0x18);
    uint32_t left = cpu_reg16(REG_ECX) ? cpu_reg16(REG_ECX) : 0x10000;
    uint16_t si = cpu_reg16(REG_ESI);
    uint16_t di = cpu_reg16(REG_EDI);
    uint8_t buffer[kPiece];
    bool stopped = false;
    memory_set_a20_mask(kA20Open);
    while (left) {
        if (si > source.limit || di > destination.limit) {
            stopped = true;
            break;
        }
        const uint32_t n = std::min({left, kPiece, source.limit - si + 1, destination.limit - di + 1});
        memory_read_block(source.base + si, buffer, n);
        memory_write_block(destination.base + di, buffer, n);
        si = uint16_t(si + n);
        di = uint16_t(di + n);
        left -= n;
    }
    // The move leaves the twenty-first address line masked, whatever it was.
    memory_set_a20_mask(kA20Off);
    cpu_reg16(REG_ESI) = si;
    cpu_reg16(REG_EDI) = di;
    return stopped;
}

} // namespace

void bios_int1f() {
    const uint8_t function = cpu_reg8(REG_EAX + 4);
    if (function < 0x80) return;
    if (function == 0xCC) {
        // No saved DX on this stub's frame: the PCI call keeps DX as it is.
        const bool failed = pci_state.enabled ? pci_bios_call_int1f() : true;
        bios_set_saved_carry(kSavedFlagsInt, failed);
        return;
    }
    if (function == 0x90) {
        bios_set_saved_carry(kSavedFlagsInt, block_move());
        return;
    }
    if (!(function & 0x10)) bios_set_saved_carry(kSavedFlagsInt, false);
}

// The PCI BIOS: INT 1Ah AH = B1h (and INT 1Fh AH = CCh) in real or
// virtual-8086 mode, the 32-bit entry that the BIOS32 directory names, and
// the PC-98 extension INT 1Ah AH = B4h. The functions follow the published
// PCI BIOS interface over bus 0 of the machine's PCI state.
#include <initializer_list>

#include "bios/bios.h"
#include "bios/bios_internal.h"
#include "bios/bios_services.h"

#include "cpu/cpu.h"
#include "bus/memory.h"
#include "board/pci.h"

namespace {

// Return codes in AH.
constexpr uint8_t kSuccessful = 0x00;
constexpr uint8_t kFuncNotSupported = 0x81;
constexpr uint8_t kDeviceNotFound = 0x86;
constexpr uint8_t kBadRegisterNumber = 0x87;
constexpr uint8_t kSetFailed = 0x88;
constexpr uint8_t kBufferTooSmall = 0x89;

constexpr uint32_t kPciSignature = 0x20494350;  // "PCI "
constexpr uint32_t kAcfgSignature = 0x47464341; // "ACFG"
constexpr uint32_t kServicePci = 0x49435024;    // "$PCI"

// The INT 1Ah stub's frame while the PCI BIOS runs: return address of the
// stub's CALL, the caller's DX, DS, then IP, CS and FLAGS.
constexpr uint16_t kSavedDx = 2;
constexpr uint16_t kSavedFlagsPci = 10;

// How the caller came in: buffers at segment:offset (real, virtual-8086) or
// at a linear address (the 32-bit entry).
enum class Form { real, protected32 };

uint8_t &ah() {
    return cpu_reg8(REG_EAX + 4);
}

// Config space reads and writes go through the machine's configuration
// mechanism, with its own address register kept as the guest left it.
uint32_t config_access(uint32_t devfn, uint32_t reg, uint32_t width, bool write, uint32_t value) {
    const uint32_t saved = pci_state.address;
    pci_state.address = 0x80000000u | devfn << 8 | reg;
    uint32_t result = 0;
    if (write) {
        if (width == 1) pci_config_write8(0xCFC, uint8_t(value));
        if (width == 2) pci_config_write16(0xCFC, uint16_t(value));
        if (width == 4) pci_config_write32(0xCFC, value);
    } else {
        result = width == 1   ? pci_config_read8(0xCFC)
                 : width == 2 ? pci_config_read16(0xCFC)
                              : pci_config_read32(0xCFC);
    }
    pci_state.address = saved;
    return result;
}

const uint8_t *config_of(uint32_t slot) {
    return pci_state.slot[slot].config;
}

bool find_device(uint8_t &devfn) {
    const uint16_t device = cpu_reg16(REG_ECX);
    const uint16_t vendor = cpu_reg16(REG_EDX);
    for (uint32_t s = 0; s < kPciSlots; s++) {
        const uint8_t *c = config_of(s);
        if (pci_state.slot[s].present && (c[0] | c[1] << 8) == vendor && (c[2] | c[3] << 8) == device) {
            devfn = uint8_t(s * 8);
            return true;
        }
    }
    return false;
}

bool find_class(uint8_t &devfn) {
    const uint32_t class_code = cpu_state.regs[REG_ECX] & 0xFFFFFF;
    uint32_t index = cpu_reg16(REG_ESI);
    for (uint32_t s = 0; s < kPciSlots; s++) {
        const uint8_t *c = config_of(s);
        if (!pci_state.slot[s].present || uint32_t(c[9] | c[10] << 8 | c[11] << 16) != class_code) continue;
        if (index-- == 0) {
            devfn = uint8_t(s * 8);
            return true;
        }
    }
    return false;
}

// BH bus, BL device x 8 + function, DI register; the device answers when it
// is on bus 0 and present.
bool addressed_present() {
    return cpu_reg8(REG_EBX + 4) == 0 && pci_state.slot[cpu_reg8(REG_EBX) >> 3].present;
}

// A register whose access would run past the function's 256 bytes (a word
// at FFh, a dword at FDh-FFh) would reach the next slot's space.
bool beyond_space(uint32_t width) {
    return uint32_t(cpu_reg16(REG_EDI)) + width > kPciConfigSize;
}

void put_read_result(uint32_t width, uint32_t value) {
    if (width == 1) cpu_reg8(REG_ECX) = uint8_t(value);
    if (width == 2) cpu_reg16(REG_ECX) = uint16_t(value);
    if (width == 4) cpu_state.regs[REG_ECX] = value;
}

uint8_t read_config(uint32_t width) {
    const uint32_t ones = width == 4 ? 0xFFFFFFFFu : (1u << (8 * width)) - 1;
    if (!addressed_present()) {
        put_read_result(width, ones);
        return kSuccessful;
    }
    if (beyond_space(width)) {
        put_read_result(width, ones);
        return kBadRegisterNumber;
    }
    put_read_result(width, config_access(cpu_reg8(REG_EBX), cpu_reg16(REG_EDI), width, false, 0));
    return kSuccessful;
}

uint8_t write_config(uint32_t width) {
    if (!addressed_present()) return kDeviceNotFound;
    if (beyond_space(width)) return kBadRegisterNumber;
    config_access(cpu_reg8(REG_EBX), cpu_reg16(REG_EDI), width, true, cpu_state.regs[REG_ECX]);
    return kSuccessful;
}

// Guest memory of one form: segment:offset goes through physical memory,
// a 32-bit caller's addresses through its page tables.
void guest_read(Form form, uint32_t address, void *out, uint32_t length) {
    if (form == Form::real)
        memory_read_block(address, out, length);
    else
        memory_linear_read_block(address, out, length);
}
void guest_write(Form form, uint32_t address, const void *in, uint32_t length) {
    if (form == Form::real)
        memory_write_block(address, in, length);
    else
        memory_linear_write_block(address, in, length);
}

// ES:DI, or ES:EDI through ES's base for the 32-bit caller.
uint32_t es_di(Form form) {
    if (form == Form::real) return (uint32_t(cpu_state.sreg[SEG_ES]) << 4) + cpu_reg16(REG_EDI);
    return cpu_state.sreg_cache[SEG_ES].base + cpu_state.regs[REG_EDI];
}

// Function 0Eh: the IRQ routing table into the caller's buffer, described
// by {size, offset, segment} at ES:DI.
uint8_t irq_routing_options(Form form) {
    if (cpu_reg16(REG_EBX) != 0) return kFuncNotSupported;
    pci_write_bios32_directory();
    const uint32_t descriptor = es_di(form);
    uint8_t d[6];
    guest_read(form, descriptor, d, sizeof d);
    const uint16_t size = uint16_t(d[0] | d[1] << 8);
    const uint32_t buffer = (uint32_t(d[4] | d[5] << 8) << 4) + uint32_t(d[2] | d[3] << 8);
    const uint16_t length = uint16_t(pci_state.routing_count * sizeof(PciIrqRoute));
    const uint8_t stored[2] = {uint8_t(length), uint8_t(length >> 8)};
    guest_write(form, descriptor, stored, sizeof stored);
    if (size < length) return kBufferTooSmall;
    guest_write(form, buffer, pci_state.routing, length);
    cpu_reg16(REG_EBX) = pci_state.exclusive_irqs;
    return kSuccessful;
}

// Runs function AL AND 7Fh; the result goes to AH, the answer is true on
// failure.
bool pci_function(Form form) {
    uint8_t devfn = 0;
    uint8_t status = kSuccessful;
    switch (cpu_reg8(REG_EAX) & 0x7F) {
    case 0x01: // installation check
        cpu_state.regs[REG_EDX] = kPciSignature;
        cpu_reg8(REG_EAX) = 0x01; // configuration mechanism #1
        cpu_reg16(REG_EBX) = 0x0200;
        cpu_reg8(REG_ECX) = 0; // last bus
        pci_write_bios32_directory();
        break;
    case 0x02:
        if (find_device(devfn))
            cpu_reg16(REG_EBX) = devfn;
        else
            status = kDeviceNotFound;
        break;
    case 0x03:
        if (find_class(devfn))
            cpu_reg16(REG_EBX) = devfn;
        else
            status = kDeviceNotFound;
        break;
    case 0x08: status = read_config(1); break;
    case 0x09: status = read_config(2); break;
    case 0x0A: status = read_config(4); break;
    case 0x0B: status = write_config(1); break;
    case 0x0C: status = write_config(2); break;
    case 0x0D: status = write_config(4); break;
    case 0x0E: status = irq_routing_options(form); break;
    case 0x0F: status = kSetFailed; break;
    default: status = kFuncNotSupported; break;
    }
    ah() = status;
    return status != kSuccessful;
}

// The PC-98 configuration data of B4h function 06h: a length word, the
// number of devices, then per present device of bus 0 its device x 8,
// vendor, device id and class code (9 bytes).
uint32_t configuration_data(uint8_t (&out)[3 + 9 * kPciSlots]) {
    uint32_t n = 3;
    uint8_t count = 0;
    for (uint32_t s = 0; s < kPciSlots; s++) {
        if (!pci_state.slot[s].present) continue;
        const uint8_t *c = config_of(s);
        out[n++] = 0;
        out[n++] = uint8_t(s * 8);
        for (uint32_t i : {0u, 1u, 2u, 3u, 9u, 10u, 11u})
            out[n++] = c[i];
        count++;
    }
    out[0] = uint8_t(n);
    out[1] = uint8_t(n >> 8);
    out[2] = count;
    return n;
}

// The caller's DX sits in the stub's frame: it is taken from there and put
// back, so the stub's POP DX returns what the service answers.
void stack_dx_exchange_begin() {
    cpu_reg16(REG_EDX) =
        memory_segoff_read16(cpu_state.sreg[SEG_SS], uint16_t(cpu_reg16(REG_ESP) + kSavedDx));
}
void stack_dx_exchange_end() {
    memory_segoff_write16(cpu_state.sreg[SEG_SS], uint16_t(cpu_reg16(REG_ESP) + kSavedDx),
                          cpu_reg16(REG_EDX));
}

} // namespace

bool pci_bios_call_int1f() {
    return pci_function(Form::real);
}

void pci_bios_call_real() {
    if (!pci_state.enabled) return;
    stack_dx_exchange_begin();
    const bool failed = pci_function(Form::real);
    stack_dx_exchange_end();
    bios_set_saved_carry(kSavedFlagsPci, failed);
}

void pci_bios_call_b4() {
    if (!pci_state.enabled) return;
    stack_dx_exchange_begin();
    bool failed = false;
    const uint8_t al = cpu_reg8(REG_EAX);
    if ((al & 0x7F) == 0x00) {
        cpu_reg16(REG_EAX) = 0;
        cpu_state.regs[REG_EDX] = kAcfgSignature;
        cpu_reg16(REG_EBX) = 0x0208;
        cpu_reg16(REG_ECX) = 2;
        cpu_reg16(REG_ESI) = 31;
        pci_write_bios32_directory();
    } else if ((al & 0x7F) == 0x06 && cpu_reg16(REG_EBX) == 0) {
        pci_write_bios32_directory();
        // ES:DI holds a far pointer to the buffer (a 32-bit offset with AL bit 7).
        uint8_t pointer[6];
        memory_read_block(es_di(Form::real), pointer, sizeof pointer);
        uint32_t offset, segment;
        if (al & 0x80) {
            offset = uint32_t(pointer[0] | pointer[1] << 8 | pointer[2] << 16 | uint32_t(pointer[3]) << 24);
            segment = uint32_t(pointer[4] | pointer[5] << 8);
        } else {
            offset = uint32_t(pointer[0] | pointer[1] << 8);
            segment = uint32_t(pointer[2] | pointer[3] << 8);
        }
        uint8_t data[3 + 9 * kPciSlots];
        const uint32_t length = configuration_data(data);
        memory_write_block((segment << 4) + offset, data, length);
        ah() = kSuccessful;
    } else {
        ah() = kFuncNotSupported;
        failed = true;
    }
    stack_dx_exchange_end();
    bios_set_saved_carry(kSavedFlagsPci, failed);
}

// The 32-bit entry: a far call from protected mode; the carry goes straight
// into the caller's flags, which the RETF keeps.
void pci_bios_call() {
    bool failed;
    if (cpu_state.regs[REG_EAX] == kServicePci) {
        // The BIOS32 directory's service query: where the PCI entry lies.
        cpu_reg16(REG_EAX) = 0;
        cpu_state.regs[REG_ECX] = 1;
        cpu_state.regs[REG_EBX] = pci_state.bios32_entry & 0x000FF000;
        cpu_state.regs[REG_EDX] = pci_state.bios32_entry & 0x00000FFF;
        failed = false;
    } else {
        failed = pci_function(Form::protected32);
    }
    if (failed)
        cpu_state.eflags |= FLAG_CF;
    else
        cpu_state.eflags &= ~FLAG_CF;
}

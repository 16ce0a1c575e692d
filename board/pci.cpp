#include "board/pci.h"

#include <cstring>

#include "bus/cpu_link.h"
#include "core/bios_path.h"
#include "util/file.h"
#include "bus/iocore.h"
#include "core/machine_config.h"
#include "bus/memory.h"
#include "util/text.h"

PciState pci_state;
PciBinding pci_binding;

namespace {

// Configuration address register (CF8h, dword)
//   bit 31     enable: data-port writes are ignored while clear
//   bits 16-23 bus
//   bits 11-15 device
//   bits 8-10  function
//   bits 0-7   register
constexpr uint32_t kAddressEnable = 0x80000000;

uint32_t address_bus() {
    return (pci_state.address >> 16) & 0xFF;
}
uint32_t address_device() {
    return (pci_state.address >> 11) & 0x1F;
}
uint32_t address_function() {
    return (pci_state.address >> 8) & 0x07;
}

// Register addressed through data port `port`. Every byte of an access wraps
// inside the function's 256 bytes, so no access ever reaches the read-only
// mask or runs past the space.
uint32_t data_register(uint16_t port) {
    return (pci_state.address + (port - 0xCFCu)) & 0xFF;
}

// Guest addresses the ROM area of main_memory holds one to one.
constexpr uint32_t kGuestTop = 0x110000;
// Where the BIOS set-up may record a BIOS32 directory: one the ROM image
// already carries (F0000h-FFFFBh, dword steps) or a free paragraph it picks.
constexpr uint32_t kDirectoryFirst = 0xF0000;
constexpr uint32_t kDirectoryLast = 0xFFFFC;

// The write-enable bits of ram_write_mask that register 64h drives: bits 10-11
// one by one, bits 12-15 together.
constexpr uint16_t kRamMaskKept = 0x03FF;
constexpr uint16_t kRamMaskPair = 0x0C00;
constexpr uint16_t kRamMaskAll = 0xF000;

void nop_write(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) {}

void empty_slot(PciSlot &slot) {
    slot = PciSlot{};
    std::memset(slot.config, 0xFF, sizeof(slot.config));
    std::memset(slot.readonly, 0xFF, sizeof(slot.readonly));
}

// A present device with every configuration and mask byte 0 before its own
// values go in.
PciSlot &claim_slot(uint32_t device) {
    PciSlot &slot = pci_state.slot[device];
    slot = PciSlot{};
    slot.present = 1;
    return slot;
}

void put16(uint8_t *p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

// Configuration header: vendor, device, command, status, revision, class.
struct PciHeader {
    uint16_t vendor;
    uint16_t device;
    uint16_t command;
    uint16_t status;
    uint8_t revision;
    uint32_t class_code; // base, sub-class, interface
};

void put_header(PciSlot &slot, const PciHeader &h) {
    put16(slot.config + 0x00, h.vendor);
    put16(slot.config + 0x02, h.device);
    put16(slot.config + 0x04, h.command);
    put16(slot.config + 0x06, h.status);
    slot.config[0x08] = h.revision;
    slot.config[0x09] = static_cast<uint8_t>(h.class_code);
    slot.config[0x0A] = static_cast<uint8_t>(h.class_code >> 8);
    slot.config[0x0B] = static_cast<uint8_t>(h.class_code >> 16);
}

void set_readonly(PciSlot &slot, uint32_t first, uint32_t last) {
    std::memset(slot.readonly + first, 0xFF, last - first + 1);
}

void build_host_bridge(uint8_t pcmc) {
    PciSlot &slot = claim_slot(0);
    PciHeader h{0x8086, 0x04A3, 0x0006, 0x0200, 0x02, 0x060000}; // 82434LX PCMC
    if (pcmc == PCI_PCMC_82441FX) {
        h.device = 0x1237;
    } else if (pcmc == PCI_PCMC_WILDCAT) {
        h.vendor = 0x1004;
        h.device = 0x0007;
    }
    put_header(slot, h);
    // The device-specific registers as the firmware leaves them, among them
    // the DRAM row boundaries at 60h-65h.
    slot.config[0x41] = 0x01;
    slot.config[0x51] = 0x01;
    slot.config[0x52] = 0x01;
    slot.config[0x57] = 0x01;
    slot.config[0x60] = 0x10;
    std::memset(slot.config + 0x61, 0x20, 5);
    set_readonly(slot, 0x00, 0x03);
    set_readonly(slot, 0x06, 0x0B);
    set_readonly(slot, 0x10, 0x27); // base address registers: nothing to map
    set_readonly(slot, 0x30, 0x33); // expansion ROM base
    slot.not_routed = 1;
}

// NEC's PCI-to-C-bus bridge, with the values its firmware leaves in the
// device-specific registers; 60h-63h steer the four PCI interrupt links to
// IRQ 3, 5, 6 and 12, the lines the routing table offers.
void build_cbus_bridge() {
    PciSlot &slot = claim_slot(6);
    put_header(slot, {0x1033, 0x0001, 0x010F, 0x0200, 0x01, 0x068000});
    static constexpr uint8_t kWindows[] = {0x10, 0x00, 0xEF, 0x00, 0xFA, 0xFF, 0xFB,
                                           0xFF, 0xFE, 0xFF, 0xFE, 0xFF, 0xFF, 0xFF};
    std::memcpy(slot.config + 0x40, kWindows, sizeof(kWindows));
    slot.config[0x51] = 0x01;
    slot.config[0x52] = 0x02;
    slot.config[0x59] = 0x09;
    slot.config[0x5A] = 0x0A;
    slot.config[0x5B] = 0x0B;
    slot.config[0x5D] = 0x0D;
    static constexpr uint8_t kLinkIrqs[] = {0x03, 0x05, 0x06, 0x0C};
    std::memcpy(slot.config + 0x60, kLinkIrqs, sizeof(kLinkIrqs));
    set_readonly(slot, 0x00, 0x43);
    slot.not_routed = 1;
}

// NEC's second fixed device, class 0380h (other display controller).
void build_display_bridge() {
    PciSlot &slot = claim_slot(7);
    put_header(slot, {0x1033, 0x0009, 0x0003, 0x0280, 0x01, 0x038000});
    set_readonly(slot, 0x00, 0x43);
    slot.not_routed = 1;
}

// A far call to the entry point lands on a NOP the BIOS trap catches and a
// RETF; it only goes in where the ROM image left the two bytes free.
void install_bios32_entry() {
    if (!pci_state.bios32_enabled || pci_state.bios32_entry != 0) return;
    uint8_t *entry = main_memory + kPciBios32Entry;
    if (entry[0] == 0 && entry[1] == 0) {
        entry[0] = 0x90; // NOP
        entry[1] = 0xCB; // RETF
        pci_state.bios32_entry = kPciBios32Entry;
    } else {
        pci_state.bios32_entry = 0;
    }
}

void config_write(uint32_t reg, uint32_t width, uint32_t value) {
    if (!(pci_state.address & kAddressEnable)) return;
    const uint32_t device = address_device();
    if (device != 0 && !pci_state.enabled) return;

    PciSlot &slot = pci_state.slot[device];
    if (address_bus() == 0 && slot.present) {
        for (uint32_t i = 0; i < width; ++i) {
            const uint32_t r = (reg + i) & 0xFF;
            const auto b = static_cast<uint8_t>(value >> (8 * i));
            slot.config[r] =
                static_cast<uint8_t>((slot.config[r] & slot.readonly[r]) | (b & ~slot.readonly[r]));
        }
        if (const PciWriteCallback cb = pci_binding.write[device])
            cb(device, address_function(), reg, width, value);
    }

    // Host bridge register 64h: the write enables of the D0000h-DFFFFh RAM.
    // They answer on every model, PCI bus or not, and on any bus number.
    //   bits 4-5 of the third byte of a dword, else of the last byte written:
    //           write enables of two 4 KB pages (mask bits 10-11)
    //   top bit of the access: write enable of four more pages (mask bits 12-15)
    if (device == 0 && reg == 0x64) {
        const uint32_t pair = value >> (8 * (width == 4 ? 2 : width - 1));
        uint16_t mask = cpu_state.ram_write_mask & kRamMaskKept;
        mask |= static_cast<uint16_t>((pair << 6) & kRamMaskPair);
        if ((value >> (8 * width - 1)) & 1) mask |= kRamMaskAll;
        cpu_state.ram_write_mask = mask;
    }
}

uint32_t config_read(uint32_t reg, uint32_t width) {
    const uint32_t device = address_device();
    const PciSlot &slot = pci_state.slot[device];
    if (address_bus() != 0 || (device != 0 && !pci_state.enabled) || !slot.present) {
        return width == 4 ? 0xFFFFFFFFu : (1u << (8 * width)) - 1;
    }
    uint32_t value = 0;
    for (uint32_t i = 0; i < width; ++i)
        value |= uint32_t{slot.config[(reg + i) & 0xFF]} << (8 * i);
    return value;
}

// Byte registers of CF8h-CFBh, separate from the dword address register.
// Bit 0 of CF8h does not hold a value.
void address_byte_out(uint16_t port, uint8_t value) {
    const uint32_t i = port - 0xCF8u;
    pci_state.byte_reg[i] = (i == 0) ? static_cast<uint8_t>(value & 0xFE) : value;
}

uint8_t address_byte_in(uint16_t port) {
    return pci_state.byte_reg[port - 0xCF8u];
}

FileHandle *open_firmware(const char *name, char *path) {
    pccore_bios_path(path, name, FILE_PATH_CAPACITY);
    return file_open_read(path);
}

} // namespace

void pci_reset(const MachineConfig &config) {
    pci_state = PciState{};
    pci_binding = PciBinding{};
    pci_state.enabled = config.pci_enable ? 1 : 0;
    pci_state.bios32_enabled = config.pci_bios32 ? 1 : 0;
    pci_state.reset_marker = 0xFE;
    pci_load_bios_rom(config);
    for (PciSlot &slot : pci_state.slot)
        empty_slot(slot);
    if (pci_state.enabled) {
        build_host_bridge(config.pci_pcmc);
        pci_state.bios32_entry = 0;
    }
}

void pci_bind() {
    for (uint16_t port = 0xCF8; port <= 0xCFB; ++port) {
        iocore_attach_out(port, address_byte_out);
        iocore_attach_in(port, address_byte_in);
    }
    for (uint16_t port = 0xCFC; port <= 0xCFF; ++port) {
        iocore_attach_out(port, pci_config_write8);
        iocore_attach_in(port, pci_config_read8);
    }
    std::memset(pci_state.bind_scratch, 0, sizeof(pci_state.bind_scratch));
    if (!pci_state.enabled) return;

    pci_set_write_callback(0, nop_write);
    build_cbus_bridge();
    build_display_bridge();
    pci_set_write_callback(6, nop_write);
    pci_set_write_callback(7, nop_write);
    install_bios32_entry();
    pci_write_bios32_directory();
    pci_build_irq_routing();
}

void pci_after_load() {
    pci_binding = PciBinding{};
    for (PciSlot &slot : pci_state.slot)
        std::memset(slot.reserved_callback, 0, sizeof(slot.reserved_callback));
    pci_state.rom_name[sizeof(pci_state.rom_name) - 1] = '\0';
    if (pci_state.routing_count > kPciRoutingMax) pci_state.routing_count = kPciRoutingMax;
    const uint32_t dir = pci_state.bios32_directory;
    if (dir != 0 && (dir < kDirectoryFirst || dir > kDirectoryLast)) pci_state.bios32_directory = 0;
}

void pci_set_write_callback(uint32_t device, PciWriteCallback callback) {
    if (device < kPciSlots) pci_binding.write[device] = callback;
}

void pci_config_write8(uint16_t port, uint8_t value) {
    config_write(data_register(port), 1, value);
}
uint8_t pci_config_read8(uint16_t port) {
    return static_cast<uint8_t>(config_read(data_register(port), 1));
}

void pci_config_write16(uint16_t port, uint16_t value) {
    config_write(data_register(port), 2, value);
}
uint16_t pci_config_read16(uint16_t port) {
    return static_cast<uint16_t>(config_read(data_register(port), 2));
}

void pci_config_write32(uint16_t port, uint32_t value) {
    if (port == 0xCF8) {
        pci_state.address = value;
    } else {
        config_write(data_register(port), 4, value);
    }
}

uint32_t pci_config_read32(uint16_t port) {
    if (port == 0xCF8) return pci_state.address;
    return config_read(data_register(port), 4);
}

// BIOS32 Service Directory (16 bytes, paragraph aligned)
//   0  "_32_"       signature
//   4  entry point  32-bit physical address
//   8  revision     00h
//   9  length       01h (paragraphs)
//   10 checksum     the 16 bytes sum to 0
//   11 reserved     five zero bytes
void pci_write_bios32_directory() {
    const uint32_t dir = pci_state.bios32_directory;
    if (dir == 0 || dir > kGuestTop - 16) return;
    uint8_t *p = main_memory + dir;
    std::memset(p, 0, 16);
    if (pci_state.bios32_entry == 0 || !pci_state.bios32_enabled) return;
    std::memcpy(p, "_32_", 4);
    for (int i = 0; i < 4; ++i)
        p[4 + i] = static_cast<uint8_t>(pci_state.bios32_entry >> (8 * i));
    p[9] = 0x01;
    uint8_t sum = 0;
    for (int i = 0; i < 16; ++i)
        sum = static_cast<uint8_t>(sum + p[i]);
    p[10] = static_cast<uint8_t>(-sum);
}

void pci_build_irq_routing() {
    pci_state.routing_count = 0;
    std::memset(pci_state.routing, 0, sizeof(pci_state.routing));
    pci_state.exclusive_irqs = 0;

    for (uint32_t d = 1; d < kPciSlots; ++d) {
        const PciSlot &slot = pci_state.slot[d];
        uint8_t links[4];
        uint8_t slot_number;
        if (slot.present && !slot.not_routed) {
            // Config 41h names the pin the device uses (1 = INTA), 40h the
            // link it is wired to.
            for (uint32_t n = 1; n <= 4; ++n)
                links[n - 1] = (slot.config[0x41] == n) ? slot.config[0x40] : 0;
            slot_number = slot.routing_slot;
            pci_state.exclusive_irqs |= kPciIrqBitmap;
        } else if (d >= 12 && d <= 15) {
            // The four PCI slots: each pin rotated one link further on the
            // next slot, as the slots are wired on the board.
            links[0] = static_cast<uint8_t>((d % 4) + 1);
            links[1] = static_cast<uint8_t>(((d + 1) % 4) + 1);
            links[2] = static_cast<uint8_t>(((d % 4) ^ 2) + 1);
            links[3] = static_cast<uint8_t>(((d - 1) % 4) + 1);
            slot_number = static_cast<uint8_t>(d - 11);
        } else {
            continue;
        }
        PciIrqRoute &route = pci_state.routing[pci_state.routing_count++];
        route.bus = 0;
        route.devfn = static_cast<uint8_t>(d * 8);
        for (int n = 0; n < 4; ++n) {
            route.pin[n].link = links[n];
            put16(route.pin[n].bitmap, kPciIrqBitmap);
        }
        route.slot = slot_number;
    }
}

// The firmware folder comes from `machine_config`, the record passed here.
void pci_load_bios_rom(const MachineConfig &) {
    pci_state.rom_name[0] = '\0';
    char path[FILE_PATH_CAPACITY];
    FileHandle *file = open_firmware("pci.rom", path);
    if (!file) file = open_firmware("bank0.bin", path);
    if (file) {
        if (file_read(file, pci_state.rom, kPciRomFileSize) == kPciRomFileSize) {
            text_copy(pci_state.rom_name, file_get_name(path), sizeof(pci_state.rom_name));
        } else {
            // A truncated image is no ROM: leave the area as without a file.
            std::memset(pci_state.rom, 0, kPciRomFileSize);
        }
        file_close(file);
    }
    pci_state.byte_reg[0] = 0x00;
    pci_state.byte_reg[1] = 0x00;
    pci_state.byte_reg[2] = 0x00;
    pci_state.byte_reg[3] = 0x80;
}

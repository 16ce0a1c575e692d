#pragma once
// The PCI bus of the PC-9821 models.
//
// Configuration mechanism #1: a 32-bit address register at CF8h (bit 31
// enable, bus, device, function, register) and a data window at CFCh-CFFh,
// over the 32 device slots of bus 0. Slot 0 is the host bridge, 6 and 7 are
// NEC's fixed bridges; a board with a PCI face (the Cirrus accelerator) claims
// a slot of its own in its bind. The bus also carries what the PCI BIOS hands
// to the guest: the IRQ routing table and the BIOS32 service directory.
//
// With the bus off no slot is present, but the host bridge's register 64h
// still drives the write enables of the D0000h-DFFFFh RAM, which the memory
// map honours on every PC-98.
#include <cstddef>
#include <cstdint>

struct MachineConfig;

inline constexpr uint32_t kPciSlots = 32;
inline constexpr uint32_t kPciConfigSize = 256;
inline constexpr uint32_t kPciRomSize = 0x10000;    // ROM image area
inline constexpr uint32_t kPciRomFileSize = 0x8000; // what a ROM file supplies
inline constexpr uint32_t kPciRoutingMax = 32;
inline constexpr uint32_t kPciBios32Entry = 0xFFFE0; // far-call target the BIOS trap answers
inline constexpr uint16_t kPciIrqBitmap = 0x1068;    // IRQ 3, 5, 6 and 12 may be routed to PCI

// The host bridge identities of option "pci_pcmc".
enum PciPcmc : uint8_t {
    PCI_PCMC_82434LX = 0, // Intel Mercury/Neptune
    PCI_PCMC_82441FX = 1, // Intel Natoma
    PCI_PCMC_WILDCAT = 2, // VLSI Wildcat
};

// One device of bus 0 (536 bytes in the saved image).
struct PciSlot {
    uint8_t present;                  // a device answers here
    uint8_t reserved0[7];             //
    uint8_t reserved_callback[8];     // always 0: write callbacks live in PciBinding, never in a file
    uint8_t routing_slot;             // slot number reported in the IRQ routing table
    uint8_t not_routed;               // the device gets no IRQ routing entry
    uint8_t reserved1[2];             //
    uint8_t config[kPciConfigSize];   // configuration space
    uint8_t readonly[kPciConfigSize]; // a 1 bit keeps the old configuration bit on writes
    uint8_t reserved2[4];             //
};
static_assert(sizeof(PciSlot) == 536);

// One row of the PCI IRQ routing table, in the published $PIR layout.
struct PciIrqPin {
    uint8_t link;      // link value, 0 = not connected
    uint8_t bitmap[2]; // IRQs the link may take, little-endian
};
struct PciIrqRoute {
    uint8_t bus;
    uint8_t devfn;    // device x 8 + function
    PciIrqPin pin[4]; // INTA-INTD
    uint8_t slot;     // physical slot number, 0 = built in
    uint8_t reserved;
};
static_assert(sizeof(PciIrqRoute) == 16);

// The whole bus, saved raw as chunk "PCI": the layout is the file format.
struct PciState {
    uint8_t enabled;           // option "pci_enable"
    uint8_t byte_reg[4];       // byte registers of CF8h-CFBh (00h 00h 00h 80h after reset)
    uint8_t reserved0[3];      //
    uint32_t address;          // CF8h: bit 31 enable, 16-23 bus, 11-15 device, 8-10 function, 0-7 register
    uint8_t reserved1[4];      //
    PciSlot slot[kPciSlots];   // devices 0-31 of bus 0
    uint8_t reserved2;         //
    uint8_t reset_marker;      // FEh after reset; nothing reads it
    uint8_t rom[kPciRomSize];  // PCI BIOS ROM image; the first 32 KB come from the file
    char rom_name[16];         // file name of the loaded ROM, or empty
    uint8_t bios32_enabled;    // option "pci_bios32"
    uint8_t reserved3;         //
    uint32_t bios32_directory; // guest address of the "_32_" directory, 0 = none
    uint32_t bios32_entry;     // kPciBios32Entry, or 0 when not installed
    uint16_t routing_count;    // rows used in `routing`
    PciIrqRoute routing[kPciRoutingMax]; // IRQ routing table
    uint16_t exclusive_irqs;             // IRQs routed to PCI devices only
    uint8_t bind_scratch[1026];          // cleared at every bind; nothing reads it
    uint8_t reserved4[6];                //
};
static_assert(sizeof(PciState) == 84280);
static_assert(offsetof(PciState, address) == 8);
static_assert(offsetof(PciState, slot) == 16);
static_assert(offsetof(PciState, reset_marker) == 0x4311);
static_assert(offsetof(PciState, rom) == 0x4312);
static_assert(offsetof(PciState, rom_name) == 0x14312);
static_assert(offsetof(PciState, bios32_enabled) == 0x14322);
static_assert(offsetof(PciState, bios32_directory) == 0x14324);
static_assert(offsetof(PciState, bios32_entry) == 0x14328);
static_assert(offsetof(PciState, routing_count) == 0x1432C);
static_assert(offsetof(PciState, routing) == 0x1432E);
static_assert(offsetof(PciState, exclusive_irqs) == 0x1452E);
static_assert(offsetof(PciState, bind_scratch) == 0x14530);

// Called after a configuration write has been merged through the read-only
// mask: device, function, first register, width in bytes (1, 2, 4), value.
using PciWriteCallback = void (*)(uint32_t device, uint32_t function, uint32_t reg, uint32_t width,
                                  uint32_t value);

// Host-side companions of the slots, set by the binds; never saved.
struct PciBinding {
    PciWriteCallback write[kPciSlots]; // or null
};

extern PciState pci_state;
extern PciBinding pci_binding;

// Power-on: clears the bus, takes "pci_enable" and "pci_bios32", loads the
// ROM, empties every slot and, with the bus on, builds the host bridge.
void pci_reset(const MachineConfig &config);
// Attaches CF8h-CFFh; with the bus on, rebuilds the fixed bridges, installs
// the BIOS32 entry point and directory and the IRQ routing table.
void pci_bind();
// After a state image was read into pci_state and before pci_bind: drops
// anything a file may carry in place of host pointers and brings counts and
// guest addresses back into range.
void pci_after_load();

// Puts the write callback of one slot (the slot's own bind does this again
// after every reset and state load).
void pci_set_write_callback(uint32_t device, PciWriteCallback callback);

// Byte handlers of CFCh-CFFh.
void pci_config_write8(uint16_t port, uint8_t value);
uint8_t pci_config_read8(uint16_t port);
// Word handlers of CFCh-CFEh and dword handlers of CF8h (address) and CFCh
// (data), called by the wide port dispatch.
void pci_config_write16(uint16_t port, uint16_t value);
uint16_t pci_config_read16(uint16_t port);
void pci_config_write32(uint16_t port, uint32_t value);
uint32_t pci_config_read32(uint16_t port);

// Writes the 16-byte BIOS32 service directory at its recorded address (or
// clears it when BIOS32 is off); nothing without a recorded address.
void pci_write_bios32_directory();
// Rebuilds the IRQ routing table from the present slots and the four
// PCI slots (devices 12-15).
void pci_build_irq_routing();
// "pci.rom", else "bank0.bin", from the firmware folder into the ROM area.
void pci_load_bios_rom(const MachineConfig &config);

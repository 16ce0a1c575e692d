// Temporary bodies until the PCI bus lands; the real module replaces this file.
#include "machine/pci.h"

void pci_reset(const MachineConfig &) {}
void pci_bind() {}
void pci_load_bios_rom() {}
void pci_config_write16(uint16_t, uint16_t) {}
uint16_t pci_config_read16(uint16_t) { return 0xFFFF; }
void pci_config_write32(uint16_t, uint32_t) {}
uint32_t pci_config_read32(uint16_t) { return 0xFFFFFFFF; }

#pragma once
// The PCI bus of the PC-9821 models (configuration mechanism #1 at CF8h-CFFh).
#include <cstdint>

struct MachineConfig;

void pci_reset(const MachineConfig &config);
void pci_bind();
// Reads "pci.rom" (or "bank0.bin") from the firmware folder into the ROM
// image area; also on every CPU-only reset.
void pci_load_bios_rom();
// Word handlers of CFCh-CFEh and dword handlers of CF8h (address) and CFCh
// (data), called by the wide port dispatch.
void pci_config_write16(uint16_t port, uint16_t value);
uint16_t pci_config_read16(uint16_t port);
void pci_config_write32(uint16_t port, uint32_t value);
uint32_t pci_config_read32(uint16_t port);

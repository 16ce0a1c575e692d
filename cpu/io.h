#pragma once
// CPU port I/O: the privilege rule (IOPL, and the TSS I/O permission bitmap
// in virtual-8086 mode or when CPL > IOPL) in front of the machine's port
// dispatch (bus/iocore.h), which charges the device wait.
#include <cstdint>

uint8_t cpu_io_in8(uint32_t port);
uint16_t cpu_io_in16(uint32_t port);
uint32_t cpu_io_in32(uint32_t port);
void cpu_io_out8(uint32_t port, uint8_t value);
void cpu_io_out16(uint32_t port, uint16_t value);
void cpu_io_out32(uint32_t port, uint32_t value);

// Returns when an n-byte access at `port` is allowed by the bitmap, else #GP(0).
void cpu_io_permission_check(uint32_t port, uint32_t n);

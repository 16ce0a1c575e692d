#pragma once
// What the key state needs from the host platform layer and the machine
// core. Until those exist, machine/keystat_seams_stub.cpp holds weak
// stand-ins that their real definitions replace.
#include <cstddef>
#include <cstdint>

// The host's monotonic clock in milliseconds, wrapping at 32 bits.
uint32_t host_clock_ms();
// The path of `name` in the firmware folder (`machine_config.bios_dir`), or
// behind the current folder when none is set; at most `size` bytes.
void pccore_bios_path(char *destination, const char *name, std::size_t size);

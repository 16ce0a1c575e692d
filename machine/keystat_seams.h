#pragma once
// What the key state needs from the host platform layer (its clock) and the
// machine core (the firmware-folder lookup).
#include <cstddef>
#include <cstdint>

#include "engine/host_platform.h"

// The path of `name` in the firmware folder (`machine_config.bios_dir`), or
// behind the current folder when none is set; at most `size` bytes.
void pccore_bios_path(char *destination, const char *name, std::size_t size);

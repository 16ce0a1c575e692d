#pragma once
// The firmware-folder lookup shared by every ROM, sample and key-map file.
#include <cstddef>

// The path of `name` in the firmware folder (`machine_config.bios_dir`), or
// behind the current folder when none is set; at most `size` bytes.
void pccore_bios_path(char *destination, const char *name, std::size_t size);

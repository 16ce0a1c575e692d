#pragma once
// The firmware-folder lookup shared by every ROM, sample and key-map file.
#include <cstddef>

// The path of `name` in the firmware folder (`machine_config.bios_dir`); the
// empty path when no folder is set, or, with a log line, when the whole
// path would not fit `size` bytes (a cut path would name another file).
void pccore_bios_path(char *destination, const char *name, std::size_t size);

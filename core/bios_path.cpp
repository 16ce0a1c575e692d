// The firmware-folder lookup: every ROM, sample and key-map file is found here.

#include "core/bios_path.h"

#include <cstring>
#include <string>

#include "util/file.h"
#include "core/machine_config.h"
#include "util/text.h"

void pccore_bios_path(char *destination, const char *name, std::size_t size) {
    if (!destination || size == 0) return;
    destination[0] = '\0';
    // Without a firmware folder nothing is read from the file system.
    if (!machine_config.bios_dir[0] || !name) return;
    const std::size_t dir = strnlen(machine_config.bios_dir, sizeof machine_config.bios_dir);
    const bool slash = machine_config.bios_dir[dir - 1] == '/';
    const std::size_t length = dir + (slash ? 0 : 1) + std::strlen(name);
    if (length >= size) {
        file_log((std::string("Path too long, firmware file not looked up: ") + machine_config.bios_dir +
                  (slash ? "" : "/") + name)
                     .c_str());
        return;
    }
    std::memcpy(destination, machine_config.bios_dir, dir);
    if (!slash) destination[dir] = '/';
    std::memcpy(destination + dir + (slash ? 0 : 1), name, std::strlen(name) + 1);
}

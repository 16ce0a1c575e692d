// The firmware-folder lookup: every ROM, sample and key-map file is found here.

#include "machine/bios_path.h"

#include "machine/file.h"
#include "machine/machine_config.h"
#include "machine/text.h"

void pccore_bios_path(char *destination, const char *name, std::size_t size) {
    if (!destination || size == 0) return;
    if (machine_config.bios_dir[0]) {
        text_copy(destination, machine_config.bios_dir, size);
        file_add_separator(destination, size);
        file_append_name(destination, name, static_cast<int>(size));
    } else {
        text_copy(destination, file_current_path(name), size);
    }
}

// Weak stand-ins for the host clock and the firmware-folder path; the host
// platform layer and the machine core define the real ones.
#include <ctime>

#include "machine/file.h"
#include "machine/keystat_seams.h"
#include "machine/machine_config.h"
#include "machine/text.h"

__attribute__((weak)) uint32_t host_clock_ms() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return uint32_t(uint64_t(now.tv_sec) * 1000u + uint64_t(now.tv_nsec) / 1000000u);
}

__attribute__((weak)) void pccore_bios_path(char *destination, const char *name, std::size_t size) {
    if (!destination || size == 0) return;
    if (machine_config.bios_dir[0]) {
        text_copy(destination, machine_config.bios_dir, size);
        file_add_separator(destination, size);
        text_concat(destination, name, size);
    } else {
        text_copy(destination, file_current_path(name), size);
    }
}

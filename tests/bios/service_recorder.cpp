// Recording bodies for the services behind bios/bios_services.h whose
// modules are still pending; they take the place of the weak stand-ins. The
// keyboard, CRT and LIO BIOS are real and the tests watch what they do instead.
#include "tests/bios/service_recorder.h"

#include "bios/bios_services.h"
#include "cpu/cpu.h"

std::vector<ServiceCall> service_calls;
uint16_t boot_segment = 0;

namespace {
void note(const char *name) {
    service_calls.push_back({name, cpu_state.remain_clock});
}
} // namespace

void bios_fdc_interrupt_2dd() { note("bios_fdc_interrupt_2dd"); }
void bios_fdc_interrupt_2hd() { note("bios_fdc_interrupt_2hd"); }
void bios_fdd_wait() { note("bios_fdd_wait"); }
uint16_t bios_boot() {
    note("bios_boot");
    return boot_segment;
}

// Recording bodies for the services behind bios/bios_services.h whose
// modules are still pending; they take the place of the weak stand-ins. The
// keyboard, CRT and LIO BIOS are real and the tests watch what they do instead.
#include "tests/bios/service_recorder.h"

#include "bios/bios_services.h"
#include "cpu/cpu.h"

std::vector<ServiceCall> service_calls;

namespace {
void note(const char *name) {
    service_calls.push_back({name, cpu_state.remain_clock});
}
} // namespace

void bios_rs232c_interrupt() { note("bios_rs232c_interrupt"); }
void bios_rs232c_call() { note("bios_rs232c_call"); }
void bios_printer_status() { note("bios_printer_status"); }
void bios_printer_call() { note("bios_printer_call"); }
void bios_timer_call() { note("bios_timer_call"); }
void bios_int1f() { note("bios_int1f"); }
void pci_bios_call() { note("pci_bios_call"); }
void pci_bios_call_real() { note("pci_bios_call_real"); }
void pci_bios_call_b4() { note("pci_bios_call_b4"); }

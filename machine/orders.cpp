// The device lists the power-on reset and the state load run.
#include "machine/orders.h"

#include <iterator>

#include "bios/bios.h"
#include "board/calendar.h"
#include "board/gpib.h"
#include "board/keyboard.h"
#include "board/mouse.h"
#include "board/pc9861k.h"
#include "board/pci.h"
#include "board/pit.h"
#include "board/rs232c.h"
#include "board/sysports.h"
#include "bus/dmac.h"
#include "bus/iocore.h"
#include "bus/pic.h"
#include "display/display.h"
#include "core/pccore.h"
#include "machine/pccore_trace.h"
#include "midi/midi.h"
#include "storage/storage.h"
#include "wab/wab.h"

namespace {

// Main-board devices, reset in this order at every power-on ...
constexpr PccoreResetStep kDeviceResets[] = {
    PCCORE_STEP(cgrom_reset),      PCCORE_STEP(crtc_reset),   PCCORE_STEP(dmac_reset),    PCCORE_STEP(gdc_reset),
    PCCORE_STEP(fdc_reset),        PCCORE_STEP(keyboard_reset), PCCORE_STEP(nmiio_reset), PCCORE_STEP(pic_reset),
    PCCORE_STEP(printer_reset),    PCCORE_STEP(rs232c_reset), PCCORE_STEP(systemport_reset), PCCORE_STEP(upd4990_reset),
    PCCORE_STEP(toggle_reset),     PCCORE_STEP(pit_reset),    PCCORE_STEP(mouse_reset),   PCCORE_STEP(artic_reset),
    PCCORE_STEP(egc_reset),        PCCORE_STEP(sysport_reset), PCCORE_STEP(necio_reset),  PCCORE_STEP(epson_reset),
    PCCORE_STEP(emsio_reset),      PCCORE_STEP(pci_reset),
};
// Stops the build when an entry is added or lost without the count being changed. It cannot notice
// two entries that swapped places.
static_assert(std::size(kDeviceResets) == 22);

// ... and bound in this one (the CPU ports have no reset).
constexpr PccoreBindStep kDeviceBinds[] = {
    PCCORE_STEP(cgrom_bind),   PCCORE_STEP(cpuio_bind),    PCCORE_STEP(crtc_bind),    PCCORE_STEP(dmac_bind),
    PCCORE_STEP(gdc_bind),     PCCORE_STEP(fdc_bind),      PCCORE_STEP(keyboard_bind), PCCORE_STEP(nmiio_bind),
    PCCORE_STEP(pic_bind),     PCCORE_STEP(printer_bind),  PCCORE_STEP(rs232c_bind),  PCCORE_STEP(systemport_bind),
    PCCORE_STEP(upd4990_bind), PCCORE_STEP(toggle_bind),   PCCORE_STEP(pit_bind),     PCCORE_STEP(mouse_bind),
    PCCORE_STEP(artic_bind),   PCCORE_STEP(egc_bind),      PCCORE_STEP(sysport_bind), PCCORE_STEP(necio_bind),
    PCCORE_STEP(epson_bind),   PCCORE_STEP(emsio_bind),    PCCORE_STEP(pci_bind),
};
// One more than the resets: the same 22 devices in the same order, plus cpuio_bind in second
// place.
static_assert(std::size(kDeviceBinds) == 23);

// The extension boards, reset in this order after the main-board devices ...
constexpr PccoreResetStep kBoardResets[] = {
    PCCORE_STEP(ide_reset),  PCCORE_STEP(clvga_reset), PCCORE_STEP(wab_reset),     PCCORE_STEP(scsi_reset),
    PCCORE_STEP(pc9861k_reset), PCCORE_STEP(gpib_reset), PCCORE_STEP(pegc_reset),  PCCORE_STEP(mpu98ii_reset),
    PCCORE_STEP(smpu98_reset),
};
static_assert(std::size(kBoardResets) == 9);

// ... and bound in this one: the relay comes before the Cirrus chip here,
// unlike the resets.
constexpr PccoreBindStep kBoardBinds[] = {
    PCCORE_STEP(ide_bind),  PCCORE_STEP(wab_bind),  PCCORE_STEP(clvga_bind),   PCCORE_STEP(scsi_bind),
    PCCORE_STEP(pc9861k_bind), PCCORE_STEP(gpib_bind), PCCORE_STEP(pegc_bind), PCCORE_STEP(mpu98ii_bind),
    PCCORE_STEP(smpu98_bind),
};
static_assert(std::size(kBoardBinds) == 9);

} // namespace

// pccore_reset calls this after pccore_derive has filled pccore and event_reset_all has run, so a
// device reset sees the new clocks and may queue events that will not be wiped.
void iocore_reset(const MachineConfig &config) {
    pccore_run_steps(kDeviceResets, config);
}

// Must follow iocore_build, as pccore_reset does.
void iocore_bind() {
    // The wait is counted in CPU clocks, and one base-clock cycle lasts multiplier of them: at
    // multiplier 8 an access costs 8. pccore_change_multiplier sets this field by the same rule,
    // so the two places have to stay in step. pccore_derive has clamped the multiplier to at least
    // 1, so the wait is not zero.
    iocore.wait = pccore.multiplier;
    pccore_run_steps(kDeviceBinds);
}

// All nine resets run whatever the configuration enables; each receives it as an argument. By this
// point pccore_reset has already set kDiskIfScsi in pccore.disk_if if a SCSI unit is attached.
void cbus_reset(const MachineConfig &config) {
    pccore_run_steps(kBoardResets, config);
}

// Runs after iocore_bind and before fmboard_bind. Binds are passed no configuration, so they work
// from state set up earlier.
void cbus_bind() {
    pccore_run_steps(kBoardBinds);
}

#include "bus/cbus.h"

#include <iterator>

#include "display/display.h"
#include "board/gpib.h"
#include "board/pc9861k.h"
#include "machine/pccore_trace.h"
#include "midi/midi.h"
#include "storage/storage.h"
#include "wab/wab.h"

namespace {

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

void cbus_reset(const MachineConfig &config) {
    pccore_run_steps(kBoardResets, config);
}

void cbus_bind() {
    pccore_run_steps(kBoardBinds);
}

void cbus_attach_sound_ports(uint32_t base, const IoOutHandler out[4], const IoInHandler in[4]) {
    for (uint32_t k = 0; k < 4; ++k) {
        if (out && out[k]) iocore_attach_out_mirrored(base + 2 * k, out[k]);
        if (in && in[k]) iocore_attach_in_mirrored(base + 2 * k, in[k]);
    }
}

void cbus_detach_sound_ports(uint32_t base) {
    for (uint32_t k = 0; k < 4; ++k) {
        iocore_detach_out_mirrored(base + 2 * k);
        iocore_detach_in_mirrored(base + 2 * k);
    }
}

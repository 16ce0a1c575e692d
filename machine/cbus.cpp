/*
 * Runs nine extension boards through two constant tables of function pointers, one for resets and
 * one for binds, each in table order. Both tables list the same boards, so adding one takes an
 * entry in each and a higher count in both asserts. Separate helpers map and unmap a sound board's
 * four I/O ports.
 */
#include "machine/cbus.h"

#include <iterator>

#include "display/display.h"
#include "machine/gpib.h"
#include "machine/pc9861k.h"
#include "midi/midi.h"
#include "storage/storage.h"
#include "wab/wab.h"

namespace {

using BoardReset = void (*)(const MachineConfig &config);
using BoardBind = void (*)();

constexpr BoardReset kBoardResets[] = {
    ide_reset,     clvga_reset, wab_reset,  scsi_reset,    pc9861k_reset,
    gpib_reset,    pegc_reset,  mpu98ii_reset, smpu98_reset,
};
static_assert(std::size(kBoardResets) == 9);

// The relay comes before the Cirrus chip here, unlike the resets.
constexpr BoardBind kBoardBinds[] = {
    ide_bind,  wab_bind,  clvga_bind,   scsi_bind,   pc9861k_bind,
    gpib_bind, pegc_bind, mpu98ii_bind, smpu98_bind,
};
static_assert(std::size(kBoardBinds) == 9);

} // namespace

void cbus_reset(const MachineConfig &config) {
    for (BoardReset reset : kBoardResets) reset(config);
}

void cbus_bind() {
    for (BoardBind bind : kBoardBinds) bind();
}

// Ports lie two apart: base 188h gives 188h, 18Ah, 18Ch and 18Eh. A null table or entry attaches
// nothing for that port and direction.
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

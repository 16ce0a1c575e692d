#include "machine/pccore.h"

#include <algorithm>
#include <cstring>
#include <strings.h>

MachineConfig machine_config;
PcCoreState pccore;
FrameControl frame_control;

namespace {

bool model_is(const MachineConfig &config, const char *name) {
    return strncasecmp(config.model, name, sizeof(config.model)) == 0;
}

} // namespace

PcCoreState pccore_derive(const MachineConfig &config) {
    PcCoreState core{};

    if (model_is(config, "VM")) {
        core.model = kPcModelVM;
    } else if (model_is(config, "EPSON")) {
        core.model = kPcModelEpson;
    } else {
        core.model = kPcModelVX;
    }

    if (config.base_clock < kBaseClockSplit) {
        core.base_clock = kBaseClock8MHzLine;
        core.cpu_mode = kCpuMode8MHzLine;
    } else {
        core.base_clock = kBaseClock5MHzLine;
        core.cpu_mode = 0;
    }
    core.multiplier = std::clamp<uint32_t>(config.multiplier, 1, kMultiplierMax);
    core.max_multiplier = core.multiplier;
    core.real_clock = core.multiplier * core.base_clock;

    // SW2 bit 5 switches the built-in hard-disk interface from SASI to IDE.
    if (config.dip_sw[1] & 0x20) {
        core.disk_if |= kDiskIfIde;
    }

    // SW3 bit 7 selects the V30 side of the dual-CPU machines, which reaches
    // no memory above 1 MB.
    core.ext_mem_mb = (config.dip_sw[2] & 0x80) ? 0 : std::min<uint16_t>(config.ram_mb, kExtMemMaxMb);
    std::memcpy(core.dip_sw, config.dip_sw, sizeof(core.dip_sw));
    core.sound_board = config.sound_board;

    core.device_flags = config.pc9861k_enable ? kDevicePc9861k : 0;
    if (config.smpu_enable) {
        core.device_flags |= kDeviceSmpu98;
    } else if (config.mpu_enable) {
        core.device_flags |= kDeviceMpu98ii;
    }
    return core;
}

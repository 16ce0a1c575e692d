#pragma once
// A powered-on machine with an accelerator board of a chosen model; the
// machine is built once per test and reset for every power_on.
#include <gtest/gtest.h>

#include <cstdint>

#include "bus/iocore.h"
#include "core/machine_config.h"
#include "machine/pccore.h"
#include "tests/machine/plain_machine.h"
#include "tests/wab/clvga_ports.h"
#include "wab/clvga.h"

class ClvgaMachineTest : public ::testing::Test {
  protected:
    void power_on(uint32_t model, bool pci) {
        configure_plain_machine(machine_config);
        machine_config.ram_mb = ram_mb_;
        machine_config.wab_enable = 1;
        machine_config.wab_type = uint16_t(model);
        machine_config.pci_enable = pci;
        if (!started_) {
            clvga_create();
            pccore_init();
            started_ = true;
        }
        pccore_reset();
    }
    void TearDown() override {
        if (started_) {
            pccore_term();
            clvga_destroy();
        }
        machine_config = MachineConfig{};
    }
    bool started_ = false;
    uint16_t ram_mb_ = 1; // extended memory of the next power_on
};

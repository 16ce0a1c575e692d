#pragma once
// Powers a plain machine on (without the test firmware) and runs it to the
// message routine of E800:0000, where it waits with nothing to boot: the
// starting point of the tests that run guest programs.
#include "cpu/cpu.h"
#include "cpu/segments.h"
#include "machine/pccore.h"
#include "tests/machine/plain_machine.h"

inline void boot_plain_machine_to_message() {
    configure_plain_machine(machine_config);
    machine_config.itf_work = 0;
    pccore_init();
    pccore_reset();
    for (int frame = 0; frame < 200 && cpu_state.sreg[SEG_CS] != 0xE800; frame++) pccore_exec_frame(0);
}

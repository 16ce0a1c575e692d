#pragma once
// Reporting the steps of the machine's fixed sequences to the test seam
// `pccore_trace_hook` (machine/pccore.h).
#include "machine/pccore.h"

inline void pccore_trace(const char *step) {
    if (pccore_trace_hook) pccore_trace_hook(step);
}

// Calls a subsystem entry point after reporting its name, so the reported
// name is always the one called.
#define PCCORE_CALL(fn, ...) (pccore_trace(#fn), fn(__VA_ARGS__))

// One row of a fixed device list: the entry point and its name.
template <typename Fn> struct PccoreStep {
    const char *name;
    Fn fn;
};
using PccoreResetStep = PccoreStep<void (*)(const MachineConfig &config)>;
using PccoreBindStep = PccoreStep<void (*)()>;
#define PCCORE_STEP(fn) {#fn, fn}

// Runs a device list in order, reporting each step.
template <std::size_t N> void pccore_run_steps(const PccoreResetStep (&steps)[N], const MachineConfig &config) {
    for (const PccoreResetStep &step : steps) {
        pccore_trace(step.name);
        step.fn(config);
    }
}
template <std::size_t N> void pccore_run_steps(const PccoreBindStep (&steps)[N]) {
    for (const PccoreBindStep &step : steps) {
        pccore_trace(step.name);
        step.fn();
    }
}

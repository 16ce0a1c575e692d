// Temporary body until the power-on reset with its CPU presets lands; that change replaces this file.
#include "machine/pccore.h"

void pccore_apply_cpu_preset(uint32_t) {}

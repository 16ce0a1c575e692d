/*
 * Provides the storage for the processor record that the header declares.
 */
#include "cpu/cpu_state.h"

CpuState cpu_state;

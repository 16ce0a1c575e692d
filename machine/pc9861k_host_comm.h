#pragma once
// The PC-9861K's two channels reach the host through comm ids 1 and 2.
#include "machine/commdev.h"

inline constexpr uint32_t kHostCommPc9861kCh1 = HOST_COMM_PC9861K_CH1;
inline constexpr uint32_t kHostCommPc9861kCh2 = HOST_COMM_PC9861K_CH2;

#pragma once
// The BIOS tests replace the pending service bodies with recorders: each
// call leaves its name and the CPU's remaining clocks at that moment.
#include <cstdint>
#include <string>
#include <vector>

struct ServiceCall {
    std::string name;
    int32_t remain_clock;
};
extern std::vector<ServiceCall> service_calls;

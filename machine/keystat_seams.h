#pragma once
// What the key state needs from the host platform layer (its clock) and the
// machine core (the firmware-folder lookup).
#include <cstddef>
#include <cstdint>

#include "engine/host_platform.h"
#include "machine/bios_path.h"

#pragma once
// What the screen pipeline needs from its neighbours: the host screen (its
// surface, lock and size) and the accelerator relay.
#include <cstdint>

#include "engine/host_platform.h"
#include "wab/wab.h"

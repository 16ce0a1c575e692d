#pragma once
// What the input mapping needs of the host platform: mouse, pad and screen size.
#include "engine/host_platform.h"

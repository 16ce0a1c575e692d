#pragma once
// What the input mapping needs of the host platform: mouse, pad and screen size.
#include "core/host_platform.h"

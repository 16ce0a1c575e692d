#pragma once
// The host end points of the serial-type devices (RS-232C, PC-9861K, printer,
// MIDI ports) are the host platform's comm devices.
#include "engine/host_platform.h"

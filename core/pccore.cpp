// The machine core state every layer reads; the composition root's power-on
// reset and frame loop write it.
#include "core/pccore.h"

PcCoreState pccore;
FrameControl frame_control;
uint32_t pccore_frames_drawn;

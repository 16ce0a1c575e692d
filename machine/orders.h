#pragma once
// The fixed orders in which the machine resets and binds its devices: the
// main-board devices, then the C-bus boards, always reset before bind. Only
// the composition root (machine/) runs them; the layer check keeps every
// other folder from including this header.
struct MachineConfig;

// The main-board device resets, in their fixed order.
void iocore_reset(const MachineConfig &config);
// Sets the I/O wait, then runs the main-board device binds in their fixed order.
void iocore_bind();
// The board resets in their fixed order, each with the configuration.
void cbus_reset(const MachineConfig &config);
// The board binds in their fixed order.
void cbus_bind();

#pragma once
// The 8251 keyboard interface and the RS-232C port.

struct MachineConfig;

void keyboard_reset(const MachineConfig &config);
void keyboard_bind();
void rs232c_reset(const MachineConfig &config);
void rs232c_bind();
// The RS-232C host port object: released at machine init (when one is left
// over) and at teardown.
void rs232c_release_port();
void rs232c_term();

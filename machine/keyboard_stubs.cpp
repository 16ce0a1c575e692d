// Temporary bodies until the keyboard and RS-232C interfaces land; the real module replaces this file.
#include "machine/keyboard.h"

void keyboard_reset(const MachineConfig &) {}
void keyboard_bind() {}
void rs232c_reset(const MachineConfig &) {}
void rs232c_bind() {}
void rs232c_release_port() {}
void rs232c_term() {}

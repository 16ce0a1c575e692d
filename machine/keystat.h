#pragma once
#include <cstdint>

// Key state of the host keyboard as the PC-98 keyboard sees it, and the key
// map file "key.txt".

// Session creation and every power-on: all keys up, key map rebuilt and
// "key.txt" read again.
void keystat_init();
// Once per frame while the "key_repeat" option is on: repeats the last held key.
void keystat_repeat_tick();
// Every key the host holds is released (focus lost, session reset).
void keystat_release_all();
// A key the host sends as a PC-98 key code: bit 7 set for a release.
void keystat_host_key(uint8_t code);

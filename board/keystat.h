#pragma once
// Key state: the PC-98 keyboard as the host drives it.
//
// Knows which PC-98 keys are down and on whose behalf, maps a pressed key to
// up to three PC-98 key codes (a user key to up to fifteen) from the key map
// file "key.txt" in the firmware folder, turns the host's CAPS and KANA keys
// into locking keys, repeats held keys from the host clock when the
// `key_repeat` option is on, and answers the commands the guest sends to the
// keyboard. Every make and break code goes to the keyboard interface
// (board/keyboard.h), which delivers it through the 8251 and IRQ 1.
//
// PC-98 key codes are 7-bit; a break code is the key code with bit 7 set.
// Callers name keys by caller code: 00h-7Fh a key, 80h-8Fh the extra map
// entries (81h CAPS toggle, 82h KANA toggle), 90h and 91h the user keys.
//
// key.txt, one mapping a line: a target (a key name, "userkey1" or
// "userkey2"), a TAB or "=", then the key names it produces, separated by
// blanks:
//     A=SHIFT Z
//     userkey1	CTRL GRPH DEL
// Names are those of the PC-98 key tops ("ESC", "RET", "[7]", "VF1" ...),
// any case. A key takes its first three names, a user key its first fifteen;
// an empty list disables the key. Unknown targets and names are skipped,
// later lines win, a UTF-8 byte-order mark is skipped and a UTF-16 file is
// ignored.
#include <cstddef>
#include <cstdint>

// Saved raw (chunk "KEYSTAT", 6 bytes).
struct KeystatState {
    uint8_t command_pending; // 1: the next guest byte is the parameter of `command`
    uint8_t command;         // the last first byte of a keyboard command
    uint8_t keyboard_mode;   // parameter of command 95h (01h at init)
    uint8_t command_9c;      // parameter of command 9Ch (21h at init)
    uint8_t caps;            // CAPS lock: FFh off, anything else on
    uint8_t kana;            // KANA lock: FFh off, anything else on
};
static_assert(sizeof(KeystatState) == 6);

extern KeystatState keystat;

inline constexpr uint8_t kKeyUp = 0xFF;      // key state of a key that is up
inline constexpr uint8_t kKeyUserRef = 0xF8; // key state of a key a user key pressed
inline constexpr uint8_t kKeyCallerUser1 = 0x90;
inline constexpr uint8_t kKeyCallerUser2 = 0x91;

// Session creation and every power-on: the record to its initial values, all
// keys up, the identity key map, no user keys, then "key.txt".
void keystat_init();
// Reads "key.txt" from the firmware folder over the current map.
void keystat_load_key_map();

// A key of the host's PC-98 keyboard by caller code; codes above 91h are
// ignored.
void keystat_key_down(uint8_t code);
void keystat_key_up(uint8_t code);
// A host key code with bit 7 for release. 71h and 72h become the CAPS and
// KANA toggles, 76h and 77h the user keys, 79h and 7Ah CAPS and KANA held.
void keystat_host_key(uint8_t code);
// Every key that is down except CAPS and KANA goes up, with its break code.
void keystat_release_all();
// Once per frame while `key_repeat` is on.
void keystat_repeat_tick();

// A byte the guest wrote to the keyboard while its transmitter is enabled.
void keystat_keyboard_command(uint8_t value);
// Keyboard reset and bind: the CAPS and KANA locks of the saved record come
// back into the key state; a half-sent command is forgotten.
void keystat_restore_locks();
// Keyboard reset: every key that is down sends its make code again.
void keystat_resend_held();

// The state of key code `key` (0-7Fh): kKeyUp, or who pressed it. The disk
// BIOS reads it during the boot, and marks a key it consumed as up without a
// break code (the keyboard still thinks it is held until the host lets go).
uint8_t keystat_key_state(uint8_t key);
void keystat_forget_key(uint8_t key);

// Joystick bits produced by keys, active low like the pad byte. No key of
// this keyboard map drives the joystick, so always FFh.
uint8_t keystat_get_joy_bits();

// The millisecond clock the repeat runs on; null restores host_clock_ms.
using KeystatClock = uint32_t (*)();
void keystat_set_clock(KeystatClock clock);

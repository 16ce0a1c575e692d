// Key state, key map file, typematic repeat and the keyboard's command
// replies.
#include "board/keystat.h"

#include <cstring>

#include "core/host_platform.h"
#include "core/bios_path.h"
#include "board/keyboard.h"
#include "core/machine_config.h"
#include "util/text.h"
#include "util/textfile.h"

KeystatState keystat;

namespace {

constexpr uint8_t kKeyShift = 0x70;
constexpr uint8_t kKeyCaps = 0x71;
constexpr uint8_t kKeyKana = 0x72;
constexpr uint8_t kKeyCtrl = 0x74;
constexpr uint8_t kKeyRShift = 0x7D;
constexpr uint8_t kToggle = 0x80;      // in a map entry: the code toggles its key
constexpr uint8_t kBreak = 0x80;       // in a sent code: the key went up
constexpr uint8_t kLockOn = 0xF7;      // what command 9Dh stores for a lock turned on
constexpr int kMapEntries = 0x90;      // caller codes 00h-8Fh
constexpr int kMapCodes = 3;           // codes a key may produce
constexpr int kUserCodes = 15;         // codes a user key may produce
constexpr int kListNames = 16;         // names of a key.txt list looked at
constexpr int kRepeatKeys = 16;        // keys the repeat follows
constexpr std::size_t kLineSize = 256; // key.txt line buffer, terminator included

// Key flags bit 7: the key is never re-pressed and never repeated (function
// keys, the shift-type keys and the Windows-era extras).
constexpr bool no_repeat(uint8_t key) {
    return (key >= 0x52 && key <= 0x56) || (key >= 0x62 && key <= 0x6B) ||
           (key >= kKeyShift && key <= kKeyCtrl) || key == 0x78 || key == 0x79 || key == kKeyRShift;
}

struct KeyName {
    const char *name;
    uint8_t code;
};

// The vocabulary of key.txt: the key tops of the PC-98 keyboard.
constexpr KeyName kKeyNames[] = {
    {"ESC", 0x00},  {"1", 0x01},     {"2", 0x02},    {"3", 0x03},     {"4", 0x04},      {"5", 0x05},
    {"6", 0x06},    {"7", 0x07},     {"8", 0x08},    {"9", 0x09},     {"0", 0x0A},      {"-", 0x0B},
    {"^", 0x0C},    {"\\", 0x0D},    {"BS", 0x0E},   {"TAB", 0x0F},   {"Q", 0x10},      {"W", 0x11},
    {"E", 0x12},    {"R", 0x13},     {"T", 0x14},    {"Y", 0x15},     {"U", 0x16},      {"I", 0x17},
    {"O", 0x18},    {"P", 0x19},     {"@", 0x1A},    {"[", 0x1B},     {"RET", 0x1C},    {"ENTER", 0x1C},
    {"A", 0x1D},    {"S", 0x1E},     {"D", 0x1F},    {"F", 0x20},     {"G", 0x21},      {"H", 0x22},
    {"J", 0x23},    {"K", 0x24},     {"L", 0x25},    {";", 0x26},     {":", 0x27},      {"]", 0x28},
    {"Z", 0x29},    {"X", 0x2A},     {"C", 0x2B},    {"V", 0x2C},     {"B", 0x2D},      {"N", 0x2E},
    {"M", 0x2F},    {",", 0x30},     {".", 0x31},    {"/", 0x32},     {"_", 0x33},      {"SPC", 0x34},
    {"XFER", 0x35}, {"RLUP", 0x36},  {"RLDN", 0x37}, {"INS", 0x38},   {"DEL", 0x39},    {"UP", 0x3A},
    {"LEFT", 0x3B}, {"RIGHT", 0x3C}, {"DOWN", 0x3D}, {"HOME", 0x3E},  {"HMCR", 0x3E},   {"HELP", 0x3F},
    {"END", 0x3F},  {"[-]", 0x40},   {"[/]", 0x41},  {"[7]", 0x42},   {"[8]", 0x43},    {"[9]", 0x44},
    {"[*]", 0x45},  {"[4]", 0x46},   {"[5]", 0x47},  {"[6]", 0x48},   {"[+]", 0x49},    {"[1]", 0x4A},
    {"[2]", 0x4B},  {"[3]", 0x4C},   {"[=]", 0x4D},  {"[EQU]", 0x4D}, {"[0]", 0x4E},    {"[,]", 0x4F},
    {"[.]", 0x50},  {"NFER", 0x51},  {"VF1", 0x52},  {"VF2", 0x53},   {"VF3", 0x54},    {"VF4", 0x55},
    {"VF5", 0x56},  {"STOP", 0x60},  {"COPY", 0x61}, {"F1", 0x62},    {"F2", 0x63},     {"F3", 0x64},
    {"F4", 0x65},   {"F5", 0x66},    {"F6", 0x67},   {"F7", 0x68},    {"F8", 0x69},     {"F9", 0x6A},
    {"F10", 0x6B},  {"SHIFT", 0x70}, {"CAPS", 0x71}, {"KANA", 0x72},  {"GRPH", 0x73},   {"ALT", 0x73},
    {"CTRL", 0x74}, {"LWIN", 0x77},  {"RWIN", 0x78}, {"APP", 0x79},   {"RSHIFT", 0x7D},
};
static_assert(sizeof kKeyNames / sizeof kKeyNames[0] == 113);

struct KeyList {
    uint8_t count;             // codes in use
    uint8_t codes[kUserCodes]; // a key map entry uses the first kMapCodes
};

// Not saved: rebuilt by keystat_init, the key state by the keyboard's bind.
struct KeystatWork {
    uint8_t key_state[128];           // kKeyUp, or the caller code (kKeyUserRef) that pressed it last
    KeyList map[kMapEntries];         // by caller code
    KeyList user[2];                  // user keys 90h and 91h
    uint8_t repeat_keys[kRepeatKeys]; // held keys in press order
    uint8_t repeat_count;
    uint8_t repeating;  // 0 waiting for the delay, 1 repeating
    uint32_t press_ms;  // host time of the last press (or last release of the newest key)
    uint32_t repeat_ms; // host time of the last repeat
};

KeystatWork work;
KeystatClock clock_ms = host_clock_ms;

int key_code_of(const char *name) {
    for (const KeyName &k : kKeyNames)
        if (text_compare_nocase(k.name, name) == 0) return k.code;
    return -1;
}

// --- sending, through the repeat tracker when the option asks for it -------------

void repeat_track(uint8_t code) {
    const uint8_t key = code & 0x7F;
    if (no_repeat(key)) return;
    int at = 0;
    while (at < work.repeat_count && work.repeat_keys[at] != key)
        at++;
    if (!(code & kBreak)) {
        if (at < work.repeat_count || work.repeat_count >= kRepeatKeys) return;
        work.repeat_keys[work.repeat_count++] = key;
        work.repeating = 0;
        work.press_ms = clock_ms();
        return;
    }
    if (at == work.repeat_count) return;
    const bool newest = at == work.repeat_count - 1;
    std::memmove(&work.repeat_keys[at], &work.repeat_keys[at + 1], work.repeat_count - at - 1);
    work.repeat_count--;
    if (newest) { // the key held before it starts its own delay
        work.repeating = 0;
        work.press_ms = clock_ms();
    }
}

void send(uint8_t code) {
    if (machine_config.key_repeat) repeat_track(code);
    keyboard_send_key(code);
}

// --- pressing and releasing lists of codes ---------------------------------------

// The locking and extra keys 71h-7Fh: RSHIFT is SHIFT to a keyboard in mode 0
// or 1, and a keyboard in mode 2 or below knows only SHIFT to CTRL. Returns
// the key to act on, or -1 to drop the code.
int lock_key(uint8_t key) {
    if (key == kKeyRShift && keystat.keyboard_mode < 2) key = kKeyShift;
    if (keystat.keyboard_mode <= 2 && (key < kKeyShift || key > kKeyCtrl)) return -1;
    return key;
}

void copy_locks() {
    keystat.caps = work.key_state[kKeyCaps];
    keystat.kana = work.key_state[kKeyKana];
}

void press_codes(const KeyList &list, uint8_t ref) {
    for (int i = 0; i < list.count; i++) {
        const uint8_t code = list.codes[i];
        uint8_t key = code & 0x7F;
        if (key <= kKeyShift) {
            if (work.key_state[key] == kKeyUp) {
                send(key);
            } else if (keystat.command_9c != 0x70 && !no_repeat(key)) { // pressed again by a second source
                send(key | kBreak);
                send(key);
            }
            work.key_state[key] = ref;
            continue;
        }
        const int k = lock_key(key);
        if (k < 0) continue;
        key = uint8_t(k);
        if (work.key_state[key] == kKeyUp) {
            work.key_state[key] = ref;
            send(key);
        } else if (code & kToggle) {
            work.key_state[key] = kKeyUp;
            send(key | kBreak);
        }
        if (key == kKeyCaps || key == kKeyKana) copy_locks();
    }
}

void release_codes(const KeyList &list, uint8_t ref) {
    for (int i = 0; i < list.count; i++) {
        const uint8_t code = list.codes[i];
        uint8_t key = code & 0x7F;
        if (key <= kKeyShift) {
            if (work.key_state[key] == ref) { // only the source that pressed it last lets it go
                work.key_state[key] = kKeyUp;
                send(key | kBreak);
            }
            continue;
        }
        const int k = lock_key(key);
        if (k < 0) continue;
        key = uint8_t(k);
        if (!(code & kToggle) && work.key_state[key] != kKeyUp) {
            work.key_state[key] = kKeyUp;
            send(key | kBreak);
        }
        if (key == kKeyCaps || key == kKeyKana) copy_locks();
    }
}

const KeyList *list_of(uint8_t code, uint8_t &ref) {
    if (code < kMapEntries) {
        ref = code;
        return &work.map[code];
    }
    if (code == kKeyCallerUser1 || code == kKeyCallerUser2) {
        ref = kKeyUserRef;
        return &work.user[code - kKeyCallerUser1];
    }
    return nullptr;
}

// --- key.txt ---------------------------------------------------------------------

bool is_blank(char c) {
    return uint8_t(c) <= 0x20;
}

void parse_line(char *line) {
    while (*line && is_blank(*line))
        line++;
    char *sep = text_find_char(line, '\t');
    if (!sep) sep = text_find_char(line, '=');
    if (!sep) return;
    *sep = 0;
    if (char *space = text_find_char(line, ' ')) *space = 0;

    KeyList *target;
    int limit;
    if (text_compare_nocase(line, "userkey1") == 0 || text_compare_nocase(line, "userkey2") == 0) {
        target = &work.user[line[7] - '1'];
        limit = kUserCodes;
    } else {
        const int code = key_code_of(line);
        if (code < 0) return;
        target = &work.map[code];
        limit = kMapCodes;
    }

    KeyList list{};
    char *p = sep + 1;
    for (int looked = 0; looked < kListNames; looked++) {
        while (*p && is_blank(*p))
            p++;
        if (!*p) break;
        char *name = p;
        while (*p && !is_blank(*p))
            p++;
        if (*p) *p++ = 0;
        const int code = key_code_of(name);
        if (code >= 0 && list.count < limit) list.codes[list.count++] = uint8_t(code);
    }
    *target = list;
}

} // namespace

void keystat_set_clock(KeystatClock clock) {
    clock_ms = clock ? clock : host_clock_ms;
}

void keystat_load_key_map() {
    char path[kConfigPathSize];
    pccore_bios_path(path, "key.txt", sizeof path);
    // A key map is a short text; anything larger is not one. UTF-16 text
    // cannot name keys and is refused by the reader.
    constexpr uint64_t kKeyMapMaxSize = 1 << 20;
    TextFile *reader = textfile_open(path, 1024, kKeyMapMaxSize);
    if (!reader) return;
    char line[kLineSize];
    while (textfile_read_line(reader, line, sizeof line) == 0)
        parse_line(line);
    textfile_close(reader);
}

void keystat_init() {
    keystat = KeystatState{0, 0, 0x01, 0x21, kKeyUp, kKeyUp};
    work = KeystatWork{};
    std::memset(work.key_state, kKeyUp, sizeof work.key_state);
    for (int n = 0; n < kMapEntries; n++) // 80h-8Fh toggle keys 70h-7Fh
        work.map[n] = KeyList{1, {uint8_t(n < 0x80 ? n : 0xF0 + (n - 0x80))}};
    keystat_load_key_map();
}

void keystat_key_down(uint8_t code) {
    uint8_t ref;
    if (const KeyList *list = list_of(code, ref)) press_codes(*list, ref);
}

void keystat_key_up(uint8_t code) {
    uint8_t ref;
    if (const KeyList *list = list_of(code, ref)) release_codes(*list, ref);
}

void keystat_host_key(uint8_t code) {
    uint8_t key = code & 0x7F;
    switch (key) {
    case 0x71: key = 0x81; break; // CAPS toggle
    case 0x72: key = 0x82; break; // KANA toggle
    case 0x76: key = kKeyCallerUser1; break;
    case 0x77: key = kKeyCallerUser2; break;
    case 0x79: key = kKeyCaps; break; // CAPS held
    case 0x7A: key = kKeyKana; break; // KANA held
    default: break;
    }
    if (code & kBreak)
        keystat_key_up(key);
    else
        keystat_key_down(key);
}

void keystat_release_all() {
    for (int key = 0; key < 0x80; key++) {
        if (key == kKeyCaps || key == kKeyKana || work.key_state[key] == kKeyUp) continue;
        work.key_state[key] = kKeyUp;
        send(uint8_t(key | kBreak));
    }
}

void keystat_repeat_tick() {
    if (work.repeat_count == 0) return;
    const uint32_t now = clock_ms();
    const uint32_t delay = machine_config.key_repeat_delay;
    const uint32_t interval = machine_config.key_repeat_interval;
    if (!work.repeating) {
        // Repeating starts one interval before the first repeat is due. An
        // interval longer than the delay starts at once, with the last repeat
        // placed so that the first still comes one delay after the press.
        if (interval > delay) {
            work.repeating = 1;
            work.repeat_ms = work.press_ms + delay - interval;
        } else if (now - work.press_ms >= delay - interval) {
            work.repeating = 1;
            work.repeat_ms = now;
        }
        return;
    }
    if (now - work.repeat_ms < interval) return;
    const uint8_t key = work.repeat_keys[work.repeat_count - 1];
    keyboard_send_key(key | kBreak);
    keyboard_send_key(key);
    work.repeat_ms = now;
}

void keystat_keyboard_command(uint8_t value) {
    if (!keystat.command_pending) {
        keystat.command = value;
        switch (value) {
        case 0x95: // keyboard mode: parameter follows
        case 0x9C: // parameter follows
        case 0x9D: // lock LEDs: read or set follows
            keyboard_send_reply(0xFA);
            keystat.command_pending = 1;
            break;
        case 0x96: // identify: mode
            keyboard_send_reply(0xFA);
            keyboard_send_reply(0xA0);
            keyboard_send_reply(0x83);
            break;
        case 0x9F: // identify: keyboard type
            keyboard_send_reply(0xFA);
            keyboard_send_reply(0xA0);
            keyboard_send_reply(0x80);
            break;
        default: keyboard_send_reply(0xFC); break;
        }
        return;
    }
    keystat.command_pending = 0;
    switch (keystat.command) {
    case 0x95:
        keystat.keyboard_mode = value;
        keyboard_send_reply(0xFA);
        break;
    case 0x9C:
        keystat.command_9c = value;
        keyboard_send_reply(0xFA);
        break;
    case 0x9D:
        // 60h reads the lock LEDs, 70h-7Fh sets them: bit 3 KANA, bit 2 CAPS.
        if (value == 0x60) {
            keyboard_send_reply(0xFA);
            keyboard_send_reply(
                uint8_t(0x70 | (keystat.kana != kKeyUp ? 0x08 : 0) | (keystat.caps != kKeyUp ? 0x04 : 0)));
        } else if ((value & 0xF0) == 0x70) {
            keyboard_send_reply(0xFA);
            keystat.kana = (value & 0x08) ? kLockOn : kKeyUp;
            keystat.caps = (value & 0x04) ? kLockOn : kKeyUp;
            work.key_state[kKeyKana] = keystat.kana;
            work.key_state[kKeyCaps] = keystat.caps;
        }
        break;
    default: break;
    }
}

void keystat_restore_locks() {
    keystat.command_pending = 0;
    work.key_state[kKeyCaps] = keystat.caps;
    work.key_state[kKeyKana] = keystat.kana;
}

void keystat_resend_held() {
    for (int key = 0; key < 0x80; key++)
        if (work.key_state[key] != kKeyUp) keyboard_send_key(uint8_t(key));
    work.repeat_count = 0;
}

uint8_t keystat_key_state(uint8_t key) {
    return work.key_state[key & 0x7F];
}

void keystat_forget_key(uint8_t key) {
    work.key_state[key & 0x7F] = kKeyUp;
}

uint8_t keystat_get_joy_bits() {
    return 0xFF;
}

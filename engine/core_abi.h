#pragma once
// Records that cross the boundary between the engine and its host. A host
// built against another compiler reads them straight from memory, so every
// layout below is fixed: little-endian, 64-bit pointers, natural alignment.
// The static_asserts at the end pin each size and each field a host reads.
#include <cstddef>
#include <cstdint>

// One row of the option table the host builds its settings screens from.
enum OptionType : uint32_t {
    OPTION_BOOL = 1,   // "true"/"false"; min 0, max 1, step 1
    OPTION_CHOICE = 2, // one of `choices`
    OPTION_INT = 3,    // decimal in min..max, slider step
    OPTION_TEXT = 4,   // blank-separated lower-case hex bytes
};

struct OptionChoice {
    const char *value; // what the host stores and sends back
    const char *label; // what the user sees
};

struct OptionDef {
    const char *key;             // lower snake case, never null
    const char *label;           // short display label, never null
    const char *description;     // one line; may be null
    const char *category;        // "machine", "audio", ...; never null
    uint32_t type;               // OptionType
    uint32_t reserved;           // 0
    const char *default_value;   // default as text; may be null
    int32_t min;                 // integers; booleans 0, others 0
    int32_t max;                 // integers; booleans 1, others 0
    int32_t step;                // integers; booleans 1, others 0
    uint32_t requires_reset;     // 1: takes effect at the next machine reset
    const OptionChoice *choices; // choice rows only, else null
    uint64_t choice_count;       // 0 without choices
};

enum MediaKind : uint32_t {
    MEDIA_FLOPPY = 1,
    MEDIA_HDD = 2,
    MEDIA_CDROM = 3,
    MEDIA_SCSI_HDD = 4,
};

// A drive the host can put an image into.
struct MediaBayDef {
    const char *id;         // "fdd0" .. "scsi3"
    const char *label;      // display label
    uint32_t kind;          // MediaKind
    uint32_t removable;     // 1 for floppy and CD-ROM bays
    uint32_t write_protect; // 1 where the host may switch write protection
    const char *extensions; // lower-case, "|"-separated, without dots
};

// One row of the bay list a session reports (fixed-size texts, so the host
// can pass an array it owns).
struct MediaBayInfo {
    char id[32];       // NUL-terminated
    char path[1024];   // NUL-terminated, at most 1023 bytes kept
    int32_t mounted;   // 0/1
    int32_t read_only; // 0/1
    int32_t led;       // 0/1: drive activity last reported
    int32_t kind;      // MediaKind
};

// An optional firmware file the host may offer to place in the system folder.
struct FirmwareDef {
    const char *file_name;
    const char *label;
    const char *description;
    const char *category; // "bios", "font" or "audio"
    uint64_t reserved;    // 0
};

// What the host passes to create a session. Texts may be null.
struct SessionCreateParams {
    uint32_t size;              // the plug-in writes 80; not read
    const char *content_path;   // disk image or folder of images
    const char *data_dir;       // writable; holds "hostdrv"
    const char *cache_dir;      // writable; "bios_mirror", extracted font
    const char *system_dir;     // the user's firmware files
    const char *spare_text;     // kept, not used
    const char *soundfont_path; // SF2/SF3 for the MIDI synthesiser
    const char *options_json;   // flat object: option key -> value text
    const char *media_json;     // flat object: bay id -> image path
    int32_t sample_rate;        // host output rate in Hz
    int32_t start_muted;        // non-zero: start with audio muted
};

using CoreLogCallback = void (*)(void *user, int32_t level, const char *tag, const char *text);
using CoreEventCallback = void (*)(void *user, const char *name, const char *json);

enum CoreLogLevel : int32_t {
    CORE_LOG_INFO = 1,
    CORE_LOG_ERROR = 2,
};

// How the engine reports to the host; either callback may be null.
//
// Calling back. The engine calls log and event on the thread that called
// it, often while it holds its one machine lock (frames, media changes,
// resets, state calls, session creation). So:
// - The flag setters (stop, pause, speed, volume, mute) and the getters
//   (video, copy video, audio, bays, media state, options, information,
//   text hook, last error) never wait for that lock: call them from any
//   thread, from inside a callback too, or from a thread a callback waits
//   for (a UI thread lighting a drive LED). A pause or stop made while the
//   lock is held has the held images written by the engine before the call
//   that holds it returns; otherwise the pause or stop writes them itself.
// - Every other slot runs the machine or changes it (input, release input,
//   insert, eject, write protect, set value, reset, step, advance, state
//   save and load, create, destroy). Called on the callback's own thread it
//   does nothing and fails at once (-1, or null from create; destroy leaves
//   the session alive), and the session's last error says why: make the
//   call after the callback returns.
// - Called on another thread, such a slot waits for the lock: a callback
//   that waits for that thread never returns. Hand the work over without
//   waiting for it.
struct CoreHostCallbacks {
    void *user;              // passed back as the first argument
    CoreLogCallback log;     // (user, level, tag "pc98", text)
    CoreEventCallback event; // (user, event name, JSON text)
};

// The frame the video slot describes. `pixels` is the engine's live output
// buffer: its address stays the same for the library's life, but every slot
// that runs or changes the machine (advance, step, reset, state load, an
// option that redraws) may rewrite it, at a new width and height too. Read
// it on the thread that makes those calls, between them (after advance
// returns, before the next one); on any other thread take the frame with
// session_copy_video, which never mixes two frames.
struct VideoFrameInfo {
    const uint8_t *pixels;  // R, G, B, A bytes, lines packed
    int32_t width;          // pixels
    int32_t height;         // lines
    int32_t pitch;          // bytes per line, width x 4
    int32_t pixel_format;   // 1 = R, G, B, A bytes
    double aspect;          // display aspect; 0 = stretch to fill
    uint64_t frame_counter; // frames run by the session
    // [0]: audio frames the session has made so far (a frame's audio is as
    // long as its machine time, so a host that writes every frame's sound
    // reads this many); [1]: the machine's frame rate now, in millionths of a
    // frame a second (it follows the display timing: 56,423,645 on the 24 kHz
    // timing, about 66 million at 31 kHz); 0 from a library that does not
    // report it.
    uint64_t reserved[2];
};

struct AudioFormat {
    uint32_t sample_rate;       // Hz
    uint32_t channels;          // 2
    uint32_t sample_format;     // 1 = interleaved signed 16-bit little-endian
    // Per machine frame of the display timing now, rounded (781.58 at
    // 44.1 kHz on the 24 kHz timing, about 668 at 31 kHz): a frame makes one
    // sample more or less than this as machine time falls. A host that reads
    // this many after every frame is served without a gap, its sound played
    // within a cent of its pitch; one that reads what VideoFrameInfo counts
    // reads exactly what was made.
    uint32_t samples_per_frame;
};

enum InputKind : uint32_t {
    INPUT_HOST_KEY = 1,     // code: USB HID keyboard usage
    INPUT_PC98_KEY = 2,     // code: PC-98 key code 0..127
    INPUT_POINTER_MOVE = 3, // x, y: motion in mouse counts
    INPUT_POINTER_ABS = 4,  // x, y: position 0..1 across the screen
    INPUT_MOUSE_BUTTON = 5, // code 0 left, 1 right
    INPUT_UNUSED = 6,       // ignored by this core
    INPUT_PAD_BUTTON = 7,   // code: button 0..15
    INPUT_PAD_AXIS = 8,     // code: axis, value: position
};

struct InputEvent {
    uint32_t kind;     // InputKind; other values are ignored
    uint32_t reserved; // ignored
    int32_t code;      // by kind
    int32_t pressed;   // non-zero: pressed
    float x;           // by kind
    float y;           // by kind
    float value;       // pad axis value
};

static_assert(sizeof(void *) == 8, "the host interface assumes 64-bit pointers");

static_assert(sizeof(OptionChoice) == 16);
static_assert(offsetof(OptionChoice, label) == 8);

static_assert(sizeof(OptionDef) == 80);
static_assert(offsetof(OptionDef, label) == 8);
static_assert(offsetof(OptionDef, description) == 16);
static_assert(offsetof(OptionDef, category) == 24);
static_assert(offsetof(OptionDef, type) == 32);
static_assert(offsetof(OptionDef, reserved) == 36);
static_assert(offsetof(OptionDef, default_value) == 40);
static_assert(offsetof(OptionDef, min) == 48);
static_assert(offsetof(OptionDef, max) == 52);
static_assert(offsetof(OptionDef, step) == 56);
static_assert(offsetof(OptionDef, requires_reset) == 60);
static_assert(offsetof(OptionDef, choices) == 64);
static_assert(offsetof(OptionDef, choice_count) == 72);

static_assert(sizeof(MediaBayDef) == 40);
static_assert(offsetof(MediaBayDef, kind) == 16);
static_assert(offsetof(MediaBayDef, removable) == 20);
static_assert(offsetof(MediaBayDef, write_protect) == 24);
static_assert(offsetof(MediaBayDef, extensions) == 32);

static_assert(sizeof(MediaBayInfo) == 1072);
static_assert(offsetof(MediaBayInfo, path) == 32);
static_assert(offsetof(MediaBayInfo, mounted) == 1056);
static_assert(offsetof(MediaBayInfo, kind) == 1068);

static_assert(sizeof(FirmwareDef) == 40);
static_assert(offsetof(FirmwareDef, reserved) == 32);

static_assert(sizeof(SessionCreateParams) == 80);
static_assert(offsetof(SessionCreateParams, content_path) == 8);
static_assert(offsetof(SessionCreateParams, media_json) == 64);
static_assert(offsetof(SessionCreateParams, sample_rate) == 72);
static_assert(offsetof(SessionCreateParams, start_muted) == 76);

static_assert(sizeof(CoreHostCallbacks) == 24);
static_assert(offsetof(CoreHostCallbacks, event) == 16);

static_assert(sizeof(VideoFrameInfo) == 56);
static_assert(offsetof(VideoFrameInfo, width) == 8);
static_assert(offsetof(VideoFrameInfo, pixel_format) == 20);
static_assert(offsetof(VideoFrameInfo, aspect) == 24);
static_assert(offsetof(VideoFrameInfo, frame_counter) == 32);
static_assert(offsetof(VideoFrameInfo, reserved) == 40);

static_assert(sizeof(AudioFormat) == 16);

static_assert(sizeof(InputEvent) == 28);
static_assert(offsetof(InputEvent, code) == 8);
static_assert(offsetof(InputEvent, pressed) == 12);
static_assert(offsetof(InputEvent, x) == 16);
static_assert(offsetof(InputEvent, value) == 24);

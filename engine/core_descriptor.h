#pragma once
// The PC-98 core as a host sees it: one constant record with the identity
// texts, the frame timing, the three description tables and 31 callbacks in
// a fixed slot order. The plug-in adapter and every host call the slots
// exactly as declared here.
//
// Result conventions shared by every slot:
// - status results are 0 or -1; -1 also covers a null session, a session
//   that no longer owns the machine and a null required argument. Through
//   an unsigned 32-bit result -1 reads as CORE_FAILED;
// - text results return the full length without terminator and copy at
//   most size - 1 bytes and a NUL when a buffer and a non-zero size are
//   given (text_result_copy);
// - flag setters store a value for the next frame and never wait for a
//   lock (a pause or stop also has the held images written: at once, or by
//   the call holding session_mutex before it returns); getters read
//   session state without session_mutex;
// - a host callback may call the setters and getters; a slot that takes
//   session_mutex, called on the callback's own thread, fails at once
//   (core_abi.h, "Calling back").
//
// session_last_error: the text of the last failure or warning. Every call
// that sets it hands out a new pointer (an old text stays readable for the
// next seven sets), so a host that kept the pointer from before a call knows
// the text is that call's when the pointer differs. A state load that
// returns 0 always sets it: empty when it left nothing out, else "State
// loaded with warnings: " and what was left out, or what a floppy taken out
// of its drive lost.
#include <cstdint>
#include <string_view>

#include "engine/core_abi.h"

struct Pc98Session; // opaque to the host

inline constexpr char core_version_text[] = "Tovrik-7c0d4e92 (VADU98 v1)";
inline constexpr uint32_t CORE_FAILED = 0xFFFFFFFFu; // -1 through an unsigned result

inline constexpr uint64_t FIRMWARE_COUNT = 11;
extern const FirmwareDef firmware_table[FIRMWARE_COUNT];

struct CoreDescriptor {
    uint32_t version;         // 1
    const char *core_id;      // "pc98"
    const char *display_name; // "NEC PC-98 (Tovrik)"
    const char *version_text; // core_version_text
    double fps;               // machine frames per second of the 24 kHz display timing (56.42)
    double aspect;            // 4/3
    const MediaBayDef *media_bays;
    uint64_t media_bay_count; // 13
    const FirmwareDef *firmware;
    uint64_t firmware_count; // 11
    const OptionDef *options;
    uint64_t option_count; // 83

    // Slots 0..30.
    uint32_t (*options_schema_json)(char *buffer, uint32_t size);
    uint32_t (*media_inspect_game)(const char *path, const char *request, char *buffer, uint32_t size);
    Pc98Session *(*session_create)(const SessionCreateParams *params, const CoreHostCallbacks *callbacks);
    int32_t (*session_start)(Pc98Session *session);
    void (*session_stop)(Pc98Session *session);
    void (*session_destroy)(Pc98Session *session);
    int32_t (*session_reset)(Pc98Session *session, int32_t mode);
    void (*session_set_paused)(Pc98Session *session, int32_t paused);
    void (*session_set_speed)(Pc98Session *session, float speed);
    int32_t (*session_step_frame)(Pc98Session *session);
    int32_t (*session_advance)(Pc98Session *session, double seconds);
    int32_t (*session_get_video)(Pc98Session *session, VideoFrameInfo *info);
    int32_t (*session_get_audio_format)(Pc98Session *session, AudioFormat *format);
    uint32_t (*session_read_audio)(Pc98Session *session, int16_t *frames, uint32_t frame_count);
    void (*session_input)(Pc98Session *session, const InputEvent *event);
    void (*session_release_input)(Pc98Session *session);
    int32_t (*session_insert_media)(Pc98Session *session, const char *bay, const char *path,
                                    int32_t read_only);
    int32_t (*session_eject_media)(Pc98Session *session, const char *bay);
    int32_t (*session_set_write_protect)(Pc98Session *session, const char *bay, int32_t flag);
    uint32_t (*session_list_bays)(Pc98Session *session, MediaBayInfo *rows, uint32_t capacity);
    uint32_t (*session_media_state_json)(Pc98Session *session, char *buffer, uint32_t size);
    int32_t (*session_set_value)(Pc98Session *session, const char *key, const char *value);
    int32_t (*session_get_option)(Pc98Session *session, const char *key, char *buffer, uint32_t size);
    void (*session_set_volume)(Pc98Session *session, float volume);
    void (*session_set_mute)(Pc98Session *session, int32_t muted);
    int32_t (*session_save_state)(Pc98Session *session, const char *path);
    int32_t (*session_load_state)(Pc98Session *session, const char *path);
    uint32_t (*session_copy_video)(Pc98Session *session, uint8_t *buffer, uint32_t size, int32_t *width,
                                   int32_t *height);
    uint32_t (*session_info_json)(Pc98Session *session, char *buffer, uint32_t size);
    uint32_t (*session_get_text_hook)(Pc98Session *session, uint64_t *sequence, char *buffer, uint32_t size);
    const char *(*session_last_error)(Pc98Session *session);
};

static_assert(sizeof(CoreDescriptor) == 96 + 31 * 8);
static_assert(offsetof(CoreDescriptor, core_id) == 8);
static_assert(offsetof(CoreDescriptor, fps) == 32);
static_assert(offsetof(CoreDescriptor, aspect) == 40);
static_assert(offsetof(CoreDescriptor, media_bays) == 48);
static_assert(offsetof(CoreDescriptor, firmware) == 64);
static_assert(offsetof(CoreDescriptor, options) == 80);
static_assert(offsetof(CoreDescriptor, option_count) == 88);
static_assert(offsetof(CoreDescriptor, options_schema_json) == 96);
static_assert(offsetof(CoreDescriptor, session_last_error) == 96 + 30 * 8);

// The library's own core; qm_pc98_emulator_core hands out the same pointer.
const CoreDescriptor *core_descriptor();

// Copies a text result by the shared convention and returns its full length.
uint32_t text_result_copy(std::string_view text, char *buffer, uint32_t size);

// The slots, grouped by the file that implements them.

// option_table.cpp (0), inspect.cpp (1)
uint32_t options_schema_json(char *buffer, uint32_t size);
uint32_t media_inspect_game(const char *path, const char *request, char *buffer, uint32_t size);

// session.cpp (2-5)
Pc98Session *session_create(const SessionCreateParams *params, const CoreHostCallbacks *callbacks);
int32_t session_start(Pc98Session *session);
void session_stop(Pc98Session *session);
void session_destroy(Pc98Session *session);

// pacing.cpp (6-10)
int32_t session_reset(Pc98Session *session, int32_t mode);
void session_set_paused(Pc98Session *session, int32_t paused);
void session_set_speed(Pc98Session *session, float speed);
int32_t session_step_frame(Pc98Session *session);
int32_t session_advance(Pc98Session *session, double seconds);

// video_out.cpp (11, 27)
int32_t session_get_video(Pc98Session *session, VideoFrameInfo *info);
uint32_t session_copy_video(Pc98Session *session, uint8_t *buffer, uint32_t size, int32_t *width,
                            int32_t *height);

// audio_out.cpp (12, 13, 23, 24)
int32_t session_get_audio_format(Pc98Session *session, AudioFormat *format);
uint32_t session_read_audio(Pc98Session *session, int16_t *frames, uint32_t frame_count);
void session_set_volume(Pc98Session *session, float volume);
void session_set_mute(Pc98Session *session, int32_t muted);

// input.cpp (14, 15)
void session_input(Pc98Session *session, const InputEvent *event);
void session_release_input(Pc98Session *session);

// media_bays.cpp (16-20). Insert and eject answer -1 also when the floppy
// that left the drive lost changes it could not write (the last error says
// which).
int32_t session_insert_media(Pc98Session *session, const char *bay, const char *path, int32_t read_only);
int32_t session_eject_media(Pc98Session *session, const char *bay);
int32_t session_set_write_protect(Pc98Session *session, const char *bay, int32_t flag);
uint32_t session_list_bays(Pc98Session *session, MediaBayInfo *rows, uint32_t capacity);
uint32_t session_media_state_json(Pc98Session *session, char *buffer, uint32_t size);

// option_apply.cpp (21, 22)
int32_t session_set_value(Pc98Session *session, const char *key, const char *value);
int32_t session_get_option(Pc98Session *session, const char *key, char *buffer, uint32_t size);

// state_calls.cpp (25, 26, 28, 30)
int32_t session_save_state(Pc98Session *session, const char *path);
int32_t session_load_state(Pc98Session *session, const char *path);
uint32_t session_info_json(Pc98Session *session, char *buffer, uint32_t size);
const char *session_last_error(Pc98Session *session);

// text_hook.cpp (29)
uint32_t session_get_text_hook(Pc98Session *session, uint64_t *sequence, char *buffer, uint32_t size);

#pragma once
// Option parsing: the arguments of run, checked against the engine's
// tables, and the files a command reads.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "engine.h"

namespace pc98host {

// What run is given, once parsed.
struct RunArguments {
    std::string system_dir, data_dir, cache_dir; // empty: a temporary folder
    std::string options_json, media_json; // the objects of --options and --media merged
    std::vector<std::string> options_given, media_given; // each object as given
    std::string png_path, wav_path; // empty: not written
    std::string save_path, load_path; // empty: no state saved after the last frame / loaded before the first
    std::string soundfont_path;       // empty: no synthesiser for the MIDI interfaces
    long frames = -1;
    long speed_percent = 100; // the "emu_speed" option the session runs at
    int32_t sample_rate = 44100;
    bool rate_given = false;  // --rate: a rate the engine may not take is reported
    bool direct_core = false; // --core: the core descriptor instead of the plug-in table
    // --keys FRAME:TEXT: key strokes (a PC-98 key code, SHIFTED for a shifted
    // one) typed from a machine frame on.
    struct Keys {
        long frame;
        std::vector<uint32_t> strokes;
    };
    std::vector<Keys> keys;
    // --media-at FRAME:JSON: media inserted or ejected at a machine frame.
    struct MediaAt {
        long frame;
        std::string json;
    };
    std::vector<MediaAt> media_at;
    long png_every = 0; // --png-every N PATTERN: a snapshot every N frames
    std::string png_pattern;
};

// One member of a flat JSON object: the value as text (a string's contents or
// the literal) and what kind of value it was.
struct JsonMember {
    enum Kind { STRING, NUMBER, BOOLEAN, NULL_VALUE };
    std::string key;
    std::string value;
    Kind kind = STRING;
};

// `text` as a whole number from `low` to `high`; false for anything else.
bool parse_count(const std::string &text, long low, long high, long &out);

// An option that takes one value is refused the second time: which of the
// two was meant cannot be told.
bool given_once(std::vector<std::string> &given, const std::string &option, const char *command);

// The arguments of run; false, with a message, for one it cannot take.
bool parse_run_arguments(const std::vector<std::string> &args, RunArguments &run);

// The option keys and values of every --options against the engine's
// option table; `merged` receives them as one object.
bool check_options(const CoreDescriptor &core, const std::vector<std::string> &texts, std::string &merged);

// The bays of every object given against the engine's bay table, each
// image an existing file.
bool check_media(const CoreDescriptor &core, const std::vector<std::string> &texts, std::vector<JsonMember> &media,
                 const char *option = "--media");

// `text` as a JSON string.
std::string json_quoted(const std::string &text);

// Members as one JSON object, the form the engine takes them in.
std::string json_object(const std::vector<JsonMember> &members);

// A file the command reads, opened; null when it does not open, with the
// system's reason given with the file's role.
std::FILE *open_readable(const std::string &path, const char *role, const char *command);

// A file the command reads: it opens, or the system's reason is given with
// the file's role.
bool check_readable(const std::string &path, const char *role, const char *command);

// A SoundFont (SF2 or SF3) is a RIFF file of the form "sfbk".
bool check_soundfont(const std::string &path, const char *command);

// A folder given by the user must be there: the engine would otherwise run
// without its firmware or write nowhere.
bool check_folder(const std::string &path, const char *option);

// The emulation speed in percent that `options_json` (checked) sets, or the
// option table's default for it.
long emulation_speed(const CoreDescriptor &core, const std::string &options_json);

// --keys and --media-at act before the machine frame they name; what falls
// on or after the last frame never happens, and is told.
void warn_past_the_end(const RunArguments &run);

} // namespace pc98host

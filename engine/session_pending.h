#pragma once
// TEMPORARY: declarations of services the session calls whose modules have
// not landed yet. Each group names the file that holds its do-nothing
// bodies; when the real module lands, delete that file (and, once every
// group is gone, this header) and include the module's own header instead.
// The declarations match the names and arguments the modules are built to.
#include <cstdint>
#include <string>
#include <vector>

struct Pc98Session;

// ---- Machine core: init, power-on reset, frame loop (pccore_pending.cpp) ----
void pccore_init();
void pccore_reset();
void pccore_exec_frame(int draw);
void pccore_term();

// ---- Option apply, media bays and inspection (options_media_pending.cpp) ----
void options_apply(Pc98Session *session, const char *key, const char *value, bool live);
int32_t media_mount(Pc98Session *session, const char *bay, const char *path, int32_t read_only, bool now);
std::string media_state_json(const Pc98Session *session);
struct MediaScanResult {
    std::vector<std::string> floppies; // the alternate floppies when there are no others
    std::vector<std::string> hdds;     // IDE/SASI images
    std::vector<std::string> scsis;
    std::vector<std::string> cds;
};
// Fills the four sorted lists for a file or a folder.
void media_scan_content(const char *path, MediaScanResult &result);

// ---- Text hook and the MIDI byte sink (texthook_midi_pending.cpp) ----
void texthook_set_callback(void (*sink)(const char *text));
void texthook_set_mode(int32_t mode);
void session_open_soundfont(Pc98Session *session);
void session_midi_byte(Pc98Session *session, uint8_t byte);

// ---- Key state (keystat_pending.cpp) ----
void keystat_init();
void keystat_release_all();
void keystat_host_key(uint8_t code);

// TEMPORARY: do-nothing bodies of option apply, mounting and the content
// scan. Delete this file when those modules land.
#include "engine/session_pending.h"

void options_apply(Pc98Session *, const char *, const char *, bool) {}

int32_t media_mount(Pc98Session *session, const char *bay, const char *, int32_t, bool) {
    return session && bay ? 0 : -1;
}

std::string media_state_json(const Pc98Session *) {
    return R"({"bays":[]})";
}

void media_scan_content(const char *, MediaScanResult &result) {
    result = {};
}

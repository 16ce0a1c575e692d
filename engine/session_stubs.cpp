// Temporary bodies until the session module provides them; that change replaces this file.
#include "engine/session.h"

std::string session_firmware_dir(const Pc98Session *session) {
    std::string dir = !session->system_dir.empty() ? session->system_dir : session->cache_dir;
    if (dir.empty() || dir.back() != '/') dir += '/';
    return dir;
}

void session_open_soundfont(Pc98Session *) {}

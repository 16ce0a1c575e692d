#pragma once
// Key scripts of run --keys: TEXT typed as PC-98 key strokes.
#include <cstdint>
#include <string>
#include <vector>

namespace pc98host {

// A stroke of --keys: a PC-98 key code, with SHIFTED when SHIFT is held
// around it. The keys go to the machine by their PC-98 codes, so that what
// is typed does not depend on the host keyboard layout the options choose.
constexpr uint32_t SHIFTED = 0x100;
constexpr uint32_t PC98_SHIFT = 0x70;

// The keys that TEXT names between braces, by their PC-98 key codes: the
// keys a host keyboard's keys of those names reach.
constexpr struct {
    const char *name;
    uint8_t code;
} named_keys[] = {
    {"Return", 0x1C}, {"Enter", 0x1C},  {"Escape", 0x00}, {"Backspace", 0x0E}, {"Tab", 0x0F},
    {"Space", 0x34},  {"F1", 0x62},     {"F2", 0x63},     {"F3", 0x64},        {"F4", 0x65},
    {"F5", 0x66},     {"F6", 0x67},     {"F7", 0x68},     {"F8", 0x69},        {"F9", 0x6A},
    {"F10", 0x6B},    {"F11", 0x52},    {"F12", 0x53},    {"Insert", 0x38},    {"Home", 0x3E},
    {"Delete", 0x39}, {"End", 0x3F},    {"Right", 0x3C},  {"Left", 0x3B},      {"Down", 0x3D},
    {"Up", 0x3A},
};

// The names of named_keys, for the help and for a name that is not there.
std::string named_key_list();

// TEXT of --keys as strokes: characters, key names in braces and "{{" for
// a "{" of its own. False, with `why`, for what no key types.
bool parse_keys(const std::string &text, std::vector<uint32_t> &strokes, std::string &why);

} // namespace pc98host

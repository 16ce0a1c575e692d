#include "keys.h"

#include <cstdio>
#include <string_view>

namespace pc98host {

std::string named_key_list() {
    std::string list;
    for (const auto &key : named_keys)
        list.append(list.empty() ? "{" : ", {").append(key.name).append("}");
    return list;
}

namespace {

// The stroke that types a printable ASCII character on the PC-98 (JIS)
// keyboard, as its keyboard BIOS reads the key: the key and whether SHIFT
// is down. 0 for any other byte.
uint32_t character_stroke(char c) {
    static constexpr uint8_t letter_code[26] = {0x1D, 0x2D, 0x2B, 0x1F, 0x12, 0x20, 0x21, 0x22, 0x17,
                                                0x23, 0x24, 0x25, 0x2F, 0x2E, 0x18, 0x19, 0x10, 0x13,
                                                0x1E, 0x14, 0x16, 0x2C, 0x11, 0x2A, 0x15, 0x29};
    if (c >= 'a' && c <= 'z') return letter_code[c - 'a'];
    if (c >= 'A' && c <= 'Z') return character_stroke(static_cast<char>(c - 'A' + 'a')) | SHIFTED;
    if (c >= '1' && c <= '9') return 0x01 + uint32_t(c - '1');
    // The other keys, unshifted then shifted: "0", "-", "^", "\" (the yen
    // key), "@", "[", ";", ":", "]", ",", ".", "/", the space bar; SHIFT
    // with "1"-"9", "-", "^", yen, "@", "[", ";", ":", "]", ",", ".", "/" and
    // the "_" key beside it.
    static constexpr std::string_view plain = "0-^\\@[;:],./ ", shifted = "!\"#$%&'()=`|~{+*}<>?_";
    static constexpr uint8_t plain_code[] = {0x0A, 0x0B, 0x0C, 0x0D, 0x1A, 0x1B, 0x26,
                                             0x27, 0x28, 0x30, 0x31, 0x32, 0x34};
    static constexpr uint8_t shifted_code[] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0B, 0x0C,
                                               0x0D, 0x1A, 0x1B, 0x26, 0x27, 0x28, 0x30, 0x31, 0x32, 0x33};
    static_assert(plain.size() == std::size(plain_code) && shifted.size() == std::size(shifted_code));
    if (c == '\0') return 0;
    if (const size_t at = plain.find(c); at != std::string_view::npos) return plain_code[at];
    if (const size_t at = shifted.find(c); at != std::string_view::npos) return shifted_code[at] | SHIFTED;
    return 0;
}

// The character at `at` of TEXT for a message: a whole UTF-8 sequence as it
// is, a control byte or a stray byte by its code.
std::string character_at(const std::string &text, size_t at) {
    const auto lead = static_cast<unsigned char>(text[at]);
    const size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    bool whole = lead >= 0xC0 && lead < 0xF8 && at + length <= text.size();
    for (size_t i = 1; whole && i < length; ++i)
        whole = (static_cast<unsigned char>(text[at + i]) & 0xC0) == 0x80;
    if (whole) return "'" + text.substr(at, length) + "'";
    char code[16];
    std::snprintf(code, sizeof code, lead < 0x20 || lead == 0x7F ? "control byte %02Xh" : "byte %02Xh", lead);
    return code;
}

} // namespace

bool parse_keys(const std::string &text, std::vector<uint32_t> &strokes, std::string &why) {
    for (size_t at = 0; at < text.size(); ++at) {
        if (text[at] == '{' && text.compare(at, 2, "{{") != 0) {
            const size_t end = text.find('}', at);
            const std::string name = text.substr(at + 1, end == std::string::npos ? end : end - at - 1);
            uint32_t code = 0x100;
            for (const auto &key : named_keys)
                if (name == key.name) code = key.code;
            if (end == std::string::npos) {
                why = "the \"{\" of {" + name + " has no \"}\" to close it (\"{{\" types a \"{\")";
                return false;
            }
            if (code == 0x100) {
                why = "no key is called {" + name + "} (the named keys are " + named_key_list() +
                      "; \"{{\" types a \"{\")";
                return false;
            }
            strokes.push_back(code);
            at = end;
            continue;
        }
        if (text[at] == '{') ++at; // "{{"
        const uint32_t stroke = character_stroke(text[at]);
        if (stroke == 0) {
            why = "no PC-98 key types " + character_at(text, at) +
                  " (printable ASCII characters and named keys only)";
            return false;
        }
        strokes.push_back(stroke);
    }
    if (strokes.empty()) why = "no keys given";
    return !strokes.empty();
}

} // namespace pc98host

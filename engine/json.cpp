// Flat-object JSON reader and the writers' escaping and number formatting.
#include "engine/json.h"

#include <charconv>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

// Compares characters directly, so bytes from 80h up never count as space and the C locale has no
// say. Takes \v and \f on top of the four JSON allows.
bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Returns text.size() when only white space is left, so the result must be checked against the
// size before it is used as an index.
size_t skip_space(std::string_view text, size_t pos) {
    while (pos < text.size() && is_space(text[pos]))
        ++pos;
    return pos;
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Four hex digits at pos, or false when the text ends or one is not hex.
bool read_hex4(std::string_view text, size_t pos, uint32_t &unit) {
    // The first test must come first: the sizes are unsigned, and with pos past the end the
    // subtraction would wrap to a huge count.
    if (pos > text.size() || text.size() - pos < 4) return false;
    unit = 0;
    for (size_t i = 0; i < 4; ++i) {
        const int d = hex_digit(text[pos + i]);
        if (d < 0) return false;
        // The first digit ends up highest: "00e9" goes 0, 0, Eh, E9h.
        unit = unit << 4 | static_cast<uint32_t>(d);
    }
    return true;
}

// Code points up to 10FFFFh; a lone surrogate is written as its own 3-byte
// sequence, as the tolerant reader has always done.
void append_utf8(std::string &out, uint32_t cp) {
    // The lead byte's high bits give the sequence length, and each later byte carries six bits:
    // E9h becomes C3 A9, 1F600h becomes F0 9F 98 80.
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | cp >> 6);
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | cp >> 12);
        out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | cp >> 18);
        out += static_cast<char>(0x80 | (cp >> 12 & 0x3F));
        out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

constexpr uint32_t REPLACEMENT_CHARACTER = 0xFFFD;

// After "\u" at pos: decodes one escape (joining a surrogate pair) and
// returns the position after it, or pos itself when no hex digits follow.
size_t read_unicode_escape(std::string_view text, size_t pos, std::string &out) {
    uint32_t unit = 0;
    if (!read_hex4(text, pos, unit)) {
        out += 'u';
        return pos;
    }
    pos += 4;
    uint32_t low = 0;
    // The second escape is consumed only if it is a low surrogate; otherwise it stays in the text
    // and is decoded by itself on the caller's next round.
    if (unit >= 0xD800 && unit <= 0xDBFF && text.substr(pos, 2) == "\\u" && read_hex4(text, pos + 2, low) &&
        low >= 0xDC00 && low <= 0xDFFF) {
        // Each half carries ten bits: D83Dh and DE00h give 10000h + F400h + 200h = 1F600h.
        unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
        pos += 6;
    }
    // Texts read here become C strings (keys, paths): a NUL would cut them.
    append_utf8(out, unit == 0 ? REPLACEMENT_CHARACTER : unit);
    return pos;
}

// End of a nested object or array starting at pos: the matching bracket of
// the same kind outside strings, or the end of the text.
size_t nested_end(std::string_view text, size_t pos) {
    // text[pos] must be the opening bracket: it raises depth to 1 before a closing one can lower
    // it. The other kind of bracket is passed over uncounted.
    const char open = text[pos];
    const char close = open == '{' ? '}' : ']';
    size_t depth = 0;
    bool in_string = false;
    for (size_t i = pos; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            // Skips the escaped character, so that \" does not end the string and expose brackets
            // inside it.
            if (c == '\\')
                ++i;
            else if (c == '"')
                in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == open) {
            ++depth;
        } else if (c == close && --depth == 0) {
            return i + 1;
        }
    }
    return text.size();
}

// The comma or brace that ends the token is left for the caller. Returns pos itself when the token
// is empty.
size_t bare_token_end(std::string_view text, size_t pos) {
    while (pos < text.size() && !is_space(text[pos]) && text[pos] != ',' && text[pos] != '}')
        ++pos;
    return pos;
}

} // namespace

// Also moves pos on failure: past leading white space, or to the end of the text for an
// unterminated string. A caller that reports where the token began must save the position first.
bool json_read_string(std::string_view text, size_t &pos, std::string &out) {
    out.clear();
    pos = skip_space(text, pos);
    if (pos >= text.size() || text[pos] != '"') return false;
    ++pos;
    while (pos < text.size()) {
        const char c = text[pos++];
        if (c == '"') return true;
        if (c != '\\') {
            out += c;
            continue;
        }
        if (pos >= text.size()) {
            out += '\\';
            return false;
        }
        const char e = text[pos++];
        switch (e) {
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': pos = read_unicode_escape(text, pos, out); break;
        default: out += e; break; // \" \\ \/ and any other character stand for themselves
        }
    }
    return false;
}

JsonPairs options_parse_json(const char *source, size_t *stopped_at) {
    JsonPairs pairs;
    // Set first, so a null source and the normal end of the object need no further store.
    if (stopped_at) *stopped_at = JSON_READ_WHOLE;
    if (!source) return pairs;
    const std::string_view text(source);
    size_t pos = text.find('{');
    if (pos == std::string_view::npos) {
        // Without a brace, white space alone counts as read whole; other text reports position 0.
        if (stopped_at && !text.empty()) *stopped_at = skip_space(text, 0) < text.size() ? 0 : JSON_READ_WHOLE;
        return pairs;
    }
    ++pos;
    std::string key;
    std::string value;
    // Pairs completed before the stop are still returned.
    const auto stop = [&](size_t at) {
        if (stopped_at) *stopped_at = at;
        return pairs;
    };
    for (;;) {
        // Commas are skipped like white space, so doubled, trailing or absent ones do not end the
        // reading.
        while (pos < text.size() && (is_space(text[pos]) || text[pos] == ','))
            ++pos;
        if (pos >= text.size()) return stop(pos);
        // Whatever follows the closing brace is not looked at.
        if (text[pos] == '}') break;
        const size_t key_at = pos;
        if (!json_read_string(text, pos, key)) return stop(key_at);
        pos = skip_space(text, pos);
        if (pos >= text.size() || text[pos] != ':') return stop(pos);
        pos = skip_space(text, pos + 1);
        if (pos >= text.size()) {
            // A text cut right after the colon still yields its key with an empty value: {"a":
            // gives that pair and stops at 5. A string value cut midway drops its pair instead.
            pairs.emplace_back(key, std::string());
            return stop(pos);
        }
        if (text[pos] == '"') {
            const size_t value_at = pos;
            if (!json_read_string(text, pos, value)) return stop(value_at);
        } else {
            const size_t start = pos;
            const bool nested = text[pos] == '{' || text[pos] == '[';
            pos = nested ? nested_end(text, pos) : bare_token_end(text, pos);
            // pos == start means there is no value: {"a":,"b":1} stops at 5, the comma, and "b" is
            // not read.
            if (pos == start || (nested && (pos > text.size() || text[pos - 1] != (text[start] == '{' ? '}' : ']'))))
                return stop(start);
            value.assign(text.substr(start, pos - start));
        }
        pairs.emplace_back(key, value);
    }
    return pairs;
}

void json_append_escaped(std::string &out, std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    for (const char ch : text) {
        // Where char is signed, UTF-8 bytes would be negative and pass the c < 0x20 test below;
        // unsigned keeps them as they are.
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20) {
                out += "\\u00";
                out += hex[c >> 4];
                out += hex[c & 15];
            } else {
                out += ch;
            }
            break;
        }
    }
}

std::string json_escape_string(std::string_view text) {
    std::string out;
    // Only a starting size: each escape makes the result longer than text.
    out.reserve(text.size());
    json_append_escaped(out, text);
    return out;
}

void json_append_string(std::string &out, std::string_view text) {
    out += '"';
    json_append_escaped(out, text);
    out += '"';
}

void json_append_bool(std::string &out, bool value) {
    out += value ? "true" : "false";
}

namespace {
template <typename T> void append_chars(std::string &out, T value) {
    // The longest 64-bit values take 20 characters, sign included, so to_chars cannot run out of
    // room. It writes no NUL, hence the append up to result.ptr.
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, result.ptr);
}
} // namespace

void json_append_int(std::string &out, int64_t value) {
    append_chars(out, value);
}
void json_append_uint(std::string &out, uint64_t value) {
    append_chars(out, value);
}

void json_append_double(std::string &out, double value, int significant_digits) {
    if (!std::isfinite(value)) value = 0.0;
    if (significant_digits < 1) significant_digits = 1;
    // 17 digits are enough to read any double back exactly, and the limit keeps the text well
    // inside the buffer.
    if (significant_digits > 17) significant_digits = 17;
    char buffer[48];
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, significant_digits);
    out.append(buffer, result.ptr);
}

int text_format(char *buffer, size_t size, const char *format, ...) {
    va_list args;
    va_start(args, format);
    const int length = std::vsnprintf(size ? buffer : nullptr, size, format, args);
    va_end(args);
    // After a failed conversion the buffer's content is not to be relied on, so it becomes an
    // empty string; the negative length still goes back to the caller.
    if (length < 0 && buffer && size) buffer[0] = '\0';
    return length;
}

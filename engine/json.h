#pragma once
// The small JSON the core exchanges with its host: texts it writes are built
// by plain concatenation with one escaping rule; texts it reads are single
// flat objects, read tolerantly (a malformed tail only ends the reading).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

using JsonPairs = std::vector<std::pair<std::string, std::string>>;

// Reads the members of the first flat object in text (null or empty: none).
// String values arrive unescaped, numbers and literals as their text, nested
// objects and arrays as their raw text, brackets included. Pairs come in
// text order; a later duplicate key is for the caller to let win.
// When stopped_at is given it receives JSON_READ_WHOLE for an object read
// to its closing brace (or an empty text), else the byte position where the
// reading stopped: a truncated or malformed request is told from a whole one.
inline constexpr size_t JSON_READ_WHOLE = static_cast<size_t>(-1);
JsonPairs options_parse_json(const char *text, size_t *stopped_at = nullptr);

// Reads one string token at pos (white space before it is skipped) into out
// and moves pos past its closing quote. False when no string starts there or
// it is unterminated; out then holds what was read. An escaped NUL becomes
// U+FFFD, so no text read from JSON carries an embedded NUL.
bool json_read_string(std::string_view text, size_t &pos, std::string &out);

// The escaped form of text, without surrounding quotes: \" \\ \b \f \n \r \t,
// other bytes below 20h as \u00xx; every other byte (UTF-8 included) as is.
std::string json_escape_string(std::string_view text);

// Writers: append to out without any white space.
void json_append_escaped(std::string &out, std::string_view text); // escaped, no quotes
void json_append_string(std::string &out, std::string_view text);  // quoted and escaped
void json_append_bool(std::string &out, bool value);
void json_append_int(std::string &out, int64_t value);
void json_append_uint(std::string &out, uint64_t value);
// Shortest general notation with the given significant digits (6: 4/3 is
// 1.33333, 56.4 is 56.4), independent of the C locale; not-a-number and
// infinities become 0, which JSON can carry.
void json_append_double(std::string &out, double value, int significant_digits = 6);

// snprintf into a bounded buffer: at most size - 1 characters and a NUL
// (nothing when size is 0). Returns the untruncated length. Floating-point
// conversions follow the C locale: JSON numbers use json_append_double.
int text_format(char *buffer, size_t size, const char *format, ...) __attribute__((format(printf, 3, 4)));

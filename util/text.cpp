// Text helpers: UTF-8 aware copying, word splitting, number parsing, and the
// small numeric conversions (BCD, JIS to Shift-JIS, sample packing).
#include "util/text.h"

#include <cstring>

namespace {

bool is_continuation(unsigned char c) {
    return (c & 0xC0) == 0x80;
}
bool is_blank(unsigned char c) {
    return c >= 0x01 && c <= 0x20;
}

// After a copy has been cut at `length`, drop the last character when it is
// incomplete (a lead byte whose sequence runs past the end) or invalid (a
// byte that cannot end a character).
void drop_broken_last_char(char *text, std::size_t length) {
    if (length == 0) return;
    auto *t = reinterpret_cast<unsigned char *>(text);
    std::size_t start = length - 1;
    while (start > 0 && start + 3 > length && is_continuation(t[start]))
        start--;
    int have = text_utf8_char_length(text + start);
    if (have != 0 && static_cast<std::size_t>(have) == length - start) return;
    std::size_t want = (t[start] >= 0xC0 && t[start] <= 0xDF)   ? 2
                       : (t[start] >= 0xE0 && t[start] <= 0xEF) ? 3
                                                                : 0;
    if (want > length - start) {
        t[start] = 0; // a lead byte whose trail was cut off
    } else {
        t[length - 1] = 0; // a byte that is not part of any character
    }
}

} // namespace

int text_utf8_char_length(const char *text) {
    auto *t = reinterpret_cast<const unsigned char *>(text);
    unsigned char c = t[0];
    if (c == 0) return 0;
    if (c < 0x80) return 1;
    if (c >= 0xC0 && c <= 0xDF) return is_continuation(t[1]) ? 2 : 0;
    if (c >= 0xE0 && c <= 0xEF) return (is_continuation(t[1]) && is_continuation(t[2])) ? 3 : 0;
    return 0;
}

int text_compare_nocase(const char *a, const char *b) {
    if (a == nullptr) a = "";
    if (b == nullptr) b = "";
    auto *pa = reinterpret_cast<const unsigned char *>(a);
    auto *pb = reinterpret_cast<const unsigned char *>(b);
    for (;; pa++, pb++) {
        unsigned ca = (*pa >= 'a' && *pa <= 'z') ? *pa - 0x20u : *pa;
        unsigned cb = (*pb >= 'a' && *pb <= 'z') ? *pb - 0x20u : *pb;
        if (ca != cb) return ca > cb ? 1 : -1;
        if (ca == 0) return 0;
    }
}

void text_copy(char *dest, const char *src, std::size_t capacity) {
    if (dest == nullptr || capacity == 0) return;
    std::size_t length = src ? strnlen(src, capacity - 1) : 0;
    std::memmove(dest, src ? src : "", length);
    dest[length] = 0;
    drop_broken_last_char(dest, length);
}

void text_concat(char *dest, const char *src, std::size_t capacity) {
    if (dest == nullptr || capacity == 0) return;
    std::size_t have = strnlen(dest, capacity - 1);
    std::size_t add = (src && have < capacity - 1) ? strnlen(src, capacity - 1 - have) : 0;
    std::memmove(dest + have, src ? src : "", add);
    dest[have + add] = 0;
    drop_broken_last_char(dest, have + add);
}

const char *text_find_char(const char *text, int byte) {
    if (text == nullptr) return nullptr;
    char wanted = static_cast<char>(byte);
    for (;; text++) {
        if (*text == wanted) return text;
        if (*text == 0) return nullptr;
    }
}

const char *text_skip_blanks(const char *text) {
    if (text == nullptr) return nullptr;
    while (is_blank(static_cast<unsigned char>(*text)))
        text++;
    return text;
}

int text_split_words(char *line, char **slots, int count) {
    if (line == nullptr || slots == nullptr) return 0;
    int found = 0;
    char *in = line;
    while (found < count) {
        while (is_blank(static_cast<unsigned char>(*in)))
            in++;
        if (*in == 0) break;
        // Quotes are squeezed out, so the word is rebuilt in place behind
        // the read position; it never overtakes it.
        char *out = in;
        slots[found++] = out;
        bool quoted = false;
        for (; *in != 0; in++) {
            if (*in == '"') {
                quoted = !quoted;
            } else if (!quoted && is_blank(static_cast<unsigned char>(*in))) {
                break;
            } else {
                *out++ = *in;
            }
        }
        bool more = *in != 0;
        *out = 0;
        if (!more) break;
        in++;
    }
    return found;
}

std::int64_t text_parse_int(const char *text) {
    if (text == nullptr) return 0;
    bool negative = false;
    if (*text == '+' || *text == '-') negative = *text++ == '-';
    // The magnitude may reach 2^63 for INT64_MIN; beyond that it saturates.
    constexpr std::uint64_t limit = std::uint64_t{1} << 63;
    std::uint64_t magnitude = 0;
    for (; *text >= '0' && *text <= '9'; text++) {
        unsigned digit = static_cast<unsigned>(*text - '0');
        magnitude = (magnitude > (limit - digit) / 10) ? limit : magnitude * 10 + digit;
    }
    if (negative) return magnitude >= limit ? INT64_MIN : -static_cast<std::int64_t>(magnitude);
    return magnitude >= limit ? INT64_MAX : static_cast<std::int64_t>(magnitude);
}

std::uint32_t bcd_encode(std::uint32_t value) {
    std::uint32_t low = value & 0xFF;
    return (value & ~0xFFu) | ((((low / 10) << 4) | (low % 10)) & 0xFF);
}

std::uint32_t bcd_decode(std::uint32_t value) {
    std::uint32_t low = value & 0xFF;
    return (low >> 4) * 10 + (low & 0x0F);
}

std::uint16_t text_jis_to_sjis(std::uint16_t code) {
    unsigned row = (code >> 8) & 0x7F;
    unsigned cell = code & 0x7F;
    // Two JIS rows share one Shift-JIS lead byte; the odd row takes the low
    // trail range 40h-9Eh (skipping 7Fh), the even row 9Fh-FCh.
    unsigned lead = ((row + 1) >> 1) + 0x70;
    if (lead >= 0xA0) lead += 0x40;
    unsigned trail;
    if (row & 1) {
        trail = cell + 0x1F;
        if (trail >= 0x7F) trail++;
    } else {
        trail = cell + 0x7E;
    }
    return static_cast<std::uint16_t>((lead << 8) | (trail & 0xFF));
}

void sound_pack_s16(std::int16_t *dest, const std::int32_t *src, std::size_t count) {
    if (dest == nullptr || src == nullptr) return;
    for (std::size_t i = 0; i < count / 2; i++) {
        std::int32_t s = src[i];
        dest[i] = static_cast<std::int16_t>(s > 32767 ? 32767 : s < -32768 ? -32768 : s);
    }
}

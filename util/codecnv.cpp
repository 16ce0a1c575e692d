// Shift-JIS, PC-98 JIS and UCS-2 to Unicode / UTF-8.
#include "util/codecnv.h"

#include "util/codecnv_tables.h"

namespace {

constexpr std::uint16_t SJIS_UNASSIGNED = 0x30FB; // KATAKANA MIDDLE DOT, the usual stand-in

// Where converted units go. A capacity of 0 (or no buffer) only counts; with
// a NUL-terminated source one unit of the capacity is kept for the NUL.
template <typename Unit> struct Sink {
    Unit *dest;
    int room;    // units that may still be written; < 0 means counting only
    int written; // units produced (counted even when not stored)

    Sink(Unit *d, int capacity, bool terminated) : dest(capacity > 0 ? d : nullptr), room(-1), written(0) {
        if (dest) room = terminated ? capacity - 1 : capacity;
    }
    bool fits(int units) const { return room < 0 || units <= room; }
    void put(Unit u) {
        if (dest) {
            dest[written] = u;
            room--;
        }
        written++;
    }
    int finish(bool terminated) {
        if (terminated) {
            if (dest) dest[written] = 0;
            written++;
        }
        return written;
    }
};

int utf8_length(std::uint32_t code) {
    return code < 0x80 ? 1 : code < 0x800 ? 2 : code < 0x10000 ? 3 : 4;
}

// Writes a code point as UTF-8; false when it does not fit.
bool put_utf8(Sink<char> &out, std::uint32_t code) {
    int n = utf8_length(code);
    if (!out.fits(n)) return false;
    if (n == 1) {
        out.put(static_cast<char>(code));
        return true;
    }
    static constexpr unsigned char kLead[] = {0, 0, 0xC0, 0xE0, 0xF0};
    out.put(static_cast<char>(kLead[n] | (code >> (6 * (n - 1)))));
    for (int shift = 6 * (n - 2); shift >= 0; shift -= 6)
        out.put(static_cast<char>(0x80 | ((code >> shift) & 0x3F)));
    return true;
}

// Source reader over either a counted or a NUL-terminated byte run.
struct Source {
    const unsigned char *p;
    int length; // -1: up to the NUL
    int pos = 0;

    bool has(int ahead) const {
        if (length >= 0) return pos + ahead < length;
        for (int i = 0; i <= ahead; i++)
            if (p[pos + i] == 0) return false;
        return true;
    }
    unsigned char at(int ahead) const { return p[pos + ahead]; }
};

int sjis_lead_index(unsigned char b) {
    if (b >= 0x81 && b <= 0x9F) return b - 0x81;
    if (b >= 0xE0 && b <= 0xFC) return b - 0xE0 + 31;
    return -1;
}

std::uint16_t sjis_double(int lead_index, unsigned char trail) {
    int column = (trail >= 0x40 && trail <= 0x7E)   ? trail - 0x40
                 : (trail >= 0x80 && trail <= 0xFC) ? trail - 0x41
                                                    : -1;
    std::uint16_t code = column < 0 ? 0 : codecnv_sjis_double[lead_index][column];
    return code ? code : SJIS_UNASSIGNED;
}

bool in_jis_range(unsigned char b) {
    return b >= 0x21 && b <= 0x7E;
}

// One character in the given state at the reader's position: the unit and
// the bytes it takes, or 0 bytes when the byte cannot be converted.
int jis_char(const Source &in, int ahead, int mode, std::uint16_t &unit) {
    if (!in.has(ahead)) return 0;
    unsigned char c = in.at(ahead);
    switch (mode) {
    case CODECNV_JIS_KATAKANA:
        if (c < 0x21 || c > 0x5F) return 0;
        unit = static_cast<std::uint16_t>(0xFF61 + (c - 0x21));
        return 1;
    case CODECNV_JIS_KANJI: {
        if (!in_jis_range(c) || !in.has(ahead + 1) || !in_jis_range(in.at(ahead + 1))) return 0;
        unit = codecnv_jis_table[c - 0x21][in.at(ahead + 1) - 0x21];
        return unit ? 2 : 0;
    }
    default: // ASCII; control bytes (CR, LF ...) end the text
        if (c < 0x20 || c > 0x7E) return 0;
        unit = c;
        return 1;
    }
}

// The state an ESC sequence at the reader's position selects, or -1.
int jis_escape(const Source &in) {
    if (in.at(0) != 0x1B || !in.has(2)) return -1;
    unsigned char a = in.at(1), b = in.at(2);
    if (a == '$' && b == 'B') return CODECNV_JIS_KANJI;
    if (a == '(' && b == 'B') return CODECNV_JIS_ASCII;
    if (a == '(' && b == 'I') return CODECNV_JIS_KATAKANA;
    return -1;
}

// The code point F0000h + code stands for a Shift-JIS code that has no
// Unicode character of its own to come back from.
constexpr std::uint32_t kEscapePlane = 0xF0000;

std::uint16_t unicode_to_sjis(std::uint32_t code) {
    if (code < 0x80) return static_cast<std::uint16_t>(code);
    return code > 0xFFFF ? 0 : codecnv_unicode_sjis[codecnv_unicode_page[code >> 8]][code & 0xFF];
}

// The Unicode character of a whole Shift-JIS code (a single byte below 100h).
std::uint32_t sjis_to_unicode(std::uint16_t code) {
    if (code <= 0xFF) return codecnv_sjis_single[code];
    return sjis_double(sjis_lead_index(static_cast<unsigned char>(code >> 8)),
                       static_cast<unsigned char>(code & 0xFF));
}

// True for a code that a name must carry in the escape plane: a whole
// character (a single byte other than a lead byte, or a lead and a trail
// byte) whose Unicode mapping does not lead back to it.
bool escaped_code(std::uint16_t code) {
    if (code <= 0xFF) {
        if (code == 0 || sjis_lead_index(static_cast<unsigned char>(code)) >= 0) return false;
    } else {
        const unsigned char trail = static_cast<unsigned char>(code & 0xFF);
        if (sjis_lead_index(static_cast<unsigned char>(code >> 8)) < 0 || trail < 0x40 || trail == 0x7F ||
            trail > 0xFC)
            return false;
    }
    const std::uint32_t unicode = sjis_to_unicode(code);
    return unicode == 0 || unicode_to_sjis(unicode) != code;
}

int utf8_to_sjis(char *dest, int capacity, const char *src, int src_length, bool reversible) {
    if (src == nullptr || src_length < -1) return 0;
    bool terminated = src_length == -1;
    Sink<char> out(dest, capacity, terminated);
    Source in{reinterpret_cast<const unsigned char *>(src), src_length};
    while (in.has(0)) {
        unsigned char c = in.at(0);
        std::uint32_t code = c;
        int extra = c < 0x80 ? 0 : c < 0xC0 ? -1 : c < 0xE0 ? 1 : c < 0xF0 ? 2 : c < 0xF8 ? 3 : c < 0xFC ? 4 : c < 0xFE ? 5 : -1;
        if (extra > 0) code &= 0x3Fu >> extra;
        int taken = 1;
        for (int i = 1; i <= extra; i++, taken++) {
            if (!in.has(i) || (in.at(i) & 0xC0) != 0x80) {
                extra = -1; // broken sequence: its bytes up to here become one "?"
                break;
            }
            code = code << 6 | (in.at(i) & 0x3F);
        }
        in.pos += taken;
        std::uint16_t sjis = '?';
        if (extra == 0) {
            sjis = static_cast<std::uint16_t>(code);
        } else if (extra > 0 && code <= 0xFFFF) {
            std::uint16_t mapped = unicode_to_sjis(code);
            if (mapped) sjis = mapped;
        } else if (extra > 0 && reversible && code >= kEscapePlane && code <= kEscapePlane + 0xFFFF &&
                   escaped_code(static_cast<std::uint16_t>(code - kEscapePlane))) {
            sjis = static_cast<std::uint16_t>(code - kEscapePlane);
        }
        if (sjis > 0xFF) {
            if (!out.fits(2)) break;
            out.put(static_cast<char>(sjis >> 8));
            out.put(static_cast<char>(sjis & 0xFF));
        } else {
            if (!out.fits(1)) break;
            out.put(static_cast<char>(sjis));
        }
    }
    return out.finish(terminated);
}

int sjis_to_utf8(char *dest, int capacity, const char *src, int src_length, bool reversible) {
    if (src == nullptr || src_length < -1) return 0;
    bool terminated = src_length == -1;
    Sink<char> out(dest, capacity, terminated);
    Source in{reinterpret_cast<const unsigned char *>(src), src_length};
    while (in.has(0)) {
        unsigned char c = in.at(0);
        int lead = sjis_lead_index(c);
        std::uint32_t code;
        std::uint16_t whole = c;
        if (lead < 0) {
            code = codecnv_sjis_single[c];
            in.pos++;
        } else {
            if (!in.has(1)) break; // lead byte without its trail
            whole = static_cast<std::uint16_t>(c << 8 | in.at(1));
            code = sjis_double(lead, in.at(1));
            in.pos += 2;
        }
        if (reversible && escaped_code(whole)) code = kEscapePlane + whole;
        if (!put_utf8(out, code)) break;
    }
    return out.finish(terminated);
}

} // namespace

int codecnv_utf8_to_sjis(char *dest, int capacity, const char *src, int src_length) {
    return utf8_to_sjis(dest, capacity, src, src_length, false);
}

int codecnv_utf8_to_sjis_reversible(char *dest, int capacity, const char *src, int src_length) {
    return utf8_to_sjis(dest, capacity, src, src_length, true);
}

int codecnv_sjis_to_utf8(char *dest, int capacity, const char *src, int src_length) {
    return sjis_to_utf8(dest, capacity, src, src_length, false);
}

int codecnv_sjis_to_utf8_reversible(char *dest, int capacity, const char *src, int src_length) {
    return sjis_to_utf8(dest, capacity, src, src_length, true);
}

int codecnv_jis_to_ucs2(int *mode_out, std::uint16_t *dest, int capacity, const char *src, int src_length,
                        int mode_in) {
    int mode =
        (mode_in == CODECNV_JIS_KATAKANA || mode_in == CODECNV_JIS_KANJI) ? mode_in : CODECNV_JIS_ASCII;
    if (src == nullptr || src_length < -1) {
        if (mode_out) *mode_out = mode;
        return 0;
    }
    bool terminated = src_length == -1;
    Sink<std::uint16_t> out(dest, capacity, terminated);
    Source in{reinterpret_cast<const unsigned char *>(src), src_length};
    while (in.has(0) && out.fits(1)) {
        std::uint16_t unit = 0;
        int escape = jis_escape(in);
        if (escape >= 0) {
            // The escape and the character behind it make one step; when that
            // character cannot be converted the state still changes and the
            // next step meets it.
            mode = escape;
            in.pos += 3;
            int taken = jis_char(in, 0, mode, unit);
            if (taken == 0) continue;
            in.pos += taken;
        } else {
            int taken = jis_char(in, 0, mode, unit);
            if (taken == 0) break;
            in.pos += taken;
        }
        out.put(unit);
    }
    if (mode_out) *mode_out = mode;
    return out.finish(terminated);
}

int codecnv_ucs2_to_utf8(char *dest, int capacity, const std::uint16_t *src, int src_length) {
    if (src == nullptr || src_length < -1) return 0;
    bool terminated = src_length == -1;
    Sink<char> out(dest, capacity, terminated);
    for (int i = 0; terminated ? src[i] != 0 : i < src_length; i++) {
        std::uint16_t unit = src[i];
        if (unit >= 0xD800 && unit <= 0xDFFF) {
            bool last = terminated ? src[i + 1] == 0 : (i + 1 == src_length || src[i + 1] == 0);
            if (!last) break; // pairs are not combined
        }
        if (!put_utf8(out, unit)) break;
    }
    return out.finish(terminated);
}

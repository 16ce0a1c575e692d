// float_vectors DIR [FILES...]: runs IEEE test vectors of the 80-bit format
// through the soft-float and compares result bits and flags exactly.
//
// Format (gzip text, one case per line): `A B RESULT FLAGS` for two operands,
// `A RESULT FLAGS` for one, hexadecimal bit patterns (80-bit values as 20
// digits: sign/exponent word, then the significand), FLAGS the byte 01
// inexact, 02 underflow, 04 overflow, 08 divide by zero, 10 invalid. File
// names are FUNCTION[-MODE][-pPRECISION].txt.gz.
//
// Runs every file of DIR whose function the soft-float has (or the FILES
// named, with or without .txt.gz), prints one line per file (passed or
// failed, with the first failing line) and a last line "N passed, M failed".
// Exit status: 0 when nothing failed, 1 on failures or unreadable input, 77
// when DIR does not exist (reported as a skip by CTest).
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fpu_simd/float80.h"

namespace {

namespace fs = std::filesystem;

constexpr int kExitSkip = 77;
constexpr const char *kSuffix = ".txt.gz";

enum class Kind {
    Binary,     // two 80-bit operands, 80-bit result
    Unary,      // one 80-bit operand, 80-bit result
    Compare,    // two 80-bit operands, boolean result
    ToFloat32,  // 80-bit operand, single result
    ToFloat64,  // 80-bit operand, double result
    ToInt32,    // 80-bit operand, 32-bit integer result
    ToInt64,    // 80-bit operand, 64-bit integer result
    FromNarrow, // 32- or 64-bit operand, 80-bit result
};

// One value of a line, at most 80 bits.
struct Value {
    uint64_t low;   // the whole value, or an 80-bit value's significand
    uint16_t high;  // an 80-bit value's sign/exponent word
    int digits;
};

// Runs one case; the result goes to `out` (80-bit results in both fields),
// the flags to float80_exception_flags.
struct Function {
    const char *name;
    Kind kind;
    int operand_digits; // of the narrow input
    Value (*run)(const Value *operands, uint8_t mode);
};

Float80 f80(const Value &v) { return float80_make(v.high, v.low); }
Value wide(Float80 f) { return {f.significand, f.sign_exponent, 20}; }
Value narrow(uint64_t bits, int digits) { return {bits, 0, digits}; }

const Function kFunctions[] = {
    {"extF80_add", Kind::Binary, 20, [](const Value *o, uint8_t) { return wide(float80_add(f80(o[0]), f80(o[1]))); }},
    {"extF80_sub", Kind::Binary, 20, [](const Value *o, uint8_t) { return wide(float80_sub(f80(o[0]), f80(o[1]))); }},
    {"extF80_mul", Kind::Binary, 20, [](const Value *o, uint8_t) { return wide(float80_mul(f80(o[0]), f80(o[1]))); }},
    {"extF80_div", Kind::Binary, 20, [](const Value *o, uint8_t) { return wide(float80_div(f80(o[0]), f80(o[1]))); }},
    {"extF80_sqrt", Kind::Unary, 20, [](const Value *o, uint8_t) { return wide(float80_sqrt(f80(o[0]))); }},
    {"extF80_roundToInt", Kind::Unary, 20,
     [](const Value *o, uint8_t mode) { return wide(float80_round_to_int(f80(o[0]), mode, true)); }},
    {"extF80_eq", Kind::Compare, 20,
     [](const Value *o, uint8_t) { return narrow(float80_eq(f80(o[0]), f80(o[1])), 1); }},
    {"extF80_lt", Kind::Compare, 20,
     [](const Value *o, uint8_t) { return narrow(float80_lt(f80(o[0]), f80(o[1])), 1); }},
    {"extF80_to_f32", Kind::ToFloat32, 20, [](const Value *o, uint8_t) { return narrow(float80_to_float32(f80(o[0])), 8); }},
    {"extF80_to_f64", Kind::ToFloat64, 20, [](const Value *o, uint8_t) { return narrow(float80_to_float64(f80(o[0])), 16); }},
    {"extF80_to_i32", Kind::ToInt32, 20,
     [](const Value *o, uint8_t mode) {
         return narrow(static_cast<uint32_t>(float80_to_int32(f80(o[0]), mode, true)), 8);
     }},
    {"extF80_to_i64", Kind::ToInt64, 20,
     [](const Value *o, uint8_t mode) {
         return narrow(static_cast<uint64_t>(float80_to_int64(f80(o[0]), mode, true)), 16);
     }},
    {"f32_to_extF80", Kind::FromNarrow, 8,
     [](const Value *o, uint8_t) { return wide(float32_to_float80(static_cast<uint32_t>(o[0].low))); }},
    {"f64_to_extF80", Kind::FromNarrow, 16, [](const Value *o, uint8_t) { return wide(float64_to_float80(o[0].low)); }},
    {"i32_to_extF80", Kind::FromNarrow, 8,
     [](const Value *o, uint8_t) {
         return wide(int32_to_float80(static_cast<int32_t>(static_cast<uint32_t>(o[0].low))));
     }},
    {"i64_to_extF80", Kind::FromNarrow, 16,
     [](const Value *o, uint8_t) { return wide(int64_to_float80(static_cast<int64_t>(o[0].low))); }},
};

struct Mode {
    const char *name;
    uint8_t mode;
};
constexpr Mode kModes[] = {{"rnear_even", FLOAT80_ROUND_NEAREST},
                           {"rminMag", FLOAT80_ROUND_ZERO},
                           {"rmin", FLOAT80_ROUND_DOWN},
                           {"rmax", FLOAT80_ROUND_UP}};

struct Precision {
    const char *name;
    uint8_t bits;
};
constexpr Precision kPrecisions[] = {{"p80", 64}, {"p64", 53}, {"p32", 24}};

// What a file name asks for.
struct FileJob {
    const Function *function;
    uint8_t mode;
    uint8_t precision;
};

std::optional<FileJob> parse_name(std::string stem) {
    FileJob job{nullptr, FLOAT80_ROUND_NEAREST, 64};
    std::vector<std::string> parts;
    size_t start = 0;
    for (size_t dash; (dash = stem.find('-', start)) != std::string::npos; start = dash + 1)
        parts.push_back(stem.substr(start, dash - start));
    parts.push_back(stem.substr(start));
    for (const Function &f : kFunctions)
        if (parts[0] == f.name) job.function = &f;
    if (!job.function || parts.size() > 3) return std::nullopt;
    bool has_mode = false, has_precision = false;
    for (size_t i = 1; i < parts.size(); i++) {
        bool known = false;
        for (const Mode &m : kModes)
            if (parts[i] == m.name && !has_mode) job.mode = m.mode, has_mode = known = true;
        for (const Precision &p : kPrecisions)
            if (parts[i] == p.name && !has_precision) job.precision = p.bits, has_precision = known = true;
        if (!known) return std::nullopt;
    }
    return job;
}

bool read_gzip(const fs::path &path, std::string *out) {
    gzFile f = gzopen(path.c_str(), "rb");
    if (!f) return false;
    char buffer[1 << 16];
    int n;
    while ((n = gzread(f, buffer, sizeof buffer)) > 0)
        out->append(buffer, static_cast<size_t>(n));
    int error = Z_OK;
    gzerror(f, &error);
    const bool ok = n == 0 && error == Z_OK; // a cut-off stream ends with Z_BUF_ERROR
    gzclose(f);
    return ok;
}

uint64_t parse_hex(std::string_view digits) {
    uint64_t v = 0;
    for (char c : digits)
        v = (v << 4) | static_cast<uint64_t>(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
    return v;
}

bool parse_value(std::string_view token, int digits, Value *v) {
    if (static_cast<int>(token.size()) != digits) return false;
    for (char c : token)
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    v->digits = digits;
    v->high = digits == 20 ? static_cast<uint16_t>(parse_hex(token.substr(0, 4))) : 0;
    v->low = parse_hex(digits == 20 ? token.substr(4) : token);
    return true;
}

std::string show(const Value &v) {
    char text[32];
    if (v.digits == 20)
        std::snprintf(text, sizeof text, "%04X%016" PRIX64, v.high, v.low);
    else
        std::snprintf(text, sizeof text, "%0*" PRIX64, v.digits, v.low);
    return text;
}

// Runs one file; returns false with a description of the first failure.
bool run_file(const FileJob &job, const std::string &text, size_t *cases, std::string *failure) {
    const Function &f = *job.function;
    const int operands = (f.kind == Kind::Binary || f.kind == Kind::Compare) ? 2 : 1;
    const int result_digits = f.kind == Kind::Compare     ? 1
                              : f.kind == Kind::ToFloat32 ? 8
                              : f.kind == Kind::ToInt32   ? 8
                              : f.kind == Kind::ToFloat64 ? 16
                              : f.kind == Kind::ToInt64   ? 16
                                                          : 20;
    size_t line_no = 0, start = 0;
    *cases = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string_view line(text.data() + start, end - start);
        start = end + 1;
        line_no++;
        if (line.empty()) continue;
        std::string_view tokens[4];
        size_t count = 0;
        bool ok = true;
        for (size_t p = 0; p < line.size();) {
            const size_t q = std::min(line.find(' ', p), line.size());
            if (q > p) {
                if (count == 4) ok = false;
                else tokens[count++] = line.substr(p, q - p);
            }
            p = q + 1;
        }
        Value in[2], expected, flags;
        ok = ok && static_cast<int>(count) == operands + 2;
        for (int i = 0; ok && i < operands; i++)
            ok = parse_value(tokens[i], f.operand_digits, &in[i]);
        ok = ok && parse_value(tokens[operands], result_digits, &expected) &&
             parse_value(tokens[operands + 1], 2, &flags);
        if (!ok) {
            *failure = "line " + std::to_string(line_no) + ": unreadable: " + std::string(line);
            return false;
        }
        float80_rounding_mode = job.mode;
        float80_rounding_precision = job.precision;
        float80_exception_flags = 0;
        const Value got = f.run(in, job.mode);
        const uint8_t got_flags = float80_exception_flags;
        (*cases)++;
        if (got.low != expected.low || got.high != expected.high || got_flags != flags.low) {
            char text_flags[64];
            std::snprintf(text_flags, sizeof text_flags, " flags %02X, expected %02X", got_flags,
                          static_cast<unsigned>(flags.low));
            *failure = "line " + std::to_string(line_no) + ": " + std::string(line) + ": got " + show(got) + text_flags;
            return false;
        }
    }
    return true;
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: float_vectors DIR [FILES...]\n");
        return 1;
    }
    const fs::path dir = argv[1];
    if (!fs::is_directory(dir)) {
        std::printf("float_vectors: %s not found, skipped\n", dir.c_str());
        return kExitSkip;
    }
    std::vector<std::string> names;
    bool named = argc > 2;
    if (named) {
        for (int i = 2; i < argc; i++) {
            std::string name = argv[i];
            if (name.size() < std::strlen(kSuffix) ||
                name.compare(name.size() - std::strlen(kSuffix), std::string::npos, kSuffix) != 0)
                name += kSuffix;
            names.push_back(name);
        }
    } else {
        for (const auto &entry : fs::directory_iterator(dir)) {
            const std::string name = entry.path().filename().string();
            if (name.size() > std::strlen(kSuffix) &&
                name.compare(name.size() - std::strlen(kSuffix), std::string::npos, kSuffix) == 0)
                names.push_back(name);
        }
        std::sort(names.begin(), names.end());
    }

    int passed = 0, failed = 0;
    for (const std::string &name : names) {
        const std::string stem = name.substr(0, name.size() - std::strlen(kSuffix));
        const std::optional<FileJob> job = parse_name(stem);
        if (!job) {
            if (named) {
                std::printf("%s: not an operation of the 80-bit soft-float\n", name.c_str());
                failed++;
            }
            continue;
        }
        std::string text;
        if (!read_gzip(dir / name, &text)) {
            std::printf("%s: unreadable\n", name.c_str());
            failed++;
            continue;
        }
        size_t cases = 0;
        std::string failure;
        if (run_file(*job, text, &cases, &failure)) {
            std::printf("%s: passed (%zu cases)\n", name.c_str(), cases);
            passed++;
        } else {
            std::printf("%s: FAILED after %zu cases, %s\n", name.c_str(), cases, failure.c_str());
            failed++;
        }
    }
    std::printf("%d passed, %d failed\n", passed, failed);
    return failed ? 1 : 0;
}

// cpu_vectors DIR [FILES...]: runs single-instruction CPU test vectors
// recorded on real-mode 80286-class silicon.
//
// Format (one test per line of a gzip-compressed JSON Lines file): initial
// registers and memory bytes, the instruction followed by a HLT, and the
// final registers and bytes that changed. Each test runs on the CPU test
// bus (flat memory, every port reads FFh) from a fresh real-mode CPU until a
// HLT has executed, then every register and every listed byte is compared;
// flags are compared through the per-form masks of flag_masks.h.
//
// With -s each test runs through the slice loop (cpu_execute and the REP
// fast paths) instead of instruction by instruction. The slice starts in
// the interpreter, so the decoded-instruction cache only ever meets the
// closing HLT here.
//
// Prints one line per file (passed, failed, skipped, and the first failing
// test with what differed) and a last line "N passed, M failed". FILES are
// form names ("00", "F6.6") or file names; without them every *.jsonl.gz in
// DIR runs. Exit status: 0 when nothing failed, 1 on failures or unreadable
// input, 77 when DIR does not exist (reported as a skip by CTest).
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "tests/cpu/test_bus.h"
#include "tests/cpu/vectors/flag_masks.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr int kExitSkip = 77;
constexpr int kMaxSteps = 16; // the instruction, an interrupt's HLT, and room for a stray one

// Register order of the format.
enum : int { AX, BX, CX, DX, CS, SS, DS, ES, SP, BP, SI, DI, IP, FLAGS, REG_COUNT };
constexpr const char *kRegNames[REG_COUNT] = {"ax", "bx", "cx", "dx", "cs", "ss", "ds",
                                              "es", "sp", "bp", "si", "di", "ip", "flags"};
// Where each one lives in the CPU: general registers by number, segments by index.
constexpr uint32_t kGeneral[] = {REG_EAX, REG_EBX, REG_ECX, REG_EDX};
constexpr uint32_t kSegment[] = {SEG_CS, SEG_SS, SEG_DS, SEG_ES};
constexpr uint32_t kGeneral2[] = {REG_ESP, REG_EBP, REG_ESI, REG_EDI};

using RamList = std::vector<std::pair<uint32_t, uint8_t>>;

struct VectorTest {
    std::string name;
    std::string hash;
    std::vector<uint8_t> bytes; // instruction bytes and the HLT (labels only)
    uint16_t initial[REG_COUNT];
    RamList initial_ram;
    bool has_final[REG_COUNT];
    uint16_t final_regs[REG_COUNT];
    RamList final_ram;
    bool has_exception;
    uint32_t exception_number;
    uint32_t flag_address;
};

// ---- Reading ------------------------------------------------------------------------

bool read_gzip(const fs::path &path, std::string *out, std::string *error) {
    gzFile f = gzopen(path.c_str(), "rb");
    if (!f) {
        *error = "cannot open";
        return false;
    }
    char buffer[1 << 16];
    for (;;) {
        const int n = gzread(f, buffer, sizeof buffer);
        if (n < 0) {
            int code = 0;
            *error = std::string("gzip error: ") + gzerror(f, &code);
            gzclose(f);
            return false;
        }
        if (n == 0) break;
        out->append(buffer, size_t(n));
    }
    gzclose(f);
    return true;
}

uint32_t number(const json &j, uint32_t limit) {
    if (!j.is_number_unsigned()) throw std::runtime_error("expected an unsigned number");
    const uint64_t v = j.get<uint64_t>();
    if (v > limit) throw std::runtime_error("value out of range");
    return uint32_t(v);
}

RamList ram_list(const json &j) {
    RamList list;
    for (const json &pair : j) {
        if (!pair.is_array() || pair.size() != 2) throw std::runtime_error("bad ram entry");
        const uint32_t address = number(pair[0], testbus::kFlatEnd - 1);
        list.emplace_back(address, uint8_t(number(pair[1], 0xFF)));
    }
    return list;
}

// Throws std::exception on anything malformed.
VectorTest parse_test(const std::string &line) {
    const json j = json::parse(line);
    VectorTest t{};
    t.name = j.at("name").get<std::string>();
    t.hash = j.value("hash", std::string());
    for (const json &b : j.value("bytes", json::array()))
        t.bytes.push_back(uint8_t(number(b, 0xFF)));
    const json &initial = j.at("initial");
    const json &final = j.at("final");
    for (int r = 0; r < REG_COUNT; r++) {
        t.initial[r] = uint16_t(number(initial.at("regs").at(kRegNames[r]), 0xFFFF));
        const json &regs = final.at("regs");
        t.has_final[r] = regs.contains(kRegNames[r]);
        if (t.has_final[r]) t.final_regs[r] = uint16_t(number(regs.at(kRegNames[r]), 0xFFFF));
    }
    t.initial_ram = ram_list(initial.at("ram"));
    t.final_ram = ram_list(final.at("ram"));
    t.has_exception = j.contains("exception");
    if (t.has_exception) {
        t.exception_number = number(j["exception"].at("number"), 0xFF);
        t.flag_address = number(j["exception"].at("flag_address"), testbus::kFlatEnd - 2);
    }
    return t;
}

// ---- Running ------------------------------------------------------------------------

bool halted;
bool in_slices; // -s

// The tests end on a HLT; this one just records it (EIP already past it)
// and, in the slice loop, ends the slice.
void vector_hlt() {
    cpu_state.remain_clock -= 2;
    halted = true;
    if (in_slices) cpu_end_slice();
}

// The recorded bus answers every port byte with FFh, and a word or
// doubleword port access is made of such bytes; the PC-98 rules for word
// reads of byte-wide ports (a fixed high byte, 2588h) are not what the
// vectors saw, so every port low byte is given the split class.
void setup_once() {
    testbus::reset(testbus::Model::Intel386);
    cpuid_info.features |= CPUID_EDX_FPU;
    testbus::install(0xF4, vector_hlt);
    for (uint8_t &port_class : iocore.port_class)
        port_class = IO_CLASS_SPLIT;
}

// A fresh real-mode CPU with the test's registers and memory. The upper four
// FLAGS bits cannot be held by a 286 in real mode; they are dropped on load
// as POPF would.
//
// The capture rig had no coprocessor and CR0.EM clear (the 286 comes out of
// reset that way), so an ESC instruction decoded its operand and completed
// with no effect on the processor's registers or memory. A machine without
// an FPU raises #NM for it instead, so the runner's processor announces an
// FPU (see setup_once): its escape forms read their operand and change only
// the x87 state, which the vectors do not record. The reset sets EM, which
// is cleared here.
void load(const VectorTest &t) {
    cpu_reset();
    cpu_state.cr0 &= ~CR0_EM;
    testbus::set_a20(true);
    for (int i = 0; i < 4; i++) {
        cpu_state.regs[kGeneral[i]] = t.initial[AX + i];
        cpu_state.regs[kGeneral2[i]] = t.initial[SP + i];
        load_segreg(kSegment[i], t.initial[CS + i], 13);
    }
    cpu_state.eip = t.initial[IP];
    cpu_set_eflags(t.initial[FLAGS] & 0x0FFFu, 0xFFFFFFFFu);
    for (const auto &[address, value] : t.initial_ram)
        memory_write8(address, value);
}

void clear(const VectorTest &t) {
    for (const auto &[address, value] : t.initial_ram)
        memory_write8(address, 0);
    for (const auto &[address, value] : t.final_ram)
        memory_write8(address, 0);
}

// Runs until a HLT; returns an empty text or what went wrong.
std::string run(const VectorTest &t) {
    load(t);
    halted = false;
    for (int i = 0; i < kMaxSteps && !halted; i++) {
        if (in_slices) {
            const int resets = testbus::bus.machine_resets;
            testbus::execute(1 << 20);
            if (testbus::bus.machine_resets != resets) return "panic: " + std::string(cpu_panic_text());
            continue;
        }
        cpu_state.remain_clock = 1 << 20;
        if (testbus::step() == CPU_JUMP_PANIC) return "panic: " + std::string(cpu_panic_text());
    }
    if (!halted) return "no HLT reached";
    return {};
}

uint16_t current(int r) {
    switch (r) {
    case AX:
    case BX:
    case CX:
    case DX: return uint16_t(cpu_state.regs[kGeneral[r - AX]]);
    case CS:
    case SS:
    case DS:
    case ES: return cpu_state.sreg[kSegment[r - CS]];
    case SP:
    case BP:
    case SI:
    case DI: return uint16_t(cpu_state.regs[kGeneral2[r - SP]]);
    case IP: return uint16_t(cpu_state.eip);
    default: return uint16_t(cpu_get_eflags());
    }
}

void append(std::string *text, const char *format, ...) __attribute__((format(printf, 2, 3)));
void append(std::string *text, const char *format, ...) {
    char buffer[160];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    if (!text->empty()) *text += ", ";
    *text += buffer;
}

// Every difference, as text (empty when the test passed).
std::string compare(const VectorTest &t, uint16_t flag_mask) {
    std::string diff;
    for (int r = 0; r < REG_COUNT; r++) {
        const uint16_t want = t.has_final[r] ? t.final_regs[r] : t.initial[r];
        const uint16_t got = current(r);
        const uint16_t mask = r == FLAGS ? flag_mask : 0xFFFF;
        if ((want ^ got) & mask) append(&diff, "%s %04X want %04X", kRegNames[r], got, want);
    }
    // The FLAGS image an interrupt pushed is compared through the same mask.
    // The word starts one byte above flag_address when SP is odd.
    uint32_t flags_word = 0xFFFFFFFF;
    if (t.has_exception) {
        const uint16_t sp = t.has_final[SP] ? t.final_regs[SP] : t.initial[SP];
        flags_word = t.flag_address + (sp & 1);
    }
    auto byte_mask = [&](uint32_t address) -> uint8_t {
        if (address == flags_word) return uint8_t(flag_mask);
        if (address == flags_word + 1) return uint8_t(flag_mask >> 8);
        return 0xFF;
    };
    std::set<uint32_t> changed;
    for (const auto &[address, want] : t.final_ram) {
        changed.insert(address);
        const uint8_t got = memory_read8(address);
        if ((got ^ want) & byte_mask(address)) append(&diff, "[%06X] %02X want %02X", address, got, want);
    }
    for (const auto &[address, want] : t.initial_ram) {
        if (changed.count(address)) continue;
        const uint8_t got = memory_read8(address);
        if (got != want) append(&diff, "[%06X] %02X want %02X (unchanged)", address, got, want);
    }
    return diff;
}

// ---- Files ------------------------------------------------------------------------------

struct Totals {
    long passed = 0;
    long failed = 0;
    long skipped = 0;
    std::map<std::string, long> skip_reasons;
};

constexpr const char *kSuffix = ".jsonl.gz";

std::string form_of(const fs::path &path) {
    std::string name = path.filename().string();
    if (name.size() > std::strlen(kSuffix) && name.ends_with(kSuffix))
        name.resize(name.size() - std::strlen(kSuffix));
    return name;
}

void run_file(const fs::path &path, bool all_failures, Totals *totals) {
    const std::string form = form_of(path);
    std::string data, error;
    if (!read_gzip(path, &data, &error)) {
        std::printf("%s: unreadable (%s)\n", form.c_str(), error.c_str());
        totals->failed++;
        return;
    }
    Totals file;
    std::string first;
    size_t start = 0;
    int line_number = 0;
    while (start < data.size()) {
        size_t end = data.find('\n', start);
        if (end == std::string::npos) end = data.size();
        const std::string line = data.substr(start, end - start);
        start = end + 1;
        line_number++;
        if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
        std::string label = "line " + std::to_string(line_number);
        std::string diff;
        try {
            const VectorTest t = parse_test(line);
            label = "\"" + t.name + "\" [" + t.hash.substr(0, 8) + "]";
            if (const char *why = vector_skip_reason(form, t.bytes, t.has_exception, t.exception_number, t.initial[DX])) {
                totals->skip_reasons[why]++;
                file.skipped++;
                continue;
            }
            diff = run(t);
            const int count = vector_shift_count(form, t.initial[CX], t.bytes);
            if (diff.empty()) diff = compare(t, vector_flag_mask(form, count));
            clear(t);
        } catch (const std::exception &e) {
            diff = std::string("malformed test: ") + e.what();
        }
        if (diff.empty()) {
            file.passed++;
            continue;
        }
        file.failed++;
        if (all_failures) std::printf("  %s %s: %s\n", form.c_str(), label.c_str(), diff.c_str());
        if (first.empty()) first = label + ": " + diff;
    }
    std::printf("%-6s %4ld passed %4ld failed", form.c_str(), file.passed, file.failed);
    if (file.skipped) std::printf(" %4ld skipped", file.skipped);
    if (!first.empty()) std::printf("  first: %s", first.c_str());
    std::printf("\n");
    totals->passed += file.passed;
    totals->failed += file.failed;
    totals->skipped += file.skipped;
}

fs::path resolve(const fs::path &dir, const std::string &arg) {
    fs::path p = arg;
    if (p.is_absolute() || fs::exists(p)) return p;
    if (fs::exists(dir / arg)) return dir / arg;
    return dir / (arg + kSuffix);
}

} // namespace

int main(int argc, char **argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    bool all_failures = false;
    while (!args.empty() && (args[0] == "-a" || args[0] == "-s")) {
        (args[0] == "-a" ? all_failures : in_slices) = true;
        args.erase(args.begin());
    }
    if (args.empty()) {
        std::fprintf(stderr, "usage: cpu_vectors [-a] [-s] DIR [FILES...]\n"
                             "  -a  list every failing test, not only the first of each file\n"
                             "  -s  run through the slice loop instead of one instruction at a time\n");
        return 1;
    }
    const fs::path dir = args[0];
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) {
        std::printf("cpu_vectors: test vector folder %s not found; skipping\n", dir.c_str());
        return kExitSkip;
    }
    std::vector<fs::path> files;
    if (args.size() > 1) {
        for (size_t i = 1; i < args.size(); i++)
            files.push_back(resolve(dir, args[i]));
    } else {
        for (const auto &entry : fs::directory_iterator(dir, ec))
            if (entry.path().filename().string().ends_with(kSuffix)) files.push_back(entry.path());
        std::sort(files.begin(), files.end());
    }

    setup_once();
    Totals totals;
    for (const fs::path &file : files)
        run_file(file, all_failures, &totals);
    for (const auto &[why, n] : totals.skip_reasons)
        std::printf("%ld skipped: %s\n", n, why.c_str());
    std::printf("%ld passed, %ld failed\n", totals.passed, totals.failed);
    return totals.failed == 0 ? 0 : 1;
}

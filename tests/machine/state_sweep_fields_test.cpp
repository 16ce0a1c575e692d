// Planted faults for the save/load sweep (tests/machine/state_sweep.h): a
// device that forgets one field of its record at a load, holding its
// power-on value instead, must make some row's stopped run differ from the
// straight one.
//
// The faults below are checked in every run. The field-by-field mode goes
// over every field of every record image in the state file, one at a time,
// through every row until one sees it; it takes a while, so it is not run by
// default:
//   build/release/tests/test_machine --gtest_also_run_disabled_tests
//       --gtest_filter='MachineSweepFields.*'
// with, optionally, PC98_SWEEP_FIELDS_SHARD=i/n (fields i, i+n, ...; run n
// of them side by side), PC98_SWEEP_FIELDS_TRIES (stops tried a field, 6 by
// default), PC98_SWEEP_FIELDS_ROWS and PC98_SWEEP_FIELDS_ONLY (patterns
// the rows' names and the fields' "CHUNK name" must match) and
// PC98_SWEEP_FIELDS_OUT (the table's file). It reads the
// records' layouts from the library's debug information through gdb.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "board/calendar.h"
#include "board/keystat.h"
#include "board/mouse.h"
#include "board/pit.h"
#include "bus/dmac.h"
#include "bus/pic.h"
#include "display/egc.h"
#include "display/gdc.h"
#include "storage/fdc.h"
#include "tests/machine/state_sweep.h"

namespace {

StateSweepRow row_named(const std::string &name) {
    std::vector<StateSweepRow> rows = state_sweep_more_rows();
    for (StateSweepRow &row : rows)
        if (row.name == name) return row;
    ADD_FAILURE() << "no row " << name;
    return {};
}

// One field of a chunk's record image.
struct StateField {
    std::string chunk, name;
    size_t offset, size;
};

// The in-flight row's stops (tests/machine/sweep_inflight.asm).
constexpr uint32_t kLatched = 38, kMidDma = 48, kInHandler = 55, kInSlaveHandler = 64, kHeld = 75;

struct PlantedFault {
    StateField field;
    uint32_t stop;
};

constexpr size_t kTextPara = offsetof(GdcState, unit) + offsetof(GdcUnit, para);
constexpr size_t kGraphicsPara = kTextPara + sizeof(GdcUnit);
constexpr size_t kDmaChannel2 = offsetof(DmacState, ch) + 2 * sizeof(DmacChannel);

// The faults that the sweep's quiet stops missed, each at the stop of the
// in-flight row that holds the field away from its power-on value. The text
// GDC's zoom is seen only in the state compared at the row's end: nothing
// this machine shows or lets a guest read back depends on it.
const PlantedFault kFaults[] = {
    {{"PIC", "master in-service bits", offsetof(PicState, unit) + offsetof(PicUnit, isr), 1}, kInHandler},
    {{"PIC", "slave in-service bits", offsetof(PicState, unit) + sizeof(PicUnit) + offsetof(PicUnit, isr), 1},
     kInSlaveHandler},
    {{"GDC1", "text zoom", kTextPara + kGdcParaZoom, 1}, kHeld},
    {{"GDC1", "graphics zoom", kGraphicsPara + kGdcParaZoom, 1}, kHeld},
    {{"EGC", "write mask", offsetof(EgcState, mask), 2}, kHeld},
    {{"PIT", "channel 0 latched count", offsetof(PitState, ch) + offsetof(PitChannel, latch), 2}, kLatched},
    {{"PIT", "channel 0 flags", offsetof(PitState, ch) + offsetof(PitChannel, flags), 1}, kLatched},
    {{"FDC", "drive 0 present cylinder", offsetof(FdcState, pcn), 1}, kHeld},
    {{"GDC1", "text scroll start", kTextPara + kGdcParaPram, 2}, kHeld},
    {{"GDC1", "text cursor address", kTextPara + kGdcParaCsrw, 3}, kHeld},
    {{"MOUSE", "interrupt rate", offsetof(MouseState, rate), 1}, kHeld},
    {{"EGC", "foreground colour", offsetof(EgcState, fg), 2}, kHeld},
    {{"KEYSTAT", "keyboard mode", offsetof(KeystatState, keyboard_mode), 1}, kHeld},
    {{"uPD4990", "shift register", offsetof(Upd4990State, data), 8}, kHeld},
    {{"uPD4990", "shift position", offsetof(Upd4990State, position), 4}, kHeld},
    {{"DMAC", "channel 2 count", kDmaChannel2 + offsetof(DmacChannel, count), 2}, kMidDma},
    {{"DMAC", "channel 2 address", kDmaChannel2 + offsetof(DmacChannel, address), 4}, kMidDma},
};

// Each fault, planted alone at its stop, makes the rest of the run differ.
TEST(MachineSweepPlantedFaults, EachForgottenFieldIsSeenInFlight) {
    const StateSweepRow row = row_named("RegistersMovedAndInFlight");
    StateSweepRunner runner(row, "_planted");
    ASSERT_TRUE(runner.straight()) << runner.problems();
    const std::string power_on = runner.power_on();
    ASSERT_FALSE(power_on.empty()) << runner.problems();
    std::vector<PlantedFault> faults(std::begin(kFaults), std::end(kFaults));
#ifdef PC98_SWEEP_FIRST_STOP_ONLY
    // Under the sanitizers: the faults of one stop only.
    std::erase_if(faults, [](const PlantedFault &f) { return f.stop != kHeld; });
#endif
    std::map<uint32_t, std::string> states;
    for (const PlantedFault &f : faults)
        if (!states.count(f.stop)) {
            states[f.stop] = runner.first_half(f.stop, true);
            ASSERT_FALSE(states[f.stop].empty()) << runner.problems();
        }
    const std::vector<uint8_t> reference = read_file(power_on);
    for (const PlantedFault &f : faults) {
        std::vector<uint8_t> state = read_file(states[f.stop]);
        ASSERT_TRUE(state_sweep_plant_field(state, reference, f.field.chunk, f.field.offset, f.field.size))
            << f.field.chunk << " " << f.field.name << " is at its power-on value at stop " << f.stop;
        const std::string planted = states[f.stop] + ".planted";
        write_file(planted, state);
        EXPECT_NE(runner.second_half(f.stop, planted, "planted"), "")
            << f.field.chunk << " " << f.field.name << " forgotten at stop " << f.stop << " went unseen";
    }
}

// ---- The field-by-field mode ---------------------------------------------------------

// `ptype /o` of each expression, through gdb on the library: its output.
std::string gdb_types(const std::vector<std::string> &expressions) {
    std::string command = "gdb -batch -nx";
    for (const std::string &e : expressions)
        command += " -ex 'ptype /o " + e + "'";
    command += " '" PC98_LIBRARY_PATH "' 2>/dev/null";
    std::string text;
    if (FILE *pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
            text.append(buffer, n);
        ::pclose(pipe);
    }
    return text;
}

// The fields of `type` (a gdb expression or type name) at `base`, named
// from `prefix`: scalar members, each element of an array of up to 256, 32
// slices of a longer one, and the members of structure members and
// elements, taken apart the same way. (gdb writes a structure member's
// members in place with offsets from the outermost record, its name after
// them; a member of an array type only once.)
void add_fields(const std::string &chunk, const std::string &type, size_t base, const std::string &prefix,
                std::vector<StateField> &fields, std::map<std::string, std::string> &cache) {
    if (!cache.count(type)) cache[type] = gdb_types({type});
    static const std::regex member(R"(^/\*\s+(\d+)(?::\s*\d+)?\s*\|\s*(\d+) \*/\s+(.*?)\s*\b(\w+)((?:\[\d+\])*);\s*$)");
    static const std::regex open(R"(^/\*\s+(\d+)\s*\|\s*(\d+) \*/\s+(struct|union)\b.*\{\s*$)");
    static const std::regex close(R"(^\s*\} (\w+)((?:\[\d+\])*);\s*$)");
    static const std::regex dimension(R"(\[(\d+)\])");
    const auto elements = [](const std::ssub_match &dims) {
        size_t count = 1;
        for (std::sregex_iterator d(dims.first, dims.second, dimension), end; d != end; ++d)
            count *= std::stoul((*d)[1]);
        return count;
    };
    struct Open {
        size_t first, size;
    };
    std::vector<Open> opened;
    std::istringstream lines(cache[type]);
    for (std::string line; std::getline(lines, line);) {
        std::smatch m;
        if (std::regex_match(line, m, open)) {
            opened.push_back({fields.size(), std::stoul(m[2])});
            continue;
        }
        if (std::regex_match(line, m, close)) {
            if (opened.empty()) continue;
            const Open o = opened.back();
            opened.pop_back();
            const size_t count = elements(m[2]), end = fields.size();
            for (size_t i = o.first; i < end; ++i)
                fields[i].name = m[1].str() + (count > 1 ? "[0]." : ".") + fields[i].name.substr(prefix.size());
            for (size_t n = 1; n < count; ++n)
                for (size_t i = o.first; i < end; ++i) {
                    StateField copy = fields[i];
                    const size_t dot = copy.name.find("[0].");
                    copy.name.replace(dot, 4, "[" + std::to_string(n) + "].");
                    copy.offset += n * (o.size / count);
                    fields.push_back(copy);
                }
            for (size_t i = o.first; i < fields.size(); ++i)
                fields[i].name = prefix + fields[i].name;
            continue;
        }
        if (!std::regex_match(line, m, member)) continue;
        const size_t offset = base + std::stoul(m[1]), size = std::stoul(m[2]);
        const std::string kind = m[3], name = prefix + m[4].str();
        const size_t count = elements(m[5]);
        if (!count || !size) continue;
        const size_t element = size / count;
        // (A pointer is a scalar: its pointee may point back.)
        const bool record = (kind.rfind("struct ", 0) == 0 || kind.rfind("union ", 0) == 0) &&
                            kind.find('*') == std::string::npos;
        if (record) {
            for (size_t i = 0; i < count; ++i)
                add_fields(chunk, kind, offset + i * element,
                           name + (m[5].length() ? "[" + std::to_string(i) + "]" : "") + ".", fields, cache);
        } else if (count == 1) {
            fields.push_back({chunk, name, offset, size});
        } else if (count <= 256) {
            for (size_t i = 0; i < count; ++i)
                fields.push_back({chunk, name + "[" + std::to_string(i) + "]", offset + i * element, element});
        } else {
            const size_t per = (count + 31) / 32;
            for (size_t i = 0; i < count; i += per) {
                const size_t n = std::min(per, count - i);
                fields.push_back({chunk, name + "[" + std::to_string(i) + ".." + std::to_string(i + n - 1) + "]",
                                  offset + i * element, n * element});
            }
        }
    }
}

// Every chunk that is a device's record image, with its variable: the
// plain rows of the state file's chunk table, and the DMA controller's and
// EGC's images, which are their records with host values replaced.
std::vector<std::pair<std::string, std::string>> record_chunks() {
    std::ifstream in(PC98_SOURCE_DIR "/machine/statsave.cpp");
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::vector<std::pair<std::string, std::string>> chunks;
    static const std::regex raw(R"re(raw\("(\w+)", (\w+)\))re");
    for (std::sregex_iterator m(text.begin(), text.end(), raw), end; m != end; ++m)
        chunks.emplace_back((*m)[1], (*m)[2]);
    chunks.emplace_back("DMAC", "dmac");
    chunks.emplace_back("EGC", "egc");
    return chunks;
}

size_t environment_number(const char *name, size_t fallback) {
    const char *value = std::getenv(name);
    return value && *value ? std::stoul(value) : fallback;
}

TEST(MachineSweepFields, DISABLED_EveryFieldIsSeenBySomeRow) {
    std::vector<StateField> fields;
    std::map<std::string, std::string> cache;
    for (const auto &[chunk, variable] : record_chunks())
        add_fields(chunk, variable, 0, "", fields, cache);
    ASSERT_GT(fields.size(), 100u) << "no layouts: is gdb installed and the library built with debug information?";
    std::fprintf(stderr, "%zu fields in %zu types\n", fields.size(), cache.size());

    size_t shard = 0, shards = 1;
    if (const char *s = std::getenv("PC98_SWEEP_FIELDS_SHARD")) std::sscanf(s, "%zu/%zu", &shard, &shards);
    const std::regex wanted(std::getenv("PC98_SWEEP_FIELDS_ONLY") ? std::getenv("PC98_SWEEP_FIELDS_ONLY") : ".*");
    std::vector<size_t> mine;
    for (size_t i = shard; i < fields.size(); i += std::max<size_t>(shards, 1))
        if (std::regex_search(fields[i].chunk + " " + fields[i].name, wanted)) mine.push_back(i);
    const size_t tries = environment_number("PC98_SWEEP_FIELDS_TRIES", 6);

    // The in-flight row first: it moves the most fields.
    std::vector<StateSweepRow> rows = state_sweep_more_rows();
    std::stable_partition(rows.begin(), rows.end(),
                          [](const StateSweepRow &r) { return r.name == "RegistersMovedAndInFlight"; });
    for (StateSweepRow &row : state_sweep_machine_rows())
        rows.push_back(std::move(row));

    std::map<size_t, std::string> seen, moved;
    std::map<size_t, size_t> tried;
    const std::regex only(std::getenv("PC98_SWEEP_FIELDS_ROWS") ? std::getenv("PC98_SWEEP_FIELDS_ROWS") : ".*");
    for (const StateSweepRow &row : rows) {
        if (!row.pending.empty() || !std::regex_search(row.name, only)) continue;
        if (std::all_of(mine.begin(), mine.end(), [&](size_t i) { return seen.count(i) || tried[i] >= tries; }))
            break;
        StateSweepRunner runner(row, "_fields" + std::to_string(shard));
        const std::string power_on = runner.power_on();
        if (power_on.empty() || !runner.straight()) {
            ADD_FAILURE() << row.name << ": " << runner.problems();
            continue;
        }
        const std::vector<uint8_t> reference = read_file(power_on);
        for (const uint32_t k : row.stops) {
            const std::string state_path = runner.first_half(k, true);
            if (state_path.empty()) continue;
            const std::vector<uint8_t> state = read_file(state_path);
            const std::string at = row.name + "@" + std::to_string(k), planted = state_path + ".planted";
            std::fprintf(stderr, "%s: %zu fields seen\n", at.c_str(), seen.size());
            std::vector<uint8_t> changed = state;
            for (const size_t i : mine) {
                if (seen.count(i) || tried[i] >= tries) continue;
                const StateField &f = fields[i];
                if (!state_sweep_plant_field(changed, reference, f.chunk, f.offset, f.size)) continue;
                write_file(planted, changed);
                state_sweep_plant_field(changed, state, f.chunk, f.offset, f.size);
                ++tried[i];
                moved[i] += (moved[i].empty() ? "" : ", ") + at;
                const std::string found = runner.second_half(k, planted, "planted");
                if (!found.empty()) seen[i] = at + ": " + found.substr(0, 160);
            }
        }
    }

    const std::string out_path =
        std::getenv("PC98_SWEEP_FIELDS_OUT") ? std::getenv("PC98_SWEEP_FIELDS_OUT")
                                             : "pc98_sweep_fields_" + std::to_string(shard) + ".tsv";
    std::ofstream out(out_path);
    size_t count_seen = 0;
    for (const size_t i : mine) {
        const StateField &f = fields[i];
        std::string verdict, detail;
        if (seen.count(i)) {
            verdict = "seen";
            detail = seen[i];
            ++count_seen;
        } else if (moved.count(i)) {
            verdict = "moved, unseen";
            detail = "away from power-on at " + moved[i] + "; every run went on as the straight one";
        } else {
            verdict = "never moved";
            detail = "holds its power-on value at every stop of every row";
        }
        for (char &c : detail)
            if (c == '\n' || c == '\t') c = ' ';
        out << f.chunk << '\t' << f.name << '\t' << f.offset << '\t' << f.size << '\t' << verdict << '\t' << detail
            << '\n';
    }
    std::printf("%zu of %zu fields seen; table in %s\n", count_seen, mine.size(), out_path.c_str());
}

} // namespace

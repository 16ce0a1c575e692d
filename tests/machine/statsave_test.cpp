// The state file: byte-identical round trips of a busy machine, refusal of
// foreign files before the machine changes, warnings for unknown parts, and
// a mutation sweep over the structure of a saved file.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bios/bios.h"
#include "cpu/cpu_state.h"
#include "cpu/cpuid.h"
#include "display/cgrom.h"
#include "display/egc.h"
#include "display/font.h"
#include "display/vramctrl.h"
#include "bus/dmac.h"
#include "bus/iocore.h"
#include "bus/event.h"
#include "util/file.h"
#include "board/mouse.h"
#include "board/calendar.h"
#include "board/keyboard.h"
#include "board/keystat.h"
#include "machine/statsave.h"
#include "sound/opna.h"
#include "machine_test_support.h"

namespace {

namespace fs = std::filesystem;

std::vector<uint8_t> read_all(const fs::path &p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

void write_all(const fs::path &p, const std::vector<uint8_t> &bytes) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
}

uint32_t u32_at(const std::vector<uint8_t> &b, size_t at) {
    uint32_t v;
    std::memcpy(&v, b.data() + at, 4);
    return v;
}

struct Chunk {
    std::string name;
    size_t start;
    uint32_t size;
};

// Walks a well-formed file's chunks.
std::vector<Chunk> chunks_of(const std::vector<uint8_t> &b) {
    std::vector<Chunk> out;
    size_t at = kStatsaveFileHeaderSize;
    while (at + 16 <= b.size()) {
        const char *n = reinterpret_cast<const char *>(b.data() + at);
        out.push_back({std::string(n, strnlen(n, 10)), at, u32_at(b, at + 12)});
        at += 16 + ((size_t(out.back().size) + 15) & ~size_t(15));
    }
    return out;
}

// Where the record of chunk `name` starts in a well-formed file; 0 when the
// file has no such chunk.
size_t record_at(const std::vector<uint8_t> &b, const char *name) {
    for (const Chunk &c : chunks_of(b))
        if (c.name == name) return c.start + 16;
    return 0;
}

// A chunk's bytes as the file holds them: header, data and padding.
std::vector<uint8_t> chunk_bytes(const std::vector<uint8_t> &b, const Chunk &c) {
    return {b.begin() + long(c.start), b.begin() + long(c.start + 16 + ((size_t(c.size) + 15) & ~size_t(15)))};
}

using Pieces = std::vector<std::vector<uint8_t>>;

// The file laid out again with each chunk replaced by what `edit` makes of
// it (nothing, the chunk again, a changed copy, several).
template <typename Edit> std::vector<uint8_t> relaid(const std::vector<uint8_t> &good, Edit edit) {
    std::vector<uint8_t> b(good.begin(), good.begin() + kStatsaveFileHeaderSize);
    for (const Chunk &c : chunks_of(good))
        for (const std::vector<uint8_t> &piece : edit(c, chunk_bytes(good, c))) b.insert(b.end(), piece.begin(), piece.end());
    return b;
}

// A chunk's bytes with its data cut to `size` bytes.
std::vector<uint8_t> cut_to(std::vector<uint8_t> chunk, uint32_t size) {
    std::memcpy(chunk.data() + 12, &size, 4);
    chunk.resize(16 + ((size_t(size) + 15) & ~size_t(15)));
    return chunk;
}

class StatsaveTest : public MachineTest {
  protected:
    void SetUp() override {
        MachineTest::SetUp();
        dir = fs::temp_directory_path() / ("statsave_test_" + std::to_string(::getpid()));
        fs::create_directories(dir);
    }
    void TearDown() override {
        fs::remove_all(dir);
        MachineTest::TearDown();
    }
    // 100 frames with the interval timer running, a key queued and the mouse
    // interrupt booked.
    void run_busy_machine() {
        for (int i = 0; i < 100; ++i) pccore_exec_frame(0);
        keystat_key_down(0x1C);
        event_set(EVENT_MOUSE, 5000, mouse_event, EVENT_FROM_NOW);
        ASSERT_TRUE(event_is_queued(EVENT_PIT_SYSTEM) || event_queue.queued > 1);
    }
    std::string path(const char *name) const { return (dir / name).string(); }

    fs::path dir;
};

TEST_F(StatsaveTest, SaveLoadSaveIsByteIdentical) {
    run_busy_machine();
    ASSERT_EQ(statsave_save(path("a.sav").c_str()), 0);
    EXPECT_FALSE(fs::exists(path("a.sav.tmp")));
    const std::vector<uint8_t> a = read_all(path("a.sav"));

    // Scribble over the machine so that the load has to restore it.
    main_memory[0x1234] ^= 0xFF;
    pccore_reset();
    ASSERT_EQ(statsave_load(path("a.sav").c_str()), 0);
    ASSERT_EQ(statsave_save(path("b.sav").c_str()), 0);
    const std::vector<uint8_t> b = read_all(path("b.sav"));
    ASSERT_EQ(a.size(), b.size());
    for (const Chunk &c : chunks_of(a)) {
        const size_t end = c.start + 16 + c.size;
        for (size_t i = c.start; i < end; ++i) {
            if (a[i] != b[i]) {
                ADD_FAILURE() << "chunk " << c.name << " differs at +" << (i - c.start - 16);
                break;
            }
        }
    }

    // 48 + sum of (16 + size rounded to 16), ending with "TERMINATE".
    size_t expected = kStatsaveFileHeaderSize;
    const std::vector<Chunk> chunks = chunks_of(a);
    for (const Chunk &c : chunks) expected += 16 + ((size_t(c.size) + 15) & ~size_t(15));
    EXPECT_EQ(a.size(), expected);
    ASSERT_FALSE(chunks.empty());
    EXPECT_EQ(chunks.front().name, "PCCORE");
    EXPECT_EQ(chunks.back().name, "TERMINATE");
    EXPECT_EQ(chunks.back().start + 16, a.size());

    // The machine runs on from the loaded state.
    for (int i = 0; i < 3; ++i) pccore_exec_frame(0);
}

TEST_F(StatsaveTest, ForeignFilesAreRefusedBeforeTheMachineChanges) {
    run_busy_machine();
    ASSERT_EQ(statsave_save(path("a.sav").c_str()), 0);
    const std::vector<uint8_t> good = read_all(path("a.sav"));
    main_memory[0x500] = 0x5A;
    const PcCoreState before = pccore;

    struct Case {
        const char *what;
        std::vector<uint8_t> bytes;
    };
    std::vector<Case> cases;
    {
        auto b = good;
        ASSERT_GT(b.size(), 64u);
        const char other[10] = {'C', 'P', 'U', '2', '8', '6'};
        std::copy(std::begin(other), std::end(other), b.begin() + 48);
        cases.push_back({"first chunk not PCCORE", b});
    }
    {
        auto b = good;
        b[3] ^= 1;
        cases.push_back({"file header", b});
    }
    cases.push_back({"no TERMINATE", std::vector<uint8_t>(good.begin(), good.end() - 16)});
    {
        // Known only once every record was read: a host port record that
        // claims more bytes than its chunk holds, behind all the others.
        auto b = good;
        const uint8_t port[32] = {'C', 'M', 'R', 'S', '2', '3', '2', 'C', 0, 0, 0, 0, 16, 0, 0, 0, 64};
        b.insert(b.end() - 16, std::begin(port), std::end(port));
        cases.push_back({"host port record longer than its chunk", b});
    }
    cases.push_back({"header only", std::vector<uint8_t>(good.begin(), good.begin() + 48)});
    for (const Case &c : cases) {
        write_all(path("bad.sav"), c.bytes);
        EXPECT_EQ(statsave_load(path("bad.sav").c_str()), -1) << c.what;
        EXPECT_EQ(main_memory[0x500], 0x5A) << c.what;
        EXPECT_EQ(std::memcmp(&pccore, &before, sizeof(before)), 0) << c.what;
    }
    EXPECT_EQ(statsave_load(path("missing.sav").c_str()), -1);
}

// Whatever a load leaves out it names, with the warning bit: an unknown
// chunk (its version field ignored), and every chunk of a machine with a
// sound board and extended memory left out in turn, coded chunks as much as
// raw ones (that device then starts from power-on). Extended memory that
// "PCCORE" records and the file lacks refuses the file instead.
TEST_F(StatsaveTest, UnknownAndMissingChunksGiveTheWarningBit) {
    machine_config.sound_board = 0x04; // PC-9801-86
    machine_config.mpu_enable = machine_config.smpu_enable = 1; // both MIDI interfaces, so both ports' chunks
    pccore_reset();
    ASSERT_EQ(statsave_save(path("a.sav").c_str()), 0);
    const std::vector<uint8_t> good = read_all(path("a.sav"));
    const char *warnings = nullptr;

    // An unknown chunk before "TERMINATE"; its version field is ignored.
    std::vector<uint8_t> extra(good.begin(), good.end() - 16);
    const uint8_t unknown[32] = {'F', 'U', 'T', 'U', 'R', 'E', 0, 0, 0, 0, 7, 0, 3, 0, 0, 0, 1, 2, 3};
    extra.insert(extra.end(), std::begin(unknown), std::end(unknown));
    extra.insert(extra.end(), good.end() - 16, good.end());
    write_all(path("x.sav"), extra);
    EXPECT_EQ(statsave_load(path("x.sav").c_str(), nullptr, nullptr, &warnings), kStatsaveWarning);
    EXPECT_STREQ(warnings, R"("FUTURE" unknown to this build: skipped)");

    std::vector<std::string> names;
    for (const Chunk &c : chunks_of(good))
        if (c.name != "PCCORE" && c.name != "TERMINATE") names.push_back(c.name);
    for (const char *coded : {"MEMORY", "EXTMEM", "DMAC", "EGC", "GAIJI", "EVENT", "FMBOARD", "CMMPU98", "CMSMPUA",
                              "CMSMPUB", "FDD", "SXSI", "CLVGA"})
        EXPECT_NE(std::find(names.begin(), names.end(), coded), names.end()) << coded;
    for (const std::string &drop : names) {
        write_all(path("m.sav"), relaid(good, [&](const Chunk &c, std::vector<uint8_t> bytes) {
                      return c.name == drop ? Pieces{} : Pieces{bytes};
                  }));
        const char *why = nullptr;
        const int r = statsave_load(path("m.sav").c_str(), nullptr, &why, &warnings);
        if (drop == "EXTMEM") {
            EXPECT_EQ(r, -1);
            EXPECT_STREQ(why, "it is cut short: the extended memory it records is missing");
            continue;
        }
        EXPECT_EQ(r, kStatsaveWarning) << drop;
        // The sound timing records leave no device at power-on; without
        // the file's list of chunks, only what the machine as loaded would
        // save is looked for.
        const std::string what = drop == "SNDCLOCK" || drop == "BEEPPCM"
                                     ? " missing: the sound's timing restarts at the load"
                                 : drop == "CHUNKLIST"
                                     ? " missing: chunks left out are named only as far as the machine as loaded shows"
                                     : " missing: started from power-on";
        EXPECT_EQ(warnings ? std::string(warnings) : "", "\"" + drop + "\"" + what);
        pccore_exec_frame(0);
    }

    // A file of an older build has no list and a "TERMINATE" of version 0:
    // it lacks the sound timing records and loads as it always did.
    std::vector<uint8_t> older = relaid(good, [&](const Chunk &c, std::vector<uint8_t> bytes) {
        if (c.name == "TERMINATE") bytes[10] = 0;
        return c.name == "CHUNKLIST" || c.name == "SNDCLOCK" || c.name == "BEEPPCM" ? Pieces{} : Pieces{bytes};
    });
    write_all(path("o.sav"), older);
    EXPECT_EQ(statsave_load(path("o.sav").c_str(), nullptr, nullptr, &warnings), 0) << (warnings ? warnings : "");
}

// The chunk list against the chunks the file holds: a list cut inside a
// name, or one that leaves out a chunk the file holds, is not trusted (the
// load says so and looks only for what the machine as loaded would save);
// a list that names a chunk the file lacks has that chunk named missing.
TEST_F(StatsaveTest, ChunkListNotMatchingTheFileIsNotTrusted) {
    machine_config.sound_board = 0x04;
    pccore_reset();
    ASSERT_EQ(statsave_save(path("a.sav").c_str()), 0);
    const std::vector<uint8_t> good = read_all(path("a.sav"));
    const std::string untrusted =
        R"("CHUNKLIST" not matching the file's chunks: chunks left out are named only as far as the machine as loaded shows)";
    struct Case {
        const char *what;
        std::function<std::vector<uint8_t>(std::vector<uint8_t>)> list;
        std::string warning;
    };
    const auto size_of = [](const std::vector<uint8_t> &chunk) {
        uint32_t n = 0;
        std::memcpy(&n, &chunk[12], 4);
        return n;
    };
    const Case cases[] = {
        {"cut by a byte", [&](std::vector<uint8_t> l) { return cut_to(l, size_of(l) - 1); }, untrusted},
        {"last name left out", [&](std::vector<uint8_t> l) { return cut_to(l, size_of(l) - 10); }, untrusted},
        {"a name it adds",
         [&](std::vector<uint8_t> l) {
             const uint32_t n = size_of(l);
             const char extra[10] = {'H', 'O', 'S', 'T', 'D', 'R', 'V'};
             l.resize(16 + n);
             l.insert(l.end(), std::begin(extra), std::end(extra));
             l.resize(16 + ((n + 10 + 15) & ~15u));
             return cut_to(l, n + 10);
         },
         R"("HOSTDRV" missing: started from power-on)"},
    };
    for (const Case &c : cases) {
        write_all(path("l.sav"), relaid(good, [&](const Chunk &chunk, std::vector<uint8_t> bytes) {
                      return chunk.name == "CHUNKLIST" ? Pieces{c.list(bytes)} : Pieces{bytes};
                  }));
        const char *warnings = nullptr;
        EXPECT_EQ(statsave_load(path("l.sav").c_str(), nullptr, nullptr, &warnings), kStatsaveWarning) << c.what;
        EXPECT_EQ(warnings ? std::string(warnings) : "", c.warning) << c.what;
    }
}

// A sound timing record cut short is passed over, and the load says it was
// cut short, not that it held parts unknown to this build.
TEST_F(StatsaveTest, CutSoundTimingRecordIsNamedCutShort) {
    run_busy_machine();
    ASSERT_EQ(statsave_save(path("a.sav").c_str()), 0);
    const std::vector<uint8_t> good = read_all(path("a.sav"));
    for (const char *name : {"SNDCLOCK", "BEEPPCM"}) {
        write_all(path("c.sav"), relaid(good, [&](const Chunk &c, std::vector<uint8_t> bytes) {
                      return c.name == name ? Pieces{cut_to(bytes, c.size - 1)} : Pieces{bytes};
                  }));
        const char *warnings = nullptr;
        EXPECT_EQ(statsave_load(path("c.sav").c_str(), nullptr, nullptr, &warnings), kStatsaveWarning) << name;
        EXPECT_EQ(warnings ? std::string(warnings) : "",
                  "\"" + std::string(name) + "\" cut short: passed over, the sound's timing restarts at the load");
        pccore_exec_frame(0);
    }
}

// "PCCORE" given twice refuses the file like any other chunk, naming it; cut
// short it loads, the rest from zero, and says so.
TEST_F(StatsaveTest, CoreRecordGivenTwiceOrCutShort) {
    ASSERT_EQ(statsave_save(path("a.sav").c_str()), 0);
    const std::vector<uint8_t> good = read_all(path("a.sav"));
    main_memory[0x500] = 0x5A;
    const char *why = nullptr;
    const char *warnings = nullptr;
    write_all(path("twice.sav"), relaid(good, [](const Chunk &c, std::vector<uint8_t> bytes) {
                  return c.name == "PCCORE" ? Pieces{bytes, bytes} : Pieces{bytes};
              }));
    EXPECT_EQ(statsave_load(path("twice.sav").c_str(), nullptr, &why, &warnings), -1);
    EXPECT_STREQ(why, "it holds the chunk \"PCCORE\" twice");
    EXPECT_EQ(main_memory[0x500], 0x5A);

    write_all(path("cut.sav"), relaid(good, [](const Chunk &c, std::vector<uint8_t> bytes) {
                  return Pieces{c.name == "PCCORE" ? cut_to(bytes, c.size - 4) : bytes};
              }));
    EXPECT_EQ(statsave_load(path("cut.sav").c_str(), nullptr, &why, &warnings), kStatsaveWarning);
    EXPECT_STREQ(warnings, R"("PCCORE" cut short: the rest from zero)");
    pccore_exec_frame(0);
}

TEST_F(StatsaveTest, EventCallbacksTravelByName) {
    run_busy_machine();
    const int32_t clocks = event_queue.items[EVENT_MOUSE].clocks;
    ASSERT_EQ(statsave_save(path("a.sav").c_str()), 0);
    event_reset_all();
    ASSERT_EQ(statsave_load(path("a.sav").c_str()), 0);
    EXPECT_TRUE(event_is_queued(EVENT_MOUSE));
    EXPECT_EQ(event_queue.items[EVENT_MOUSE].callback, &mouse_event);
    EXPECT_EQ(event_queue.items[EVENT_MOUSE].clocks, clocks);
    EXPECT_EQ(dmac.ch[0].out, &dmac_dummy_out);
}

// Sizes, counts and truncation at every chunk boundary: never a crash, and
// always -1 or a result the loader vouches for.
TEST_F(StatsaveTest, MutatedFilesNeverCrash) {
    run_busy_machine();
    ASSERT_EQ(statsave_save(path("a.sav").c_str()), 0);
    const std::vector<uint8_t> good = read_all(path("a.sav"));
    const std::vector<Chunk> chunks = chunks_of(good);
    std::vector<std::vector<uint8_t>> variants;
    for (const Chunk &c : chunks) {
        variants.emplace_back(good.begin(), good.begin() + c.start);      // cut before the chunk
        variants.emplace_back(good.begin(), good.begin() + c.start + 16); // header only
        for (uint32_t size : {0u, c.size / 2, c.size + 16, 0xFFFFFFFFu}) {
            auto b = good;
            std::memcpy(b.data() + c.start + 12, &size, 4);
            variants.push_back(b);
        }
        if (c.name == "EVENT") {
            for (uint32_t count : {35u, 36u, 1000u, 0xFFFFFFFFu}) {
                for (size_t field : {0, 4}) {
                    auto b = good;
                    std::memcpy(b.data() + c.start + 16 + field, &count, 4);
                    variants.push_back(b);
                }
            }
            // Every record names the same slot.
            auto b = good;
            const uint32_t n = u32_at(good, c.start + 16);
            for (uint32_t i = 1; i < n; ++i)
                std::memcpy(b.data() + c.start + 24 + 24 * i, b.data() + c.start + 24, 24);
            variants.push_back(b);
        }
        // Every record's fields at their maximum, at the sign bit, just
        // below it, and at noise.
        for (int fill : {0xFF, 0x80, 0x7F, -1}) {
            auto b = good;
            uint8_t *record = b.data() + c.start + 16;
            if (fill >= 0) {
                std::memset(record, fill, c.size);
            } else {
                uint32_t x = 0x9E3779B9u ^ c.size;
                for (uint32_t i = 0; i < c.size; ++i) {
                    x = x * 1664525u + 1013904223u;
                    record[i] = uint8_t(x >> 24);
                }
            }
            variants.push_back(b);
        }
    }
    for (size_t i = 0; i < variants.size(); ++i) {
        write_all(path("v.sav"), variants[i]);
        const int r = statsave_load(path("v.sav").c_str());
        EXPECT_TRUE(r == -1 || r == 0 || r == kStatsaveWarning) << "variant " << i << " gave " << r;
        // Whatever was loaded meets the guest through every port (each read
        // value written back), then a whole frame runs.
        for (uint32_t port = 0; port < 0x10000; ++port) iocore_out8(port, iocore_inp8(port));
        pccore_exec_frame(1); // drawn: the layer makers read the records too
    }
}

// Records with contents of their own come back from a file exactly.
TEST_F(StatsaveTest, CharacterGeneratorEgcAndBiosRecordsRoundTrip) {
    cgrom_state = CgRomState{0x2156, 0x800, 0x0B};
    cg_window = CgWindowState{0x21560, 0x21D60, kCgWindowUserGlyph | kCgWindowWritten, {}};
    std::vector<uint8_t> gaiji(kGaijiChunkSize);
    for (size_t i = 0; i < gaiji.size(); ++i) gaiji[i] = uint8_t(i * 7 + (i >> 8));
    font_gaiji_load(gaiji.data());
    egc.access = 0x0005;
    egc.ope = 0x28F0;
    egc.mask = 0xF00F;
    egc.sft = 0x0023;
    egc.leng = 0x0100;
    egc_shift_init();
    egc.buf[40] = 0x77;
    biosioemu.enable = 1;
    biosioemu.count = 2;
    biosioemu.entries[1] = BiosIoEmuEntry{kBiosIoEmuIn, 0, 0x43, 0};
    const CgRomState rom = cgrom_state;
    const CgWindowState window = cg_window;
    const EgcState shifter = egc;
    const BiosIoEmuState replay = biosioemu;
    ASSERT_EQ(statsave_save(path("a.sav").c_str()), 0);

    std::vector<std::string> names;
    for (const Chunk &c : chunks_of(read_all(path("a.sav")))) names.push_back(c.name);
    for (const char *name : {"CGROM", "CGWINDOW", "GAIJI", "EGC", "BIOSIOEMU"})
        EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name;

    cgrom_state = {};
    std::vector<uint8_t> blank(kGaijiChunkSize);
    font_gaiji_load(blank.data());
    biosioemu = {};
    pccore_reset();
    ASSERT_EQ(statsave_load(path("a.sav").c_str()), 0);
    EXPECT_EQ(std::memcmp(&cgrom_state, &rom, sizeof(rom)), 0);
    EXPECT_EQ(std::memcmp(&cg_window, &window, sizeof(window)), 0);
    std::vector<uint8_t> loaded(kGaijiChunkSize);
    font_gaiji_save(loaded.data());
    EXPECT_EQ(loaded, gaiji);
    EXPECT_EQ(std::memcmp(&egc, &shifter, sizeof(egc)), 0);
    EXPECT_EQ(std::memcmp(&biosioemu, &replay, sizeof(replay)), 0);
}

// Crafted character generator records load clamped, and the ports and the
// window then stay inside the font buffer.
TEST_F(StatsaveTest, CraftedCharacterGeneratorRecordsLoadClamped) {
    ASSERT_EQ(statsave_save(path("a.sav").c_str()), 0);
    const std::vector<uint8_t> good = read_all(path("a.sav"));
    auto patched = [&](const char *name, const void *record, size_t size) {
        std::vector<uint8_t> b = good;
        if (const size_t at = record_at(good, name)) std::memcpy(b.data() + at, record, size);
        return b;
    };
    struct WindowCase {
        CgWindowState file, loaded;
    };
    const WindowCase windows[] = {
        // low leaves only 8 bytes; high is a user-defined right half
        {{0x83FF8, 0x21D60, 0xFF, {}}, {CG_BLANK_SLOT, 0x21D60, 0x81, {}}},
        // the last whole slot stays; high past the buffer
        {{0x83FF0, 0xFFFFFFF0, 0x01, {}}, {0x83FF0, CG_BLANK_SLOT, 0x00, {}}},
        // a user-defined left half keeps the write bit, the blank slot does not
        {{0x00000, 0x21560, 0x01, {}}, {0x00000, 0x21560, 0x01, {}}},
        {{0x00000, CG_BLANK_SLOT, 0x01, {}}, {0x00000, CG_BLANK_SLOT, 0x00, {}}},
        {{0x00000, 0x21568, 0x01, {}}, {0x00000, 0x21568, 0x00, {}}},
    };
    for (const WindowCase &w : windows) {
        write_all(path("w.sav"), patched("CGWINDOW", &w.file, sizeof(w.file)));
        ASSERT_EQ(statsave_load(path("w.sav").c_str()), 0);
        EXPECT_EQ(cg_window.low, w.loaded.low) << std::hex << w.file.low;
        EXPECT_EQ(cg_window.high, w.loaded.high) << std::hex << w.file.high;
        EXPECT_EQ(cg_window.flags, w.loaded.flags) << std::hex << w.file.high;
    }

    const CgRomState rom{0x12345656, 0x1234, 0xFF};
    write_all(path("r.sav"), patched("CGROM", &rom, sizeof(rom)));
    ASSERT_EQ(statsave_load(path("r.sav").c_str()), 0);
    EXPECT_EQ(cgrom_state.code, 0x5656u);
    EXPECT_EQ(cgrom_state.half, 0u);
    EXPECT_EQ(cgrom_state.line, 0x1Fu);

    // Both crafted at once, then every port and window access.
    std::vector<uint8_t> both = patched("CGROM", &rom, sizeof(rom));
    if (const size_t at = record_at(good, "CGWINDOW")) std::memcpy(both.data() + at, &windows[0].file, 12);
    write_all(path("b.sav"), both);
    ASSERT_EQ(statsave_load(path("b.sav").c_str()), 0);
    iocore_out8(0xA9, 0x34);
    EXPECT_EQ(font_rom[font_kanji_offset(0x76, 0x56) + 0x0F], 0x34);
    (void)iocore_inp8(0xA9);
    for (uint32_t a = 0xA4000; a < 0xA5000; ++a) (void)memory_read8(a);
    for (uint32_t a = 0xA4001; a < 0xA5000; a += 2) memory_write8(a, 0x5A);
    EXPECT_EQ(font_rom[0x21D60 + 0x0F], 0x5A);
    EXPECT_EQ(font_rom[CG_BLANK_SLOT + 0x0F], 0);
}

// A processor record whose prefix defaults or rights bits index past their
// tables is brought back to values the execution loop can use.
TEST_F(StatsaveTest, CraftedProcessorRecordLoadsSane) {
    run_busy_machine();
    ASSERT_EQ(statsave_save(path("a.sav").c_str()), 0);
    const std::vector<uint8_t> good = read_all(path("a.sav"));
    const size_t cpu_at = record_at(good, "CPU286");
    ASSERT_NE(cpu_at, 0u);
    struct Field {
        size_t offset, size;
    };
    const Field hostile[] = {
        {offsetof(CpuState, op32), 4},         {offsetof(CpuState, ea_seg), 4},
        {offsetof(CpuState, default_op32), 8}, {offsetof(CpuState, user_mode), 1},
        {offsetof(CpuState, page_wp), 1},
    };
    auto b = good;
    for (const Field &f : hostile) std::memset(b.data() + cpu_at + f.offset, 0x8D, f.size);
    write_all(path("c.sav"), b);
    ASSERT_EQ(statsave_load(path("c.sav").c_str()), 0);
    EXPECT_EQ(cpu_state.default_op32, 1);
    EXPECT_EQ(cpu_state.default_addr32, 1);
    EXPECT_EQ(cpu_state.default_rep_prefix, 0);
    EXPECT_EQ(cpu_state.default_seg_override, 0);
    EXPECT_EQ(cpu_state.default_ea_seg, 0xFFFFFFFFu);
    EXPECT_EQ(cpu_state.op32, 1);
    EXPECT_EQ(cpu_state.rep_prefix, 0);
    EXPECT_EQ(cpu_state.ea_seg, 0xFFFFFFFFu);
    EXPECT_EQ(cpu_state.user_mode, 8);
    EXPECT_EQ(cpu_state.page_wp, 0);
    for (int i = 0; i < 3; ++i) pccore_exec_frame(0);
}

// Slice counters and access waits from a file can neither stretch the next
// frame nor run the slice counter past its range.
TEST_F(StatsaveTest, CraftedClockCountersLoadBounded) {
    run_busy_machine();
    ASSERT_EQ(statsave_save(path("a.sav").c_str()), 0);
    const std::vector<uint8_t> good = read_all(path("a.sav"));
    const size_t cpu_at = record_at(good, "CPU286");
    const size_t vram_at = record_at(good, "VRAMCTRL");
    ASSERT_NE(cpu_at, 0u);
    ASSERT_NE(vram_at, 0u);
    struct Case {
        int32_t slice, remain, loaded_slice, loaded_remain;
    };
    const Case cases[] = {
        {INT32_MAX, INT32_MAX, kEventMaxSlice, kEventMaxSlice},
        {5000, 4000, 5000, 4000}, // a real pair stays
        {5000, -30, 5000, -30},   // an overrun is carried
        {5000, 9000, 5000, 5000},
        {INT32_MIN, INT32_MIN, 1, -kEventMaxSlice},
        {0, 0, 1, 0},
    };
    for (const Case &c : cases) {
        auto b = good;
        std::memcpy(b.data() + cpu_at + offsetof(CpuState, slice_clock), &c.slice, 4);
        std::memcpy(b.data() + cpu_at + offsetof(CpuState, remain_clock), &c.remain, 4);
        const uint32_t waits[3] = {0xFFFFFFFF, 0x80000000, 300};
        std::memcpy(b.data() + vram_at + offsetof(VramControl, text_wait), waits, sizeof waits);
        write_all(path("c.sav"), b);
        ASSERT_EQ(statsave_load(path("c.sav").c_str()), 0);
        EXPECT_EQ(cpu_state.slice_clock, c.loaded_slice) << c.slice << " " << c.remain;
        EXPECT_EQ(cpu_state.remain_clock, c.loaded_remain) << c.slice << " " << c.remain;
        EXPECT_EQ(vram_control.text_wait, 0xFFu);
        EXPECT_EQ(vram_control.graph_wait, 0xFFu);
        EXPECT_EQ(vram_control.grcg_wait, 0xFFu);
        const uint32_t before = cpu_state.clock_total;
        pccore_exec_frame(0);
        // One frame of the plain machine is well under a million clocks.
        EXPECT_LT(cpu_state.clock_total - before, 1'000'000u);
    }
}

// The sound board's reset inside "FMBOARD" registers its DMA channel while
// the file's "DMAC" record, read earlier, is already in place: a registration
// count past the table must be bounded before that reset walks the table.
TEST_F(StatsaveTest, CraftedDmaRegistrationCountLoadsBounded) {
    machine_config.sound_board = 0x41; // Sound Blaster 16, DMA channel 3
    pccore_reset();
    ASSERT_EQ(statsave_save(path("a.sav").c_str()), 0);
    const std::vector<uint8_t> good = read_all(path("a.sav"));
    const size_t dmac_at = record_at(good, "DMAC");
    ASSERT_NE(dmac_at, 0u);
    for (const uint32_t devices : {9u, 0x201u, 0xFFFFFFFFu}) {
        auto b = good;
        std::memcpy(b.data() + dmac_at + offsetof(DmacState, devices), &devices, 4);
        write_all(path("c.sav"), b);
        ASSERT_EQ(statsave_load(path("c.sav").c_str()), 0) << devices;
        ASSERT_LE(dmac.devices, std::size(dmac.registered)) << devices;
        const auto sb16 = [](const DmacRegistration &r) {
            return r.device == DMAC_DEVICE_SB16 && r.channel == 3;
        };
        EXPECT_TRUE(std::any_of(dmac.registered, dmac.registered + dmac.devices, sb16)) << devices;
        pccore_exec_frame(0);
    }
}

TEST_F(StatsaveTest, FailedSaveKeepsThePreviousFile) {
    ASSERT_EQ(statsave_save(path("a.sav").c_str()), 0);
    const std::vector<uint8_t> before = read_all(path("a.sav"));
    // A file size limit makes the writes fail part way through the file;
    // SIGXFSZ keeps its default action (the save must not raise it).
    struct rlimit saved {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    const auto old_handler = std::signal(SIGXFSZ, SIG_DFL);
    struct rlimit small = saved;
    small.rlim_cur = 64 * 1024;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const char *why = nullptr;
    const int result = statsave_save(path("a.sav").c_str(), &why);
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, old_handler);
    EXPECT_EQ(result, -1);
    EXPECT_NE(why, nullptr);
    EXPECT_EQ(read_all(path("a.sav")), before);
    for (const auto &entry : fs::directory_iterator(dir))
        EXPECT_EQ(entry.path().filename(), "a.sav") << "left behind: " << entry.path();
    EXPECT_EQ(statsave_save(path("missing/x.sav").c_str()), -1);
}

// The writer emits the table's order ("RQ7SYSPORT" between "NMIIO" and
// "PIC"); the reader takes the host port chunks a file from elsewhere may
// carry, in the table's place, as known chunks (here a file of a build
// before the chunk list, which would not name them).
TEST_F(StatsaveTest, TableOrderAndHostPortChunks) {
    ASSERT_EQ(statsave_save(path("a.sav").c_str()), 0);
    const std::vector<uint8_t> good = read_all(path("a.sav"));
    std::vector<std::string> names;
    for (const Chunk &c : chunks_of(good)) names.push_back(c.name);
    const auto at = [&](const char *name) { return std::find(names.begin(), names.end(), name) - names.begin(); };
    ASSERT_LT(at("RQ7SYSPORT"), std::ptrdiff_t(names.size()));
    EXPECT_EQ(at("RQ7SYSPORT"), at("NMIIO") + 1);
    EXPECT_EQ(at("PIC"), at("RQ7SYSPORT") + 1);

    // Behind "PALEVENT": an empty blob (size below the head: ignored), a
    // head-only blob, a blob with data, and one with a tail past its size.
    const struct {
        const char *name;
        uint32_t total, chunk_size;
    } ports[] = {{"CMMPU98", 0, 16}, {"CMRS232C", 16, 16}, {"CMSMPUA", 24, 24}, {"CMSMPUB", 16, 20}};
    std::vector<uint8_t> b;
    for (const Chunk &c : chunks_of(good)) {
        const size_t len = 16 + ((size_t(c.size) + 15) & ~size_t(15));
        if (b.empty()) b.assign(good.begin(), good.begin() + 48);
        if (c.name.rfind("CM", 0) == 0) continue; // the MIDI ports' own blobs, replaced below
        if (c.name == "CHUNKLIST") continue;
        b.insert(b.end(), good.begin() + c.start, good.begin() + c.start + len);
        if (c.name == "TERMINATE") b[b.size() - len + 10] = 0; // no list came before it
        if (c.name != "PALEVENT") continue;
        for (const auto &p : ports) {
            std::vector<uint8_t> chunk(16 + ((p.chunk_size + 15) & ~15u), 0);
            std::memcpy(chunk.data(), p.name, std::strlen(p.name));
            std::memcpy(chunk.data() + 12, &p.chunk_size, 4);
            std::memcpy(chunk.data() + 16, &p.total, 4);
            b.insert(b.end(), chunk.begin(), chunk.end());
        }
    }
    write_all(path("ports.sav"), b);
    EXPECT_EQ(statsave_load(path("ports.sav").c_str()), 0);
}

// Targets that are not regular files are refused and left as they were, a
// link planted at a temporary name is never followed, and a path with no
// room for the temporary name's suffix is refused.
TEST_F(StatsaveTest, SaveNeverWritesThroughWhatItFinds) {
    ASSERT_EQ(mkfifo(path("fifo").c_str(), 0600), 0);
    fs::create_directories(path("folder"));
    for (const char *name : {"fifo", "folder"}) {
        const char *why = nullptr;
        EXPECT_EQ(statsave_save(path(name).c_str(), &why), -1) << name;
        EXPECT_STREQ(why, "not a regular file") << name;
    }
    EXPECT_TRUE(fs::is_fifo(path("fifo")));
    EXPECT_TRUE(fs::is_empty(path("folder")));

    // Links at every temporary name the old and the new writer would use.
    write_all(path("victim"), {1, 2, 3});
    fs::create_symlink(path("victim"), path("s.sav.tmp"));
    for (int n = 1; n <= 4; ++n)
        fs::create_symlink(path("victim"),
                           path(("s.sav.tmp-" + std::to_string(::getpid()) + "-" + std::to_string(n)).c_str()));
    EXPECT_EQ(statsave_save(path("s.sav").c_str()), 0);
    EXPECT_EQ(read_all(path("victim")), (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_GT(read_all(path("s.sav")).size(), kStatsaveFileHeaderSize);

    // The longest name the file layer can take leaves no room for the suffix.
    const std::string longest = dir.string() + "/" + std::string(FILE_PATH_CAPACITY - 2 - dir.string().size(), 'n');
    const char *why = nullptr;
    EXPECT_EQ(statsave_save(longest.c_str(), &why), -1);
    EXPECT_STREQ(why, "the path is too long for its temporary file");
}

} // namespace

namespace x87_state {

// The x87 part of the processor record: a computation saved half-way comes
// back whole (with the soft-float mode rebuilt), registers of the older
// double format are widened once, and hostile indices load masked.
TEST_F(StatsaveTest, X87StateRoundTripsWidensAndLoadsMasked) {
    ASSERT_TRUE(cpuid_info.features & CPUID_EDX_FPU);
    for (int i = 0; i < 3; ++i) pccore_exec_frame(0);
    cpu_state.fpu_control = 0x0C72; // chop, OM and IM unmasked
    cpu_state.fpu_round = 3;
    cpu_state.fpu_status = 0x0228; // OE, PE, C1
    cpu_state.fpu_top = 5;
    cpu_state.fpu_tag[5] = 0, cpu_state.fpu_tag[6] = 1, cpu_state.fpu_tag[7] = 2;
    cpu_state.fpu_reg[5] = float80_make(0xC003, 0xA000000000000001ull);
    cpu_state.fpu_reg[6] = float80_make(0x0000, 0);
    ASSERT_EQ(statsave_save(path("a.sav").c_str()), 0);
    const CpuState saved = cpu_state;
    cpu_state.fpu_top = 0;
    cpu_state.fpu_reg[5] = float80_make(0, 0);
    float80_rounding_mode = FLOAT80_ROUND_NEAREST;
    float80_exception_flags = 0;
    ASSERT_EQ(statsave_load(path("a.sav").c_str()), 0);
    EXPECT_EQ(cpu_state.fpu_control, saved.fpu_control);
    EXPECT_EQ(cpu_state.fpu_status, saved.fpu_status);
    EXPECT_EQ(cpu_state.fpu_top, 5u);
    EXPECT_EQ(std::memcmp(cpu_state.fpu_tag, saved.fpu_tag, sizeof saved.fpu_tag), 0);
    EXPECT_EQ(cpu_state.fpu_reg[5].significand, 0xA000000000000001ull);
    EXPECT_EQ(cpu_state.fpu_reg[5].sign_exponent, 0xC003);
    EXPECT_EQ(float80_rounding_mode, FLOAT80_ROUND_ZERO);
    EXPECT_EQ(float80_exception_flags, FLOAT80_OVERFLOW | FLOAT80_INEXACT);

    // An older file: format byte 2, the double 1.0 in R0's first 8 bytes.
    const std::vector<uint8_t> good = read_all(path("a.sav"));
    const size_t cpu_at = record_at(good, "CPU286"), id_at = record_at(good, "CPUID");
    ASSERT_NE(cpu_at, 0u);
    ASSERT_NE(id_at, 0u);
    auto b = good;
    const uint64_t one = 0x3FF0000000000000ull;
    std::memcpy(b.data() + cpu_at + offsetof(CpuState, fpu_reg), &one, 8);
    b[id_at + offsetof(CpuidInfo, fpu_format)] = 2;
    write_all(path("b.sav"), b);
    ASSERT_EQ(statsave_load(path("b.sav").c_str()), 0);
    EXPECT_EQ(cpu_state.fpu_reg[0].significand, 0x8000000000000000ull);
    EXPECT_EQ(cpu_state.fpu_reg[0].sign_exponent, 0x3FFF);
    EXPECT_EQ(cpuid_info.fpu_format, 0);

    // Hostile TOP, tags, MMX flag and RC.
    b = good;
    for (size_t off : {offsetof(CpuState, fpu_top), offsetof(CpuState, fpu_round)})
        std::memset(b.data() + cpu_at + off, 0x8D, 4);
    std::memset(b.data() + cpu_at + offsetof(CpuState, fpu_tag), 0x8D, sizeof(CpuState::fpu_tag));
    b[cpu_at + offsetof(CpuState, mmx_mode)] = 0x8D;
    write_all(path("c.sav"), b);
    ASSERT_EQ(statsave_load(path("c.sav").c_str()), 0);
    EXPECT_EQ(cpu_state.fpu_top, 5u);
    for (uint32_t t : cpu_state.fpu_tag)
        EXPECT_EQ(t, 1u);
    EXPECT_EQ(cpu_state.mmx_mode, 1);
    EXPECT_EQ(cpu_state.fpu_round, 3u);
    for (int i = 0; i < 3; ++i) pccore_exec_frame(0);
}

} // namespace x87_state

// A state missing a device's chunk loads with that device at power-on and
// the warning bit; one holding a raw record cut short (as an older build
// wrote a record that has grown since) loads what is there, the rest from
// zero, with the warning bit; one holding a chunk twice is refused with the
// reason, the running machine untouched.
TEST_F(StatsaveTest, MissingRepeatedAndShortChunks) {
    run_busy_machine();
    upd4990_hrt.tick_divider = 1; // half-way to the next BIOS tick
    ASSERT_EQ(statsave_save(path("a.sav").c_str()), 0);
    const std::vector<uint8_t> good = read_all(path("a.sav"));

    struct Case {
        const char *name;
        int copies;      // of the timer port's chunk
        uint32_t length; // its data size when kept (0: whole)
        int result;
    };
    for (const Case &c : {Case{"missing", 0, 0, kStatsaveWarning}, Case{"short", 1, 8, kStatsaveWarning},
                          Case{"twice", 2, 0, -1}, Case{"whole", 1, 0, 0}}) {
        std::vector<uint8_t> b(good.begin(), good.begin() + 48);
        for (const Chunk &chunk : chunks_of(good)) {
            const size_t len = 16 + ((size_t(chunk.size) + 15) & ~size_t(15));
            const int copies = chunk.name == "uPD4990HRT" ? c.copies : 1;
            for (int n = 0; n < copies; ++n) {
                const size_t at = b.size();
                b.insert(b.end(), good.begin() + long(chunk.start), good.begin() + long(chunk.start + len));
                if (chunk.name == "uPD4990HRT" && c.length) {
                    std::memcpy(b.data() + at + 12, &c.length, 4);
                    b.resize(at + 16 + ((c.length + 15) & ~15u));
                }
            }
        }
        write_all(path("c.sav"), b);
        pccore_reset();
        const Upd4990HrtState before = upd4990_hrt;
        const char *why = nullptr;
        EXPECT_EQ(statsave_load(path("c.sav").c_str(), nullptr, &why), c.result) << c.name;
        if (c.result < 0) {
            ASSERT_NE(why, nullptr);
            EXPECT_STREQ(why, "it holds the chunk \"uPD4990HRT\" twice");
            EXPECT_EQ(upd4990_hrt.tick_divider, before.tick_divider) << c.name;
        } else {
            EXPECT_EQ(upd4990_hrt.tick_divider, c.result == 0 ? 1u : 0u) << c.name;
        }
    }
}

// Keys typed ahead of a guest that has not read them yet, the 8251's
// command register and a keyboard command waiting for its parameter survive
// a load into a machine powered on afresh: the guest reads the same bytes
// as the run that never stopped, and the commands sent after the load are
// answered as they would have been.
TEST_F(StatsaveTest, KeyboardTypeAheadAndCommandsSurviveALoad) {
    for (int i = 0; i < 10; ++i) pccore_exec_frame(0);
    iocore_out8(0x43, 0x17); // transmitter on: 41h writes go to the keyboard
    for (const uint8_t key : {0x1D, 0x2D, 0x1E}) {
        keystat_key_down(key);
        keystat_key_up(key);
    }
    iocore_out8(0x41, 0x9D); // lock LEDs: its parameter comes after the stop
    pccore_exec_frame(0);
    ASSERT_EQ(statsave_save(path("keys.sav").c_str()), 0);

    // What the guest reads: each byte as it arrives, then the replies to
    // the LED read (9Dh's parameter 60h) and to command 9Fh.
    const auto guest_reads = [] {
        std::vector<uint8_t> bytes;
        const auto drain = [&bytes] {
            for (int frame = 0; frame < 12; ++frame) {
                if (iocore_inp8(0x43) & kKeyboardRxReady) bytes.push_back(iocore_inp8(0x41));
                pccore_exec_frame(0);
            }
        };
        drain();
        iocore_out8(0x41, 0x60);
        drain();
        iocore_out8(0x41, 0x9F);
        drain();
        return bytes;
    };
    const std::vector<uint8_t> straight = guest_reads();
    const std::vector<uint8_t> expected = {0xFA, 0x1D, 0x9D, 0x2D, 0xAD, 0x1E, 0x9E,
                                           0xFA, 0x70, 0xFA, 0xA0, 0x80};
    EXPECT_EQ(straight, expected);

    pccore_reset();
    ASSERT_EQ(statsave_load(path("keys.sav").c_str()), 0);
    EXPECT_EQ(guest_reads(), straight);

    // A state without the chunk (an older build's) loads with the keyboard
    // as the reset left it, and says so.
    const std::vector<uint8_t> good = read_all(path("keys.sav"));
    std::vector<uint8_t> old(good.begin(), good.begin() + 48);
    for (const Chunk &c : chunks_of(good))
        if (c.name != "KEYBOARD")
            old.insert(old.end(), good.begin() + long(c.start), good.begin() + long(c.start + 16 + ((c.size + 15) & ~15u)));
    write_all(path("old.sav"), old);
    ASSERT_EQ(statsave_load(path("old.sav").c_str()), kStatsaveWarning);
    EXPECT_EQ(keyboard.key_count, 0u);
    EXPECT_EQ(keyboard.command, 0);
    EXPECT_EQ(keyboard.mode, 0x5E);
}

// A crafted record's ring positions and counts stay within the rings.
TEST_F(StatsaveTest, CraftedKeyboardRecordLoadsBounded) {
    keyboard.reply_pos = 1000;
    keyboard.reply_count = 99;
    keyboard.key_pos = 0xFFFFFFFF;
    keyboard.key_count = 500;
    keyboard.status = 0xFF;
    ASSERT_EQ(statsave_save(path("k.sav").c_str()), 0);
    ASSERT_EQ(statsave_load(path("k.sav").c_str()), 0);
    EXPECT_LT(keyboard.reply_pos, kKeyboardReplyRing);
    EXPECT_LE(keyboard.reply_count, kKeyboardReplyRing);
    EXPECT_LT(keyboard.key_pos, kKeyboardKeyRing);
    EXPECT_LE(keyboard.key_count, kKeyboardKeyRing);
    EXPECT_EQ(keyboard.status, kKeyboardRxReady | kKeyboardOverrun);
    // The guest reads on from there.
    for (int i = 0; i < 20; ++i) {
        iocore_inp8(0x41);
        keystat_key_down(0x1D);
        keystat_key_up(0x1D);
        pccore_exec_frame(0);
    }
}

// A state as the build before the MIDI ports' blobs and the timer port's
// dividers wrote it (no "CM" chunks, the two divider words 0) loads with a
// warning that names the MIDI ports (they start from power-on), and the
// machine runs on.
TEST_F(StatsaveTest, StatesOfThePreviousLayoutLoadClean) {
    machine_config.mpu_enable = machine_config.smpu_enable = 1; // both MIDI interfaces, so both ports' chunks
    pccore_reset();
    run_busy_machine();
    upd4990_hrt.tick_divider = 1;
    ASSERT_EQ(statsave_save(path("a.sav").c_str()), 0);
    const std::vector<uint8_t> good = read_all(path("a.sav"));
    std::vector<uint8_t> old(good.begin(), good.begin() + 48);
    for (const Chunk &c : chunks_of(good)) {
        if (c.name.rfind("CM", 0) == 0) continue;
        const size_t at = old.size();
        old.insert(old.end(), good.begin() + long(c.start), good.begin() + long(c.start + 16 + ((c.size + 15) & ~15u)));
        if (c.name == "uPD4990HRT") std::memset(old.data() + at + 16 + offsetof(Upd4990HrtState, irq_divider), 0, 8);
    }
    write_all(path("old.sav"), old);
    const char *warnings = nullptr;
    EXPECT_EQ(statsave_load(path("old.sav").c_str(), nullptr, nullptr, &warnings), kStatsaveWarning);
    ASSERT_NE(warnings, nullptr);
    EXPECT_STREQ(warnings, R"("CMMPU98", "CMSMPUA" and "CMSMPUB" missing: started from power-on)");
    EXPECT_EQ(upd4990_hrt.tick_divider, 0u);
    EXPECT_EQ(upd4990_hrt.rate, 32u);
    for (int i = 0; i < 10; ++i) pccore_exec_frame(0);
}

// A chunk of each kind a busy machine with a sound board saves ("PCCORE",
// a raw record, and each coded kind: main and extended memory, DMA, EGC,
// events, gaiji, sound board, host port, floppy, SxSI, accelerator image,
// and on an EPSON machine its banks), cut short by a byte and to half, with
// a bit flipped in its first and in its last data byte, and given twice: a
// chunk cut short or given twice is never taken silently (refused, or
// warned where the layout allows a shorter record), and a refused file
// leaves the running machine as it was (it saves the same file at once) and
// going on exactly as one that never saw a load (the same state two frames
// after the kind's last refusal). A record whose fault only its decoder sees
// (a sound board's chip record cut short, a floppy chunk with half a format
// pass) is refused before the machine changes, not after.
TEST_F(StatsaveTest, RefusedLoadsLeaveTheRunningMachineAsItWas) {
    enum Edit { kCut, kHalf, kFlipFirst, kFlipLast, kTwice };
    const char *const edit_names[] = {"cut by one byte", "cut to half", "first byte flipped", "last byte flipped",
                                      "given twice"};
    size_t rows = 0;
    const StatsaveChunkEntry *table = statsave_chunk_table(&rows);
    const auto kind_of = [&](const std::string &name) {
        for (size_t i = 0; i < rows; ++i)
            if (name == table[i].name) return i == 0 ? -1 : int(table[i].type); // "PCCORE" is read first, alone
        return -2;
    };
    const auto saved_now = [&] {
        EXPECT_EQ(statsave_save(path("now.sav").c_str()), 0);
        return read_all(path("now.sav"));
    };
    // The EPSON machine adds its own kind; its other kinds are done above.
    struct Machine {
        const char *model;
        uint8_t sound_board; // 04h: the PC-9801-86, an OPNA with its ADPCM unit and the PCM86
        bool epson_only;
    };
    std::vector<int> kinds;
    for (const Machine &machine : {Machine{"VX", 0x04, false}, Machine{"EPSON", 0x04, true}}) {
        std::strcpy(machine_config.model, machine.model);
        machine_config.sound_board = machine.sound_board;
        machine_config.mpu_enable = 1; // a MIDI interface, so a host port chunk
        pccore_reset();
        run_busy_machine();
        ASSERT_EQ(statsave_save(path("x.sav").c_str()), 0);
        const std::vector<uint8_t> good = read_all(path("x.sav"));
        const auto two_frames_on = [&] {
            for (int i = 0; i < 2; ++i) pccore_exec_frame(0);
            return saved_now();
        };
        ASSERT_EQ(statsave_load(path("x.sav").c_str()), 0);
        const std::vector<uint8_t> loaded = saved_now();
        const std::vector<uint8_t> untouched = two_frames_on();
        ASSERT_EQ(statsave_load(path("x.sav").c_str()), 0);

        for (const Chunk &target : chunks_of(good)) {
            const int kind = kind_of(target.name);
            if (target.name == "TERMINATE" || std::find(kinds.begin(), kinds.end(), kind) != kinds.end() ||
                (machine.epson_only && kind != STATSAVE_EPSON))
                continue;
            kinds.push_back(kind);
            for (const Edit edit : {kCut, kHalf, kFlipFirst, kFlipLast, kTwice}) {
                if (target.size == 0 && edit != kTwice) continue;
                const std::vector<uint8_t> variant = relaid(good, [&](const Chunk &c, std::vector<uint8_t> bytes) {
                    Pieces out;
                    if (c.start != target.start) return out = {bytes}, out;
                    switch (edit) {
                    case kCut: out = {cut_to(bytes, c.size - 1)}; break;
                    case kHalf: out = {cut_to(bytes, c.size / 2)}; break;
                    case kFlipFirst: bytes[16] ^= 0x01, out = {bytes}; break;
                    case kFlipLast: bytes[16 + c.size - 1] ^= 0x80, out = {bytes}; break;
                    case kTwice: out = {bytes, bytes}; break;
                    }
                    return out;
                });
                const std::string what = target.name + ", " + edit_names[edit];
                write_all(path("v.sav"), variant);
                const char *warnings = nullptr;
                const int r = statsave_load(path("v.sav").c_str(), nullptr, nullptr, &warnings);
                ASSERT_TRUE(r == -1 || r == 0 || r == kStatsaveWarning) << what << " gave " << r;
                if (edit == kCut || edit == kHalf || edit == kTwice) {
                    EXPECT_NE(r, 0) << what;
                }
                EXPECT_EQ(r == kStatsaveWarning, warnings != nullptr) << what;
                if (r == -1) {
                    EXPECT_TRUE(saved_now() == loaded) << what << ": the refused load changed the machine";
                    continue;
                }
                ASSERT_EQ(statsave_load(path("x.sav").c_str()), 0) << what;
            }
            // The last edit (given twice) is always refused.
            EXPECT_TRUE(two_frames_on() == untouched) << target.name << ": the machine went on otherwise";
            ASSERT_EQ(statsave_load(path("x.sav").c_str()), 0);
        }
    }
    EXPECT_EQ(kinds.size(), 17u);
}

// A sound chip record of another unit set than the board gives the chip
// (a board set up otherwise) is passed over with a warning, that chip
// starting from its reset, rather than refusing the file after the machine
// was powered up; the rest of the file is restored.
TEST_F(StatsaveTest, SoundChipRecordOfAnotherUnitSetIsPassedOver) {
    machine_config.sound_board = 0x04; // PC-9801-86: its OPNA's block first after the chunk's head
    pccore_reset();
    main_memory[0x600] = 0x3C;
    ASSERT_EQ(statsave_save(path("a.sav").c_str()), 0);
    std::vector<uint8_t> b = read_all(path("a.sav"));
    const size_t fm = record_at(b, "FMBOARD");
    ASSERT_NE(fm, 0u);
    b[fm + 8 + offsetof(OpnaRegisters, units)] ^= OPNA_UNIT_LRSWAP;
    write_all(path("u.sav"), b);
    main_memory[0x600] = 0;
    const char *warnings = nullptr;
    EXPECT_EQ(statsave_load(path("u.sav").c_str(), nullptr, nullptr, &warnings), kStatsaveWarning);
    EXPECT_STREQ(warnings, R"("FMBOARD" partly passed over: parts unknown to this build or not for this machine)");
    EXPECT_EQ(main_memory[0x600], 0x3C);
    pccore_exec_frame(0);
}

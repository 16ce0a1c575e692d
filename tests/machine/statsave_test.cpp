// The state file: byte-identical round trips of a busy machine, refusal of
// foreign files before the machine changes, warnings for unknown parts, and
// a mutation sweep over the structure of a saved file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "machine/dmac.h"
#include "machine/event.h"
#include "machine/mouse.h"
#include "machine/keystat.h"
#include "machine/statsave.h"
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
    cases.push_back({"header only", std::vector<uint8_t>(good.begin(), good.begin() + 48)});
    for (const Case &c : cases) {
        write_all(path("bad.sav"), c.bytes);
        EXPECT_EQ(statsave_load(path("bad.sav").c_str()), -1) << c.what;
        EXPECT_EQ(main_memory[0x500], 0x5A) << c.what;
        EXPECT_EQ(std::memcmp(&pccore, &before, sizeof(before)), 0) << c.what;
    }
    EXPECT_EQ(statsave_load(path("missing.sav").c_str()), -1);
}

TEST_F(StatsaveTest, UnknownAndMissingChunksGiveTheWarningBit) {
    ASSERT_EQ(statsave_save(path("a.sav").c_str()), 0);
    const std::vector<uint8_t> good = read_all(path("a.sav"));
    const std::vector<Chunk> chunks = chunks_of(good);

    // An unknown chunk before "TERMINATE"; its version field is ignored.
    std::vector<uint8_t> extra(good.begin(), good.end() - 16);
    const uint8_t unknown[32] = {'F', 'U', 'T', 'U', 'R', 'E', 0, 0, 0, 0, 7, 0, 3, 0, 0, 0, 1, 2, 3};
    extra.insert(extra.end(), std::begin(unknown), std::end(unknown));
    extra.insert(extra.end(), good.end() - 16, good.end());
    write_all(path("x.sav"), extra);
    EXPECT_EQ(statsave_load(path("x.sav").c_str()), kStatsaveWarning);

    // Without "MEMORY" or without "CPU286".
    for (const char *drop : {"MEMORY", "CPU286"}) {
        std::vector<uint8_t> b;
        for (const Chunk &c : chunks) {
            if (c.name == drop) continue;
            const size_t len = 16 + ((size_t(c.size) + 15) & ~size_t(15));
            if (b.empty()) b.assign(good.begin(), good.begin() + 48);
            b.insert(b.end(), good.begin() + c.start, good.begin() + c.start + len);
        }
        write_all(path("m.sav"), b);
        EXPECT_EQ(statsave_load(path("m.sav").c_str()), kStatsaveWarning) << drop;
    }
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
        if (c.name == "PCCORE") {
            auto b = good;
            std::memset(b.data() + c.start + 16, 0xFF, c.size); // every clock and size field at its maximum
            variants.push_back(b);
        }
        if (c.name == "DMAC" || c.name == "PIC" || c.name == "MOUSE" || c.name == "uPD4990" || c.name == "EMSIO" ||
            c.name == "GDC1" || c.name == "PCI" || c.name == "PALEVENT" || c.name == "VRAMCTRL" ||
            c.name == "CGWINDOW" || c.name == "CALENDAR" || c.name == "PEGC") {
            auto b = good;
            std::memset(b.data() + c.start + 16, 0xFF, c.size);
            variants.push_back(b);
        }
    }
    for (size_t i = 0; i < variants.size(); ++i) {
        write_all(path("v.sav"), variants[i]);
        const int r = statsave_load(path("v.sav").c_str());
        EXPECT_TRUE(r == -1 || r == 0 || r == kStatsaveWarning) << "variant " << i << " gave " << r;
        pccore_exec_frame(0); // whatever was loaded must run
    }
}

TEST_F(StatsaveTest, FailedSaveKeepsThePreviousFile) {
    ASSERT_EQ(statsave_save(path("a.sav").c_str()), 0);
    const std::vector<uint8_t> before = read_all(path("a.sav"));
    // A folder in the way of the temporary file makes the save fail.
    fs::create_directories(path("a.sav.tmp"));
    EXPECT_EQ(statsave_save(path("a.sav").c_str()), -1);
    EXPECT_EQ(read_all(path("a.sav")), before);
    fs::remove_all(path("a.sav.tmp"));
    EXPECT_EQ(statsave_save(path("missing/x.sav").c_str()), -1);
}

} // namespace

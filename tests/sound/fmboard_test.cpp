// The sound board catalogue on a powered-on machine: every set's ports and
// renderers, the OPN/OPNA boards' port behaviour, the board life cycle, the
// "FMBOARD" chunk, the sound ROM, the joystick connector and the emulator
// system port's board change.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "cpu/cpu_state.h"
#include "engine/option_apply.h"
#include "bus/dmac.h"
#include "bus/event.h"
#include "bus/iocore.h"
#include "bus/memory.h"
#include "machine/pccore.h"
#include "machine/statsave.h"
#include "sound/beep.h"
#include "sound/board14.h"
#include "sound/boards_opn.h"
#include "sound/cs4231.h"
#include "sound/fmboard.h"
#include "sound/opl.h"
#include "sound/opl3_chip.h"
#include "sound/opna.h"
#include "sound/stream.h"
#include "tests/machine/machine_test_support.h"

namespace {

namespace fs = std::filesystem;

// The five port groups the OPN/OPNA boards use, and what a set attaches at
// each: bits 0-3 the outputs at base, +2, +4, +6, bits 4-7 the inputs.
constexpr uint32_t kGroups[] = {0x088, 0x188, 0x288, 0x488, 0x588};
constexpr uint8_t kFull = 0xFF;
constexpr uint8_t kPair = 0x33; // base and base+2, both directions
constexpr uint8_t kOpn118 = 0x7F; // the 118's OPNA: no input at base+6
// The 118 family's sets with an OPL3 (the Mate-X has none).
constexpr uint8_t k118Opl3[] = {0x08, 0x45, 0x46, 0x68, 0x70};

struct BoardCase {
    uint8_t id;
    const char *option;
    uint16_t part_mask;
    std::array<uint8_t, 5> ports; // by kGroups
    uint32_t renderers;           // the set's own, on the classic engine (the PCM86 counts)
};

// With the option defaults (the Sound Orchestra boards add their OPL chip's
// renderer): snd26_opt D1h (188h, ROM slot 1, IRQ 12),
// snd86_opt 7Fh (188h), spb_opt D1h (188h); the 118 family adds its OPNA's
// three, the OPL3 and the codec (the Mate-X the codec alone), its OPNA at
// 188h or, beside an 86 on 188h, at 288h; the Sound Blaster 16 adds its
// DSP and its OPL3. The PC-9801-14 has no output at 08Eh, and the AMD-98's
// single ports are outside these groups.
const BoardCase kBoards[] = {
    {0x00, "None", 0x000, {0, 0, 0, 0, 0}, 0},
    {0x01, "PC9801-14", 0x001, {0xF7, kFull, 0, 0, 0}, 1},
    {0x02, "PC9801-26K", 0x002, {0, kPair, 0, 0, 0}, 2},
    {0x04, "PC9801-86", 0x082, {0, kFull, 0, 0, 0}, 4},
    {0x06, "PC9801-26K+86", 0x086, {kPair, kFull, 0, 0, 0}, 6},
    {0x08, "PC9801-118", 0x302, {0, kOpn118, 0, 0, 0}, 5},
    {0x14, "PC9801-86+ADPCM", 0x082, {0, kFull, 0, 0, 0}, 5},
    {0x20, "Speak Board", 0x002, {0, kFull, 0, 0, 0}, 4},
    {0x22, "Little Orchestra L", 0x002, {0, kPair, 0, 0, 0}, 2},
    {0x24, "PC9801-86+Speak Board", 0x086, {0, kFull, 0, 0, 0}, 8},
    {0x26, "Multimedia Orchestra", 0x202, {0, kFull, kFull, 0, 0}, 2},
    {0x30, "Otomi-chanx2", 0x01E, {kFull, kFull, 0, kFull, kFull}, 10},
    {0x32, "Sound Orchestra", 0x202, {0, kFull, 0, 0, 0}, 3},
    {0x40, "Spark Board", 0x006, {0, kFull, 0, 0, kFull}, 5},
    {0x41, "Sound Blaster 16", 0x600, {0, 0, 0, 0, 0}, 2},
    {0x42, "PC9801-86+Mate-X+SB16", 0x782, {0, kFull, 0, 0, 0}, 8},
    {0x43, "Mate-X+SB16", 0x700, {0, 0, 0, 0, 0}, 3},
    {0x44, "PC9801-86+SB16", 0x682, {0, kFull, 0, 0, 0}, 7},
    {0x45, "PC9801-118+SB16", 0x786, {0, kOpn118, 0, 0, 0}, 7},
    {0x46, "PC9801-86+118+SB16", 0x786, {0, kFull, kOpn118, 0, 0}, 12},
    {0x50, "Otomi-chanx2+86", 0x0BE, {kFull, kFull, kFull, kFull, kFull}, 15},
    {0x60, "Mate-X PCM", 0x102, {0, 0, 0, 0, 0}, 1},
    {0x64, "PC9801-86+Mate-X", 0x182, {0, kFull, 0, 0, 0}, 6},
    {0x68, "PC9801-86+118", 0x386, {0, kFull, kOpn118, 0, 0}, 10},
    {0x70, "WaveStar", 0x182, {0, kFull, 0, 0, 0}, 9},
    {0x80, "AMD-98", 0x040, {0, 0, 0, 0, 0}, 4},
    {0x82, "Sound Orchestra-V", 0x202, {0, kFull, 0, 0, 0}, 3},
};

bool out_attached(uint32_t port) {
    return iocore.page[(port >> 8) & 0xFF]->out[port & 0xFF] != iocore_default_out;
}
bool in_attached(uint32_t port) {
    return iocore.page[(port >> 8) & 0xFF]->in[port & 0xFF] != iocore_default_in;
}

uint32_t renderer_count() {
    return uint32_t(sound_stream.list_end - sound_stream.entries);
}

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

size_t padded(size_t size) {
    return (size + 15) & ~size_t(15);
}

// The data of chunk `name` in a well-formed state file, and where it starts.
struct ChunkData {
    size_t header;
    std::vector<uint8_t> data;
};
ChunkData chunk_of(const std::vector<uint8_t> &file, const char *name) {
    size_t at = kStatsaveFileHeaderSize;
    while (at + kStatsaveChunkHeaderSize <= file.size()) {
        const uint32_t size = u32_at(file, at + 12);
        if (std::strncmp(reinterpret_cast<const char *>(file.data() + at), name, 10) == 0)
            return {at, std::vector<uint8_t>(file.begin() + long(at + 16), file.begin() + long(at + 16 + size))};
        at += kStatsaveChunkHeaderSize + padded(size);
    }
    return {0, {}};
}

// The chunk and offset of the first byte where two files differ, empty
// when they are the same.
std::string first_difference(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b) {
    size_t at = kStatsaveFileHeaderSize;
    while (at + kStatsaveChunkHeaderSize <= a.size()) {
        const size_t next = at + kStatsaveChunkHeaderSize + padded(u32_at(a, at + 12));
        for (size_t i = at; i < next; ++i)
            if (i >= b.size() || a[i] != b[i])
                return std::string(reinterpret_cast<const char *>(a.data() + at), strnlen(reinterpret_cast<const char *>(a.data() + at), 10)) + " +" + std::to_string(i - at - 16);
        at = next;
    }
    return a.size() == b.size() ? "" : "size";
}

// The file with chunk `name`'s data replaced.
std::vector<uint8_t> with_chunk(const std::vector<uint8_t> &file, const char *name, const std::vector<uint8_t> &data) {
    const ChunkData old = chunk_of(file, name);
    std::vector<uint8_t> out(file.begin(), file.begin() + long(old.header + 12));
    const uint32_t size = uint32_t(data.size());
    out.insert(out.end(), reinterpret_cast<const uint8_t *>(&size), reinterpret_cast<const uint8_t *>(&size) + 4);
    out.insert(out.end(), data.begin(), data.end());
    out.resize(old.header + 16 + padded(data.size()), 0);
    const size_t next = old.header + 16 + padded(old.data.size());
    out.insert(out.end(), file.begin() + long(next), file.end());
    return out;
}

class FmboardTest : public ::testing::Test {
  protected:
    void SetUp() override {
        configure_plain_machine(machine_config);
        MachineConfig &c = machine_config;
        c.snd26_opt = 0xD1;
        c.snd86_opt = 0x7F;
        c.spb_opt = 0xD1;
        c.fm_engine = 0;
        c.vol_fm = c.vol_ssg = c.vol_adpcm = c.vol_pcm = c.vol_rhythm = 64;
        dir = fs::temp_directory_path() / ("fmboard_test_" + std::to_string(::getpid()));
        fs::create_directories(dir);
        std::strcpy(c.bios_dir, dir.c_str());
        pccore_init();
    }
    void TearDown() override {
        pccore_term();
        fs::remove_all(dir);
    }
    static void power_on(uint8_t id) {
        machine_config.sound_board = id;
        pccore_reset();
    }
    // OPN register access through a board's address and data ports.
    static void opn_write(uint32_t base, uint8_t reg, uint8_t value) {
        iocore_out8(base, reg);
        iocore_out8(base + 2, value);
    }
    static uint8_t opn_read(uint32_t base, uint8_t reg) {
        iocore_out8(base, reg);
        return iocore_inp8(base + 2);
    }
    // The emulator system port's "changeconfig" with parameter bytes 3
    // (item) and 2 (sub-item); the first character of the answer.
    static char changeconfig(uint8_t item, uint8_t sub) {
        for (uint8_t b : {uint8_t(0), uint8_t(0), sub, item}) iocore_out8(0x07ED, b);
        for (const char *p = "changeconfig"; *p; ++p) iocore_out8(0x07EF, uint8_t(*p));
        return char(iocore_inp8(0x07EF));
    }
    std::string path(const char *name) const { return (dir / name).string(); }
    void write_rom(const char *name, uint8_t fill, size_t size = kSoundRomSize) const {
        write_all(dir / name, std::vector<uint8_t>(size, fill));
    }

    fs::path dir;
};

TEST_F(FmboardTest, EveryIdBindsItsPortsAndRenderers) {
    power_on(0x00);
    // The beeper, and what the other boards put on the stream (CD audio).
    const uint32_t bare = renderer_count();
    ASSERT_GE(bare, 1u);
    EXPECT_EQ(sound_stream.list_end[-1].render, beep_render);

    for (const BoardCase &b : kBoards) {
        SCOPED_TRACE(b.option);
        EXPECT_EQ(options_sound_board_id(b.option), b.id);
        EXPECT_EQ(fmboard_part_mask(b.id), b.part_mask);
        const SoundBoardInfo *info = fmboard_find(b.id);
        ASSERT_NE(info, nullptr);
        EXPECT_STREQ(info->option, b.option);

        power_on(b.id);
        EXPECT_EQ(sound_board_id, b.id);
        EXPECT_EQ(renderer_count(), bare + b.renderers);
        EXPECT_EQ(sound_stream.list_end[-1].render, beep_render); // always last
        for (uint32_t g = 0; g < std::size(kGroups); ++g) {
            for (uint32_t k = 0; k < 4; ++k) {
                const uint32_t port = kGroups[g] + 2 * k;
                const bool out = b.ports[g] & (1u << k), in = b.ports[g] & (0x10u << k);
                // Each group repeats in all sixteen pages 1000h apart.
                for (uint32_t mirror : {0x0000u, 0x1000u, 0xF000u}) {
                    // The 118's OPL3 and identification ports sit in 488h's mirror.
                    const bool opl3 = std::find(std::begin(k118Opl3), std::end(k118Opl3), b.id) != std::end(k118Opl3);
                    if (opl3 && (port + mirror) >= 0x1488 && (port + mirror) <= 0x148F) continue;
                    EXPECT_EQ(out_attached(port + mirror), out) << std::hex << port + mirror;
                    EXPECT_EQ(in_attached(port + mirror), in) << std::hex << port + mirror;
                }
                if (!in) {
                    EXPECT_EQ(iocore_inp8(port), 0xFF) << std::hex << port;
                }
            }
        }
    }
    uint32_t rows = 0;
    while (fmboard_catalogue_row(rows)) ++rows;
    EXPECT_EQ(rows, std::size(kBoards));
}

TEST_F(FmboardTest, OptionTextsAndUnknownIds) {
    EXPECT_EQ(options_sound_board_id("None"), 0x00);
    EXPECT_EQ(options_sound_board_id("PC-9801-86"), 0x04); // not a choice
    EXPECT_EQ(options_sound_board_id(""), 0x04);

    power_on(0x00);
    const uint32_t bare = renderer_count();
    power_on(0x99);
    EXPECT_EQ(sound_board_id, 0x00u);
    EXPECT_EQ(renderer_count(), bare);
    EXPECT_FALSE(in_attached(0x188));
    fmboard_unbind(); // nothing to detach
    // The bind of the set without boards registers the beeper alone.
    sound_reset();
    fmboard_bind();
    ASSERT_EQ(renderer_count(), 1u);
    EXPECT_EQ(sound_stream.entries[0].render, beep_render);
}

TEST_F(FmboardTest, Board26kAnswersAtItsPairOnly) {
    power_on(0x02);
    OpnaChip &c = opna_chips[0];
    EXPECT_EQ(c.s.units, 0x87);
    EXPECT_EQ(c.s.irq, 12);
    EXPECT_EQ(iocore_inp8(0x188), 0x00); // timer status
    c.s.timer_status = 0x02;
    EXPECT_EQ(iocore_inp8(0x1188), 0x02);
    EXPECT_EQ(opn_read(0x188, 0x07), 0xBF);
    iocore_out8(0x2188, 0x08);
    iocore_out8(0x218A, 0x0C);
    EXPECT_EQ(iocore_inp8(0x318A), 0x0C);
    EXPECT_EQ(c.s.reg[0x08], 0x0C);
    // Registers beyond the SSG read the bus: the last byte written.
    iocore_out8(0x188, 0x30);
    EXPECT_EQ(iocore_inp8(0x18A), 0x30);
    EXPECT_EQ(iocore_inp8(0x18C), 0xFF);
    EXPECT_FALSE(out_attached(0x18C));

    // Bit 4 clear moves it to 088h.
    machine_config.snd26_opt = 0xC1;
    power_on(0x02);
    EXPECT_TRUE(in_attached(0x088));
    EXPECT_FALSE(in_attached(0x188));
    EXPECT_EQ(opn_read(0x088, 0x07), 0xBF);
}

TEST_F(FmboardTest, Board86SecondBankWaitsForTheExtension) {
    power_on(0x04);
    OpnaChip &c = opna_chips[0];
    EXPECT_EQ(c.s.units, 0x9F);
    EXPECT_EQ(c.s.extend, 0);
    EXPECT_EQ(iocore_inp8(0x18C), 0xFF);
    EXPECT_EQ(iocore_inp8(0x18E), 0xFF);
    iocore_out8(0x18C, 0x30);
    iocore_out8(0x18E, 0x55);
    EXPECT_EQ(c.s.latch[1], 0);
    EXPECT_EQ(c.s.reg[0x130], 0xFF); // reset value kept
    // Register FFh is the YM2608's identity.
    EXPECT_EQ(opn_read(0x188, 0xFF), 1);

    fmboard_call_extension(1);
    EXPECT_EQ(c.s.extend, 1);
    EXPECT_EQ(c.fm.channels, 6u);
    iocore_out8(0x18C, 0x30);
    iocore_out8(0x18E, 0x55);
    EXPECT_EQ(c.s.reg[0x130], 0x55);
    EXPECT_EQ(iocore_inp8(0x18C), opna_read_status(&c));
    fmboard_call_extension(0);
    EXPECT_EQ(c.fm.channels, 3u);
    EXPECT_EQ(c.s.reg[0x10], 0xFF); // every rhythm instrument dumped

    // Bit 0 clear moves it to 288h.
    machine_config.snd86_opt = 0x7E;
    power_on(0x04);
    EXPECT_TRUE(in_attached(0x288));
    EXPECT_FALSE(in_attached(0x188));
    EXPECT_EQ(opn_read(0x288, 0xFF), 1);
}

TEST_F(FmboardTest, SpeakBoardReadsBankZeroShadowThroughTheLastPort) {
    power_on(0x20);
    OpnaChip &c = opna_chips[0];
    EXPECT_EQ(c.s.units, 0xFF);
    EXPECT_EQ(c.s.extend, 1);
    opn_write(0x188, 0x40, 0x21);
    iocore_out8(0x18C, 0x00);
    iocore_out8(0x188, 0x40);
    EXPECT_EQ(iocore_inp8(0x18E), 0x21);

    // Beside an 86 the Speak Board is chip 1 with the second timer pair.
    machine_config.spb_opt = 0xC1; // 088h, IRQ 12
    machine_config.snd86_opt = 0x7F & ~0x04; // IRQ 13
    power_on(0x24);
    EXPECT_EQ(speakboard_chip, 1u);
    EXPECT_EQ(opna_chips[1].s.units, 0xFF);
    EXPECT_EQ(opna_chips[0].s.units, 0x9F);
    EXPECT_EQ(opna_chips[1].s.irq, 12);
    EXPECT_EQ(opna_chips[0].s.irq, 13);
    opn_write(0x088, 0x40, 0x33);
    EXPECT_EQ(opna_chips[1].s.reg[0x40], 0x33);
    EXPECT_EQ(event_queue.items[EVENT_FM2_TIMER_A].user, &opna_chips[1]);
}

TEST_F(FmboardTest, OtomiChanStatusPortsShowTheTimerChips) {
    power_on(0x30);
    const uint8_t units[] = {0xFF, 0x7F, 0x4C, 0x4C};
    for (uint32_t n = 0; n < 4; ++n) EXPECT_EQ(opna_chips[n].s.units, units[n]) << n;
    EXPECT_EQ(opna_chips[0].s.irq, 12); // spb_opt D1h
    EXPECT_EQ(opna_chips[1].s.irq, 10); // moved off chip 0's line
    opna_chips[0].s.timer_status = 0x03;
    opna_chips[1].s.timer_status = 0x02;
    EXPECT_EQ(iocore_inp8(0x488), 0x03);
    EXPECT_EQ(iocore_inp8(0x48C), 0x03);
    EXPECT_EQ(iocore_inp8(0x588), 0x02);
    EXPECT_EQ(iocore_inp8(0x58C), 0x02);
    // Fixed ports: chip 0 at 088h, chip 1 at 188h, chip 2 at 488h, chip 3 at 588h.
    const uint32_t bases[] = {0x088, 0x188, 0x488, 0x588};
    for (uint32_t n = 0; n < 4; ++n) {
        opn_write(bases[n], 0x50, uint8_t(0x10 + n));
        EXPECT_EQ(opna_chips[n].s.reg[0x50], 0x10 + n) << n;
        iocore_out8(bases[n], 0x50);
        EXPECT_EQ(iocore_inp8(bases[n] + 6), 0x10 + n) << n; // bank-0 shadow
    }
}

TEST_F(FmboardTest, Board26k86MovesTheSecondTimerOffAnEqualLine) {
    struct Case {
        uint8_t snd26, snd86;
        uint8_t irq86, irq26;
    } cases[] = {
        {0x91, 0x14, 10, 12}, // both 90h: the 26K takes IRQ 12
        {0xD1, 0x1C, 12, 10}, // both D0h: the 26K takes IRQ 10
        {0x11, 0x1C, 12, 3},  // apart: each keeps its own
    };
    for (const Case &k : cases) {
        machine_config.snd26_opt = k.snd26;
        machine_config.snd86_opt = uint8_t(k.snd86 | 0x01);
        power_on(0x06);
        EXPECT_EQ(opna_chips[0].s.irq, k.irq86) << int(k.snd26);
        EXPECT_EQ(opna_chips[1].s.irq, k.irq26) << int(k.snd26);
    }
    // The 26K half at 088h, the 86 half at 188h.
    opn_write(0x088, 0x07, 0x3E);
    EXPECT_EQ(opna_chips[1].s.reg[0x07], 0x3E);
    EXPECT_EQ(opna_chips[1].s.units, 0x06);
}

TEST_F(FmboardTest, LittleOrchestraKeepsItsPan) {
    power_on(0x22);
    OpnaChip &c = opna_chips[0];
    EXPECT_EQ(c.fm.ch[0].pan, 0x80);
    opn_write(0x188, 0xB4, 0x40);
    EXPECT_EQ(c.s.reg[0xB4], 0xC0); // dropped: the reset value stays
    EXPECT_EQ(c.fm.ch[0].pan, 0x80);
    opn_write(0x188, 0xA4, 0x22);
    EXPECT_EQ(c.s.reg[0xA4], 0x22);

    power_on(0x26);
    EXPECT_EQ(c.fm.ch[0].pan, 0x40);
    opn_write(0x188, 0xB5, 0x80);
    EXPECT_EQ(c.fm.ch[1].pan, 0x40);
    // The Multimedia Orchestra reads the SSG's own registers back, and keeps
    // its two OPL chips' registers in their shadows (18Ch/18Eh and 288h-28Eh).
    opn_write(0x188, 0x08, 0x0A);
    EXPECT_EQ(opn_read(0x188, 0x08), 0x0A);
    opn_write(0x18C, 0x20, 0x21);
    opn_write(0x28C, 0x40, 0x3F);
    EXPECT_EQ(opl_chips[2].s.reg[0x20], 0x21);
    EXPECT_EQ(opl_chips[3].s.reg[0x40], 0x3F);
    EXPECT_EQ(iocore_inp8(0x28C), 0x00); // OPL status
    EXPECT_EQ(iocore_inp8(0x28E), 0xFF); // OPL data
}

// The same id keeps what the chips hold until the set-ups reset them; a new
// id first resets every chip with no units.
TEST_F(FmboardTest, ResetKeepsUnusedChipsOnlyForTheSameId) {
    power_on(0x30);
    opn_write(0x588, 0x50, 0x5A); // chip 3
    OpnaChip &c3 = opna_chips[3];
    EXPECT_EQ(c3.s.reg[0x50], 0x5A);

    fmboard_reset(machine_config, 0x04);
    EXPECT_EQ(c3.s.units, 0);
    EXPECT_EQ(c3.s.reg[0x50], 0xFF);
    EXPECT_EQ(opna_chips[0].s.units, 0x9F);

    c3.s.reg[0x50] = 0x5A;
    fmboard_reset(machine_config, 0x04);
    EXPECT_EQ(c3.s.reg[0x50], 0x5A);
}

TEST_F(FmboardTest, StateRoundTripsForEveryId) {
    for (const BoardCase &b : kBoards) {
        SCOPED_TRACE(b.option);
        power_on(b.id);
        if (b.part_mask & 0x002) {
            opna_chips[0].s.latch[0] = 0x44;
            opna_write_reg(&opna_chips[0], 0xA4, 0x2A);
        }
        ASSERT_EQ(statsave_save(path("a.sav").c_str()), 0);
        const uint32_t renderers = renderer_count();
        power_on(b.id == 0x04 ? 0x02 : 0x04);
        ASSERT_EQ(statsave_load(path("a.sav").c_str()), 0);
        EXPECT_EQ(sound_board_id, b.id);
        EXPECT_EQ(renderer_count(), renderers);
        if (b.part_mask & 0x002) {
            EXPECT_EQ(opna_chips[0].s.latch[0], 0x44);
            EXPECT_EQ(opna_chips[0].s.reg[0xA4], 0x2A);
            // The extension switch applied again dumps no rhythm instrument.
            EXPECT_EQ(opna_chips[0].s.reg[0x10], 0x00);
        }
        // A load of the load's own save changes nothing.
        ASSERT_EQ(statsave_save(path("b.sav").c_str()), 0);
        ASSERT_EQ(statsave_load(path("b.sav").c_str()), 0);
        ASSERT_EQ(statsave_save(path("c.sav").c_str()), 0);
        EXPECT_EQ(first_difference(read_all(path("b.sav")), read_all(path("c.sav"))), "");
    }
}

TEST_F(FmboardTest, ChunkLayoutOfTheEightySixWithSpeakBoard) {
    power_on(0x24);
    ASSERT_EQ(statsave_save(path("a.sav").c_str()), 0);
    const std::vector<uint8_t> chunk = chunk_of(read_all(path("a.sav")), "FMBOARD").data;
    // Register block and engine switch byte; the Speak Board's chip has the
    // ADPCM unit, whose record follows.
    constexpr size_t kOpnaRecord = 532 + 1;
    constexpr size_t kAdpcmRecord = 262228;
    ASSERT_EQ(chunk.size(), 8 + 2 * kOpnaRecord + kAdpcmRecord + 4 + 65648);
    EXPECT_EQ(u32_at(chunk, 0), 255u);
    EXPECT_EQ(u32_at(chunk, 4), 0x24u);
    EXPECT_EQ(chunk[8 + 7], 0x9F);               // chip 0: the 86
    EXPECT_EQ(chunk[8 + kOpnaRecord + 7], 0xFF); // chip 1: the Speak Board
    EXPECT_EQ(u32_at(chunk, 8 + 2 * kOpnaRecord + kAdpcmRecord), 65648u);
}

TEST_F(FmboardTest, SizedPartsAndOlderLayout) {
    power_on(0x01);
    ASSERT_EQ(statsave_save(path("a.sav").c_str()), 0);
    const std::vector<uint8_t> file = read_all(path("a.sav"));
    std::vector<uint8_t> chunk = chunk_of(file, "FMBOARD").data;
    ASSERT_EQ(chunk.size(), 8u + 4 + 20);

    // A size word beyond the 20-byte record fails the load.
    std::vector<uint8_t> big = chunk;
    big[8] = 21;
    big.push_back(0);
    write_all(path("big.sav"), with_chunk(file, "FMBOARD", big));
    EXPECT_EQ(statsave_load(path("big.sav").c_str()), -1);

    // Ten bytes fill the start of the record; the rest is zeros.
    std::vector<uint8_t> small(chunk.begin(), chunk.begin() + 12);
    small[8] = 10;
    for (uint8_t i = 1; i <= 10; ++i) small.push_back(i);
    write_all(path("small.sav"), with_chunk(file, "FMBOARD", small));
    std::memset(&board14, 0xEE, sizeof board14);
    ASSERT_EQ(statsave_load(path("small.sav").c_str()), 0);
    const uint8_t *record = reinterpret_cast<const uint8_t *>(&board14);
    for (uint32_t i = 0; i < 20; ++i) EXPECT_EQ(record[i], i < 10 ? i + 1 : 0) << i;

    // The older layout (no 255 marker) is skipped with the warning bit: the
    // board keeps its reset state.
    power_on(0x04);
    opna_write_reg(&opna_chips[0], 0xA4, 0x2A);
    ASSERT_EQ(statsave_save(path("c.sav").c_str()), 0);
    const std::vector<uint8_t> current = read_all(path("c.sav"));
    std::vector<uint8_t> older = chunk_of(current, "FMBOARD").data;
    older[0] = 0x04;
    write_all(path("older.sav"), with_chunk(current, "FMBOARD", older));
    EXPECT_EQ(statsave_load(path("older.sav").c_str()), kStatsaveWarning);
    EXPECT_EQ(sound_board_id, 0x04u);
    EXPECT_EQ(opna_chips[0].s.reg[0xA4], 0x00);
}

TEST_F(FmboardTest, SoundRomLandsInItsSlot) {
    machine_config.snd26_opt = 0xD4; // slot 4: no ROM
    power_on(0x02);
    const uint16_t unprotected = cpu_state.ram_write_mask;
    for (uint32_t a = 0xC8000; a < 0xD8000; a += kSoundRomSize) EXPECT_EQ(main_memory[a], 0xFF) << std::hex << a;

    write_rom("sound26.rom", 0x26);
    struct Case {
        uint8_t jumper;
        uint32_t address;
        uint16_t cleared; // write-enable bits of D0000h-DFFFFh
    } cases[] = {{0xD0, 0xC8000, 0}, {0xD1, 0xCC000, 0}, {0xD2, 0xD0000, 0x000F}, {0xD3, 0xD4000, 0x00F0}};
    for (const Case &k : cases) {
        machine_config.snd26_opt = k.jumper;
        power_on(0x02);
        EXPECT_EQ(main_memory[k.address], 0x26) << std::hex << k.address;
        EXPECT_EQ(main_memory[k.address + kSoundRomSize - 1], 0x26);
        EXPECT_EQ(cpu_state.ram_write_mask, unprotected & ~k.cleared) << std::hex << k.address;
    }
    // Slots 4-7 load nothing anywhere, and do not fall back to another slot.
    machine_config.snd26_opt = 0xD7;
    power_on(0x02);
    for (uint32_t a = 0xC8000; a < 0xD8000; a += kSoundRomSize) EXPECT_EQ(main_memory[a], 0xFF) << std::hex << a;
    EXPECT_EQ(cpu_state.ram_write_mask, unprotected);

    // "sound.rom" stands in for a missing tagged file; a short file is not loaded.
    fs::remove(dir / "sound26.rom");
    write_rom("sound.rom", 0x55);
    machine_config.snd26_opt = 0xD1;
    power_on(0x02);
    EXPECT_EQ(main_memory[0xCC000], 0x55);
    // The system port loads the board's ROM again.
    main_memory[0xCC000] = 0x11;
    changeconfig(6, 1);
    EXPECT_EQ(main_memory[0xCC000], 0x55);
    write_rom("sound.rom", 0x66, kSoundRomSize - 1);
    main_memory[0xCC000] = 0x11;
    EXPECT_EQ(soundrom_load_slot(1, "26"), 1);
    EXPECT_EQ(main_memory[0xCC000], 0x11);
}

TEST_F(FmboardTest, JoystickIdleReadsTheJumperBits) {
    struct Case {
        uint8_t snd26;
        uint8_t expected;
    } cases[] = {{0x11, 0x3F}, {0x51, 0x7F}, {0x91, 0xBF}, {0xD1, 0xFF}};
    for (const Case &k : cases) {
        machine_config.snd26_opt = k.snd26;
        power_on(0x02);
        EXPECT_EQ(opn_read(0x188, 0x0E), k.expected) << std::hex << int(k.snd26);
    }
    // Port B bit 6 selects the second connector, which has nothing fitted.
    opn_write(0x188, 0x0F, 0x40);
    EXPECT_EQ(opn_read(0x188, 0x0E), 0xFF);
}

TEST_F(FmboardTest, SystemPortChangesTheBoard) {
    power_on(0x04);
    const uint32_t bare = renderer_count() - 4; // less the 86's SSG, FM, rhythm and PCM86
    EXPECT_EQ(changeconfig(2, 0x02), '2');
    EXPECT_EQ(sound_board_id, 0x02u);
    EXPECT_FALSE(in_attached(0x18C));
    EXPECT_FALSE(out_attached(0x18E));
    EXPECT_TRUE(in_attached(0x188));
    EXPECT_EQ(renderer_count(), bare + 2);
    // The FM timer preset reached the new board: both timers run (the flag
    // resets are not kept).
    EXPECT_EQ(opna_chips[0].s.reg[0x27], 0x0F);
    EXPECT_TRUE(event_is_queued(EVENT_FM1_TIMER_A));
    EXPECT_TRUE(event_is_queued(EVENT_FM1_TIMER_B));
}

// ---- The OPL chips of the Orchestra boards ------------------------------------------

// A held sine on channel 0's second operator, written through the OPL
// address and data ports at `base`; `key` adds the key-on write.
void orchestra_voice(uint32_t base, bool key) {
    const uint8_t regs[][2] = {{0x23, 0x21}, {0x43, 0x00}, {0x63, 0xF0}, {0x83, 0x0F}, {0x60, 0x00}, {0xC0, 0x00},
                               {0xA0, 0x08}, {0xB0, 0x12}};
    for (const auto &r : regs) {
        iocore_out8(base, r[0]);
        iocore_out8(base + 2, r[1]);
    }
    if (key) {
        iocore_out8(base, 0xB0);
        iocore_out8(base + 2, 0x32);
    }
}

std::vector<int32_t> render_opl(OplChip &chip, uint32_t frames) {
    std::vector<int32_t> pcm(2 * size_t{frames});
    opl_render(&chip.gen, pcm.data(), frames);
    return pcm;
}

TEST_F(FmboardTest, SoundOrchestraBoardsSoundTheirOplChip) {
    struct Case {
        uint8_t id;
        uint8_t capability;
    };
    for (const Case &b : {Case{0x32, 0x06}, Case{0x82, 0x22}}) {
        SCOPED_TRACE(int(b.id));
        power_on(b.id);
        OplChip &opl = opl_chips[2];
        EXPECT_EQ(opl.s.capability, b.capability);
        EXPECT_EQ(sound_stream.list_end[-2].user, &opl.gen);
        EXPECT_EQ(sound_stream.list_end[-2].render, opl_render);
        orchestra_voice(0x18C, true);
        EXPECT_EQ(opl.s.latch[0], 0xB0);
        EXPECT_EQ(opl.s.reg[0xB0], 0x32);
        EXPECT_EQ(opl.gen.ch[0].active, 3);
        const std::vector<int32_t> pcm = render_opl(opl, 2000);
        EXPECT_GT(*std::max_element(pcm.begin(), pcm.end()), 1000); // sounding
        // No timers: the status port reads 0, the data port FFh.
        EXPECT_EQ(iocore_inp8(0x18C), 0x00);
        EXPECT_EQ(iocore_inp8(0x18E), 0xFF);
    }
}

// A keyed note reaches the shadows of the Multimedia Orchestra's OPL chips
// but neither generator, and no OPL renderer is registered.
TEST_F(FmboardTest, MultimediaOrchestraOplChipsStaySilent) {
    power_on(0x26);
    for (const uint32_t k : {2u, 3u}) {
        SCOPED_TRACE(k);
        orchestra_voice(k == 2 ? 0x288 : 0x28C, true);
        EXPECT_EQ(opl_chips[k].s.reg[0xB0], 0x32);
        EXPECT_EQ(opl_chips[k].gen.ch[0].active, 0);
    }
    for (const SoundStreamEntry *e = sound_stream.entries; e != sound_stream.list_end; ++e)
        EXPECT_NE(e->render, opl_render);
}

TEST_F(FmboardTest, OplImageRoundTripsAndRendersAfterTheLoad) {
    power_on(0x32);
    orchestra_voice(0x18C, false);
    iocore_out8(0x18C, 0x55); // the latch rides along
    OplChip &opl = opl_chips[2];
    const OplRegisters saved = opl.s;
    ASSERT_EQ(statsave_save(path("a.sav").c_str()), 0);
    // The image follows chip 0's record (registers and engine byte, no
    // ADPCM), then the eight empty OPL3 slots.
    const std::vector<uint8_t> chunk = chunk_of(read_all(path("a.sav")), "FMBOARD").data;
    constexpr size_t kOpl = 8 + 532 + 1;
    ASSERT_EQ(chunk.size(), kOpl + 8 * sizeof(OplRegisters) + 8 * 4);
    EXPECT_EQ(std::memcmp(chunk.data() + kOpl + 2 * sizeof(OplRegisters), &saved, sizeof saved), 0);
    iocore_out8(0x18C, 0xB0);
    iocore_out8(0x18E, 0x32);
    const std::vector<int32_t> before = render_opl(opl, 4000);

    power_on(0x04); // another board clears every OPL chip
    EXPECT_EQ(opl.s.capability, 0);
    ASSERT_EQ(statsave_load(path("a.sav").c_str()), 0);
    EXPECT_EQ(std::memcmp(&opl.s, &saved, sizeof saved), 0);
    EXPECT_EQ(opl.gen.ch[0].active, 0);
    iocore_out8(0x18C, 0xB0);
    iocore_out8(0x18E, 0x32);
    EXPECT_EQ(render_opl(opl, 4000), before);
}

// The 118's chunk: chip 0's record, the codec's sized record
// (2,412 bytes, the DMA byte counter last), the OPL images and the OPL3 of
// slot 0; the codec's DMA event rides in the event queue as "ecsd".
TEST_F(FmboardTest, CodecRecordAndEventRoundTrip) {
    power_on(0x08);
    use_test_halt(); // the guest idles instead of booting (the BIOS would reset the DMA controller)
    main_memory[0xFFFF0] = 0xF4;
    for (uint32_t n = 0; n < 0x400; ++n) main_memory[0x30000 + n] = uint8_t(n * 3);
    iocore_out8(0x15, 0x07); // channel 3: masked, memory to device, auto-initialise, 30000h, 400h bytes
    iocore_out8(0x17, 0x5B);
    iocore_out8(0x19, 0);
    iocore_out8(0x0D, 0x00);
    iocore_out8(0x0D, 0x00);
    iocore_out8(0x25, 0x03);
    iocore_out8(0x0F, 0xFF);
    iocore_out8(0x0F, 0x03);
    const auto codec = [](uint8_t index, uint8_t value) {
        iocore_out8(0xF44, index);
        iocore_out8(0xF45, value);
    };
    codec(0x48, 0x5B); // 16-bit stereo at 44,100 Hz
    codec(0x06, 0x08);
    codec(0x0F, 0x20);
    codec(0x09, 0x01);
    iocore_out8(0xF4A, 0x30);
    iocore_out8(0xF4B, 0x83);
    iocore_out8(0x15, 0x03);
    for (uint32_t n = 0; n < 3; ++n) pccore_exec_frame(1);
    ASSERT_GT(cs4231.buffered + cs4231.write_index, 0u);
    ASSERT_TRUE(event_is_queued(EVENT_CS4231));
    ASSERT_EQ(statsave_save(path("a.sav").c_str()), 0);
    const Cs4231State saved = cs4231;

    const std::vector<uint8_t> file = read_all(path("a.sav"));
    const std::vector<uint8_t> chunk = chunk_of(file, "FMBOARD").data;
    constexpr size_t kCodec = 8 + 532 + 1; // after chip 0's record
    ASSERT_GE(chunk.size(), kCodec + 4 + sizeof(Cs4231State));
    EXPECT_EQ(u32_at(chunk, kCodec), 2412u);
    EXPECT_EQ(std::memcmp(chunk.data() + kCodec + 4, &saved, sizeof saved), 0);
    EXPECT_EQ(u32_at(chunk, kCodec + 4 + 2408), saved.dma_counter);
    EXPECT_EQ(chunk[kCodec + 4 + 2152 + 0x30], 0x83);
    // Then eight OPL images and slot 0's OPL3 image.
    const size_t slots = kCodec + 4 + 2412 + 8 * sizeof(OplRegisters);
    ASSERT_GE(chunk.size(), slots + 4);
    EXPECT_EQ(u32_at(chunk, slots), opl3_save_state(opl3_chips[0], nullptr));

    power_on(0x04);
    ASSERT_EQ(statsave_load(path("a.sav").c_str()), 0);
    EXPECT_EQ(std::memcmp(&cs4231, &saved, sizeof saved), 0);
    EXPECT_TRUE(event_is_queued(EVENT_CS4231));
    EXPECT_EQ(event_queue.items[EVENT_CS4231].callback, cs4231_dma_event);
    EXPECT_EQ(dmac.ch[3].ext, cs4231_dma_proc);

    // Indexes and counts of FFFFh are brought into the ring; rendering and
    // fetching then stay inside it.
    std::vector<uint8_t> crafted = chunk;
    for (const size_t field : {4u, 8u, 12u, 16u, 20u}) {
        crafted[kCodec + 4 + field] = 0xFF;
        crafted[kCodec + 4 + field + 1] = 0xFF;
    }
    crafted[kCodec + 4 + 2408] = 0xFF; // the byte counter beyond any limit
    crafted[kCodec + 4 + 2409] = 0xFF;
    write_all(path("crafted.sav"), with_chunk(file, "FMBOARD", crafted));
    ASSERT_EQ(statsave_load(path("crafted.sav").c_str()), 0);
    EXPECT_LE(cs4231.read_index, 0x7FFu);
    EXPECT_LE(cs4231.write_index, 0x7FFu);
    EXPECT_LE(cs4231.buffered, 2048u);
    std::vector<int32_t> pcm(2 * 4096, 0);
    cs4231_render(&cs4231, pcm.data(), 4096);
    for (uint32_t n = 0; n < 10; ++n) pccore_exec_frame(1);
    EXPECT_LE(cs4231.buffered, 2048u);
}

} // namespace

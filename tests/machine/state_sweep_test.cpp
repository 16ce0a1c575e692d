// The save/load sweep over the machine: each row a guest keeping a device
// busy, run straight for N frames and again stopped at each K, saved, and
// loaded into a fresh pc98host for the rest (tests/machine/state_sweep.h).
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "engine/session.h"
#include "tests/engine/session_support.h"
#include "tests/machine/state_file.h"
#include "tests/machine/state_sweep.h"
#include "tests/storage/cd_images.h"
#include "tests/sound/guest_floppy.h"

extern const uint8_t sweep_draw_program[];
extern const size_t sweep_draw_program_size;
extern const uint8_t sweep_opna_program[];
extern const size_t sweep_opna_program_size;
extern const uint8_t sweep_opl_program[];
extern const size_t sweep_opl_program_size;
extern const uint8_t sweep_sb16_program[];
extern const size_t sweep_sb16_program_size;
extern const uint8_t sweep_cs4231_program[];
extern const size_t sweep_cs4231_program_size;
extern const uint8_t sweep_pcm86_program[];
extern const size_t sweep_pcm86_program_size;
extern const uint8_t sweep_beep_program[];
extern const size_t sweep_beep_program_size;
extern const uint8_t sweep_mpu_program[];
extern const size_t sweep_mpu_program_size;
extern const uint8_t sweep_mpu_sostenuto_program[];
extern const size_t sweep_mpu_sostenuto_program_size;
extern const uint8_t sweep_disk_program[];
extern const size_t sweep_disk_program_size;
extern const uint8_t sweep_keys_program[];
extern const size_t sweep_keys_program_size;
extern const uint8_t sweep_wab_blt_program[];
extern const size_t sweep_wab_blt_program_size;
extern const uint8_t sweep_cpu_program[];
extern const size_t sweep_cpu_program_size;
extern const uint8_t sweep_vm86_program[];
extern const size_t sweep_vm86_program_size;
extern const uint8_t sweep_timer_program[];
extern const size_t sweep_timer_program_size;
extern const uint8_t sweep_pitdac_program[];
extern const size_t sweep_pitdac_program_size;
extern const uint8_t sweep_cdda_program[];
extern const size_t sweep_cdda_program_size;
extern const uint8_t sweep_egc_program[];
extern const size_t sweep_egc_program_size;
extern const uint8_t sweep_pegc_program[];
extern const size_t sweep_pegc_program_size;

namespace {

const std::string kBootMedia = R"({"fdd0":"@DIR@/boot.hdm"})";

// Writes `program` as the boot sector of boot.hdm in the row's folder.
std::function<void(const std::string &)> boot_floppy(std::vector<uint8_t> program) {
    return [program](const std::string &dir) { state_sweep_boot_floppy(dir, program); };
}
std::function<void(const std::string &)> boot_floppy(const uint8_t *program, size_t size) {
    return boot_floppy(std::vector<uint8_t>(program, program + size));
}

// The disk guest writing to `unit` (kind 0: the boot floppy itself, with
// FORMATs; 1: a hard disk, written here as disk.nhd, 20 x 8 x 17 sectors of
// 512 bytes, its sectors numbered).
StateSweepRow disk_row(const std::string &name, uint8_t unit, uint8_t kind, const char *bay) {
    std::vector<uint8_t> program(sweep_disk_program, sweep_disk_program + sweep_disk_program_size);
    program[3] = unit;
    program[4] = kind;
    StateSweepRow row;
    row.name = name;
    const auto floppy = boot_floppy(program);
    row.prepare = [floppy, kind](const std::string &dir) {
        floppy(dir);
        if (kind == 0) return;
        std::vector<uint8_t> disk = nhd_header(512, 20, 8, 17, 512);
        for (uint32_t sector = 0; sector < 20 * 8 * 17; ++sector) {
            std::vector<uint8_t> data(512, uint8_t(sector));
            disk.insert(disk.end(), data.begin(), data.end());
        }
        write_file(dir + "/disk.nhd", disk);
    };
    row.arguments = {"--media", kind == 0 ? kBootMedia
                                          : R"({"fdd0":"@DIR@/boot.hdm",")" + std::string(bay) + R"(":"@DIR@/disk.nhd"})"};
    row.frames = 150;
    row.stops = {75, 96, 113};
    row.files = {kind == 0 ? "boot.hdm" : "disk.nhd"};
    return row;
}

constexpr const char *kFont = "/usr/share/sounds/sf2/TimGM6mb.sf2"; // timgm6mb-soundfont

// Writes start.sav in the row's folder: a session with `options` powered on
// to the BIOS's start screen, then `program` started at 0000:8000h with
// interrupts off (for the guests written to run from memory).
std::function<void(const std::string &)> start_state(const uint8_t *program, size_t size, std::string options) {
    // Made once, so that every run of the row starts from the same file.
    auto made = std::make_shared<std::vector<uint8_t>>();
    return [program, size, options, made](const std::string &dir) {
        if (!made->empty()) return write_file(dir + "/start.sav", *made);
        Pc98Session *session = create_plain_session(nullptr, options.c_str());
        ASSERT_NE(session, nullptr);
        ASSERT_EQ(session_start(session), 0);
        for (int frame = 0; frame < 300; ++frame)
            ASSERT_EQ(session_step_frame(session), 0);
        start_session_program(program, size, 0x8000);
        ASSERT_EQ(session_save_state(session, (dir + "/start.sav").c_str()), 0);
        session_destroy(session);
        *made = read_file(dir + "/start.sav");
    };
}

// The classic FM and OPL generators keep no envelope or phase in the state
// file: a held note restarts its attack at the load, at the same pitch and
// level once the attack is over.
SweepAudio classic_generators() {
    SweepAudio audio;
    audio.mode = SweepAudio::kTone;
    audio.why = "classic FM/OPL envelopes and phases are rebuilt from the registers at a load";
    audio.low_hz = 100;
    audio.high_hz = 4000;
    audio.pitch_hz = 1.0;
    audio.level_db = 1.0;
    audio.settle_ms = 30;
    return audio;
}

// The CD-DA row's folder: disc.cue (a data track of 16 sectors, then 60
// sectors of a 1 kHz tone) and start.sav, a fresh machine with the disc in
// cd0 and the playing guest at 0000:8000h (made once).
std::function<void(const std::string &)> cd_audio_start() {
    auto made = std::make_shared<std::vector<uint8_t>>();
    return [made](const std::string &dir) {
        write_file(dir + "/disc.bin", concat(mode1_raw(Bytes(16 * 2048, 0)), audio_sectors(60, 1000.0)));
        const std::string sheet = "FILE \"disc.bin\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n"
                                  "  TRACK 02 AUDIO\n    INDEX 01 00:00:16\n";
        write_file(dir + "/disc.cue", Bytes(sheet.begin(), sheet.end()));
        if (!made->empty()) return write_file(dir + "/start.sav", *made);
        const std::string media = R"({"cd0":")" + dir + "/disc.cue\"}";
        Pc98Session *session = create_plain_session(nullptr, nullptr, media.c_str());
        ASSERT_NE(session, nullptr);
        ASSERT_EQ(session_start(session), 0);
        start_session_program(sweep_cdda_program, sweep_cdda_program_size, 0x8000);
        ASSERT_EQ(session_save_state(session, (dir + "/start.sav").c_str()), 0);
        session_destroy(session);
        *made = read_file(dir + "/start.sav");
    };
}

// A boot-floppy row of a sound guest on `options`, stopped mid-note.
StateSweepRow sound_row(const std::string &name, const uint8_t *program, size_t size, const std::string &options,
                        uint32_t frames, std::vector<uint32_t> stops) {
    StateSweepRow row;
    row.name = name;
    row.prepare = boot_floppy(program, size);
    row.arguments = {"--media", kBootMedia, "--options", options};
    row.frames = frames;
    row.stops = std::move(stops);
    return row;
}

std::vector<StateSweepRow> machine_rows() {
    std::vector<StateSweepRow> rows;
    StateSweepRow &idle = rows.emplace_back();
    idle.name = "IdleStartScreen";
    idle.frames = 120;
    idle.stops = {1, 60, 119};

    StateSweepRow &draw = rows.emplace_back();
    draw.name = "TextAndGrcgDrawing";
    draw.prepare = boot_floppy(sweep_draw_program, sweep_draw_program_size);
    draw.arguments = {"--media", kBootMedia};
    draw.frames = 160;
    draw.stops = {90, 125};
    draw.png_every = 5;

    // EGC copies with the frame's bit shift, and PEGC 256-colour banks.
    struct Drawing {
        const char *name;
        const uint8_t *program;
        const size_t *size;
    };
    for (const Drawing &d : {Drawing{"EgcShiftedCopies", sweep_egc_program, &sweep_egc_program_size},
                             Drawing{"Pegc256ColourBanks", sweep_pegc_program, &sweep_pegc_program_size}}) {
        StateSweepRow &row = rows.emplace_back();
        row.name = d.name;
        row.prepare = boot_floppy(d.program, *d.size);
        row.arguments = {"--media", kBootMedia};
        row.frames = 150;
        row.stops = {85, 120};
        row.png_every = 5;
    }

    StateSweepRow &opna = rows.emplace_back();
    opna.name = "OpnaFmThenSsg86";
    opna.prepare = boot_floppy(sweep_opna_program, sweep_opna_program_size);
    opna.arguments = {"--media", kBootMedia, "--options", R"({"sound_board":"PC9801-86"})"};
    opna.frames = 200;
    opna.stops = {80, 130};

    // The same guest on the classic FM engine, whose generators are rebuilt
    // from the register image at a load: held notes start their attack and
    // phase again, so the note is held to its pitch and level, not its samples.
    StateSweepRow &classic = rows.emplace_back(sound_row("OpnaFmThenSsg86Classic", sweep_opna_program,
                                                         sweep_opna_program_size,
                                                         R"({"sound_board":"PC9801-86","fm_engine":"default"})", 200,
                                                         {80, 130}));
    classic.audio = classic_generators();
    // OPL on the Sound Orchestra (a held FM note), rebuilt the same way.
    StateSweepRow &opl = rows.emplace_back(sound_row("OplSoundOrchestra", sweep_opl_program, sweep_opl_program_size,
                                                     R"({"sound_board":"Sound Orchestra"})", 120, {70, 100}));
    opl.audio = classic_generators();
    // Sound Blaster 16 DMA playback mid-buffer.
    rows.push_back(sound_row("Sb16Dma", sweep_sb16_program, sweep_sb16_program_size,
                             R"({"sound_board":"Sound Blaster 16"})", 120, {77, 101}));
    // The 118's CS4231 codec fed by DMA.
    rows.push_back(sound_row("Cs4231Dma118", sweep_cs4231_program, sweep_cs4231_program_size,
                             R"({"sound_board":"PC9801-118"})", 120, {77, 101}));
    // PCM86 refilled from its FIFO interrupt.
    rows.push_back(sound_row("Pcm86Interrupt", sweep_pcm86_program, sweep_pcm86_program_size,
                             R"({"sound_board":"PC9801-86"})", 120, {77, 101}));
    // The beeper's tone (timer channel 1 in mode 3) with no sound board.
    rows.push_back(sound_row("BeeperTone", sweep_beep_program, sweep_beep_program_size,
                             R"({"sound_board":"None"})", 120, {73, 99}));
    // The beeper as a PIT-DAC: the counter rewritten in mode 0 for every sample.
    // The count playing at the save, the guest's pace and the counts not yet
    // played go with the state: the load goes on sample for sample.
    rows.push_back(sound_row("BeeperPitDac", sweep_pitdac_program, sweep_pitdac_program_size,
                             R"({"sound_board":"None"})", 120, {50, 77, 103}));

    // CD audio read from the disc image through the IDE CD-ROM, stopped mid-play.
    StateSweepRow &cd = rows.emplace_back();
    cd.name = "CdAudioPlay";
    cd.prepare = cd_audio_start();
    cd.arguments = {"--load", "@DIR@/start.sav", "--media", R"({"cd0":"@DIR@/disc.cue"})"};
    cd.frames = 60;
    cd.stops = {12, 25, 37};

    // MIDI through each interface into the SoundFont synthesiser, stopped
    // mid-note; and stopped after the note's release while the sostenuto
    // pedal holds it.
    struct Midi {
        const char *name, *options;
        const uint8_t *program;
        const size_t *size;
        uint32_t frames;
        std::vector<uint32_t> stops;
    };
    const char *mpu = R"({"mpu_enable":true})", *smpu = R"({"mpu_enable":false,"smpu_enable":true})";
    for (const Midi &m : {Midi{"MidiMpuPc98II", mpu, sweep_mpu_program, &sweep_mpu_program_size, 90, {30, 55}},
                          Midi{"MidiSmpu98", smpu, sweep_mpu_program, &sweep_mpu_program_size, 90, {30, 55}},
                          Midi{"MidiMpuPc98IISostenuto", mpu, sweep_mpu_sostenuto_program,
                               &sweep_mpu_sostenuto_program_size, 100, {45, 70}},
                          Midi{"MidiSmpu98Sostenuto", smpu, sweep_mpu_sostenuto_program,
                               &sweep_mpu_sostenuto_program_size, 100, {45, 70}}}) {
        StateSweepRow &midi = rows.emplace_back();
        midi.name = m.name;
        midi.prepare = start_state(m.program, *m.size, m.options);
        midi.arguments = {"--load", "@DIR@/start.sav", "--options", m.options, "--soundfont", kFont};
        midi.frames = m.frames;
        midi.stops = m.stops;
        // The synthesiser's voices are not saved: what the port told it is,
        // and the load tells it again, so a held note is struck afresh.
        midi.audio.mode = SweepAudio::kTone;
        midi.audio.why = "SoundFont voices restart: the port's channel state and held notes are replayed at the load";
        midi.audio.low_hz = 200;
        midi.audio.high_hz = 2000;
        midi.audio.pitch_hz = 1.0;
        midi.audio.level_db = 1.5;
        midi.audio.settle_ms = 100;
    }

    // Floppy writes and FORMATs, and hard-disk writes on each interface.
    rows.push_back(disk_row("FloppyWritesAndFormat", 0x90, 0, ""));
    rows.push_back(disk_row("IdeSasiDiskWrites", 0x00, 1, "hdd0"));
    rows.push_back(disk_row("ScsiDiskWrites", 0x20, 1, "scsi0"));

    // Keys typed while the guest reads them one by one (stops between strokes).
    StateSweepRow &keys = rows.emplace_back();
    keys.name = "KeyboardInput";
    keys.prepare = boot_floppy(sweep_keys_program, sweep_keys_program_size);
    keys.arguments = {"--media", kBootMedia};
    keys.keys = {{100, "aZ09 -.x"}};
    keys.frames = 150;
    keys.stops = {103, 111, 119};
    keys.png_every = 1;

    // The window accelerator drawing with its BitBLT engine (8 bits per pixel).
    std::vector<uint8_t> blt(sweep_wab_blt_program, sweep_wab_blt_program + sweep_wab_blt_program_size);
    const uint8_t depth8[] = {0x01, 0x50, 0x00, 0x00, 0x11, 0, 0, 0, 0xC4, 0, 0, 0, 0xFE, 0, 0, 0,
                              0x23, 0, 0, 0, 3, 0, 0, 0, 0x20, 0, 0, 0};
    std::memcpy(blt.data() + 3, depth8, sizeof depth8);
    StateSweepRow &wab = rows.emplace_back();
    wab.name = "AcceleratorBitBlt";
    wab.prepare = boot_floppy(blt);
    wab.arguments = {"--media", kBootMedia, "--options", R"({"wab_enable":"on","wab_type":"WSN-A4F"})"};
    wab.frames = 150;
    wab.stops = {60, 75, 90, 120};
    wab.png_every = 5;

    // Paged 32-bit protected mode, and virtual-8086 mode under it, with values
    // carried in x87 and SSE registers.
    struct Cpu {
        const char *name;
        const uint8_t *program;
        const size_t *size;
    };
    for (const Cpu &c : {Cpu{"PagedProtectedModeX87Sse", sweep_cpu_program, &sweep_cpu_program_size},
                         Cpu{"Vm86X87Sse", sweep_vm86_program, &sweep_vm86_program_size}}) {
        StateSweepRow &cpu = rows.emplace_back();
        cpu.name = c.name;
        cpu.prepare = boot_floppy(c.program, *c.size);
        cpu.arguments = {"--media", kBootMedia, "--options", R"({"cpu_feature":"Intel Pentium III"})"};
        cpu.frames = 120;
        cpu.stops = {70, 97};
        cpu.png_every = 1;
    }

    // Timer interrupts and the calendar, kept by the machine and read live
    // from the (pinned) host clock.
    for (const char *realtime : {"false", "true"}) {
        StateSweepRow &timer = rows.emplace_back();
        timer.name = std::string("TimerAndCalendar") + (realtime[0] == 't' ? "HostClock" : "");
        timer.prepare = boot_floppy(sweep_timer_program, sweep_timer_program_size);
        timer.arguments = {"--media", kBootMedia, "--options",
                           std::string(R"({"calendar_realtime":)") + realtime + "}"};
        timer.frames = 120;
        timer.stops = {64, 101};
        timer.png_every = 1;
    }
    return rows;
}

// A planted fault: the OPNA forgets one register at the load (its channel 1
// block and F-number high byte, A4h, read back as 0). The sweep must see it
// in the board's record and in the sound after the stop.
TEST(MachineSweepHarness, SeesADeviceThatForgetsOneRegisterAtLoad) {
    const std::vector<StateSweepRow> rows = machine_rows();
    const auto opna = std::find_if(rows.begin(), rows.end(), [](const StateSweepRow &r) { return r.name == "OpnaFmThenSsg86"; });
    ASSERT_NE(opna, rows.end());
    StateSweepRow row = *opna;
    row.name = "PlantedFault";
    row.stops = {40};
    row.tamper = [](const std::string &state) {
        std::vector<uint8_t> file = read_file(state);
        const size_t board = state_chunk_data_offset(file, "FMBOARD");
        ASSERT_NE(board, 0u);
        // The board's 8-byte head, then chip 0's record with its register image at 19.
        file[board + 8 + 19 + 0xA4] = 0;
        write_file(state, file);
    };
    const std::string differences = state_sweep_differences(row);
    EXPECT_NE(differences.find("chunk FMBOARD"), std::string::npos) << differences;
    EXPECT_NE(differences.find("audio differs"), std::string::npos) << differences;
}

// A state the previous build saved (tests/machine/fixtures: the timer and
// calendar guest 80 frames after power-on, made by the build before the
// MIDI ports' blobs, clock pinned; its divider words are 0) loads in a
// fresh host, warning only that it has no keyboard record and no record of
// the MIDI interface's port (those start from power-on), and its guest runs
// on: its tick count moves.
TEST(MachineSweepHarness, StateOfThePreviousBuildLoadsAndRuns) {
    namespace fs = std::filesystem;
    const fs::path dir = fs::temp_directory_path() / ("pc98_previous_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    gzFile in = gzopen(PC98_SOURCE_DIR "/tests/machine/fixtures/previous_build_timer.sav.gz", "rb");
    ASSERT_NE(in, nullptr);
    std::vector<uint8_t> state;
    uint8_t buffer[65536];
    for (int n; (n = gzread(in, buffer, sizeof buffer)) > 0;)
        state.insert(state.end(), buffer, buffer + n);
    gzclose(in);
    ASSERT_GT(state.size(), 1000000u);
    write_file((dir / "previous.sav").string(), state);
    const int status = state_sweep_detail::run_host(
        {"--load", (dir / "previous.sav").string(), "--frames", "40", "--png-every", "20",
         (dir / "shot-%d.png").string()},
        dir / "log.txt");
    std::ifstream log(dir / "log.txt");
    const std::string text{std::istreambuf_iterator<char>(log), std::istreambuf_iterator<char>()};
    EXPECT_EQ(status, 0) << text;
    EXPECT_NE(text.find(R"("op":"load")"), std::string::npos) << text;
    const std::string missing =
        R"("KEYBOARD" and "CMMPU98" missing: started from power-on)";
    EXPECT_NE(text.find("run: warning: the state " + (dir / "previous.sav").string() +
                        ": State loaded with warnings: " + missing + "\n"),
              std::string::npos)
        << text;
    size_t notes = 0;
    for (size_t at = 0; (at = text.find("The saved state", at)) != std::string::npos; ++at) ++notes;
    EXPECT_EQ(notes, 2u) << text;
    const std::vector<uint8_t> first = read_file((dir / "shot-20.png").string());
    EXPECT_FALSE(first.empty());
    EXPECT_NE(first, read_file((dir / "shot-40.png").string()));
    fs::remove_all(dir);
}

// Every configuration the sweep runs (each distinct set of its rows'
// options and of the bays they fill), saved one frame after power-on: a
// state that lost every chunk a load can go without warns of each by name,
// whatever devices that configuration attached (MIDI ports, a SoundFont,
// disks in their bays, the accelerator).
TEST(MachineSweepHarness, EveryChunkLeftOutIsNamedInEachConfiguration) {
    std::vector<StateSweepRow> rows = machine_rows();
    for (StateSweepRow &row : state_sweep_more_rows())
        rows.push_back(std::move(row));
    std::vector<StateSweepRow> configurations;
    std::vector<std::string> keys;
    static const std::regex bay(R"re("(\w+)":)re");
    for (const StateSweepRow &row : rows) {
        std::string key;
        const std::vector<std::string> arguments = state_sweep_detail::without_load(row.arguments);
        for (size_t i = 0; i < arguments.size(); ++i) {
            if (arguments[i] == "--options" && i + 1 < arguments.size() && arguments[i + 1] == "{}") {
                ++i;
                continue;
            }
            if (arguments[i] != "--media" || i + 1 == arguments.size()) {
                key += arguments[i] + " ";
                continue;
            }
            const std::string &media = arguments[++i];
            for (std::sregex_iterator m(media.begin(), media.end(), bay), end; m != end; ++m)
                key += "bay " + (*m)[1].str() + " ";
        }
        if (std::find(keys.begin(), keys.end(), key) != keys.end()) continue;
        keys.push_back(key);
        configurations.push_back(row);
    }
    for (const StateSweepRow &row : state_sweep_table(configurations)) {
        StateSweepRunner runner(row, "_left_out");
        const std::string state = runner.power_on();
        ASSERT_FALSE(state.empty()) << row.name << ": " << runner.problems();
        EXPECT_EQ(state_sweep_left_out_named(runner, state, "left_out"), "") << row.name;
    }
}

class MachineSweep : public ::testing::TestWithParam<StateSweepRow> {};

TEST_P(MachineSweep, StoppedRunGoesOnAsTheStraightOne) {
    expect_state_sweep(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Rows, MachineSweep, ::testing::ValuesIn(state_sweep_table(machine_rows())), state_sweep_row_name);

} // namespace

std::vector<StateSweepRow> state_sweep_machine_rows() {
    return machine_rows();
}

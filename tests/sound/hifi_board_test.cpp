// The default machine's sound board, the PC-9801-86, on the default
// high-accuracy engine: chip 0 puts exactly one renderer on the stream (the
// engine's), and FM notes a guest writes through the board's ports render
// at their pitch, bank 1 once the board's extension is on.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bus/iocore.h"
#include "engine/session.h"
#include "util/file.h"
#include "machine/pccore.h"
#include "machine/statsave.h"
#include "sound/classic_fm.h"
#include "sound/fmboard.h"
#include "sound/hifi.h"
#include "sound/opna.h"
#include "sound/stream.h"
#include "tests/machine/plain_machine.h"
#include "tests/sound/audio_measure.h"
#include "tests/sound/hifi_engine_rig.h"
#include "tests/sound/rhythm_files.h"

namespace {

namespace fs = std::filesystem;

constexpr uint32_t kRate = 44100;
constexpr uint8_t kBoard86 = 0x04;

class HifiBoardTest : public ::testing::Test {
  protected:
    void SetUp() override {
        configure_plain_machine(machine_config);
        MachineConfig &c = machine_config;
        // The options' defaults: "sound_board" "PC9801-86" at 188h, "fm_engine" "hifi".
        c.sound_board = kBoard86;
        c.snd86_opt = 0x7F;
        c.fm_engine = 1;
        c.vol_fm = c.vol_ssg = c.vol_adpcm = c.vol_pcm = c.vol_rhythm = 64;
        dir = fs::temp_directory_path() / ("hifi_board_test_" + std::to_string(::getpid()));
        fs::create_directories(dir);
        std::strcpy(c.bios_dir, dir.c_str());
        pccore_init();
        pccore_reset();
    }
    void TearDown() override {
        pccore_term();
        fs::remove_all(dir);
    }

    // Register writes as a guest makes them: address port, then data port.
    static void opna_out(uint32_t reg, uint8_t value) {
        const uint32_t base = reg < 0x100 ? 0x188 : 0x18C;
        iocore_out8(base, uint8_t(reg));
        iocore_out8(base + 2, value);
    }
    // A carrier note on channel `ch` (0-5): algorithm 7, OP4 alone.
    static void play(uint32_t ch, uint32_t fnum, uint32_t block) {
        const uint32_t r = ch < 3 ? ch : 0x100 + ch - 3;
        for (const auto &[reg, value] : {std::pair<uint32_t, uint8_t>{0xB0, 0x07},
                                         {0xB4, 0xC0},
                                         {0x3C, 0x01},
                                         {0x4C, 0x00},
                                         {0x5C, 0x1F},
                                         {0x6C, 0x00},
                                         {0x7C, 0x00},
                                         {0x8C, 0x0F}})
            opna_out(r + reg, value);
        opna_out(r + 0xA4, uint8_t(block << 3 | fnum >> 8));
        opna_out(r + 0xA0, uint8_t(fnum));
        opna_out(0x28, uint8_t(0x80 | (ch < 3 ? ch : ch + 1)));
    }
    // What chip 0's renderers add to a silent block.
    static std::vector<int32_t> render_chip0(uint32_t frames) {
        std::vector<int32_t> pcm(2 * size_t{frames});
        for (const SoundStreamEntry *e = sound_stream.entries; e != sound_stream.list_end; ++e)
            if (e->user == opna_chips[0].engine) e->render(e->user, pcm.data(), frames);
        return pcm;
    }

    fs::path dir;
};

TEST_F(HifiBoardTest, Chip0RegistersTheEngineAlone) {
    const OpnaChip &chip = opna_chips[0];
    ASSERT_NE(chip.engine, nullptr);
    int engine_entries = 0;
    for (const SoundStreamEntry *e = sound_stream.entries; e != sound_stream.list_end; ++e) {
        if (e->user == chip.engine) {
            ++engine_entries;
            EXPECT_EQ(e->render, hifi_mix);
        }
        // None of the chip's classic units.
        EXPECT_NE(e->user, &chip.fm);
        EXPECT_NE(e->user, &chip.psg);
        EXPECT_NE(e->user, &chip.adpcm);
        EXPECT_NE(e->render, classic_fm_render);
    }
    EXPECT_EQ(engine_entries, 1);
}

double note_hz(uint32_t fnum, uint32_t block) {
    return fnum * std::exp2(double(block) - 1) * (7987200.0 / 144) / 1048576;
}

TEST_F(HifiBoardTest, NotesThroughThePortsRenderAtTheirPitch) {
    fmboard_call_extension(1); // the 86's second bank, as its extension port turns it on
    opna_out(0x29, 0x80);
    const struct { uint32_t ch, fnum, block; } cases[] = {{0, 1040, 4}, {2, 700, 5}, {5, 1200, 3}};
    for (const auto &c : cases) {
        play(c.ch, c.fnum, c.block);
        const AudioChannel left =
            audio_slice(audio_channel(render_chip0(kRate / 2), 0), 1000, kRate / 2 - 1000);
        const double hz = note_hz(c.fnum, c.block);
        EXPECT_NEAR(crossing_frequency(left, kRate), hz, hz * 0.005) << "channel " << c.ch;
        EXPECT_NEAR(dft_peak(left, kRate, hz * 0.8, hz * 1.2).frequency, hz, hz * 0.005)
            << "channel " << c.ch;
        opna_out(0x28, uint8_t(c.ch < 3 ? c.ch : c.ch + 1)); // key off, then let it release
        render_chip0(kRate / 2);
        EXPECT_EQ(audio_peak(audio_channel(render_chip0(100), 0)), 0.0) << "channel " << c.ch;
    }
}

// Tone and noise off on every channel (mixer 3Fh): a guest plays samples by
// writing channel A's level register, and an envelope used as the level
// (register 08h = 10h) is heard as its own waveform.
TEST_F(HifiBoardTest, SsgLevelAndEnvelopeWithToneAndNoiseOffAreHeard) {
    opna_out(0x07, 0x3F);
    // A 16-step sine on the level register, each step held 4 frames.
    constexpr uint32_t kHold = 4, kSteps = 16, kCycles = 400;
    AudioChannel samples;
    for (uint32_t i = 0; i < kSteps * kCycles; ++i) {
        const double phase = 2 * M_PI * (i % kSteps) / kSteps;
        opna_out(0x08, uint8_t(std::lround(7.5 + 7.5 * std::sin(phase))));
        const AudioChannel piece = audio_channel(render_chip0(kHold), 0);
        samples.insert(samples.end(), piece.begin(), piece.end());
    }
    const double sample_hz = double(kRate) / (kHold * kSteps);
    const AudioChannel tail = audio_slice(samples, 2000, samples.size() - 2000);
    EXPECT_NEAR(dft_peak(tail, kRate, sample_hz * 0.8, sample_hz * 1.2).frequency, sample_hz, sample_hz * 0.01);
    EXPECT_GT(dft_amplitude(tail, kRate, sample_hz), 1000);

    // Envelope shape 0Ch (a rising saw) at period 8: 7800 / 8 Hz.
    opna_out(0x0B, 8);
    opna_out(0x0C, 0);
    opna_out(0x08, 0x10);
    opna_out(0x0D, 0x0C);
    const AudioChannel saw = audio_slice(audio_channel(render_chip0(kRate / 2), 0), 1000, kRate / 2 - 1000);
    const double saw_hz = 998400.0 / 128 / 8;
    EXPECT_NEAR(dft_peak(saw, kRate, saw_hz * 0.8, saw_hz * 1.2).frequency, saw_hz, saw_hz * 0.005);
    EXPECT_GT(audio_peak(saw) - *std::min_element(saw.begin(), saw.end()), 4000);
}

// Five of the six rhythm sample files in the system folder: each instrument
// plays from its own file, so the five play and only the one without its
// file is silent; the missing file is said once, in the host's log.
TEST_F(HifiBoardTest, RhythmPlaysEveryInstrumentWhoseFileIsThere) {
    write_rhythm_files(dir.string() + "/");
    fs::remove(dir / "2608_HH.WAV");
    std::vector<std::string> lines;
    auto session = std::make_unique<Pc98Session>();
    session->host.user = &lines;
    session->host.log = [](void *user, int32_t, const char *, const char *text) {
        static_cast<std::vector<std::string> *>(user)->push_back(text);
    };
    active_session.store(session.get());
    pccore_reset();
    active_session.store(nullptr);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("2608_HH.WAV"), std::string::npos) << lines[0];
    EXPECT_EQ(lines[0].find("2608_BD.WAV"), std::string::npos) << lines[0];

    opna_out(0x11, 0x3F); // total level: loudest
    for (uint32_t i = 0; i < 6; ++i) opna_out(0x18 + i, 0xDF); // both sides, loudest
    for (uint32_t i = 0; i < 6; ++i) {
        SCOPED_TRACE(kHifiRhythmFiles[i]);
        opna_out(0x10, uint8_t(1u << i));
        const double peak = audio_peak(audio_channel(render_chip0(4000), 0));
        if (i == 3)
            EXPECT_EQ(peak, 0.0);
        else
            EXPECT_GT(peak, 5000.0);
    }
}

// A state saved while a rhythm hit and an SSG hardware envelope sound: after
// the load both go on from where they were, sample for sample as the machine
// that saved goes on (the rhythm files, read again at the load, used to
// leave every hit at its end: silence).
TEST_F(HifiBoardTest, RhythmHitAndEnvelopeSoundingAtASaveGoOnAfterTheLoad) {
    write_rhythm_files(dir.string() + "/");
    pccore_reset();
    opna_out(0x11, 0x3F);
    opna_out(0x18 + 5, 0xDF); // RIM: 3500 samples, both sides, loudest
    opna_out(0x10, 0x20);
    opna_out(0x07, 0x3E);     // SSG channel A tone
    opna_out(0x00, 0x40);
    opna_out(0x08, 0x10);     // level from the envelope
    opna_out(0x0B, 0x00);
    opna_out(0x0C, 0x08);     // a slow saw
    opna_out(0x0D, 0x08);
    render_chip0(1200);
    const std::string state = (dir / "hit.sav").string();
    ASSERT_EQ(statsave_save(state.c_str()), 0);
    const std::vector<int32_t> straight = render_chip0(2000);
    ASSERT_GT(audio_peak(audio_channel(straight, 0)), 2000.0);
    pccore_reset();
    ASSERT_EQ(statsave_load(state.c_str()), 0);
    const std::vector<int32_t> loaded = render_chip0(2000);
    size_t first = 0;
    while (first < straight.size() && straight[first] == loaded[first]) ++first;
    EXPECT_EQ(first, straight.size()) << "the first difference at frame " << first / 2;
}

// The engine renders only the units its board fits: the plain 86 has no
// ADPCM, the Spark Board's second chip (400h above the first) no SSG. A sample played and a
// tone set up through their ports stay silent, where the same writes to a
// chip that has the unit sound.
TEST_F(HifiBoardTest, OnlyTheUnitsTheBoardFitsRender) {
    fmboard_call_extension(1);
    const AdpcmDriver adpcm([](uint32_t reg, uint8_t value) { opna_out(reg, value); });
    adpcm.store(std::vector<uint8_t>(4096, 0x17), false);
    adpcm.play(16000, true);
    EXPECT_EQ(audio_peak(audio_channel(render_chip0(4000), 0)), 0.0) << "86 without ADPCM";

    machine_config.sound_board = 0x40; // Spark Board: a full chip at 188h, an FM-only one at 588h
    pccore_reset();
    const auto tone_level = [](uint16_t base, uint32_t chip) {
        for (const auto &[reg, value] : {std::pair<uint8_t, uint8_t>{0x00, 100}, {0x01, 0}, {0x07, 0x3E}, {0x08, 0x0F}}) {
            iocore_out8(base, reg);
            iocore_out8(uint16_t(base + 2), value);
        }
        std::vector<int32_t> pcm(2 * 4000);
        for (const SoundStreamEntry *e = sound_stream.entries; e != sound_stream.list_end; ++e)
            if (e->user == opna_chips[chip].engine) e->render(e->user, pcm.data(), 4000);
        return audio_peak(audio_channel(pcm, 0));
    };
    ASSERT_NE(opna_chips[1].engine, nullptr);
    const uint16_t base = uint16_t(0x188 - opna_chips[0].s.base); // by the board's jumper
    EXPECT_GT(tone_level(base, 0), 5000.0);
    EXPECT_EQ(tone_level(uint16_t(base + 0x400), 1), 0.0) << "second chip without SSG";
}

} // namespace

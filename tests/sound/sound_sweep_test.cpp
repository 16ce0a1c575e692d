// The save/load sweep over the sound boards: every board set of the
// options, with either FM engine, boots a guest that holds an FM note at
// 188h (the OPN of most sets) and then starts an SSG tone
// (opna_guest.asm). Stopped mid-note (frame 50) and after the SSG tone began
// (frame 110), saved, and loaded into a fresh host, the run goes on as the
// straight one: the same state, picture and sound. Sets without an OPN at
// 188h run the same guest to silence, which must stay silent. The PCM
// paths and the OPL3 hold a 1 kHz sine (or a tone) through the stops the
// same way: the PCM86 refilled from its interrupt, the codec and the Sound
// Blaster 16 by DMA with their interrupts, the OPL3 of the 118 (also with a
// four-operator voice) and of the WaveStar.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "sound/cs4231.h"
#include "sound/opna.h"
#include "sound/pcm86.h"
#include "tests/machine/state_sweep.h"
#include "tests/sound/audio_measure.h"
#include "tests/sound/guest_floppy.h"
#include "tests/sound/host_wav.h"
#include "tests/sound/guest_sine.h"
#include "tests/storage/floppy_images.h"
#include "tests/storage/hdd_images.h"

extern const uint8_t opna_guest_program[];
extern const size_t opna_guest_program_size;
extern const uint8_t pcm86_guest_program[];
extern const size_t pcm86_guest_program_size;
extern const uint8_t cs4231_count_guest_program[];
extern const size_t cs4231_count_guest_program_size;
extern const uint8_t sb16_blocks_guest_program[];
extern const size_t sb16_blocks_guest_program_size;
extern const uint8_t opl3_tone_guest_program[];
extern const size_t opl3_tone_guest_program_size;
extern const uint8_t opl3_four_op_guest_program[];
extern const size_t opl3_four_op_guest_program_size;

namespace {

constexpr const char *kBoards[] = {
    "PC9801-86", "PC9801-26K", "PC9801-26K+86", "PC9801-86+ADPCM", "PC9801-118", "PC9801-86+118",
    "Mate-X PCM", "PC9801-86+Mate-X", "Speak Board", "PC9801-86+Speak Board", "Spark Board",
    "Sound Orchestra", "Sound Orchestra-V", "Little Orchestra L", "Multimedia Orchestra", "Sound Blaster 16",
    "PC9801-86+SB16", "Mate-X+SB16", "PC9801-118+SB16", "PC9801-86+Mate-X+SB16", "PC9801-86+118+SB16",
    "PC9801-14", "AMD-98", "WaveStar", "Otomi-chanx2", "Otomi-chanx2+86", "None"};

// Writes the row's boot floppy with `program` in its first sector.
std::function<void(const std::string &)> boot_floppy(std::vector<uint8_t> program) {
    return [program](const std::string &dir) { state_sweep_boot_floppy(dir, program); };
}

std::string row_name(const std::string &board, const char *engine) {
    std::string name;
    for (const char ch : board) name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
    return name + "_" + engine;
}

std::vector<StateSweepRow> sound_rows() {
    std::vector<StateSweepRow> rows;
    for (const char *board : kBoards) {
        for (const char *engine : {"hifi", "default"}) {
            StateSweepRow &r = rows.emplace_back();
            r.name = row_name(board, engine);
            r.prepare = boot_floppy({opna_guest_program, opna_guest_program + opna_guest_program_size});
            r.arguments = {"--media", R"({"fdd0":"@DIR@/boot.hdm"})", "--options",
                           std::string(R"({"sound_board":")") + board + R"(","fm_engine":")" + engine + R"("})"};
            r.frames = 160;
            r.stops = {50, 110};
            // The classic generators keep no envelope or phase in the record: the
            // note's attack starts again at the load, at its pitch and level.
            const std::string name(board);
            if (std::string(engine) == "default" || name.find("Orchestra L") != std::string::npos ||
                name.find("Multimedia") != std::string::npos) {
                r.audio.mode = SweepAudio::kTone;
                r.audio.why = "the classic FM and SSG generators' envelopes and phases are not saved";
                r.audio.low_hz = 200;
                r.audio.high_hz = 2000;
                r.audio.settle_ms = 20;
            }
        }
    }
    const struct {
        const char *name;
        const char *board;
        std::vector<uint8_t> program;
    } held[] = {
        {"Pcm86", "PC9801-86", {pcm86_guest_program, pcm86_guest_program + pcm86_guest_program_size}},
        {"Pcm86_WaveStar", "WaveStar", {pcm86_guest_program, pcm86_guest_program + pcm86_guest_program_size}},
        // 16-bit stereo, 441-frame periods on IRQ 12, never stopped.
        {"Codec", "PC9801-118",
         patched_guest(cs4231_count_guest_program, cs4231_count_guest_program_size, {10000.0, true, true},
                       {0x23, 0x5B, 0xB9, 0x01, 0, 0, 0x14, 0x80, 0x10})},
        {"Sb16AutoInit", "Sound Blaster 16",
         patched_guest(sb16_blocks_guest_program, sb16_blocks_guest_program_size,
                       {10000.0, true, true, 10, kDmaAutoInit}, {0xB6, 0x30, 0})},
        {"Sb16SingleCycle", "Sound Blaster 16",
         patched_guest(sb16_blocks_guest_program, sb16_blocks_guest_program_size,
                       {10000.0, true, true, 10, kDmaSingle}, {0xB0, 0x30, 1})},
        {"Opl3", "PC9801-118", {opl3_tone_guest_program, opl3_tone_guest_program + opl3_tone_guest_program_size}},
        {"Opl3_WaveStar", "WaveStar",
         {opl3_tone_guest_program, opl3_tone_guest_program + opl3_tone_guest_program_size}},
        // The OPL3 in its own mode with a four-operator voice (104h), which
        // the load must join again before the voice sounds on.
        {"Opl3FourOperator", "PC9801-118",
         {opl3_four_op_guest_program, opl3_four_op_guest_program + opl3_four_op_guest_program_size}},
    };
    for (const auto &h : held) {
        StateSweepRow &r = rows.emplace_back();
        r.name = h.name;
        r.prepare = boot_floppy(h.program);
        r.arguments = {"--media", R"({"fdd0":"@DIR@/boot.hdm"})", "--options",
                       std::string(R"({"sound_board":")") + h.board + R"("})"};
        r.frames = 160;
        r.stops = {50, 110};
    }
    return rows;
}

class SoundSweep : public ::testing::TestWithParam<StateSweepRow> {};

TEST_P(SoundSweep, StoppedRunGoesOnAsTheStraightOne) {
    expect_state_sweep(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Rows, SoundSweep, ::testing::ValuesIn(state_sweep_table(sound_rows())), state_sweep_row_name);

// The WaveStar's records of the first layout end after its codec: without
// its 118 OPN and its OPL3. Such a record (the new one cut back to that
// layout) still loads, and the SSG tone the guest starts after the load
// sounds from the 118's OPN at 188h.
TEST(SoundSweep, WaveStarRecordOfTheFirstLayoutStillLoads) {
    ScratchDir dir;
    const std::string floppy = write_boot_floppy(dir, "boot.hdm", opna_guest_program, opna_guest_program_size);
    const std::string media = "--media '{\"fdd0\":\"" + floppy + "\"}' ";
    const std::string options = R"(--options '{"sound_board":"WaveStar","fm_engine":"default"}' )";
    const std::string state = dir.path("new.sav"), old_state = dir.path("old.sav");
    host_run_wav_file(media + options + "--save '" + state + "'", 50, dir.path("first.wav"));

    std::ifstream in(state, std::ios::binary);
    std::vector<char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // The chunk head (marker and set), the OPN (no high-accuracy record with
    // the classic engine, no ADPCM on the 86), the PCM86, the codec.
    const uint32_t first_layout = 8 + uint32_t(sizeof(OpnaRegisters)) + 1 + 4 + uint32_t(sizeof(Pcm86State)) + 4 +
                                  uint32_t(sizeof(Cs4231State));
    std::vector<char> out(bytes.begin(), bytes.begin() + 48);
    bool cut = false;
    for (size_t at = 48; at + 16 <= bytes.size();) {
        uint32_t size = 0;
        std::memcpy(&size, &bytes[at + 12], 4);
        const size_t padded = (size_t{size} + 15) & ~size_t{15};
        ASSERT_LE(at + 16 + padded, bytes.size());
        std::vector<char> data(bytes.begin() + ptrdiff_t(at + 16), bytes.begin() + ptrdiff_t(at + 16 + size));
        std::vector<char> head(bytes.begin() + ptrdiff_t(at), bytes.begin() + ptrdiff_t(at + 16));
        if (std::string(head.data()) == "FMBOARD") {
            ASSERT_GT(data.size(), first_layout);
            data.resize(first_layout);
            std::memcpy(&head[12], &first_layout, 4);
            cut = true;
        }
        out.insert(out.end(), head.begin(), head.end());
        out.insert(out.end(), data.begin(), data.end());
        out.resize((out.size() + 15) & ~size_t{15});
        at += 16 + padded;
    }
    ASSERT_TRUE(cut);
    std::ofstream(old_state, std::ios::binary).write(out.data(), std::streamsize(out.size()));

    const HostWav file = host_run_wav_file(media + options + "--load '" + old_state + "'", 100, dir.path("old.wav"));
    const AudioChannel left = audio_channel(file.samples, 0);
    ASSERT_NEAR(double(left.size()), 100 * 44100 / kMachineFrameRate, kHostBlock);
    // The SSG tone (998.4 Hz) from about 30 frames after the load.
    const AudioChannel late = audio_slice(left, 60 * kHostBlock, 30 * kHostBlock);
    EXPECT_GT(audio_rms(late), 500.0);
    EXPECT_NEAR(dft_peak(late, 44100, 200, 2000).frequency, 998.4, 5.0);
}

} // namespace

// The save/load sweep over the sound boards: every board set of the
// options, with either FM engine, boots a guest that holds an FM note at
// 188h (the OPN of most sets) and then starts an SSG tone
// (opna_guest.asm). Stopped mid-note (frame 50) and after the SSG tone began
// (frame 110), saved, and loaded into a fresh host, the run goes on as the
// straight one: the same state, picture and sound. Sets without an OPN at
// 188h run the same guest to silence, which must stay silent.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "tests/machine/state_sweep.h"
#include "tests/storage/floppy_images.h"
#include "tests/storage/hdd_images.h"

extern const uint8_t opna_guest_program[];
extern const size_t opna_guest_program_size;

namespace {

constexpr const char *kBoards[] = {
    "PC9801-86", "PC9801-26K", "PC9801-26K+86", "PC9801-86+ADPCM", "PC9801-118", "PC9801-86+118",
    "Mate-X PCM", "PC9801-86+Mate-X", "Speak Board", "PC9801-86+Speak Board", "Spark Board",
    "Sound Orchestra", "Sound Orchestra-V", "Little Orchestra L", "Multimedia Orchestra", "Sound Blaster 16",
    "PC9801-86+SB16", "Mate-X+SB16", "PC9801-118+SB16", "PC9801-86+Mate-X+SB16", "PC9801-86+118+SB16",
    "PC9801-14", "AMD-98", "WaveStar", "Otomi-chanx2", "Otomi-chanx2+86", "None"};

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
            r.prepare = [](const std::string &dir) {
                const FloppyGeometry geometry = floppy_media_geometry(FloppyMedia::k2HD);
                std::vector<uint8_t> flat(size_t{geometry.tracks} * geometry.sectors * geometry.sector_size);
                std::memcpy(flat.data(), opna_guest_program, std::min(opna_guest_program_size, flat.size()));
                write_file(dir + "/boot.hdm", floppy_headerless(floppy_split(flat, geometry)));
            };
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
    return rows;
}

class SoundSweep : public ::testing::TestWithParam<StateSweepRow> {};

TEST_P(SoundSweep, StoppedRunGoesOnAsTheStraightOne) {
    expect_state_sweep(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Rows, SoundSweep, ::testing::ValuesIn(sound_rows()), state_sweep_row_name);

} // namespace

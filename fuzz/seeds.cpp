// Writes the seed corpora of the fuzz targets: a state file of a machine that
// ran a while with devices busy, without its bulk memory chunks (a fuzzer
// mutates small files far faster, and those chunks are plain copies),
// and for every font loader one file of its format's size with a valid BMP
// where one is needed, three small generated SoundFonts and two generated
// MIDI files. Nothing here is copied from real fonts or music. Floppy images
// of each format (fixed geometry and sector tables) come with a few
// requests, hard-disk and CD images of every format come as they are; a few
// option and mount requests seed the live-option target; BitBLT operations of
// every kind on every board model seed the engine's target; small generated WAV
// images of every decoder seed the WAV reader; guest programs that play a
// note, a FIFO, a DMA block, a codec stream and MIDI bytes seed the sound
// boards' target.
//   fuzz_seeds DIR   ->  DIR/statsave/*.sav, DIR/font/*.bin, DIR/soundfont/*.sf[23], DIR/midi/*.mid,
//                        DIR/fdd/*.bin, DIR/fdd_tables/*.bin, DIR/hdd/*, DIR/cd/*.bin, DIR/options/*.txt,
//                        DIR/blt/*.bin, DIR/wave/*.wav, DIR/sound/*.bin
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "fuzz/blt_fuzz.h"
#include "fuzz/cd_fuzz.h"
#include "fuzz/fdd_fuzz.h"
#include "fuzz/font_fuzz.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/hdd_fuzz.h"
#include "fuzz/sound_fuzz.h"
#include "bus/event.h"
#include "board/keystat.h"
#include "board/mouse.h"
#include "machine/pccore.h"
#include "machine/statsave.h"
#include "sound/fmboard.h"
#include "tests/midi/ogg_writer.h"
#include "tests/midi/sf2_writer.h"
#include "tests/midi/smf_writer.h"
#include "tests/sound/wav_builder.h"

namespace {

namespace fs = std::filesystem;

std::vector<uint8_t> read_file(const fs::path &p) {
    std::vector<uint8_t> bytes(fs::file_size(p));
    FILE *f = std::fopen(p.c_str(), "rb");
    if (!f || std::fread(bytes.data(), 1, bytes.size(), f) != bytes.size()) fuzz_fail("cannot read the saved state");
    std::fclose(f);
    return bytes;
}

void put32(std::vector<uint8_t> &b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// The saved file without the chunks that hold bulk memory, and without the
// extended memory that would need one of them.
std::vector<uint8_t> small_state(const std::vector<uint8_t> &full) {
    std::vector<uint8_t> out(full.begin(), full.begin() + kStatsaveFileHeaderSize);
    size_t at = kStatsaveFileHeaderSize;
    while (at + kStatsaveChunkHeaderSize <= full.size()) {
        uint32_t size;
        std::memcpy(&size, full.data() + at + 12, 4);
        const size_t len = kStatsaveChunkHeaderSize + ((size_t{size} + 15) & ~size_t{15});
        const std::string name(reinterpret_cast<const char *>(full.data() + at), strnlen(reinterpret_cast<const char *>(full.data() + at), 10));
        if (name != "MEMORY" && name != "EXTMEM" && name != "VRAMEX") {
            const size_t start = out.size();
            out.insert(out.end(), full.begin() + at, full.begin() + at + len);
            if (name == "PCCORE") {
                PcCoreState core;
                std::memcpy(&core, out.data() + start + 16, sizeof(core));
                core.ext_mem_mb = 0;
                std::memcpy(out.data() + start + 16, &core, sizeof(core));
            }
        }
        at += len;
    }
    return out;
}

void make_state_seeds(const fs::path &dir) {
    fuzz_power_on();
    // A PC-9801-26K, so that "FMBOARD" carries a chip record.
    machine_config.sound_board = 0x02;
    pccore_reset();
    for (int i = 0; i < 30; ++i) pccore_exec_frame(0);
    keystat_key_down(0x1C);
    event_set(EVENT_MOUSE, 5000, mouse_event, EVENT_FROM_NOW);
    const fs::path full = dir / "full.tmp";
    if (statsave_save(full.c_str()) != 0) fuzz_fail("cannot save the seed state");
    const std::vector<uint8_t> bytes = small_state(read_file(full));
    fs::remove(full);
    fuzz_write_file((dir / "state.sav").string(), bytes.data(), bytes.size());
    pccore_term();
}

// Glyph-like bytes that differ from place to place.
void fill_pattern(uint8_t *p, size_t size, uint32_t seed) {
    for (size_t i = 0; i < size; ++i) p[i] = static_cast<uint8_t>((i * 37u + seed) ^ (i >> 9));
}

// A 2048x2048 one-bit bottom-up BMP as the font loader takes it.
std::vector<uint8_t> font_bmp() {
    constexpr uint32_t kHeaders = 14 + 40 + 8, kImage = 256 * 2048;
    std::vector<uint8_t> b(kHeaders + kImage);
    b[0] = 'B';
    b[1] = 'M';
    put32(b, 2, static_cast<uint32_t>(b.size()));
    put32(b, 10, kHeaders);
    put32(b, 14, 40);
    put32(b, 18, 2048);
    put32(b, 22, 2048);
    b[26] = 1; // planes
    b[28] = 1; // bits per pixel
    put32(b, 34, kImage);
    put32(b, 46, 2);
    put32(b, 58, 0x00FFFFFF); // colour 1 white: 0 bits are ink
    fill_pattern(b.data() + kHeaders, kImage, 5);
    return b;
}

void make_font_seeds(const fs::path &dir) {
    struct Seed {
        uint8_t kind, mask;
        size_t size; // 0: the BMP
    };
    const Seed seeds[] = {
        {FUZZ_FONT_BMP_FILE, 0xFF, 0},       {FUZZ_FONT_BMP_IMAGE, 0xFF, 0},   {FUZZ_FONT_ROM, 0xFF, 0x46800},
        {FUZZ_FONT_PC88, 0xFF, 0x20000},     {FUZZ_FONT_FM7, 0xFF, 0x20000},   {FUZZ_FONT_X1, 0xFF, 0x4AC00},
        {FUZZ_FONT_CGROM_DAT, 0xFF, 0x3B800}, {FUZZ_FONT_LOAD, 0x09, 0x46800}, {FUZZ_FONT_LOAD, 0x08, 0},
    };
    int n = 0;
    for (const Seed &s : seeds) {
        std::vector<uint8_t> file = s.size ? std::vector<uint8_t>(s.size) : font_bmp();
        if (s.size) fill_pattern(file.data(), file.size(), s.kind);
        file.insert(file.begin(), {s.kind, s.mask});
        fuzz_write_file((dir / ("seed" + std::to_string(n++) + ".bin")).string(), file.data(), file.size());
    }
}

// Small generated SoundFonts: the simple one, and one with global zones,
// ranges, several presets and two samples.
void make_soundfont_seeds(const fs::path &dir) {
    Sf2Font simple = sf2_simple_font(64);
    Sf2Font rich = sf2_simple_font(200);
    rich.samples.push_back({"second", 100, 180, 120, 170, 22050, 72, -5});
    rich.instruments.push_back({"layered",
                                {{{sf2_gen(52, 10), sf2_gen(48, 100)}},
                                 {{sf2_range(SF2_KEY_RANGE, 0, 63), sf2_gen(54, 1), sf2_gen(SF2_SAMPLE, 0)}},
                                 {{sf2_range(SF2_KEY_RANGE, 64, 127), sf2_gen(34, -1200), sf2_gen(SF2_SAMPLE, 1)}}}});
    rich.presets.push_back({"drums", 0, 128, {{{sf2_gen(17, 200)}}, {{sf2_gen(SF2_INSTRUMENT, 1)}}}});
    rich.presets.push_back({"both", 4, 0,
                            {{{sf2_range(SF2_VELOCITY_RANGE, 10, 100), sf2_gen(SF2_INSTRUMENT, 0)}},
                             {{sf2_gen(SF2_INSTRUMENT, 1)}}}});
    // A compressed font: a short Ogg Vorbis sine (byte offsets into "smpl")
    // beside a PCM sample, so the fuzzer reaches the sample cache.
    Sf2Font compressed = sf2_simple_font(64);
    const std::vector<uint8_t> ogg = ogg_vorbis_encode(sine_samples(200, 20));
    const auto ogg_start = static_cast<uint32_t>(compressed.smpl.size());
    compressed.smpl.insert(compressed.smpl.end(), ogg.begin(), ogg.end());
    if (compressed.smpl.size() % 2) compressed.smpl.push_back(0);
    Sf2Sample vorbis{"ogg", ogg_start, ogg_start + static_cast<uint32_t>(ogg.size()), 20, 180};
    vorbis.type = 0x11;
    compressed.samples.push_back(vorbis);
    compressed.instruments[0].zones.push_back({{sf2_range(SF2_KEY_RANGE, 60, 127), sf2_gen(SF2_SAMPLE, 1)}});
    for (const auto &[name, font] : {std::pair{"simple.sf2", &simple}, std::pair{"rich.sf2", &rich},
                                     std::pair{"compressed.sf3", &compressed}}) {
        const std::vector<uint8_t> bytes = sf2_bytes(*font);
        fuzz_write_file((dir / name).string(), bytes.data(), bytes.size());
    }
}

// Small images (or the start of a sized one) with requests that read,
// write, format and rotate through them.
void make_fdd_seeds(const fs::path &dir) {
    struct Seed {
        uint8_t name, sizing;
        std::vector<uint8_t> image;
    };
    std::vector<uint8_t> fdi(32 + 2 * 128 * 4 * 3);
    put32(fdi, 4, 0x90);
    put32(fdi, 8, 32);
    put32(fdi, 16, 128);
    put32(fdi, 20, 4);
    put32(fdi, 24, 2);
    put32(fdi, 28, 3);
    std::vector<uint8_t> dcp(162 + 2 * 9 * 512), dcp11(162 + 26 * 128 + 26 * 256);
    dcp[0] = 0x05;
    dcp[1] = dcp[1 + 3] = 1;
    dcp11[0] = 0x11;
    dcp11[1] = dcp11[2] = 1;
    fill_pattern(fdi.data() + 32, fdi.size() - 32, 1);
    fill_pattern(dcp.data() + 162, dcp.size() - 162, 2);
    fill_pattern(dcp11.data() + 162, dcp11.size() - 162, 3);
    std::vector<uint8_t> start(4096);
    fill_pattern(start.data(), start.size(), 4);
    const Seed seeds[] = {
        {1, 0, fdi}, {2, 0, dcp}, {3, 0, dcp11}, {0, uint8_t(kFuzzFddSized | 0), start},
        {0, uint8_t(kFuzzFddSized | 10), start}, {1, uint8_t(kFuzzFddSized | 5), start},
        {5, uint8_t(kFuzzFddSized | 8), start},
    };
    // Read, write, READ ID, format, seek, and a second insert, on cylinder 1.
    const FuzzFddOp ops[] = {
        {FUZZ_FDD_READ, 0x08, 1, 1, 2, 1, 0, 0},    {FUZZ_FDD_WRITE, 0x0A, 1, 2, 2, 2, 0, 0x33},
        {FUZZ_FDD_READ_ID, 0x0C, 1, 0, 0, 0, 0, 0}, {FUZZ_FDD_FORMAT, 0x08, 1, 1, 2, 0, 9, 0xE5},
        {FUZZ_FDD_SEEK, 0x08, 2, 0, 0, 0, 0, 0},    {FUZZ_FDD_REINSERT, 0, 0, 0, 0, 0, 0, 0},
    };
    int n = 0;
    for (const Seed &s : seeds) {
        std::vector<uint8_t> file = {s.name, s.sizing, uint8_t(std::size(ops))};
        const auto *op_bytes = reinterpret_cast<const uint8_t *>(ops);
        file.insert(file.end(), op_bytes, op_bytes + sizeof ops);
        file.insert(file.end(), s.image.begin(), s.image.end());
        fuzz_write_file((dir / ("seed" + std::to_string(n++) + ".bin")).string(), file.data(), file.size());
    }
}

// Option and media requests: each seed is an options object, a NUL, and a
// mount request.
void make_option_seeds(const fs::path &dir) {
    using namespace std::string_literals;
    const std::string seeds[] = {
        "{\"vol_fm\":\"100000\",\"aspect_mode\":\"1:1\",\"gdc\":\"uPD72020\"}\0"
        "{\"bay\":\"fdd0\",\"path\":\"disk.d88\",\"read_only\":true}"s,
        "{\"dip_switches\":\"3e 63 7b\",\"mem_switches\":\"e1 48 e1 05\",\"unknown\":1}\0hdd0|disk.hdi"s,
        "{\"cpu_feature\":\"Intel Pentium\",\"lcd_mode\":\"reverse\",\"skipline_ratio\":\"-5\","
        "\"text_hook\":\"on\",\"emu_speed\":\"nan\"}\0cd0|ro|disk.iso"s,
        "{\"gdc_over_80\":\"true\",\"vram_wait\":\"1 2 3 4\",\"joypad_mode\":\"mouse\"}\0"
        "{\"bay\":\"fdd1\",\"path\":\"/tmp/x"s,
    };
    int n = 0;
    for (const std::string &seed : seeds)
        fuzz_write_file((dir / ("seed" + std::to_string(n++) + ".txt")).string(), seed.data(), seed.size());
}

// Standard MIDI files: the tests' General MIDI song, and a format 0 file
// with running status, an exclusive, tempo changes and every controller
// the synthesiser acts on.
void make_midi_seeds(const fs::path &dir) {
    const std::vector<uint8_t> song = smf_general_midi_song();
    fuzz_write_file((dir / "song.mid").string(), song.data(), song.size());
    SmfTrack track{{{0, smf_tempo(400000)}, {0, {0xF0, 0x05, 0x7E, 0x7F, 0x09, 0x01, 0xF7}}}, {}};
    uint32_t tick = 0;
    for (const uint8_t controller : {0, 6, 7, 10, 11, 38, 39, 42, 43, 64, 98, 100, 101, 120, 121, 123})
        track.events.push_back({tick += 5, {0xB0, controller, 64}});
    for (const std::vector<uint8_t> &m : std::vector<std::vector<uint8_t>>{
             {0xC0, 5}, {0x90, 40, 100}, {0x90, 70, 90}, {0xE0, 0x00, 0x70}, {0x99, 36, 127}, {0x80, 40, 0}})
        track.events.push_back({tick += 7, m});
    track.events.push_back({tick += 3, smf_tempo(1000000)});
    const std::vector<uint8_t> file = smf_bytes({track}, 96, 0);
    fuzz_write_file((dir / "controllers.mid").string(), file.data(), file.size());
}

// WAV images of every decoder: PCM 8-bit stereo and 16-bit mono (behind an
// odd-sized chunk), Microsoft and IMA ADPCM mono and stereo, a few blocks of
// patterned data each. The last byte picks the output rate in the target.
void make_wave_seeds(const fs::path &dir) {
    auto pattern = [](size_t n, uint32_t seed) {
        WavBytes b(n);
        fill_pattern(b.data(), n, seed);
        return b;
    };
    std::vector<std::pair<const char *, WavBytes>> seeds;
    seeds.emplace_back("pcm8_stereo.wav", wav_image({wav_fmt_chunk({1, 2, 11025, 2, 8}),
                                                     wav_chunk("data", pattern(600, 1))}));
    seeds.emplace_back("pcm16_mono.wav", wav_image({wav_fmt_chunk({}), wav_chunk("junk", {1, 2, 3}),
                                                    wav_chunk("data", pattern(900, 2))}));
    for (const uint16_t channels : {1, 2}) {
        const uint16_t align = static_cast<uint16_t>(64 * channels);
        const WavFmt ms{2, channels, 22050, align, 4, wav_msadpcm_extra(64 * 2 - 12, kWavMsCoefficients)};
        WavBytes ms_data = pattern(3 * align + 20, 3 + channels);
        for (size_t block = 0; block < ms_data.size(); block += align)
            for (size_t c = 0; c < channels && block + c < ms_data.size(); ++c) ms_data[block + c] %= 7;
        seeds.emplace_back(channels == 1 ? "ms_mono.wav" : "ms_stereo.wav",
                           wav_image({wav_fmt_chunk(ms), wav_chunk("data", ms_data)}));
        WavBytes ima_extra;
        wav_put16(ima_extra, 2);
        wav_put16(ima_extra, 2 * 64 - 7);
        const WavFmt ima{0x11, channels, 44100, align, 4, ima_extra};
        seeds.emplace_back(channels == 1 ? "ima_mono.wav" : "ima_stereo.wav",
                           wav_image({wav_fmt_chunk(ima), wav_chunk("data", pattern(3 * align, 5 + channels))}));
    }
    for (const auto &[name, bytes] : seeds) fuzz_write_file((dir / name).string(), bytes.data(), bytes.size());
}

// A sound target input being written: the set and machine, then actions.
struct SoundSeed {
    std::vector<uint8_t> b;
    SoundSeed(uint8_t id, uint8_t machine) {
        uint8_t row = 0;
        while (fmboard_catalogue_row(row)->id != id)
            ++row;
        b = {row, machine};
    }
    void out(uint16_t port, uint8_t v) {
        b.insert(b.end(), {SOUND_FUZZ_OUT_ANY, uint8_t(port), uint8_t(port >> 8), v});
    }
    void in(uint16_t port) { b.insert(b.end(), {SOUND_FUZZ_IN_ANY, uint8_t(port), uint8_t(port >> 8)}); }
    void pair(uint16_t port, uint8_t reg, uint8_t v) {
        out(port, reg);
        out(uint16_t(port + 2), v);
    }
    void memory(uint32_t address, uint8_t seed) {
        for (uint32_t at = 0; at < 0x400; at += 64)
            b.insert(b.end(), {SOUND_FUZZ_MEMORY, uint8_t(address + at), uint8_t((address + at) >> 8),
                               uint8_t((address + at) >> 16), uint8_t(seed + at)});
    }
    void dma(uint8_t channel, uint32_t address, uint16_t count, uint8_t mode) {
        b.insert(b.end(), {SOUND_FUZZ_DMA, channel, uint8_t(address), uint8_t(address >> 8),
                           uint8_t(address >> 16), uint8_t(count), uint8_t(count >> 8), mode});
    }
    // Time and host blocks in turn, then a state round trip.
    void play(int turns) {
        for (int i = 0; i < turns; ++i)
            b.insert(b.end(), {SOUND_FUZZ_RUN, 0xFF, SOUND_FUZZ_RUN, 0xFF, SOUND_FUZZ_RENDER, 1});
        b.push_back(SOUND_FUZZ_STATE);
        b.insert(b.end(), {SOUND_FUZZ_RUN, 0x80, SOUND_FUZZ_RENDER, 0});
    }
};

// An OPN voice keyed on channel 1 at the address port `base`, and timer A
// running with its interrupt.
void opn_note(SoundSeed &s, uint16_t base) {
    s.pair(base, 0xB0, 0x07);
    for (uint8_t op = 0; op < 16; op += 4) {
        s.pair(base, uint8_t(0x30 + op), 0x01);
        s.pair(base, uint8_t(0x40 + op), 0x10);
        s.pair(base, uint8_t(0x50 + op), 0x1F);
        s.pair(base, uint8_t(0x80 + op), 0x0F);
    }
    s.pair(base, 0xB4, 0xC0);
    s.pair(base, 0xA4, 0x22);
    s.pair(base, 0xA0, 0x69);
    s.pair(base, 0x28, 0xF0);
    s.pair(base, 0x24, 0xF0);
    s.pair(base, 0x25, 0x01);
    s.pair(base, 0x27, 0x15);
    s.in(base);
}

// A new input for set `id` with 1 KiB of patterned guest memory at 30000h
// and DMA channel 3 pointing at it in `mode`.
SoundSeed &dma_seed(std::vector<SoundSeed> &seeds, uint8_t id, uint8_t mode, uint8_t pattern) {
    SoundSeed &s = seeds.emplace_back(id, 0);
    s.memory(0x30000, pattern);
    s.dma(3, 0x30000, 0x3FF, mode);
    return s;
}

void make_sound_seeds(const fs::path &dir) {
    std::vector<SoundSeed> seeds;
    // A 26K note, then the set changed to an 86 through the system port.
    seeds.emplace_back(SOUND_BOARD_26K, 0);
    opn_note(seeds.back(), 0x188);
    seeds.back().play(4);
    seeds.back().b.insert(seeds.back().b.end(), {SOUND_FUZZ_BOARD, 3}); // row 3: the 86
    seeds.back().play(1);
    // The same note on the high-accuracy engine with the 86 at 288h.
    seeds.emplace_back(SOUND_BOARD_86, kSoundFuzzHifi | kSoundFuzzJumpers);
    opn_note(seeds.back(), 0x288);
    seeds.back().play(4);
    // An 86 FIFO filled with 16-bit stereo and played with its interrupt.
    {
        SoundSeed &s = seeds.emplace_back(SOUND_BOARD_86, 0);
        s.out(0xA468, 0x08);
        s.out(0xA468, 0x00);
        s.out(0xA46A, 0x30);
        for (int i = 0; i < 256; ++i)
            s.out(0xA46C, uint8_t(i * 7));
        s.out(0xA468, 0x20);
        s.out(0xA46A, 0x10);
        s.out(0xA468, 0xB0);
        s.play(6);
        s.in(0xA468);
    }
    // A Sound Blaster 16 single-cycle block on channel 3.
    {
        SoundSeed &s = dma_seed(seeds, SOUND_BOARD_SB16, 0x48, 0x40);
        s.out(0x26D2, 1);
        s.out(0x26D2, 0);
        for (const uint8_t v : {0xD1, 0x40, 0xA5, 0x14, 0xFF, 0x03})
            s.out(0x2CD2, v);
        s.play(6);
        s.in(0x2ED2);
        s.in(0x2FD2);
    }
    // A PC-9801-118 codec stream: 44.1 kHz 16-bit stereo by auto-initialised DMA.
    {
        SoundSeed &s = dma_seed(seeds, SOUND_BOARD_118, 0x58, 0x11);
        s.out(0xF44, 0x48);
        s.out(0xF45, 0x5B);
        s.out(0xF44, 0x09);
        s.out(0xF45, 0x01);
        s.play(6);
        s.in(0xF46);
    }
    // MIDI bytes through both interfaces in UART mode.
    {
        SoundSeed &s = seeds.emplace_back(SOUND_BOARD_86_118, kSoundFuzzMpu | kSoundFuzzSmpu);
        for (const uint16_t base : {0xE0D0, 0xE4D0}) {
            s.out(uint16_t(base + 2), 0xFF);
            s.in(base);
            s.out(uint16_t(base + 2), 0x3F);
            for (const uint8_t v : {0x90, 0x3C, 0x7F, 0xC0, 0x05, 0x80, 0x3C, 0x00})
                s.out(base, v);
            s.in(uint16_t(base + 2));
        }
        s.play(2);
    }
    int n = 0;
    for (const SoundSeed &s : seeds)
        fuzz_write_file((dir / ("seed" + std::to_string(n++) + ".bin")).string(), s.b.data(), s.b.size());
}

} // namespace

// One BitBLT operation: sizes, pitches, addresses, mode and operation code,
// then a start, and the transfer bytes a system-memory source wants.
struct BltSeedOp {
    uint16_t width, height, dst_pitch, src_pitch;
    uint32_t dst, src;
    uint8_t mode, rop, skip;
};

void blt_gr(std::vector<uint8_t> &b, uint8_t index, uint8_t value) {
    b.insert(b.end(), {BLT_FUZZ_GR, index, value});
}

void blt_seed_op(std::vector<uint8_t> &b, const BltSeedOp &o) {
    const uint8_t regs[][2] = {
        {0x20, uint8_t(o.width - 1)},  {0x21, uint8_t((o.width - 1) >> 8)},  {0x22, uint8_t(o.height - 1)},
        {0x23, uint8_t((o.height - 1) >> 8)}, {0x24, uint8_t(o.dst_pitch)}, {0x25, uint8_t(o.dst_pitch >> 8)},
        {0x26, uint8_t(o.src_pitch)},  {0x27, uint8_t(o.src_pitch >> 8)},   {0x28, uint8_t(o.dst)},
        {0x29, uint8_t(o.dst >> 8)},   {0x2A, uint8_t(o.dst >> 16)},        {0x2C, uint8_t(o.src)},
        {0x2D, uint8_t(o.src >> 8)},   {0x2E, uint8_t(o.src >> 16)},        {0x2F, o.skip},
        {0x30, o.mode},                {0x32, o.rop},                       {0x01, 0x5A},
        {0x11, 0xC3},                  {0x31, 0x00},                        {0x31, 0x02},
    };
    for (const auto &r : regs) blt_gr(b, r[0], r[1]);
    if (o.mode & 0x04) b.insert(b.end(), {BLT_FUZZ_FEED, 0xFF, 0x11});
    if (o.mode & 0x02)
        for (int i = 0; i < 16; ++i) b.insert(b.end(), {BLT_FUZZ_BUFFER_READ, 2});
}

void make_blt_seeds(const fs::path &dir) {
    const BltSeedOp ops[] = {
        {64, 16, 640, 640, 0x1000, 0x20000, 0x00, 0x0D, 0},       // forward copy
        {64, 16, 640, 640, 0x3000, 0x20000, 0x01, 0x59, 0},       // backward copy
        {8192, 2, 8192, 0, 0x3FC000, 0, 0xC0, 0x0D, 0},           // solid fill on the GD5446, at the limit
        {90, 8, 320, 0, 0x100, 0x40, 0xA8, 0x6D, 0x1F},           // transparent colour expansion, 24 bits
        {128, 8, 512, 0, 0x200, 0x80, 0x74, 0x0D, 0x05},          // pattern fill from system memory, 32 bits
        {8191, 3, 8192, 0, 0x3FE000, 0, 0x26, 0x0D, 0x1F},        // pattern fill into system memory, 24 bits
        {40, 4, 80, 0, 0x400, 0, 0x94, 0x0D, 0x03},               // colour expansion from system memory
        {33, 5, 100, 100, 0x8000, 0x9000, 0x19, 0x0D, 0},         // transparent copy, 16 bits, odd width
        {16, 2, 100, 100, 115, 0x4000, 0x09, 0x50, 0},            // backward transparent copy near the start
    };
    int n = 0;
    for (const uint32_t model : kBltFuzzModels) {
        (void)model;
        std::vector<uint8_t> b{uint8_t(n % (sizeof kBltFuzzModels / sizeof kBltFuzzModels[0]))};
        b.insert(b.end(), {BLT_FUZZ_SR, 0x07, 0x01, BLT_FUZZ_CR, 0x27, 0x00, BLT_FUZZ_GR, 0x0E, 0x20});
        for (const BltSeedOp &o : ops) blt_seed_op(b, o);
        const std::string name = "ops" + std::to_string(n++) + ".bin";
        fuzz_write_file((dir / name).string(), b.data(), b.size());
    }
}

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: fuzz_seeds DIR\n");
        return 2;
    }
    const fs::path dir = argv[1];
    for (const char *target :
         {"statsave", "font", "soundfont", "midi", "fdd", "fdd_tables", "hdd", "cd", "options", "blt", "wave", "sound"})
        fs::create_directories(dir / target);
    make_state_seeds(dir / "statsave");
    make_font_seeds(dir / "font");
    make_soundfont_seeds(dir / "soundfont");
    make_midi_seeds(dir / "midi");
    make_fdd_seeds(dir / "fdd");
    make_fdd_table_seeds(dir / "fdd_tables");
    make_hdd_seeds(dir / "hdd");
    make_cd_seeds(dir / "cd");
    make_option_seeds(dir / "options");
    make_blt_seeds(dir / "blt");
    make_wave_seeds(dir / "wave");
    make_sound_seeds(dir / "sound");
    return 0;
}

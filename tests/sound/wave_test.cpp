// The WAV reader: files written by sox decode to sox's own decoding, and the
// header and block rules on images made by hand.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "sound/wave.h"
#include "tests/sound/wav_builder.h"

namespace fs = std::filesystem;

namespace {

WavBytes read_bytes(const fs::path &p) {
    std::ifstream in(p, std::ios::binary);
    return WavBytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Everything the decoder yields at the file's own rate and channels, read
// in pieces that do not line up with its blocks.
std::vector<int16_t> decode_all(const WavBytes &image, bool *opened = nullptr) {
    WaveDecoder *d = wave_decoder_create(image.data(), image.size());
    if (opened) *opened = d != nullptr;
    std::vector<int16_t> out;
    if (!d) return out;
    int16_t piece[1000];
    while (const uint32_t got = wave_decoder_read(d, piece, sizeof piece))
        out.insert(out.end(), piece, piece + got / 2);
    wave_decoder_destroy(d);
    return out;
}

class SoxDecodeTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("pc98_wave_sox_" + std::to_string(getpid()));
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
    fs::path dir;
};

struct SoxCase {
    const char *name;
    const char *encoding; // sox output options
    int channels;
    int tolerance;        // largest difference from sox's decoding
};

// IMA ADPCM differs a little: each step here is one product, (2m + 1) x
// step / 8, where sox sums the shifted steps bit by bit. The rounding
// differences add up within a block (about 0.1 % of full scale on this
// sweep) and vanish at the next block's header sample.
const SoxCase kSoxCases[] = {
    {"u8_mono", "-e unsigned-integer -b 8", 1, 0},
    {"u8_stereo", "-e unsigned-integer -b 8", 2, 0},
    {"s16_mono", "-e signed-integer -b 16", 1, 0},
    {"s16_stereo", "-e signed-integer -b 16", 2, 0},
    {"ms_mono", "-e ms-adpcm", 1, 0},
    {"ms_stereo", "-e ms-adpcm", 2, 0},
    {"ima_mono", "-e ima-adpcm", 1, 48},
    {"ima_stereo", "-e ima-adpcm", 2, 48},
};

TEST_F(SoxDecodeTest, FilesDecodeAsSoxDecodesThem) {
    for (const SoxCase &c : kSoxCases) {
        SCOPED_TRACE(c.name);
        const fs::path wav = dir / (std::string(c.name) + ".wav");
        const fs::path raw = dir / (std::string(c.name) + ".raw");
        // A sweep with loud passages (the ADPCM coders clamp), a second
        // tone on the right channel.
        const std::string synth = c.channels == 1 ? "synth 0.3 sine 200-6000 vol 0.99"
                                                  : "synth 0.3 sine 200-6000 square 330 vol 0.99";
        const std::string make = "sox -D -n -r 22050 -c " + std::to_string(c.channels) + " " + c.encoding + " '" +
                                 wav.string() + "' " + synth + " 2>/dev/null";
        ASSERT_EQ(std::system(make.c_str()), 0) << make;
        const std::string decode =
            "sox -D '" + wav.string() + "' -t raw -e signed-integer -b 16 '" + raw.string() + "' 2>/dev/null";
        ASSERT_EQ(std::system(decode.c_str()), 0) << decode;

        const WavBytes expected_bytes = read_bytes(raw);
        std::vector<int16_t> expected(expected_bytes.size() / 2);
        std::memcpy(expected.data(), expected_bytes.data(), expected.size() * 2);
        bool opened = false;
        const std::vector<int16_t> got = decode_all(read_bytes(wav), &opened);
        ASSERT_TRUE(opened);
        ASSERT_GE(expected.size(), 0.3 * 22050 * c.channels);
        ASSERT_EQ(got.size(), expected.size());
        int worst = 0;
        size_t worst_at = 0;
        for (size_t i = 0; i < got.size(); ++i) {
            const int diff = std::abs(got[i] - expected[i]);
            if (diff > worst) worst = diff, worst_at = i;
        }
        EXPECT_LE(worst, c.tolerance) << "at sample " << worst_at;
    }
}

WavBytes pcm16_fmt() {
    return wav_fmt_chunk(WavFmt{});
}

const WavBytes kFourSamples = wav_samples16({100, -200, 300, -400});

// One IMA ADPCM block of 4 bytes per channel (a header only), mono.
WavBytes ima_header_block(int16_t sample, uint8_t index) {
    WavBytes b;
    wav_put16(b, static_cast<uint16_t>(sample));
    b.push_back(index);
    b.push_back(0);
    return b;
}

// A mono Microsoft ADPCM block: predictor, delta, sample 1, sample 2, then `data`.
WavBytes ms_block(uint8_t predictor, uint16_t delta, int16_t s1, int16_t s2, const WavBytes &data) {
    WavBytes b{predictor};
    wav_put16(b, delta);
    wav_put16(b, static_cast<uint16_t>(s1));
    wav_put16(b, static_cast<uint16_t>(s2));
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

WavFmt ms_fmt(uint16_t block_align, uint16_t channels = 1) {
    return WavFmt{2, channels, 22050, block_align, 4,
                  wav_msadpcm_extra((block_align / channels) * 2 - 12, kWavMsCoefficients)};
}

WavFmt ima_fmt(uint16_t block_align, uint16_t channels = 1) {
    WavBytes extra;
    wav_put16(extra, 2);
    wav_put16(extra, 2 * (block_align / channels) - 7);
    return WavFmt{0x11, channels, 22050, block_align, 4, extra};
}

WavBytes concat(const std::vector<WavBytes> &parts) {
    WavBytes out;
    for (const WavBytes &p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

struct HeaderCase {
    const char *name;
    WavBytes image;
    bool opens;
    std::vector<int16_t> samples; // what it decodes to, when it opens
};

std::vector<HeaderCase> header_cases() {
    const WavBytes fmt = pcm16_fmt();
    const WavBytes data = wav_chunk("data", kFourSamples);
    const std::vector<int16_t> four = {100, -200, 300, -400};
    WavBytes not_riff = wav_image({fmt, data});
    not_riff[0] = 'X';
    WavBytes not_wave = wav_image({fmt, data});
    not_wave[8] = 'X';
    WavFmt short_fmt;
    WavBytes fmt15 = wav_fmt_chunk(short_fmt);
    fmt15[4] = 15;
    WavBytes fmt_too_long = pcm16_fmt();
    fmt_too_long[4] = 200;
    // Microsoft ADPCM whose coefficient count names more pairs than the
    // chunk holds.
    WavFmt ms_past = ms_fmt(256);
    ms_past.extra = wav_msadpcm_extra(500, kWavMsCoefficients, 40, 4 + 4 * 40);
    WavFmt ms_spb = ms_fmt(256);
    ms_spb.extra = wav_msadpcm_extra(499, kWavMsCoefficients);
    WavFmt ms_zero = ms_fmt(256);
    ms_zero.extra = wav_msadpcm_extra(500, {}, 0);
    WavFmt ms_cb = ms_fmt(256);
    ms_cb.extra = wav_msadpcm_extra(500, kWavMsCoefficients, -1, 31);
    const WavBytes ms_data = wav_chunk("data", ms_block(0, 16, 7, 5, WavBytes(249, 0)));

    return {
        {"plain 16-bit mono", wav_image({fmt, data}), true, four},
        {"fmt not first", wav_image({wav_chunk("LIST", {1, 2, 3, 4}), fmt, data}), false, {}},
        {"odd chunk, no pad", wav_image({fmt, wav_chunk("junk", {1, 2, 3}), data}), true, four},
        {"odd chunk, padded", wav_image({fmt, wav_chunk("junk", {1, 2, 3, 0}, 3), data}), false, {}},
        {"data past the end", wav_image({fmt, wav_chunk("data", kFourSamples, 1000)}), true, four},
        {"no data chunk", wav_image({fmt, wav_chunk("junk", kFourSamples)}), false, {}},
        {"chunk header cut", concat({wav_image({fmt}), {'d', 'a', 't', 'a', 8, 0}}), false, {}},
        {"not RIFF", not_riff, false, {}},
        {"not WAVE", not_wave, false, {}},
        {"too short", WavBytes{'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V'}, false, {}},
        {"fmt below 16 bytes", wav_image({fmt15, data}), false, {}},
        {"fmt past the image", wav_image({fmt_too_long}), false, {}},
        {"8-bit stereo, align 2", wav_image({wav_fmt_chunk({1, 2, 22050, 2, 8}), wav_chunk("data", {0, 255, 128, 128})}),
         true, {-32768, 32512, 0, 0}},
        {"24-bit", wav_image({wav_fmt_chunk({1, 1, 22050, 3, 24}), data}), false, {}},
        {"3 channels", wav_image({wav_fmt_chunk({1, 3, 22050, 6, 16}), data}), false, {}},
        {"wrong block align", wav_image({wav_fmt_chunk({1, 2, 22050, 2, 16}), data}), false, {}},
        {"unknown format tag", wav_image({wav_fmt_chunk({3, 1, 22050, 4, 32}), data}), false, {}},
        {"rate below 8000", wav_image({wav_fmt_chunk({1, 1, 7999, 2, 16}), data}), false, {}},
        {"IMA block align 0", wav_image({wav_fmt_chunk(ima_fmt(0)), data}), false, {}},
        {"IMA align not 4n", wav_image({wav_fmt_chunk(ima_fmt(6)), data}), false, {}},
        {"IMA step index 89 is 0", wav_image({wav_fmt_chunk(ima_fmt(8)), wav_chunk("data", concat({ima_header_block(1000, 89), {0x77, 0x77, 0x77, 0x77}}))}),
         true, {1000, 1013, 1043, 1106, 1242, 1536, 2167, 3524, 6434}},
        {"IMA short last block", wav_image({wav_fmt_chunk(ima_fmt(8)), wav_chunk("data", concat({ima_header_block(5, 0), {0, 0, 0, 0}, ima_header_block(9, 0)}))}),
         true, {5, 5, 5, 5, 5, 5, 5, 5, 5}},
        {"MS samples per block wrong", wav_image({wav_fmt_chunk(ms_spb), ms_data}), false, {}},
        {"MS coefficients past fmt", wav_image({wav_fmt_chunk(ms_past), ms_data}), false, {}},
        {"MS no coefficients", wav_image({wav_fmt_chunk(ms_zero), ms_data}), false, {}},
        {"MS extra size short", wav_image({wav_fmt_chunk(ms_cb), ms_data}), false, {}},
        {"MS block of 6 bytes", wav_image({wav_fmt_chunk(ms_fmt(6)), wav_chunk("data", WavBytes(6, 0))}), false, {}},
        // Predictor 0 (c1 = 256): the first nibble steps by the initial delta.
        {"MS short last block", wav_image({wav_fmt_chunk(ms_fmt(10)), wav_chunk("data", concat({ms_block(0, 16, 7, 5, {0x10, 0, 0}), ms_block(0, 16, 7, 5, {0x1F})}))}),
         true, {5, 7, 23, 23, 23, 23, 23, 23, 5, 7, 23, 7}},
        {"MS predictor out of range", wav_image({wav_fmt_chunk(ms_fmt(8)), wav_chunk("data", ms_block(7, 16, 7, 5, {0x11}))}),
         true, {0, 0, 0, 0}},
    };
}

TEST(WaveHeaderTest, EdgeCases) {
    for (const HeaderCase &c : header_cases()) {
        SCOPED_TRACE(c.name);
        bool opened = false;
        const std::vector<int16_t> got = decode_all(c.image, &opened);
        EXPECT_EQ(opened, c.opens);
        if (c.opens) {
            EXPECT_EQ(got, c.samples);
        }
    }
}

// A stereo Microsoft ADPCM file with an odd block align: its byte count
// gives one frame more than the buffer holds; the block is cut to the
// file's samples per block.
TEST(WaveHeaderTest, StereoMsAdpcmOddBlockAlign) {
    const WavFmt fmt = ms_fmt(15, 2);
    WavBytes block = {0, 0, 16, 0, 16, 0, 1, 0, 2, 0, 3, 0, 4, 0, 0x11};
    const std::vector<int16_t> got = decode_all(wav_image({wav_fmt_chunk(fmt), wav_chunk("data", concat({block, block}))}));
    EXPECT_EQ(got, (std::vector<int16_t>{3, 4, 1, 2, 3, 4, 1, 2}));
}

// The delta of a run of large nibbles grows without end in the published
// scheme; the output saturates and nothing overflows.
TEST(WaveHeaderTest, MsAdpcmDeltaRunsAwaySafely) {
    const WavFmt fmt = ms_fmt(1024);
    const WavBytes block = ms_block(1, 0xFFFF, 32767, -32768, WavBytes(1024 - 7, 0x88));
    const std::vector<int16_t> got = decode_all(wav_image({wav_fmt_chunk(fmt), wav_chunk("data", block)}));
    ASSERT_EQ(got.size(), 2u * 1024 - 12);
    EXPECT_EQ(got.back(), -32768);
}

TEST(WaveHeaderTest, NullAndEmptyReads) {
    const WavBytes image = wav_image({pcm16_fmt(), wav_chunk("data", kFourSamples)});
    EXPECT_EQ(wave_decoder_create(nullptr, 0), nullptr);
    EXPECT_EQ(wave_decoder_read(nullptr, nullptr, 100), 0u);
    WaveDecoder *d = wave_decoder_create(image.data(), image.size());
    ASSERT_NE(d, nullptr);
    int16_t out[4];
    EXPECT_EQ(wave_decoder_read(d, out, 0), 0u);
    EXPECT_EQ(wave_decoder_read(d, out, sizeof out), 8u);
    EXPECT_EQ(wave_decoder_read(d, out, sizeof out), 0u);
    wave_decoder_destroy(d);
    wave_decoder_destroy(nullptr);
}

} // namespace

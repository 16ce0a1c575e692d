// Whole-sample decoding through the converters, and the sample mixer as the
// sound stream calls it.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "sound/pcmsample.h"
#include "sound/wave.h"
#include "tests/sound/wav_builder.h"

namespace {

// Decodes a whole image to `rate` and copies the samples out before pcmsample_free releases them.
// The zeroed `s` and the optional `result` let a test check a refused decode, which is expected to
// yield an empty vector.
std::vector<int16_t> decode(const WavBytes &image, uint32_t rate, int *result = nullptr) {
    PcmSample s{};
    const int r = pcmsample_decode(&s, image.data(), image.size(), rate);
    if (result) *result = r;
    std::vector<int16_t> out(s.data, s.data + s.length);
    pcmsample_free(&s);
    return out;
}

// More than one 2048-frame decode block, so the conversion crosses blocks.
std::vector<int16_t> ramp(size_t n) {
    std::vector<int16_t> v(n);
    // The subtraction wraps in size_t for small i and the cast brings it back to a negative value,
    // so the ramp starts at -10000, -9963 and stays within -10000 to 9999.
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<int16_t>((i * 37) % 20000 - 10000);
    return v;
}

TEST(PcmConvTest, DoublingTheRateRepeatsEverySample) {
    const std::vector<int16_t> in = ramp(5000);
    const std::vector<int16_t> out = decode(wav_pcm16(22050, 1, in), 44100);
    ASSERT_EQ(out.size(), 2 * in.size());
    for (size_t i = 0; i < in.size(); ++i) {
        ASSERT_EQ(out[2 * i], in[i]) << i;
        ASSERT_EQ(out[2 * i + 1], in[i]) << i;
    }
}

TEST(PcmConvTest, HalvingTheRateAveragesPairs) {
    struct Case {
        uint32_t from, to, group;
    };
    for (const Case c : {Case{22050, 11025, 2}, Case{44100, 22050, 2}, Case{44100, 11025, 4}}) {
        SCOPED_TRACE(c.from);
        const std::vector<int16_t> in = ramp(5000);
        const std::vector<int16_t> out = decode(wav_pcm16(c.from, 1, in), c.to);
        ASSERT_EQ(out.size(), in.size() / c.group);
        for (size_t i = 0; i < out.size(); ++i) {
            int32_t sum = 0;
            for (uint32_t k = 0; k < c.group; ++k) sum += in[c.group * i + k];
            // The shift rounds toward minus infinity, unlike a division: the first pair, -10000
            // and -9963, sums to -19963 and gives -9982, not -9981.
            ASSERT_EQ(out[i], sum >> (c.group == 2 ? 1 : 2)) << i;
        }
    }
}

// 8-bit stereo heard in mono is the mean of its channels, at the file's
// rate, reduced and raised.
TEST(PcmConvTest, EightBitStereoToMonoAveragesChannels) {
    WavBytes data;
    std::vector<int16_t> mean;
    for (int i = 0; i < 3000; ++i) {
        const uint8_t l = static_cast<uint8_t>(i * 7), r = static_cast<uint8_t>(255 - i * 3);
        data.push_back(l);
        data.push_back(r);
        // Unsigned 8-bit samples centre on 128, so the mean of (l - 128) * 256 and (r - 128) * 256
        // is (l + r) * 128 - 32768. The first frame, 0 and 255, gives -128.
        mean.push_back(static_cast<int16_t>((l + r) * 128 - 32768));
    }
    const WavBytes image = wav_image({wav_fmt_chunk({1, 2, 22050, 2, 8}), wav_chunk("data", data)});
    EXPECT_EQ(decode(image, 22050), mean);
    const std::vector<int16_t> down = decode(image, 11025);
    ASSERT_EQ(down.size(), mean.size() / 2);
    for (size_t i = 0; i < down.size(); ++i) ASSERT_EQ(down[i], (mean[2 * i] + mean[2 * i + 1]) >> 1) << i;
    const std::vector<int16_t> up = decode(image, 44100);
    ASSERT_EQ(up.size(), mean.size() * 2);
    for (size_t i = 0; i < mean.size(); ++i) ASSERT_EQ(up[2 * i + 1], mean[i]) << i;
}

TEST(PcmConvTest, OutputRateLimits) {
    const WavBytes image = wav_pcm16(22050, 1, ramp(100));
    struct Case {
        uint32_t rate;
        int result;
    };
    // Both limits are inclusive: 8000 and 96000 decode, one step outside returns 1, and so does a
    // rate of 0.
    for (const Case c : {Case{7999, 1}, Case{8000, 0}, Case{96000, 0}, Case{96001, 1}, Case{0, 1}}) {
        SCOPED_TRACE(c.rate);
        int result = -1;
        const std::vector<int16_t> out = decode(image, c.rate, &result);
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(out.empty(), c.result != 0);
    }
}

// Stereo output from mono and stereo input, through a re-targeted decoder.
TEST(PcmConvTest, StereoOutput) {
    const WavBytes mono = wav_pcm16(22050, 1, {100, -100, 300});
    WaveDecoder *d = wave_decoder_create(mono.data(), mono.size());
    ASSERT_NE(d, nullptr);
    ASSERT_EQ(pcmconv_setup(d, 22050, 2), 0);
    // A refused channel count must leave the earlier stereo setup in force, since the reads below
    // still expect stereo frames.
    EXPECT_EQ(pcmconv_setup(d, 22050, 3), 1);
    int16_t out[8] = {};
    // Room for two and a half frames: whole frames only.
    EXPECT_EQ(wave_decoder_read(d, out, 10), 8u);
    EXPECT_EQ(std::vector<int16_t>(out, out + 4), (std::vector<int16_t>{100, 100, -100, -100}));
    // The buffer has room for four frames, but only the third input sample is left, so the read
    // returns one 4-byte frame.
    EXPECT_EQ(wave_decoder_read(d, out, sizeof out), 4u);
    EXPECT_EQ(out[0], 300);
    EXPECT_EQ(out[1], 300);
    wave_decoder_destroy(d);
}

class MixerTest : public ::testing::Test {
  protected:
    // The buffer starts from this non-zero value so that adding can be told from overwriting: a
    // mixer that stored 1000 instead of adding it would show up as 923 in channel().
    static constexpr int32_t kUntouched = 77;
    std::vector<int16_t> data = {1000, 2000, 3000, 4000, 5000};
    PcmSampleMixer mixer{};
    std::vector<int32_t> buffer;

    // Starts a voice at its first sample without going through the mixer's own code. The voice
    // points into `data`, so that vector must not be resized while it plays. Volume 4096 plays a
    // sample at its own level, 2048 at half. Tests set mixer.end_bit themselves.
    void play(uint32_t voice, uint32_t flags, int32_t volume = 4096) {
        PcmSampleVoice &v = mixer.voices[voice];
        v.sample = PcmSample{data.data(), static_cast<uint32_t>(data.size())};
        v.position = v.sample.data;
        v.frames_left = v.sample.length;
        v.flags = flags;
        v.volume = volume;
        mixer.playing |= 1u << voice;
    }
    void mix(uint32_t frames) {
        // Refilled on each call, so after several calls channel() shows just the last one, while
        // the voices carry on from where they were.
        buffer.assign(2 * frames, kUntouched);
        pcmsample_mix(&mixer, buffer.data(), frames);
    }
    // Channel 0 is the left and 1 the right of the interleaved frames; an untouched frame reads as
    // 0.
    std::vector<int32_t> channel(int c) const {
        std::vector<int32_t> out;
        for (size_t i = c; i < buffer.size(); i += 2) out.push_back(buffer[i] - kUntouched);
        return out;
    }
};

// Five samples in an eight-frame call: the last three frames stay untouched, and the voice's
// playing bit clears itself.
TEST_F(MixerTest, OneShotEndingMidCallLeavesTheRest) {
    mixer.end_bit = 63;
    play(0, PCMSAMPLE_PAN_LEFT, 2048);
    mix(8);
    EXPECT_EQ(channel(0), (std::vector<int32_t>{500, 1000, 1500, 2000, 2500, 0, 0, 0}));
    EXPECT_EQ(channel(1), std::vector<int32_t>(8, 0));
    EXPECT_EQ(mixer.playing, 0u);
    EXPECT_EQ(mixer.voices[0].frames_left, 0u);
}

TEST_F(MixerTest, LoopingVoiceWrapsWithinTheCall) {
    mixer.end_bit = 63;
    play(1, PCMSAMPLE_PAN_BOTH | PCMSAMPLE_LOOP);
    mix(3);
    mix(9);
    // The first call used three samples, so this one plays the remaining 2, a full pass of 5, then
    // 2 more, which leaves 3 of the loop.
    EXPECT_EQ(channel(1), (std::vector<int32_t>{4000, 5000, 1000, 2000, 3000, 4000, 5000, 1000, 2000}));
    EXPECT_EQ(channel(0), channel(1));
    EXPECT_EQ(mixer.playing, 2u);
    EXPECT_EQ(mixer.voices[1].frames_left, 3u);
}

TEST_F(MixerTest, PansAndSilentVoicesAdvance) {
    mixer.end_bit = 63;
    play(2, PCMSAMPLE_PAN_RIGHT);
    play(3, 0);
    mix(2);
    EXPECT_EQ(channel(0), (std::vector<int32_t>{0, 0}));
    EXPECT_EQ(channel(1), (std::vector<int32_t>{1000, 2000}));
    // A voice with no pan bits adds nothing but still uses up its frames, 5 - 2 = 3, so it keeps
    // time with the others.
    EXPECT_EQ(mixer.voices[3].frames_left, 3u);
}

TEST_F(MixerTest, EndBitLimitsTheVoicesVisited) {
    mixer.end_bit = 63;
    play(5, PCMSAMPLE_PAN_LEFT);
    play(6, PCMSAMPLE_PAN_RIGHT);
    mix(1);
    EXPECT_EQ(channel(0), (std::vector<int32_t>{1000}));
    EXPECT_EQ(channel(1), (std::vector<int32_t>{0}));
    // 63 has six bits set, covering voices 0 to 5. Voice 6 is marked as playing but isn't visited,
    // so it neither sounds nor advances.
    EXPECT_EQ(mixer.voices[6].frames_left, 5u);
    mixer.end_bit = 15; // four voices
    mix(1);
    EXPECT_EQ(channel(0), (std::vector<int32_t>{0}));
}

// A loop with no samples can never fill a frame by rewinding, so the mixer has to drop the voice
// and return with the buffer untouched.
TEST_F(MixerTest, LoopingVoiceOfNoLengthStops) {
    mixer.end_bit = 63;
    mixer.voices[0] = PcmSampleVoice{data.data(), 0, PcmSample{data.data(), 0}, PCMSAMPLE_PAN_BOTH | PCMSAMPLE_LOOP, 4096};
    mixer.playing = 1;
    mix(4);
    EXPECT_EQ(mixer.playing, 0u);
    EXPECT_EQ(channel(0), std::vector<int32_t>(4, 0));
}

} // namespace

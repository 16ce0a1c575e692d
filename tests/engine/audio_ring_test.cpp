// The audio ring between the frame step and the host's audio pull, and the
// host sound layer's conversion.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <thread>
#include <vector>

#include "engine/audio_ring.h"
#include "engine/core_descriptor.h"
#include "core/host_platform.h"
#include "engine/session.h"
#include "sound/stream.h"
#include "tests/engine/session_support.h"

namespace {

// Frame number k (from 1) as a stereo frame: left the low 15 bits, right
// the high ones, so every frame is distinct and silence (0, 0) is no frame.
std::vector<int16_t> numbered_frames(uint32_t first, uint32_t count) {
    std::vector<int16_t> frames;
    for (uint32_t k = first; k < first + count; ++k) {
        frames.push_back(static_cast<int16_t>(k & 0x7FFF));
        frames.push_back(static_cast<int16_t>(k >> 15));
    }
    return frames;
}

uint32_t frame_number(const int16_t *frame) {
    return uint32_t(uint16_t(frame[0])) | uint32_t(uint16_t(frame[1])) << 15;
}

class Ring : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(audio_ring_allocate(session.audio_ring)); }
    void push(uint32_t first, uint32_t count) {
        const std::vector<int16_t> frames = numbered_frames(first, count);
        audio_ring_push(session.audio_ring, frames.data(), count);
    }
    std::vector<int16_t> pull(uint32_t count) {
        std::vector<int16_t> out(2 * size_t{count}, -1);
        EXPECT_EQ(session_read_audio(&session, out.data(), count), count)
            << "a pull always fills the request";
        return out;
    }
    Pc98Session session;
};

// A pull the ring cannot serve is silence and consumes nothing; the pulls
// wait until the ring holds the largest pull plus 0.12 s, then play on from
// the first frame, and the reserve stays held.
TEST_F(Ring, APullTheRingCannotServeWaitsForAReserve) {
    push(1, 700);
    for (const int16_t sample : pull(1024))
        ASSERT_EQ(sample, 0);
    EXPECT_EQ(audio_ring_fill(session.audio_ring), 700u);
    constexpr uint32_t kReserve = 44100 * 12 / 100;
    push(701, 1024 + kReserve - 701);
    for (const int16_t sample : pull(1024))
        ASSERT_EQ(sample, 0) << "one frame short of the reserve";
    push(1024 + kReserve, 1);
    const std::vector<int16_t> out = pull(1024);
    for (uint32_t i = 0; i < 1024; ++i)
        ASSERT_EQ(frame_number(&out[2 * i]), i + 1) << i;
    EXPECT_EQ(audio_ring_fill(session.audio_ring), kReserve);
}

// A host that reads a rounded count after every frame reads a frame or two
// more than some frames make: those are spread over the pull, never padded,
// and the next pull starts at the next frame.
TEST_F(Ring, APullAFrameOrTwoShortIsStretchedNotPadded) {
    for (const uint32_t shortfall : {1u, 2u}) {
        SCOPED_TRACE(shortfall);
        audio_ring_clear(session.audio_ring);
        push(1, 782 - shortfall);
        const std::vector<int16_t> out = pull(782);
        EXPECT_EQ(frame_number(&out[0]), 1u);
        EXPECT_EQ(frame_number(&out[2 * 781]), 782 - shortfall);
        for (uint32_t i = 1; i < 782; ++i) {
            const uint32_t k = frame_number(&out[2 * i]);
            ASSERT_GE(k, frame_number(&out[2 * i - 2])) << i;
            ASSERT_LE(k, frame_number(&out[2 * i - 2]) + 1) << i;
        }
        EXPECT_EQ(audio_ring_fill(session.audio_ring), 0u);
        push(783 - shortfall, 782);
        EXPECT_EQ(frame_number(pull(782).data()), 783 - shortfall);
    }
}

// A host that reads fewer frames than are made (a rounded count after every
// frame of the 31 kHz timing, 668 where 668.3 are made) is played a little
// faster: over ten minutes what is held stays bounded, and the rate stays
// within a cent.
TEST_F(Ring, ASurplusIsPlayedOffWithinACent) {
    constexpr uint32_t kFrames = 10 * 60 * 66;
    uint64_t made = 0;
    uint64_t pulled = 0;
    uint32_t most = 0;
    uint32_t fill_after_minute = 0;
    const std::vector<int16_t> frame = numbered_frames(1, 669);
    std::vector<int16_t> out(2 * 668);
    for (uint32_t f = 1; f <= kFrames; ++f) {
        const auto count = static_cast<uint32_t>(f * 668.3) - static_cast<uint32_t>((f - 1) * 668.3);
        audio_ring_push(session.audio_ring, frame.data(), count);
        made += count;
        session_read_audio(&session, out.data(), 668);
        pulled += 668;
        most = std::max(most, audio_ring_fill(session.audio_ring));
        if (f == 60 * 66) fill_after_minute = audio_ring_fill(session.audio_ring);
    }
    const uint32_t fill = audio_ring_fill(session.audio_ring);
    std::printf("[ surplus ] held at most %u, %u after a minute, %u after ten\n", most, fill_after_minute, fill);
    EXPECT_LT(most, 44100u / 10) << "latency grew";
    const double ratio = double(made - fill) / double(pulled);
    EXPECT_LT(1200.0 * std::log2(ratio), 1.0) << "cents";
}

TEST_F(Ring, OverflowKeepsTheNewestFrames) {
    // Blocks of one frame's audio while nobody reads, then one block larger
    // than the whole ring.
    const struct { uint32_t block, blocks; } cases[] = {{782, AUDIO_RING_FRAMES / 782 + 4},
                                                       {AUDIO_RING_FRAMES + 0x1000, 1},
                                                       {AUDIO_RING_FRAMES, 1},
                                                       {1, AUDIO_RING_FRAMES + 1}};
    for (const auto &c : cases) {
        audio_ring_clear(session.audio_ring);
        uint32_t next = 1;
        for (uint32_t b = 0; b < c.blocks; ++b, next += c.block)
            push(next, c.block);
        ASSERT_EQ(audio_ring_fill(session.audio_ring), AUDIO_RING_FRAMES);
        const std::vector<int16_t> out = pull(AUDIO_RING_FRAMES);
        const uint32_t oldest = next - AUDIO_RING_FRAMES;
        for (uint32_t i = 0; i < AUDIO_RING_FRAMES; ++i)
            ASSERT_EQ(frame_number(&out[2 * i]), oldest + i) << c.block << " x " << c.blocks << " at " << i;
    }
}

TEST_F(Ring, WrapsAroundTheEnd) {
    constexpr uint32_t kFirst = AUDIO_RING_FRAMES - 0x1000;
    push(1, kFirst);
    pull(kFirst);
    push(kFirst + 1, 0x2000); // crosses the end of the buffer
    const std::vector<int16_t> out = pull(0x2000);
    for (uint32_t i = 0; i < 0x2000; ++i)
        ASSERT_EQ(frame_number(&out[2 * i]), kFirst + 1 + i) << i;
}

TEST_F(Ring, PausedOrMutedPullsAreSilentAndKeepTheRing) {
    push(1, 100);
    for (const auto set : {+[](Pc98Session *s, int v) { session_set_paused(s, v); },
                           +[](Pc98Session *s, int v) { session_set_mute(s, v); }}) {
        set(&session, 1);
        const std::vector<int16_t> out = pull(50);
        for (const int16_t sample : out)
            ASSERT_EQ(sample, 0);
        EXPECT_EQ(audio_ring_fill(session.audio_ring), 100u);
        set(&session, 0);
    }
    EXPECT_EQ(frame_number(pull(1).data()), 1u);
}

// The machine thread runs frames and pushes their audio while the host's
// audio thread pulls and its UI thread reads the video and sets values.
// Every frame arrives in order (some may be dropped when the puller falls
// behind, and the pull may play a little faster or slower to keep its
// reserve, so the frames carry a count that stays in order when two
// neighbours are blended: frame k is k / 16 on both channels); silence only
// ever comes as whole pulls, while the ring builds its reserve.
TEST(AudioRingThreads, HostPullsWhileFramesRun) {
    Pc98Session *session = create_plain_session();
    ASSERT_NE(session, nullptr);
    ASSERT_EQ(session_start(session), 0);
    // The machine's own blocks (silence, indistinguishable from padding)
    // stay out of the ring: without a sound stream the frames push nothing,
    // and the ring carries only the counted frames below.
    sound_destroy();

    constexpr uint32_t BLOCK = 782;
    constexpr uint32_t FRAMES = 400; // machine frames
    const auto counted_frames = [](uint32_t first, uint32_t count) {
        std::vector<int16_t> frames;
        for (uint32_t k = first; k < first + count; ++k)
            frames.insert(frames.end(), 2, static_cast<int16_t>(k / 16));
        return frames;
    };
    std::atomic<bool> done{false};
    std::thread audio([&] {
        std::vector<int16_t> out(2 * 512);
        int32_t last = 0;
        uint32_t received = 0;
        const auto check = [&](uint32_t n) {
            bool silent = true;
            for (uint32_t i = 0; i < n; ++i)
                silent = silent && out[2 * i] == 0 && out[2 * i + 1] == 0;
            if (silent && last > 1) return; // a whole pull of silence
            for (uint32_t i = 0; i < n; ++i) {
                const int32_t k = out[2 * i];
                ASSERT_EQ(out[2 * i + 1], k) << "the channels went apart";
                ASSERT_GE(k, last) << "frame repeated or out of order";
                last = k;
                ++received;
            }
        };
        while (!done) {
            session_read_audio(session, out.data(), 512);
            check(512);
        }
        // What the reserve still holds, to the newest frame.
        while (const uint32_t n = audio_ring_pull(session->audio_ring, out.data(), 512))
            check(n);
        EXPECT_EQ(last, int32_t{FRAMES * BLOCK / 16}) << "the newest frame arrives";
        EXPECT_GT(received, 0u);
    });
    std::thread ui([&] {
        VideoFrameInfo video{};
        AudioFormat format{};
        for (int i = 0; !done; ++i) {
            session_get_video(session, &video);
            session_get_audio_format(session, &format);
            session_set_volume(session, (i % 10) / 10.0f);
            session_set_speed(session, 1.0f);
            std::this_thread::yield();
        }
    });
    for (uint32_t f = 0; f < FRAMES; ++f) {
        session_advance(session, 1.0 / 56.4);
        const std::vector<int16_t> block = counted_frames(f * BLOCK + 1, BLOCK);
        audio_ring_push(session->audio_ring, block.data(), BLOCK);
        if (f % 16 == 0) std::this_thread::yield();
    }
    done = true;
    audio.join();
    ui.join();
    session_destroy(session);
}

TEST(HostAudio, BlockPerMachineFrame) {
    const struct {
        uint32_t rate, block;
    } cases[] = {{44100, 782}, {48000, 851}, {22050, 391}, {96000, 1702}, {1000, 128}, {500000, 4096}};
    for (const auto &c : cases)
        EXPECT_EQ(host_audio_block_for_rate(c.rate), c.block) << c.rate;
}

TEST(HostAudio, ConversionToSixteenBits) {
    const int32_t in[] = {40000, -40000, 1000, -1001, 0, 32767};
    const struct {
        bool silent;
        float gain;
        int16_t out[6];
    } cases[] = {
        {false, 1.0f, {32767, -32768, 1000, -1001, 0, 32767}}, // unity: a saturating copy
        {false, 0.5f, {20000, -20000, 500, -500, 0, 16383}},   // truncated towards zero
        {false, 1.5f, {32767, -32768, 1500, -1501, 0, 32767}},
        {true, 1.0f, {0, 0, 0, 0, 0, 0}},
    };
    for (const auto &c : cases) {
        int16_t out[6] = {};
        host_audio_convert(out, in, 6, c.silent, c.gain);
        for (int i = 0; i < 6; ++i)
            EXPECT_EQ(out[i], c.out[i]) << c.gain << " sample " << i;
    }
}

TEST(HostAudio, OpenTakesTheBlockOfItsRateOnce) {
    host_audio_shutdown();
    host_audio_set_block(782);
    host_audio_set_block(20); // out of range: kept
    EXPECT_EQ(host_audio_open(48000, 100), 851u);
    EXPECT_EQ(host_audio_open(22050, 100), 851u) << "already open";
    host_audio_close();
    EXPECT_EQ(host_audio_open(8000, 0), 851u) << "a rate out of range keeps the block";
    int16_t out[4];
    host_audio_shutdown();
    EXPECT_EQ(host_audio_fetch(out, 2, false, 1.0f), 0u) << "nothing while the output is closed";
}

} // namespace

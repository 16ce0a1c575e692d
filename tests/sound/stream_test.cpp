// The sound stream: clock factors, syncs in step with the CPU clock, the
// host's block pull and the registrations, driven through the calls the
// devices and the host make, with renderers that add a known value.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "cpu/cpu_state.h"
#include "machine/pccore.h"
#include "sound/stream.h"

namespace {

// Adds its own value to both channels of every frame and counts the frames
// it was asked for.
struct ConstantSource {
    int32_t value;
    uint32_t frames = 0;
    uint32_t calls = 0;
};

void render_constant(void *user, int32_t *pcm, uint32_t frames) {
    auto &source = *static_cast<ConstantSource *>(user);
    for (uint32_t i = 0; i < 2 * frames; ++i) pcm[i] += source.value;
    source.frames += frames;
    source.calls += 1;
}

class SoundStreamTest : public ::testing::Test {
  protected:
    void SetUp() override { start(44100, 19'660'800); }
    void TearDown() override {
        sound_destroy();
        pccore = PcCoreState{};
        cpu_state.clock_total = 0;
    }

    // A stream at `rate` on a machine of `real_clock`, at CPU clock 1000.
    static void start(uint32_t rate, uint32_t real_clock) {
        sound_destroy();
        pccore.real_clock = real_clock;
        set_clock(1000);
        ASSERT_EQ(sound_create(rate, 0), 0);
        sound_change_clock();
        sound_reset();
    }
    // The CPU clock as the stream reads it: slice start + length - remaining.
    static void set_clock(uint32_t clock) {
        cpu_state.clock_total = clock - 30;
        cpu_state.slice_clock = 100;
        cpu_state.remain_clock = 70;
    }
    static uint32_t rendered() { return sound_stream.block_frames - sound_stream.free_frames; }
};

TEST_F(SoundStreamTest, ClockFactorsHalveUntilOneFrameFitsThirtyTwoBits) {
    struct Case {
        uint32_t rate, real_clock;
        uint32_t frame_factor, clock_factor, minimum_step;
    };
    const Case cases[] = {
        {44100, 19'660'800, 1764, 786'432, 445},   // no halving (the limit is 5461)
        {192000, 19'660'800, 3840, 393'216, 102},  // 7680 above 5461: halved once
        {192000, 117'964'800, 480, 294'912, 614},  // limit 910: halved four times
        {192000, 1'996'800, 7680, 79'872, 10},     // a slow clock leaves room: no halving
        {11025, 1'996'800, 441, 79'872, 181},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz at " << c.real_clock);
        start(c.rate, c.real_clock);
        EXPECT_EQ(sound_stream.frame_factor, c.frame_factor);
        EXPECT_EQ(sound_stream.clock_factor, c.clock_factor);
        EXPECT_EQ(sound_stream.minimum_step, c.minimum_step);
        EXPECT_EQ(sound_stream.last_sync_clock, 1000u - 30u) << "the clock restarts at the slice start";
    }
}

TEST_F(SoundStreamTest, OnlyTheAcceptedRatesMakeAStream) {
    for (const uint32_t rate : kSoundRates) {
        EXPECT_EQ(sound_create(rate, 0), 0) << rate;
        EXPECT_NE(sound_stream.buffer, nullptr);
    }
    for (const uint32_t rate : {0u, 8000u, 32000u, 44101u, 384000u}) {
        EXPECT_EQ(sound_create(rate, 0), 1) << rate;
        EXPECT_EQ(sound_stream.buffer, nullptr);
    }
    // Without a stream every call is harmless and the host gets nothing.
    ConstantSource source{1};
    sound_change_clock();
    sound_reset();
    sound_register_stream(&source, render_constant);
    set_clock(5'000'000);
    sound_sync();
    EXPECT_EQ(sound_lock_pcm(), nullptr);
    EXPECT_EQ(sound_stream.lock_count, 0u);
    EXPECT_EQ(source.calls, 0u);
}

TEST_F(SoundStreamTest, SyncRendersTheFramesOfTheElapsedClocks) {
    ConstantSource source{7};
    sound_register_stream(&source, render_constant);
    const uint32_t start = sound_stream.last_sync_clock;

    // Fewer clocks than the minimum step (one sample): nothing, and the
    // clock stays.
    set_clock(start + 444);
    sound_sync();
    EXPECT_EQ(rendered(), 0u);
    EXPECT_EQ(sound_stream.last_sync_clock, start);

    // 10,000 clocks at 1764 / 786,432: 22 frames, which stand for 9,807 clocks.
    set_clock(start + 10'000);
    sound_sync();
    EXPECT_EQ(rendered(), 22u);
    EXPECT_EQ(sound_stream.last_sync_clock, start + 22u * 786'432u / 1764u);
    EXPECT_EQ(source.frames, 22u);
    for (uint32_t i = 0; i < 2 * 22; ++i) ASSERT_EQ(sound_stream.buffer[i], 7) << i;

    // A second sync at the same clock renders nothing more.
    sound_sync();
    EXPECT_EQ(rendered(), 22u);
    EXPECT_EQ(source.calls, 1u);
}

TEST_F(SoundStreamTest, FramesBeyondTheBlockAreDropped) {
    ConstantSource source{1};
    sound_register_stream(&source, render_constant);
    const uint32_t block = sound_stream.block_frames;
    const uint32_t start = sound_stream.last_sync_clock;
    // Two blocks' worth of clocks: the block fills, the clock moves by all of it.
    const uint32_t clocks = 2 * block * 786'432u / 1764u + 1;
    set_clock(start + clocks);
    sound_sync();
    const uint32_t frames = clocks * 1764u / 786'432u;
    EXPECT_EQ(frames, 2 * block);
    EXPECT_EQ(source.frames, block);
    EXPECT_EQ(sound_stream.free_frames, 0u);
    EXPECT_EQ(sound_stream.last_sync_clock, start + frames * 786'432u / 1764u);

    // A full block is handed over as it is: no rendering, the clock kept.
    const uint32_t synced = sound_stream.last_sync_clock;
    set_clock(synced + 50'000);
    int32_t *pcm = sound_lock_pcm();
    ASSERT_EQ(pcm, sound_stream.buffer);
    EXPECT_EQ(source.frames, block);
    EXPECT_EQ(sound_stream.last_sync_clock, synced);
    sound_unlock_pcm(pcm);
}

TEST_F(SoundStreamTest, PullRendersExactlyTheFreeFramesOnce) {
    ConstantSource source{3};
    sound_register_stream(&source, render_constant);
    const uint32_t block = sound_stream.block_frames;
    set_clock(sound_stream.last_sync_clock + 100'000);
    sound_sync();
    const uint32_t before = source.frames;
    ASSERT_GT(before, 0u);

    set_clock(sound_stream.last_sync_clock + 2'000);
    int32_t *pcm = sound_lock_pcm();
    ASSERT_NE(pcm, nullptr);
    EXPECT_EQ(source.frames, block) << "the pull completes the block";
    EXPECT_EQ(sound_stream.free_frames, 0u);
    EXPECT_EQ(sound_stream.last_sync_clock, sound_cpu_clock()) << "the next block starts now";
    for (uint32_t i = 0; i < 2 * block; ++i) ASSERT_EQ(pcm[i], 3) << i;

    // A nested pull gets nothing and renders nothing; unlocking nothing changes nothing.
    EXPECT_EQ(sound_lock_pcm(), nullptr);
    sound_unlock_pcm(nullptr);
    EXPECT_EQ(sound_stream.lock_count, 1u);
    EXPECT_EQ(sound_stream.free_frames, 0u);
    EXPECT_EQ(source.frames, block);

    sound_unlock_pcm(pcm);
    EXPECT_EQ(sound_stream.lock_count, 0u);
    EXPECT_EQ(sound_stream.free_frames, block);
    EXPECT_EQ(sound_stream.write_position, sound_stream.buffer);
    // A stray second unlock does not refuse the next pull.
    sound_unlock_pcm(pcm);
    EXPECT_NE(sound_lock_pcm(), nullptr);
    EXPECT_EQ(source.frames, 2 * block);
    sound_unlock_pcm(sound_stream.buffer);
}

TEST_F(SoundStreamTest, RegistrationsAddUpInOrderUntilTheTableIsFull) {
    std::vector<ConstantSource> sources(kSoundStreamSlots + 1, ConstantSource{0});
    for (uint32_t i = 0; i < sources.size(); ++i) sources[i].value = int32_t(1u << i);
    // The first source twice: it renders twice and its samples add twice.
    sound_register_stream(&sources[0], render_constant);
    sound_register_stream(nullptr, nullptr); // no callback: ignored
    for (uint32_t i = 0; i < sources.size(); ++i) sound_register_stream(&sources[i], render_constant);
    EXPECT_EQ(sound_stream.list_end - sound_stream.entries, int(kSoundStreamSlots));

    int32_t *pcm = sound_lock_pcm();
    ASSERT_NE(pcm, nullptr);
    EXPECT_EQ(sources[0].calls, 2u);
    for (uint32_t i = 1; i + 1 < kSoundStreamSlots; ++i) EXPECT_EQ(sources[i].calls, 1u) << i;
    for (uint32_t i = kSoundStreamSlots - 1; i < sources.size(); ++i)
        EXPECT_EQ(sources[i].calls, 0u) << "beyond the table: " << i;
    EXPECT_EQ(pcm[0], int32_t((1u << (kSoundStreamSlots - 1)) - 1) + 1);
    sound_unlock_pcm(pcm);

    // A reset empties the table.
    sound_reset();
    EXPECT_EQ(sound_stream.list_end, sound_stream.entries);
}

} // namespace
